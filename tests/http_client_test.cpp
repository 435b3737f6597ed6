// The web-service client against a stand-in server on 127.0.0.1, and the server profiles with
// their host settings.

#include "services/http.hpp"
#include "services/login.hpp"
#include "services/profile.hpp"
#include "stand_in.hpp"
#include "temp_env.hpp"
#include "version.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <chrono>
#include <fstream>
#include <iterator>
#include <numeric>
#include <thread>

namespace velk::services {
namespace {

using namespace std::chrono_literals;

using velk::testing::StandIn;

// Runs one POST through the whole client against a local server, then checks on the server side
// what was sent and on the client side what was kept of the reply.
TEST(HttpClient, SendsTheUserAgentFormBodyAndBasicAuthorization) {
    httplib::Server server;
    std::string agent, type, auth, body;
    // The handler copies each header and the body into the captured strings, so the checks after
    // the call see what crossed the wire rather than what the client meant to send.
    server.Post("/v2/oauth/token", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        type = req.get_header_value("Content-Type");
        auth = req.get_header_value("Authorization");
        body = req.body;
        // A 201 status with an extra header shows two things: success() covers more than 200, and
        // reply headers are kept.
        res.status = 201;
        res.set_header("X-Extra", "yes");
        res.set_content(R"({"ok":true})", "application/json");
    });
    StandIn stand_in(server);

    auto client = HttpClient::build(5s);
    ASSERT_TRUE(client) << client.error();
    // The code value mixes a space, reserved characters and a non-ASCII letter, so every class of
    // character goes through the form encoding at once.
    auto reply = client->post_form(stand_in.base() + "/v2/oauth/token",
                                   {{"grant_type", "authorization_code"}, {"code", "a b&c=d/é"}},
                                   {{"Authorization", basic_authorization("id", "s3cret")}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 201);
    EXPECT_TRUE(reply->success());
    EXPECT_EQ(reply->body, R"({"ok":true})");
    // The header is asked for in mixed case, so lookup must ignore case, as HTTP header names do.
    EXPECT_EQ(reply->header("x-EXTRA"), "yes");
    // The one version constant, also in what every request says of us.
    EXPECT_EQ(agent, "velk-scanor/" + std::string(kVersion));
    EXPECT_EQ(type, "application/x-www-form-urlencoded");
    EXPECT_EQ(auth, "Basic aWQ6czNjcmV0");
    // Worked through: the space becomes "+", "&", "=" and "/" become %26, %3D and %2F, and é goes
    // out as its two UTF-8 bytes %C3%A9. Without this the value's "&" and "=" would split into
    // extra form fields.
    EXPECT_EQ(body, "grant_type=authorization_code&code=a+b%26c%3Dd%2F%C3%A9");
}

// Separates two failure paths. An HTTP error status is still a reply for the caller to inspect,
// while a timeout or an unsupported scheme yields no reply at all.
TEST(HttpClient, AnyStatusIsAReplyAndTransportFailuresAreErrors) {
    httplib::Server server;
    server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    StandIn stand_in(server);
    // 400 ms is well under the slow handler's 1500 ms sleep, so that request must time out.
    auto client = HttpClient::build(400ms);
    ASSERT_TRUE(client);

    auto missing = client->get(stand_in.base() + "/missing");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->success());

    const auto started = std::chrono::steady_clock::now();
    auto slow = client->get(stand_in.base() + "/slow");
    EXPECT_FALSE(slow);
    // Under 1400 ms proves the client gave up on its own timeout instead of waiting for the
    // handler's late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1400ms);

