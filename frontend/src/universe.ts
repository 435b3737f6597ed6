// The universe map's geometry, views, hit test and drawing. Everything that does not depend on
// the screen (coordinates, index of ids, edge ends, per-system styles) is computed once per data
// change; a frame only projects and draws, and skips what lies off the canvas.
import type { CorpStructure, HeatData, SovData, UniverseDoc } from './maptypes'
import { allianceColor, heatStyle, securityColor, structureStateColor } from './mapstyle'
import { strokeBridges, type Draw2D } from './tactical'
import type { ManualStructure } from './types'

export interface UniverseGeometry {
  n: number
  ids: Float64Array
  xs: Float64Array
  ys: Float64Array
  sec: Float64Array
  names: string[]
  index: Map<number, number>
  // Edge ends as system indices; links to systems the layout lacks are dropped.
  edgeA: Uint32Array
  edgeB: Uint32Array
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null)

export function buildGeometry(doc: UniverseDoc): UniverseGeometry {
  const rows = Array.isArray(doc?.systems) ? doc.systems : []
  const ids: number[] = []
  const xs: number[] = []
  const ys: number[] = []
  const sec: number[] = []
  const names: string[] = []
  const index = new Map<number, number>()
  for (const row of rows) {
    if (!Array.isArray(row)) continue
    const id = num(row[0])
    const x = num(row[1])
    const y = num(row[2])
    if (id === null || x === null || y === null || index.has(id)) continue
    index.set(id, ids.length)
    ids.push(id)
    xs.push(x)
    ys.push(y)
    sec.push(num(row[3]) ?? 0)
    names.push(typeof row[4] === 'string' ? row[4] : String(id))
  }
  const ea: number[] = []
  const eb: number[] = []
  for (const edge of Array.isArray(doc?.edges) ? doc.edges : []) {
    if (!Array.isArray(edge)) continue
    const a = index.get(edge[0] as number)
    const b = index.get(edge[1] as number)
    if (a === undefined || b === undefined) continue
    ea.push(a)
    eb.push(b)
  }
  return {
    n: ids.length,
    ids: Float64Array.from(ids),
    xs: Float64Array.from(xs),
    ys: Float64Array.from(ys),
    sec: Float64Array.from(sec),
    names,
    index,
    edgeA: Uint32Array.from(ea),
    edgeB: Uint32Array.from(eb),
  }
}

// Host replies for the layers and the layout are JSON texts.
export function parseJsonReply<T>(reply: unknown): T {
  const value = typeof reply === 'string' ? JSON.parse(reply) : reply
  if (value === null || typeof value !== 'object') throw new Error('invalid reply')
  return value as T
}

export interface View {
  scale: number
  ox: number
  oy: number
}

export const MIN_SCALE = 0.04
export const MAX_SCALE = 12
export const ZOOM_STEP = 1.18
const FIT_MARGIN = 30

// The bounds ignore the outermost 2 % on each axis, so a few stray systems do not shrink the map.
export function fitView(g: UniverseGeometry, width: number, height: number): View {
  const n = g.n
  if (n === 0) return { scale: 1, ox: width / 2, oy: height / 2 }
  const xs = Float64Array.from(g.xs).sort()
  const ys = Float64Array.from(g.ys).sort()
  const lo = Math.floor(n * 0.02)
  const hi = Math.min(n - 1, Math.ceil(n * 0.98))
  const [x0, x1, y0, y1] = [xs[lo], xs[hi], ys[lo], ys[hi]]
  const scale = Math.min(
    (width - 2 * FIT_MARGIN) / Math.max(1, x1 - x0),
    (height - 2 * FIT_MARGIN) / Math.max(1, y1 - y0),
  )
  return { scale, ox: width / 2 - ((x0 + x1) / 2) * scale, oy: height / 2 - ((y0 + y1) / 2) * scale }
}

export function focusScale(width: number): number {
  return Math.min(MAX_SCALE, Math.max(0.4, width / 260))
}

export function focusView(g: UniverseGeometry, i: number, width: number, height: number): View {
  const scale = focusScale(width)
  return { scale, ox: width / 2 - g.xs[i] * scale, oy: height / 2 - g.ys[i] * scale }
}

// Focus on the player's system when the layout knows it, else show the whole map.
export function homeView(
  g: UniverseGeometry,
  positionId: number | null | undefined,
  width: number,
  height: number,
): View {
  const i = positionId == null ? undefined : g.index.get(positionId)
  return i === undefined ? fitView(g, width, height) : focusView(g, i, width, height)
}

