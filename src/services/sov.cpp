/*
 * Builds and caches a server's sovereignty record. Unless forced, a cache file that parses as a
 * well-typed record and is young enough is returned unchanged. Otherwise the system list is
 * fetched from ESI, and the distinct alliance ids in it are named through batched name lookups.
 * Each held system is then written with its alliance id, display name and faction id into a record
 * stamped by the clock, which is stored and returned. A failed fetch or a malformed name reply
 * returns an error before anything is stored.
 */
#include "services/sov.hpp"

#include "json_read.hpp"
#include "paths.hpp"
#include "services/profile.hpp"

#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velk::services {
namespace {

using namespace std::chrono_literals;

// A member read as a signed 64-bit integer; nothing when missing or of any other kind.
std::optional<std::int64_t> int_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    auto value = read_int<std::int64_t>(*it);
    if (!value) return std::nullopt;
    return *value;
}

bool is_i64(const Json& value) { return read_int<std::int64_t>(value).ok(); }

// This is the shape write_sov_cache gives a system: integer a and f and a string n. Extra keys are
// allowed.
bool valid_entry(const Json& entry) {
    if (!entry.is_object()) return false;
    const auto a = entry.find("a");
    const auto n = entry.find("n");
    const auto f = entry.find("f");
    return a != entry.end() && is_i64(*a) && n != entry.end() && n->is_string() && f != entry.end() && is_i64(*f);
}

struct SovEntry {
    std::int64_t a = 0;
    std::string n;
    std::int64_t f = 0;
};

// The record's text, written by hand: the entries' keys keep their order (a, n, f) and thousands of
// members go in without an ordered map's linear look-ups.
std::string write_sov_cache(std::int64_t updated, const std::unordered_map<std::int64_t, SovEntry>& systems,
                            const std::unordered_map<std::int64_t, std::string>& alliances) {
    // Ids become JSON object keys, so they are written as quoted decimal strings. Names go through
    // dump_compact, so quotes and control characters in them are escaped.
    std::string out = "{\"updated\":" + std::to_string(updated) + ",\"systems\":{";
    bool first = true;
    for (const auto& [id, entry] : systems) {
        if (!first) out += ',';
        first = false;
        out += '"' + std::to_string(id) + "\":{\"a\":" + std::to_string(entry.a) + ",\"n\":" + dump_compact(Json(entry.n)) +
               ",\"f\":" + std::to_string(entry.f) + '}';
    }
    out += "},\"alliances\":{";
    first = true;
    for (const auto& [id, name] : alliances) {
        if (!first) out += ',';
        first = false;
        out += '"' + std::to_string(id) + "\":" + dump_compact(Json(name));
    }
    out += "}}";
    return out;
}

}  // namespace

std::optional<std::filesystem::path> sov_cache_path(eve_sde::Server server) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    if (server == eve_sde::Server::Tq) return *dir / "sov.json";
    return *dir / ("sov_" + std::string(eve_sde::server_key(server)) + ".json");
}

std::optional<std::int64_t> read_sov_cache_updated(std::string_view text) {
    auto parsed = parse_json_strict(text);
    // Any parse failure or wrong shape yields nothing, which sov_map treats like a stale cache and
    // fetches anew.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& record = *parsed;
    const auto updated = record.find("updated");
    const auto systems = record.find("systems");
    const auto alliances = record.find("alliances");
    if (updated == record.end() || systems == record.end() || alliances == record.end()) return std::nullopt;
    auto stamp = read_int<std::int64_t>(*updated);
    if (!stamp || !systems->is_object() || !alliances->is_object()) return std::nullopt;
    // Every member is checked, so one bad system entry makes the whole file unusable rather than
    // partly read.
    for (const auto& entry : *systems) {
        if (!valid_entry(entry)) return std::nullopt;
    }
    for (const auto& name : *alliances) {
        if (!name.is_string()) return std::nullopt;
    }
    return *stamp;
}