    // A scheme other than HTTP must come back as a failure rather than be fetched.
    auto other_scheme = client->get("file:///etc/passwd");
    EXPECT_FALSE(other_scheme);
}

// What a player reads when a request gets no answer: the cause in Chinese, the host named, none
// of the library's English. Real failures first, then every kind as the library reports it.
TEST(HttpClient, TransportFailuresReadAsTheirCauseWithTheHost) {
    httplib::Server server;
    server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.set_content("late", "text/plain");
    });
    StandIn stand_in(server);
    // Strips the scheme, so host and port appear in the expected texts in the same form
    // address_host gives them.
    const std::string plain = stand_in.base().substr(std::string("http://").size());
    // This 400 ms timeout is what the slow case's text must show as "0.4 秒".
    auto client = HttpClient::build(400ms);
    ASSERT_TRUE(client);

    // Real requests, one per cause: a refused connection, a timeout, a TLS handshake against plain
    // HTTP, and a scheme the client does not serve.
    const struct {
        std::string url;
        std::string expected;
    } real[] = {
        // A port nobody listens on (the server's own port after it stopped is not reliably free).
        {"http://127.0.0.1:1/x", "127.0.0.1:1 拒绝连接，服务可能暂时不可用，请稍后重试"},
        {stand_in.base() + "/slow", plain + " 在 0.4 秒内没有回应，网络较慢或服务繁忙，请稍后重试"},
        // TLS spoken to a plain HTTP server: the handshake fails.
        {"https://" + plain + "/x", "与 " + plain + " 建立加密连接失败：可能是代理或防火墙拦截了连接"},
        {"gopher://127.0.0.1:1/x", "服务地址无效：127.0.0.1:1"},
    };
    for (const auto& c : real) {
        auto reply = client->get(c.url);
        // ASSERT stops the loop at the first case that unexpectedly got a reply, since
        // reply.error() would then hold nothing to compare.
        ASSERT_FALSE(reply) << c.url;
#ifdef _WIN32
        // Windows' own TLS under Wine waits for a handshake answer the plain server never sends.
        if (c.url.starts_with("https://") && reply.error() == plain + " 在 0.4 秒内没有回应，网络较慢或服务繁忙，请稍后重试")
            continue;
#endif
        // Full equality, not a prefix check: the text for a real failure must carry nothing of the
        // library's own message.
        EXPECT_EQ(reply.error(), c.expected) << c.url;
    }

#ifdef _WIN32
    // Winsock's numbers, which libcurl reports there.
    constexpr long kRefused = 10061, kUnreachable = 10051, kTimedOut = 10060;
#else
    // A connect failure is told apart by the operating system's error number, so each platform
    // passes its own numbers for the same three causes.
    constexpr long kRefused = ECONNREFUSED, kUnreachable = ENETUNREACH, kTimedOut = ETIMEDOUT;
#endif
    // Each library code goes through classify_net_failure and then net_failure_text, with the OS
    // error number where it matters, so every kind is checked without having to provoke it on the
    // network.
    const struct {
        int code;
        long os_errno;
        NetFailure kind;
        const char* says;
    } reported[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, NetFailure::Resolve, "找不到服务器 esi.evetech.net（域名解析失败）"},
        {CURLE_COULDNT_CONNECT, kRefused, NetFailure::Refused, "esi.evetech.net 拒绝连接"},
        {CURLE_COULDNT_CONNECT, kUnreachable, NetFailure::Unreachable, "连不上 esi.evetech.net，请检查网络连接"},
        {CURLE_COULDNT_CONNECT, kTimedOut, NetFailure::TimedOut, "esi.evetech.net 在 25 秒内没有回应"},
        {CURLE_OPERATION_TIMEDOUT, 0, NetFailure::TimedOut, "esi.evetech.net 在 25 秒内没有回应"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, NetFailure::Certificate, "esi.evetech.net 的安全证书未通过验证"},
        {CURLE_SSL_CONNECT_ERROR, 0, NetFailure::SecureChannel, "与 esi.evetech.net 建立加密连接失败"},
        {CURLE_GOT_NOTHING, 0, NetFailure::CutOff, "与 esi.evetech.net 的连接中途断开"},
        {CURLE_RECV_ERROR, 0, NetFailure::CutOff, "与 esi.evetech.net 的连接中途断开"},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, NetFailure::Proxy, "连不上代理服务器"},
        {CURLE_TOO_MANY_REDIRECTS, 0, NetFailure::Redirects, "esi.evetech.net 的跳转次数过多"},
        // A kind of no known cause keeps the library's words, after the host.
        {CURLE_OUT_OF_MEMORY, 0, NetFailure::Other, "访问 esi.evetech.net 失败（library words）"},
    };
    for (const auto& c : reported) {
        // The same CURLE_COULDNT_CONNECT maps to Refused, Unreachable or TimedOut depending only
        // on the error number beside it. CURLE_OPERATION_TIMEDOUT with 0 also lands on TimedOut.
        const NetFailure kind = classify_net_failure(c.code, c.os_errno);
        EXPECT_EQ(kind, c.kind) << c.code;
        // address_host cuts the URL down to "esi.evetech.net", dropping scheme, path and query.
        // The 25 s timeout appears as "25 秒" in the timed-out text.
        const std::string text = net_failure_text(kind, address_host("https://esi.evetech.net/latest/x?y=1"), 25s,
                                                  "library words");
        // Only the start is compared, so a text may go on with advice after the cause.
        EXPECT_TRUE(text.starts_with(c.says)) << c.code << ": " << text;
        if (kind != NetFailure::Other) {
            // Every kind but Other must leave the library words out entirely; Other is the only
            // kind that appends them, in parentheses after the host.
            EXPECT_EQ(text.find("library"), std::string::npos) << text;
        }
    }
    // A port stays part of the host, and text that is not a URL comes back unchanged rather than
    // as an error.
    EXPECT_EQ(address_host("http://127.0.0.1:8080/a"), "127.0.0.1:8080");
    EXPECT_EQ(address_host("not an address"), "not an address");
}

