// The tactical map: the player's neighbourhood as a radial tree around the player's system.
import type { NeighborNode, Neighborhood } from './maptypes'
import { securityColor } from './mapstyle'

export interface Placed {
  node: NeighborNode
  x: number
  y: number
  depth: number
}

export interface TacticalLayout {
  // Reached nodes only, in the reply's node order.
  placed: Placed[]
  byId: Map<number, Placed>
}

const INNER = 34
const HIT_RADIUS = 8

// Breadth-first tree from the player's node; every node gets a share of its parent's angle span
// proportional to the size of its subtree, so that busy branches get room.
export function radialLayout(
  data: Neighborhood | null | undefined,
  width: number,
  height: number,
): TacticalLayout {
  const empty: TacticalLayout = { placed: [], byId: new Map() }
  const nodes = data?.nodes ?? []
  if (nodes.length === 0) return empty

  const adjacency = new Map<number, number[]>()
  const link = (a: number, b: number) => {
    let list = adjacency.get(a)
    if (!list) adjacency.set(a, (list = []))
    list.push(b)
  }
  // A bridge is one jump like a stargate: a system reached through one hangs off its far end.
  for (const edge of [...(data?.edges ?? []), ...(data?.bridges ?? [])]) {
    link(edge[0], edge[1])
    link(edge[1], edge[0])
  }
  for (const list of adjacency.values()) list.sort((a, b) => a - b)

  const root = nodes.find((n) => n.isMe) ?? nodes[0]
  const known = new Set(nodes.map((n) => n.id))
  const depth = new Map<number, number>([[root.id, 0]])
  const children = new Map<number, number[]>()
  const order: number[] = [root.id]
  for (let i = 0; i < order.length; i++) {
    const id = order[i]
    const kids: number[] = []
    for (const next of adjacency.get(id) ?? []) {
      if (depth.has(next) || !known.has(next)) continue
      depth.set(next, depth.get(id)! + 1)
      kids.push(next)
      order.push(next)
    }
    children.set(id, kids)
  }

  const size = new Map<number, number>()
  for (let i = order.length - 1; i >= 0; i--) {
    const id = order[i]
    let s = 1
    for (const kid of children.get(id)!) s += size.get(kid)!
    size.set(id, s)
  }

  let maxDepth = 1
  for (const d of depth.values()) maxDepth = Math.max(maxDepth, d)
  const outer = Math.min(width, height) / 2 - INNER
  const cx = width / 2
  const cy = height / 2
  const spot = new Map<number, { x: number; y: number }>()

  const place = (id: number, a0: number, a1: number) => {
    const d = depth.get(id)!
    const angle = (a0 + a1) / 2
    const r = d === 0 ? 0 : INNER + ((d - 1) / Math.max(1, maxDepth - 1)) * (outer - INNER)
    spot.set(id, { x: cx + Math.cos(angle) * r, y: cy + Math.sin(angle) * r })
    const kids = children.get(id)!
    const total = size.get(id)! - 1
    let start = a0
    for (const kid of kids) {
      const span = ((a1 - a0) * size.get(kid)!) / total
      place(kid, start, start + span)
      start += span
    }
  }
  place(root.id, 0, Math.PI * 2)

  const layout: TacticalLayout = { placed: [], byId: new Map() }
  for (const node of nodes) {
    const at = spot.get(node.id)
    if (!at || layout.byId.has(node.id)) continue
    const p: Placed = { node, x: at.x, y: at.y, depth: depth.get(node.id)! }
    layout.placed.push(p)
    layout.byId.set(node.id, p)
  }
  return layout
}

// The first node in list order whose centre is within 8 px of the pointer.
export function hitNode(layout: TacticalLayout, x: number, y: number): NeighborNode | null {
  for (const p of layout.placed) {
    if (Math.hypot(p.x - x, p.y - y) <= HIT_RADIUS) return p.node
  }
  return null
}

export function footerText(data: Neighborhood): string {
  return `以 ${data.center ?? '当前位置'} 为中心 · ${data.nodes.length} 个星系`
}

// `character`: the names of the other characters in that system, shown beside it.
export function nodeLabel(node: NeighborNode, character?: string): string | null {
  const base = node.hostile && node.count != null ? `${node.name} ${node.count}` : node.name
  if (character) return `${base} · ${character}`
  if (!node.isMe && !node.hostile && node.jumps > 1) return null
  return base
}

