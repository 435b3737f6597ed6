/*
 * Builds each server's network profile. The sign-on and ESI host settings chosen for that server
 * are read at call time, and each endpoint is formed by appending a fixed path to them. An
 * endpoint stays empty when its base setting is empty. require_sso and require_esi turn such an
 * empty base into the setting's error. quick_client_id decides whether the login client id may
 * come from the setting or only from the variable.
 */
#include "services/profile.hpp"

namespace velk::services {

std::string host_of(std::string_view base) {
    const auto scheme = base.find("://");
    if (scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
    const auto end = base.find_first_of("/?#");
    return std::string(base.substr(0, end));
}

Status ServerProfile::require_sso() const {
    if (!sso_base.empty()) return {};
    return required_host_setting(sso_setting).take_error();
}

Status ServerProfile::require_esi() const {
    if (!esi_root.empty()) return {};
    return required_host_setting(esi_setting).take_error();
}

ServerProfile server_profile(eve_sde::Server server) {
    ServerProfile p;
    p.key = std::string(eve_sde::server_key(server));
    p.label = std::string(eve_sde::server_label(server));
    switch (server) {
        case eve_sde::Server::Serenity:
            p.sso_setting = HostSetting::SsoSerenity;
            p.esi_setting = HostSetting::EsiNetease;
            p.datasource = "serenity";
            break;
        case eve_sde::Server::Dawn:
            p.sso_setting = HostSetting::SsoDawn;
            p.esi_setting = HostSetting::EsiNetease;
            p.datasource = "infinity";
            break;
        case eve_sde::Server::Tq:
            p.sso_setting = HostSetting::SsoTq;
            p.esi_setting = HostSetting::EsiTq;
            p.datasource = "tranquility";
            break;
    }
    p.sso_base = host_setting(p.sso_setting);
    p.esi_root = host_setting(p.esi_setting);
    if (!p.sso_base.empty()) {
        p.authorize_endpoint = p.sso_base + "/v2/oauth/authorize";
        p.token_endpoint = p.sso_base + "/v2/oauth/token";
        p.logoff_endpoint = p.sso_base + "/account/logoff";
        p.sso_host = host_of(p.sso_base);
    }
    if (!p.esi_root.empty()) {
        p.esi_base = p.esi_root + "/latest";
        p.redirect_page = p.esi_root + "/ui/oauth2-redirect.html";
    }
    return p;
}

Result<std::string> quick_client_id(eve_sde::Server server) {
    if (server == eve_sde::Server::Tq) return required_host_variable(HostSetting::QuickClientId);
    return required_host_setting(HostSetting::QuickClientId);
}

}  // namespace velk::services
