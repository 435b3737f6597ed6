// The corporation structures and the token refresh against stand-in sign-on and ESI servers on
// 127.0.0.1, through the service functions and the esi_structures command.

#include "clock.hpp"
#include "command_call.hpp"
#include "platform/protect.hpp"
#include "services/structures.hpp"
#include "sso_esi_stand_in.hpp"
#include "temp_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace velk::services {
namespace {

using velk::testing::SsoEsiStandIn;
using velk::testing::TempEnv;
using Reply = SsoEsiStandIn::Reply;

constexpr std::string_view kQuickId = velk::testing::kQuickClientId;

class StructuresTest : public ::testing::Test {
protected:
    TempEnv env;
    SsoEsiStandIn services;
    Scanor state{initial_shared([] {
        Options o;
        o.server = eve_sde::Server::Tq;
        return o;
    }())};

    void SetUp() override { services.serve_tq(env); }

    // Replaces the binding under key in memory only; nothing is saved.
    void bind(EsiBinding binding, const std::string& key = "tq") {
        state.lock()->options.esiBindings[key] = std::move(binding);
    }
    static EsiBinding refreshing(std::string client_id = "myapp", std::string secret = "s3cret") {
        return velk::testing::refreshing_binding(std::move(client_id), std::move(secret));
    }
    // Calls the service directly with an explicit now, so expiry can be tested down to the second;
    // error_of records a failure on an unexpected success and then returns "".
    Result<OrderedJson> reply(std::int64_t now = unix_now()) { return esi_structures_reply(state, now); }
    std::string error_of(std::int64_t now = unix_now()) {
        auto r = reply(now);
        EXPECT_FALSE(r) << (r ? dump_compact(*r) : "");
        return r ? std::string() : r.error();
    }
};

TEST_F(StructuresTest, RefreshesWithBasicAuthorizationOnlyWhenTheClientHasASecret) {
    struct Case {
        std::string client_id, secret, sent_id, authorization;
    };
    const Case cases[] = {
        {"myapp", "s3cret", "myapp", basic_authorization("myapp", "s3cret")},
        // A quick-login binding: the quick-login client id, no secret, no Authorization header.
        {"", "", std::string(kQuickId), ""},
    };
    for (const Case& c : cases) {
        // Clears the recorded requests so that each case counts only its own.
        services.forget_requests();
        bind(refreshing(c.client_id, c.secret));
        auto r = reply();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(dump_compact(*r), "[]");
        const auto token = services.tokens();
        ASSERT_EQ(token.size(), 1u);
        EXPECT_EQ(token[0].authorization, c.authorization);
        EXPECT_EQ(token[0].body, "grant_type=refresh_token&refresh_token=R%2B1%2Fx&client_id=" + c.sent_id);
        const auto esi = services.esis();
        ASSERT_EQ(esi.size(), 1u);
        EXPECT_EQ(esi[0].authorization, "Bearer NEW");
        EXPECT_EQ(esi[0].datasource, "tranquility");
        EXPECT_EQ(esi[0].corporation, "98000001");
    }
}

TEST_F(StructuresTest, RowsKeepOnlyElementsWithTheFourRequiredFields) {
    bind(refreshing());
    services.set_esi_body(R"([
        {"corporation_id":667531913,"name":"example name","profile_id":11237,"reinforce_hour":22,
         "state":"shield_vulnerable","structure_id":1021975535893,"system_id":30004763,"type_id":35833,
         "services":[{"name":"Clone Bay","state":"online"}],"state_timer_start":"2026-12-01T00:00:00Z",
         "state_timer_end":"2026-12-02T00:00:00Z","fuel_expires":"2026-12-20T10:00:00Z"},
        {"structure_id":1030,"name":"both","system_id":30000145,"solar_system_id":30000146,"type_id":35832},
        {"structure_id":1029,"name":"bad system_id","system_id":"30000145","solar_system_id":30000146,"type_id":1},
        {"structure_id":1031,"name":"A","solar_system_id":30000142,"type_id":35832,"state":"shield_vulnerable",
         "fuel_expires":"2026-12-20T10:00:00Z","profile_id":5,"services":[]},
        {"structure_id":1032,"solar_system_id":30000142,"type_id":35832},
        {"structure_id":1033,"name":"frac","solar_system_id":30000142,"type_id":35832.5},
        {"structure_id":9223372036854775808,"name":"big","solar_system_id":1,"type_id":1},
        {"structure_id":"1034","name":"text id","solar_system_id":1,"type_id":1},
        {"structure_id":-7,"name":"B","solar_system_id":30000143,"type_id":35833,"fuel_expires":null,"state":7},
        {"structure_id":1035,"name":"C","solar_system_id":30000144,"type_id":35834,"fuel_expires":1765000000},
        [1036,"D",1,1], "x", null
    ])");
    // An element becomes a row only when structure_id, name, a system id and type_id are all
    // valid: a text system_id drops 1029 even though solar_system_id is valid, and a fractional
    // type_id, an id past the signed 64-bit range, a text id, a missing name, arrays, strings and
    // null are all dropped.
    auto r = reply();
    ASSERT_TRUE(r) << r.error();
    // When both are present, system_id wins over solar_system_id (1030 gets 30000145). A missing
    // or non-text state becomes "unknown", a non-text fuel_expires becomes null, the output keys
    // are renamed, and every other field is dropped.
    EXPECT_EQ(dump_compact(*r),
              R"([{"id":1021975535893,"name":"example name","systemId":30004763,"typeId":35833,)"
              R"("state":"shield_vulnerable","fuelExpires":"2026-12-20T10:00:00Z"},)"
              R"({"id":1030,"name":"both","systemId":30000145,"typeId":35832,"state":"unknown","fuelExpires":null},)"
              R"({"id":1031,"name":"A","systemId":30000142,"typeId":35832,"state":"shield_vulnerable",)"
              R"("fuelExpires":"2026-12-20T10:00:00Z"},)"
              R"({"id":-7,"name":"B","systemId":30000143,"typeId":35833,"state":"unknown","fuelExpires":null},)"
              R"({"id":1035,"name":"C","systemId":30000144,"typeId":35834,"state":"unknown","fuelExpires":null}])");
}

