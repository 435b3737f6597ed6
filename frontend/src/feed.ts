import type { FeedEntry } from './types'

export const FEED_LIMIT = 300

// An "intel" event carries the pass's new rows oldest first; the list shows newest first.
export function mergeIntel(feed: readonly FeedEntry[], incoming: readonly FeedEntry[]): FeedEntry[] {
  return [...incoming].reverse().concat(feed).slice(0, FEED_LIMIT)
}

// The host's feed (oldest first) replaces the shown list only when it holds more rows, so a
// poll never takes away rows that an event has just brought.
export function snapshotFeed(
  feed: readonly FeedEntry[],
  hostFeed: readonly FeedEntry[] | null | undefined,
): FeedEntry[] | null {
  if (!Array.isArray(hostFeed) || hostFeed.length <= feed.length) return null
  return [...hostFeed].reverse().slice(0, FEED_LIMIT)
}
