import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { BannerTimer, withThreatCount } from './banner'
import type { AlertEvent, ThreatRow } from './types'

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

describe('withThreatCount', () => {
  const shown: AlertEvent = { system: 'J5A-IX', systemId: 7, count: 5, jumps: 1, level: 'critical', text: 't' }
  const threat = (systemId: number, count: number | null): ThreatRow => ({
    system: 'x',
    systemId,
    jumps: 1,
    count,
    confidence: 1,
    level: 'critical',
  })

  it.each([
    ['the threat has grown', [threat(3, 9), threat(7, 12)], 12],
    ['the threat does not say how many', [threat(7, null)], 5],
    ['the threat is gone', [threat(3, 9)], 5],
  ])('should show the current count of its own system when %s', (_, threats, count) => {
    expect(withThreatCount(shown, threats)?.count).toBe(count)
    expect(shown.count).toBe(5)
  })

  it('should leave an alert without a system id and no alert as they are', () => {
    const { systemId: _, ...noId } = shown
    expect(withThreatCount(noId, [threat(7, 12)])).toBe(noId)
    expect(withThreatCount(null, [threat(7, 12)])).toBeNull()
  })
})
