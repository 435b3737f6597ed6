/*
 * Builds the per-system kill layer. heat_map serves the cached record while its stamp is fresh for
 * the same server; otherwise it fetches ESI system_kills, folds ship and pod kills into one player
 * count per system, appends a snapshot sorted by id to the history file (pruned by age and count),
 * and rewrites the cache. The cache and history texts are written by hand here and read back by
 * read_heat_cache_head and the detail history scanner. heat_trends_from compares the newest
 * snapshot with a baseline at or before the window's start, reading counts through byte spans
 * rather than a parsed tree.
 */
#include "services/heat.hpp"

#include "json_read.hpp"
#include "paths.hpp"
#include "services/heat_history.hpp"
#include "services/profile.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <unordered_map>

namespace velk::services {
namespace {

using namespace std::chrono_literals;

// Empty when the app data directory is unavailable; heat_map then neither reads nor writes that
// file.
std::optional<std::filesystem::path> in_app_data(const std::string& name) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / name;
}

bool is_u32(const Json& value) { return read_int<std::uint32_t>(value).ok(); }

// A kill count: a signed 64-bit integer, 0 when missing or of any other kind.
std::int64_t count_member(const Json& row, std::string_view key) {
    auto it = row.find(key);
    if (it == row.end()) return 0;
    auto value = read_int<std::int64_t>(*it);
    return value ? *value : 0;
}

// Zero and negatives give 0, and anything above the u32 range saturates, so 5000000000 becomes
// 4294967295.
std::uint32_t clamp_u32(std::int64_t value) {
    if (value <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// pvp holds ship plus pod kills and npc holds npc kills, both already clamped to u32.
struct HeatEntry {
    std::uint32_t pvp = 0;
    std::uint32_t npc = 0;
};

// The record read_heat_cache_head accepts. Ids become decimal keys in the given order. Only the
// server tag goes through the JSON writer, as it is the one string here that could need escaping.
std::string write_heat_cache(std::int64_t updated, std::string_view server,
                             const std::vector<std::pair<std::int64_t, HeatEntry>>& systems) {
    std::string out = "{\"updated\":" + std::to_string(updated) + ",\"server\":" + dump_compact(Json(std::string(server))) +
                      ",\"systems\":{";
    for (std::size_t i = 0; i < systems.size(); ++i) {
        if (i) out += ',';
        const auto& [id, entry] = systems[i];
        out += '"' + std::to_string(id) + "\":{\"pvp\":" + std::to_string(entry.pvp) +
               ",\"npc\":" + std::to_string(entry.npc) + '}';
    }
    out += "}}";
    return out;
}

// A count key read as a system id: decimal digits with one optional leading "+", at most u32.
std::optional<std::uint32_t> key_as_id(std::string_view key) {
    // std::from_chars takes no sign, so the plus is stripped first; "+" alone then counts as empty
    // and gives nothing.
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty()) return std::nullopt;
    for (const char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t id = 0;
    const auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // From_chars reports values above the u32 range as out of range, so "4294967296" gives
    // nothing.
    if (ec != std::errc() || ptr != key.data() + key.size()) return std::nullopt;
    return id;
}

}  // namespace

std::optional<std::filesystem::path> heat_cache_path(eve_sde::Server server) {
    return in_app_data("heat_" + std::string(eve_sde::server_key(server)) + ".json");
}

std::optional<std::filesystem::path> heat_history_path(eve_sde::Server server) {
    return in_app_data("heat_hist_" + std::string(eve_sde::server_key(server)) + ".json");
}

Result<std::vector<HeatSnap>> parse_heat_history(std::string_view text) {
    std::vector<HeatSnap> history;
    std::vector<detail::SnapSpan> spans;
    // The sink can name a snapshot index past the current end, so the vector grows on demand.
    const bool ok = detail::scan_history(text, spans, [&](std::size_t index, std::string_view key, std::uint32_t v) {
        if (history.size() <= index) history.resize(index + 1);
        history[index].s.emplace_back(key, v);
    });
    if (!ok) return error("invalid heat history");
    // A snapshot with an empty `s` never reaches the sink, so the vector is sized from the spans
    // and every time is taken from them.
    history.resize(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) history[i].t = spans[i].t;
    return history;
}

std::string write_heat_history(const std::vector<HeatSnap>& history) {
    std::string out = "[";
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i) out += ',';
        out += "{\"t\":" + std::to_string(history[i].t) + ",\"s\":{";
        bool first = true;
        for (const auto& [key, count] : history[i].s) {
            if (!first) out += ',';
            first = false;
            // All-digit keys need no escaping and are written raw. Any other key, including an
            // empty one, goes through the JSON writer, so quotes and control characters are
            // escaped.
            if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
                out += '"';
                out += key;
                out += '"';
            } else {
                out += dump_compact(Json(key));
            }
            out += ':';
            out += std::to_string(count);
        }
        out += "}}";
    }
    out += ']';
    return out;
}