TEST_F(StructuresTest, EachFailureHasItsMessage) {
    bind(refreshing());
    struct Case {
        const char* what;
        int token_status;
        std::string token_body;
        int esi_status;
        std::string esi_body;
        // A message ending in "…" matches as a prefix followed by at least one more character.
        std::string message;  // a prefix when it ends with "…"
    };
    const std::string good_token = R"({"access_token":"NEW"})";
    const Case cases[] = {
        {"refresh refused", 400, R"({"error":"invalid_grant"})", 200, "[]", "授权已失效，请重新绑定角色"},
        {"refresh body not JSON", 200, "<html>", 200, "[]", "error decoding response body: …"},
        {"no access_token", 200, R"({"token":"x"})", 200, "[]", "刷新令牌没有返回 access_token"},
        {"access_token not text", 200, R"({"access_token":5})", 200, "[]", "刷新令牌没有返回 access_token"},
        {"refresh body an array", 200, R"(["access_token"])", 200, "[]", "刷新令牌没有返回 access_token"},
        {"no permission", 200, good_token, 403, R"({"error":"forbidden"})",
         "这个角色没有查看军团建筑的权限（需要军团总监或建筑管理角色）"},
        {"unauthorized", 200, good_token, 401, R"({"error":"token"})", "ESI 返回 401 Unauthorized"},
        {"odd status", 200, good_token, 599, "", "ESI 返回 599 <unknown status code>"},
        {"body an object", 200, good_token, 200, R"({"structure_id":1})", "error decoding response body: …"},
        {"body not JSON", 200, good_token, 200, "[1,", "error decoding response body: …"},
    };
    for (const Case& c : cases) {
        // set_replies resets both replies and the single ESI page for each case, so no case sees
        // an earlier one's reply.
        services.set_replies(c.token_status, c.token_body, c.esi_status, c.esi_body);
        const std::string got = error_of();
        if (c.message.ends_with("…")) {
            const auto prefix = c.message.substr(0, c.message.size() - std::string_view("…").size());
            EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.message) << c.what;
        }
    }

    // No answer at all: the sign-on, then ESI, on a port nobody listens on.
    services.set_replies(200, good_token, 200, "[]");
    env.set("VELKSCANOR_SSO_TQ", "http://127.0.0.1:1");
    // error_of runs again for the failure message, and each run makes new requests; a refresh that
    // cannot connect has its own prefix, distinct from the one for a failed ESI fetch below.
    EXPECT_TRUE(error_of().starts_with("刷新令牌失败：")) << error_of();
    // Restores the sign-on so that only the ESI request can fail.
    env.set("VELKSCANOR_SSO_TQ", services.base());
    env.set("VELKSCANOR_ESI_TQ", "http://127.0.0.1:1");
    EXPECT_TRUE(error_of().starts_with("拉取建筑失败：")) << error_of();
}

