#pragma once
// The data of the intel feed and the watch counters, kept in the shared state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk {

// One row of the intel feed, one per intel report; the field order is the key order when written.
struct FeedEntry {
    std::string at;  // the message's own time of day, "%H:%M:%S"
    std::string channel;
    std::string speaker;
    std::string text;    // as written in the log
    std::string system;  // display label of the report's system
    std::uint32_t systemId = 0;
    std::optional<std::uint32_t> count;
    std::optional<bool> hostile;  // absent: side unknown
    std::string action;           // display label of the report's category
    float confidence = 0.0f;
    std::optional<std::uint8_t> jumps;  // absent: no distance found
    // The character the jumps are counted from, when more than one counts; written only then.
    std::optional<std::string> from;

    bool operator==(const FeedEntry&) const = default;
};

// The identity of a feed entry for de-duplication; the other fields take no part.
struct FeedKey {
    std::string at;
    std::string channel;
    std::string speaker;
    std::uint32_t systemId = 0;
    std::string text;

    bool operator==(const FeedKey&) const = default;
};

// One alert; the field order is the key order when written.
struct AlertEvent {
    std::string channel;
    std::string system;  // display label
    std::uint32_t systemId = 0;
    std::optional<std::uint32_t> count;
    std::uint8_t jumps = 0;
    std::string level;  // "critical" or "warn"
    std::string text;   // as written
    std::optional<std::string> from;  // as the feed entry's; written after `jumps`

    bool operator==(const AlertEvent&) const = default;
};

inline constexpr std::size_t kFeedLimit = 300;  // entries kept in the feed

// The feed's rows, oldest first, with a version that moves on whenever they change, so that a page
// holding the rows of one version can leave them out of its next snapshot while they stay so.
// Versions start at random within what a page's numbers hold exactly (below 2^53), so that a page
// does not take one run's version for another's.
class Feed {
public:
    Feed();

    const std::vector<FeedEntry>& rows() const { return rows_; }
    std::uint64_t version() const { return version_; }

    // Appends and cuts to the newest kFeedLimit entries; nothing appended changes nothing.
    void append(std::vector<FeedEntry> entries);
    void clear();

private:
    std::vector<FeedEntry> rows_;
    std::uint64_t version_;
};

// Counters of the watch loop, shown by the snapshot.
struct WatchStats {
    std::uint64_t linesSeen = 0;
    std::uint64_t noise = 0;
    std::uint64_t hits = 0;
    std::uint64_t alerts = 0;

    bool operator==(const WatchStats&) const = default;
};

}  // namespace velk
