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

  it('should not show twice the rows a snapshot taken after their pass has already brought', () => {
    const shown = [row(3), row(2), row(1)]
    expect(ids(mergeIntel(shown, [row(2), row(3)]))).toEqual([3, 2, 1])
    // Fields outside what tells rows apart do not make a row new.
    expect(ids(mergeIntel(shown, [row(3, { jumps: 5 }), row(4)]))).toEqual([4, 3, 2, 1])
    // The same system and time from another speaker is another row.
    expect(mergeIntel(shown, [row(3, { speaker: 'other' })])).toHaveLength(4)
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
  it('should turn the host feed newest first and keep at most 300 rows', () => {
    expect(ids(snapshotFeed([row(1), row(2), row(3)]))).toEqual([3, 2, 1])
    const host = Array.from({ length: FEED_LIMIT + 5 }, (_, i) => row(i + 1))
    expect(ids(snapshotFeed(host).slice(-1))).toEqual([6])
  })
})
