import { describe, expect, it } from 'vitest'
import { FakeContext } from './fakecanvas'
import type { UniverseDoc, UniverseEntry } from './maptypes'
import {
  buildGeometry,
  drawUniverse,
  fitSystems,
  fitView,
  focusView,
  homeView,
  nearestSystem,
  project,
  bridgeIndices,
  routeBridgeIndices,
  routeIndices,
  systemStyles,
  tooltipLines,
  zoomView,
  type Scene,
  type UniverseGeometry,
  type View,
} from './universe'

const entry = (id: number, x: number, y: number, sec = 0.9): UniverseEntry => [id, x, y, sec, `S${id}`]
const geometry = (systems: UniverseEntry[], edges: [number, number][] = []) =>
  buildGeometry({ version: 1, systems, edges })

describe('buildGeometry', () => {
  it('should index the systems and drop what it cannot place', () => {
    const doc = {
      systems: [entry(1, 0, 0), [2, 'x', 0, 0.5, 'bad'], entry(3, 5, 5), [4, 1, 1, 0.2], entry(1, 9, 9)],
      edges: [[1, 3], [1, 2], [3, 99], [4, 3]],
    } as unknown as UniverseDoc
    const g = buildGeometry(doc)
    expect([...g.ids]).toEqual([1, 3, 4])
    expect(g.names).toEqual(['S1', 'S3', '4'])
    expect([...g.edgeA].map((a, k) => [g.ids[a], g.ids[g.edgeB[k]]])).toEqual([[1, 3], [4, 3]])
  })
})

describe('fitView', () => {
  it('should ignore the outermost 2 % on each axis', () => {
    // x runs 0..99 with two far strays; y is flat, so x decides the scale.
    const systems = Array.from({ length: 100 }, (_, i) => entry(i, i, 0))
    systems[0][1] = -5000
    systems[99][1] = 9000
    const view = fitView(geometry(systems), 1020, 700)
    // Sorted x: -5000, 1, 2, …, 98, 9000; the bounds are the values at indices 2 and 98.
    expect(view.scale).toBeCloseTo(960 / 96, 9)
    expect(view.ox).toBeCloseTo(510 - 50 * 10, 9)
    expect(view.oy).toBeCloseTo(350, 9)
  })

  it('should keep every system of a map with fewer than 50', () => {
    const g = geometry([entry(1, 10, 40), entry(2, 30, 0), entry(3, 0, 20), entry(4, 20, 10)])
    const view = fitView(g, 460, 460)
    expect(view.scale).toBeCloseTo(10, 9)
    expect([view.ox, view.oy]).toEqual([80, 30])
  })
})

describe('focus and home views', () => {
  const g = geometry([entry(1, 100, 50), entry(2, 0, 0)])

  it.each([
    [100, 0.4],
    [520, 2],
    [5000, 12],
  ])('should focus at width %s with scale %s, the system centred', (width, scale) => {
    const view = focusView(g, 0, width, 300)
    expect(view.scale).toBe(scale)
    expect(100 * view.scale + view.ox).toBeCloseTo(width / 2, 9)
    expect(50 * view.scale + view.oy).toBeCloseTo(150, 9)
  })

  it('should fit the map when the position is missing or unknown', () => {
    expect(homeView(g, 1, 520, 300)).toEqual(focusView(g, 0, 520, 300))
    expect(homeView(g, null, 520, 300)).toEqual(fitView(g, 520, 300))
    expect(homeView(g, 777, 520, 300)).toEqual(fitView(g, 520, 300))
  })
})

describe('fitSystems', () => {
  it('should bring a route whole into the canvas less the panels, never closer than a focus', () => {
    const g = geometry([entry(1, 0, 0), entry(2, 100, 50), entry(3, 400, 400), entry(4, 100.5, 50)])
    const inset = { left: 30, right: 310, top: 30, bottom: 30 }
    const inView = (v: View, i: number, w: number, h: number) => {
      const x = g.xs[i] * v.scale + v.ox
      const y = g.ys[i] * v.scale + v.oy
      return x >= inset.left - 1e-6 && x <= w - inset.right + 1e-6 && y >= inset.top - 1e-6 && y <= h - inset.bottom + 1e-6
    }
    const v = fitSystems(g, [0, 1, 2], 900, 600, inset)!
    for (const i of [0, 1, 2]) expect(inView(v, i, 900, 600)).toBe(true)
    // The tighter axis fills its room: 540 px for 400 map units.
    expect(v.scale).toBeCloseTo(540 / 400)
    // Two systems next to each other: no closer than focusing on one.
    expect(fitSystems(g, [1, 3], 900, 600, inset)!.scale).toBe(focusView(g, 1, 900, 600).scale)
    // A canvas too narrow for the panels keeps a plain margin.
    const narrow = fitSystems(g, [0, 2], 300, 600, inset)!
    expect(narrow.scale).toBeCloseTo(240 / 400)
    expect(fitSystems(g, [], 900, 600, inset)).toBeNull()
  })
})

