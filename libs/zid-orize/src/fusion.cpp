/*
 * Merges parsed intel reports into per-system state and turns that state into a sorted threat list
 * using breadth-first jump distances over the system graph. update_fusion is the only writer. It
 * keeps a bounded report history per system, collapses repeats inside the dedup window, and
 * lengthens expiry as reports accumulate. The search functions build distance maps that
 * threat_entry and build_threats read, and a system missing from a map counts as out of range.
 */
#include "zid_orize/fusion.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_set>

namespace zid_orize {
namespace {

using Limits = std::numeric_limits<std::int64_t>;

// Times come from the caller's clock; saturate rather than overflow on absurd values.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // An overflow with positive b can only go past the maximum, so the sign of b picks which limit
    // to return.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? Limits::max() : Limits::min();
    return sum;
}

// Truncates toward zero, saturating outside the 64-bit range (NaN reads as 0).
std::int64_t to_int64_saturating(double value) {
    // NaN is the only value that compares unequal to itself.
    if (!(value == value)) return 0;
    // 2^63 is exactly representable and already too large, while -2^63 itself still converts,
    // hence >= above and strict < below.
    if (value >= 9223372036854775808.0) return Limits::max();
    if (value < -9223372036854775808.0) return Limits::min();
    return static_cast<std::int64_t>(value);
}

bool is_duplicate(const IntelFusion& fusion, const SystemIntel& intel, const IntelReport& report,
                  std::int64_t now) {
    if (intel.reports.empty()) return false;
    const FusedReport& newest = intel.reports.back();
    if (newest.text != report.text) return false;
    std::int64_t age = 0;
    // Times so far apart that their difference overflows are never treated as a repeat, and age >=
    // 0 rejects a newest report stamped after now.
    if (__builtin_sub_overflow(now, newest.at, &age)) return false;
    return age >= 0 && age <= fusion.dedup_secs;
}

}  // namespace

void update_fusion(IntelFusion& fusion, const IntelReport& report, IntelSide side,
                   std::string_view speaker, std::int64_t now) {
    // An existing system keeps its state, and a new one is built from its id alone.
    SystemIntel& intel = fusion.systems.try_emplace(report.system_id, report.system_id).first->second;

    // A repeat only refreshes timestamps. Side, count, confidence and history length stay as they
    // were, and expiry resets to the plain ttl without the history factor.
    if (is_duplicate(fusion, intel, report, now)) {
        intel.reports.back().at = now;
        intel.updated_at = now;
        intel.expires_at = add_saturating(now, fusion.ttl_secs);
        return;
    }

    intel.reports.push_back(FusedReport{std::string(speaker), report.text, now});
    // The oldest reports are dropped from the front, so the newest max_reports remain.
    if (intel.reports.size() > fusion.max_reports) {
        const std::size_t excess = intel.reports.size() - fusion.max_reports;
        intel.reports.erase(intel.reports.begin(),
                            intel.reports.begin() + static_cast<std::ptrdiff_t>(excess));
    }

    // A clear always wins regardless of timing or confidence, and lasts a fixed 120 past now.
    if (report.category == IntelCategory::Cleared) {
        intel.side = IntelSide::Friendly;
        intel.cleared = true;
        intel.count = 0;
        intel.confidence = report.confidence;
        intel.updated_at = now;
        intel.expires_at = add_saturating(now, 120);
        return;
    }

    // The fields change only for a report at least as new or at least as confident. A report with
    // an unknown side or no count leaves those fields alone, and confidence never drops here.
    if (now >= intel.updated_at || report.confidence >= intel.confidence) {
        if (side != IntelSide::Unknown) intel.side = side;
        if (report.count) intel.count = report.count;
        intel.confidence = std::max(intel.confidence, report.confidence);
        intel.cleared = false;
    }
    // This runs even when the report was too old and weak to change the fields above.
    intel.updated_at = now;
    const double n = static_cast<double>(intel.reports.size());
    // The expiry grows by 0.2 ttl per extra report: 1 report gives 1.0, 3 give 1.4, and 11 or more
    // are capped at 3.0. With a ttl of 300, three reports expire 420 later.
    const double factor = std::min(1.0 + 0.2 * (n - 1.0), 3.0);
    intel.expires_at =
        add_saturating(now, to_int64_saturating(factor * static_cast<double>(fusion.ttl_secs)));
}

