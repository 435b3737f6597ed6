#pragma once
// The credentials of the ESI application used by the code login: the settings' esiClients merged
// with the optional esi.json beside the program and in the application-data folder.

#include "options.hpp"
#include "result.hpp"

#include <eve_sde/star_map.hpp>

#include <array>
#include <string>
#include <string_view>

namespace velk::services {

struct EsiCfgEntry {
    std::string client_id;
    std::string client_secret;
    std::string redirect;
};

// Entries in the order of eve_sde::Server (serenity, dawn, tq).
struct EsiCfg {
    std::array<EsiCfgEntry, 3> servers;
};

// Reads esi.json: objects or arrays in field order, unknown keys skipped, a repeated key, a wrong
// type (null included), a longer array or a byte-order mark makes the whole file unusable.
Result<EsiCfg> parse_esi_cfg(std::string_view text);

struct EsiClientConfig {
    std::string client_id;
    std::string client_secret;
    std::string redirect;  // empty only when the NetEase ESI host is not set
};

// The effective client of a server. Reads both esi.json files on every call and never fails; the
// caller holds the state lock, since `options` is the shared one.
EsiClientConfig load_esi_client_config(const Options& options, eve_sde::Server server);

// Writes the client id and secret of one server into esi.json in the application-data folder,
// keeping the other servers' entries and this one's redirect; the secret is stored protected,
// like the secrets of options.json. A file there that cannot be read as esi.json is left as it
// is and the save refused, so that nothing in it is lost.
Status save_app_esi_client(eve_sde::Server server, std::string_view client_id, std::string_view client_secret);

// Where nothing else names one: the loopback callback for tq, the ESI site's redirect page for
// the NetEase servers (empty when the ESI host is not set).
std::string default_redirect(eve_sde::Server server);

}  // namespace velk::services
