// Both logins end to end through the command table, against the stand-in sign-on, ESI and device
// registration: addresses, token exchange, error texts, the stored link and the link status.

#include "game_services.hpp"
#include "clock.hpp"
#include "platform/protect.hpp"
#include "services/identity.hpp"
#include "services/url.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace velk {
namespace {

using velk::testing::Answer;
using velk::testing::FakeOpener;
using velk::testing::GameServices;
using velk::testing::jwt;
using velk::testing::TempEnv;
using Json = nlohmann::json;

// The parameters of an address's query (or of any "&"-separated text), decoded.
std::map<std::string, std::string> params_of(std::string_view text) {
    // Skips through the first '?', then splits on '&' and each piece at its first '='. A piece
    // with no '=' maps to an empty value; values are url-decoded, names are not, and a repeated
    // name keeps its last value. For example "a?x=1&y&x=%20" gives x=" " and y="".
    std::map<std::string, std::string> out;
    if (const auto mark = text.find('?'); mark != std::string_view::npos) text.remove_prefix(mark + 1);
    while (!text.empty()) {
        const auto piece = text.substr(0, text.find('&'));
        const auto eq = piece.find('=');
        out[std::string(piece.substr(0, eq))] = eq == std::string_view::npos ? "" : services::url_decode(piece.substr(eq + 1));
        // The last piece has no '&' after it, and without this break remove_prefix(size + 1) would
        // step past the end of the text.
        if (piece.size() == text.size()) break;
        text.remove_prefix(piece.size() + 1);
    }
    return out;
}

// Members are built in declaration order, so env exists before services and opener, which are
// built from it; each test starts with a fresh environment and default options.
class Login : public ::testing::Test {
protected:
    TempEnv env;
    GameServices services{env};
    FakeOpener opener{env};
    Scanor state{initial_shared(Options{})};