TEST_F(StructuresTest, NoBindingOfTheCurrentServerOrNoCorporation) {
    // Another server's binding does not count for dawn.
    bind(refreshing(), "tq");
    state.lock()->server = eve_sde::Server::Dawn;
    // A binding under "tq" does not count while the server is Dawn, and the message names the
    // current server.
    EXPECT_EQ(error_of(), "曙光 还没有绑定角色");
    state.lock()->server = eve_sde::Server::Tq;
    EsiBinding no_corp = refreshing();
    // A corporation id of 0 makes the binding count as absent.
    no_corp.corporation_id = 0;
    bind(no_corp);
    EXPECT_EQ(error_of(), "宁静 还没有绑定角色");
    // Keys are compared exactly.
    state.lock()->options.esiBindings.clear();
    bind(refreshing(), "TQ");
    EXPECT_EQ(error_of(), "宁静 还没有绑定角色");
    // None of these cases sent a refresh, so the binding is checked before any request.
    EXPECT_TRUE(services.tokens().empty());
}

TEST_F(StructuresTest, AQuickLoginTokenServesUntilItsExpirySecond) {
    EsiBinding quick;
    quick.access_token = "QUICK";
    // A quick-login binding has no refresh token; its access token is used as it stands until
    // access_exp.
    quick.access_exp = 1765000000;
    quick.corporation_id = 98000001;
    bind(quick);

    // One second before access_exp the token is sent as the Bearer with no refresh.
    auto r = reply(1765000000 - 1);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(services.esis().size(), 1u);
    EXPECT_EQ(services.esis()[0].authorization, "Bearer QUICK");

    const std::string expired = "官方授权有效期约 20 分钟，已经过期了。请重新点一次「一键授权」";
    // At access_exp itself the token counts as expired, so it is valid only while now <
    // access_exp; an empty token counts as expired even 100 seconds early.
    EXPECT_EQ(error_of(1765000000), expired);
    quick.access_token.clear();
    bind(quick);
    EXPECT_EQ(error_of(1765000000 - 100), expired);
    // The expired calls made no ESI request, and no call ever asked the sign-on.
    EXPECT_EQ(services.esis().size(), 1u);
    EXPECT_TRUE(services.tokens().empty());
}

TEST_F(StructuresTest, ASignOnThatDoesNotRotateLeavesTheStoredBindingAlone) {
    bind(refreshing());
    // Saved first, so that file_before holds the sealed form the checks below compare against.
    ASSERT_TRUE(save_options(state.lock()->options));
    const std::string file_before = env.read_options_file();
    const EsiBinding binding_before = state.lock()->options.esiBindings.at("tq");
    services.set_esi_body(R"([{"structure_id":1,"name":"A","solar_system_id":2,"type_id":3}])");

    // No refresh token in the reply, the same one sent back, an empty one: nothing to keep.
    const std::string replies[] = {R"({"access_token":"NEW"})", R"({"access_token":"NEW","refresh_token":"R+1/x"})",
                                   R"({"access_token":"NEW","refresh_token":""})", R"({"access_token":"NEW","refresh_token":7})"};
    for (const auto& token_reply : replies) {
        services.set_token_reply({200, token_reply});
        const auto a = velk::testing::call_command(state, "esi_structures");
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json, R"([{"id":1,"name":"A","systemId":2,"typeId":3,"state":"unknown","fuelExpires":null}])");
    }
    // Each of the four calls refreshed once, since the new access token is not stored for the next
    // call.
    EXPECT_EQ(services.tokens().size(), 4u);
    // None of the four replies (no token, the same token, "" or a number) changed the file or the
    // binding in memory.
    EXPECT_EQ(env.read_options_file(), file_before);
    EXPECT_EQ(state.lock()->options.esiBindings.at("tq"), binding_before);
}

