/*
 * Links a character to the current server's ESI through two flows, and both end with the user
 * pasting the browser's final address. In the code flow, esi_auth_url stores any client id and
 * secret given, creates a PKCE verifier and challenge, and keeps the login in the shared state's
 * pending_auth. esi_auth_complete then copies that pending login under the lock, extracts the
 * code, exchanges it at the token endpoint, identifies the character and stores a binding holding
 * the refresh token. In the quick flow, esi_quick_url registers a device and opens an
 * implicit-token address with a random state, and esi_quick_complete takes the access token from
 * the pasted address. Both completions write the binding under the server key, save the options
 * and return a fresh status.
 */
#include "services/login.hpp"

#include "base64.hpp"
#include "clock.hpp"
#include "options.hpp"
#include "services/browser.hpp"
#include "services/esi_config.hpp"
#include "services/hosts.hpp"
#include "services/http.hpp"
#include "services/profile.hpp"
#include "services/url.hpp"

#include <zid_orize/dict.hpp>
#include <zid_orize/utf8.hpp>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>

namespace velk::services {
namespace {

using namespace std::chrono_literals;

// Limits passed to HttpClient::build: the longer one for the token exchange and identification,
// the shorter one for device registration.
constexpr auto kLoginLimit = 25s;
constexpr auto kDeviceLimit = 15s;

constexpr std::string_view kQuickStateAlphabet = "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict";
// Lifetime in seconds assumed when the pasted address has no readable expires_in; it is clamped
// like any other value.
constexpr std::int64_t kDefaultLifetime = 1199;

void random_bytes(void* out, std::size_t n) {
    // Idempotent and safe from any thread; the generator needs it before its first use.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    randombytes_buf(out, n);
}

template <std::size_t N>
std::string_view as_text(const std::array<unsigned char, N>& bytes) {
    // Views the array's bytes as text without copying, so base64_encode can take raw random or
    // digest bytes.
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Two lowercase hex digits per byte, high nibble first: {0x0f, 0xa0} gives "0fa0". The 8 state
// bytes therefore become 16 characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(zid_orize::trim_unicode_space(text)); }

bool is_web_address(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

// Texts from the sign-on are shown to the user; none of our own secrets may ride along in them.
std::string redact(std::string text, std::initializer_list<std::string_view> secrets) {
    // Empty secrets are skipped, since an empty search would match at every position. Each
    // occurrence becomes "***" and the search resumes just past it: "x=abc&y=abc" with secret
    // "abc" gives "x=***&y=***".
    for (const auto secret : secrets) {
        if (secret.empty()) continue;
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

// `body` is the reply's text; one that could not be read counts as empty.
std::string token_error_text(const std::string& body, std::string_view code, const PendingAuth& pending) {
    std::optional<std::string> kind;
    // Read like every other reply body; text that is not JSON is shown as it came.
    if (const auto doc = parse_json_strict(body); doc && doc->is_object()) {
        if (const auto it = doc->find("error"); it != doc->end() && it->is_string()) kind = it->get<std::string>();
    }
    // Known OAuth error kinds map to fixed hints. Any other kind, or a body that is not a JSON
    // object with a string "error", shows the raw body with the code, verifier and secret masked.
    if (kind == "invalid_request") return "回调地址与应用里登记的不一致";
    if (kind == "invalid_client") return "Client ID / Secret 不对，或应用没有登记当前回调地址";
    if (kind == "invalid_grant") return "授权码已过期或已被使用，请重新生成授权链接";
    if (kind == "invalid_scope") return "应用没有勾选 esi-corporations.read_structures.v1";
    return "SSO 返回错误：" + redact(body, {code, pending.code_verifier, pending.client_secret});
}

// What the paste box gets when the text pasted is no address the sign-on sent the browser to.
constexpr std::string_view kNotCodeAddress =
    "这不是授权后的地址：请在浏览器里授权后，复制跳转后地址栏里的整段地址（以回调地址开头，含 ?code=）再粘贴";
constexpr std::string_view kNotTokenAddress =
    "这不是授权后的地址：请在浏览器里授权后，复制跳转后地址栏里的整段地址（含 #access_token=）再粘贴";

// The login page itself, copied back instead of the address it led to.
bool is_authorize_address(std::string_view text) {
    return is_web_address(text) && text.find("/oauth/authorize") != std::string_view::npos;
}

// The code of a pasted address. Text without one is refused here, before anything is sent: the
// sign-on's own answer to a wrong code tells the player nothing.
Result<std::string> code_of(std::string_view pasted) {
    // "code=" is looked for anywhere in the pasted text, not only in the query.
    const auto at = pasted.find("code=");
    // Text with no code, or the authorize page itself, gets the sign-on's error parameter
    // explained if the query before any '#' carries one, and the generic hint otherwise.
    if (at == std::string_view::npos || is_authorize_address(pasted)) {
        const auto mark = pasted.find('?');
        const std::string_view query = mark == std::string_view::npos ? std::string_view() : pasted.substr(mark + 1);
        if (const auto kind = query_param(query.substr(0, query.find('#')), "error")) {
            if (*kind == "access_denied") return error("你取消了授权（access_denied）。需要绑定请重新点「生成授权链接」并同意。");
            return error("授权失败：" + *kind);
        }
        return error(std::string(kNotCodeAddress));
    }
    std::string_view value = pasted.substr(at + 5);
    value = value.substr(0, value.find('&'));
    std::string code = url_decode(value);
    if (code.empty()) return error("地址里没有 code 参数");
    return code;
}

// The binding replaces any earlier one for the server's key. The lock is held through the save and
// released on return, so the caller may lock again afterwards. Unlike the saves in esi_auth_url, a
// failed save here is reported.
Status store_binding(const Scanor& state, eve_sde::Server server, EsiBinding binding, bool clear_pending) {
    auto shared = state.lock();
    shared->options.esiBindings[std::string(eve_sde::server_key(server))] = std::move(binding);
    if (clear_pending) shared->pending_auth.reset();
    return save_options(shared->options);
}

}  // namespace

Result<std::string> esi_auth_url(const Scanor& state, const std::optional<std::string>& client_id,
                                 const std::optional<std::string>& client_secret,
                                 const std::optional<std::string>& redirect_uri) {
    auto shared = state.lock();
    const eve_sde::Server server = shared->server;
    const std::string key(eve_sde::server_key(server));

    // A save that fails here is not the login's concern; the values stay in memory.
    if (client_id) {
        // Blank or absent values leave the stored id untouched, so the form can be resubmitted
        // without retyping.
        if (auto id = trimmed(*client_id); !id.empty()) {
            shared->options.esiClients[key].id = std::move(id);
            (void)save_options(shared->options);
        }
    }
    if (client_secret) {
        if (auto secret = trimmed(*client_secret); !secret.empty()) {
            shared->options.esiClients[key].secret = std::move(secret);
            (void)save_options(shared->options);
        }
    }

    EsiClientConfig cfg = load_esi_client_config(shared->options, server);
    // A non-blank redirect from the caller replaces the configured one for this login only: it
    // goes into pending_auth but not into the saved options.
    if (redirect_uri && !trimmed(*redirect_uri).empty()) cfg.redirect = *redirect_uri;
    if (cfg.client_id.empty()) return error("还没有填 Client ID：先在开发者网站注册应用，再把它的 Client ID 填进「ESI Client ID」框");
    const ServerProfile profile = server_profile(server);
    if (auto st = profile.require_sso(); !st) return std::move(st).take_error();

    // The verifier is 32 random bytes in URL-safe Base64 without padding, which is 43 characters.
    // The challenge is the SHA-256 of those 43 characters, again 32 bytes and 43 characters, as
    // the S256 method sent below requires.
    std::array<unsigned char, 32> verifier_bytes{};
    random_bytes(verifier_bytes.data(), verifier_bytes.size());
    std::string verifier = base64_encode(as_text(verifier_bytes), Base64::UrlSafeNoPad);
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    const std::string challenge = base64_encode(as_text(digest), Base64::UrlSafeNoPad);
    // Eight random bytes, sent as a 16-character hex state.
    std::array<unsigned char, 8> state_bytes{};
    random_bytes(state_bytes.data(), state_bytes.size());

    const std::string url = profile.authorize_endpoint + "?response_type=code&redirect_uri=" +
                            url_encode(cfg.redirect) + "&client_id=" + url_encode(cfg.client_id) +
                            "&scope=" + url_encode(kLoginScope) + "&code_challenge=" + challenge +
                            "&code_challenge_method=S256&state=" + hex(state_bytes.data(), state_bytes.size());

    // Any earlier pending login is replaced, so only the newest address can be completed. A code
    // from an older address is then exchanged with the wrong verifier.
    shared->pending_auth = PendingAuth{cfg.client_id, cfg.client_secret, cfg.redirect, std::move(verifier)};
    // The address is returned whether or not a browser came up.
    (void)open_in_browser(url);
    return url;
}

Result<EsiStatus> esi_auth_complete(const Scanor& state, std::string_view callback) {
    std::optional<PendingAuth> pending;
    eve_sde::Server server;
    {
        auto shared = state.lock();
        // Copied out so the lock is released before any network request. The server is read at the
        // same moment, so a later server switch does not change this completion.
        pending = shared->pending_auth;
        server = shared->server;
    }
    if (!pending) return error("请先点「生成授权链接」");
    const std::string pasted = trimmed(callback);
    if (pasted.empty()) return error("请粘贴浏览器地址栏里的完整地址");
    auto code = code_of(pasted);
    if (!code) return std::move(code).take_error();

    const ServerProfile profile = server_profile(server);
    if (auto st = profile.require_sso(); !st) return std::move(st).take_error();
    auto client = HttpClient::build(kLoginLimit);
    if (!client) return std::move(client).take_error();

    HttpFields headers;
    // Basic authorization is added only when a secret was configured; without one, the client id
    // in the form body is all that names the application.
    if (!pending->client_secret.empty())
        headers.emplace_back("Authorization", basic_authorization(pending->client_id, pending->client_secret));
    HttpHead head;
    auto reply = client->send(form_request(profile.token_endpoint,
                                           {{"grant_type", "authorization_code"},
                                            {"code", *code},
                                            {"redirect_uri", pending->redirect_uri},
                                            {"client_id", pending->client_id},
                                            {"code_verifier", pending->code_verifier}},
                                           std::move(headers)),
                              head);
    // No status means no answer arrived at all. A non-success answer is explained from its body
    // even when that body could only be partly read.
    const auto status = answered_status(reply, head);
    if (!status) return error("换取令牌失败：" + reply.error());
    if (!success_status(*status)) {
        return error(token_error_text(reply ? reply->text() : std::string(), *code, *pending));
    }
    // A yes whose body did not arrive whole: the client's description.
    if (!reply) return std::move(reply).take_error();

    auto doc = json_body(*reply);
    if (!doc) return std::move(doc).take_error();
    const auto access = doc->find("access_token");
    // Both tokens must be strings, though only the refresh token is stored.
    if (access == doc->end() || !access->is_string()) return error("SSO 没有返回 access_token");
    const auto refresh = doc->find("refresh_token");
    if (refresh == doc->end() || !refresh->is_string()) return error("SSO 没有返回 refresh_token");

    auto who = identify_character(*client, profile, access->get<std::string>());
    if (!who) return std::move(who).take_error();

    EsiBinding binding;
    binding.refresh_token = refresh->get<std::string>();
    binding.character_id = who->character_id;
    binding.character_name = who->name;
    binding.corporation_id = who->corporation_id;
    binding.client_id = pending->client_id;
    binding.client_secret = pending->client_secret;
    // true clears pending_auth, so the same verifier is not offered for another exchange.
    if (auto saved = store_binding(state, server, std::move(binding), true); !saved) {
        return std::move(saved).take_error();
    }
    // Runs after store_binding has released the lock, since the snapshot takes the lock itself.
    return esi_status_snapshot(state);
}

Result<HttpRequest> device_registration_request() {
    // Each of the three host settings is required, and the first missing one stops the build.
    auto host = required_host_setting(HostSetting::DeviceRegistration);
    if (!host) return std::move(host).take_error();
    auto game = required_host_setting(HostSetting::NeteaseGameId);
    if (!game) return std::move(game).take_error();
    auto origin = required_host_setting(HostSetting::EsiWebOrigin);
    if (!origin) return std::move(origin).take_error();
    return get_request(*host + "/device/init?game_id=" + url_encode(*game) +
                           "&device_type=PC&system_name=Windows&system_version=10&resolution=1920*1080&device_model=64",
                       {{"Origin", *origin}, {"Content-Type", "application/x-www-form-urlencoded"}});
}

std::string quick_login_address(const ServerProfile& profile, std::string_view client_id, std::string_view redirect,
                                std::string_view state, std::string_view device) {
    // Only the redirect, scope and device are URL-encoded; the client id and state are inserted as
    // given.
    std::string url = profile.authorize_endpoint + "?response_type=token&client_id=" + std::string(client_id) +
                      "&redirect_uri=" + url_encode(redirect) + "&state=" + std::string(state) +
                      "&realm=ESI&scope=" + url_encode(kLoginScope) + "&device_id=" + url_encode(device);
    // Dawn's sign-on is asked for a login afresh.
    if (profile.key == eve_sde::server_key(eve_sde::Server::Dawn)) url += "&relogin=1";
    return url;
}

namespace {

// A 64-bit draw per character: one with bit 57 set is thrown away, the top six bits of the others
// pick the character.
std::string quick_login_state() {
    std::string out;
    while (out.size() < 21) {
        std::uint64_t v = 0;
        random_bytes(&v, sizeof v);
        if ((v >> 57) & 1) continue;
        // v >> 58 is 0 to 63, so each accepted draw picks one of the alphabet's first 64
        // characters, and 21 accepted draws make the state.
        out += kQuickStateAlphabet[v >> 58];
    }
    return out;
}

Result<std::string> device_id(const HttpClient& client) {
    auto request = device_registration_request();
    if (!request) return std::move(request).take_error();
    HttpHead head;
    const auto reply = client.send(*request, head);
    // The status is judged before the body, so a refusal reports its status code rather than a
    // parse failure.
    const auto status = answered_status(reply, head);
    if (!status) return error("获取网易设备 ID 失败：" + reply.error());
    if (!success_status(*status)) return error("网易设备注册接口返回 " + status_text(*status));
    // The body that did not arrive whole is a body that cannot be read.
    if (!reply) return error("解析设备 ID 失败：" + reply.error());
    auto doc = json_body(*reply);
    if (!doc) return error("解析设备 ID 失败：" + doc.error());
    const Json* id = nullptr;
    if (const auto device = doc->find("device"); device != doc->end() && device->is_object()) {
        if (const auto it = device->find("id"); it != device->end()) id = &*it;
    }
    // device.id must be a non-empty string; a missing device object, a number or "" all fail.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty())
        return error("网易设备注册接口没有返回 device.id");
    return id->get<std::string>();
}

// The sign-on's error in one parameter source, explained.
std::optional<std::string> sso_error(std::string_view source) {
    // No error parameter means no error. The description is lowercased and checked for known
    // phrases before the kind, so "error=access_denied&error_description=Not logged in" gets the
    // not-logged-in hint.
    const auto kind = query_param(source, "error");
    if (!kind) return std::nullopt;
    const std::string description = query_param(source, "error_description").value_or("");
    const std::string lowered = zid_orize::unicode_lower(description);
    if (lowered.find("missing netease token") != std::string::npos || lowered.find("not logged in") != std::string::npos)
        return "授权页提示「未登录网易账号」（Missing Netease token）。请先点「清除网易登录」，再在浏览器里重新登录网易账号，然后重新点「一键授权」。";
    if (lowered.find("an error has occurred") != std::string::npos)
        return "授权页返回通用错误（An error has occurred）。通常是浏览器残留的旧登录会话：点「清除网易登录」→ 关掉旧页面 → 重新授权。";
    if (*kind == "access_denied") return "你取消了授权（access_denied）。需要绑定请重新点「一键授权」并同意。";
    if (!description.empty()) return "授权失败：" + *kind + " · " + description;
    return "授权失败：" + *kind;
}

// Exactly two dots, as in "a.b.c"; "a.b" and "a.b.c.d" fail.
bool has_three_parts(std::string_view text) { return std::count(text.begin(), text.end(), '.') == 2; }

}  // namespace

Result<std::string> esi_quick_url(const Scanor& state, const std::optional<std::string>& redirect) {
    const eve_sde::Server server = state.lock()->server;
    const ServerProfile profile = server_profile(server);

    std::string redirect_address;
    // The caller's redirect is used only when, trimmed, it is an http(s) address. Otherwise the
    // profile's redirect page is used, which needs the ESI settings.
    if (redirect && is_web_address(trimmed(*redirect))) {
        redirect_address = trimmed(*redirect);
    } else {
        if (auto st = profile.require_esi(); !st) return std::move(st).take_error();
        redirect_address = profile.redirect_page;
    }
    if (auto st = profile.require_sso(); !st) return std::move(st).take_error();
    // The client id is looked up before the device is registered, so a missing one costs no
    // request.
    auto client_id = quick_client_id(server);
    if (!client_id) return std::move(client_id).take_error();

    auto client = HttpClient::build(kDeviceLimit);
    if (!client) return std::move(client).take_error();
    auto device = device_id(*client);
    if (!device) return std::move(device).take_error();

    const std::string url = quick_login_address(profile, *client_id, redirect_address, quick_login_state(), *device);
    (void)open_in_browser(url);
    return url;
}

Result<EsiStatus> esi_quick_complete(const Scanor& state, std::string_view callback) {
    const std::string pasted = trimmed(callback);
    if (pasted.empty()) return error("请粘贴授权后地址栏整段（含 #access_token=）");

    std::string_view fragment;
    if (const auto hash = pasted.find('#'); hash != std::string::npos) {
        fragment = std::string_view(pasted).substr(hash + 1);
        // The fragment ends at a second '#', if there is one.
        fragment = fragment.substr(0, fragment.find('#'));
    }
    // The query stops at the fragment: read to the end, its last value would swallow the fragment
    // and put the access token into the error shown to the user.
    std::string_view query;
    if (const auto mark = pasted.find('?'); mark != std::string::npos) {
        query = std::string_view(pasted).substr(mark + 1);
        query = query.substr(0, query.find('#'));
    }

    // Both sources are searched for an error before any token is looked for.
    for (const auto source : {fragment, query}) {
        // The fragment is searched before the query, so when both carry an error, the fragment's
        // is shown.
        if (auto failed = sso_error(source)) return error(std::move(*failed));
    }

    std::string token;
    std::int64_t lifetime = kDefaultLifetime;
    // The fragment is searched first, then the query. expires_in is looked up the same way,
    // independently of where the token was found.
    auto found = query_param(fragment, "access_token");
    if (!found) found = query_param(query, "access_token");
    if (found) {
        token = std::move(*found);
        auto expires = query_param(fragment, "expires_in");
        if (!expires) expires = query_param(query, "expires_in");
        // "3600" gives 3600; an unreadable value such as "abc" keeps the default.
        if (expires) lifetime = read_decimal_i64(*expires).value_or(kDefaultLifetime);
    } else if (pasted.find('=') == std::string::npos && has_three_parts(pasted)) {
        token = pasted;
    } else if (!is_web_address(pasted) || is_authorize_address(pasted)) {
        return error(std::string(kNotTokenAddress));
    } else {
        return error("地址里没有 access_token（可能授权失败或被拒绝）");
    }

    // The server is read under a brief lock only after the paste has been parsed.
    const eve_sde::Server server = state.lock()->server;
    const ServerProfile profile = server_profile(server);
    auto client_id = quick_client_id(server);
    if (!client_id) return std::move(client_id).take_error();
    auto client = HttpClient::build(kLoginLimit);
    if (!client) return std::move(client).take_error();
    auto who = identify_character(*client, profile, token);
    if (!who) return std::move(who).take_error();

    EsiBinding binding;
    binding.access_token = std::move(token);
    // The lifetime is clamped to 60–86400 seconds: 1199 stays 1199, 5 becomes 60, 100000 becomes
    // 86400, and "-3" becomes 60.
    binding.access_exp = unix_now() + std::clamp<std::int64_t>(lifetime, 60, 86400);
    binding.character_id = who->character_id;
    binding.character_name = who->name;
    binding.corporation_id = who->corporation_id;
    // This binding has no refresh token and no secret, only the access token and the built-in
    // client id.
    binding.client_id = std::move(client_id).value();
    // false leaves any pending code login untouched, so it can still be completed.
    if (auto saved = store_binding(state, server, std::move(binding), false); !saved) {
        return std::move(saved).take_error();
    }
    return esi_status_snapshot(state);
}

}  // namespace velk::services
