import { describe, expect, it } from 'vitest'
import { FakeContext } from './fakecanvas'
import type { NeighborNode, Neighborhood } from './maptypes'
import { previewNeighborhood } from './preview'
import {
  BRIDGE_COLOR,
  EMPTY_HINT,
  drawTactical,
  hitNode,
  placeLabels,
  radialLayout,
  type LabelWish,
  type TacticalLayout,
} from './tactical'

const node = (id: number, extra: Partial<NeighborNode> = {}): NeighborNode => ({
  id,
  name: `S${id}`,
  security: 0.3,
  jumps: 1,
  hostile: false,
  count: null,
  isMe: false,
  ...extra,
})

const hood = (nodes: NeighborNode[], edges: [number, number][]): Neighborhood => ({
  center: 'S1',
  radius: 6,
  nodes,
  edges,
})

// Angle (0..2π) and radius of a placed node around the centre (200, 200).
function polar(layout: TacticalLayout, id: number): [number, number] {
  const p = layout.byId.get(id)!
  const a = Math.atan2(p.y - 200, p.x - 200)
  return [a < 0 ? a + Math.PI * 2 : a, Math.hypot(p.x - 200, p.y - 200)]
}

describe('radialLayout', () => {
  it('should share each span in proportion to the subtree sizes', () => {
    // 1 is the player; 2 carries two more systems, 3 none.
    const data = hood(
      [node(5), node(3), node(1, { isMe: true }), node(2), node(4)],
      [[1, 3], [1, 2], [2, 4], [2, 5]],
    )
    const layout = radialLayout(data, 400, 400)
    const pi = Math.PI
    const expected: [number, number, number][] = [
      [1, 0, 0],
      [2, 0.75 * pi, 34],
      [3, 1.75 * pi, 34],
      [4, 0.375 * pi, 166],
      [5, 1.125 * pi, 166],
    ]
    for (const [id, angle, radius] of expected) {
      const [a, r] = polar(layout, id)
      expect(r).toBeCloseTo(radius, 6)
      if (radius > 0) expect(a).toBeCloseTo(angle, 6)
    }
    expect(layout.placed.map((p) => p.node.id)).toEqual([5, 3, 1, 2, 4])
  })

  it('should hang a system reached twice under the parent with the smaller id', () => {
    const data = hood([node(1, { isMe: true }), node(2), node(3), node(4)], [[1, 3], [3, 4], [1, 2], [2, 4]])
    const layout = radialLayout(data, 400, 400)
    // 2 holds two of the three systems below the root: two thirds of the circle.
    expect(polar(layout, 2)[0]).toBeCloseTo((2 * Math.PI) / 3, 6)
    expect(polar(layout, 4)[0]).toBeCloseTo((2 * Math.PI) / 3, 6)
    expect(polar(layout, 3)[0]).toBeCloseTo((5 * Math.PI) / 3, 6)
  })

  it('should root at the first node without a player and place nothing unreached', () => {
    const layout = radialLayout(hood([node(7), node(8), node(9)], [[8, 9]]), 400, 300)
    expect(layout.placed.map((p) => [p.node.id, p.x, p.y])).toEqual([[7, 200, 150]])
    expect(radialLayout(hood([], []), 400, 300).placed).toEqual([])
    expect(radialLayout(null, 400, 300).placed).toEqual([])
  })
})

describe('hitNode', () => {
  const layout = (points: [number, number, number][]): TacticalLayout => {
    const placed = points.map(([id, x, y]) => ({ node: node(id), x, y, depth: 1 }))
    return { placed, byId: new Map(placed.map((p) => [p.node.id, p])) }
  }

  it('should pick the earliest node within 8 px, not the nearest', () => {
    const l = layout([[1, 0, 0], [2, 3, 0]])
    expect(hitNode(l, 2.5, 0)?.id).toBe(1)
    expect(hitNode(l, 11, 0)?.id).toBe(2)
    expect(hitNode(l, 11.01, 0)).toBeNull()
  })
})

