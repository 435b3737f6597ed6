/*
 * Checks how IntelFusion merges intel reports into one record per system, and how the
 * jump-distance searches and the threat list read those records. update_fusion is driven with
 * explicit times, so each test traces deduplication, the report cap, expiry lifetimes and the
 * side, count and confidence rules step by step. jump_distances, jump_distances_to and
 * nearest_start_distances are checked on small graphs and on a 400-system chain, and the narrower
 * searches are compared against the full one. build_threats is then given a fusion and a distance
 * map, and the tests pin which records it lists and in what order.
 */
#include <zid_orize/fusion.hpp>

#include <gtest/gtest.h>

#include <limits>

using namespace zid_orize;

namespace {

// Fixed system id and base time in seconds for the single-record tests; every time below is an
// offset from kT0.
constexpr SystemId kSys = 30000142;
constexpr std::int64_t kT0 = 1'700'000'000;

// The report always says Hostile, but update_fusion takes the side as its own argument, and the
// tests show the stored side follows that argument: an Unknown argument leaves the default
// Friendly.
IntelReport report(std::string text, float confidence = 0.78f,
                   std::optional<std::uint32_t> count = std::nullopt,
                   IntelCategory category = IntelCategory::Unclassified, SystemId system = kSys) {
    IntelReport r;
    r.text = std::move(text);
    r.count = count;
    r.system_id = system;
    r.confidence = confidence;
    r.side = IntelSide::Hostile;
    r.category = category;
    return r;
}

// A clear carries count 0 and the Cleared category; the tests pass IntelSide::Friendly with it.
IntelReport clear_report(float confidence) {
    return report("Jita clear", confidence, 0u, IntelCategory::Cleared);
}

// at() throws if update_fusion never created the record, so a missing record fails the test
// instead of reading a default.
const SystemIntel& record(const IntelFusion& f, SystemId id = kSys) { return f.systems.at(id); }

// Distances from the fusion's only system, so build_threats sees it at `jumps`.
JumpDistances at(std::uint8_t jumps, SystemId id = kSys) { return {{id, jumps}}; }

}  // namespace

// The defaults that the other tests' arithmetic rests on: a 600 s base lifetime, 20 kept reports
// and a 30 s duplicate window. A fresh record is Friendly, so it yields no threat until a hostile
// update arrives.
TEST(Fusion, NewFusionDefaults) {
    const IntelFusion f;
    EXPECT_TRUE(f.systems.empty());
    EXPECT_EQ(f.ttl_secs, 600);
    EXPECT_EQ(f.max_reports, 20u);
    EXPECT_EQ(f.dedup_secs, 30);
    const SystemIntel s(kSys);
    EXPECT_EQ(s.side, IntelSide::Friendly);
    EXPECT_FALSE(s.count);
    EXPECT_FALSE(s.cleared);
    EXPECT_EQ(s.expires_at, 0);
}

TEST(Fusion, DuplicatesWithinThirtySecondsRefreshOnly) {
    IntelFusion f;
    update_fusion(f, report("Jita 5 reds", 0.78f, 5u), IntelSide::Hostile, "alice", kT0);
    // Another speaker, same text, a lower count: only the times move.
    update_fusion(f, report("Jita 5 reds", 0.90f, 9u), IntelSide::Friendly, "bob", kT0 + 20);
    const auto& s = record(f);
    ASSERT_EQ(s.reports.size(), 1u);
    // The kept report keeps alice as its speaker but takes the refresh time, and the next 30 s
    // window is measured from that time.
    EXPECT_EQ(s.reports[0], (FusedReport{"alice", "Jita 5 reds", kT0 + 20}));
    EXPECT_EQ(s.updated_at, kT0 + 20);
    // One report gives the base lifetime, kT0 + 20 + 600, even though the duplicate carried a
    // higher confidence and a different side.
    EXPECT_EQ(s.expires_at, kT0 + 20 + 600);
    EXPECT_EQ(s.count, 5u);
    EXPECT_EQ(s.confidence, 0.78f);
    EXPECT_EQ(s.side, IntelSide::Hostile);

    // Exactly 30 s after the refreshed time is still a duplicate; 31 s is not.
    update_fusion(f, report("Jita 5 reds"), IntelSide::Hostile, "carol", kT0 + 50);
    EXPECT_EQ(record(f).reports.size(), 1u);
    update_fusion(f, report("Jita 5 reds"), IntelSide::Hostile, "carol", kT0 + 81);
    EXPECT_EQ(record(f).reports.size(), 2u);
    // With two reports the lifetime is 600 + 120 = 720 s from kT0 + 81.
    EXPECT_EQ(record(f).expires_at, kT0 + 81 + 720);

    // A message dated before the newest report is not a duplicate of it.
    update_fusion(f, report("Jita 5 reds"), IntelSide::Hostile, "dave", kT0 + 70);
    // The window only looks forward from the newest report's time, so kT0 + 70 arrives as a third
    // report.
    EXPECT_EQ(record(f).reports.size(), 3u);
}

