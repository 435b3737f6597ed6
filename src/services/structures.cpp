#include "services/structures.hpp"

#include "services/hosts.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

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
    return structure_access(shared, shared.server);
}

std::optional<StructureAccess> structure_access(const ScanorShared& shared, eve_sde::Server server) {
    const auto& bindings = shared.options.esiBindings;
    auto it = bindings.find(std::string(eve_sde::server_key(server)));
    if (it == bindings.end()) return std::nullopt;
    const EsiBinding& b = it->second;
    return StructureAccess{
        .server = server,
        .client_id = b.client_id,
        .client_secret = b.client_secret,
        .refresh_token = b.refresh_token,
        .access_token = b.access_token,
        .access_exp = b.access_exp,
        .character_id = b.character_id,
        .corporation_id = b.corporation_id,
    };
}

Result<std::string> refresh_client_id(const StructureAccess& access) {
    if (!access.client_id.empty()) return access.client_id;
    return quick_client_id(access.server);
}

Result<RefreshedTokens> refresh_access_token(const HttpClient& client, std::string_view token_endpoint,
                                             std::string_view refresh_token, std::string_view client_id,
                                             std::string_view client_secret) {
    HttpFields headers;
    if (!client_secret.empty()) headers.emplace_back("Authorization", basic_authorization(client_id, client_secret));
    HttpHead head;
    auto reply = client.send(form_request(std::string(token_endpoint),
                                          {{"grant_type", "refresh_token"},
                                           {"refresh_token", std::string(refresh_token)},
                                           {"client_id", std::string(client_id)}},
                                          std::move(headers)),
                             head);
    const auto status = answered_status(reply, head);
    if (!status) return error("刷新令牌失败：" + reply.error());
    // A refusal is a refusal whether or not its body could be read.
    if (!success_status(*status)) return error("授权已失效，请重新绑定角色");
    if (!reply) return std::move(reply).take_error();
    auto body = json_body(*reply);
    if (!body) return std::move(body).take_error();
    auto token = json_text(*body, "access_token");
    if (!token) return error("刷新令牌没有返回 access_token");
    RefreshedTokens tokens{.access_token = std::move(*token), .rotated_refresh_token = {}};
    // A sign-on that rotates retires the token it was sent; the one it sends back is the link now.
    if (auto next = json_text(*body, "refresh_token"); next && !next->empty() && *next != refresh_token) {
        tokens.rotated_refresh_token = std::move(*next);
    }
    return tokens;
}

namespace {

// One page of the structures list: its elements and the page count the reply announces.
struct StructurePage {
    Json elements;
    std::optional<std::string> pages;  // the X-Pages header as sent
};

Result<StructurePage> fetch_structure_page(const HttpClient& client, std::string url, std::string_view access_token) {
    HttpHead head;
    auto reply = client.send(get_request(std::move(url), {{"Authorization", bearer_authorization(access_token)}}), head);
    const auto status = answered_status(reply, head);
    if (!status) return error("拉取建筑失败：" + reply.error());
    if (*status == 403) return error(std::string(kNoPermission));
    if (!success_status(*status)) return error("ESI 返回 " + status_text(*status));
    // The head said yes but the body did not arrive whole: the client's own description.
    if (!reply) return std::move(reply).take_error();
    auto body = json_body(*reply);
    if (!body) return std::move(body).take_error();
    if (!body->is_array()) {
        return error("error decoding response body: " + invalid_type(*body, "a sequence").text);
    }
    return StructurePage{std::move(*body), reply->header("x-pages")};
}

// The page count of an X-Pages value: one when it is missing or no positive whole number.
Result<long> structure_page_count(const std::optional<std::string>& header) {
    if (!header || header->empty() || header->find_first_not_of("0123456789") != std::string::npos) return 1L;
    long pages = 0;
    const auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), pages);
    (void)end;
    if (ec != std::errc() || pages > kMaxStructurePages) {
        return error(fmt::format("拉取建筑失败：ESI 报告 {} 页，超过上限 {} 页", *header, kMaxStructurePages));
    }
    return pages < 1 ? 1L : pages;
}

}  // namespace