// Streaming hands each received piece to the callback instead of keeping the body, together with
// the length the server announced, if any.
TEST(HttpClient, StreamsPiecesWithTheAnnouncedLength) {
    // 300000 bytes is large enough to arrive in several pieces.
    const std::string payload(300'000, 'x');
    httplib::Server server;
    server.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/sized");
        res.set_content("see /sized", "text/plain");
    });
    server.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such file", "text/plain");
    });
    server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        // Each call writes at most 50000 bytes from the given offset. The 300000 bytes therefore
        // go out as six chunks, and the call at offset 300000 ends the stream, so no length is
        // announced.
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= payload.size()) {
                sink.done();
                return true;
            }
            sink.write(payload.data() + offset, std::min<size_t>(50'000, payload.size() - offset));
            return true;
        });
    });
    StandIn stand_in(server);
    auto client = HttpClient::build(5s);
    ASSERT_TRUE(client);

    struct Case {
        const char* path;
        // The expected announced length: the payload size for a sized reply, nullopt for the
        // chunked one, which announces none.
        std::optional<std::uint64_t> total;
    };
    // A redirect's own body is no piece of the download.
    for (const Case& c : {Case{"/sized", payload.size()}, Case{"/chunked", std::nullopt},
                          Case{"/moved", payload.size()}}) {
        std::vector<std::size_t> pieces;
        std::vector<std::optional<std::uint64_t>> totals;
        auto reply = client->send_streaming({"GET", stand_in.base() + c.path, {}, {}},
                                            [&](std::string_view piece, std::optional<std::uint64_t> total) {
                                                pieces.push_back(piece.size());
                                                totals.push_back(total);
                                                return true;
                                            });
        ASSERT_TRUE(reply) << c.path << ": " << reply.error();
        EXPECT_EQ(reply->status, 200);
        // A streamed reply keeps no body, because every byte went to the callback.
        EXPECT_TRUE(reply->body.empty());
        // The pieces must add up to exactly 300000, so no byte is lost, repeated or taken from the
        // redirect body.
        EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), payload.size()) << c.path;
        // Every piece carries the same announced total, not a running count.
        for (const auto& total : totals) EXPECT_EQ(total, c.total) << c.path;
    }

    // An error reply is kept whole instead of streamed.
    bool streamed = false;
    auto gone = client->send_streaming({"GET", stand_in.base() + "/gone", {}, {}},
                                       [&](std::string_view, std::optional<std::uint64_t>) { return streamed = true; });
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->body, "no such file");
    // The 404 text arrives in reply->body and the callback is never invoked, so the caller can
    // show the server's error text.
    EXPECT_FALSE(streamed);

    // Returning false from the callback stops the transfer, and the whole call then counts as a
    // failure.
    auto stopped = client->send_streaming({"GET", stand_in.base() + "/sized", {}, {}},
                                          [](std::string_view, std::optional<std::uint64_t>) { return false; });
    EXPECT_FALSE(stopped);
}

// status_text falls back to a placeholder reason for codes it does not know, such as 599.
TEST(HttpHelpers, StatusTextsAndEncodings) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    // Letters, digits and "*-._" stay as they are and a space becomes "+". "~" and "!" are
    // percent-encoded, so "~" is treated more strictly than in plain URL encoding.
    EXPECT_EQ(form_encode("AZaz09*-._ ~!"), "AZaz09*-._+%7E%21");
    // Fields are joined with "&" in the given order, with name and value each encoded, so "b c"
    // becomes "b+c".
    EXPECT_EQ(form_body({{"a", "1"}, {"b c", "x&y"}}), "a=1&b+c=x%26y");
    EXPECT_EQ(bearer_authorization("tok"), "Bearer tok");
    // Empty id and secret still give a non-empty credential, because the colon between them is
    // encoded too.
    EXPECT_EQ(basic_authorization("", ""), "Basic Og==");
}