TEST(Fusion, ExpiryGrowsWithReportsUpTo1800) {
    IntelFusion f;
    for (int n = 1; n <= 20; ++n) {
        const std::int64_t now = kT0 + 100 * n;
        update_fusion(f, report("report " + std::to_string(n)), IntelSide::Hostile, "p", now);
        // Each distinct report adds 120 s, capped at 1800: n = 5 gives 600 + 480 = 1080, and n =
        // 11 reaches 600 + 1200 = 1800, where it stays.
        const std::int64_t lifetime = std::min<std::int64_t>(600 + 120 * (n - 1), 1800);
        EXPECT_EQ(record(f).expires_at - now, lifetime) << n;
    }
}

// A duplicate refresh resets expiry to now + ttl_secs without the per-report bonus, so a record at
// 1800 s falls back to 600 s.
TEST(Fusion, DuplicateOnALongRecordDropsExpiryTo600) {
    IntelFusion f;
    for (int n = 1; n <= 12; ++n)
        update_fusion(f, report("r" + std::to_string(n)), IntelSide::Hostile, "p", kT0 + n);
    EXPECT_EQ(record(f).expires_at, kT0 + 12 + 1800);
    update_fusion(f, report("r12"), IntelSide::Hostile, "p", kT0 + 20);
    EXPECT_EQ(record(f).expires_at, kT0 + 20 + 600);
}

TEST(Fusion, KeepsTheNewestTwentyReports) {
    IntelFusion f;
    for (int n = 1; n <= 25; ++n)
        update_fusion(f, report("r" + std::to_string(n)), IntelSide::Hostile, "p", kT0 + n);
    // The oldest reports drop first once max_reports is passed: 25 updates leave r6 through r25 in
    // arrival order.
    const auto& reports = record(f).reports;
    ASSERT_EQ(reports.size(), 20u);
    EXPECT_EQ(reports.front().text, "r6");
    EXPECT_EQ(reports.back().text, "r25");
}

TEST(Fusion, UnknownSideNeverMakesAThreat) {
    IntelFusion f;
    update_fusion(f, report("Jita gate camp"), IntelSide::Unknown, "p", kT0);
    // An Unknown update does not change the stored side, so the record stays at its Friendly
    // default and build_threats skips it.
    EXPECT_EQ(record(f).side, IntelSide::Friendly);
    EXPECT_TRUE(build_threats(f, at(1), kT0).empty());

    update_fusion(f, report("Jita gate camp 5"), IntelSide::Hostile, "p", kT0 + 1);
    EXPECT_EQ(build_threats(f, at(1), kT0 + 1).size(), 1u);
    // A later Unknown keeps the stored side.
    update_fusion(f, report("Jita again"), IntelSide::Unknown, "p", kT0 + 2);
    EXPECT_EQ(record(f).side, IntelSide::Hostile);
}

