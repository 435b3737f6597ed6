/*
 * Works out which character and corporation an ESI access token belongs to, and reports the link
 * status of the current server. identify_character first reads the token's own payload for a
 * character id, name, issuer and tenant. On profiles other than tq, a token whose issuer or tenant
 * names another server is refused before any request. If the payload gave no id, /verify is asked,
 * and the character record then supplies the final name and the corporation. esi_status_of builds
 * a status record from an already locked shared state, esi_status_snapshot takes the lock for it,
 * and the JSON writers turn the record into ordered, compact output.
 */
#include "services/identity.hpp"

#include "base64.hpp"
#include "clock.hpp"
#include "services/esi_config.hpp"
#include "services/url.hpp"

#include <zid_orize/dict.hpp>

#include <charconv>

namespace velk::services {
namespace {

// Returned when neither the token payload nor /verify yields a nonzero character id.
constexpr std::string_view kUnidentified = "授权成功但没能识别角色，请重新授权";

// Lenient by design: a non-object document, a missing key or a value read_int cannot take all give
// 0. Callers read 0 as "unknown": an unidentified character, or no corporation given.
std::int64_t int_member(const Json& doc, const char* key) {
    if (!doc.is_object()) return 0;
    const auto it = doc.find(key);
    if (it == doc.end()) return 0;
    auto value = read_int<std::int64_t>(*it);
    return value ? *value : 0;
}

// Only string values count; a number or null under the key gives nullopt, just as a missing key
// does.
std::optional<std::string> string_member(const Json& doc, const char* key) {
    if (!doc.is_object()) return std::nullopt;
    const auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Which sign-on a token's payload says issued it.
struct TokenOrigin {
    std::optional<std::string> issuer;  // `iss`, with or without a scheme
    std::optional<std::string> tenant;  // the datasource the token is for
};

// What the token's own payload says: the subject's last ":"-part as the id, the name, and where
// it comes from.
void learn_from_token(std::string_view token, CharacterIdentity& who, TokenOrigin& origin) {
    // The payload is the part between the first and second dot, so for "h.p.s" it is "p". With
    // only one dot, everything after it is taken; a text with no dot teaches nothing.
    const auto first = token.find('.');
    if (first == std::string_view::npos) return;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    // A payload that does not decode or parse leaves who and origin as they were, so the caller
    // falls back to /verify.
    const auto bytes = decode_jwt_payload(payload);
    if (!bytes) return;
    // The strict reader: a payload with a byte-order mark or bytes after its JSON is not JSON.
    const auto parsed = parse_json_strict(*bytes);
    if (!parsed) return;
    const Json& doc = *parsed;
    if (const auto sub = string_member(doc, "sub")) {
        std::string_view tail = *sub;
        // For a subject "a:b:123" the tail is "123" and the id 123. A subject without ":" is read
        // whole, and a tail that is not a plain decimal sets the id to 0.
        if (const auto colon = tail.rfind(':'); colon != std::string_view::npos) tail.remove_prefix(colon + 1);
        who.character_id = read_decimal_i64(tail).value_or(0);
    }
    if (const auto name = string_member(doc, "name")) who.name = *name;
    // Both fields are set every time the payload parses: to nullopt when the payload lacks them or
    // gives a non-string.
    origin.issuer = string_member(doc, "iss");
    origin.tenant = string_member(doc, "tenant");
}

// The server whose sign-on a token names when that is not the profile's own. serenity's and
// dawn's sign-ons are separate clusters with accounts of their own, and both share one ESI host,
// so a token of the other one would link a character of the wrong server; tq takes its tokens as
// they come.
std::optional<ServerProfile> foreign_origin(const ServerProfile& profile, const TokenOrigin& origin) {
    if (profile.key == eve_sde::server_key(eve_sde::Server::Tq)) return std::nullopt;
    // Hosts are compared in lower case. An issuer equal to the profile's own sign-on host never
    // counts against the token.
    const std::string issuer = origin.issuer ? zid_orize::ascii_lower(host_of(*origin.issuer)) : std::string();
    const std::string own = zid_orize::ascii_lower(profile.sso_host);
    // The other servers are tried in this order and the first match wins. The profile's own server
    // is skipped, so at most two are compared.
    for (const auto server : {eve_sde::Server::Serenity, eve_sde::Server::Dawn, eve_sde::Server::Tq}) {
        if (eve_sde::server_key(server) == profile.key) continue;
        ServerProfile other = server_profile(server);
        const bool by_issuer = !issuer.empty() && issuer != own && issuer == zid_orize::ascii_lower(other.sso_host);
        // An absent tenant never equals a datasource, so a token without one can be caught only by
        // its issuer; a token naming neither passes.
        if (by_issuer || origin.tenant == other.datasource) return other;
    }
    return std::nullopt;
}

void learn_from_verify(const HttpClient& client, const ServerProfile& profile, std::string_view token,
                       CharacterIdentity& who) {
    // The token is sent URL-encoded in the query string. A failed request or an unreadable body
    // leaves who unchanged.
    const auto reply = client.get(profile.esi_root + "/verify?token=" + url_encode(token));
    if (!reply) return;
    const auto doc = json_body(*reply);
    if (!doc) return;
    // Overwrites the id, even with 0 when CharacterID is missing, while a name already taken from
    // the token is kept.
    who.character_id = int_member(*doc, "CharacterID");
    if (who.name.empty()) {
        if (const auto name = string_member(*doc, "CharacterName")) who.name = *name;
    }
}

}  // namespace

// from_chars takes a leading '-' but not '+', so a '+' is stripped here first. "+42" gives 42 and
// "-7" gives -7. "+-7", "", " 1", "1x" and values beyond the int64 range all give nullopt.
std::optional<std::int64_t> read_decimal_i64(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> decode_jwt_payload(std::string_view text) {
    // Trailing '=' is dropped because the decoder runs in its no-padding mode, so "abc=" and "abc"
    // decode alike. White space is trimmed first so that padding before a trailing newline is also
    // reached.
    text = zid_orize::trim_unicode_space(text);
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return base64_decode(text, Base64::UrlSafeNoPad);
}

Result<CharacterIdentity> identify_character(const HttpClient& client, const ServerProfile& profile,
                                             std::string_view access_token) {
    // The ESI settings are checked before the token is even read, so an unconfigured profile fails
    // without any request.
    if (auto st = profile.require_esi(); !st) return std::move(st).take_error();
    CharacterIdentity who;
    TokenOrigin origin;
    learn_from_token(access_token, who, origin);
    // The server check comes before /verify, so a token from another server's sign-on is refused
    // without being sent anywhere. The error names both servers' labels.
    if (const auto other = foreign_origin(profile, origin)) {
        return error("这是" + other->label + "服务器的授权，当前服务器是" + profile.label + "：请切换到" + other->label +
                     "，或在" + profile.label + "重新授权");
    }
    // /verify is reached only when the payload gave no usable id.
    if (who.character_id == 0) learn_from_verify(client, profile, access_token, who);
    if (who.character_id == 0) return error(std::string(kUnidentified));

    // The record is fetched with the token as Bearer authorization and the profile's datasource.
    // Its name replaces an earlier one only when non-empty, and a missing corporation_id leaves 0.
    const auto reply = client.get(profile.esi_base + "/characters/" + std::to_string(who.character_id) +
                                      "/?datasource=" + profile.datasource,
                                  {{"Authorization", bearer_authorization(access_token)}});
    if (!reply) return error("读取角色信息失败：" + reply.error());
    auto doc = json_body(*reply);
    if (!doc) return std::move(doc).take_error();
    if (const auto name = string_member(*doc, "name"); name && !name->empty()) who.name = *name;
    who.corporation_id = int_member(*doc, "corporation_id");
    return who;
}

// tokenValid holds with any refresh token regardless of expiry, or with an access token whose
// access_exp is strictly after now; access_exp equal to now counts as expired. A server without a
// binding reports unbound, invalid and empty character fields, while the configuration and server
// fields are still filled.
EsiStatus esi_status_of(const ScanorShared& shared, std::int64_t now) {
    const eve_sde::Server server = shared.server;
    const std::string key(eve_sde::server_key(server));
    const ServerProfile profile = server_profile(server);
    EsiStatus status;
    const auto& bindings = shared.options.esiBindings;
    if (const auto it = bindings.find(key); it != bindings.end()) {
        const EsiBinding& b = it->second;
        status.bound = b.character_id > 0;
        status.tokenValid = !b.refresh_token.empty() || (!b.access_token.empty() && b.access_exp > now);
        status.character = b.character_name;
        status.characterId = b.character_id;
        status.corporationId = b.corporation_id;
    }
    // configured follows the effective client config, but clientId shows only an id stored in
    // esiClients under this server's key, so configured can be true while clientId is empty.
    status.configured = !load_esi_client_config(shared.options, server).client_id.empty();
    if (const auto it = shared.options.esiClients.find(key); it != shared.options.esiClients.end())
        status.clientId = it->second.id;
    status.server = profile.key;
    status.serverLabel = profile.label;
    status.ssoHost = profile.sso_host;
    return status;
}

EsiStatus esi_status_snapshot(const Scanor& state) {
    const auto shared = state.lock();
    return esi_status_of(*shared, unix_now());
}

// OrderedJson keeps insertion order, so the keys come out in this field order.
OrderedJson esi_status_json(const EsiStatus& s) {
    OrderedJson j = OrderedJson::object();
    j["bound"] = s.bound;
    j["tokenValid"] = s.tokenValid;
    j["configured"] = s.configured;
    j["character"] = s.character;
    j["characterId"] = s.characterId;
    j["corporationId"] = s.corporationId;
    j["clientId"] = s.clientId;
    j["server"] = s.server;
    j["serverLabel"] = s.serverLabel;
    j["ssoHost"] = s.ssoHost;
    return j;
}

std::string write_esi_status(const EsiStatus& status) { return dump_compact(esi_status_json(status)); }

}  // namespace velk::services