// The space the map's own panels cover on each side, kept clear when a route is brought into view.
export interface Inset {
  left: number
  right: number
  top: number
  bottom: number
}

// The view that shows these systems whole inside the canvas less the inset, centred there,
// zoomed no further in than focusing on one system does.
export function fitSystems(
  g: UniverseGeometry,
  indices: readonly number[],
  width: number,
  height: number,
  inset: Inset,
): View | null {
  if (indices.length === 0) return null
  let [x0, x1, y0, y1] = [Infinity, -Infinity, Infinity, -Infinity]
  for (const i of indices) {
    x0 = Math.min(x0, g.xs[i])
    x1 = Math.max(x1, g.xs[i])
    y0 = Math.min(y0, g.ys[i])
    y1 = Math.max(y1, g.ys[i])
  }
  // A window too small for the inset keeps a margin instead.
  const room = (size: number, a: number, b: number) => (size - a - b >= 80 ? [a, b] : [FIT_MARGIN, FIT_MARGIN])
  const [left, right] = room(width, inset.left, inset.right)
  const [top, bottom] = room(height, inset.top, inset.bottom)
  const w = Math.max(1, width - left - right)
  const h = Math.max(1, height - top - bottom)
  const scale = Math.max(MIN_SCALE, Math.min(focusScale(width), w / Math.max(1e-9, x1 - x0), h / Math.max(1e-9, y1 - y0)))
  const cx = left + w / 2
  const cy = top + h / 2
  return { scale, ox: cx - ((x0 + x1) / 2) * scale, oy: cy - ((y0 + y1) / 2) * scale }
}

// One wheel step at (px, py); the map point under the pointer stays under it.
export function zoomView(view: View, deltaY: number, px: number, py: number): View {
  if (deltaY === 0) return view
  const factor = deltaY < 0 ? ZOOM_STEP : 1 / ZOOM_STEP
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, view.scale * factor))
  const mx = (px - view.ox) / view.scale
  const my = (py - view.oy) / view.scale
  return { scale, ox: px - mx * scale, oy: py - my * scale }
}

export function panView(view: View, dx: number, dy: number): View {
  return { scale: view.scale, ox: view.ox + dx, oy: view.oy + dy }
}

export interface Screen {
  sx: Float32Array
  sy: Float32Array
}

export function project(g: UniverseGeometry, view: View, into?: Screen): Screen {
  const s = into && into.sx.length === g.n ? into : { sx: new Float32Array(g.n), sy: new Float32Array(g.n) }
  const { scale, ox, oy } = view
  for (let i = 0; i < g.n; i++) {
    s.sx[i] = g.xs[i] * scale + ox
    s.sy[i] = g.ys[i] * scale + oy
  }
  return s
}

const HOVER_RADIUS = 9

// The system nearest to the pointer, closer than 9 px; -1 when there is none.
export function nearestSystem(screen: Screen, px: number, py: number): number {
  let best = -1
  let bestD = HOVER_RADIUS * HOVER_RADIUS
  const { sx, sy } = screen
  for (let i = 0; i < sx.length; i++) {
    const dx = sx[i] - px
    if (dx >= HOVER_RADIUS || dx <= -HOVER_RADIUS) continue
    const dy = sy[i] - py
    const d = dx * dx + dy * dy
    if (d < bestD) {
      bestD = d
      best = i
    }
  }
  return best
}

export interface LayerData {
  sovOn: boolean
  heatOn: boolean
  sov: SovData | null
  heat: HeatData | null
}

// The hover tooltip: the name, the holder while the sovereignty layer is on, kills while heat is.
export function tooltipLines(g: UniverseGeometry, i: number, layers: LayerData): string[] {
  const key = String(g.ids[i])
  const lines = [g.names[i]]
  const sov = layers.sovOn ? layers.sov?.systems?.[key] : undefined
  if (sov) lines.push(sov.n)
  const pvp = layers.heatOn ? layers.heat?.systems?.[key]?.pvp : undefined
  if (pvp) lines.push(`击杀 ${pvp}`)
  return lines
}

// Systems of one colour and size, drawn in one path. `size` 0 means the base size of the zoom.
export interface StyleGroup {
  color: string
  size: number
  members: Uint32Array
}

export interface Styles {
  groups: StyleGroup[]
  color: string[]
  size: Float32Array
}