    // The server picks the key that links and clients are stored under, e.g. "tq"; tests that
    // never call this read their link under "dawn".
    void use_server(eve_sde::Server server) { state.lock()->server = server; }
    Answer call(const std::string& name, Json args = Json::object()) {
        return velk::testing::call_command(state, name, std::move(args));
    }
    Json status() { return call("esi_status").value(); }
    std::string update_log() const {
        return TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log");
    }
    // Copies the link out while the lock is held, so the lock is released before the test compares
    // anything.
    std::optional<EsiBinding> binding(const std::string& key) {
        auto shared = state.lock();
        const auto it = shared->options.esiBindings.find(key);
        if (it == shared->options.esiBindings.end()) return std::nullopt;
        return it->second;
    }
    // esi_auth_url, then the browser's trip through the sign-on: the address it ends on.
    std::string code_callback(Json args = {{"clientId", "cid"}}) {
        // Gets an address from esi_auth_url, then lets follow_authorize play the browser, which
        // returns the address the browser lands on.
        const auto url = call("esi_auth_url", std::move(args)).value().get<std::string>();
        return services.follow_authorize(url);
    }
};

TEST_F(Login, CodeLoginFromAddressToStoredLink) {
    use_server(eve_sde::Server::Tq);
    const Json before = status();
    EXPECT_EQ(before["bound"], false);
    EXPECT_EQ(before["configured"], false);
    EXPECT_EQ(before["ssoHost"], services.sso_base().substr(7));

    // The padded client id is trimmed; the query below shows plain "cid".
    const auto url = call("esi_auth_url", {{"clientId", "  cid  "}, {"clientSecret", "sek"}}).value().get<std::string>();
    ASSERT_TRUE(url.starts_with(services.sso_base() + "/v2/oauth/authorize?response_type=code&redirect_uri=")) << url;
    const auto query = params_of(url);
    EXPECT_EQ(query.at("redirect_uri"), "http://127.0.0.1:17890/callback");
    EXPECT_EQ(query.at("client_id"), "cid");
    EXPECT_EQ(query.at("scope"), "esi-corporations.read_structures.v1");
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    // S256 PKCE: the challenge is the unpadded base64url SHA-256 of the verifier, and 32 hash
    // bytes always give 43 characters. The state is 16 lowercase hex characters.
    EXPECT_EQ(query.at("code_challenge").size(), 43u);
    EXPECT_EQ(query.at("state").size(), 16u);
    EXPECT_EQ(query.at("state").find_first_not_of("0123456789abcdef"), std::string::npos);
    // The browser is opened exactly once, at the same address the command returned.
    EXPECT_EQ(opener.opened(), std::vector<std::string>{url});
    EXPECT_EQ(status()["clientId"], "cid");
    {
        auto shared = state.lock();
        // pending_auth holds the verifier for the later exchange; the S256 of it must equal the
        // challenge that was sent, or the sign-on would refuse the code.
        ASSERT_TRUE(shared->pending_auth);
        EXPECT_EQ(shared->pending_auth->code_verifier.size(), 43u);
        EXPECT_EQ(velk::testing::s256(shared->pending_auth->code_verifier), query.at("code_challenge"));
    }

    const auto landed = services.follow_authorize(url);
    // The pasted address is trimmed of the spaces and newline around it before it is read.
    const Json linked = call("esi_auth_complete", {{"callback", "  " + landed + "\n"}}).value();
    // Both sides are dumped as nlohmann::json, which sorts object keys, so the comparison is of
    // values, not of key order.
    EXPECT_EQ(linked.dump(),
              Json::parse(R"({"bound":true,"tokenValid":true,"configured":true,"character":"Record Name",)"
                          R"("characterId":90000001,"corporationId":98000001,"clientId":"cid","server":"tq",)"
                          R"("serverLabel":"宁静","ssoHost":")" +
                          services.sso_base().substr(7) + R"("})")
                  .dump());
    // esi_status afterwards gives the same document that the completion returned.
    EXPECT_EQ(Json::parse(velk::testing::call_command(state, "esi_status").json), linked);

    const auto token = services.last("token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->params.at("grant_type"), "authorization_code");
    EXPECT_EQ(token->params.at("code"), GameServices::kCode);
    EXPECT_EQ(token->params.at("redirect_uri"), "http://127.0.0.1:17890/callback");
    EXPECT_EQ(token->params.at("client_id"), "cid");
    // With a secret, the id and secret travel in an HTTP Basic header as well as the client_id
    // parameter.
    EXPECT_EQ(token->headers.at("Authorization"), "Basic Y2lkOnNlaw==");
    EXPECT_TRUE(token->body.starts_with("grant_type=authorization_code&code=")) << token->body;

    const auto stored = binding("tq");
    ASSERT_TRUE(stored);
    // A code login keeps the refresh token only: the access token is empty and its expiry is 0.
    EXPECT_EQ(*stored, (EsiBinding{.refresh_token = services.refresh_token, .access_token = "", .access_exp = 0,
                                   .character_id = 90000001, .character_name = "Record Name",
                                   .corporation_id = 98000001, .client_id = "cid", .client_secret = "sek"}));
    EXPECT_FALSE(state.lock()->pending_auth);

    // At rest every secret is sealed; nothing secret is in the log either.
    const auto file = env.read_options_file();
    // Sealed values must be in the file, and the client id must be stored in clear beside them.
    const auto saved = Json::parse(file);
    EXPECT_TRUE(is_protected(saved["esiBindings"]["tq"]["refresh_token"].get<std::string>()));
    EXPECT_TRUE(is_protected(saved["esiBindings"]["tq"]["client_secret"].get<std::string>()));
    EXPECT_TRUE(is_protected(saved["esiClients"]["tq"]["secret"].get<std::string>()));
    EXPECT_EQ(saved["esiClients"]["tq"]["id"], "cid");
    const auto log = update_log();
    // Neither the options file nor the update log may hold any secret text, and that includes the
    // verifier sent with the exchange.
    for (const std::string& secret : {services.refresh_token, services.access_token, std::string("sek"),
                                     std::string(GameServices::kCode), token->params.at("code_verifier")}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(load_options().esiBindings.at("tq"), *stored);

    // The login is used up; the next completion asks for a new address.
    EXPECT_EQ(call("esi_auth_complete", {{"callback", landed}}).error(), "请先点「生成授权链接」");

    // Logout drops the link but keeps the saved client id and secret, in memory and on disk.
    EXPECT_EQ(call("esi_logout").json, "null");
    const Json after = status();
    EXPECT_EQ(after["bound"], false);
    EXPECT_EQ(after["tokenValid"], false);
    EXPECT_EQ(after["character"], "");
    EXPECT_EQ(after["clientId"], "cid");
    EXPECT_EQ(load_options().esiBindings.count("tq"), 0u);
    EXPECT_EQ(load_options().esiClients.at("tq").secret, "sek");
}

TEST_F(Login, CodeLoginWithoutSecretSendsNoAuthorization) {
    // A blank secret counts as none, so no Authorization header is sent. On dawn with no
    // redirectUri, the redirect is the ESI oauth2 page, not the loopback address that tq used.
    const auto landed = code_callback({{"clientId", "cid"}, {"clientSecret", "   "}});
    ASSERT_TRUE(call("esi_auth_complete", {{"callback", landed}}).ok);
    const auto token = services.last("token");
    EXPECT_EQ(token->headers.count("Authorization"), 0u);
    EXPECT_EQ(token->params.at("client_id"), "cid");
    EXPECT_EQ(token->params.at("redirect_uri"), "http://" + services.esi_base().substr(7) + "/ui/oauth2-redirect.html");
    EXPECT_EQ(binding("dawn")->client_secret, "");
}

TEST_F(Login, CodeLoginAddressArguments) {
    // With no client id given or saved, the command is refused before anything is pending or
    // opened.
    EXPECT_EQ(call("esi_auth_url").error(), "还没有填 Client ID：先在开发者网站注册应用，再把它的 Client ID 填进「ESI Client ID」框");
    EXPECT_FALSE(state.lock()->pending_auth);
    EXPECT_TRUE(opener.opened().empty());

    // The redirect argument is kept untrimmed: it is stored as given, and the address carries it
    // percent-encoded with %20 for the spaces.
    const auto first = call("esi_auth_url", {{"clientId", "cid"}, {"redirectUri", " http://h/cb "}}).value();
    const auto first_verifier = state.lock()->pending_auth->code_verifier;
    EXPECT_EQ(state.lock()->pending_auth->redirect_uri, " http://h/cb ");
    EXPECT_NE(first.get<std::string>().find("redirect_uri=%20http%3A%2F%2Fh%2Fcb%20&"), std::string::npos) << first;

    // Blank arguments keep what was saved; a second address replaces the pending login.
    const auto second = call("esi_auth_url", {{"clientId", " "}, {"clientSecret", nullptr}}).value();
    // The blank id falls back to the saved "cid"; each address gets a fresh state and verifier,
    // replacing the earlier pending login.
    EXPECT_NE(first, second);
    EXPECT_NE(params_of(first.get<std::string>()).at("state"), params_of(second.get<std::string>()).at("state"));
    EXPECT_NE(state.lock()->pending_auth->code_verifier, first_verifier);
    EXPECT_EQ(params_of(second.get<std::string>()).at("client_id"), "cid");

}

TEST_F(Login, CodeLoginPastedAddresses) {
    // An empty paste with nothing pending asks for an address first.
    EXPECT_EQ(call("esi_auth_complete", {{"callback", ""}}).error(), "请先点「生成授权链接」");
    code_callback();
    // Every exchange now fails with a known text, so the pastes that are sent can be told apart by
    // the code they carried.
    services.set_token_reply({400, R"({"error":"invalid_grant"})"});
    const char* not_an_address =
        "这不是授权后的地址：请在浏览器里授权后，复制跳转后地址栏里的整段地址（以回调地址开头，含 ?code=）再粘贴";
    // Counted so that the end can show that exactly the two pastes carrying a code reached the
    // token endpoint.
    const int exchanges = services.count("token");
    const std::string login_link =
        services.sso_base() + "/v2/oauth/authorize?response_type=code&client_id=cid&code_challenge=x";
    struct Case {
        const char* pasted;
        const char* error;  // nullptr: sent, with the code below
        const char* code;
    };
    // The code is read from the query and only percent-decoded: %2B gives "+", a literal '+' stays
    // '+', and the value runs past '#' to the next '&', giving "a+b#frag". An empty code, no code,
    // or the authorize address itself is refused. access_denied gets its own text, and other
    // errors are quoted.
    const Case cases[] = {
        {" \t", "请粘贴浏览器地址栏里的完整地址", nullptr},
        {"http://127.0.0.1:17890/callback?code=&state=1f2e", "地址里没有 code 参数", nullptr},
        {"http://127.0.0.1:17890/callback?code=ab%2Bc&state=1f2e", nullptr, "ab+c"},
        {"http://h/cb?state=1&code=a+b#frag&x", nullptr, "a+b#frag"},
        // Nothing that is no address the sign-on sent the browser to is sent on.
        {"x%41y+z", not_an_address, nullptr},
        {"http://127.0.0.1:17890/callback?state=1f2e", not_an_address, nullptr},
        {login_link.c_str(), not_an_address, nullptr},
        {"http://127.0.0.1:17890/callback?error=access_denied&state=1",
         "你取消了授权（access_denied）。需要绑定请重新点「生成授权链接」并同意。", nullptr},
        {"http://127.0.0.1:17890/callback?error=invalid_scope", "授权失败：invalid_scope", nullptr},
    };
    for (const auto& c : cases) {
        const auto answer = call("esi_auth_complete", {{"callback", c.pasted}});
        if (c.error) {
            EXPECT_EQ(answer.error(), c.error) << c.pasted;
            continue;
        }
        // A sent paste fails with the invalid_grant text set above; the pending login survives, so
        // the next case can be sent too.
        EXPECT_EQ(answer.error(), "授权码已过期或已被使用，请重新生成授权链接") << c.pasted;
        EXPECT_EQ(services.last("token")->params.at("code"), c.code) << c.pasted;
    }
    EXPECT_EQ(services.count("token"), exchanges + 2);
}

TEST_F(Login, CodeLoginTokenReplies) {
    const auto landed = code_callback();
    struct Case {
        GameServices::Reply reply;
        std::string error;
    };
    // Known error names map to their own texts, matched exactly, so "Invalid_Grant" and a
    // non-string error fall back to the quoted body. Other bodies are quoted, decoded by their
    // charset. The strict reader makes a byte-order mark or a trailing NUL count as not JSON. An
    // echoed code is masked as ***, a 200 reply names the token it lacks, and a form-encoded 200
    // gives the JSON reader's error.
    const Case cases[] = {
        {{400, R"({"error":"invalid_request"})"}, "回调地址与应用里登记的不一致"},
        {{401, R"({"error":"invalid_client","error_description":"x"})"},
         "Client ID / Secret 不对，或应用没有登记当前回调地址"},
        {{400, R"({"error":"invalid_grant"})"}, "授权码已过期或已被使用，请重新生成授权链接"},
        {{400, R"({"error":"invalid_scope"})"}, "应用没有勾选 esi-corporations.read_structures.v1"},
        {{400, R"({"error":"Invalid_Grant"})"}, R"(SSO 返回错误：{"error":"Invalid_Grant"})"},
        {{400, R"({"error":5})"}, R"(SSO 返回错误：{"error":5})"},
        {{401, "<h1>Unauthorized</h1>", "text/html"}, "SSO 返回错误：<h1>Unauthorized</h1>"},
        {{500, "\xc9\xcf\xba\xa3", "text/plain; charset=GBK"}, "SSO 返回错误：上海"},
        // Not JSON, so no error member: a byte-order mark before it, bytes after it.
        {{400, "\xEF\xBB\xBF{\"error\":\"invalid_grant\"}"}, "SSO 返回错误：\xEF\xBB\xBF{\"error\":\"invalid_grant\"}"},
        {{400, R"({"error":"invalid_grant"})" + std::string("\0x", 2)},
         R"(SSO 返回错误：{"error":"invalid_grant"})" + std::string("\0x", 2)},
        // The sign-on echoing what it was sent does not put the code on the screen.
        {{400, std::string(R"({"error":"bad","code":")") + GameServices::kCode + "\"}"},
         R"(SSO 返回错误：{"error":"bad","code":"***"})"},
        {{200, R"({"refresh_token":"r"})"}, "SSO 没有返回 access_token"},
        {{200, R"({"access_token":null,"refresh_token":"r"})"}, "SSO 没有返回 access_token"},
        {{200, R"({"access_token":"a"})"}, "SSO 没有返回 refresh_token"},
        {{200, R"(access_token=a&refresh_token=r)", "application/x-www-form-urlencoded"},
         "error decoding response body: [json.exception.parse_error.101] parse error at line 1, column 1: "
         "syntax error while parsing value - invalid literal"},
    };
    for (const auto& c : cases) {
        services.set_token_reply(c.reply);
        EXPECT_EQ(call("esi_auth_complete", {{"callback", landed}}).error(), c.error) << c.reply.body;
        // A failed completion stores nothing and keeps the login for another paste.
        EXPECT_FALSE(binding("dawn"));
        EXPECT_TRUE(state.lock()->pending_auth);
    }

    // The reader's complaint about a cut-off reply does not quote the token it was cut in.
    services.set_token_reply({200, R"({"access_token":"tok-SECRET-1)"});
    const auto cut = call("esi_auth_complete", {{"callback", landed}}).error();
    EXPECT_TRUE(cut.starts_with("error decoding response body: ")) << cut;
    EXPECT_EQ(cut.find("tok-SECRET"), std::string::npos) << cut;

    // A reply whose body is cut short after its head: a refusal reads as one with an empty body,
    // a grant gives the client's description alone.
    services.set_token_reply({400, R"({"error":"invalid_grant"})", "application/json", true});
    // The refusal's cut body reads as empty, leaving nothing after the colon.
    EXPECT_EQ(call("esi_auth_complete", {{"callback", landed}}).error(), "SSO 返回错误：");
    // A cut grant body yields the HTTP client's own description, which carries none of this
    // program's prefixes.
    services.set_token_reply({200, R"({"access_token":"a","refresh_token":"r"})", "application/json", true});
    const auto unread = call("esi_auth_complete", {{"callback", landed}}).error();
    EXPECT_FALSE(unread.empty());
    for (const char* ours : {"换取令牌失败", "SSO ", "error decoding"}) EXPECT_FALSE(unread.starts_with(ours)) << unread;
    EXPECT_FALSE(binding("dawn"));

    // Identification failures end the login the same way.
    services.set_token_reply({200, R"({"access_token":"opaque","refresh_token":"r"})"});
    // An access token that cannot be read for a character fails the login after a successful
    // exchange, and nothing is stored.
    EXPECT_EQ(call("esi_auth_complete", {{"callback", landed}}).error(), "授权成功但没能识别角色，请重新授权");
    EXPECT_FALSE(binding("dawn"));

    // Pointing dawn's sign-on at port 1 on loopback makes the exchange fail to connect, which
    // gives the connection-failure prefix; the pending login stays for a retry.
    env.set("VELKSCANOR_SSO_DAWN", "http://127.0.0.1:1");
    EXPECT_TRUE(call("esi_auth_complete", {{"callback", landed}}).error().starts_with("换取令牌失败："));
    EXPECT_TRUE(state.lock()->pending_auth);
}

TEST_F(Login, QuickLoginOnEveryServer) {
    const std::string page = services.esi_base() + "/ui/oauth2-redirect.html";
    EXPECT_EQ(status()["bound"], false);
    for (const auto server : {eve_sde::Server::Serenity, eve_sde::Server::Dawn, eve_sde::Server::Tq}) {
        const std::string key(eve_sde::server_key(server));
        use_server(server);
        // The sign-on is set to land the browser with the token in the fragment, expiring in 1199
        // seconds.
        services.set_quick_redirect_suffix("#access_token=" + services.access_token +
                                           "&token_type=Bearer&expires_in=1199&state=x");
        const auto url = call("esi_quick_url").value().get<std::string>();
        const std::string expected_start = services.sso_base() + "/v2/oauth/authorize?response_type=token&client_id=" +
                                           GameServices::kQuickClientId + "&redirect_uri=" +
                                           services::url_encode(page) + "&state=";
        ASSERT_TRUE(url.starts_with(expected_start)) << url;
        const auto query = params_of(url);
        // The quick login's state is 21 characters drawn only from the URL-safe alphabet given
        // here.
        EXPECT_EQ(query.at("state").size(), 21u);
        EXPECT_EQ(query.at("state").find_first_not_of(
                      "useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict"),
                  std::string::npos);
        // The registered device id "dev-42/x" travels percent-encoded, with its '/' as %2F.
        EXPECT_NE(url.find("&realm=ESI&scope=esi-corporations.read_structures.v1&device_id=dev-42%2Fx"),
                  std::string::npos)
            << url;
        // Only Dawn's address ends with relogin=1.
        EXPECT_EQ(url.ends_with("&relogin=1"), server == eve_sde::Server::Dawn) << url;
        EXPECT_EQ(opener.opened().back(), url);

        // Before the browser opens, a device registration goes out with a fixed device description
        // and a user agent carrying the program's version.
        const auto device = services.last("device");
        ASSERT_TRUE(device);
        EXPECT_EQ(device->target, std::string("/device/init?game_id=") + GameServices::kGameId +
                                      "&device_type=PC&system_name=Windows&system_version=10"
                                      "&resolution=1920*1080&device_model=64");
        EXPECT_EQ(device->headers.at("Origin"), "https://esi-web.example");
        EXPECT_EQ(device->headers.at("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(device->headers.at("User-Agent"), "velk-scanor/" + std::string(kVersion));

        const auto landed = services.follow_authorize(url);
        // Taken before completing, so the stored expiry must lie between before + 1199 and now +
        // 1199.
        const auto before = unix_now();
        const Json linked = call("esi_quick_complete", {{"callback", landed}}).value();
        EXPECT_EQ(linked["bound"], true);
        EXPECT_EQ(linked["tokenValid"], true);
        EXPECT_EQ(linked["character"], "Record Name");
        EXPECT_EQ(linked["server"], key);
        // A quick link shows no client id, but it stores the quick client's id, the access token,
        // and no refresh token.
        EXPECT_EQ(linked["clientId"], "");
        const auto stored = binding(key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->access_token, services.access_token);
        EXPECT_EQ(stored->refresh_token, "");
        EXPECT_EQ(stored->client_id, GameServices::kQuickClientId);
        EXPECT_GE(stored->access_exp, before + 1199);
        EXPECT_LE(stored->access_exp, unix_now() + 1199);
    }
    // The access token is sealed at rest and is found neither in the file nor in the log.
    const auto saved = Json::parse(env.read_options_file());
    EXPECT_TRUE(is_protected(saved["esiBindings"]["serenity"]["access_token"].get<std::string>()));
    EXPECT_EQ(env.read_options_file().find(services.access_token), std::string::npos);
    EXPECT_EQ(update_log().find(services.access_token), std::string::npos);

    // Logout removes only the current server's link, tq's after the loop, so dawn's survives.
    EXPECT_EQ(call("esi_logout").json, "null");
    EXPECT_EQ(status()["bound"], false);
    EXPECT_TRUE(binding("dawn"));
}

// Without the variable, serenity and dawn log in with NetEase's public client; tq has none, so its
// quick login names the variable before anything is sent.
TEST_F(Login, QuickLoginClientWithoutItsVariable) {
    // With the variable unset, dawn falls back to a built-in quick client id, and a bare
    // "#access_token=" fragment is enough to link.
    env.unset("VELKSCANOR_QUICK_CLIENT_ID");
    const auto url = call("esi_quick_url").value().get<std::string>();
    EXPECT_EQ(params_of(url).at("client_id"), "bc90aa496a404724a93f41b4f4e97761");
    ASSERT_TRUE(call("esi_quick_complete", {{"callback", "#access_token=" + services.access_token}}).ok);
    EXPECT_EQ(binding("dawn")->client_id, "bc90aa496a404724a93f41b4f4e97761");

    // tq has no built-in id, so both commands give the same refusal before any device registration
    // or browser opening.
    use_server(eve_sde::Server::Tq);
    const int devices = services.count("device");
    const std::string missing = "一键授权的应用 ID未设置：请设置环境变量 VELKSCANOR_QUICK_CLIENT_ID";
    EXPECT_EQ(call("esi_quick_url").error(), missing);
    EXPECT_EQ(call("esi_quick_complete", {{"callback", "#access_token=" + services.access_token}}).error(), missing);
    EXPECT_EQ(services.count("device"), devices);
    EXPECT_EQ(opener.opened(), std::vector<std::string>{url});
    EXPECT_FALSE(binding("tq"));
}

// Dawn's sign-on is its own: with serenity's and tq's out of reach, a code login on dawn and the
// refresh of its link both go to dawn's.
TEST_F(Login, DawnSignsOnAtItsOwnSignOn) {
    // serenity's and tq's sign-ons are made unreachable; dawn's login still succeeding shows it
    // used its own.
    env.set("VELKSCANOR_SSO_SERENITY", "http://127.0.0.1:1");
    env.set("VELKSCANOR_SSO_TQ", "http://127.0.0.1:1");
    ASSERT_TRUE(call("esi_auth_complete", {{"callback", code_callback()}}).ok);
    EXPECT_EQ(services.last("token")->params.at("grant_type"), "authorization_code");

    // The next token reply hands out a fresh access token, so esi_structures must refresh with the
    // stored refresh token before it calls ESI.
    services.set_token_reply({200, R"({"access_token":"AT-2","expires_in":1199})"});
    // The stand-in ESI has no structures list; what matters is where the refresh went.
    EXPECT_EQ(call("esi_structures").error(), "ESI 返回 404 Not Found");
    const auto refresh = services.last("token");
    EXPECT_EQ(refresh->params.at("grant_type"), "refresh_token");
    EXPECT_EQ(refresh->params.at("refresh_token"), services.refresh_token);
    // Two exchanges in total: the login's code grant and one refresh.
    EXPECT_EQ(services.count("token"), 2);
}

TEST_F(Login, QuickLoginRedirectArgument) {
    const std::string page = services.esi_base() + "/ui/oauth2-redirect.html";
    const std::pair<Json, std::string> cases[] = {
        {nullptr, page},
        {"ftp://x", page},
        {"   ", page},
        {"HTTPS://x", page},
        {"  https://my.example/cb ", "https://my.example/cb"},
        {"http://", "http://"},
    };
    for (const auto& [given, used] : cases) {
        const auto url = call("esi_quick_url", {{"redirect", given}}).value().get<std::string>();
        EXPECT_EQ(params_of(url).at("redirect_uri"), used) << given;
    }
}

TEST_F(Login, QuickLoginDeviceRegistrationFailures) {
    // A non-200 status is reported with its reason phrase, or "<unknown status code>" for 599. A
    // body that is not JSON gives the reader's error. device.id must be a non-empty string inside
    // a device object.
    const std::pair<GameServices::Reply, std::string> cases[] = {
        {{404, "gone"}, "网易设备注册接口返回 404 Not Found"},
        {{599, "{}"}, "网易设备注册接口返回 599 <unknown status code>"},
        {{200, "<html>"},
         "解析设备 ID 失败：error decoding response body: [json.exception.parse_error.101] parse error at line 1, "
         "column 1: syntax error while parsing value - invalid literal"},
        {{200, R"({"device":{}})"}, "网易设备注册接口没有返回 device.id"},
        {{200, R"({"device":{"id":""}})"}, "网易设备注册接口没有返回 device.id"},
        {{200, R"({"device":{"id":7}})"}, "网易设备注册接口没有返回 device.id"},
        {{200, R"({"device":"id"})"}, "网易设备注册接口没有返回 device.id"},
        {{200, R"([1])"}, "网易设备注册接口没有返回 device.id"},
    };
    for (const auto& [reply, text] : cases) {
        services.set_device_reply(reply);
        EXPECT_EQ(call("esi_quick_url").error(), text) << reply.body;
    }
    // A body cut short after the head: the status decides, then the body counts as unreadable.
    services.set_device_reply({503, R"({"error":"busy"})", "application/json", true});
    EXPECT_EQ(call("esi_quick_url").error(), "网易设备注册接口返回 503 Service Unavailable");
    // A cut 200 body counts as unreadable, and its description is the HTTP client's, not the JSON
    // reader's.
    services.set_device_reply({200, R"({"device":{"id":"dev-1"}})", "application/json", true});
    const auto unread = call("esi_quick_url").error();
    EXPECT_TRUE(unread.starts_with("解析设备 ID 失败：") && !unread.ends_with("：")) << unread;
    EXPECT_EQ(unread.find("error decoding"), std::string::npos) << unread;
    // An unreachable registration address gives the connection-failure prefix instead of a status.
    env.set("VELKSCANOR_DEVICE_REGISTRATION", "http://127.0.0.1:1");
    EXPECT_TRUE(call("esi_quick_url").error().starts_with("获取网易设备 ID 失败："));
    // No browser is sent anywhere when the device is not registered.
    EXPECT_TRUE(opener.opened().empty());
}

TEST_F(Login, QuickLoginPastedAddresses) {
    const std::string page = "https://esi.example/ui/oauth2-redirect.html";
    const std::string token = services.access_token;
    const char* not_logged_in =
        "授权页提示「未登录网易账号」（Missing Netease token）。请先点「清除网易登录」，再在浏览器里重新登录网易账号，然后重新点「一键授权」。";
    const char* generic =
        "授权页返回通用错误（An error has occurred）。通常是浏览器残留的旧登录会话：点「清除网易登录」→ 关掉旧页面 → 重新授权。";
    const char* no_token = "地址里没有 access_token（可能授权失败或被拒绝）";
    const char* not_an_address =
        "这不是授权后的地址：请在浏览器里授权后，复制跳转后地址栏里的整段地址（含 #access_token=）再粘贴";
    struct Case {
        std::string pasted;
        std::string error;  // empty: linked, with this lifetime
        std::int64_t lifetime = 0;
    };
    // Both query and fragment are read, and the fragment wins a repeat (q loses to f). An error
    // beats a token. A login hint in the description is matched without regard to case. expires_in
    // is clamped to 60..86400, and anything unreadable gives 1199. "%2B3600" decodes to "+3600"
    // and reads as 3600, while a literal '+' decodes to a space, so "+3600" falls back to 1199.
    // The query supplies expires_in when the fragment lacks it. A bare token is trimmed and
    // accepted.
    const Case cases[] = {
        {"  ", "请粘贴授权后地址栏整段（含 #access_token=）"},
        {page + "#error=access_denied&state=x", "你取消了授权（access_denied）。需要绑定请重新点「一键授权」并同意。"},
        {page + "#error=server_error", "授权失败：server_error"},
        {page + "#error=e1&error_description=Bad+thing%21", "授权失败：e1 · Bad thing!"},
        {page + "#error=access_denied&error_description=User+is+Not+Logged+In", not_logged_in},
        {page + "?error=x&error_description=MISSING%20NetEase%20Token", not_logged_in},
        {page + "#error=x&error_description=An+Error+Has+Occurred.", generic},
        {page + "?error=invalid_request#access_token=" + token, "授权失败：invalid_request"},
        {page + "?error=q#error=f", "授权失败：f"},
        // The query ends where the fragment starts, so the token never rides along in a message.
        {page + "?error=e&error_description=d#access_token=" + token, "授权失败：e · d"},
        {page + "#error=&state=x", no_token},
        {page + "#state=x", no_token},
        {"a.b", not_an_address},
        {"a.b.c.d", not_an_address},
        {"Pilot One", not_an_address},
        {services.sso_base() + "/v2/oauth/authorize?response_type=token&client_id=x&state=y", not_an_address},
        {page + "#access_token=" + token + "&expires_in=1199", "", 1199},
        {page + "#access_token=" + token + "&expires_in=5", "", 60},
        {page + "#access_token=" + token + "&expires_in=999999", "", 86400},
        {page + "#access_token=" + token + "&expires_in=abc", "", 1199},
        {page + "#access_token=" + token + "&expires_in=%2B3600", "", 3600},
        {page + "#access_token=" + token + "&expires_in=+3600", "", 1199},
        {page + "#access_token=" + token, "", 1199},
        {page + "?expires_in=600#access_token=" + token, "", 600},
        {page + "?access_token=" + token + "&expires_in=-5", "", 60},
        {"  " + token + "  ", "", 1199},
    };
    for (const auto& c : cases) {
        // Cleared each round, so a link left by an earlier success cannot mask a failure case.
        state.lock()->options.esiBindings.clear();
        const auto before = unix_now();
        const auto answer = call("esi_quick_complete", {{"callback", c.pasted}});
        if (!c.error.empty()) {
            EXPECT_EQ(answer.error(), c.error) << c.pasted;
            EXPECT_FALSE(binding("dawn")) << c.pasted;
            continue;
        }
        ASSERT_TRUE(answer.ok) << c.pasted << ": " << answer.json;
        const auto stored = binding("dawn");
        ASSERT_TRUE(stored) << c.pasted;
        EXPECT_EQ(stored->access_token, token) << c.pasted;
        EXPECT_GE(stored->access_exp, before + c.lifetime) << c.pasted;
        EXPECT_LE(stored->access_exp, unix_now() + c.lifetime) << c.pasted;
    }
}

// A quick login over a code link drops the refresh token, both in memory and in the file.
TEST_F(Login, QuickLoginReplacesACodeLogin) {
    ASSERT_TRUE(call("esi_auth_complete", {{"callback", code_callback()}}).ok);
    EXPECT_EQ(binding("dawn")->refresh_token, services.refresh_token);
    const auto linked = call("esi_quick_complete", {{"callback", "#access_token=" + services.access_token}}).value();
    EXPECT_EQ(linked["tokenValid"], true);
    EXPECT_EQ(binding("dawn")->refresh_token, "");
    EXPECT_EQ(load_options().esiBindings.at("dawn").refresh_token, "");

    // An expired quick link no longer counts as a valid token.
    state.lock()->options.esiBindings["dawn"].access_exp = unix_now();
    // An expiry equal to now already counts as invalid, while the link itself still counts as
    // bound.
    EXPECT_EQ(status()["tokenValid"], false);
    EXPECT_EQ(status()["bound"], true);
}

// Stored texts that did not open at start-up stay through every save; a new link, a logout and a
// new client secret each replace theirs, through the commands themselves.
TEST_F(Login, ANewLinkALogoutAndANewClientSecretReplaceTextsThatDidNotOpen) {
    // The "enc1:" values here do not open, so loading keeps them as text; the later checks show
    // which commands replace or drop them.
    const std::string file = R"({"sound":true,"toast":true,"criticalJumps":2,"warnJumps":6,"onlyHostile":true,)"
                             R"("cooldownSecs":120,"server":"dawn","autostart":false,)"
                             R"("esiClients":{"dawn":{"id":"cid","secret":"enc1:AAAA"}},)"
                             R"("esiBindings":{"dawn":{"refresh_token":"enc1:AAAB","character_id":6},)"
                             R"("tq":{"refresh_token":"enc1:AAAC","character_id":7}}})";
    // Rewrites the file and reloads it, so each phase starts from the same unopened texts.
    const auto start = [&] {
        env.write_options_file(file);
        state.lock()->options = load_options();
    };
    start();
    // Gives "-" when the map has no entry for the key, so a removed binding can be told from an
    // empty field.
    const auto stored = [&](const char* map, const char* key, const char* field) {
        const Json saved = Json::parse(env.read_options_file());
        return saved[map].contains(key) ? saved[map][key][field].get<std::string>() : std::string("-");
    };

    const auto linked = call("esi_quick_complete", {{"callback", "#access_token=" + services.access_token}}).value();
    EXPECT_EQ(linked["tokenValid"], true);
    // The new link empties dawn's unopened refresh text; the client secret and tq's link are left
    // as they were.
    EXPECT_EQ(stored("esiBindings", "dawn", "refresh_token"), "") << "the new link took the old link's token";
    EXPECT_TRUE(is_protected(stored("esiBindings", "dawn", "access_token")));
    EXPECT_EQ(stored("esiClients", "dawn", "secret"), "enc1:AAAA");
    EXPECT_EQ(stored("esiBindings", "tq", "refresh_token"), "enc1:AAAC");

    // A link whose token did not open, logged out: the binding goes, the text with it.
    start();
    // Logout drops dawn's binding and its unopened text, while tq's text stays.
    EXPECT_EQ(call("esi_logout").json, "null");
    EXPECT_EQ(stored("esiBindings", "dawn", "refresh_token"), "-");
    EXPECT_EQ(stored("esiBindings", "tq", "refresh_token"), "enc1:AAAC");

    // The new secret is sealed on save and opens back to "sek2"; tq's unopened text is still
    // carried through.
    EXPECT_EQ(call("esi_save_client", {{"clientId", "cid"}, {"clientSecret", "sek2"}}).json, "null");
    EXPECT_EQ(unprotect_secret(stored("esiClients", "dawn", "secret")).value(), "sek2");
    EXPECT_EQ(load_options().esiClients.at("dawn"), (EsiClient{"cid", "sek2"}));
    EXPECT_EQ(stored("esiBindings", "tq", "refresh_token"), "enc1:AAAC");
}

// The account rows of the command table: where each body runs, and its argument keys, required
// or optional, refused before the body does anything.
TEST_F(Login, AccountCommandRows) {
    const std::pair<std::string_view, CommandMode> modes[] = {
        {"esi_status", CommandMode::Sync},          {"esi_save_client", CommandMode::Sync},
        {"esi_logout", CommandMode::Sync},          {"esi_open_logoff", CommandMode::Sync},
        {"open_external", CommandMode::Sync},       {"esi_auth_url", CommandMode::Sync},
        {"esi_auth_complete", CommandMode::Async},  {"esi_quick_url", CommandMode::Async},
        {"esi_quick_complete", CommandMode::Async},
    };
    for (const auto& [name, mode] : modes) {
        // The table is fetched again for each row.
        const auto table = command_table();
        // A named copy: the sanitizer builds' clang cannot capture a structured binding.
        const std::string_view wanted = name;
        const auto row = std::find_if(table.begin(), table.end(), [&](const CommandEntry& e) { return e.name == wanted; });
        ASSERT_NE(row, table.end()) << name;
        EXPECT_EQ(row->mode, mode) << name;
    }

    struct Case {
        const char* name;
        Json args;
        const char* key;
        std::string reason;
    };
    // A missing required key and a wrong type give different reasons. A null secret is refused by
    // esi_save_client, though esi_auth_url accepts one as "keep the saved value".
    const Case cases[] = {
        {"esi_save_client", {{"clientSecret", "s"}}, "clientId", "command esi_save_client missing required key clientId"},
        {"esi_save_client", {{"clientId", "i"}, {"clientSecret", nullptr}}, "clientSecret",
         "invalid type: null, expected a string"},
        {"open_external", {{"url", 5}}, "url", "invalid type: integer `5`, expected a string"},
        {"esi_auth_url", {{"clientId", 5}}, "clientId", "invalid type: integer `5`, expected a string"},
        {"esi_auth_url", {{"clientId", "c"}, {"clientSecret", true}}, "clientSecret",
         "invalid type: boolean `true`, expected a string"},
        {"esi_auth_url", {{"clientId", "c"}, {"clientSecret", "s"}, {"redirectUri", Json::array()}}, "redirectUri",
         "invalid type: sequence, expected a string"},
        {"esi_auth_complete", Json::object(), "callback", "command esi_auth_complete missing required key callback"},
        {"esi_quick_url", {{"redirect", 1}}, "redirect", "invalid type: integer `1`, expected a string"},
        {"esi_quick_complete", {{"callback", nullptr}}, "callback", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        // Every refusal has the same shape: the key, the command, then the reason.
        EXPECT_EQ(call(c.name, c.args).error(),
                  std::string("invalid args `") + c.key + "` for command `" + c.name + "`: " + c.reason)
            << c.name << " " << c.args.dump();
    }
    // None of the refused calls got as far as its body.
    EXPECT_TRUE(state.lock()->options.esiClients.empty());
    EXPECT_FALSE(state.lock()->pending_auth);
    EXPECT_TRUE(opener.opened().empty());
    EXPECT_EQ(services.count("device"), 0);
}

TEST_F(Login, ClientAndLogoffCommands) {
    // Id and secret are trimmed. esi.json also gets the client id, but never the secret.
    EXPECT_EQ(call("esi_save_client", {{"clientId", " id "}, {"clientSecret", "\tsec "}}).json, "null");
    EXPECT_EQ(load_options().esiClients.at("dawn"), (EsiClient{"id", "sec"}));
    const std::string esi_json = TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "esi.json");
    EXPECT_NE(esi_json.find(R"("client_id": "id")"), std::string::npos) << esi_json;
    EXPECT_EQ(esi_json.find("sec\""), std::string::npos) << esi_json;
    EXPECT_EQ(status()["configured"], true);
    // Empty strings are stored as they are, and an empty id makes the client count as not
    // configured.
    EXPECT_EQ(call("esi_save_client", {{"clientId", ""}, {"clientSecret", ""}}).json, "null");
    EXPECT_EQ(load_options().esiClients.at("dawn"), (EsiClient{"", ""}));
    EXPECT_EQ(status()["configured"], false);
    EXPECT_TRUE(call("esi_save_client", {{"clientId", "x"}}).error().ends_with("missing required key clientSecret"));

    // The logoff address is built from the sign-on base and opened in the browser.
    const auto logoff = call("esi_open_logoff").value().get<std::string>();
    EXPECT_EQ(logoff, services.sso_base() + "/account/logoff");
    EXPECT_EQ(opener.opened(), std::vector<std::string>{logoff});

    // A save that fails is reported, and the change stays in memory.
    std::filesystem::remove(env.options_file());
    // The options file path becomes a directory, so any save fails: esi_save_client reports it but
    // keeps the change in memory, and logout reports it too.
    std::filesystem::create_directories(env.options_file() / "in-the-way");
    EXPECT_FALSE(call("esi_save_client", {{"clientId", "kept"}, {"clientSecret", ""}}).ok);
    EXPECT_EQ(state.lock()->options.esiClients.at("dawn").id, "kept");
    EXPECT_FALSE(call("esi_logout").ok);
}

}  // namespace
}  // namespace velk