std::optional<HeatCacheHead> read_heat_cache_head(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& record = *parsed;
    const auto updated = record.find("updated");
    const auto server = record.find("server");
    const auto systems = record.find("systems");
    if (updated == record.end() || server == record.end() || systems == record.end()) return std::nullopt;
    auto stamp = read_int<std::int64_t>(*updated);
    if (!stamp || !server->is_string() || !systems->is_object()) return std::nullopt;
    // Every entry is checked, not just the head, so a cache with any malformed entry is refetched
    // rather than served.
    for (const auto& entry : *systems) {
        if (!entry.is_object()) return std::nullopt;
        const auto pvp = entry.find("pvp");
        const auto npc = entry.find("npc");
        if (pvp == entry.end() || !is_u32(*pvp) || npc == entry.end() || !is_u32(*npc)) return std::nullopt;
    }
    return HeatCacheHead{*stamp, server->get<std::string>()};
}

Result<std::string> heat_map(eve_sde::Server server, bool force, const UnixClock& now) {
    const std::string tag(eve_sde::server_key(server));
    const auto cache = heat_cache_path(server);
    // `force` skips only the cache read; the fetched result is still stored below.
    if (!force && cache) {
        if (auto text = read_whole_file(*cache)) {
            // Compared as updated >= now - limit: the difference overflows for a stamp far in the past.
            if (auto head = read_heat_cache_head(*text);
                head && head->server == tag && head->updated >= now() - kHeatFreshSecs) {
                return std::move(*text);
            }
        }
    }

    const auto profile = server_profile(server);
    // A profile without ESI fails here, before any client is built.
    if (auto st = profile.require_esi(); !st) return std::move(st).take_error();
    auto client = HttpClient::build(20s);
    if (!client) return std::move(client).take_error();
    auto rows = fetch_json_array(*client,
                                 {"GET", profile.esi_base + "/universe/system_kills/?datasource=" + profile.datasource,
                                  {},
                                  {}},
                                 "拉取击杀数据失败：", "解析击杀数据失败：");
    if (!rows) return std::move(rows).take_error();

    // Reply order, a later row for a system replacing the earlier one in place.
    std::vector<std::pair<std::int64_t, HeatEntry>> systems;
    std::unordered_map<std::int64_t, std::size_t> where;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        const auto id_it = row.find("system_id");
        if (id_it == row.end()) continue;
        auto id = read_int<std::int64_t>(*id_it);
        if (!id) continue;
        const std::int64_t ships = count_member(row, "ship_kills");
        const std::int64_t pods = count_member(row, "pod_kills");
        // Saturating: two huge counts must not wrap into a small one.
        std::int64_t pvp = 0;
        // Two positive counts that overflow saturate to the maximum, which clamp_u32 turns into
        // 4294967295. Two negative counts that overflow give 0.
        if (__builtin_add_overflow(ships, pods, &pvp)) pvp = ships > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
        const HeatEntry entry{clamp_u32(pvp), clamp_u32(count_member(row, "npc_kills"))};
        // Systems with no kills of either kind are left out of both the cache and the snapshot.
        if (entry.pvp == 0 && entry.npc == 0) continue;
        // A repeated id keeps its first position but takes the later row's counts.
        if (auto [it, fresh] = where.emplace(*id, systems.size()); fresh) systems.emplace_back(*id, entry);
        else systems[it->second].second = entry;
    }

    if (const auto history_path = heat_history_path(server)) {
        std::vector<HeatSnap> history;
        // A missing or invalid history starts over from empty, so a corrupt file is replaced by
        // one holding just this snapshot.
        if (auto text = read_whole_file(*history_path)) {
            if (auto parsed = parse_heat_history(*text)) history = std::move(*parsed);
        }
        HeatSnap snap;
        snap.t = now();
        // In rising order of system id, which the history reader takes in its quickest pass.
        auto by_id = systems;
        std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        snap.s.reserve(by_id.size());
        // The snapshot keeps only player kills; npc counts live only in the cache.
        for (const auto& [id, entry] : by_id) snap.s.emplace_back(std::to_string(id), entry.pvp);
        // The cutoff is taken from the new snapshot's time. Older entries are dropped, then only
        // the newest kHistoryKeepCount are kept: with 405 left, the first 5 are erased.
        const std::int64_t oldest = snap.t - kHistoryKeepSecs;
        history.push_back(std::move(snap));
        std::erase_if(history, [&](const HeatSnap& s) { return s.t < oldest; });
        if (history.size() > kHistoryKeepCount) {
            history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - kHistoryKeepCount));
        }
        store_file(*history_path, write_heat_history(history));
    }

    std::string text = write_heat_cache(now(), tag, systems);
    if (cache) store_file(*cache, text);
    return text;
}