// An update without a count keeps the stored count. Confidence keeps the highest value seen, so
// 0.53 and then 0.78 after 0.90 leave 0.90, while the newer report's count 7 still replaces 5.
TEST(Fusion, CountsAndConfidenceAreKept) {
    IntelFusion f;
    update_fusion(f, report("a", 0.90f, 5u), IntelSide::Hostile, "p", kT0);
    update_fusion(f, report("b", 0.53f), IntelSide::Hostile, "p", kT0 + 1);
    EXPECT_EQ(record(f).count, 5u);
    EXPECT_EQ(record(f).confidence, 0.90f);
    update_fusion(f, report("c", 0.78f, 7u), IntelSide::Hostile, "p", kT0 + 2);
    EXPECT_EQ(record(f).count, 7u);
    EXPECT_EQ(record(f).confidence, 0.90f);
}

// An update dated before updated_at with lower confidence leaves side and count alone, yet
// updated_at and expires_at move to its time (two reports give kT0 - 10 + 720), so the record's
// times can go backwards.
TEST(Fusion, AnOlderLowerReportChangesOnlyTheTimes) {
    IntelFusion f;
    update_fusion(f, report("a", 0.90f, 5u), IntelSide::Hostile, "p", kT0);
    update_fusion(f, report("b", 0.53f, 9u), IntelSide::Friendly, "p", kT0 - 10);
    const auto& s = record(f);
    EXPECT_EQ(s.side, IntelSide::Hostile);
    EXPECT_EQ(s.count, 5u);
    EXPECT_EQ(s.updated_at, kT0 - 10);
    EXPECT_EQ(s.expires_at, kT0 - 10 + 720);
    // Equal or higher confidence is taken even when older.
    update_fusion(f, report("c", 0.90f, 9u), IntelSide::Friendly, "p", kT0 - 20);
    EXPECT_EQ(record(f).count, 9u);
    EXPECT_EQ(record(f).side, IntelSide::Friendly);
}

TEST(Fusion, ClearAndWhatFollows) {
    IntelFusion f;
    update_fusion(f, report("Jita 5 reds", 0.90f, 5u), IntelSide::Hostile, "p", kT0);
    ASSERT_EQ(build_threats(f, at(2), kT0).size(), 1u);

    // The clear replaces the confidence even though it is lower.
    update_fusion(f, clear_report(0.65f), IntelSide::Friendly, "p", kT0 + 60);
    const auto& s = record(f);
    EXPECT_TRUE(s.cleared);
    EXPECT_EQ(s.side, IntelSide::Friendly);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.confidence, 0.65f);
    // A clear shortens the lifetime to 120 s whatever the report count, and it is still kept as
    // one of the record's reports.
    EXPECT_EQ(s.expires_at, kT0 + 60 + 120);
    EXPECT_TRUE(build_threats(f, at(2), kT0 + 60).empty());
    EXPECT_EQ(s.reports.size(), 2u);

    // A hostile report after the clear: a threat again, confidence growing from the clear's.
    update_fusion(f, report("Jita 3 reds", 0.53f), IntelSide::Hostile, "p", kT0 + 300);
    // s is a reference into the map, so it shows the record after this update: the clear flag is
    // reset, confidence is max(0.65, 0.53) = 0.65, and count stays 0 because the report carries
    // none.
    EXPECT_FALSE(s.cleared);
    EXPECT_EQ(s.confidence, 0.65f);
    EXPECT_EQ(s.count, 0u);
    const auto threats = build_threats(f, at(2), kT0 + 300);
    ASSERT_EQ(threats.size(), 1u);
    // At 2 jumps the level is Critical, and the entry carries count 0 rather than no count.
    EXPECT_EQ(threats[0], (ThreatEntry{0u, kSys, 0.65f, ThreatLevel::Critical, 2}));
}

// Expiry arithmetic saturates instead of overflowing: max - 5 + 600 clamps to max, and the clear's
// +120 at max clamps too. The update at min is dated before the newest report, so it is a second
// report with 720 s.
TEST(Fusion, ExtremeTimesSaturate) {
    IntelFusion f;
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    update_fusion(f, report("a"), IntelSide::Hostile, "p", max - 5);
    EXPECT_EQ(record(f).expires_at, max);
    update_fusion(f, report("a"), IntelSide::Hostile, "p", min);
    EXPECT_EQ(record(f).reports.size(), 2u);
    EXPECT_EQ(record(f).expires_at, min + 720);
    update_fusion(f, clear_report(0.9f), IntelSide::Friendly, "p", max);
    EXPECT_EQ(record(f).expires_at, max);
}