export function heatMax(heat: HeatData | null): number {
  let max = 1
  if (!heat?.systems) return max
  for (const key in heat.systems) {
    const pvp = heat.systems[key]?.pvp
    if (typeof pvp === 'number' && pvp > max) max = pvp
  }
  return max
}

export function systemStyles(g: UniverseGeometry, layers: LayerData): Styles {
  const color: string[] = new Array(g.n)
  const size = new Float32Array(g.n)
  const heat = layers.heatOn && layers.heat?.systems ? layers.heat.systems : null
  const sov = layers.sovOn && !heat && layers.sov?.systems ? layers.sov.systems : null
  const max = heat ? heatMax(layers.heat) : 1
  for (let i = 0; i < g.n; i++) {
    if (heat) {
      const style = heatStyle(heat[String(g.ids[i])]?.pvp, max)
      color[i] = style.color
      size[i] = style.size
    } else if (sov) {
      const entry = sov[String(g.ids[i])]
      color[i] = entry ? allianceColor(entry.a) : 'rgba(110,130,155,0.16)'
    } else {
      color[i] = securityColor(g.sec[i])
    }
  }
  const byKey = new Map<string, number[]>()
  for (let i = 0; i < g.n; i++) {
    const key = color[i] + '|' + size[i]
    let list = byKey.get(key)
    if (!list) byKey.set(key, (list = []))
    list.push(i)
  }
  const groups: StyleGroup[] = []
  for (const list of byKey.values()) {
    groups.push({ color: color[list[0]], size: size[list[0]], members: Uint32Array.from(list) })
  }
  return { groups, color, size }
}

export function baseSize(scale: number): number {
  return scale > 0.9 ? 2.2 : scale > 0.45 ? 1.6 : 1.1
}

export interface Scene {
  width: number
  height: number
  view: View
  screen: Screen
  styles: Styles
  me: number
  threats: ReadonlySet<number>
  structuresOn: boolean
  corp: readonly CorpStructure[]
  manual: readonly ManualStructure[]
  route: readonly number[] | null
  // Layout index pairs: the bridges layer (none while it is off) and the drawn route's bridge steps.
  bridges?: readonly (readonly [number, number])[] | null
  routeBridges?: readonly (readonly [number, number])[]
}

const CULL = 10
const FONT = '"Microsoft YaHei UI", sans-serif'