// Each profile's endpoints are built from host variables. A trailing slash on a base is dropped,
// serenity and dawn share one ESI variable, and unset variables fall back to defaults.
TEST(ServerProfiles, RowsFollowTheHostSettings) {
    velk::testing::TempEnv env;
    // The trailing slash checks that the authorize endpoint gets no doubled slash.
    env.set("VELKSCANOR_SSO_SERENITY", "http://127.0.0.1:4001/");
    env.set("VELKSCANOR_SSO_DAWN", "http://127.0.0.1:4002");
    env.set("VELKSCANOR_ESI_NETEASE", "http://127.0.0.1:4003");
    env.unset("VELKSCANOR_ESI_TQ");
    env.unset("VELKSCANOR_SSO_TQ");

    const auto serenity = server_profile(eve_sde::Server::Serenity);
    const auto dawn = server_profile(eve_sde::Server::Dawn);
    const auto tq = server_profile(eve_sde::Server::Tq);
    EXPECT_EQ(serenity.key, "serenity");
    EXPECT_EQ(dawn.key, "dawn");
    EXPECT_EQ(dawn.label, "曙光");
    EXPECT_EQ(serenity.datasource, "serenity");
    // The datasource is not the key: dawn asks ESI for "infinity".
    EXPECT_EQ(dawn.datasource, "infinity");
    EXPECT_EQ(tq.datasource, "tranquility");
    EXPECT_EQ(serenity.authorize_endpoint, "http://127.0.0.1:4001/v2/oauth/authorize");
    EXPECT_EQ(dawn.token_endpoint, "http://127.0.0.1:4002/v2/oauth/token");
    EXPECT_EQ(dawn.logoff_endpoint, "http://127.0.0.1:4002/account/logoff");
    EXPECT_EQ(dawn.sso_host, "127.0.0.1:4002");
    // serenity and dawn both read VELKSCANOR_ESI_NETEASE, so their ESI bases match.
    EXPECT_EQ(serenity.esi_base, dawn.esi_base);
    EXPECT_EQ(dawn.esi_base, "http://127.0.0.1:4003/latest");
    // The redirect page is built from the ESI host, not from the sign-on host.
    EXPECT_EQ(dawn.redirect_page, "http://127.0.0.1:4003/ui/oauth2-redirect.html");
    EXPECT_EQ(tq.esi_base, "https://esi.evetech.net/latest");
    EXPECT_EQ(tq.sso_host, "login.eveonline.com");
    EXPECT_TRUE(tq.require_sso());

    // A blank variable counts as unset: the default stands.
    env.set("VELKSCANOR_SSO_DAWN", "  ");
    EXPECT_EQ(server_profile(eve_sde::Server::Dawn).sso_host, "login-infinity.evepc.163.com");
    env.unset("VELKSCANOR_UPDATE_HOST");
    // The update host has no default, so required_host_setting names the variable to set instead
    // of returning an empty host.
    auto update = required_host_setting(HostSetting::UpdateHost);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "更新服务器地址未设置：请设置环境变量 VELKSCANOR_UPDATE_HOST");
}

