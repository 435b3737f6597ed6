import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ADDRESS_REFUSED, AddressRefused, HostUnreachable } from './bridge'
import {
  HINT_DISCONNECTED,
  HINT_NO_LOGS,
  HINT_NO_MAPS,
  NEIGHBORHOOD_EVERY_POLLS,
  HINT_STARTUP_UNREACHABLE,
  SNAPSHOT_TIMEOUT_MS,
  STARTUP_TIMEOUT_MS,
  STATUS_STARTUP_FAILED,
  createScanor,
} from './scanor'
import { ScriptedHost, never, row, type Body } from './testing'
import type { NeighborNode } from './maptypes'
import type { FeedEntry } from './types'

const servers = [
  { key: 'serenity', label: '晨曦', available: true },
  { key: 'dawn', label: '曙光', available: true },
  { key: 'tq', label: '宁静', available: false },
]

const snapshot = (extra: Record<string, unknown> = {}) => ({
  feed: [],
  threats: [],
  running: true,
  positionId: null,
  stats: { linesSeen: 3, noise: 1, hits: 1, alerts: 0 },
  ...extra,
})

// The feed as the host keeps it: rows oldest first and a version that moves with every change. A
// snapshot leaves the rows out for a page that sent the version they are.
function hostFeed(rows: FeedEntry[] = []) {
  const feed = {
    rows,
    version: 4100,
    set(next: FeedEntry[]) {
      feed.rows = next
      feed.version += 1
    },
    snapshot(args: Record<string, unknown>) {
      const reply: Record<string, unknown> = snapshot({ feed: feed.rows, feedVersion: feed.version })
      if (args.feedVersion === feed.version) delete reply.feed
      return reply
    },
  }
  return feed
}

const shownIds = (rows: FeedEntry[]) => rows.map((r) => r.count)

function fullHost(overrides: Record<string, Body> = {}): ScriptedHost {
  return new ScriptedHost({
    'plugin:app|version': () => '1.0.25',
    bootstrap: () => ({
      dirs: ['/logs'],
      servers,
      desc: '曙光 · 8000 个星系',
      running: false,
      position: 'J5A-IX',
      positionId: 30001,
      server: 'dawn',
      serverLabel: '曙光',
      autostart: false,
    }),
    usage_stats: () => ({ activeDays: 1, totalIntel: 0, totalAlerts: 0 }),
    start_fuel_watch: () => null,
    manual_structures: () => [],
    jump_bridges: () => ({ bridges: [], notice: null }),
    start: () => null,
    snapshot: () => snapshot(),
    channels: () => [],
    ...overrides,
  })
}

