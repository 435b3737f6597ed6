#pragma once
// The players' jump bridges: one list per server, kept in the settings folder as
// jump_bridges_<server>.json, and the jump graph that every search counts jumps on (the stargates
// with that server's bridges beside them).

#include "result.hpp"

#include <eve_sde/star_map.hpp>
#include <zid_orize/bridges.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

struct ScanorShared;

struct BridgeList {
    eve_sde::Server server = eve_sde::Server::Dawn;
    std::vector<zid_orize::BridgeLink> links;
    // Why the file could not be read (and where its content was kept); empty when it could.
    std::string notice;
};

// jump_bridges_<server key>.json in the application-data folder.
std::optional<std::filesystem::path> jump_bridges_path(eve_sde::Server server);

// The file as written: {"bridges":[[from,to],…]}.
std::string jump_bridges_file_text(const std::vector<zid_orize::BridgeLink>& links);

// The links of a file's text; an error for anything but that one shape.
Result<std::vector<zid_orize::BridgeLink>> parse_jump_bridges_file(std::string_view text);

// The server's list as its file holds it: empty when there is none; an unreadable file is kept
// aside (its content copied beside it) and the list is empty with a notice saying so.
BridgeList load_jump_bridges(eve_sde::Server server);

// Replaces the server's file with the links.
Status save_jump_bridges(eve_sde::Server server, const std::vector<zid_orize::BridgeLink>& links);

// Installs a loaded map's stargates (none for a failed load) and, when the list held is not the
// map's server's, reads that server's list; then makes the jump graph anew.
void install_stargates(ScanorShared& shared, std::optional<zid_orize::JumpGraph> stargates, eve_sde::Server server);

// Takes a server's list in place of the one held and makes the jump graph anew.
void install_bridges(ScanorShared& shared, BridgeList list);

// The stargates with the held bridges beside them, or none without a map.
void rebuild_jump_graph(ScanorShared& shared);

}  // namespace velk
