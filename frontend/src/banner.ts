import type { AlertEvent } from './types'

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