describe('zoomView', () => {
  it('should keep the map point under the cursor and stop at 0.04 and 12', () => {
    let view: View = { scale: 1, ox: 10, oy: -20 }
    const mapX = (v: View) => (300 - v.ox) / v.scale
    const mapY = (v: View) => (200 - v.oy) / v.scale
    const before = [mapX(view), mapY(view)]
    view = zoomView(view, -1, 300, 200)
    expect(view.scale).toBeCloseTo(1.18, 12)
    expect([mapX(view), mapY(view)].map((v, i) => v - before[i])).toEqual([0, 0].map(() => expect.closeTo(0, 9)))
    for (let i = 0; i < 40; i++) view = zoomView(view, -120, 300, 200)
    expect(view.scale).toBe(12)
    for (let i = 0; i < 80; i++) view = zoomView(view, 3, 300, 200)
    expect(view.scale).toBe(0.04)
    expect(mapX(view)).toBeCloseTo(before[0], 6)
  })
})

describe('nearestSystem', () => {
  it('should take the nearest system closer than 9 px', () => {
    const g = geometry([entry(1, 0, 0), entry(2, 6, 0), entry(3, 100, 0)])
    const screen = project(g, { scale: 1, ox: 0, oy: 0 })
    expect(nearestSystem(screen, 4, 0)).toBe(1)
    expect(nearestSystem(screen, 2, 0)).toBe(0)
    expect(nearestSystem(screen, 100, 8.9)).toBe(2)
    expect(nearestSystem(screen, 100, 9)).toBe(-1)
  })
})

describe('systemStyles', () => {
  const g = geometry([entry(1, 0, 0, 0.9), entry(2, 1, 0, 0.2), entry(3, 2, 0, -0.5)])
  const sov = { systems: { '1': { a: 99000001, n: 'A' }, '3': { a: 5, n: 'B' } } }
  const heat = { systems: { '1': { pvp: 4 }, '2': { pvp: 1 } } }
  const colors = (layers: Parameters<typeof systemStyles>[1]) => systemStyles(g, layers).color

  it('should colour by security, alliance or heat, heat winning over alliances', () => {
    expect(colors({ sovOn: false, heatOn: false, sov, heat })).toEqual(['#4fd18b', '#ffd85e', '#ff5b5b'])
    expect(colors({ sovOn: true, heatOn: false, sov, heat })).toEqual([
      'hsl(256, 62%, 58%)',
      'rgba(110,130,155,0.16)',
      'hsl(125, 62%, 58%)',
    ])
    const both = systemStyles(g, { sovOn: true, heatOn: true, sov, heat })
    expect(both.color).toEqual(['rgba(255,30,70,1)', 'rgba(255,113,70,0.5125)', 'rgba(90,110,130,0.16)'])
    expect([...both.size].map((s) => +s.toFixed(3))).toEqual([6, 2.85, 1.2])
  })

  it('should grey every system when no system has kills', () => {
    const zero = { systems: { '1': { pvp: 0 }, '2': { pvp: 0 } } }
    const styles = systemStyles(g, { sovOn: false, heatOn: true, sov: null, heat: zero })
    expect(styles.groups).toHaveLength(1)
    expect(styles.groups[0]).toMatchObject({ color: 'rgba(90,110,130,0.16)', members: Uint32Array.from([0, 1, 2]) })
    expect(styles.groups[0].size).toBeCloseTo(1.2, 6)
  })
})

describe('tooltipLines', () => {
  it('should add the holder and the kills only while their layer is on', () => {
    const g = geometry([entry(1, 0, 0), entry(2, 1, 1)])
    const sov = { systems: { '1': { a: 7, n: 'Seven' } } }
    const heat = { systems: { '1': { pvp: 4 }, '2': { pvp: 0 } } }
    const lines = (sovOn: boolean, heatOn: boolean, i = 0) => tooltipLines(g, i, { sovOn, heatOn, sov, heat })
    expect([lines(false, false), lines(true, false), lines(true, true), lines(false, true, 1)]).toEqual([
      ['S1'],
      ['S1', 'Seven'],
      ['S1', 'Seven', '击杀 4'],
      ['S2'],
    ])
  })
})

