// The map commands: route, neighborhood, universe_map and set_position. Each holds the state lock
// for its whole body, file reads and the settings write included.

#include "commands/commands.hpp"

#include "alerts.hpp"
#include "characters.hpp"
#include "clock.hpp"
#include "paths.hpp"

#include <eve_sde/route.hpp>
#include <eve_sde/star_map.hpp>
#include <zid_orize/dict.hpp>
#include <zid_orize/fusion.hpp>
#include <zid_orize/utf8.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace velk::commands {
namespace {

constexpr std::uint8_t kDefaultRadius = 6;

float security_of(const eve_sde::StarIndex* index, zid_orize::SystemId id) {
    if (!index) return 0.0f;
    auto it = index->systems.find(id);
    return it == index->systems.end() ? 0.0f : it->second.security;
}

// Reads a whole file; the failure is the operating system's description.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
#ifdef _WIN32
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(path.c_str(), L"rb"), &std::fclose);
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
#endif
    if (!file) return error(std::strerror(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
        out.append(buf, n);
        if (n < sizeof buf) {
            // A folder opens but fails on read (EISDIR).
            if (std::ferror(file.get())) return error(std::strerror(errno));
            break;
        }
    }
    return out;
}

// Appends each system's label to its entry of the "systems" array; anything of another shape
// passes through untouched.
void label_layout(Json& document, const eve_sde::StarIndex* index) {
    if (!document.is_object()) return;
    auto systems = document.find("systems");
    if (systems == document.end() || !systems->is_array()) return;
    for (Json& entry : *systems) {
        if (!entry.is_array() || entry.empty()) continue;
        const Json& first = entry.front();
        std::uint64_t raw = 0;
        if (first.is_number_unsigned()) raw = first.get<std::uint64_t>();
        else if (first.is_number_integer() && first.get<std::int64_t>() >= 0)
            raw = static_cast<std::uint64_t>(first.get<std::int64_t>());
        else continue;
        entry.push_back(eve_sde::system_label(index, static_cast<zid_orize::SystemId>(raw)));
    }
}

}  // namespace

CommandReply route(CommandContext& ctx) {
    auto from = ctx.args.optional_text("from");
    if (!from) return std::move(from).take_error();
    auto to = ctx.args.text("to");
    if (!to) return std::move(to).take_error();
    auto avoid = ctx.args.optional_text("avoid");
    if (!avoid) return std::move(avoid).take_error();
    // The server's jump bridges count unless the page turns them off.
    auto use_bridges = ctx.args.optional_boolean("bridges");
    if (!use_bridges) return std::move(use_bridges).take_error();

    auto shared = ctx.state.lock();
    // A clone of the index pointer, so the map stays whole for the search whatever happens.
    const std::shared_ptr<const eve_sde::StarIndex> index = shared->star_index;
    const zid_orize::JumpGraph* graph = shared->stargates ? &*shared->stargates : nullptr;
    const std::vector<zid_orize::BridgeLink> none;
    const std::vector<zid_orize::BridgeLink>& bridges =
        shared->bridges && use_bridges->value_or(true) ? shared->bridges->links : none;
    std::optional<std::string_view> from_text;
    if (*from) from_text = **from;
    std::optional<std::string_view> avoid_text;
    if (*avoid) avoid_text = **avoid;
    const auto planned = eve_sde::plan_route(index.get(), graph, shared->position, from_text, *to,
                                             eve_sde::parse_avoid_mode(avoid_text), bridges);
    if (!planned) return error(planned.error());
    return eve_sde::route_reply_json(planned.value());
}