export function drawUniverse(ctx: Draw2D, g: UniverseGeometry, s: Scene): void {
  const { width, height, view, screen, styles } = s
  const { sx, sy } = screen
  const inside = (i: number) =>
    sx[i] >= -CULL && sx[i] <= width + CULL && sy[i] >= -CULL && sy[i] <= height + CULL

  ctx.fillStyle = '#05080e'
  ctx.fillRect(0, 0, width, height)

  if (view.scale > 0.28) {
    ctx.strokeStyle = 'rgba(90,130,175,0.13)'
    ctx.lineWidth = 1
    ctx.beginPath()
    for (let e = 0; e < g.edgeA.length; e++) {
      const a = g.edgeA[e]
      const b = g.edgeB[e]
      const ax = sx[a]
      const ay = sy[a]
      const bx = sx[b]
      const by = sy[b]
      // Skip a link whose two ends lie beyond the same side of the canvas.
      if ((ax < 0 && bx < 0) || (ay < 0 && by < 0)) continue
      if ((ax > width && bx > width) || (ay > height && by > height)) continue
      ctx.moveTo(ax, ay)
      ctx.lineTo(bx, by)
    }
    ctx.stroke()
  }

  const base = baseSize(view.scale)
  const special = (i: number) => i === s.me || s.threats.has(i)
  for (const group of styles.groups) {
    const size = group.size || base
    const half = size / 2
    ctx.fillStyle = group.color
    ctx.beginPath()
    let any = false
    for (const i of group.members) {
      if (!inside(i) || special(i)) continue
      ctx.rect(sx[i] - half, sy[i] - half, size, size)
      any = true
    }
    if (any) ctx.fill()
  }

  const ring = (i: number, r: number, color: string, w: number) => {
    ctx.strokeStyle = color
    ctx.lineWidth = w
    ctx.beginPath()
    ctx.arc(sx[i], sy[i], r, 0, Math.PI * 2)
    ctx.stroke()
  }
  const marked = (i: number, fill: string, r: number, ringColor: string) => {
    if (!inside(i)) return
    const size = styles.size[i] || base
    ctx.fillStyle = fill
    ctx.fillRect(sx[i] - size / 2, sy[i] - size / 2, size, size)
    ring(i, r, ringColor, 1)
  }
  for (const i of s.threats) if (i !== s.me) marked(i, '#ff4a4a', 4.5, 'rgba(255,74,74,.6)')
  if (s.me >= 0) marked(s.me, '#37c9e8', 5, 'rgba(55,201,232,.7)')

  if (s.structuresOn) {
    for (const c of s.corp) {
      const i = g.index.get(c.systemId)
      if (i === undefined || !inside(i)) continue
      ctx.fillStyle = structureStateColor(c.state)
      ctx.fillRect(sx[i] - 3, sy[i] - 3, 6, 6)
      ctx.strokeStyle = 'rgba(255,255,255,.45)'
      ctx.lineWidth = 1
      ctx.strokeRect(sx[i] - 3, sy[i] - 3, 6, 6)
    }
    ctx.strokeStyle = '#37c9e8'
    ctx.lineWidth = 1.5
    for (const m of s.manual) {
      const i = typeof m.system_id === 'number' ? g.index.get(m.system_id) : undefined
      if (i === undefined || !inside(i)) continue
      ctx.strokeRect(sx[i] - 3.5, sy[i] - 3.5, 7, 7)
    }
  }

  const at = (i: number) => ({ x: sx[i], y: sy[i] })
  if (s.bridges) strokeBridges(ctx, s.bridges, at)

  if (s.route && s.route.length > 0) {
    // A bridge step is no line along the stargates: it is drawn dashed, in the route's colour.
    const jumped = new Set((s.routeBridges ?? []).map(([a, b]) => a + ',' + b))
    ctx.strokeStyle = 'rgba(55,201,232,0.9)'
    ctx.lineWidth = 2
    ctx.beginPath()
    s.route.forEach((i, k) =>
      k === 0 || jumped.has(s.route![k - 1] + ',' + i) ? ctx.moveTo(sx[i], sy[i]) : ctx.lineTo(sx[i], sy[i]),
    )
    ctx.stroke()
    if (jumped.size > 0) {
      ctx.setLineDash([6, 4])
      ctx.beginPath()
      for (const [a, b] of s.routeBridges ?? []) {
        ctx.moveTo(sx[a], sy[a])
        ctx.lineTo(sx[b], sy[b])
      }
      ctx.stroke()
      ctx.setLineDash([])
    }
    ring(s.route[s.route.length - 1], 5, '#ffd85e', 1.5)
  }

  if (view.scale > 1.2) {
    ctx.font = `10px ${FONT}`
    ctx.textAlign = 'center'
    ctx.textBaseline = 'alphabetic'
    const label = (i: number, color: string) => {
      if (!inside(i)) return
      ctx.fillStyle = color
      ctx.fillText(g.names[i], sx[i], sy[i] - (styles.size[i] || base) / 2 - 7)
    }
    for (const i of s.threats) if (i !== s.me) label(i, '#ffb0b0')
    if (s.me >= 0) label(s.me, '#bfeeff')
  }
}

// Indices of a route's systems that the layout knows, in path order.
export function routeIndices(g: UniverseGeometry, path: readonly { id: number }[]): number[] {
  const out: number[] = []
  for (const step of path) {
    const i = g.index.get(step.id)
    if (i !== undefined) out.push(i)
  }
  return out
}

// Layout index pairs of a route's bridge steps whose two ends the layout knows.
export function routeBridgeIndices(
  g: UniverseGeometry,
  path: readonly { id: number; bridge?: boolean }[],
): [number, number][] {
  const out: [number, number][] = []
  for (let k = 1; k < path.length; k++) {
    if (path[k].bridge !== true) continue
    const a = g.index.get(path[k - 1].id)
    const b = g.index.get(path[k].id)
    if (a !== undefined && b !== undefined) out.push([a, b])
  }
  return out
}

// Layout index pairs of the bridges whose two ends the layout knows.
export function bridgeIndices(
  g: UniverseGeometry,
  rows: readonly { fromId: number; toId: number }[],
): [number, number][] {
  const out: [number, number][] = []
  for (const row of rows) {
    const a = g.index.get(row.fromId)
    const b = g.index.get(row.toId)
    if (a !== undefined && b !== undefined) out.push([a, b])
  }
  return out
}

export function indexSet(g: UniverseGeometry, ids: readonly number[]): Set<number> {
  const out = new Set<number>()
  for (const id of ids) {
    const i = g.index.get(id)
    if (i !== undefined) out.add(i)
  }
  return out
}
