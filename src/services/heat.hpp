#pragma once
// The kill-activity layer: per-system kill counts of the selected server, cached five minutes per
// server in heat_{tag}.json, each fresh fetch appended to a 24-hour history heat_hist_{tag}.json,
// and the systems whose player kills rose most over a recent window.

#include "result.hpp"
#include "services/overlay_io.hpp"

#include <eve_sde/star_map.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::services {

inline constexpr std::int64_t kHeatFreshSecs = 299;
inline constexpr std::int64_t kHistoryKeepSecs = 86400;
inline constexpr std::size_t kHistoryKeepCount = 400;
inline constexpr std::size_t kTrendRows = 10;

std::optional<std::filesystem::path> heat_cache_path(eve_sde::Server server);
std::optional<std::filesystem::path> heat_history_path(eve_sde::Server server);

// One fetch in the history: when, and the player kills of every system it listed.
struct HeatSnap {
    std::int64_t t = 0;
    std::vector<std::pair<std::string, std::uint32_t>> s;  // key text as stored, in file order
};

// The history file's text: exactly one array of snapshots (repeated keys, invalid UTF-8, a value
// out of range or anything after the array fail).
Result<std::vector<HeatSnap>> parse_heat_history(std::string_view text);
std::string write_heat_history(const std::vector<HeatSnap>& history);

// The cache's `updated` and `server` when the text is one whole, well-typed record.
struct HeatCacheHead {
    std::int64_t updated = 0;
    std::string server;
};
std::optional<HeatCacheHead> read_heat_cache_head(std::string_view text);

// The cached text when fresh for this server (and not forced), else a fetch: counts stored,
// snapshot appended to the history, text returned.
Result<std::string> heat_map(eve_sde::Server server, bool force, const UnixClock& now = unix_now);

struct TrendRow {
    std::uint32_t id = 0;
    std::string name;
    std::uint32_t now = 0;
    std::uint32_t before = 0;
    std::int64_t delta = 0;
};

// The window in seconds for a `minutes` argument: 3600 when absent, else clamped to 5..1440 minutes.
std::int64_t trend_window_secs(std::optional<std::int64_t> minutes);

// The up to ten systems whose player kills rose most between the baseline snapshot and the newest;
// any problem with the history gives no rows. `label` names a system id.
std::vector<TrendRow> heat_trends_from(std::string_view history_text, std::int64_t window_secs,
                                       const std::function<std::string(std::uint32_t)>& label);

}  // namespace velk::services