TEST_F(StructuresTest, EveryPageIsReadInOrderIntoOneList) {
    bind(refreshing());
    // element makes one structure with the given id; page(from, to) makes a JSON array of ids from
    // to to, inclusive.
    const auto element = [](std::int64_t id) {
        return fmt::format(R"({{"corporation_id":98000001,"name":"S{}","profile_id":1,"state":"online_deprecated",)"
                           R"("structure_id":{},"system_id":30000142,"type_id":35832}})",
                           id, id);
    };
    const auto page = [&](std::int64_t from, std::int64_t to) {
        std::string body = "[";
        for (std::int64_t id = from; id <= to; ++id) body += (id > from ? "," : "") + element(id);
        return body + "]";
    };
    // 250 structures on page 1 and 10 on page 2, announced with X-Pages "2".
    services.set_esi_pages({{200, page(1, 250)}, {200, page(251, 260)}}, "2");
    auto r = reply();
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 260u);
    // Ids 1 to 260 in order show that page 1 comes before page 2 and that the pages are joined.
    for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i]["id"], static_cast<std::int64_t>(i + 1));
    // One refresh; both pages with its access token, the second asked by number.
    EXPECT_EQ(services.tokens().size(), 1u);
    const auto esi = services.esis();
    ASSERT_EQ(esi.size(), 2u);
    EXPECT_EQ(esi[0].page, "");
    EXPECT_EQ(esi[1].page, "2");
    for (const auto& seen : esi) {
        EXPECT_EQ(seen.authorization, "Bearer NEW");
        EXPECT_EQ(seen.datasource, "tranquility");
    }

    // A page count that is missing, zero or no number reads as one page.
    for (const char* x_pages : {"", "0", "two", "-3", "2.5"}) {
        services.forget_requests();
        services.set_esi_pages({{200, page(1, 2)}, {200, page(3, 4)}}, x_pages);
        auto one = reply();
        ASSERT_TRUE(one) << x_pages << ": " << one.error();
        // Each such count read only page 1, so both of its structures came back and only one ESI
        // request was made.
        EXPECT_EQ(one->size(), 2u) << x_pages;
        EXPECT_EQ(services.esis().size(), 1u) << x_pages;
    }
}

TEST_F(StructuresTest, AFailedLaterPageFailsTheWholeList) {
    bind(refreshing());
    // A valid first page, reused below; the failures come from later pages or from the page count.
    const Reply first{200, R"([{"structure_id":1,"name":"A","system_id":2,"type_id":3}])"};
    struct Case {
        const char* what;
        std::vector<Reply> pages;
        std::string x_pages;
        std::string message;  // a prefix when it ends with "…"
    };
    const Case cases[] = {
        {"second page forbidden", {first, {403, "{}"}}, "3", "这个角色没有查看军团建筑的权限（需要军团总监或建筑管理角色）"},
        {"third page missing", {first, first}, "3", "ESI 返回 404 Not Found"},
        {"second page not JSON", {first, {200, "[{"}}, "2", "error decoding response body: …"},
        {"second page cut short", {first, {200, "[1,2,3,4,5,6,7,8]", true}}, "2", "…"},
        {"more pages than any corporation has", {first}, "101", "拉取建筑失败：ESI 报告 101 页，超过上限 100 页"},
        {"a page count past any integer", {first}, "99999999999999999999999",
         "拉取建筑失败：ESI 报告 99999999999999999999999 页，超过上限 100 页"},
    };
    for (const Case& c : cases) {
        services.set_esi_pages(c.pages, c.x_pages);
        const std::string got = error_of();
        if (c.message.ends_with("…")) {
            const auto prefix = c.message.substr(0, c.message.size() - std::string_view("…").size());
            EXPECT_TRUE(got.starts_with(prefix) && got.size() > prefix.size()) << c.what << ": " << got;
            // A page failure is reported as its own error, not wrapped in the fetch-failure
            // prefix.
            EXPECT_FALSE(got.starts_with("拉取建筑失败")) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.message) << c.what;
        }
    }
    // The last full page stays within the bound.
    services.set_esi_pages(std::vector<Reply>(100, first), "100");
    auto r = reply();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 100u);
}

