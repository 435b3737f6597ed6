// Colours and small texts shared by the tactical and the universe map.

// The security classes of the route planner, so that the maps' colours say what it counts: the
// host keeps a system's security as a 32-bit float, null-security at or below 0, low-security below
// the 32-bit float nearest to 0.45 (0.448944 is low, 0.454546 high).
const LOW_SEC_LIMIT = Math.fround(0.45)

export function securityColor(security: number): string {
  const s = Math.fround(security)
  if (s >= LOW_SEC_LIMIT) return '#4fd18b'
  if (s > 0) return '#ffd85e'
  return '#ff5b5b'
}

// A security status as the game shows it, one decimal; a value just below 0 is "0.0", not "-0.0".
export function securityText(security: number): string {
  const text = security.toFixed(1)
  return text === '-0.0' ? '0.0' : text
}

// A stable, well spread hue per alliance. The product is taken in double precision on purpose:
// ids above 2^53 / 2654435761 round before the remainder, and the colours must stay as they are.
export function allianceHue(allianceId: number): number {
  return (Math.abs(allianceId) * 2654435761) % 360
}

export function allianceColor(allianceId: number): string {
  return `hsl(${allianceHue(allianceId)}, 62%, 58%)`
}

export interface HeatStyle {
  color: string
  size: number
}

export const HEAT_NONE: HeatStyle = { color: 'rgba(90,110,130,0.16)', size: 1.2 }

// `pvp` undefined: the system has no heat entry. `max` is the layer's largest count, at least 1.
export function heatStyle(pvp: number | undefined, max: number): HeatStyle {
  const k = pvp === undefined ? 0 : Math.min(1, pvp / max)
  if (!(k > 0)) return HEAT_NONE
  return {
    color: `rgba(255,${Math.round(140 - 110 * k)},70,${+(0.35 + 0.65 * k).toFixed(4)})`,
    size: 1.8 + 4.2 * k,
  }
}

const STATE_COLORS: Record<string, string> = {
  online: '#4fd18b',
  shield_vulnerable: '#ffab4a',
  armor_vulnerable: '#ff7a4a',
  hull_vulnerable: '#ff5b5b',
  anchoring: '#5b9cff',
}

export function structureStateColor(state: string): string {
  return Object.prototype.hasOwnProperty.call(STATE_COLORS, state) ? STATE_COLORS[state] : '#7f96b0'
}

const DAY_MS = 86_400_000

// Days of fuel left, as the structures panel shows them.
export function fuelText(fuelExpires: string | null | undefined, nowMs: number): string {
  if (typeof fuelExpires !== 'string') return ''
  const expiry = Date.parse(fuelExpires)
  if (Number.isNaN(expiry)) return ''
  const days = Math.round((expiry - nowMs) / DAY_MS)
  return days <= 0 ? '燃料已尽' : `${days}天`
}