describe('createScanor start-up', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('should run the start-up sequence, subscribe, poll and check for updates silently', async () => {
    const host = fullHost()
    const s = createScanor(host)
    await s.startup()
    expect(host.calls.slice(0, 9)).toEqual([
      ['plugin:app|version', {}],
      ['bootstrap', { sde: null }],
      ['usage_stats', {}],
      ['start_fuel_watch', {}],
      ['esi_status', {}],
      ['manual_structures', {}],
      ['jump_bridges', {}],
      ['start', { dir: null, at: null }],
      ['snapshot', { feedVersion: 0 }],
    ])
    expect([...host.handlers.values()].map(([n]) => n)).toEqual([
      'intel',
      'alert',
      'position',
      'update-progress',
    ])
    expect(s.state).toMatchObject({
      version: '1.0.25',
      status: '曙光 · 8000 个星系',
      positionLabel: 'J5A-IX',
      listening: true,
      message: '',
    })
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.stats.linesSeen).toBe(3)

    await vi.advanceTimersByTimeAsync(4000)
    expect(host.count('snapshot')).toBe(3)
    expect(host.count('check_update')).toBe(1)
    // The silent check shows nothing when it fails.
    expect(s.state.updateMessage).toBe('')
    await s.teardown()
  })

  it.each([
    ['the version call', { 'plugin:app|version': undefined }, ['plugin:app|version']],
    ['bootstrap', { bootstrap: undefined }, ['plugin:app|version', 'bootstrap']],
  ])('should end start-up silently when %s fails', async (_, remove, calls) => {
    const host = fullHost()
    for (const name of Object.keys(remove)) delete host.bodies[name]
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.names()).toEqual(calls)
    expect(s.state.status).toBe('正在加载…')
    expect(s.state.message).toBe('')
  })

  it('should bound the start-up calls by 30 s and the other calls not at all', async () => {
    const host = fullHost({ check_update: () => null })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(4000)
    // The first call of each: the poll asks for the usage counters again, as any other call.
    for (const cmd of ['plugin:app|version', 'bootstrap', 'usage_stats', 'start_fuel_watch', 'esi_status', 'manual_structures', 'jump_bridges', 'start']) {
      expect([cmd, host.bounds[host.names().indexOf(cmd)]]).toEqual([cmd, STARTUP_TIMEOUT_MS])
    }
    for (const cmd of ['channels', 'check_update']) expect([cmd, host.bound(cmd)]).toEqual([cmd, undefined])
    await s.teardown()
  })

  it.each([
    ['the version call', 'plugin:app|version', STATUS_STARTUP_FAILED],
    ['bootstrap', 'bootstrap', STATUS_STARTUP_FAILED],
    ['usage_stats', 'usage_stats', '曙光 · 8000 个星系'],
    ['manual_structures', 'manual_structures', '曙光 · 8000 个星系'],
    ['jump_bridges', 'jump_bridges', '曙光 · 8000 个星系'],
    ['start', 'start', '曙光 · 8000 个星系'],
  ])('should say so when %s gets no answer in 30 s, and poll nothing', async (_, cmd, status) => {
    const host = fullHost({ [cmd]: never })
    const s = createScanor(host)
    const running = s.startup()
    await vi.advanceTimersByTimeAsync(STARTUP_TIMEOUT_MS - 1)
    expect(s.state.message).toBe('')
    expect(s.state.status).not.toBe(STATUS_STARTUP_FAILED)
    await vi.advanceTimersByTimeAsync(1)
    await running
    expect(s.state).toMatchObject({ status, message: HINT_STARTUP_UNREACHABLE, listening: false, disconnected: true })
    expect(host.names().at(-1)).toBe(cmd)
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.count('snapshot')).toBe(0)
    expect(host.handlers.size).toBe(0)
  })

  it('should say so when a start-up call cannot connect at all', async () => {
    const host = fullHost({
      'plugin:app|version': () => {
        throw new HostUnreachable()
      },
    })
    const s = createScanor(host)
    await s.startup()
    expect(s.state).toMatchObject({ status: STATUS_STARTUP_FAILED, message: HINT_STARTUP_UNREACHABLE })
  })

  it('should skip the fuel watch when usage_stats fails and go on', async () => {
    const host = fullHost()
    delete host.bodies.usage_stats
    await createScanor(host).startup()
    expect(host.count('start_fuel_watch')).toBe(0)
    expect(host.count('start')).toBe(1)
  })

  it('should stop with the map hint and call no start when there are no servers', async () => {
    const host = fullHost({ bootstrap: () => ({ dirs: [], desc: '未加载词典' }) })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.state.message).toBe(HINT_NO_MAPS)
    expect(host.count('start')).toBe(0)
    expect(host.count('snapshot')).toBe(0)
    expect(host.handlers.size).toBe(0)
  })

  it('should show the error of start and neither subscribe nor poll', async () => {
    const err = '没有找到地图库（datas/map_*.sqlite），无法解析情报'
    const host = fullHost({
      start: () => {
        throw err
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(5000)
    expect(s.state.message).toBe(err)
    expect(s.state.listening).toBe(false)
    expect(host.handlers.size).toBe(0)
    expect(host.count('snapshot')).toBe(0)
  })

  it('should remove subscriptions made after a teardown that raced start-up', async () => {
    let release: () => void = () => {}
    const host = fullHost({ start: () => new Promise<null>((ok) => (release = () => ok(null))) })
    const s = createScanor(host)
    const running = s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(host.count('start')).toBe(1)
    await s.teardown()
    release()
    await running
    await vi.advanceTimersByTimeAsync(5000)
    expect(host.handlers.size).toBe(0)
    expect(host.count('snapshot')).toBe(0)
  })

  it('should keep the log hint until the first channel arrives', async () => {
    let channels: { lines: number }[] = []
    const linesSeen = () => channels.reduce((n, c) => n + c.lines, 0)
    const host = fullHost({
      bootstrap: () => ({ dirs: [], servers, desc: 'x', server: 'dawn', serverLabel: '曙光' }),
      snapshot: () => snapshot({ stats: { linesSeen: linesSeen(), noise: 0, hits: 0, alerts: 0 } }),
      channels: () => channels,
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.message).toBe(HINT_NO_LOGS)
    expect(host.count('start')).toBe(1)
    channels = [{ name: '情报', lines: 2, auto: true, enabled: true } as { lines: number }]
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.message).toBe('')
    await s.teardown()
  })
})

describe('createScanor after start-up', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('should apply events, take the whole feed only when it changed and never show a row twice', async () => {
    const feed = hostFeed([row(1)])
    const host = fullHost({ snapshot: (a) => feed.snapshot(a) })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(shownIds(s.state.feed)).toEqual([1])

    // At rest the page sends the version it has and the host sends no rows.
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.calls.filter(([c]) => c === 'snapshot').at(-1)).toEqual(['snapshot', { feedVersion: 4100 }])
    host.emit('intel', [row(2), row(3)])
    expect(shownIds(s.state.feed)).toEqual([3, 2, 1])
    // The pass's rows are in the host's feed now: its next snapshot brings the whole feed once.
    feed.set([row(1), row(2), row(3)])
    await vi.advanceTimersByTimeAsync(2000)
    expect(shownIds(s.state.feed)).toEqual([3, 2, 1])

    // A snapshot taken after a pass can come before that pass's event: the event adds nothing.
    feed.set([row(1), row(2), row(3), row(4)])
    await vi.advanceTimersByTimeAsync(2000)
    host.emit('intel', [row(4)])
    expect(shownIds(s.state.feed)).toEqual([4, 3, 2, 1])
    // Emptied elsewhere (another window's clear or server switch): the page follows.
    feed.set([])
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.feed).toEqual([])

    host.emit('position', '3-DMQT')
    expect(s.state.positionLabel).toBe('3-DMQT')
    // Abyssal space: in no system until the next jump.
    host.emit('position', null)
    expect([s.state.positionLabel, s.state.positionUnknown]).toEqual([null, true])
    host.emit('position', '3-DMQT')
    expect([s.state.positionLabel, s.state.positionUnknown]).toEqual(['3-DMQT', false])
    host.emit('alert', { system: '3-DMQT', jumps: 2, count: 30, level: 'critical', text: 't' })
    expect(s.state.banner?.system).toBe('3-DMQT')
    await vi.advanceTimersByTimeAsync(9000)
    expect(s.state.banner).toBeNull()

    await s.teardown()
    expect(host.handlers.size).toBe(0)
    const polls = host.count('snapshot')
    await vi.advanceTimersByTimeAsync(6000)
    expect(host.count('snapshot')).toBe(polls)
  })

  it('should ask for the channels only when lines came since the list it has', async () => {
    let linesSeen = 3
    let failChannels = false
    const host = fullHost({
      snapshot: () => snapshot({ stats: { linesSeen, noise: 0, hits: 0, alerts: 0 } }),
      channels: () => {
        if (failChannels) throw 'busy'
        return [{ name: 'Local', lines: linesSeen, auto: false, enabled: false }]
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(host.count('channels')).toBe(1)
    // At rest the list cannot have changed.
    await vi.advanceTimersByTimeAsync(6000)
    expect(host.count('snapshot')).toBe(4)
    expect(host.count('channels')).toBe(1)
    linesSeen = 5
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('channels')).toBe(2)
    expect(s.state.channels[0].lines).toBe(5)
    // A failed call is made again on the next poll; the counters started afresh move the count too.
    linesSeen = 0
    failChannels = true
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('channels')).toBe(3)
    expect(s.state.channels[0].lines).toBe(5)
    failChannels = false
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('channels')).toBe(4)
    expect(s.state.channels[0].lines).toBe(0)
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('channels')).toBe(4)
    await s.teardown()
  })

  it('should take the position from the snapshot when its event was missed', async () => {
    let position: string | null = 'J5A-IX'
    const host = fullHost({ snapshot: () => snapshot({ position }) })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.positionLabel).toBe('J5A-IX')
    // The jump was taken before the page subscribed: no event comes, the next snapshot shows it.
    position = 'EI-O0O'
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.positionLabel).toBe('EI-O0O')
    position = null
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.positionLabel).toBeNull()
    await s.teardown()
  })

  it('should take the characters from each snapshot and follow the one the page picks', async () => {
    const two = [
      { name: 'Trader', system: '吉他', systemId: 30000142, learnedAt: 2, counts: true },
      { name: 'Ratter', system: '1DQ1-A', systemId: 30004759, learnedAt: 1, counts: true },
    ]
    let focused = 'Trader'
    const host = fullHost({
      snapshot: () => snapshot({ characters: two, focused }),
      focus_character: (args) => {
        focused = String(args.name)
        return { position: '1DQ1-A', positionId: 30004759, characters: [two[1], two[0]], focused }
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.characters.map((c) => c.name)).toEqual(['Trader', 'Ratter'])
    expect(s.state.focusedCharacter).toBe('Trader')
    await s.focusCharacter('Ratter')
    expect(s.state.positionLabel).toBe('1DQ1-A')
    expect(s.state.focusedCharacter).toBe('Ratter')
    expect(host.calls.filter(([cmd]) => cmd === 'focus_character')).toEqual([['focus_character', { name: 'Ratter' }]])
    await s.teardown()
  })

  it('should follow an intel event at once with the threats and the usage counters, and ask nothing more at rest', async () => {
    const threat = { system: 'J5A-IX', systemId: 30000002, jumps: 1, count: 30, confidence: 1, level: 'critical' }
    const host = {
      threats: [] as unknown[],
      stats: { linesSeen: 3, noise: 0, hits: 0, alerts: 0 },
      usage: { activeDays: 1, totalIntel: 7, totalAlerts: 2 },
    }
    const scripted = fullHost({
      snapshot: () => snapshot({ threats: host.threats, stats: host.stats }),
      usage_stats: () => host.usage,
    })
    const s = createScanor(scripted)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.usage).toEqual({ activeDays: 1, totalIntel: 7, totalAlerts: 2 })
    await vi.advanceTimersByTimeAsync(4000)
    const asked = scripted.count('usage_stats')

    // A pass took in one report that alerted: its event comes before the next tick.
    host.threats = [threat]
    host.stats = { linesSeen: 4, noise: 0, hits: 1, alerts: 1 }
    host.usage = { activeDays: 1, totalIntel: 8, totalAlerts: 3 }
    scripted.emit('intel', [row(2)])
    await vi.advanceTimersByTimeAsync(10)
    expect(s.state.threats).toEqual([threat])
    expect(s.state.usage).toEqual({ activeDays: 1, totalIntel: 8, totalAlerts: 3 })
    expect(scripted.count('usage_stats')).toBe(asked + 1)
    await vi.advanceTimersByTimeAsync(6000)
    expect(scripted.count('usage_stats')).toBe(asked + 1)
    await s.teardown()
  })

  it('should take the banner down with the feed and the threats on 清空, also with a snapshot from before it on its way', async () => {
    const threat = { system: 'A', systemId: 1, jumps: 1, count: 1, confidence: 1, level: 'critical' }
    let cleared = false
    const host = fullHost({
      snapshot: () => snapshot({ threats: cleared ? [] : [threat] }),
      clear_feed: () => {
        cleared = true
        return null
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.threats).toEqual([threat])
    // The event's snapshot goes out before the clear and is answered after it.
    host.emit('intel', [row(1)])
    host.emit('alert', { system: 'A', systemId: 1, jumps: 1, count: 1, level: 'critical', text: 't' })
    expect(s.state.banner?.system).toBe('A')
    await s.clearFeed()
    expect([s.state.feed, s.state.threats, s.state.banner]).toEqual([[], [], null])
    await vi.advanceTimersByTimeAsync(2000)
    expect([s.state.feed, s.state.threats, s.state.banner]).toEqual([[], [], null])
    await s.teardown()
  })

  it('should switch servers only to another server and show a switch failure', async () => {
    const host = fullHost({
      snapshot: () => snapshot({ threats: [{ system: 'A', systemId: 1, jumps: 1, count: 1, confidence: 1, level: 'critical' }] }),
      switch_server: () => {
        throw '未知服务器：serenity'
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    const before = host.calls.length
    await s.switchServer('dawn')
    expect(host.calls.length).toBe(before)

    await s.switchServer('serenity')
    expect(s.state.message).toBe('未知服务器：serenity')
    expect(s.state.serverKey).toBe('dawn')
    expect(s.state.threats).toHaveLength(1)

    host.bodies.switch_server = () =>
      snapshot({ server: 'serenity', serverLabel: '晨曦', position: null, desc: '晨曦 地图' })
    host.bodies.snapshot = () => snapshot()
    s.state.feed = [row(1)]
    await s.switchServer('serenity')
    expect(s.state).toMatchObject({
      serverKey: 'serenity',
      serverLabel: '晨曦',
      positionLabel: null,
      status: '晨曦 地图',
      message: '',
      feed: [],
      threats: [],
    })
    await s.teardown()
  })

  it('should refresh the link every 30th poll made while bound, taking only bound and tokenValid', async () => {
    let esiCalls = 0
    const host = fullHost({
      esi_status: () => {
        esiCalls += 1
        return esiCalls === 1
          ? { bound: true, character: 'Pilot', characterId: 7, corporationId: 8, clientId: 'c', tokenValid: true }
          : { bound: true, character: 'Other', characterId: 9, corporationId: 9, clientId: 'd', tokenValid: false }
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.clientIdInput).toBe('c')
    await vi.advanceTimersByTimeAsync(2000 * 28)
    expect(host.count('esi_status')).toBe(1)
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('esi_status')).toBe(2)
    expect(s.state.link).toMatchObject({ bound: true, tokenValid: false, character: 'Pilot', characterId: 7 })
    await s.teardown()
  })

  // The map draws when the object it is given changes: an unchanged answer keeps the one shown. At
  // rest it is fetched again only now and then; a poll that shows a change fetches it at once.
  it('should fetch the neighbourhood when a poll shows a change or after a while, and replace it only when it changed', async () => {
    const node: NeighborNode = { id: 1, name: 'J5A-IX', security: -0.2, jumps: 0, hostile: false, count: null, isMe: true }
    let hood = { center: 'J5A-IX', radius: 6, nodes: [node], edges: [] as [number, number][] }
    let hits = 1
    let positionId = 1
    const host = fullHost({
      neighborhood: () => JSON.parse(JSON.stringify(hood)),
      snapshot: () => snapshot({ positionId, stats: { linesSeen: 3, noise: 0, hits, alerts: 0 } }),
    })
    const s = createScanor(host)
    await s.startup()
    s.setTab('tactical')
    await vi.advanceTimersByTimeAsync(0)
    const shown = s.state.neighborhood
    expect(shown).toEqual(hood)
    let asked = host.count('neighborhood')
    // At rest it is not fetched again for a while.
    await vi.advanceTimersByTimeAsync(2000 * (NEIGHBORHOOD_EVERY_POLLS - 1))
    expect(host.count('neighborhood')).toBe(asked)
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('neighborhood')).toBe(asked + 1)
    expect(s.state.neighborhood).toBe(shown)

    // A report taken in, then a new position: each fetched on the poll that shows it.
    hood = { ...hood, nodes: [node, { ...node, id: 2, name: 'EI-O0O', jumps: 1, hostile: true, count: 3, isMe: false }] }
    hits = 2
    asked = host.count('neighborhood')
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('neighborhood')).toBe(asked + 1)
    expect(s.state.neighborhood).not.toBe(shown)
    expect(s.state.neighborhood).toEqual(hood)
    positionId = 2
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.count('neighborhood')).toBe(asked + 2)

    // A failed fetch empties the map, and the next poll fetches again.
    delete host.bodies.neighborhood
    hits = 3
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.neighborhood).toBeNull()
    host.bodies.neighborhood = () => JSON.parse(JSON.stringify(hood))
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.neighborhood).toEqual(hood)
    await s.teardown()
  })

  it('should set the position from the trimmed input and show its failure', async () => {
    const host = fullHost({ set_position: (a) => String(a.name).toUpperCase() })
    const s = createScanor(host)
    await s.startup()
    s.state.positionInput = '  3-d '
    await s.submitPosition()
    expect(host.calls.find(([c]) => c === 'set_position')).toEqual(['set_position', { name: '3-d' }])
    expect(s.state.positionLabel).toBe('3-D')
    expect(s.state.positionInput).toBe('')

    host.bodies.set_position = () => {
      throw '未找到星系：zz'
    }
    s.state.positionInput = 'zz'
    await s.submitPosition()
    expect(s.state.message).toBe('未找到星系：zz')
    expect(s.state.positionInput).toBe('zz')
    s.state.positionInput = '   '
    const n = host.count('set_position')
    await s.submitPosition()
    expect(host.count('set_position')).toBe(n)
    await s.teardown()
  })
})

