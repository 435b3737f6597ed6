import type { FeedEntry } from './types'

export const FEED_LIMIT = 300

// What tells two rows apart; the host never stores a row whose key is among its newest ones.
const feedKey = (r: FeedEntry) => `${r.at}\u0000${r.channel}\u0000${r.speaker}\u0000${r.systemId}\u0000${r.text}`

// An "intel" event carries the pass's new rows oldest first; the list shows newest first. Rows
// already shown came in a snapshot taken after the pass that sends them now, and are not shown twice.
export function mergeIntel(feed: readonly FeedEntry[], incoming: readonly FeedEntry[]): FeedEntry[] {
  const shown = new Set(feed.map(feedKey))
  return incoming
    .filter((r) => !shown.has(feedKey(r)))
    .reverse()
    .concat(feed)
    .slice(0, FEED_LIMIT)
}

// The host's whole feed (oldest first) as the list shows it.
export function snapshotFeed(hostFeed: readonly FeedEntry[]): FeedEntry[] {
  return [...hostFeed].reverse().slice(0, FEED_LIMIT)
}
