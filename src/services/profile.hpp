#pragma once
// The per-server network constants: where each server's sign-on and ESI live, and its datasource.

#include "result.hpp"
#include "services/hosts.hpp"

#include <eve_sde/star_map.hpp>

#include <string>

namespace velk::services {

// Every address is without a trailing slash. A host setting that is empty leaves the addresses
// built on it empty too; callers that need one check it with require_sso / require_esi first.
struct ServerProfile {
    std::string key;
    std::string label;
    std::string sso_base;
    std::string authorize_endpoint;  // sso_base + "/v2/oauth/authorize"
    std::string token_endpoint;      // sso_base + "/v2/oauth/token"
    std::string logoff_endpoint;     // sso_base + "/account/logoff"
    std::string sso_host;            // the host name of sso_base alone
    std::string esi_root;
    std::string esi_base;  // esi_root + "/latest"
    std::string datasource;
    std::string redirect_page;  // esi_root + "/ui/oauth2-redirect.html"
    HostSetting sso_setting;
    HostSetting esi_setting;

    // The message naming the missing setting when the sign-on (or ESI) host is not configured.
    Status require_sso() const;
    Status require_esi() const;
};

// The row of a server, with the host settings as they are now.
ServerProfile server_profile(eve_sde::Server server);

// The client of the quick login on a server: the setting on serenity and dawn, whose default is
// NetEase's public client; tq has no public one, so there only the variable counts and its absence
// is named.
Result<std::string> quick_client_id(eve_sde::Server server);

// The host name of a base address: what follows "scheme://" up to the next "/", "?" or "#".
std::string host_of(std::string_view base);

}  // namespace velk::services
