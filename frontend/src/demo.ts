import type { FeedEntry, ThreatRow } from './types'

const SYSTEMS = ['3-DMQT', '4-EP12', 'J5A-IX', 'M-OEE8', 'HED-GP', '吉他']
const ACTIONS = ['堵门', '收割', '移动', '跳桥']

function clock(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`
}

// The v-th demo row of the preview page (v counts from 1).
export function demoRow(v: number, now: Date): FeedEntry {
  const system = SYSTEMS[v % 6]
  const action = ACTIONS[v % 4]
  const count = 5 + (v % 40)
  return {
    at: clock(now),
    channel: '情报',
    speaker: '情报员' + String.fromCharCode(65 + (v % 6)),
    text: `${system} ${count}红 ${action}`,
    system,
    systemId: 31000000 + v,
    count,
    hostile: true,
    action,
    confidence: 0.83,
    jumps: v % 5,
  }
}

// The demo row's threat goes first; at most four older threats of other systems stay.
export function demoThreats(threats: readonly ThreatRow[], row: FeedEntry): ThreatRow[] {
  const jumps = row.jumps ?? 0
  const threat: ThreatRow = {
    system: row.system,
    systemId: row.systemId,
    jumps,
    count: row.count,
    confidence: 0.83,
    level: jumps <= 2 ? 'critical' : 'warn',
  }
  return [threat, ...threats.filter((t) => t.system !== row.system).slice(0, 4)]
}
