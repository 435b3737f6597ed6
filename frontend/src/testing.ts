import type { FeedEntry } from './types'

// A feed row for tests; `n` makes rows tell apart.
export function row(n: number, extra: Partial<FeedEntry> = {}): FeedEntry {
  return {
    at: `12:00:${String(n % 60).padStart(2, '0')}`,
    channel: '情报',
    speaker: 'pilot',
    text: `J5A-IX ${n}红 堵门`,
    system: 'J5A-IX',
    systemId: 30000000 + n,
    count: n,
    hostile: true,
    action: '堵门',
    confidence: 0.83,
    jumps: 2,
    ...extra,
  }
}
