import { describe, expect, it } from 'vitest'
import { FEED_LIMIT, mergeIntel, snapshotFeed } from './feed'
import { row } from './testing'

const ids = (rows: { systemId: number }[]) => rows.map((r) => r.systemId - 30000000)

describe('mergeIntel', () => {
  it('should put an event of three rows newest first above the shown rows', () => {
    const shown = [row(2), row(1)]
    const merged = mergeIntel(shown, [row(3), row(4), row(5)])
    expect(ids(merged)).toEqual([5, 4, 3, 2, 1])
    expect(ids(shown)).toEqual([2, 1])
  })

  it('should drop the oldest rows past 300', () => {
    const shown = Array.from({ length: FEED_LIMIT }, (_, i) => row(FEED_LIMIT - i))
    const merged = mergeIntel(shown, [row(301), row(302)])
    expect(merged).toHaveLength(FEED_LIMIT)
    expect(ids(merged.slice(0, 3))).toEqual([302, 301, 300])
    expect(ids(merged.slice(-1))).toEqual([3])
  })
})

describe('snapshotFeed', () => {
  it.each([
    ['shorter', 1],
    ['equal', 2],
  ])('should keep the shown list when the host feed is %s', (_, n) => {
    const host = Array.from({ length: n }, (_, i) => row(10 + i))
    expect(snapshotFeed([row(2), row(1)], host)).toBeNull()
  })

  it('should take a longer host feed reversed to newest first', () => {
    expect(ids(snapshotFeed([row(1)], [row(1), row(2), row(3)])!)).toEqual([3, 2, 1])
  })

  it('should ignore a missing host feed', () => {
    expect(snapshotFeed([], undefined)).toBeNull()
    expect(snapshotFeed([], null)).toBeNull()
  })
})
