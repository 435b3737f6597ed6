// The maps' host calls. In preview mode nothing reaches the host: the layout is the demo map and
// every other call fails as the preview bridge does.
import type { CorpStructure, RouteReply, TrendRow } from './maptypes'
import type { MapSource } from './maplayers'
import { previewThreatIds, previewUniverse } from './preview'
import type { ThreatRow } from './types'

type Call = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>

const PREVIEW_REFUSAL = '浏览器预览模式'

export interface MapCalls extends MapSource {
  // The systems the universe map marks as threats.
  threatIds(threats: readonly ThreatRow[]): number[]
}

export function createMapSource(
  call: Call,
  errorText: (e: unknown) => string,
  preview: boolean,
): MapCalls {
  const host = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    preview ? Promise.reject(PREVIEW_REFUSAL) : call<T>(cmd, args)
  const demoThreats = preview ? previewThreatIds() : []
  return {
    universeMap: () => (preview ? Promise.resolve(previewUniverse()) : call('universe_map')),
    sovMap: () => host('sov_map', { force: null }),
    heatMap: () => host('heat_map', { force: null }),
    heatTrends: () => host<TrendRow[]>('heat_trends', { minutes: 60 }),
    esiStructures: () => host<CorpStructure[]>('esi_structures'),
    route: (to, avoid, bridges) => host<RouteReply>('route', { from: null, to, avoid, bridges }),
    errorText,
    threatIds: (threats) => (preview ? demoThreats : threats.map((t) => t.systemId)),
  }
}