describe('createScanor feed versions', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  const lastSnapshotArgs = (host: ScriptedHost) => host.calls.filter(([c]) => c === 'snapshot').at(-1)?.[1]

  // A page on a host whose snapshot answers wait for `release`, so that a reset of the list can come
  // while one is on its way.
  async function pageWithSlowSnapshots(feed: ReturnType<typeof hostFeed>, extra: Record<string, Body> = {}) {
    let slow = false
    const held: (() => void)[] = []
    const host = fullHost({
      snapshot: (a) => {
        const reply = feed.snapshot(a)
        return slow ? new Promise((ok) => held.push(() => ok(reply))) : reply
      },
      ...extra,
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    const holdNext = () => (slow = true)
    const release = async () => {
      slow = false
      for (const answer of held.splice(0)) answer()
      await vi.advanceTimersByTimeAsync(0)
    }
    return { host, s, holdNext, release }
  }

  it.each([
    ['the clear button', (s: ReturnType<typeof createScanor>) => s.clearFeed(), { clear_feed: () => null }],
    [
      'a server switch',
      (s: ReturnType<typeof createScanor>) => s.switchServer('serenity'),
      { switch_server: () => snapshot({ server: 'serenity', serverLabel: '晨曦', desc: '晨曦 地图' }) },
    ],
  ])('should not let a snapshot that was on its way bring the old rows back after %s', async (_, act, extra) => {
    const feed = hostFeed([row(1), row(2)])
    const { host, s, holdNext, release } = await pageWithSlowSnapshots(feed, extra)
    expect(shownIds(s.state.feed)).toEqual([2, 1])

    // The host's feed changed, and the snapshot that would bring it is still on its way.
    feed.set([row(1), row(2), row(3)])
    holdNext()
    await vi.advanceTimersByTimeAsync(2000)
    await act(s)
    feed.set([])
    const asked = host.calls.length
    await release()
    expect(s.state.feed).toEqual([])
    // The snapshots after the reset ask for the whole feed, and the page follows it.
    feed.set([row(7)])
    await vi.advanceTimersByTimeAsync(2000)
    expect(host.calls.slice(asked).find(([c]) => c === 'snapshot')).toEqual(['snapshot', { feedVersion: 0 }])
    expect(shownIds(s.state.feed)).toEqual([7])
    await s.teardown()
  })

  it('should ask for the rows that changed during an outage with the version it had', async () => {
    const feed = hostFeed([row(1)])
    let gone = false
    const host = fullHost({
      snapshot: (a) => {
        if (gone) throw new HostUnreachable()
        return feed.snapshot(a)
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    gone = true
    await vi.advanceTimersByTimeAsync(6000)
    expect(s.state.disconnected).toBe(true)
    // Rows came meanwhile whose events were lost with the connection.
    feed.set([row(1), row(2)])
    gone = false
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.state.disconnected).toBe(false)
    expect(shownIds(s.state.feed)).toEqual([2, 1])
    expect(host.calls.filter(([c]) => c === 'snapshot').at(-1)).toEqual(['snapshot', { feedVersion: 4100 }])
    await s.teardown()

    // A reloaded page knows no version and gets the whole feed.
    const again = createScanor(host)
    await again.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(lastSnapshotArgs(host)).toEqual({ feedVersion: 0 })
    expect(shownIds(again.state.feed)).toEqual([2, 1])
    await again.teardown()
  })
})

describe('createScanor preview', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('should make no host calls and generate demo rows while listening', async () => {
    const host = new ScriptedHost({}, 'preview')
    const s = createScanor(host)
    await s.startup()
    expect(s.state).toMatchObject({ status: '浏览器预览模式 · 演示数据', version: '0.5.0', listening: true })
    await vi.advanceTimersByTimeAsync(2600 * 3)
    expect(s.state.feed.map((r) => r.system)).toEqual(['M-OEE8', 'J5A-IX', '4-EP12'])
    expect(s.state.stats).toMatchObject({ hits: 3, linesSeen: 9 })
    await s.toggleListening()
    await vi.advanceTimersByTimeAsync(2600 * 2)
    expect(s.state.feed).toHaveLength(3)
    await s.switchServer('tq')
    expect(s.state).toMatchObject({ serverKey: 'tq', serverLabel: '宁静', feed: [], threats: [] })
    await s.setPosition('3-dmqt')
    expect(s.state.positionLabel).toBe('3-DMQT')
    expect(host.calls).toEqual([])
    await s.teardown()
  })
})

describe('createScanor on a page the host refuses', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  const refused = () => {
    throw new AddressRefused()
  }

  it('should say so without a call or demo data when the address has no token', async () => {
    const host = new ScriptedHost({}, 'none')
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(2600 * 3)
    expect(host.calls).toEqual([])
    expect(s.state).toMatchObject({ addressRefused: true, status: ADDRESS_REFUSED, listening: false, feed: [], threats: [] })
  })

  it('should say so when an old token is refused at start-up, and poll nothing', async () => {
    const host = fullHost({ 'plugin:app|version': refused })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.names()).toEqual(['plugin:app|version'])
    expect(s.state).toMatchObject({ addressRefused: true, status: ADDRESS_REFUSED })
  })

  it('should drop what it showed and stop polling once the host starts refusing', async () => {
    const host = fullHost({ snapshot: () => snapshot({ feed: [row(1), row(2)], threats: [{ system: 'J5A-IX', systemId: 1, jumps: 1, count: 2, confidence: 0.8, level: 'critical' }] }) })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.state.feed).toHaveLength(2)

    // The program restarted: this page's token is no longer the host's.
    for (const name of Object.keys(host.bodies)) host.bodies[name] = refused
    await vi.advanceTimersByTimeAsync(2000)
    const asked = host.calls.length
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.calls.length).toBe(asked)
    expect(host.handlers.size).toBe(0)
    expect(s.state).toMatchObject({
      addressRefused: true,
      status: ADDRESS_REFUSED,
      listening: false,
      feed: [],
      threats: [],
      servers: [],
      positionLabel: null,
    })
  })
})