describe('drawTactical', () => {
  it('should draw only the hint without data', () => {
    for (const data of [null, hood([], [])]) {
      const ctx = new FakeContext()
      drawTactical(ctx, data, 300, 200)
      expect(ctx.texts().map((t) => [t.text, t.args, t.font, t.fill])).toEqual([
        [EMPTY_HINT, [150, 100], '12px "Microsoft YaHei UI", sans-serif', '#7b8ca3'],
      ])
      expect(ctx.count('arc')).toBe(0)
    }
  })

  it('should label the player, hostile systems and systems one jump away', () => {
    const ctx = new FakeContext()
    drawTactical(ctx, previewNeighborhood(), 600, 400)
    expect(ctx.texts().map((t) => [t.text, t.fill, t.font.split(' "')[0]])).toEqual([
      ['3-DMQT', '#cfeeff', '600 11px'],
      ['4-EP12 30', '#ffb0b0', '10px'],
      ['J5A-IX', '#93a9c2', '10px'],
      ['M-OEE8 5', '#ffb0b0', '10px'],
      ['以 3-DMQT 为中心 · 6 个星系', '#5c7188', '10px'],
    ])
    const dots = ctx.ops.filter((o, i) => o.op === 'arc' && ctx.ops[i + 1]?.op === 'fill')
    expect(dots.map((d) => [d.args[2], d.fill])).toEqual([
      [6, '#37c9e8'],
      [4.5, '#ff5b5b'],
      [2.6, '#ff5b5b'],
      [4.5, '#ff5b5b'],
      [2.6, '#ff5b5b'],
      [2.6, '#4fd18b'],
    ])
    expect(ctx.count('lineTo')).toBe(5)
  })

  it('should draw a player without links alone, and still count every system', () => {
    const ctx = new FakeContext()
    const data = hood([node(2), node(1, { isMe: true, jumps: 0 }), node(3, { jumps: 2 })], [[2, 3]])
    drawTactical(ctx, { ...data, center: null }, 400, 400)
    expect(ctx.count('lineTo')).toBe(0)
    expect(ctx.texts().map((t) => t.text)).toEqual(['S1', '以 当前位置 为中心 · 3 个星系'])
    expect(ctx.ops.find((o) => o.op === 'arc')?.args).toEqual([200, 200, 6])
  })

  it('should place a system reached through a bridge and draw the bridge dashed', () => {
    const data = { ...hood([node(1, { isMe: true, jumps: 0 }), node(2), node(3)], [[1, 2]]), bridges: [[1, 3]] as [number, number][] }
    const ctx = new FakeContext()
    const layout = drawTactical(ctx, data, 400, 400)
    expect(layout.byId.get(3)?.depth).toBe(1)
    const dash = ctx.ops.findIndex((o) => o.op === 'setLineDash' && o.args.length > 0)
    expect(dash).toBeGreaterThan(-1)
    const dashed = ctx.ops.slice(dash).filter((o) => o.op === 'lineTo' && o.stroke === BRIDGE_COLOR)
    expect(dashed.map((o) => o.args)).toEqual([[layout.byId.get(3)!.x, layout.byId.get(3)!.y]])
    expect(ctx.ops.filter((o) => o.op === 'setLineDash').at(-1)?.args).toEqual([])
  })
})

describe('labels', () => {
  type Box = { x0: number; y0: number; x1: number; y1: number }
  const boxOf = (w: LabelWish, at: { x: number; y: number }): Box => ({
    x0: at.x - w.width / 2,
    y0: at.y - w.size / 2,
    x1: at.x + w.width / 2,
    y1: at.y + w.size / 2,
  })
  const overlap = (a: Box, b: Box) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1

  it('should spread a crowded first ring without overlaps and drop only the less important names', () => {
    // The player in the middle of a 400 × 300 map, 14 neighbours on the 34 px ring, two hostile.
    const wishes: LabelWish[] = [{ text: 'ME', x: 200, y: 150, r: 6, size: 11, width: 40, keep: true }]
    for (let i = 0; i < 14; i++) {
      const a = (i / 14) * Math.PI * 2
      const hostile = i === 3 || i === 10
      wishes.push({ text: `N${i}`, x: 200 + Math.cos(a) * 34, y: 150 + Math.sin(a) * 34, r: hostile ? 4.5 : 2.6, size: 10, width: 46, keep: hostile })
    }
    const spots = placeLabels(wishes, 200, 150, 400, 300)
    const drawn = wishes.flatMap((w, i) => (spots[i] ? [{ w, box: boxOf(w, spots[i]!) }] : []))
    for (let i = 0; i < drawn.length; i++) {
      for (let j = i + 1; j < drawn.length; j++) {
        expect(overlap(drawn[i].box, drawn[j].box), `${drawn[i].w.text} over ${drawn[j].w.text}`).toBe(false)
      }
    }
    for (const i of [0, 4, 11]) expect(spots[i]).not.toBeNull()
    // Most neighbours still find room outside the ring; none sits on the player's dot.
    expect(drawn.length).toBeGreaterThanOrEqual(9)
    for (const { box } of drawn.slice(1)) expect(overlap(box, { x0: 194, y0: 144, x1: 206, y1: 156 })).toBe(false)
  })

  it('should draw the first ring\'s names clear of the centre and of each other on the map itself', () => {
    const nodes = [node(1, { isMe: true, jumps: 0, name: 'CENTRE' })]
    const edges: [number, number][] = []
    for (let id = 2; id <= 9; id++) {
      nodes.push(node(id, { name: `SYSTEM-${id}` }))
      edges.push([1, id])
    }
    const ctx = new FakeContext()
    drawTactical(ctx, hood(nodes, edges), 600, 400)
    // Without a canvas to measure, a Latin character counts as 0.6 of the font's height.
    const drawn = ctx.texts().filter((t) => t.text !== undefined && !t.text.startsWith('以 '))
    const boxes = drawn.map((t) => {
      const size = t.text === 'CENTRE' ? 11 : 10
      const half = (t.text!.length * size * 0.6) / 2
      return { x0: t.args[0] - half, y0: t.args[1] - size / 2, x1: t.args[0] + half, y1: t.args[1] + size / 2 }
    })
    expect(drawn[0].text).toBe('CENTRE')
    expect(drawn.length).toBeGreaterThan(4)
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        expect(overlap(boxes[i], boxes[j]), `${drawn[i].text} over ${drawn[j].text}`).toBe(false)
      }
    }
  })
})