namespace {

// Breadth-first from the start; `found` is told of each system as it gets its distance, which is
// final then, and ends the search by returning true.
template <class Found>
JumpDistances search(const JumpGraph& graph, SystemId start, std::uint8_t max_jumps, Found found) {
    JumpDistances distances{{start, 0}};
    if (found(start)) return distances;
    std::deque<SystemId> queue{start};
    while (!queue.empty()) {
        const SystemId system = queue.front();
        queue.pop_front();
        const std::uint8_t d = distances[system];
        // Systems at max_jumps are recorded but not expanded. Since d < max_jumps <= 255, d + 1
        // cannot wrap.
        if (d >= max_jumps) continue;
        const auto it = graph.find(system);
        if (it == graph.end()) continue;
        for (const SystemId next : it->second) {
            // A system is inserted the first time it is reached, which in breadth-first order is
            // its shortest distance, so each is queued once.
            if (!distances.try_emplace(next, static_cast<std::uint8_t>(d + 1)).second) continue;
            // An early stop leaves the rest of the current level unexplored.
            if (found(next)) return distances;
            queue.push_back(next);
        }
    }
    return distances;
}

}  // namespace

JumpDistances jump_distances(const JumpGraph& graph, SystemId start, std::uint8_t max_jumps) {
    return search(graph, start, max_jumps, [](SystemId) { return false; });
}

JumpDistances jump_distances_to(const JumpGraph& graph, SystemId start, std::uint8_t max_jumps,
                                const std::vector<SystemId>& targets) {
    std::unordered_set<SystemId> left(targets.begin(), targets.end());
    // With no targets there is nothing to wait for, so only the start is returned.
    if (left.empty()) return JumpDistances{{start, 0}};
    // Duplicate targets collapse in the set. The search stops once the last outstanding target
    // gets its distance, and the map may also hold non-target systems.
    return search(graph, start, max_jumps, [&](SystemId system) { return left.erase(system) > 0 && left.empty(); });
}

NearestStarts nearest_start_distances(const JumpGraph& graph, const std::vector<SystemId>& starts,
                                      std::uint8_t max_jumps, const std::vector<SystemId>& targets) {
    NearestStarts distances;
    std::unordered_set<SystemId> left(targets.begin(), targets.end());
    std::deque<SystemId> queue;
    // Seeded in list order, so at equal jumps the earlier start keeps a system.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // A repeated start is skipped, and i is the start's position in the list.
        if (!distances.try_emplace(starts[i], NearestStart{0, i}).second) continue;
        left.erase(starts[i]);
        queue.push_back(starts[i]);
    }
    if (left.empty()) return distances;
    while (!queue.empty()) {
        const SystemId system = queue.front();
        queue.pop_front();
        const NearestStart here = distances[system];
        if (here.jumps >= max_jumps) continue;
        const auto it = graph.find(system);
        if (it == graph.end()) continue;
        for (const SystemId next : it->second) {
            // A neighbour inherits the start index of the system it was reached from.
            if (!distances.try_emplace(next, NearestStart{static_cast<std::uint8_t>(here.jumps + 1), here.start}).second) {
                continue;
            }
            if (left.erase(next) > 0 && left.empty()) return distances;
            queue.push_back(next);
        }
    }
    return distances;
}

bool within_range(const JumpDistances& distances, SystemId system_id) {
    return distances.contains(system_id);
}

ThreatLevel threat_level(std::uint8_t jumps) {
    // 0–2 jumps is critical, 3–6 warn, and 7 or more watch.
    if (jumps < 3) return ThreatLevel::Critical;
    if (jumps < 7) return ThreatLevel::Warn;
    return ThreatLevel::Watch;
}

std::string_view threat_level_name(ThreatLevel level) {
    switch (level) {
        case ThreatLevel::Critical: return "critical";
        case ThreatLevel::Warn: return "warn";
        case ThreatLevel::Watch: break;
    }
    return "watch";
}

std::optional<ThreatEntry> threat_entry(const JumpDistances& distances, const SystemIntel& intel) {
    const auto it = distances.find(intel.system_id);
    if (it == distances.end()) return std::nullopt;
    return ThreatEntry{intel.count, intel.system_id, intel.confidence, threat_level(it->second),
                       it->second};
}

bool is_live_hostile(const SystemIntel& intel, std::int64_t now) {
    // Expiry is strict, so intel expiring exactly at now is no longer live.
    return intel.expires_at > now && intel.side == IntelSide::Hostile && !intel.cleared;
}

std::vector<ThreatEntry> build_threats(const IntelFusion& fusion, const JumpDistances& distances,
                                       std::int64_t now) {
    std::vector<ThreatEntry> threats;
    for (const auto& [id, intel] : fusion.systems) {
        if (!is_live_hostile(intel, now)) continue;
        if (auto entry = threat_entry(distances, intel)) threats.push_back(*entry);
    }
    // Nearest first, then the larger count, with a missing count read as 0. The stable sort keeps
    // the iteration order of fusion.systems for full ties.
    std::stable_sort(threats.begin(), threats.end(), [](const ThreatEntry& a, const ThreatEntry& b) {
        if (a.jumps != b.jumps) return a.jumps < b.jumps;
        return a.count.value_or(0) > b.count.value_or(0);
    });
    return threats;
}

}  // namespace zid_orize