std::int64_t trend_window_secs(std::optional<std::int64_t> minutes) {
    // For example, 2 minutes gives 300, 90 gives 5400, and an absent argument gives 3600.
    if (!minutes) return 3600;
    return std::clamp<std::int64_t>(*minutes, 5, 1440) * 60;
}

std::vector<TrendRow> heat_trends_from(std::string_view history_text, std::int64_t window_secs,
                                       const std::function<std::string(std::uint32_t)>& label) {
    std::vector<detail::SnapSpan> spans;
    // Fewer than two snapshots leave nothing to compare, so no rows are returned.
    if (!detail::scan_history(history_text, spans) || spans.size() < 2) return {};
    const auto& newest = spans.back();
    // The history's times come from a file: saturate rather than overflow at the start of time.
    const std::int64_t cutoff = newest.t < std::numeric_limits<std::int64_t>::min() + window_secs
                                    ? std::numeric_limits<std::int64_t>::min()
                                    : newest.t - window_secs;
    const detail::SnapSpan* baseline = nullptr;
    for (const auto& span : spans) {
        // The baseline is the latest snapshot at or before the cutoff, and on equal times the
        // later one in the file wins. With times 1000, 2000 and 4000 and a 1800-second window, the
        // cutoff is 2200, so the baseline is 2000.
        if (span.t <= cutoff && (!baseline || span.t >= baseline->t)) baseline = &span;
    }
    // When no snapshot is that old, such as with a cutoff of 400 above, the first snapshot in the
    // file serves.
    if (!baseline) baseline = &spans.front();
    // A baseline not older than the newest snapshot, as when all share one time, gives no rows.
    if (baseline->t >= newest.t) return {};

    std::unordered_map<std::string, std::uint32_t> before;
    (void)detail::read_snapshot_counts(history_text, *baseline,
                                       [&](std::string_view key, std::uint32_t v) { before.emplace(key, v); });
    std::vector<TrendRow> rows;
    (void)detail::read_snapshot_counts(history_text, newest, [&](std::string_view key, std::uint32_t now) {
        // Keys that are not plain decimals within u32 are skipped.
        const auto id = key_as_id(key);
        if (!id) return;
        const auto it = before.find(std::string(key));
        const std::uint32_t was = it == before.end() ? 0 : it->second;
        // Only rises count. A system missing from the baseline counts from 0, so 3 then 7 gives
        // delta 4, and 0 then 5 gives delta 5.
        if (was >= now) return;
        rows.push_back({*id, {}, now, was, static_cast<std::int64_t>(now) - was});
    });
    const std::size_t keep = std::min(rows.size(), kTrendRows);
    // Only the top ten by delta are ordered; the order among equal deltas is unspecified.
    std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(),
                      [](const TrendRow& a, const TrendRow& b) { return a.delta > b.delta; });
    rows.resize(keep);
    // Labels are looked up only for the rows kept.
    for (auto& row : rows) row.name = label(row.id);
    return rows;
}

}  // namespace velk::services
