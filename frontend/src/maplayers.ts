// The universe map's own data: the layout, the three layers (each fetched at most once per map)
// and the route planner. The component owns the canvas; this owns what it draws.
import { markRaw } from 'vue'
import type {
  CorpStructure,
  HeatData,
  RouteReply,
  SovData,
  TrendRow,
  UniverseDoc,
} from './maptypes'
import { buildGeometry, parseJsonReply, type UniverseGeometry } from './universe'

// The host calls the universe map makes, reached through the page's state module.
export interface MapSource {
  universeMap(): Promise<unknown>
  sovMap(): Promise<unknown>
  heatMap(): Promise<unknown>
  heatTrends(): Promise<TrendRow[]>
  esiStructures(): Promise<CorpStructure[]>
  // `bridges`: whether the server's jump bridges count.
  route(to: string, avoid: string, bridges: boolean): Promise<RouteReply>
  errorText(error: unknown): string
}

export interface Variant {
  key: string
  label: string
  reply: RouteReply | null
  error: string
}

export const VARIANTS: readonly { key: string; label: string }[] = [
  { key: 'none', label: '最短' },
  { key: 'low', label: '避开低安' },
  { key: 'null', label: '避开 00' },
]

export function createMapState() {
  return {
    loading: true,
    loadError: '',
    systemCount: 0,
    geometry: null as UniverseGeometry | null,

    sovOn: false,
    sov: null as SovData | null,
    sovLoading: false,
    sovError: '',

    heatOn: false,
    heat: null as HeatData | null,
    heatLoading: false,
    heatError: '',
    trends: [] as TrendRow[],

    bridgesOn: false,

    structuresOn: false,
    corp: [] as CorpStructure[],
    corpLoaded: false,
    corpLoading: false,
    corpError: '',

    routeInput: '',
    // "使用跳桥": counts only while the server has bridges.
    useBridges: true,
    routeBusy: false,
    routeError: '',
    variants: [] as Variant[],
    drawn: null as number | null,
    // The target of the route shown, planned again from wherever the player goes; null once cleared.
    routeTo: null as string | null,
    // The variant the player picked, kept drawn through the plans that follow.
    routeChoice: null as string | null,
    // Counts the plans the map should bring into view.
    routeFits: 0,
  }
}

export type MapState = ReturnType<typeof createMapState>

export interface AllianceRow {
  a: number
  name: string
  count: number
}

// The alliances holding most systems; a tie keeps the order in which they were first seen.
export function topAlliances(sov: SovData | null, keep = 6): AllianceRow[] {
  const rows = new Map<number, AllianceRow>()
  for (const key in sov?.systems ?? {}) {
    const entry = sov!.systems[key]
    if (!entry || typeof entry.a !== 'number') continue
    const row = rows.get(entry.a)
    if (row) row.count += 1
    else rows.set(entry.a, { a: entry.a, name: entry.n, count: 1 })
  }
  return [...rows.values()].sort((x, y) => y.count - x.count).slice(0, keep)
}

export function systemCount(data: { systems?: object } | null): number {
  return data?.systems ? Object.keys(data.systems).length : 0
}

// How many steps of a route are jump bridges.
export function bridgeSteps(reply: RouteReply | null): number {
  return reply ? reply.path.filter((step) => step.bridge === true).length : 0
}

// Big read-only documents stay out of Vue's deep reactivity: the map reads them every frame.
const raw = <T extends object>(value: T): T => markRaw(value)

