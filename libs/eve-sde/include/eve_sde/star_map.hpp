#pragma once
// The star map of one game server: systems, names, security and stargate links, loaded from
// the server's SQLite map database in the data folder.

#include <zid_orize/dict.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace eve_sde {

using zid_orize::JumpGraph;
using zid_orize::SystemId;

enum class Server : std::uint8_t { Serenity = 0, Dawn = 1, Tq = 2 };

inline constexpr std::array<Server, 3> kAllServers{Server::Serenity, Server::Dawn, Server::Tq};

std::string_view server_key(Server server);
std::string_view server_label(Server server);
// Exact key as stored in the settings.
std::optional<Server> server_from_key(std::string_view key);
// Lenient form for command arguments: any ASCII letter case, "tranquility" as tq.
std::optional<Server> parse_server_key(std::string_view text);
std::string_view map_file_name(Server server);
std::string_view layout_file_name(Server server);

struct StarSystem {
    SystemId id = 0;
    std::string name;
    std::optional<std::string> name_zh;
    std::vector<std::string> aliases;
    float security = 0.0f;
};

struct StarIndex {
    std::unordered_map<SystemId, StarSystem> systems;
    zid_orize::Dictionary dictionary;
};

struct StarMap {
    std::shared_ptr<const StarIndex> index;  // both present or both absent
    std::optional<JumpGraph> graph;
    std::string desc;
};

// The data folder is found by the application (it knows the executable and the resource folder)
// and handed in; absent when none was found.
using DatasDir = std::optional<std::filesystem::path>;

std::optional<std::filesystem::path> map_file_for_server(const DatasDir& datas, Server server);
StarMap open_star_map(const DatasDir& datas, Server server);

struct ServerRow {
    std::string key;
    std::string label;
    bool available = false;
};
std::vector<ServerRow> list_servers(const DatasDir& datas);

std::string system_label(const StarIndex* index, SystemId id);

// The systems a name being typed may be meant for, best first, at most `limit`: the one the text
// names as the name boxes read it (an alias included), then those whose Chinese name, English name
// (any letter case) or code starts with it, whole names before longer ones.
std::vector<SystemId> suggest_systems(const StarIndex& index, std::string_view typed, std::size_t limit);

// Why a name box's text is refused before it is looked up: longer, blanks around it aside, than
// every name of the map, so that a paste of a whole chat log is never taken for a name. Nothing
// when it may be a name.
std::optional<std::string> overlong_name(const StarIndex& index, std::string_view typed);
std::vector<std::string> dirs_to_strings(const std::vector<std::filesystem::path>& dirs);

}  // namespace eve_sde