// With cut set, send_cut_short announces twice the body's length and drops the connection
// half-way, so the status arrives but the body cannot be read.
TEST_F(StructuresTest, ABodyThatCannotBeReadFollowsTheRowOfItsStatus) {
    bind(refreshing());
    const std::string good_token = R"({"access_token":"NEW"})";
    struct Case {
        const char* what;
        Reply token;
        Reply esi;
        std::string message;  // "…" alone: the HTTP client's description, no prefix of ours
    };
    // A refusal, 403 and 401 keep their fixed messages without the body; a 200 whose body is cut
    // gives the HTTP client's own error.
    const Case cases[] = {
        {"refresh refused, body cut", {400, R"({"error":"invalid_grant","error_description":"x"})", true},
         {200, "[]"}, "授权已失效，请重新绑定角色"},
        {"refresh granted, body cut", {200, R"({"access_token":"NEW","refresh_token":"R2"})", true}, {200, "[]"}, "…"},
        {"structures forbidden, body cut", {200, good_token}, {403, R"({"error":"forbidden, no roles"})", true},
         "这个角色没有查看军团建筑的权限（需要军团总监或建筑管理角色）"},
        {"structures unauthorized, body cut", {200, good_token}, {401, R"({"error":"token is expired"})", true},
         "ESI 返回 401 Unauthorized"},
        {"structures listed, body cut", {200, good_token}, {200, R"([{"structure_id":1},{"structure_id":2}])", true},
         "…"},
    };
    for (const Case& c : cases) {
        services.set_token_reply(c.token);
        services.set_esi_pages({c.esi}, "");
        const std::string got = error_of();
        if (c.message == "…") {
            EXPECT_FALSE(got.empty()) << c.what;
            // The prefixes this code adds to its own errors; none may appear in front of the HTTP
            // client's description.
            for (const char* ours : {"刷新令牌失败", "拉取建筑失败", "ESI 返回", "error decoding"}) {
                EXPECT_FALSE(got.starts_with(ours)) << c.what << ": " << got;
            }
        } else {
            EXPECT_EQ(got, c.message) << c.what;
        }
    }
}

TEST_F(StructuresTest, ARotatingSignOnKeepsWorkingAcrossRefreshesAndARestart) {
    services.rotate_refresh_tokens("R+1/x");
    bind(refreshing());
    ASSERT_TRUE(save_options(state.lock()->options));
    services.set_esi_body(R"([{"structure_id":1,"name":"A","system_id":2,"type_id":3}])");

    for (int i = 1; i <= 3; ++i) {
        const auto a = velk::testing::call_command(state, "esi_structures");
        ASSERT_TRUE(a.ok) << "call " << i << ": " << a.json;
        // Call i is answered with AT-i, so each call refreshed with the token from the call before
        // it.
        EXPECT_EQ(services.esis().back().authorization, "Bearer AT-" + std::to_string(i));
        // The latest refresh token is the binding's, in memory and sealed in options.json.
        EXPECT_EQ(state.lock()->options.esiBindings.at("tq").refresh_token, services.live_refresh_token());
        const std::string file = env.read_options_file();
        // The plain token never appears in options.json; the stored value is sealed, as
        // is_protected confirms.
        EXPECT_EQ(file.find(services.live_refresh_token()), std::string::npos);
        EXPECT_TRUE(is_protected(Json::parse(file)["esiBindings"]["tq"]["refresh_token"].get<std::string>()));
    }
    // The rest of the binding is as it was; the refreshed access token is not kept.
    EsiBinding expected = refreshing();
    expected.refresh_token = "ROT-3";
    EXPECT_EQ(state.lock()->options.esiBindings.at("tq"), expected);

    // After a restart the program reads the latest token back and goes on.
    Scanor restarted{initial_shared(load_options())};
    // initial_shared leaves the server to the caller, so it is set to Tq by hand.
    restarted.lock()->server = eve_sde::Server::Tq;
    auto again = esi_structures_reply(restarted, unix_now());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(services.esis().back().authorization, "Bearer AT-4");
    // The fourth refresh sent ROT-3, read back from the file, and its successor ROT-4 was saved to
    // memory and disk.
    EXPECT_EQ(restarted.lock()->options.esiBindings.at("tq").refresh_token, "ROT-4");
    EXPECT_EQ(load_options().esiBindings.at("tq").refresh_token, "ROT-4");

    // The sign-on has retired every earlier token: the first program's copy, ROT-3, is refused.
    EXPECT_EQ(error_of(), "授权已失效，请重新绑定角色");
}