Result<Json> fetch_corp_structures(const HttpClient& client, std::string_view esi_base, std::string_view datasource,
                                   std::string_view access_token, std::int64_t corporation_id) {
    const std::string url =
        fmt::format("{}/corporations/{}/structures/?datasource={}", esi_base, corporation_id, datasource);
    auto first = fetch_structure_page(client, url, access_token);
    if (!first) return std::move(first).take_error();
    auto pages = structure_page_count(first->pages);
    if (!pages) return std::move(pages).take_error();
    Json all = std::move(first->elements);
    // The first page's count holds for the whole walk; any page that fails fails the list, since a
    // part of it would pass for all of a corporation's structures.
    for (long page = 2; page <= *pages; ++page) {
        auto next = fetch_structure_page(client, fmt::format("{}&page={}", url, page), access_token);
        if (!next) return std::move(next).take_error();
        for (Json& element : next->elements) all.push_back(std::move(element));
    }
    return all;
}

void keep_rotated_refresh_token(const Scanor& state, const StructureAccess& access, const std::string& rotated) {
    auto shared = state.lock();
    auto& bindings = shared->options.esiBindings;
    const auto it = bindings.find(std::string(eve_sde::server_key(access.server)));
    // A logout or a new link while the refresh was under way wins.
    if (it == bindings.end() || it->second.character_id != access.character_id ||
        it->second.refresh_token != access.refresh_token) {
        return;
    }
    it->second.refresh_token = rotated;
    // A failed save keeps the token in memory; the next save of the settings writes it.
    (void)save_options(shared->options);
}

namespace {

std::mutex& refresh_turn_mutex(eve_sde::Server server) {
    // Never destroyed: a detached command may still be refreshing while the process ends.
    static auto* const turns = new std::array<std::mutex, eve_sde::kAllServers.size()>();
    return turns->at(static_cast<std::size_t>(server));
}

}  // namespace

RefreshTurn take_refresh_turn(const Scanor& state, eve_sde::Server server) {
    std::unique_lock turn(refresh_turn_mutex(server));
    auto access = structure_access(*state.lock(), server);
    return RefreshTurn{std::move(turn), std::move(access)};
}

Result<Json> refresh_and_fetch_structures(const HttpClient& client, const ServerProfile& profile, RefreshTurn turn,
                                          const Scanor& state) {
    const StructureAccess& access = *turn.access;
    if (auto ok = profile.require_sso(); !ok) return std::move(ok).take_error();
    auto client_id = refresh_client_id(access);
    if (!client_id) return std::move(client_id).take_error();
    auto tokens = refresh_access_token(client, profile.token_endpoint, access.refresh_token, *client_id,
                                       access.client_secret);
    if (!tokens) return std::move(tokens).take_error();
    // Kept before the fetch: the old token is gone whatever the fetch gives.
    if (!tokens->rotated_refresh_token.empty()) keep_rotated_refresh_token(state, access, tokens->rotated_refresh_token);
    // The next refresh may go now: it reads the token kept above.
    turn.turn.unlock();
    if (auto ok = profile.require_esi(); !ok) return std::move(ok).take_error();
    return fetch_corp_structures(client, profile.esi_base, profile.datasource, tokens->access_token,
                                 access.corporation_id);
}

std::vector<CorpStructureRow> corp_structure_rows(const Json& elements) {
    std::vector<CorpStructureRow> rows;
    if (!elements.is_array()) return rows;
    for (const Json& e : elements) {
        if (!e.is_object()) continue;
        auto id = json_i64(e, "structure_id");
        auto name = json_text(e, "name");
        // ESI names it system_id; solar_system_id is still taken where system_id is missing.
        auto system = json_i64(e, e.contains("system_id") ? "system_id" : "solar_system_id");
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
    const eve_sde::Server server = state.lock()->server;
    RefreshTurn turn = take_refresh_turn(state, server);
    if (!turn.access || turn.access->corporation_id == 0) {
        return error(fmt::format("{} 还没有绑定角色", eve_sde::server_label(server)));
    }
    auto client = HttpClient::build(kStructuresTimeLimit);
    if (!client) return std::move(client).take_error();
    const ServerProfile profile = server_profile(server);

    auto elements = [&]() -> Result<Json> {
        if (!turn.access->refresh_token.empty()) {
            return refresh_and_fetch_structures(*client, profile, std::move(turn), state);
        }
        const StructureAccess access = *turn.access;
        turn.turn.unlock();  // nothing to refresh
        // A quick-login token counts up to, not including, its expiry second.
        if (access.access_token.empty() || now >= access.access_exp) return error(std::string(kExpiredQuickLogin));
        if (auto ok = profile.require_esi(); !ok) return std::move(ok).take_error();
        return fetch_corp_structures(*client, profile.esi_base, profile.datasource, access.access_token,
                                     access.corporation_id);
    }();
    if (!elements) return std::move(elements).take_error();
    return corp_structure_rows_json(corp_structure_rows(*elements));
}

}  // namespace velk::services
