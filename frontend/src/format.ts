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
