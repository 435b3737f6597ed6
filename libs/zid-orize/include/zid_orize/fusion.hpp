#pragma once
// Intel fusion: the reports about one system, from any number of pilots, merged into one record
// with a side, a count, a confidence and an expiry that grows with the reports; stargate jump
// distances; and the threat list of active hostile systems near the player.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zid_orize/dict.hpp"
#include "zid_orize/parse.hpp"

namespace zid_orize {

struct FusedReport {
    std::string speaker;
    std::string text;
    std::int64_t at = 0;  // Unix seconds

    friend bool operator==(const FusedReport&, const FusedReport&) = default;
};

struct SystemIntel {
    explicit SystemIntel(SystemId id) : system_id(id) {}

    std::vector<FusedReport> reports;  // oldest first
    std::optional<std::uint32_t> count;
    std::int64_t updated_at = 0;
    std::int64_t expires_at = 0;  // active while now < expires_at
    SystemId system_id = 0;
    float confidence = 0.0f;  // highest since the last clear
    IntelSide side = IntelSide::Friendly;  // never Unknown
    bool cleared = false;
};

struct IntelFusion {
    std::unordered_map<SystemId, SystemIntel> systems;
    std::int64_t ttl_secs = 600;
    std::size_t max_reports = 20;
    std::int64_t dedup_secs = 30;
};

// Takes one report in. `side` is the side to fuse (the caller may have replaced the report's own),
// `now` the Unix time of the message in seconds.
void update_fusion(IntelFusion& fusion, const IntelReport& report, IntelSide side,
                   std::string_view speaker, std::int64_t now);

// System id -> fewest stargate jumps from the start.
using JumpDistances = std::unordered_map<SystemId, std::uint8_t>;

// Breadth-first search up to max_jumps; the start is always in the result.
JumpDistances jump_distances(const JumpGraph& graph, SystemId start, std::uint8_t max_jumps);

// The same search, ended as soon as every one of `targets` has its distance: each target within
// max_jumps is in the result with its fewest jumps, none beyond it is, and of the other systems
// only some of those nearer than the farthest target found.
JumpDistances jump_distances_to(const JumpGraph& graph, SystemId start, std::uint8_t max_jumps,
                                const std::vector<SystemId>& targets);

// The fewest jumps to a system from the nearest of several starts, and which start that is (its
// place in the list given; at equal jumps the earlier start).
struct NearestStart {
    std::uint8_t jumps = 0;
    std::size_t start = 0;

    friend bool operator==(const NearestStart&, const NearestStart&) = default;
};
using NearestStarts = std::unordered_map<SystemId, NearestStart>;

// One breadth-first search from all the starts at once, ended as soon as every one of `targets`
// has its distance (with no targets it stops at the starts); the same result as a search from
// each start keeping the smallest distance, at the cost of one.
NearestStarts nearest_start_distances(const JumpGraph& graph, const std::vector<SystemId>& starts,
                                      std::uint8_t max_jumps, const std::vector<SystemId>& targets);

bool within_range(const JumpDistances& distances, SystemId system_id);

enum class ThreatLevel : std::uint8_t { Watch = 0, Warn = 1, Critical = 2 };

// Fixed by the jump count alone: under 3 Critical, under 7 Warn, else Watch.
ThreatLevel threat_level(std::uint8_t jumps);

// "watch", "warn" or "critical".
std::string_view threat_level_name(ThreatLevel level);

struct ThreatEntry {
    std::optional<std::uint32_t> count;
    SystemId system_id = 0;
    float confidence = 0.0f;
    ThreatLevel level = ThreatLevel::Watch;
    std::uint8_t jumps = 0;

    friend bool operator==(const ThreatEntry&, const ThreatEntry&) = default;
};

// Nothing when the system is not in the distance map.
std::optional<ThreatEntry> threat_entry(const JumpDistances& distances, const SystemIntel& intel);

// Active, hostile and not cleared: what can be a threat.
bool is_live_hostile(const SystemIntel& intel, std::int64_t now);

// The active, hostile, uncleared systems found in the distance map, nearest first and, at equal
// jumps, the larger count first. The caller passes the distances from the player's system (an
// empty map when there is no map or position) and attaches the labels.
std::vector<ThreatEntry> build_threats(const IntelFusion& fusion, const JumpDistances& distances,
                                       std::int64_t now);

}  // namespace zid_orize