CommandReply neighborhood(CommandContext& ctx) {
    auto radius_arg = ctx.args.optional_u8("radius");
    if (!radius_arg) return std::move(radius_arg).take_error();
    const std::uint8_t radius = radius_arg->value_or(kDefaultRadius);

    auto shared = ctx.state.lock();
    const std::int64_t now = unix_now();
    OrderedJson nodes = OrderedJson::array();
    OrderedJson edges = OrderedJson::array();
    OrderedJson bridges = OrderedJson::array();
    OrderedJson center = nullptr;

    if (shared->jump_graph && shared->position) {
        const zid_orize::SystemId me = *shared->position;
        const eve_sde::StarIndex* index = shared->star_index.get();
        const zid_orize::JumpGraph& graph = *shared->jump_graph;
        const zid_orize::JumpDistances distances = zid_orize::jump_distances(graph, me, radius);

        for (const auto& [id, jumps] : distances) {
            bool hostile = false;
            OrderedJson count = nullptr;
            if (auto it = shared->fusion.systems.find(id); it != shared->fusion.systems.end()) {
                const zid_orize::SystemIntel& intel = it->second;
                hostile = intel.expires_at > now && intel.side != zid_orize::IntelSide::Friendly;
                if (hostile && intel.count) count = *intel.count;
            }
            OrderedJson node;
            node["id"] = id;
            node["name"] = eve_sde::system_label(index, id);
            node["security"] = float_json(security_of(index, id));
            node["jumps"] = jumps;
            node["hostile"] = hostile;
            node["count"] = std::move(count);
            node["isMe"] = id == me;
            nodes.push_back(std::move(node));
        }

        // Only the systems in range can have an edge here: the page polls this, so the rest of
        // the map is not walked each time. The jump graph holds the bridges too; they are listed
        // apart, as the map draws them apart.
        const zid_orize::JumpGraph* stargates = shared->stargates ? &*shared->stargates : &graph;
        for (const auto& [a, jumps] : distances) {
            const auto neighbours = stargates->find(a);
            if (neighbours == stargates->end()) continue;
            for (const zid_orize::SystemId b : neighbours->second) {
                if (a < b && zid_orize::within_range(distances, b)) edges.push_back(OrderedJson::array({a, b}));
            }
        }
        if (shared->bridges) {
            for (const zid_orize::BridgeLink& l : shared->bridges->links) {
                if (zid_orize::within_range(distances, l.from) && zid_orize::within_range(distances, l.to)) {
                    bridges.push_back(OrderedJson::array({std::min(l.from, l.to), std::max(l.from, l.to)}));
                }
            }
        }
        center = eve_sde::system_label(index, me);
    }

    OrderedJson out;
    out["center"] = std::move(center);
    out["radius"] = radius;
    out["nodes"] = std::move(nodes);
    out["edges"] = std::move(edges);
    out["bridges"] = std::move(bridges);
    return out;
}

CommandReply universe_map(CommandContext& ctx) {
    auto shared = ctx.state.lock();
    const auto datas = find_datas_dir();
    if (!datas) return error("找不到数据目录");

    auto text = read_whole_file(*datas / eve_sde::layout_file_name(shared->server));
    if (!text) return std::move(text).take_error();
    if (!zid_orize::is_valid_utf8(*text)) return error("stream did not contain valid UTF-8");

    auto document = parse_json_strict(*text);
    if (!document) return std::move(document).take_error();
    label_layout(*document, shared->star_index.get());

    // The parsed tree keeps object members in key order, so the compact text comes out sorted.
    return OrderedJson(dump_compact(*document));
}

CommandReply set_position(CommandContext& ctx) {
    auto name = ctx.args.text("name");
    if (!name) return std::move(name).take_error();

    auto shared = ctx.state.lock();
    const std::shared_ptr<const eve_sde::StarIndex> index = shared->star_index;
    if (!index) return error("词典未加载");
    if (auto refused = eve_sde::overlong_name(*index, *name)) return error(std::move(*refused));
    const auto hits = zid_orize::match_systems(index->dictionary, *name);
    if (hits.empty()) return error("找不到星系：" + *name);

    // What is kept is the system found, by its name, never the text typed around it.
    const zid_orize::SystemId id = hits.front().system_id;
    set_focused_position(*shared, id, index->systems.at(id).name, unix_now());
    // The position holds even when the file cannot be written.
    (void)save_options(shared->options);
    return OrderedJson(eve_sde::system_label(index.get(), id));
}

namespace {

// How many systems a name box offers, and how many names one call may ask for.
constexpr std::size_t kSuggestions = 8;
constexpr std::size_t kNamesPerCall = 500;

// A system's label with its English name, for the page's suggestions and hover titles.
OrderedJson system_name_json(const eve_sde::StarIndex& index, zid_orize::SystemId id) {
    OrderedJson row = OrderedJson::object();
    row["id"] = id;
    row["name"] = eve_sde::system_label(&index, id);
    row["en"] = index.systems.at(id).name;
    return row;
}

}  // namespace

CommandReply suggest_systems(CommandContext& ctx) {
    auto text = ctx.args.text("text");
    if (!text) return std::move(text).take_error();
    const std::shared_ptr<const eve_sde::StarIndex> index = ctx.state.lock()->star_index;
    OrderedJson rows = OrderedJson::array();
    if (!index) return rows;
    // The box shows the refusal while the text is typed, before it is sent anywhere else.
    if (auto refused = eve_sde::overlong_name(*index, *text)) return error(std::move(*refused));
    for (const zid_orize::SystemId id : eve_sde::suggest_systems(*index, *text, kSuggestions)) {
        rows.push_back(system_name_json(*index, id));
    }
    return rows;
}

CommandReply system_names(CommandContext& ctx) {
    auto ids = ctx.args.u32_list("ids");
    if (!ids) return std::move(ids).take_error();
    if (ids->size() > kNamesPerCall) return error("一次最多查询 500 个星系");
    const std::shared_ptr<const eve_sde::StarIndex> index = ctx.state.lock()->star_index;
    OrderedJson rows = OrderedJson::array();
    if (!index) return rows;
    for (const zid_orize::SystemId id : *ids) {
        if (index->systems.contains(id)) rows.push_back(system_name_json(*index, id));
    }
    return rows;
}

}  // namespace velk::commands