Result<std::string> sov_map(eve_sde::Server server, bool force, const UnixClock& now) {
    const auto path = sov_cache_path(server);
    if (!force && path) {
        if (auto text = read_whole_file(*path)) {
            // Compared as updated >= now - limit: the difference overflows for a stamp far in the past.
            if (auto updated = read_sov_cache_updated(*text); updated && *updated >= now() - kSovFreshSecs) {
                return std::move(*text);
            }
        }
    }

    const auto profile = server_profile(server);
    // The ESI host is checked only after the cache, so a fresh cache still serves a server whose
    // host is unset.
    if (auto st = profile.require_esi(); !st) return std::move(st).take_error();
    auto client = HttpClient::build(25s);
    if (!client) return std::move(client).take_error();
    const std::string query = "?datasource=" + profile.datasource;

    auto rows = fetch_json_array(*client, {"GET", profile.esi_base + "/sovereignty/map/" + query, {}, {}},
                                 "拉取主权数据失败：", "解析主权数据失败：");
    if (!rows) return std::move(rows).take_error();
    // Every universe lists its systems here, held or not: an empty list is a server without the
    // data, whose layer must say so rather than show an empty map for six hours.
    if (rows->empty()) return error("拉取主权数据失败：" + profile.label + "的服务器没有返回主权数据");

    std::vector<std::int64_t> ids;
    std::unordered_set<std::int64_t> seen;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        // seen keeps ids unique while ids keeps them in the order they first appear. Rows without
        // an integer alliance_id add nothing.
        if (auto id = int_member(row, "alliance_id"); id && seen.insert(*id).second) ids.push_back(*id);
    }

    std::unordered_map<std::int64_t, std::string> alliances;
    // For example, 2500 ids go out in three POSTs: indices 0 to 999, 1000 to 1999, and 2000 to
    // 2499.
    for (std::size_t start = 0; start < ids.size(); start += kNameBatch) {
        const std::size_t end = std::min(ids.size(), start + kNameBatch);
        Json batch = Json::array();
        for (std::size_t i = start; i < end; ++i) batch.push_back(ids[i]);
        auto names = fetch_json_array(*client,
                                      {"POST", profile.esi_base + "/universe/names/" + query,
                                       {{"Content-Type", "application/json"}}, dump_compact(batch)},
                                      "拉取联盟名失败：", "解析联盟名失败：");
        if (!names) return std::move(names).take_error();
        for (const auto& row : *names) {
            // System rows that are malformed are skipped, but one malformed name row fails the
            // whole layer.
            if (!row.is_object()) return error("解析联盟名失败：" + invalid_type(row, "struct NameRow").text);
            const auto id = row.find("id");
            const auto name = row.find("name");
            if (id == row.end()) return error("解析联盟名失败：missing field `id`");
            if (name == row.end()) return error("解析联盟名失败：missing field `name`");
            auto id_value = read_int<std::int64_t>(*id);
            if (!id_value) return error("解析联盟名失败：" + id_value.error());
            if (!name->is_string()) return error("解析联盟名失败：" + invalid_type(*name, "a string").text);
            alliances[*id_value] = name->get<std::string>();
        }
    }

    std::unordered_map<std::int64_t, SovEntry> systems;
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        const auto system = int_member(row, "system_id");
        if (!system) continue;
        SovEntry entry;
        // A missing alliance or faction reads as 0. A row with neither is an unheld system and is
        // left out.
        entry.a = int_member(row, "alliance_id").value_or(0);
        entry.f = int_member(row, "faction_id").value_or(0);
        if (entry.a == 0 && entry.f == 0) continue;
        // The name is the looked-up alliance name if there is one. Failing that, it is a generic
        // NPC label when the faction id is positive, and otherwise a placeholder built from the
        // alliance id.
        if (auto it = alliances.find(entry.a); it != alliances.end()) entry.n = it->second;
        else if (entry.f > 0) entry.n = "NPC 势力";
        else entry.n = "联盟 " + std::to_string(entry.a);
        // A system listed twice keeps its last row.
        systems[*system] = std::move(entry);
    }

    // The stamp is taken at write time, not when the fetch began.
    std::string text = write_sov_cache(now(), systems, alliances);
    // Without a data folder the record is still returned, just not cached.
    if (path) store_file(*path, text);
    return text;
}

}  // namespace velk::services
