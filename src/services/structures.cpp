#include "services/structures.hpp"

#include "services/hosts.hpp"

#include <fmt/format.h>

namespace velk::services {
namespace {

constexpr std::string_view kExpiredQuickLogin = "官方授权有效期约 20 分钟，已经过期了。请重新点一次「一键授权」";
constexpr std::string_view kNoPermission = "这个角色没有查看军团建筑的权限（需要军团总监或建筑管理角色）";

std::optional<std::string> json_text(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::int64_t> json_i64(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    auto value = read_int<std::int64_t>(*it);
    if (!value) return std::nullopt;
    return *value;
}

std::optional<StructureAccess> structure_access(const ScanorShared& shared) {
    const auto& bindings = shared.options.esiBindings;
    auto it = bindings.find(std::string(eve_sde::server_key(shared.server)));
    if (it == bindings.end()) return std::nullopt;
    const EsiBinding& b = it->second;
    return StructureAccess{
        .server = shared.server,
        .client_id = b.client_id,
        .client_secret = b.client_secret,
        .refresh_token = b.refresh_token,
        .access_token = b.access_token,
        .access_exp = b.access_exp,
        .corporation_id = b.corporation_id,
    };
}

Result<std::string> refresh_client_id(const StructureAccess& access) {
    if (!access.client_id.empty()) return access.client_id;
    return required_host_setting(HostSetting::QuickClientId);
}

Result<std::string> refresh_access_token(const HttpClient& client, std::string_view token_endpoint,
                                         std::string_view refresh_token, std::string_view client_id,
                                         std::string_view client_secret) {
    HttpFields headers;
    if (!client_secret.empty()) headers.emplace_back("Authorization", basic_authorization(client_id, client_secret));
    auto reply = client.post_form(std::string(token_endpoint),
                                  {{"grant_type", "refresh_token"},
                                   {"refresh_token", std::string(refresh_token)},
                                   {"client_id", std::string(client_id)}},
                                  std::move(headers));
    if (!reply) return error("刷新令牌失败：" + reply.error());
    if (!reply->success()) return error("授权已失效，请重新绑定角色");
    auto body = json_body(*reply);
    if (!body) return std::move(body).take_error();
    // Only the access token counts; a refresh token the sign-on may send back is not kept.
    auto token = json_text(*body, "access_token");
    if (!token) return error("刷新令牌没有返回 access_token");
    return *token;
}

Result<Json> fetch_corp_structures(const HttpClient& client, std::string_view esi_base, std::string_view datasource,
                                   std::string_view access_token, std::int64_t corporation_id) {
    auto reply = client.get(fmt::format("{}/corporations/{}/structures/?datasource={}", esi_base, corporation_id,
                                        datasource),
                            {{"Authorization", bearer_authorization(access_token)}});
    if (!reply) return error("拉取建筑失败：" + reply.error());
    if (reply->status == 403) return error(std::string(kNoPermission));
    if (!reply->success()) return error("ESI 返回 " + status_text(reply->status));
    auto body = json_body(*reply);
    if (!body) return std::move(body).take_error();
    if (!body->is_array()) {
        return error("error decoding response body: " + invalid_type(*body, "a sequence").text);
    }
    return body;
}

Result<Json> refresh_and_fetch_structures(const HttpClient& client, const ServerProfile& profile,
                                          const StructureAccess& access) {
    if (auto ok = profile.require_sso(); !ok) return std::move(ok).take_error();
    auto client_id = refresh_client_id(access);
    if (!client_id) return std::move(client_id).take_error();
    auto token = refresh_access_token(client, profile.token_endpoint, access.refresh_token, *client_id,
                                      access.client_secret);
    if (!token) return std::move(token).take_error();
    if (auto ok = profile.require_esi(); !ok) return std::move(ok).take_error();
    return fetch_corp_structures(client, profile.esi_base, profile.datasource, *token, access.corporation_id);
}

std::vector<CorpStructureRow> corp_structure_rows(const Json& elements) {
    std::vector<CorpStructureRow> rows;
    if (!elements.is_array()) return rows;
    for (const Json& e : elements) {
        if (!e.is_object()) continue;
        auto id = json_i64(e, "structure_id");
        auto name = json_text(e, "name");
        auto system = json_i64(e, "solar_system_id");
        auto type = json_i64(e, "type_id");
        if (!id || !name || !system || !type) continue;
        rows.push_back(CorpStructureRow{
            .id = *id,
            .name = std::move(*name),
            .systemId = *system,
            .typeId = *type,
            .state = json_text(e, "state").value_or("unknown"),
            .fuelExpires = json_text(e, "fuel_expires"),
        });
    }
    return rows;
}

OrderedJson corp_structure_rows_json(const std::vector<CorpStructureRow>& rows) {
    OrderedJson out = OrderedJson::array();
    for (const auto& r : rows) {
        OrderedJson j;
        j["id"] = r.id;
        j["name"] = r.name;
        j["systemId"] = r.systemId;
        j["typeId"] = r.typeId;
        j["state"] = r.state;
        j["fuelExpires"] = r.fuelExpires ? OrderedJson(*r.fuelExpires) : OrderedJson(nullptr);
        out.push_back(std::move(j));
    }
    return out;
}

Result<OrderedJson> esi_structures_reply(const Scanor& state, std::int64_t now) {
    std::optional<StructureAccess> access;
    eve_sde::Server server;
    {
        auto shared = state.lock();
        access = structure_access(*shared);
        server = shared->server;
    }
    if (!access || access->corporation_id == 0) {
        return error(fmt::format("{} 还没有绑定角色", eve_sde::server_label(server)));
    }
    auto client = HttpClient::build(kStructuresTimeLimit);
    if (!client) return std::move(client).take_error();
    const ServerProfile profile = server_profile(server);

    auto elements = [&]() -> Result<Json> {
        if (!access->refresh_token.empty()) return refresh_and_fetch_structures(*client, profile, *access);
        // A quick-login token counts up to, not including, its expiry second.
        if (access->access_token.empty() || now >= access->access_exp) return error(std::string(kExpiredQuickLogin));
        if (auto ok = profile.require_esi(); !ok) return std::move(ok).take_error();
        return fetch_corp_structures(*client, profile.esi_base, profile.datasource, access->access_token,
                                     access->corporation_id);
    }();
    if (!elements) return std::move(elements).take_error();
    return corp_structure_rows_json(corp_structure_rows(*elements));
}

}  // namespace velk::services
