import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { BannerTimer } from './banner'
import type { AlertEvent } from './types'

const alert = (system: string): AlertEvent => ({
  system,
  count: 30,
  jumps: 2,
  level: 'critical',
  text: 'test',
})

describe('BannerTimer', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('should show the second of two alerts until 9 s after it', () => {
    const seen: (string | null)[] = []
    const banner = new BannerTimer((a) => seen.push(a ? a.system : null))
    banner.show(alert('A'))
    vi.advanceTimersByTime(5000)
    banner.show(alert('B'))
    vi.advanceTimersByTime(8999)
    expect(banner.current?.system).toBe('B')
    vi.advanceTimersByTime(1)
    expect(banner.current).toBeNull()
    expect(seen).toEqual(['A', 'B', null])
  })

  it('should close at once and not let the old timer hide a later alert early', () => {
    const banner = new BannerTimer(() => {})
    banner.show(alert('A'))
    vi.advanceTimersByTime(3000)
    banner.close()
    expect(banner.current).toBeNull()
    banner.show(alert('B'))
    vi.advanceTimersByTime(8000)
    expect(banner.current?.system).toBe('B')
  })
})