// A run that finds no key file reads the link as gone, and saves all the same (a setting changed
// on the page); with the key back, the next run refreshes with the token it had all along.
TEST_F(StructuresTest, ARunWithoutTheKeyFileThatSavesCostsNoLink) {
    VELK_SKIP_ON_WINDOWS("Windows seals with the account's data protection, which has no key file to lose");
    services.rotate_refresh_tokens("R+1/x");
    services.set_esi_body(R"([{"structure_id":1,"name":"A","system_id":2,"type_id":3}])");
    bind(refreshing());
    ASSERT_TRUE(save_options(state.lock()->options));
    // With the key file moved away, the sealed refresh token cannot be unsealed.
    const std::filesystem::path key = *protect_key_path(), away = key.string() + ".away";
    std::filesystem::rename(key, away);
    {
        Scanor run{initial_shared(load_options())};
        run.lock()->server = eve_sde::Server::Tq;
        // With no readable refresh token the binding acts like an expired quick login: the token
        // is invalid, and listing fails without asking the sign-on.
        EXPECT_EQ(velk::testing::call_command(run, "esi_status").value()["tokenValid"], false);
        EXPECT_EQ(esi_structures_reply(run, unix_now()).error(),
                  "官方授权有效期约 20 分钟，已经过期了。请重新点一次「一键授权」");
        // The page sends back the record it was given, secrets empty, with one setting changed.
        Json page = Json::parse(velk::testing::call_command(run, "get_options").json);
        EXPECT_EQ(page["esiBindings"]["tq"]["refresh_token"], "");
        page["sound"] = false;
        // set_options answers null on success; the empty refresh token sent back does not
        // overwrite the sealed one on disk.
        EXPECT_EQ(velk::testing::call_command(run, "set_options", {{"options", page}}).json, "null");
    }
    EXPECT_TRUE(services.tokens().empty()) << "a refresh without a token was sent";
    std::filesystem::rename(away, key);

    Scanor next{initial_shared(load_options())};
    next.lock()->server = eve_sde::Server::Tq;
    // The changed setting was saved, and the original refresh token survived that save.
    EXPECT_FALSE(next.lock()->options.sound);
    EXPECT_EQ(next.lock()->options.esiBindings.at("tq").refresh_token, "R+1/x");
    auto listed = esi_structures_reply(next, unix_now());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(services.tokens().size(), 1u);
    EXPECT_EQ(services.tokens()[0].authorization, basic_authorization("myapp", "s3cret"));
    EXPECT_EQ(services.esis().back().authorization, "Bearer AT-1");
}

TEST_F(StructuresTest, ARotatedTokenIsKeptOnlyInTheBindingItCameFrom) {
    // Describes a refresh of tq's binding for character 90000001 that sent "R+1/x".
    StructureAccess refreshed;
    refreshed.server = eve_sde::Server::Tq;
    refreshed.refresh_token = "R+1/x";
    refreshed.character_id = 90000001;
    struct Case {
        const char* what;
        std::function<void(Options&)> meanwhile;
        std::string expected;  // the binding's refresh token afterwards; "" = no binding
    };
    // The token is written only when tq's binding still holds the sent token for the same
    // character; a newer link, a different character, a removed binding or an empty token are each
    // left as they are.
    const Case cases[] = {
        {"unchanged", [](Options&) {}, "R2"},
        {"linked again, same character", [](Options& o) { o.esiBindings["tq"].refresh_token = "NEWLINK"; }, "NEWLINK"},
        {"another character", [](Options& o) { o.esiBindings["tq"].character_id = 90000002; }, "R+1/x"},
        {"logged out", [](Options& o) { o.esiBindings.erase("tq"); }, ""},
        {"quick login since", [](Options& o) { o.esiBindings["tq"].refresh_token.clear(); }, ""},
    };
    for (const Case& c : cases) {
        state.lock()->options.esiBindings.clear();
        bind(refreshing());
        c.meanwhile(state.lock()->options);
        const Options before = state.lock()->options;
        keep_rotated_refresh_token(state, refreshed, "R2");
        const auto& bindings = state.lock()->options.esiBindings;
        if (c.expected.empty()) {
            EXPECT_TRUE(!bindings.contains("tq") || bindings.at("tq").refresh_token.empty()) << c.what;
        } else {
            EXPECT_EQ(bindings.at("tq").refresh_token, c.expected) << c.what;
        }
        // Whenever the rotated token is not kept, the options as a whole are unchanged.
        if (c.expected != "R2") {
            EXPECT_EQ(state.lock()->options, before) << c.what;
        }
    }
    // Another server's binding is never touched.
    bind(refreshing(), "serenity");
    // A serenity binding with the same character and token is left alone because the refresh was
    // for Tq.
    keep_rotated_refresh_token(state, refreshed, "R3");
    EXPECT_EQ(state.lock()->options.esiBindings.at("serenity").refresh_token, "R+1/x");
}

