import { describe, expect, it } from 'vitest'
import { createMapLayers, createMapState, topAlliances, type MapSource } from './maplayers'
import type { RouteReply } from './maptypes'

const reply = (jumps: number, strict = true): RouteReply => ({
  path: [{ id: 1 }, { id: 2 }],
  jumps,
  low: 1,
  nullSec: 0,
  strict,
})

// A host stand-in that counts the calls and answers each command from a table.
function source(answers: Partial<Record<keyof MapSource | string, (...a: string[]) => unknown>>) {
  const calls: string[] = []
  const answer = (name: string, ...args: string[]) => {
    calls.push([name, ...args].join(' '))
    const body = answers[name]
    if (!body) return Promise.reject(`${name} 失败`)
    try {
      return Promise.resolve(body(...args))
    } catch (e) {
      return Promise.reject(e)
    }
  }
  const src: MapSource = {
    universeMap: () => answer('universeMap'),
    sovMap: () => answer('sovMap'),
    heatMap: () => answer('heatMap'),
    heatTrends: () => answer('heatTrends') as Promise<never>,
    esiStructures: () => answer('esiStructures') as Promise<never>,
    route: (to, avoid) => answer('route', to, avoid) as Promise<RouteReply>,
    errorText: (e) => String(e),
  }
  return { src, calls }
}

function setup(answers: Parameters<typeof source>[0], linked = true) {
  const { src, calls } = source(answers)
  const state = createMapState()
  let changes = 0
  const layers = createMapLayers(state, src, () => linked, () => changes++)
  return { state, layers, calls, changes: () => changes }
}

describe('map layers', () => {
  it('should load the layout text into the geometry, or show the failure', async () => {
    const ok = setup({ universeMap: () => JSON.stringify({ systems: [[1, 0, 0, 0.5, 'A']], edges: [] }) })
    await ok.layers.load()
    expect([ok.state.loading, ok.state.systemCount, ok.state.geometry?.names]).toEqual([false, 1, ['A']])
    const bad = setup({ universeMap: () => { throw '找不到数据目录' } })
    await bad.layers.load()
    expect([bad.state.loading, bad.state.loadError]).toEqual([true, '找不到数据目录'])
  })

  it('should fetch the sovereignty once per map, however often it is switched', async () => {
    const sov = { systems: { '1': { a: 7, n: 'Seven' } } }
    const { state, layers, calls } = setup({ sovMap: () => JSON.stringify(sov) })
    await layers.toggleSov()
    await layers.toggleSov()
    await layers.toggleSov()
    expect([state.sovOn, state.sov, calls]).toEqual([true, sov, ['sovMap']])
  })

  it('should not fetch twice while the first answer is on its way', async () => {
    const { layers, calls } = setup({ heatMap: () => '{"systems":{}}', heatTrends: () => [] })
    const first = layers.toggleHeat()
    await layers.toggleHeat()
    await layers.toggleHeat()
    await first
    expect(calls).toEqual(['heatMap', 'heatTrends'])
  })

  it('should show a failed layer and try again on "重试" or the next time it is switched on', async () => {
    let fail = true
    const { state, layers, calls } = setup({
      sovMap: () => {
        if (fail) throw '拉取主权数据失败：timeout'
        return '{"systems":{}}'
      },
    })
    await layers.toggleSov()
    expect([state.sovError, state.sov]).toEqual(['拉取主权数据失败：timeout', null])
    await layers.retry.sov()
    expect([state.sovOn, state.sovError, calls.length]).toEqual([true, '拉取主权数据失败：timeout', 2])
    fail = false
    await layers.toggleSov()
    await layers.toggleSov()
    expect([state.sovError, state.sov, calls.length]).toEqual(['', { systems: {} }, 3])
    // With the data there, "重试" asks nothing more; with the layer off it asks nothing either.
    await layers.retry.sov()
    await layers.toggleSov()
    await layers.retry.heat()
    expect(calls.length).toBe(3)
  })

  it('should read the trends after the heat, and none after a failed heat', async () => {
    const trends = [{ id: 1, name: 'A', delta: 3 }]
    const ok = setup({ heatMap: () => '{"systems":{"1":{"pvp":3}}}', heatTrends: () => trends })
    await ok.layers.toggleHeat()
    expect([ok.state.trends, ok.state.heatError]).toEqual([trends, ''])

    const bad = setup({ heatTrends: () => trends })
    await bad.layers.toggleHeat()
    expect([bad.state.heatError, bad.state.trends, bad.calls]).toEqual(['heatMap 失败', [], ['heatMap']])
  })

  it('should fetch corporation structures only for a linked character, once', async () => {
    const rows = [{ id: 1, name: 'Fort', systemId: 1, state: 'online', fuelExpires: null }]
    const unlinked = setup({ esiStructures: () => rows }, false)
    await unlinked.layers.toggleStructures()
    expect([unlinked.state.structuresOn, unlinked.calls]).toEqual([true, []])

    const linked = setup({ esiStructures: () => [] })
    for (let i = 0; i < 4; i++) await linked.layers.toggleStructures()
    expect([linked.state.corpLoaded, linked.calls]).toEqual([true, ['esiStructures']])
  })
})