// With no variable set, the addresses the program builds are NetEase's and CCP's public ones. Only
// built here, never sent.
TEST(HostSettings, DefaultsAreThePublicServices) {
    velk::testing::TempEnv env;
    // Unsets every setting from enum value 0 through UpdatePubkey, so only defaults are seen,
    // whatever the environment running the tests holds.
    for (int i = 0; i <= static_cast<int>(HostSetting::UpdatePubkey); ++i)
        env.unset(std::string(host_setting_info(static_cast<HostSetting>(i)).variable));

    const auto serenity = server_profile(eve_sde::Server::Serenity);
    const auto dawn = server_profile(eve_sde::Server::Dawn);
    const auto tq = server_profile(eve_sde::Server::Tq);
    EXPECT_EQ(serenity.token_endpoint, "https://login.evepc.163.com/v2/oauth/token");
    EXPECT_EQ(dawn.token_endpoint, "https://login-infinity.evepc.163.com/v2/oauth/token");
    EXPECT_EQ(dawn.logoff_endpoint, "https://login-infinity.evepc.163.com/account/logoff");
    EXPECT_EQ(tq.token_endpoint, "https://login.eveonline.com/v2/oauth/token");
    for (const auto* netease : {&serenity, &dawn}) {
        EXPECT_EQ(netease->esi_base, "https://ali-esi.evepc.163.com/latest");
        EXPECT_EQ(netease->redirect_page, "https://ali-esi.evepc.163.com/ui/oauth2-redirect.html");
    }
    EXPECT_EQ(tq.esi_base, "https://esi.evetech.net/latest");

    // The device request is only built, never sent: a GET with a fixed query and the ESI host as
    // Origin.
    const auto device = device_registration_request();
    ASSERT_TRUE(device) << device.error();
    EXPECT_EQ(device->method, "GET");
    EXPECT_EQ(device->url,
              "https://mpay-web.g.mkey.163.com/device/init?game_id=aecfu6bgiuaaaal2-g-ma79&device_type=PC"
              "&system_name=Windows&system_version=10&resolution=1920*1080&device_model=64");
    EXPECT_EQ(device->headers, (HttpFields{{"Origin", "https://ali-esi.evepc.163.com"},
                                           {"Content-Type", "application/x-www-form-urlencoded"}}));

    // The default redirect page, percent-encoded as the value of redirect_uri.
    const std::string page = "https%3A%2F%2Fali-esi.evepc.163.com%2Fui%2Foauth2-redirect.html";
    // "S" and "D" are the state and device id passed as the last two arguments of
    // quick_login_address.
    const std::string rest = "&state=S&realm=ESI&scope=esi-corporations.read_structures.v1&device_id=D";
    const struct {
        eve_sde::Server server;
        std::string address;
    } quick[] = {
        {eve_sde::Server::Serenity, "https://login.evepc.163.com/v2/oauth/authorize?response_type=token"
                                    "&client_id=bc90aa496a404724a93f41b4f4e97761&redirect_uri=" + page + rest},
        {eve_sde::Server::Dawn, "https://login-infinity.evepc.163.com/v2/oauth/authorize?response_type=token"
                                "&client_id=bc90aa496a404724a93f41b4f4e97761&redirect_uri=" + page + rest +
                                    "&relogin=1"},
    };
    // Each of these servers has a built-in quick-login client id, used with its own profile's
    // redirect page. Per the expected addresses, only dawn's adds "&relogin=1".
    for (const auto& [server, address] : quick) {
        const auto profile = server_profile(server);
        const auto client = quick_client_id(server);
        ASSERT_TRUE(client) << client.error();
        EXPECT_EQ(quick_login_address(profile, *client, profile.redirect_page, "S", "D"), address);
    }

    // tq has no public quick-login client: it is named until the variable gives one.
    EXPECT_EQ(quick_client_id(eve_sde::Server::Tq).error(),
              "一键授权的应用 ID未设置：请设置环境变量 VELKSCANOR_QUICK_CLIENT_ID");
    // Once set, the variable replaces the built-in id on all three servers, not only on tq.
    env.set("VELKSCANOR_QUICK_CLIENT_ID", "mine");
    for (const auto server : {eve_sde::Server::Serenity, eve_sde::Server::Dawn, eve_sde::Server::Tq})
        EXPECT_EQ(quick_client_id(server).value(), "mine");
}

// The README's table is what a user reads to set these; it must not drift from the code.
TEST(HostSettings, EveryOneIsListedInTheReadmeWithItsDefault) {
    // VELK_SOURCE_DIR points the test at the source tree, so it reads the README kept with the
    // code.
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/README.md");
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i <= static_cast<int>(HostSetting::UpdatePubkey); ++i) {
        const auto& info = host_setting_info(static_cast<HostSetting>(i));
        // An empty default must appear as "(none)" and any other default in backticks, matching
        // the README's cell format.
        const std::string cell = info.default_value.empty() ? "(none)" : "`" + std::string(info.default_value) + "`";
        const std::string row_end = "| `" + std::string(info.variable) + "` | " + cell + " |";
        // Only the row's end, from the variable cell on, is matched, so a row may hold anything
        // before it.
        EXPECT_NE(readme.find(row_end), std::string::npos) << row_end;
    }
}

}  // namespace
}  // namespace velk::services
