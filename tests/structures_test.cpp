// The corporation structures and the token refresh against stand-in sign-on and ESI servers on
// 127.0.0.1, through the service functions and the esi_structures command.

#include "clock.hpp"
#include "command_call.hpp"
#include "services/structures.hpp"
#include "sso_esi_stand_in.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::services {
namespace {

using velk::testing::SsoEsiStandIn;
using velk::testing::TempEnv;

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

    void bind(EsiBinding binding, const std::string& key = "tq") {
        state.lock()->options.esiBindings[key] = std::move(binding);
    }
    static EsiBinding refreshing(std::string client_id = "myapp", std::string secret = "s3cret") {
        return velk::testing::refreshing_binding(std::move(client_id), std::move(secret));
    }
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
    auto r = reply();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(dump_compact(*r),
              R"([{"id":1031,"name":"A","systemId":30000142,"typeId":35832,"state":"shield_vulnerable",)"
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
    EXPECT_TRUE(error_of().starts_with("刷新令牌失败：")) << error_of();
    env.set("VELKSCANOR_SSO_TQ", services.base());
    env.set("VELKSCANOR_ESI_TQ", "http://127.0.0.1:1");
    EXPECT_TRUE(error_of().starts_with("拉取建筑失败：")) << error_of();
}

TEST_F(StructuresTest, NoBindingOfTheCurrentServerOrNoCorporation) {
    // Another server's binding does not count for dawn.
    bind(refreshing(), "tq");
    state.lock()->server = eve_sde::Server::Dawn;
    EXPECT_EQ(error_of(), "曙光 还没有绑定角色");
    state.lock()->server = eve_sde::Server::Tq;
    EsiBinding no_corp = refreshing();
    no_corp.corporation_id = 0;
    bind(no_corp);
    EXPECT_EQ(error_of(), "宁静 还没有绑定角色");
    // Keys are compared exactly.
    state.lock()->options.esiBindings.clear();
    bind(refreshing(), "TQ");
    EXPECT_EQ(error_of(), "宁静 还没有绑定角色");
    EXPECT_TRUE(services.tokens().empty());
}

TEST_F(StructuresTest, AQuickLoginTokenServesUntilItsExpirySecond) {
    EsiBinding quick;
    quick.access_token = "QUICK";
    quick.access_exp = 1765000000;
    quick.corporation_id = 98000001;
    bind(quick);

    auto r = reply(1765000000 - 1);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(services.esis().size(), 1u);
    EXPECT_EQ(services.esis()[0].authorization, "Bearer QUICK");

    const std::string expired = "官方授权有效期约 20 分钟，已经过期了。请重新点一次「一键授权」";
    EXPECT_EQ(error_of(1765000000), expired);
    quick.access_token.clear();
    bind(quick);
    EXPECT_EQ(error_of(1765000000 - 100), expired);
    EXPECT_EQ(services.esis().size(), 1u);
    EXPECT_TRUE(services.tokens().empty());
}

TEST_F(StructuresTest, TwoCommandCallsRefreshTwiceAndLeaveTheStoredBindingAlone) {
    bind(refreshing());
    ASSERT_TRUE(save_options(state.lock()->options));
    const std::string file_before = env.read_options_file();
    const EsiBinding binding_before = state.lock()->options.esiBindings.at("tq");
    services.set_esi_body(R"([{"structure_id":1,"name":"A","solar_system_id":2,"type_id":3}])");

    for (int i = 0; i < 2; ++i) {
        const auto a = velk::testing::call_command(state, "esi_structures");
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json, R"([{"id":1,"name":"A","systemId":2,"typeId":3,"state":"unknown","fuelExpires":null}])");
    }
    EXPECT_EQ(services.tokens().size(), 2u);
    EXPECT_EQ(env.read_options_file(), file_before);
    EXPECT_EQ(state.lock()->options.esiBindings.at("tq"), binding_before);
}

TEST_F(StructuresTest, MissingSettingsAreNamed) {
    bind(refreshing(""));
    env.unset("VELKSCANOR_QUICK_CLIENT_ID");
    EXPECT_EQ(error_of(), "一键授权的应用 ID未设置：请设置环境变量 VELKSCANOR_QUICK_CLIENT_ID");
    // Dawn's sign-on host has no built-in value.
    bind(refreshing(), "dawn");
    state.lock()->server = eve_sde::Server::Dawn;
    env.unset("VELKSCANOR_SSO_DAWN");
    EXPECT_EQ(error_of(), "曙光服务器的登录地址未设置：请设置环境变量 VELKSCANOR_SSO_DAWN");
    EXPECT_TRUE(services.tokens().empty());
}

}  // namespace
}  // namespace velk::services
