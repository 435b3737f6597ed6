import type { ThreatRow } from './types'

export function percentText(confidence: number | null | undefined): string {
  if (typeof confidence !== 'number' || !Number.isFinite(confidence)) return ''
  return `${Math.round(confidence * 100)}%`
}

export function sideBorder(hostile: boolean | null | undefined): string {
  if (hostile === true) return 'var(--red)'
  if (hostile === false) return 'var(--green)'
  return '#2b3c53'
}

export function threatBorder(level: ThreatRow['level']): string {
  if (level === 'critical') return 'var(--red)'
  if (level === 'warn') return 'var(--orange)'
  return 'var(--yellow)'
}

export function levelWord(level: string): string {
  return level === 'critical' ? '紧急' : '警告'
}

export function serverTitle(label: string, available: boolean): string {
  return available ? `切换到${label}` : `${label} 缺少地图库`
}

// The host names a setting this build lacks together with the variable that tests and tools set
// it with; the player is told only that this build has no such service.
const MISSING_SETTING = /([^：]*?)未设置：请设置环境变量 VELKSCANOR_[A-Z0-9_]+/g
export const NO_UPDATE_SERVICE = '这个版本没有内置更新服务，不能在程序里检查或安装更新'

export function playerText(text: string): string {
  return text.replace(MISSING_SETTING, (_all, label: string) =>
    label.startsWith('更新') ? NO_UPDATE_SERVICE : `这个版本没有配置${label}`,
  )
}

// A text in pieces that may each end a line: host names and addresses break after their dots
// and slashes, not inside a word.
export function breakPieces(text: string): string[] {
  return text.split(/(?<=[./](?=[\w-]))/)
}
