/*
 * Keeps one jump-bridge list per server as a JSON file in the application-data folder and merges
 * it into the stargate graph held in the shared state. Loading never fails outright: an unreadable
 * file yields an empty list plus a logged notice, and saving goes through an atomic write.
 * Whenever the stargates or the bridges change, rebuild_jump_graph must run so that jump_graph
 * matches both.
 */
#include "jump_bridges.hpp"

#include "atomic_file.hpp"
#include "json_read.hpp"
#include "paths.hpp"
#include "state.hpp"

#include <system_error>

namespace velk {

// No application-data folder means no path at all; the server key in the name gives each server
// its own file.
std::optional<std::filesystem::path> jump_bridges_path(eve_sde::Server server) {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / ("jump_bridges_" + std::string(eve_sde::server_key(server)) + ".json");
}

// Links {1,2} and {3,4} give {"bridges":[[1,2],[3,4]]}.
std::string jump_bridges_file_text(const std::vector<zid_orize::BridgeLink>& links) {
    OrderedJson list = OrderedJson::array();
    for (const zid_orize::BridgeLink& l : links) list.push_back(OrderedJson::array({l.from, l.to}));
    OrderedJson doc = OrderedJson::object();
    doc["bridges"] = std::move(list);
    return dump_compact(doc);
}

// Any extra top-level key is refused, and the first malformed pair or out-of-range id fails the
// whole file.
Result<std::vector<zid_orize::BridgeLink>> parse_jump_bridges_file(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return std::move(doc).take_error();
    if (!doc->is_object() || doc->size() != 1 || !doc->contains("bridges") || !(*doc)["bridges"].is_array()) {
        return error("expected {\"bridges\":[[from,to],…]}");
    }
    std::vector<zid_orize::BridgeLink> links;
    for (const Json& pair : (*doc)["bridges"]) {
        if (!pair.is_array() || pair.size() != 2) return error("expected a pair of system ids");
        auto from = read_int<std::uint32_t>(pair[0]);
        if (!from) return std::move(from).take_error();
        auto to = read_int<std::uint32_t>(pair[1]);
        if (!to) return std::move(to).take_error();
        links.push_back({*from, *to});
    }
    return links;
}

// A missing file gives an empty list with no notice; only a file that exists but cannot be read or
// parsed produces a notice.
BridgeList load_jump_bridges(eve_sde::Server server) {
    BridgeList list{server, {}, {}};
    const auto path = jump_bridges_path(server);
    if (!path) return list;
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return list;
    const std::optional<std::string> text = read_whole_file(*path);
    if (text) {
        if (auto links = parse_jump_bridges_file(*text)) {
            list.links = std::move(links).value();
            return list;
        }
    }
    // The next keep replaces the file; what it held stays in the copy.
    const std::string name = path->filename().string();
    // A copy is tried only when the text was read; a failed read leaves nothing to copy.
    if (const auto copy = text ? keep_unusable_copy(*path, *text) : std::nullopt) {
        list.notice = "跳桥文件 " + name + " 无法读取，已另存为 " + copy->filename().string() + "；跳桥列表暂为空";
    } else {
        list.notice = "跳桥文件 " + name + " 无法读取；跳桥列表暂为空";
    }
    append_update_log(list.notice);
    return list;
}

Status save_jump_bridges(eve_sde::Server server, const std::vector<zid_orize::BridgeLink>& links) {
    const auto path = jump_bridges_path(server);
    if (!path) return error("找不到 APPDATA");
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return error(ec.message());
    return write_file_atomically(*path, jump_bridges_file_text(links));
}

// Without stargates there is no graph; without bridges the graph equals the stargate graph;
// otherwise it is the merge.
void rebuild_jump_graph(ScanorShared& shared) {
    if (!shared.stargates) {
        shared.jump_graph.reset();
        return;
    }
    if (!shared.bridges || shared.bridges->links.empty()) {
        shared.jump_graph = shared.stargates;
        return;
    }
    shared.jump_graph = zid_orize::with_bridges(*shared.stargates, shared.bridges->links);
}

void install_stargates(ScanorShared& shared, std::optional<zid_orize::JumpGraph> stargates, eve_sde::Server server) {
    shared.stargates = std::move(stargates);
    // Bridges are reloaded only for a new server, so new stargate data for the same server keeps
    // the bridges already installed.
    if (!shared.bridges || shared.bridges->server != server) shared.bridges = load_jump_bridges(server);
    rebuild_jump_graph(shared);
}

void install_bridges(ScanorShared& shared, BridgeList list) {
    shared.bridges = std::move(list);
    rebuild_jump_graph(shared);
}

}  // namespace velk
