#pragma once
// The status records the page reads: the threat rows around the player, the snapshot of the
// watch and the per-channel rows.

#include "json_read.hpp"
#include "state.hpp"

#include <eve_sde/star_map.hpp>
#include <zid_orize/fusion.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk {

// Threat rows are measured this many jumps out from the player's system.
inline constexpr std::uint8_t kThreatMaxJumps = 15;

// One threat as the page shows it; the field order is the key order when written.
struct ThreatRow {
    std::string system;  // display label
    std::uint32_t systemId = 0;
    std::uint8_t jumps = 0;
    std::optional<std::uint32_t> count;
    float confidence = 0.0f;
    std::string level;  // "watch", "warn" or "critical"
    // The character counted from, when more than one counts; written after `jumps`.
    std::optional<std::string> from;

    bool operator==(const ThreatRow&) const = default;
};

// One channel seen by the watch; the field order is the key order when written.
struct ChannelRow {
    std::string name;
    std::uint64_t lines = 0;
    bool auto_ = false;  // written as "auto": the name alone makes it an intel channel
    bool enabled = false;

    bool operator==(const ChannelRow&) const = default;
};

// The active hostile systems within reach of the nearest counting character (or the one position)
// at `now`, nearest first; empty without a jump graph or a position.
std::vector<ThreatRow> threat_rows(const ScanorShared& shared, std::int64_t now);
OrderedJson threat_row_json(const ThreatRow& row);

// The whole snapshot reply: feed, threats, map, watch, position, the characters when any is known,
// server and counters. Given the
// feed version a page last had, it also carries the current one ("feedVersion", last), and the
// feed only when that is no longer the page's: a page at rest then gets no rows at all.
OrderedJson snapshot_reply(const ScanorShared& shared, std::int64_t now,
                           std::optional<std::uint64_t> page_feed_version = std::nullopt);

// Every channel seen, more lines first, then by name in byte order.
std::vector<ChannelRow> channel_rows(const ScanorShared& shared);
OrderedJson channel_row_json(const ChannelRow& row);

// The position's label and id as the replies carry them: both null without a position.
OrderedJson position_label_json(const ScanorShared& shared);
OrderedJson position_id_json(const ScanorShared& shared);

}  // namespace velk
