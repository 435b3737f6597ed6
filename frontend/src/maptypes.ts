// Shapes of what the two maps read from the host.

export interface NeighborNode {
  id: number
  name: string
  security: number
  jumps: number
  hostile: boolean
  count: number | null
  isMe: boolean
}

export interface Neighborhood {
  center: string | null
  radius: number
  nodes: NeighborNode[]
  edges: [number, number][]
  // The jump bridges among the nodes, apart from the stargates of `edges`.
  bridges?: [number, number][]
}

// [id, x, y, security, name]; the host appends the name to the layout's entries.
export type UniverseEntry = [number, number, number, number, string]

export interface UniverseDoc {
  version?: number
  systems: UniverseEntry[]
  edges: [number, number][]
}

export interface SovEntry {
  a: number
  n: string
  f?: number
}

export interface SovData {
  updated?: number
  systems: Record<string, SovEntry>
  alliances?: Record<string, string>
}

export interface HeatEntry {
  pvp: number
  npc?: number
}

export interface HeatData {
  updated?: number
  server?: string
  systems: Record<string, HeatEntry>
}

export interface TrendRow {
  id: number
  name: string
  now?: number
  before?: number
  delta: number
}

export interface CorpStructure {
  id: number
  name: string
  systemId: number
  typeId?: number
  state: string
  fuelExpires: string | null
}

export interface RouteStep {
  id: number
  name?: string
  sec?: number
  // Reached from the step before through a jump bridge.
  bridge?: boolean
}

export interface RouteReply {
  path: RouteStep[]
  jumps: number
  low: number
  nullSec: number
  strict: boolean
}
