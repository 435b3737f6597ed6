// Pure rules of the right column's panels: texts composed from host replies, the channel rows,
// the default callback address and the update row's state changes.
import { NO_UPDATE_SERVICE } from './format'
import type { ChannelRow, EsiStatus, Options, UpdateOffer, UsageStats } from './types'

// Base address of the Chinese servers' ESI site, whose OAuth2 redirect page is the callback a
// registered application there uses. Fixed when the page is built; VITE_ESI_NETEASE overrides it.
export const NETEASE_ESI_SITE: string =
  (import.meta.env?.VITE_ESI_NETEASE as string | undefined) || 'https://ali-esi.evepc.163.com'

export const TQ_CALLBACK = 'http://127.0.0.1:17890/callback'
// Where a 宁静 player registers the application the code login needs, and the one scope it asks.
export const TQ_DEVELOPERS_SITE = 'https://developers.eveonline.com'
export const LOGIN_SCOPE = 'esi-corporations.read_structures.v1'

// The callback proposed in the advanced box: the link status's server decides, the page's server
// stands in while the host has not named one.
export function defaultCallback(linkServer: string | undefined, pageServer: string, site = NETEASE_ESI_SITE): string {
  const server = linkServer ? linkServer : pageServer
  if (server === 'tq') return TQ_CALLBACK
  return site.replace(/\/+$/, '') + '/ui/oauth2-redirect.html'
}

export function usageText(usage: UsageStats | null | undefined): string {
  if (!usage) return ''
  return `已使用 ${usage.activeDays} 天 · 情报 ${usage.totalIntel} 条 · 提醒 ${usage.totalAlerts} 次`
}

// ---- alert ranges ----

export type JumpKey = 'criticalJumps' | 'warnJumps'

export const JUMP_BOXES: readonly { key: JumpKey; name: string; label: string; min: number; max: number }[] = [
  { key: 'criticalJumps', name: '紧急', label: '紧急 ≤', min: 0, max: 6 },
  { key: 'warnJumps', name: '警告', label: '警告 ≤', min: 1, max: 9 },
]

// A jump box's text as its setting: a whole number within the box's bounds, else nothing, so that
// the host is never sent a record it refuses.
export function jumpValue(raw: string, min: number, max: number): number | null {
  const text = raw.trim()
  if (!/^\d+$/.test(text)) return null
  const n = Number(text)
  return n >= min && n <= max ? n : null
}

export interface JumpChange {
  // The two ranges to keep, or null when the text is not taken.
  criticalJumps: number | null
  warnJumps: number | null
  // Why the text was not taken, or what else changed with it; empty when nothing needs saying.
  note: string
}

// A jump box's committed text against the ranges held. The warning range never ends inside the
// critical one: as when the settings file is read, 警告 is raised to 紧急 where it would.
export function jumpChange(
  key: JumpKey,
  raw: string,
  held: { criticalJumps: number; warnJumps: number },
): JumpChange {
  const box = JUMP_BOXES.find((b) => b.key === key)!
  const value = jumpValue(raw, box.min, box.max)
  if (value === null) {
    return {
      criticalJumps: null,
      warnJumps: null,
      note: `${box.name}跳数要填 ${box.min} 到 ${box.max} 的整数，「${raw.trim()}」没有保存`,
    }
  }
  const critical = key === 'criticalJumps' ? value : held.criticalJumps
  const asked = key === 'warnJumps' ? value : held.warnJumps
  const warn = Math.max(asked, critical)
  const note = warn !== asked ? `警告不能小于紧急，已调为 ${warn} 跳` : ''
  return { criticalJumps: critical, warnJumps: warn, note }
}

// ---- intel channels ----

export const CHANNELS_SHOWN = 8

export interface ChannelView {
  name: string
  lines: number
  auto: boolean
  checked: boolean
  disabled: boolean
}

export function channelRows(
  channels: readonly ChannelRow[],
  options: Pick<Options, 'alertAllChannels' | 'intelChannels'>,
): ChannelView[] {
  const all = options.alertAllChannels === true
  const picked = new Set(Array.isArray(options.intelChannels) ? options.intelChannels : [])
  return channels.slice(0, CHANNELS_SHOWN).map((c) => ({
    name: c.name,
    lines: c.lines,
    auto: c.auto === true,
    checked: all || c.auto === true || picked.has(c.name),
    disabled: all || c.auto === true,
  }))
}

// The intel-channel list after ticking (on) or unticking a channel; the rest keeps its order.
export function toggledChannels(list: readonly string[] | undefined, name: string, on: boolean): string[] {
  const rest = (list ?? []).filter((n) => n !== name)
  return on ? [...rest, name] : rest
}

// ---- update row ----

// 'unavailable': this build has no update service, which is no failure to show in red.
export type UpdateState = 'idle' | 'checking' | 'available' | 'downloading' | 'restarting' | 'error' | 'unavailable'

export interface UpdateView {
  updateState: UpdateState
  updateMessage: string
  updateOffer: UpdateOffer | null
}

export function beginCheck(view: UpdateView): void {
  view.updateState = 'checking'
  view.updateMessage = '正在检查…'
}

// `manual` is the check started from the button; the silent one at start-up reports only offers.
export function finishCheck(view: UpdateView, offer: UpdateOffer | null | undefined, manual: boolean): void {
  if (offer && typeof offer === 'object') {
    view.updateOffer = offer
    view.updateState = 'available'
    view.updateMessage = '发现新版本 ' + offer.version
  } else {
    view.updateState = 'idle'
    view.updateMessage = manual ? '已经是最新版本' : ''
  }
}

// Without an update service the row says so, after the silent check too: it is what the build is.
export function failCheck(view: UpdateView, error: string, manual: boolean): void {
  if (error.includes(NO_UPDATE_SERVICE)) {
    view.updateState = 'unavailable'
    view.updateMessage = NO_UPDATE_SERVICE
    return
  }
  view.updateState = 'error'
  view.updateMessage = manual ? '检查失败：' + error : ''
}

export function beginInstall(view: UpdateView): void {
  view.updateState = 'downloading'
  view.updateMessage = '正在下载…'
}

// The package is installed and the program is starting its new version.
export function finishInstall(view: UpdateView): void {
  view.updateState = 'restarting'
  view.updateMessage = '安装完成，准备重启'
}

export function failInstall(view: UpdateView, error: string): void {
  if (error.includes(NO_UPDATE_SERVICE)) {
    failCheck(view, error, true)
    return
  }
  view.updateState = 'error'
  view.updateMessage = '更新失败：' + error
}

export function updateTone(state: UpdateState): 'cyan' | 'red' | 'muted' {
  if (state === 'available' || state === 'restarting') return 'cyan'
  if (state === 'error') return 'red'
  return 'muted'
}

// ---- character link ----

export type LoginMode = 'quick' | 'advanced'

export function linkStatusLine(link: EsiStatus): string {
  if (link.bound) return '已绑定：' + link.character
  return '未绑定 · 当前 ' + (link.serverLabel ? link.serverLabel : '曙光')
}

export function boundMessage(mode: LoginMode | null, character: string): string {
  const tail =
    mode === 'advanced' ? '（长期有效）' : '（零配置授权约 20 分钟有效，过期点「重新授权」）'
  return '已绑定 ' + character + tail
}

// What the page shows after "解绑": nothing bound, the typed client id kept.
export function unboundLink(link: EsiStatus, clientIdInput: string): EsiStatus {
  return {
    ...link,
    bound: false,
    tokenValid: false,
    character: '',
    characterId: 0,
    corporationId: 0,
    clientId: clientIdInput,
  }
}