export function createMapLayers(
  state: MapState,
  source: MapSource,
  linked: () => boolean,
  changed: () => void,
  hasBridges: () => boolean = () => false,
) {
  const text = (e: unknown) => source.errorText(e)

  async function load(): Promise<void> {
    state.loading = true
    state.loadError = ''
    try {
      const doc = parseJsonReply<UniverseDoc>(await source.universeMap())
      const geometry = buildGeometry(doc)
      state.geometry = raw(geometry)
      state.systemCount = geometry.n
      state.loading = false
    } catch (e) {
      state.loadError = text(e)
    }
    changed()
  }

  async function toggleSov(): Promise<void> {
    state.sovOn = !state.sovOn
    changed()
    await fetchSov()
  }

  async function fetchSov(): Promise<void> {
    if (!state.sovOn || state.sov || state.sovLoading) return
    state.sovLoading = true
    state.sovError = ''
    try {
      state.sov = raw(parseJsonReply<SovData>(await source.sovMap()))
    } catch (e) {
      state.sovError = text(e)
    }
    state.sovLoading = false
    changed()
  }

  async function toggleHeat(): Promise<void> {
    state.heatOn = !state.heatOn
    changed()
    await fetchHeat()
  }

  async function fetchHeat(): Promise<void> {
    if (!state.heatOn || state.heat || state.heatLoading) return
    state.heatLoading = true
    state.heatError = ''
    try {
      state.heat = raw(parseJsonReply<HeatData>(await source.heatMap()))
      const trends = await source.heatTrends()
      state.trends = Array.isArray(trends) ? trends : []
    } catch (e) {
      state.heatError = text(e)
    }
    state.heatLoading = false
    changed()
  }

  async function toggleStructures(): Promise<void> {
    state.structuresOn = !state.structuresOn
    changed()
    await fetchStructures()
  }

  async function fetchStructures(): Promise<void> {
    if (!state.structuresOn || state.corpLoaded || state.corpLoading || !linked()) return
    state.corpLoading = true
    state.corpError = ''
    try {
      const rows = await source.esiStructures()
      state.corp = Array.isArray(rows) ? rows : []
      state.corpLoaded = true
    } catch (e) {
      state.corpError = text(e)
    }
    state.corpLoading = false
    changed()
  }

  // All three variants at once, from the current position; the variant picked before is drawn
  // again when it found a way, else the first one that did. A plan asked for while one runs is
  // made once that one is done, so the last word is always for the latest inputs.
  let again = false

  async function plan(): Promise<void> {
    const to = state.routeTo
    if (!to) return
    if (state.routeBusy) {
      again = true
      return
    }
    state.routeBusy = true
    state.routeError = ''
    const bridges = state.useBridges && hasBridges()
    const variants = await Promise.all(
      VARIANTS.map(async ({ key, label }): Promise<Variant> => {
        try {
          return { key, label, reply: await source.route(to, key, bridges), error: '' }
        } catch (e) {
          return { key, label, reply: null, error: text(e) }
        }
      }),
    )
    state.routeBusy = false
    // Cleared, or aimed elsewhere, meanwhile: this answer is for nothing shown.
    if (state.routeTo !== to) {
      if (again) {
        again = false
        await plan()
      }
      return
    }
    state.variants = variants
    const chosen = variants.findIndex((v) => v.key === state.routeChoice && v.reply !== null)
    const first = chosen >= 0 ? chosen : variants.findIndex((v) => v.reply !== null)
    state.drawn = first >= 0 ? first : null
    if (first < 0) state.routeError = variants[0].error || '无法规划路线'
    if (first >= 0) state.routeFits += 1
    changed()
    if (again) {
      again = false
      await plan()
    }
  }

  // "规划" or Enter: a new target.
  async function planRoute(): Promise<void> {
    const to = state.routeInput.trim()
    if (!to || state.routeBusy) return
    state.routeTo = to
    state.routeChoice = null
    await plan()
  }

  // The inputs of the route shown changed (the position, "使用跳桥", the bridges kept): planned
  // again at once for the same target.
  async function replan(): Promise<void> {
    if (state.routeTo !== null) await plan()
  }

  function clearRoute(): void {
    state.drawn = null
    state.routeError = ''
    state.routeTo = null
    changed()
  }

  function drawVariant(i: number): void {
    if (!state.variants[i]?.reply) return
    state.drawn = i
    state.routeChoice = state.variants[i].key
    state.routeFits += 1
    changed()
  }

  function toggleBridges(): void {
    state.bridgesOn = !state.bridgesOn
    changed()
  }

  // "重试" under a layer's failure: the layer stays on and is asked for again.
  const retry = {
    sov: fetchSov,
    heat: fetchHeat,
    structures: fetchStructures,
  }

  return { load, toggleSov, toggleHeat, toggleStructures, toggleBridges, planRoute, replan, clearRoute, drawVariant, retry }
}

export type MapLayers = ReturnType<typeof createMapLayers>
