import type { AlertEvent, ThreatRow } from './types'

export const BANNER_MS = 9000

// Holds the shown alert; it disappears BANNER_MS after the latest one.
export class BannerTimer {
  current: AlertEvent | null = null
  private timer: ReturnType<typeof setTimeout> | null = null

  constructor(
    private readonly onChange: (alert: AlertEvent | null) => void,
    private readonly delay = BANNER_MS,
  ) {}

  show(alert: AlertEvent): void {
    this.clearTimer()
    this.set(alert)
    this.timer = setTimeout(() => {
      this.timer = null
      this.set(null)
    }, this.delay)
  }

  close(): void {
    this.clearTimer()
    this.set(null)
  }

  dispose(): void {
    this.clearTimer()
  }

  private set(alert: AlertEvent | null): void {
    this.current = alert
    this.onChange(alert)
  }

  private clearTimer(): void {
    if (this.timer !== null) {
      clearTimeout(this.timer)
      this.timer = null
    }
  }
}

// The alert as the banner shows it: with the count its system's threat has now, which the reports
// after the alert raise without alerting again while the cooldown runs.
export function withThreatCount(alert: AlertEvent | null, threats: readonly ThreatRow[]): AlertEvent | null {
  if (!alert || alert.systemId == null) return alert
  const threat = threats.find((t) => t.systemId === alert.systemId)
  if (!threat || threat.count == null || threat.count === alert.count) return alert
  return { ...alert, count: threat.count }
}