// jump_distances walks breadth-first up to max jumps. The start is always in the result at 0, even
// when the graph lacks it or is empty, and unreachable systems such as 6 are absent.
TEST(JumpDistances, BreadthFirst) {
    // 1 - 2 - 3 - 4, with 2 - 5 - 3 closing a loop and 6 apart.
    const JumpGraph graph = {{1, {2}}, {2, {1, 3, 5}}, {3, {2, 4, 5}}, {4, {3}}, {5, {2, 3}}, {6, {}}};
    EXPECT_EQ(jump_distances(graph, 1, 0), (JumpDistances{{1, 0}}));
    EXPECT_EQ(jump_distances(graph, 1, 2), (JumpDistances{{1, 0}, {2, 1}, {3, 2}, {5, 2}}));
    EXPECT_EQ(jump_distances(graph, 1, 255), (JumpDistances{{1, 0}, {2, 1}, {3, 2}, {5, 2}, {4, 3}}));
    EXPECT_EQ(jump_distances(graph, 6, 255), (JumpDistances{{6, 0}}));
    EXPECT_EQ(jump_distances(graph, 99, 255), (JumpDistances{{99, 0}}));
    EXPECT_EQ(jump_distances(JumpGraph{}, 1, 255), (JumpDistances{{1, 0}}));

    const auto d = jump_distances(graph, 1, 2);
    // within_range checks membership in the map: 5 is at 2 jumps and so is present, while 4 is at
    // 3 jumps, beyond the limit of 2, and is absent.
    EXPECT_TRUE(within_range(d, 5));
    EXPECT_FALSE(within_range(d, 4));
}

TEST(JumpDistances, LongChainStopsAtTheLimit) {
    JumpGraph chain;
    for (SystemId i = 0; i < 400; ++i) {
        if (i > 0) chain[i].push_back(i - 1);
        if (i < 399) chain[i].push_back(i + 1);
    }
    // The limit is a uint8_t, so on this 400-long chain the walk covers at most 256 systems, 0
    // through 255.
    const auto d = jump_distances(chain, 0, 255);
    EXPECT_EQ(d.size(), 256u);
    EXPECT_EQ(d.at(255), 255);
    EXPECT_EQ(jump_distances(chain, 0, 15).size(), 16u);
}

// Every target gets the distance the whole search gives it, none beyond the limit is there, and
// the search stops once the targets are found.
TEST(JumpDistances, SearchForTargetsEndsOnceTheyAreFound) {
    const JumpGraph graph = {{1, {2}}, {2, {1, 3, 5}}, {3, {2, 4, 5}}, {4, {3}}, {5, {2, 3}}, {6, {}}};
    const std::vector<std::vector<SystemId>> target_sets = {{}, {1}, {4}, {5, 2}, {4, 6}, {99}, {3, 3}};
    for (const std::uint8_t max : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{255}}) {
        // The full search with the same limit is the reference that every targeted result is
        // compared against.
        const JumpDistances whole = jump_distances(graph, 1, max);
        for (const std::vector<SystemId>& targets : target_sets) {
            const JumpDistances d = jump_distances_to(graph, 1, max, targets);
            // The start stays in the result at 0 even for an empty, unknown or repeated target
            // set.
            EXPECT_EQ(d.at(1), 0);
            for (const SystemId t : targets) {
                const auto want = whole.find(t);
                const auto got = d.find(t);
                ASSERT_EQ(got != d.end(), want != whole.end()) << "target " << t << " max " << int(max);
                if (got != d.end()) {
                    EXPECT_EQ(got->second, want->second) << "target " << t;
                }
            }
            // Entries beyond the targets are allowed, but each must match the full search, so
            // stopping early never leaves a wrong distance.
            for (const auto& [id, jumps] : d) EXPECT_EQ(whole.at(id), jumps) << id;
        }
    }

    JumpGraph chain;
    for (SystemId i = 0; i < 400; ++i) {
        if (i > 0) chain[i].push_back(i - 1);
        if (i < 399) chain[i].push_back(i + 1);
    }
    // Target 3 is 3 jumps down the chain, and at most 5 entries shows the walk stopped near it.
    // Target 300 lies beyond 255 jumps, so it is never found, and the walk runs to the limit and
    // returns 256 entries.
    EXPECT_LE(jump_distances_to(chain, 0, 255, {3}).size(), 5u);
    EXPECT_EQ(jump_distances_to(chain, 0, 255, {3, 300}).size(), 256u);
}

