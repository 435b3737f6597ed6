/*
 * Builds the records the page polls: threat rows found by measuring jumps between live hostile
 * systems and the counted starts, the snapshot reply that wraps them with the feed, position,
 * characters, server and counters, and the per-channel rows. Every function takes the ScanorShared
 * by const reference and changes nothing in it. Each record has a plain struct form (ThreatRow,
 * ChannelRow) and a JSON writer, and the order of the assignments into OrderedJson fixes the key
 * order the page sees.
 */
#include "snapshot.hpp"

#include "alerts.hpp"
#include "characters.hpp"

#include <algorithm>

namespace velk {

std::vector<ThreatRow> threat_rows(const ScanorShared& shared, std::int64_t now) {
    // Without a jump graph no distance can be measured, so there are no rows even while hostile
    // reports are live.
    if (!shared.jump_graph) return {};
    // Only the live hostile systems can be threats: the search ends once it has found them, and
    // once the reports have expired the page's polls cost no walk of the map.
    std::vector<zid_orize::SystemId> live;
    // Each system with a live hostile report at `now` becomes a target of the search; the rest of
    // the fused intel plays no part here.
    for (const auto& [id, intel] : shared.fusion.systems) {
        if (zid_orize::is_live_hostile(intel, now)) live.push_back(id);
    }
    if (live.empty()) return {};
    // The search reaches out at most kThreatMaxJumps (15) jumps. For each system reached,
    // `nearest` holds its jump count and the start it was counted from, and `sources` lists those
    // starts.
    const SourceDistances found = distances_from_sources(shared, live, kThreatMaxJumps, now);
    const std::vector<JumpSource>& sources = found.sources;
    const zid_orize::NearestStarts& nearest = found.nearest;
    zid_orize::JumpDistances distances;
    distances.reserve(nearest.size());
    // build_threats takes only plain jump counts, so the start is dropped here and looked up again
    // per entry below to fill `from`.
    for (const auto& [id, at] : nearest) distances.emplace(id, at.jumps);

    std::vector<ThreatRow> rows;
    for (const zid_orize::ThreatEntry& entry : zid_orize::build_threats(shared.fusion, distances, now)) {
        rows.push_back(ThreatRow{
            .system = eve_sde::system_label(shared.star_index.get(), entry.system_id),
            .systemId = entry.system_id,
            .jumps = entry.jumps,
            .count = entry.count,
            .confidence = entry.confidence,
            .level = std::string(zid_orize::threat_level_name(entry.level)),
            .from = distance_from(sources, nearest.at(entry.system_id).start),
        });
    }
    return rows;
}

OrderedJson threat_row_json(const ThreatRow& row) {
    OrderedJson out = OrderedJson::object();
    out["system"] = row.system;
    out["systemId"] = row.systemId;
    out["jumps"] = static_cast<unsigned>(row.jumps);
    // `from` is left out entirely when unset, while `count` below is always present and written as
    // null when unknown.
    if (row.from) out["from"] = *row.from;
    out["count"] = row.count ? OrderedJson(*row.count) : OrderedJson(nullptr);
    out["confidence"] = float_json(row.confidence);
    out["level"] = row.level;
    return out;
}

OrderedJson position_label_json(const ScanorShared& shared) {
    if (!shared.position) return OrderedJson(nullptr);
    return eve_sde::system_label(shared.star_index.get(), *shared.position);
}

OrderedJson position_id_json(const ScanorShared& shared) {
    return shared.position ? OrderedJson(*shared.position) : OrderedJson(nullptr);
}

OrderedJson snapshot_reply(const ScanorShared& shared, std::int64_t now,
                           std::optional<std::uint64_t> page_feed_version) {
    OrderedJson threats = OrderedJson::array();
    for (const ThreatRow& row : threat_rows(shared, now)) threats.push_back(threat_row_json(row));

    OrderedJson stats = OrderedJson::object();
    stats["linesSeen"] = shared.stats.linesSeen;
    stats["noise"] = shared.stats.noise;
    stats["hits"] = shared.stats.hits;
    stats["alerts"] = shared.stats.alerts;

    OrderedJson out = OrderedJson::object();
    // An empty optional never equals a version, so a reply without a page version always carries
    // the feed. With one, the rows go only on a change: a page at 41 while the feed is at 43 gets
    // the rows, and a page at 43 gets none.
    if (page_feed_version != shared.feed.version()) out["feed"] = feed_entries_json(shared.feed.rows());
    out["threats"] = std::move(threats);
    out["desc"] = shared.desc;
    out["running"] = shared.running;
    out["position"] = position_label_json(shared);
    out["positionId"] = position_id_json(shared);
    // Only while the player is in no system of the map, so that an ordinary answer stays as it was.
    if (!shared.position && shared.position_unknown) out["positionUnknown"] = true;
    add_characters_json(out, shared, now);
    out["server"] = std::string(eve_sde::server_key(shared.server));
    out["serverLabel"] = std::string(eve_sde::server_label(shared.server));
    out["stats"] = std::move(stats);
    // Added last and only when the page sent a version, so replies to callers that track no
    // version keep their old shape.
    if (page_feed_version) out["feedVersion"] = shared.feed.version();
    return out;
}

std::vector<ChannelRow> channel_rows(const ScanorShared& shared) {
    const Options& options = shared.options;
    std::vector<ChannelRow> rows;
    rows.reserve(shared.channel_lines.size());
    for (const auto& [name, lines] : shared.channel_lines) {
        // `auto` is true only when the name alone marks an intel channel; enabling also follows
        // the alert-all setting and the explicit intelChannels list.
        const bool by_name = is_intel_channel_name(name);
        const bool listed =
            std::find(options.intelChannels.begin(), options.intelChannels.end(), name) != options.intelChannels.end();
        rows.push_back(ChannelRow{name, lines, by_name, by_name || options.alertAllChannels || listed});
    }
    // std::string compares bytes as unsigned, and a prefix sorts before the longer name.
    std::stable_sort(rows.begin(), rows.end(), [](const ChannelRow& a, const ChannelRow& b) {
        // Busier channels come first: 120 lines sorts before 40, and two channels with equal
        // counts fall back to the name comparison.
        if (a.lines != b.lines) return a.lines > b.lines;
        return a.name < b.name;
    });
    return rows;
}

OrderedJson channel_row_json(const ChannelRow& row) {
    OrderedJson out = OrderedJson::object();
    out["name"] = row.name;
    out["lines"] = row.lines;
    out["auto"] = row.auto_;
    out["enabled"] = row.enabled;
    return out;
}

}  // namespace velk