describe('drawUniverse', () => {
  function scene(g: UniverseGeometry, view: View, extra: Partial<Scene> = {}): Scene {
    return {
      width: 400,
      height: 300,
      view,
      screen: project(g, view),
      styles: systemStyles(g, { sovOn: false, heatOn: false, sov: null, heat: null }),
      me: -1,
      threats: new Set(),
      structuresOn: false,
      corp: [],
      manual: [],
      route: null,
      ...extra,
    }
  }
  const g = geometry([entry(1, 10, 10), entry(2, 20, 20), entry(3, 5000, 5000)], [[1, 2], [2, 3]])

  it('should draw links only above scale 0.28 and names only above 1.2', () => {
    const at = (scale: number, extra: Partial<Scene> = {}) => {
      const ctx = new FakeContext()
      drawUniverse(ctx, g, scene(g, { scale, ox: 0, oy: 0 }, { me: 0, threats: new Set([1]), ...extra }))
      return ctx
    }
    expect(at(0.28).count('lineTo')).toBe(0)
    expect(at(0.29).count('lineTo')).toBeGreaterThan(0)
    expect(at(1.2).texts()).toEqual([])
    expect(at(1.21).texts().map((t) => [t.text, t.fill])).toEqual([
      ['S2', '#ffb0b0'],
      ['S1', '#bfeeff'],
    ])
  })

  it('should skip systems off the canvas and mark the player and threats', () => {
    const ctx = new FakeContext()
    drawUniverse(ctx, g, scene(g, { scale: 1, ox: 0, oy: 0 }, { me: 0, threats: new Set([0, 1]) }))
    // System 3 lies far outside; 1 and 2 are drawn as player and threat, not in their groups.
    expect(ctx.count('rect')).toBe(0)
    const marks = ctx.ops.filter((o) => o.op === 'fillRect').slice(1)
    expect(marks.map((m) => [m.fill, m.args])).toEqual([
      ['#ff4a4a', [18.9, 18.9, 2.2, 2.2]],
      ['#37c9e8', [8.9, 8.9, 2.2, 2.2]],
    ])
    const rings = ctx.ops.filter((o) => o.op === 'arc').map((o) => o.args[2])
    expect(rings).toEqual([4.5, 5])
  })

  it('should draw structures and the route only where the layout knows the system', () => {
    const ctx = new FakeContext()
    const view = { scale: 1, ox: 0, oy: 0 }
    drawUniverse(ctx, g, scene(g, view, {
      structuresOn: true,
      corp: [{ id: 1, name: 'C', systemId: 2, state: 'anchoring', fuelExpires: null }],
      manual: [
        { id: '1', name: 'M', system_id: 1 },
        { id: '2', name: 'Far', system_id: 424242 },
      ],
      route: routeIndices(g, [{ id: 1 }, { id: 31337 }, { id: 2 }]),
    }))
    const rects = ctx.ops.filter((o) => o.op === 'strokeRect').map((o) => [o.stroke, o.args])
    expect(rects).toEqual([
      ['rgba(255,255,255,.45)', [17, 17, 6, 6]],
      ['#37c9e8', [6.5, 6.5, 7, 7]],
    ])
    const route = ctx.ops.filter((o) => o.stroke === 'rgba(55,201,232,0.9)' && o.op === 'lineTo')
    expect(route.map((o) => o.args)).toEqual([[20, 20]])
    expect(ctx.ops.filter((o) => o.op === 'arc').map((o) => [o.args, o.stroke])).toEqual([[[20, 20, 5], '#ffd85e']])
  })

  it('should draw the bridges layer and the bridge steps of a route dashed, apart from its stargate line', () => {
    const ctx = new FakeContext()
    const path = [{ id: 1 }, { id: 2, bridge: true }, { id: 3 }]
    drawUniverse(ctx, g, scene(g, { scale: 1, ox: 0, oy: 0 }, {
      bridges: bridgeIndices(g, [{ fromId: 1, toId: 2 }, { fromId: 2, toId: 424242 }]),
      route: routeIndices(g, path),
      routeBridges: routeBridgeIndices(g, path),
    }))
    const dashes = ctx.ops.filter((o) => o.op === 'setLineDash').map((o) => o.args)
    expect(dashes).toEqual([[4, 3], [], [6, 4], []])
    const dashAt = ctx.ops.map((o, k) => [o, k] as const).filter(([o]) => o.op === 'setLineDash').map(([, k]) => k)
    const layer = ctx.ops.slice(dashAt[0], dashAt[1]).filter((o) => o.op === 'lineTo')
    expect(layer.map((o) => o.args)).toEqual([[20, 20]])
    // The route's solid line leaves out the bridge step, which its dashed line draws.
    const routeOps = ctx.ops.filter((o) => o.stroke === 'rgba(55,201,232,0.9)')
    const solid = routeOps.slice(0, routeOps.findIndex((o) => o.op === 'stroke'))
    expect(solid.map((o) => [o.op, o.args])).toEqual([
      ['beginPath', []],
      ['moveTo', [10, 10]],
      ['moveTo', [20, 20]],
      ['lineTo', [5000, 5000]],
    ])
    const dashed = ctx.ops.slice(dashAt[2], dashAt[3]).filter((o) => o.op === 'lineTo')
    expect(dashed.map((o) => o.args)).toEqual([[20, 20]])
  })
})