// From several starts at once: each target gets the smallest distance of the searches from each
// start, and the start it belongs to is one at that distance (the earliest listed at a tie).
TEST(JumpDistances, NearestOfSeveralStarts) {
    // A ring of 12 with a spur 12 - 13 - 14 off system 0, and 20 on its own.
    JumpGraph graph;
    // link adds both directions, so the ring and the spur are undirected; graph[20] adds an
    // isolated node.
    const auto link = [&](SystemId a, SystemId b) {
        graph[a].push_back(b);
        graph[b].push_back(a);
    };
    for (SystemId i = 0; i < 12; ++i) link(i, (i + 1) % 12);
    link(0, 12);
    link(12, 13);
    link(13, 14);
    graph[20];
    // The start sets cover a single start, both orders of an opposed pair, three starts, a
    // repeated start, and an isolated start listed first.
    const std::vector<std::vector<SystemId>> start_sets = {{0}, {0, 6}, {6, 0}, {3, 14, 9}, {5, 5}, {20, 1}};
    const std::vector<SystemId> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 20, 99};
    for (const std::uint8_t max : {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{255}}) {
        for (const std::vector<SystemId>& starts : start_sets) {
            // Each reached target maps to a NearestStart whose start is an index into starts, not
            // a system id.
            const NearestStarts got = nearest_start_distances(graph, starts, max, all);
            for (const SystemId t : all) {
                std::optional<std::uint8_t> best;
                std::size_t best_start = 0;
                for (std::size_t i = 0; i < starts.size(); ++i) {
                    const JumpDistances one = jump_distances(graph, starts[i], max);
                    const auto it = one.find(t);
                    // Strict < keeps the first start at a tie, so {0, 6} and {6, 0} give different
                    // start indexes for 3 and 9, each of which is 3 jumps from both starts.
                    if (it != one.end() && (!best || it->second < *best)) {
                        best = it->second;
                        best_start = i;
                    }
                }
                const auto it = got.find(t);
                ASSERT_EQ(it != got.end(), best.has_value()) << "target " << t << " max " << int(max);
                if (!best) continue;
                EXPECT_EQ(it->second.jumps, *best) << "target " << t;
                EXPECT_EQ(it->second.start, best_start) << "target " << t;
            }
        }
    }
    // A target found ends the search: a far start's side of the map is not walked.
    JumpGraph chain;
    for (SystemId i = 0; i < 400; ++i) {
        if (i > 0) chain[i].push_back(i - 1);
        if (i < 399) chain[i].push_back(i + 1);
    }
    // Target 2 is 2 jumps from start 0, and the bound of 8 entries shows the walk from 399 was not
    // carried across the chain.
    EXPECT_LE(nearest_start_distances(chain, {0, 399}, 255, {2}).size(), 8u);
    // NearestStart is {jumps, start}: 399 is 0 jumps from start index 1.
    EXPECT_EQ(nearest_start_distances(chain, {0, 399}, 255, {399}).at(399), (NearestStart{0, 1}));
    // With no starts nothing is reached, not even the targets.
    EXPECT_TRUE(nearest_start_distances(chain, {}, 255, {2}).empty());
}