// The ring and label of a system where another of the player's characters is.
export const OTHER_CHARACTER_COLOR = '#7be495'
export const EMPTY_HINT = '先在顶部设置当前星系，地图会显示 6 跳邻域'
const FONT = '"Microsoft YaHei UI", sans-serif'

// The part of the canvas context the maps draw with (a fake one in tests).
export type Draw2D = Pick<
  CanvasRenderingContext2D,
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'stroke'
  | 'arc'
  | 'fill'
  | 'fillRect'
  | 'rect'
  | 'strokeRect'
  | 'fillText'
  | 'clearRect'
  | 'fillStyle'
  | 'strokeStyle'
  | 'lineWidth'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
  | 'setLineDash'
>

export interface LabelBox {
  x0: number
  y0: number
  x1: number
  y1: number
}

export interface LabelWish {
  text: string
  // The dot's centre and radius.
  x: number
  y: number
  r: number
  size: number
  width: number
  // The player's label and those of hostile systems and of other characters are always drawn;
  // the others give way where there is no room.
  keep: boolean
}

// Where a label is drawn (its box's centre), or null when it was dropped.
export interface LabelSpot {
  x: number
  y: number
}

const overlaps = (a: LabelBox, b: LabelBox) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1

// Places each label beside its dot where it covers no label placed before it and no dot (its
// own, the other labels' and the unlabelled `dots`): the
// spots tried are away from the centre first (so that the first ring's names spread outwards
// instead of piling onto the player's), then above, below, right and left. Labels are placed
// kept ones first; one of the others that finds no free spot is dropped.
export function placeLabels(
  wishes: readonly LabelWish[],
  cx: number,
  cy: number,
  width: number,
  height: number,
  dots: readonly { x: number; y: number; r: number }[] = [],
): (LabelSpot | null)[] {
  const dotBox = (d: { x: number; y: number; r: number }): LabelBox => ({ x0: d.x - d.r, y0: d.y - d.r, x1: d.x + d.r, y1: d.y + d.r })
  // A label's own dot comes first, at its index, so that the label may touch nothing else.
  const taken: LabelBox[] = [...wishes.map(dotBox), ...dots.map(dotBox)]
  const spots: (LabelSpot | null)[] = wishes.map(() => null)
  const order = wishes.map((_, i) => i).sort((a, b) => Number(wishes[b].keep) - Number(wishes[a].keep))
  for (const i of order) {
    const w = wishes[i]
    const halfW = w.width / 2
    const halfH = w.size / 2 + 1
    const gap = w.r + 4
    const dx = w.x - cx
    const dy = w.y - cy
    const len = Math.hypot(dx, dy)
    const candidates: LabelSpot[] = []
    if (len > 0) {
      const ux = dx / len
      const uy = dy / len
      // Far enough along the ray that the box clears the dot whichever way it points.
      const along = gap + Math.abs(ux) * halfW + Math.abs(uy) * halfH
      candidates.push({ x: w.x + ux * along, y: w.y + uy * along })
    }
    candidates.push(
      { x: w.x, y: w.y - gap - halfH },
      { x: w.x, y: w.y + gap + halfH },
      { x: w.x + gap + halfW, y: w.y },
      { x: w.x - gap - halfW, y: w.y },
    )
    const own = (c: LabelSpot): LabelBox => ({ x0: c.x - halfW, y0: c.y - halfH, x1: c.x + halfW, y1: c.y + halfH })
    const free = candidates.find((c) => {
      const box = own(c)
      if (box.x0 < 0 || box.y0 < 0 || box.x1 > width || box.y1 > height) return false
      return taken.every((t, j) => j === i || !overlaps(box, t))
    })
    const spot = free ?? (w.keep ? candidates[len > 0 ? 1 : 0] : null)
    if (!spot) continue
    spots[i] = spot
    taken.push(own(spot))
  }
  return spots
}

// A label's width: measured where the context can, else a close guess (a CJK character is about
// as wide as the font is high, other characters a little more than half).
function labelWidth(ctx: Draw2D, text: string, size: number): number {
  const measure = (ctx as Partial<Pick<CanvasRenderingContext2D, 'measureText'>>).measureText
  if (measure) return measure.call(ctx, text).width
  let w = 0
  for (const ch of text) w += /[\u2e80-\uffff]/.test(ch) ? size : size * 0.6
  return w
}

export const BRIDGE_COLOR = 'rgba(190,140,255,0.75)'
export const BRIDGE_DASH = [4, 3]

