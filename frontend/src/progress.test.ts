import { describe, expect, it } from 'vitest'
import { DownloadProgress } from './progress'

describe('DownloadProgress', () => {
  it('should sum pieces against the total', () => {
    const p = new DownloadProgress()
    p.start()
    expect([400, 400, 200].map((chunk) => p.add(chunk, 1000))).toEqual([40, 80, 100])
  })

  it('should stay at 0 without a total', () => {
    const p = new DownloadProgress()
    p.start()
    expect([p.add(400, null), p.add(400, undefined), p.add(400, 0)]).toEqual([0, 0, 0])
  })

  it('should cap at 100 and start again from 0 for a new download', () => {
    const p = new DownloadProgress()
    p.add(900, 1000)
    expect(p.add(900, 1000)).toBe(100)
    p.start()
    expect(p.percent).toBe(0)
    expect(p.add(10, 1000)).toBe(1)
  })

  it('should be complete once the pieces reach a known total, and only then', () => {
    const p = new DownloadProgress()
    p.start()
    expect([p.started(), p.complete()]).toEqual([false, false])
    p.add(600, 1000)
    expect([p.started(), p.complete()]).toEqual([true, false])
    p.add(400, 1000)
    expect(p.complete()).toBe(true)
    p.start()
    p.add(1000, null)
    expect([p.started(), p.complete()]).toEqual([true, false])
  })
})