// While a refresh of tq's binding is under way (its reply held by the sign-on): serenity's
// structures are listed, and a second tq list waits its turn, during which tq is logged out; it
// then finds the link gone and sends nothing, not the token the first refresh retired.
TEST_F(StructuresTest, ARefreshUnderWayHoldsUpOnlyTheNextRefreshOfItsServer) {
    using namespace std::chrono_literals;
    SsoEsiStandIn serenity;
    env.set("VELKSCANOR_SSO_SERENITY", serenity.base());
    env.set("VELKSCANOR_ESI_NETEASE", serenity.base());
    services.rotate_refresh_tokens("R+1/x");
    bind(refreshing());
    bind(refreshing(), "serenity");
    const auto list = [this] { return velk::testing::call_command(state, "esi_structures"); };

    // tq's next refresh reply is held for up to 30 s; the first list runs on another thread, and
    // the test waits until its refresh has arrived.
    services.hold_next_refresh_reply(30s);
    auto first = std::async(std::launch::async, list);
    ASSERT_TRUE(services.wait_for_refreshes(1, 30s));

    state.lock()->server = eve_sde::Server::Serenity;
    const auto other = list();
    EXPECT_TRUE(other.ok) << other.json;
    // serenity's list finished with one refresh of its own while tq's reply was still held, so
    // serenity did not wait for tq.
    EXPECT_EQ(serenity.tokens().size(), 1u);
    EXPECT_TRUE(services.holding()) << "serenity's refresh waited for tq's";

    state.lock()->server = eve_sde::Server::Tq;
    auto second = std::async(std::launch::async, list);
    // Without its turn it would refresh with the token the held refresh has retired, within
    // milliseconds, and that request would end the hold; in its turn it sends nothing meanwhile.
    EXPECT_FALSE(services.wait_for_refreshes(2, 2s)) << "the second list did not wait for its turn";
    EXPECT_TRUE(velk::testing::call_command(state, "esi_logout").ok);
    // holding() is still true, so the logout finished while the refresh was still held and no
    // second tq refresh had arrived.
    EXPECT_TRUE(services.holding()) << "the logout waited for the refresh";
    services.release_hold();

    const auto done = first.get();
    EXPECT_TRUE(done.ok) << done.json;
    EXPECT_EQ(second.get().error(), "宁静 还没有绑定角色");
    // Only the first refresh reached tq, and no retired token was sent, so the grant was never
    // revoked.
    EXPECT_EQ(services.tokens().size(), 1u);
    EXPECT_FALSE(services.revoked());
    // The first refresh's rotated token does not bring the logged-out link back.
    EXPECT_FALSE(state.lock()->options.esiBindings.contains("tq"));
}

// A link without a client of its own refreshes with the quick-login client: without the variable,
// NetEase's public one on dawn (at dawn's sign-on), none on tq, where the variable is named.
TEST_F(StructuresTest, QuickLoginClientWithoutItsVariable) {
    // The client id is empty, so the quick-login client is needed although a secret is set; on tq,
    // without the variable, the call fails before any request.
    bind(refreshing(""));
    env.unset("VELKSCANOR_QUICK_CLIENT_ID");
    EXPECT_EQ(error_of(), "一键授权的应用 ID未设置：请设置环境变量 VELKSCANOR_QUICK_CLIENT_ID");
    EXPECT_TRUE(services.tokens().empty());

    bind(refreshing(""), "dawn");
    state.lock()->server = eve_sde::Server::Dawn;
    env.set("VELKSCANOR_SSO_DAWN", services.base());
    env.set("VELKSCANOR_ESI_NETEASE", services.base());
    auto r = reply();
    ASSERT_TRUE(r) << r.error();
    const auto token = services.tokens();
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].body, "grant_type=refresh_token&refresh_token=R%2B1%2Fx&client_id=bc90aa496a404724a93f41b4f4e97761");
    // On dawn the datasource sent is "infinity", where tq sends "tranquility".
    EXPECT_EQ(services.esis().at(0).datasource, "infinity");
}

}  // namespace
}  // namespace velk::services