TEST(Threats, LevelsFollowJumps) {
    // Checks every uint8_t value: below 3 jumps is Critical, 3 to 6 is Warn, and 7 and over is
    // Watch.
    for (unsigned j = 0; j <= 255; ++j) {
        const auto jumps = static_cast<std::uint8_t>(j);
        const ThreatLevel want = j < 3 ? ThreatLevel::Critical : j < 7 ? ThreatLevel::Warn : ThreatLevel::Watch;
        EXPECT_EQ(threat_level(jumps), want) << j;
    }
    EXPECT_EQ(threat_level_name(ThreatLevel::Watch), "watch");
    EXPECT_EQ(threat_level_name(ThreatLevel::Warn), "warn");
    EXPECT_EQ(threat_level_name(ThreatLevel::Critical), "critical");

    SystemIntel s(kSys);
    s.count = 4;
    s.confidence = 0.8f;
    // threat_entry returns nothing when the record's system is missing from the distance map.
    // Otherwise it copies count and confidence and takes the level from the jumps, so 5 jumps give
    // Warn.
    EXPECT_FALSE(threat_entry(JumpDistances{}, s));
    EXPECT_FALSE(threat_entry(at(1, kSys + 1), s));
    EXPECT_EQ(threat_entry(at(5), s), (ThreatEntry{4u, kSys, 0.8f, ThreatLevel::Warn, 5}));
}

TEST(Threats, FilteredAndOrdered) {
    // A chain 100 - 101 - … - 119 with the player at 100.
    JumpGraph chain;
    for (SystemId i = 100; i < 120; ++i) {
        if (i > 100) chain[i].push_back(i - 1);
        if (i < 119) chain[i].push_back(i + 1);
    }
    IntelFusion f;
    const auto hostile = [&](SystemId id, std::optional<std::uint32_t> count, std::int64_t when) {
        update_fusion(f, report("seen " + std::to_string(id), 0.78f, count, IntelCategory::Gatecamp, id),
                      IntelSide::Hostile, "p", when);
    };
    // The records that must be left out are 116, beyond the 15-jump limit; 110, whose expiry kT0 -
    // 700 + 600 = kT0 - 100 has passed; kSys, which is absent from the distances; and 103, which
    // is friendly.
    hostile(104, std::nullopt, kT0);
    hostile(115, 2u, kT0);                 // 15 jumps: still listed
    hostile(116, 50u, kT0);                // 16 jumps: beyond the list
    hostile(102, 1u, kT0);
    hostile(107, 9u, kT0);
    hostile(110, 3u, kT0 - 700);           // expired
    hostile(101, 8u, kT0);
    update_fusion(f, clear_report(0.9f), IntelSide::Friendly, "p", kT0);  // kSys is not on the map
    update_fusion(f, report("friends", 0.78f, 5u, IntelCategory::Moving, 103), IntelSide::Friendly, "p",
                  kT0);

    // Two records at 4 jumps: the larger count first, an absent count as 0.
    SystemIntel& other = f.systems.try_emplace(120, 120).first->second;
    other.side = IntelSide::Hostile;
    other.count = 5;
    other.expires_at = kT0 + 10;
    // The link from 103 to 120 goes one way only, which is enough because the walk starts at 100;
    // it puts 120 at 4 jumps.
    chain[103].push_back(120);

    const auto d = jump_distances(chain, 100, 15);
    // Threats are ordered by jumps, then by larger count first, so 120 (count 5) comes before 104
    // (no count, read as 0).
    const auto threats = build_threats(f, d, kT0);
    std::vector<std::pair<SystemId, std::uint8_t>> got;
    for (const auto& t : threats) got.emplace_back(t.system_id, t.jumps);
    EXPECT_EQ(got, (std::vector<std::pair<SystemId, std::uint8_t>>{
                       {101, 1}, {102, 2}, {120, 4}, {104, 4}, {107, 7}, {115, 15}}));
    // 101 at 1 jump is Critical, 120 at 4 jumps is Warn, and 107 at 7 jumps is Watch.
    EXPECT_EQ(threats[0].level, ThreatLevel::Critical);
    EXPECT_EQ(threats[2].level, ThreatLevel::Warn);
    EXPECT_EQ(threats[4].level, ThreatLevel::Watch);
    EXPECT_EQ(threats[3].count, std::nullopt);

    // Expiry is exclusive: at expires_at the record is no longer active.
    EXPECT_EQ(build_threats(f, d, kT0 + 10).size(), 5u);
    // No position: nothing is listed.
    EXPECT_TRUE(build_threats(f, JumpDistances{}, kT0).empty());
}