describe('createScanor when polls cannot reach the host', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // What a snapshot call meets: an answer, a failed connection, an error reply, a refusal (403),
  // or a program that takes the call and never answers.
  type Outcome = 'ok' | 'gone' | 'error' | 'refused' | 'hang'
  const threat = { system: 'J5A-IX', systemId: 1, jumps: 1, count: 2, confidence: 0.8, level: 'critical' }

  // Starts a page whose first poll succeeds; each later snapshot answers as `outcome` says, or as
  // the next of the outcomes `answers` queued.
  async function pageWith(running = () => true) {
    const state = { outcome: 'ok' as Outcome, queued: [] as Outcome[], lastQueuedCall: 0 }
    const host = fullHost({
      snapshot: () => {
        const next = state.queued.shift()
        if (next !== undefined) {
          state.outcome = next
          if (state.queued.length === 0) state.lastQueuedCall = host.count('snapshot')
        }
        switch (state.outcome) {
          case 'gone':
            throw new HostUnreachable()
          case 'error':
            throw '快照失败'
          case 'refused':
            throw new AddressRefused()
          case 'hang':
            return never({})
          default:
            return snapshot({ feed: [row(1), row(2)], threats: [threat], running: running() })
        }
      },
    })
    const s = createScanor(host)
    await s.startup()
    await vi.advanceTimersByTimeAsync(0)
    // One poll period per outcome.
    const polls = async (...outcomes: Outcome[]) => {
      for (const o of outcomes) {
        state.outcome = o
        await vi.advanceTimersByTimeAsync(2000)
      }
    }
    // One snapshot call per outcome, in order, run until the last has settled, however long that
    // takes; later calls answer as the last one did.
    const answers = async (...outcomes: Outcome[]) => {
      state.queued.push(...outcomes)
      const settled = () => host.settled.get('snapshot') ?? 0
      for (let t = 0; state.queued.length > 0 || settled() < state.lastQueuedCall; t += 100) {
        if (t > 60000) throw new Error(`no snapshot settled for ${outcomes.join(', ')}`)
        await vi.advanceTimersByTimeAsync(100)
      }
    }
    return { host, s, polls, answers }
  }

  it.each([
    ['two misses', ['gone', 'gone'], false],
    ['three misses in a row', ['gone', 'gone', 'gone'], true],
    ['two polls that hang', ['hang', 'hang'], false],
    ['three polls that hang past 5 s', ['hang', 'hang', 'hang'], true],
    ['hung polls and failed connections alike', ['hang', 'gone', 'hang'], true],
    ['a good snapshot between misses as a new start', ['gone', 'gone', 'ok', 'gone', 'gone'], false],
    ['a good snapshot between hung polls as a new start', ['hang', 'hang', 'ok', 'hang', 'hang'], false],
    ['three misses after a good snapshot', ['gone', 'gone', 'ok', 'gone', 'hang', 'gone'], true],
    ['an error reply between misses', ['gone', 'gone', 'error', 'gone', 'gone'], false],
    ['three misses after an error reply', ['gone', 'gone', 'error', 'gone', 'gone', 'gone'], true],
    ['an error reply while disconnected', ['gone', 'gone', 'gone', 'error'], true],
    ['a refusal (403) after two misses', ['gone', 'hang', 'refused'], false],
    ['a snapshot after the outage', ['gone', 'gone', 'gone', 'ok'], false],
    ['a snapshot after hung polls', ['hang', 'hang', 'hang', 'ok'], false],
  ] as [string, Outcome[], boolean][])('should count %s', async (_, outcomes, gone) => {
    const { s, answers } = await pageWith()
    await answers(...outcomes)
    expect(s.state.disconnected).toBe(gone)
    expect(s.state.message).toBe(gone ? HINT_DISCONNECTED : '')
    await s.teardown()
  })

  it('should bound only the snapshot, start no poll beside a waiting one and give it up after 5 s', async () => {
    const { host, s, polls } = await pageWith()
    expect(host.bound('snapshot')).toBe(SNAPSHOT_TIMEOUT_MS)
    expect(host.bound('channels')).toBeUndefined()
    const asked = host.count('snapshot')
    await polls('hang')
    expect(host.count('snapshot')).toBe(asked + 1)
    // The ticks at 4 s find it waiting; at 7 s it is given up, as one miss.
    await vi.advanceTimersByTimeAsync(SNAPSHOT_TIMEOUT_MS - 1)
    expect(host.count('snapshot')).toBe(asked + 1)
    expect(host.waiting).toBe(1)
    // The ticks it missed started none, so the next one starts as it is given up: still one waiting.
    host.bodies.snapshot = () => snapshot({ threats: [threat] })
    await vi.advanceTimersByTimeAsync(1)
    expect(host.count('snapshot')).toBe(asked + 2)
    expect(host.waiting).toBe(0)
    expect(s.state.disconnected).toBe(false)
    // Answered at once, it leaves the pace to the ticks again: the next at 8 s.
    await vi.advanceTimersByTimeAsync(999)
    expect(host.count('snapshot')).toBe(asked + 2)
    await vi.advanceTimersByTimeAsync(1)
    expect(host.count('snapshot')).toBe(asked + 3)
    await s.teardown()
  })

  // An action's poll waits behind the snapshot already waiting, so three bounds of 5 s pass before
  // the page says the program is gone, as they do without the action.
  it.each([
    ['a position set', (s: ReturnType<typeof createScanor>) => s.setPosition('3-DMQT')],
    ['a server switch', (s: ReturnType<typeof createScanor>) => s.switchServer('serenity')],
  ])('should keep one snapshot waiting after %s on a program that then stays silent', async (_, act) => {
    const { host, s } = await pageWith()
    host.bodies.set_position = () => '3-DMQT'
    host.bodies.switch_server = () => snapshot({ server: 'serenity', serverLabel: '晨曦', desc: '晨曦 地图' })
    host.bodies.snapshot = never
    // The tick's snapshot is waiting when the action comes.
    await vi.advanceTimersByTimeAsync(2000)
    const silentFrom = Date.now()
    await vi.advanceTimersByTimeAsync(500)
    void act(s)
    const waiting = () => host.count('snapshot') - (host.settled.get('snapshot') ?? 0)
    let most = 0
    let goneAfter = -1
    for (let t = 0; t < 25000 && goneAfter < 0; t += 100) {
      await vi.advanceTimersByTimeAsync(100)
      most = Math.max(most, waiting())
      if (s.state.disconnected) goneAfter = Date.now() - silentFrom
    }
    expect(host.count('set_position') + host.count('switch_server')).toBe(1)
    expect(most).toBe(1)
    expect(goneAfter).toBeGreaterThanOrEqual(3 * SNAPSHOT_TIMEOUT_MS)
    expect(goneAfter).toBeLessThanOrEqual(3 * SNAPSHOT_TIMEOUT_MS + 200)
    await s.teardown()
  })

  it('should keep calling a program that never answers one poll at a time and say it is gone', async () => {
    const { host, s } = await pageWith()
    host.bodies.snapshot = never
    let most = 0
    for (let t = 0; t < 40000; t += 250) {
      await vi.advanceTimersByTimeAsync(250)
      most = Math.max(most, host.waiting)
    }
    expect(most).toBe(1)
    expect(s.state).toMatchObject({ disconnected: true, message: HINT_DISCONNECTED })
    await s.teardown()
  })

  it('should open the event stream anew once on recovery, and not for misses short of an outage', async () => {
    const { host, s, answers } = await pageWith()
    await answers('gone', 'hang', 'ok', 'ok')
    expect(host.reopened).toBe(0)
    await answers('hang', 'gone', 'hang', 'gone')
    expect(s.state.disconnected).toBe(true)
    expect(host.reopened).toBe(0)
    await answers('ok', 'ok')
    expect(host.reopened).toBe(1)
    expect(host.handlers.size).toBe(4)
    await s.teardown()
  })

  it('should keep what it showed and the pace while gone, and take running again on recovery', async () => {
    let running = true
    const { host, s, polls } = await pageWith(() => running)
    expect(s.state).toMatchObject({ listening: true, disconnected: false })
    await polls('gone', 'gone', 'gone')
    expect(s.state.disconnected).toBe(true)
    expect(s.state.feed.map((r) => r.count)).toEqual([2, 1])
    expect(s.state.threats).toEqual([threat])

    const asked = host.count('snapshot')
    await polls('gone', 'gone', 'gone', 'gone', 'gone')
    expect(host.count('snapshot')).toBe(asked + 5)
    // An action failing meanwhile does not hide that the page is cut off for longer than a poll.
    host.bodies.set_position = () => {
      throw new HostUnreachable()
    }
    await s.setPosition('3-DMQT')
    expect(s.state.message).toContain('无法连接 Velkscanor')
    await polls('gone')
    expect(s.state.message).toBe(HINT_DISCONNECTED)

    running = false
    await polls('ok')
    expect(s.state).toMatchObject({ disconnected: false, message: '', listening: false })
    await s.teardown()
  })

  it('should let a refusal take over with its own notice and count nothing', async () => {
    const { host, s, polls } = await pageWith()
    await polls('gone', 'gone', 'gone', 'refused')
    expect(s.state).toMatchObject({ addressRefused: true, disconnected: false, message: '', status: ADDRESS_REFUSED })
    const asked = host.calls.length
    await vi.advanceTimersByTimeAsync(10000)
    expect(host.calls.length).toBe(asked)
  })
})
