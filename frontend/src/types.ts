// Shapes of what the host sends and what the page keeps.

export interface FeedEntry {
  at: string
  channel: string
  speaker: string
  text: string
  system: string
  systemId: number
  count: number | null
  hostile: boolean | null
  action: string
  confidence: number | null
  jumps: number | null
  // The character the jumps are counted from, when more than one counts or it is not the one the
  // page follows.
  from?: string
}

export type ThreatLevel = 'watch' | 'warn' | 'critical'

export interface ThreatRow {
  system: string
  systemId: number
  jumps: number
  count: number | null
  confidence: number | null
  level: ThreatLevel | string
  from?: string
}

export interface AlertEvent {
  channel?: string
  system: string
  systemId?: number
  count: number | null
  jumps: number
  from?: string
  level: string
  text: string
}

// One of the player's characters as the host reports it.
export interface CharacterRow {
  name: string
  system: string | null
  systemId: number | null
  // Unix seconds of the line its position came from; null when none did.
  learnedAt: number | null
  counts: boolean
}

// What a reply says of the characters: both left out while none is known.
export interface CharactersPart {
  characters?: CharacterRow[]
  focused?: string | null
}

// The answer of focus_character and drop_character.
export interface CharactersReply extends CharactersPart {
  position: string | null
  positionId: number | null
}

export interface Stats {
  linesSeen: number
  noise: number
  hits: number
  alerts: number
}

export interface ServerEntry {
  key: string
  label: string
  available: boolean
}

export interface ChannelRow {
  name: string
  lines: number
  auto: boolean
  enabled?: boolean
}

// The settings record as the host writes it; the page keeps unknown keys untouched.
export interface Options {
  sound: boolean
  toast: boolean
  criticalJumps: number
  warnJumps: number
  onlyHostile: boolean
  cooldownSecs: number
  server: string
  positions: Record<string, string>
  autostart: boolean
  intelChannels: string[]
  alertAllChannels: boolean
  fuelAlerts: boolean
  [key: string]: unknown
}

export interface BootstrapReply extends CharactersPart {
  dirs?: string[]
  servers?: ServerEntry[]
  desc?: string
  running?: boolean
  position?: string | null
  positionId?: number | null
  server?: string
  serverLabel?: string
  options?: Options
  autostart?: boolean
}

export interface SnapshotReply extends CharactersPart {
  // Left out when the page sent the feed version it has and the feed is still that one.
  feed?: FeedEntry[]
  threats: ThreatRow[]
  desc?: string
  running: boolean
  position?: string | null
  positionId?: number | null
  // Only while the last Local line named no system of the map (abyssal space).
  positionUnknown?: boolean
  server?: string
  serverLabel?: string
  stats: Stats
  // Only when the page sent the version it has.
  feedVersion?: number
}

export interface UsageStats {
  activeDays: number
  totalIntel: number
  totalAlerts: number
}

export interface EsiStatus {
  bound: boolean
  character: string
  characterId: number
  corporationId: number
  clientId: string
  tokenValid?: boolean
  server?: string
  serverLabel?: string
  ssoHost?: string
  [key: string]: unknown
}

export interface ManualStructure {
  id: number | string
  name: string
  system_id?: number
  system_name?: string
  [key: string]: unknown
}

export interface UpdateOffer {
  current: string
  version: string
  notes: string
}

export interface UpdateProgress {
  chunk: number
  total?: number | null
}

export type Tab = 'feed' | 'tactical' | 'universe'