describe('route planner', () => {
  it('should ask for the three variants and draw the first that found a way', async () => {
    const { state, layers, calls } = setup({
      route: (_to, avoid) => {
        if (avoid !== 'null') throw '这两个星系之间没有可用星门路径'
        return reply(9, false)
      },
    })
    state.routeInput = '  Amarr '
    await layers.planRoute()
    expect(calls).toEqual(['route Amarr none', 'route Amarr low', 'route Amarr null'])
    expect(state.variants.map((v) => [v.label, v.reply?.jumps ?? v.error])).toEqual([
      ['最短', '这两个星系之间没有可用星门路径'],
      ['避开低安', '这两个星系之间没有可用星门路径'],
      ['避开 00', 9],
    ])
    expect([state.drawn, state.routeError, state.routeBusy]).toEqual([2, '', false])

    layers.drawVariant(0)
    expect(state.drawn).toBe(2)
    layers.clearRoute()
    expect([state.drawn, state.variants.length]).toEqual([null, 3])
  })

  it('should show the first variant\'s error when none found a way', async () => {
    const failing = setup({ route: (to) => { throw `找不到星系：${to}` } })
    failing.state.routeInput = 'Nowhere'
    await failing.layers.planRoute()
    expect([failing.state.drawn, failing.state.routeError]).toEqual([null, '找不到星系：Nowhere'])

    const silent = setup({ route: () => { throw '' } })
    silent.state.routeInput = 'X'
    await silent.layers.planRoute()
    expect(silent.state.routeError).toBe('无法规划路线')
  })

  it('should plan again at once when the inputs change, keeping the variant picked, until cleared', async () => {
    let from = 'A'
    const calls: string[] = []
    const src: MapSource = {
      universeMap: () => Promise.reject('x'),
      sovMap: () => Promise.reject('x'),
      heatMap: () => Promise.reject('x'),
      heatTrends: () => Promise.reject('x'),
      esiStructures: () => Promise.reject('x'),
      route: async (to, avoid, bridges) => {
        calls.push(`${from}→${to} ${avoid} ${bridges}`)
        return { ...reply(from === 'A' ? 5 : 4), path: [{ id: from === 'A' ? 1 : 2 }, { id: 9 }] }
      },
      errorText: String,
    }
    const state = createMapState()
    const layers = createMapLayers(state, src, () => true, () => {}, () => true)
    state.routeInput = 'Z'
    await layers.planRoute()
    expect(calls.splice(0)).toEqual(['A→Z none true', 'A→Z low true', 'A→Z null true'])
    expect([state.drawn, state.routeFits]).toEqual([0, 1])
    layers.drawVariant(2)

    // 使用跳桥 switched off: the same target, without the bridges; the picked variant stays drawn.
    state.useBridges = false
    await layers.replan()
    expect(calls.splice(0)).toEqual(['A→Z none false', 'A→Z low false', 'A→Z null false'])
    expect(state.drawn).toBe(2)

    // The player moved: planned from the new system. Two moves while one plan runs make one more plan.
    from = 'B'
    const first = layers.replan()
    void layers.replan()
    void layers.replan()
    await first
    expect(calls.length).toBe(6)
    expect(state.variants[2].reply?.path[0].id).toBe(2)

    // Cleared: nothing follows any more.
    layers.clearRoute()
    await layers.replan()
    expect(calls.length).toBe(6)
  })

  it('should plan nothing for an empty target', async () => {
    const { state, layers, calls } = setup({ route: () => reply(1) })
    state.routeInput = '   '
    await layers.planRoute()
    expect([calls, state.variants]).toEqual([[], []])
  })
})

describe('topAlliances', () => {
  it('should count systems per alliance, name it from its first system and keep six', () => {
    const systems: Record<string, { a: number; n: string }> = {}
    const holders = [[1, 5], [2, 3], [3, 7], [4, 1], [5, 2], [6, 2], [7, 4]]
    let id = 100
    for (const [a, n] of holders) for (let i = 0; i < n; i++) systems[String(id++)] = { a, n: i === 0 ? `A${a}` : 'later' }
    expect(topAlliances({ systems }).map((r) => [r.a, r.name, r.count])).toEqual([
      [3, 'A3', 7],
      [1, 'A1', 5],
      [7, 'A7', 4],
      [2, 'A2', 3],
      [5, 'A5', 2],
      [6, 'A6', 2],
    ])
    expect(topAlliances(null)).toEqual([])
  })
})