// Jump bridges as dashed lines between the placed ends they join; the dash is reset after.
export function strokeBridges(
  ctx: Draw2D,
  pairs: readonly (readonly [number, number])[],
  at: (id: number) => { x: number; y: number } | undefined,
): void {
  if (pairs.length === 0) return
  ctx.strokeStyle = BRIDGE_COLOR
  ctx.lineWidth = 1.2
  ctx.setLineDash(BRIDGE_DASH)
  ctx.beginPath()
  for (const [a, b] of pairs) {
    const pa = at(a)
    const pb = at(b)
    if (!pa || !pb) continue
    ctx.moveTo(pa.x, pa.y)
    ctx.lineTo(pb.x, pb.y)
  }
  ctx.stroke()
  ctx.setLineDash([])
}

export function drawTactical(
  ctx: Draw2D,
  data: Neighborhood | null | undefined,
  width: number,
  height: number,
  others?: ReadonlyMap<number, string>,
): TacticalLayout {
  ctx.clearRect(0, 0, width, height)
  const layout = radialLayout(data, width, height)
  if (!data || data.nodes.length === 0) {
    ctx.font = `12px ${FONT}`
    ctx.fillStyle = '#7b8ca3'
    ctx.textAlign = 'center'
    ctx.textBaseline = 'middle'
    ctx.fillText(EMPTY_HINT, width / 2, height / 2)
    return layout
  }

  ctx.strokeStyle = 'rgba(120,160,205,0.18)'
  ctx.lineWidth = 1
  ctx.beginPath()
  for (const [a, b] of data.edges) {
    const pa = layout.byId.get(a)
    const pb = layout.byId.get(b)
    if (!pa || !pb) continue
    ctx.moveTo(pa.x, pa.y)
    ctx.lineTo(pb.x, pb.y)
  }
  ctx.stroke()
  strokeBridges(ctx, data.bridges ?? [], (id) => layout.byId.get(id))

  const ring = (x: number, y: number, r: number, color: string, w: number) => {
    ctx.strokeStyle = color
    ctx.lineWidth = w
    ctx.beginPath()
    ctx.arc(x, y, r, 0, Math.PI * 2)
    ctx.stroke()
  }
  const wishes: (LabelWish & { font: string; fill: string })[] = []
  for (const { node, x, y } of layout.placed) {
    const r = node.isMe ? 6 : node.hostile ? 4.5 : 2.6
    if (node.hostile) ring(x, y, r + 4, 'rgba(255,91,91,0.55)', 1.5)
    ctx.fillStyle = node.isMe ? '#37c9e8' : node.hostile ? '#ff5b5b' : securityColor(node.security)
    ctx.beginPath()
    ctx.arc(x, y, r, 0, Math.PI * 2)
    ctx.fill()
    if (node.isMe) ring(x, y, r + 6, 'rgba(55,201,232,0.45)', 1)
    const character = node.isMe ? undefined : others?.get(node.id)
    if (character) ring(x, y, r + 6, OTHER_CHARACTER_COLOR, 1.5)

    const label = nodeLabel(node, character)
    if (label === null) continue
    const size = node.isMe ? 11 : 10
    const font = node.isMe ? `600 11px ${FONT}` : character ? `600 10px ${FONT}` : `10px ${FONT}`
    const fill = node.isMe ? '#cfeeff' : character ? OTHER_CHARACTER_COLOR : node.hostile ? '#ffb0b0' : '#93a9c2'
    ctx.font = font
    const keep = node.isMe || node.hostile || !!character
    wishes.push({ text: label, x, y, r, size, width: labelWidth(ctx, label, size), keep, font, fill })
  }

  const dots = layout.placed.map(({ node, x, y }) => ({ x, y, r: node.isMe ? 6 : node.hostile ? 4.5 : 2.6 }))
  const spots = placeLabels(wishes, width / 2, height / 2, width, height, dots)
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  wishes.forEach((w, i) => {
    const spot = spots[i]
    if (!spot) return
    ctx.font = w.font
    ctx.fillStyle = w.fill
    ctx.fillText(w.text, spot.x, spot.y)
  })
  ctx.textBaseline = 'alphabetic'

  ctx.font = `10px ${FONT}`
  ctx.fillStyle = '#5c7188'
  ctx.textAlign = 'left'
  ctx.fillText(footerText(data), 10, height - 10)
  return layout
}
