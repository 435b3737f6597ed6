// Identification of a token's character (its payload, /verify, the character record) and the
// link status record.

#include "game_services.hpp"
#include "services/identity.hpp"
#include "version.hpp"

#include <gtest/gtest.h>

namespace velk::services {
namespace {

using namespace std::chrono_literals;
using velk::testing::GameServices;
using velk::testing::jwt;
using velk::testing::TempEnv;

// Payloads must use the URL-safe alphabet. Surrounding whitespace and trailing "=" padding are
// tolerated, and an empty payload decodes to an empty string.
TEST(JwtPayload, StrictUrlSafeBase64) {
    const std::string payload = R"({"sub":"a?b>"})";
    const std::string encoded = velk::testing::base64url(payload);
    EXPECT_EQ(decode_jwt_payload(encoded), payload);
    EXPECT_EQ(decode_jwt_payload(" " + encoded + "==\n"), payload);
    EXPECT_EQ(decode_jwt_payload(""), "");
    // Each input breaks one rule. "+" and "/" are outside the URL-safe alphabet, one character is
    // a length no encoding gives, "=" may only trail, "YR" leaves nonzero spare bits after its
    // single byte, and "!" is no Base64 character.
    for (const char* bad : {"ab+c", "ab/c", "a", "ab=c", "YR", "Y!"}) EXPECT_FALSE(decode_jwt_payload(bad)) << bad;
}

// Members are initialised in declaration order, so services gets env once it exists, and profile
// is read from the environment after services is set up.
class Identify : public ::testing::Test {
protected:
    TempEnv env;
    GameServices services{env};
    ServerProfile profile = server_profile(eve_sde::Server::Dawn);
    // value() throws if the client cannot be built, failing the test before any request.
    HttpClient client = HttpClient::build(10s).value();
};

// The subject carries the character id, so no verify call is needed; the character record then
// supplies the name and corporation.
TEST_F(Identify, FromTheTokenThenTheCharacterRecord) {
    const auto token = jwt(R"({"sub":"CHARACTER:EVE:90000001","name":"Token Name"})");
    auto who = identify_character(client, profile, token);
    ASSERT_TRUE(who) << who.error();
    EXPECT_EQ(who->character_id, 90000001);
    // The record's name wins over the token's "Token Name".
    EXPECT_EQ(who->name, "Record Name");
    EXPECT_EQ(who->corporation_id, 98000001);
    EXPECT_EQ(services.count("verify"), 0);
    const auto record = services.last("character");
    ASSERT_TRUE(record);
    // The record is requested with dawn's datasource "infinity" and the token as Bearer
    // credential.
    EXPECT_EQ(record->target, "/latest/characters/90000001/?datasource=infinity");
    EXPECT_EQ(record->headers.at("Authorization"), "Bearer " + token);
    EXPECT_EQ(record->headers.at("User-Agent"), "velk-scanor/" + std::string(kVersion));
}

// Whenever the token itself cannot name a character, identify_character asks the verify endpoint,
// passing the token.
TEST_F(Identify, FromVerifyWhenTheTokenDoesNotTell) {
    services.set_verify_reply(R"({"CharacterID":90000002,"CharacterName":"Verified","ExpiresOn":"x"})");
    // An empty record name shows which of the other names survives.
    services.set_character(90000002, R"({"name":"","corporation_id":5})");
    const std::string tokens[] = {
        "opaque token+/=",                            // no "."
        "a.%%%.c",                                    // payload not Base64
        "a." + velk::testing::base64url("nope") + ".c",  // payload not JSON
        jwt(R"({"sub":"CHARACTER:EVE:abc","name":"T"})"),  // subject without a number
        // Not JSON either: a byte-order mark before it, bytes after it.
        "a." + velk::testing::base64url("\xEF\xBB\xBF{\"sub\":\"CHARACTER:EVE:90000001\"}") + ".c",
        "a." + velk::testing::base64url(R"({"sub":"CHARACTER:EVE:90000001"})" + std::string("\0x", 2)) + ".c",
    };
    for (const auto& token : tokens) {
        // Counting before and after proves exactly one verify call per token.
        const int before = services.count("verify");
        auto who = identify_character(client, profile, token);
        ASSERT_TRUE(who) << token << ": " << who.error();
        EXPECT_EQ(services.count("verify"), before + 1) << token;
        EXPECT_EQ(services.last("verify")->params.at("token"), token);
        EXPECT_EQ(who->character_id, 90000002);
        EXPECT_EQ(who->corporation_id, 5);
        // An empty record name leaves the token's name, else the one /verify gave.
        EXPECT_EQ(who->name, token == tokens[3] ? "T" : "Verified") << token;
    }
}

// Every unusable verify reply gives the same message asking to authorise again.
TEST_F(Identify, FailureTexts) {
    const auto opaque = "opaque";
    for (const char* verify : {R"({"CharacterID":0})", R"({"error":"invalid token"})", "not json",
                               R"({"CharacterID":"90000001"})", R"({"CharacterID":1.5})"}) {
        services.set_verify_reply(verify);
        auto who = identify_character(client, profile, opaque);
        ASSERT_FALSE(who) << verify;
        EXPECT_EQ(who.error(), "授权成功但没能识别角色，请重新授权") << verify;
    }
    // None of those failures went on to fetch a character record.
    EXPECT_EQ(services.count("character"), 0);

    // A record that is not JSON fails with the decoder's message rather than yielding a partial
    // character.
    services.set_character(90000001, "<html>busy</html>");
    auto not_json = identify_character(client, profile, jwt(R"({"sub":"CHARACTER:EVE:90000001"})"));
    ASSERT_FALSE(not_json);
    EXPECT_TRUE(not_json.error().starts_with("error decoding response body")) << not_json.error();

    // A record without corporation_id is no failure; the corporation is left at 0.
    services.set_character(90000001, R"({"name":"No Corp"})");
    auto no_corp = identify_character(client, profile, jwt(R"({"sub":"CHARACTER:EVE:90000001"})"));
    ASSERT_TRUE(no_corp) << no_corp.error();
    EXPECT_EQ(no_corp->corporation_id, 0);
    EXPECT_EQ(no_corp->name, "No Corp");

    // Port 1 has no listener. The fixture's profile was read before this change, so a fresh dawn
    // profile is built to pick up the new ESI host.
    env.set("VELKSCANOR_ESI_NETEASE", "http://127.0.0.1:1");
    auto unreachable = identify_character(client, server_profile(eve_sde::Server::Dawn),
                                          jwt(R"({"sub":"CHARACTER:EVE:90000001"})"));
    ASSERT_FALSE(unreachable);
    // Transport failures on the record fetch get a prefix naming that step.
    EXPECT_TRUE(unreachable.error().starts_with("读取角色信息失败：")) << unreachable.error();
}

// serenity's and dawn's sign-ons are separate clusters sharing one ESI host: a token that names
// another server's sign-on or tenant is refused before anything is asked, on both; tq takes its
// tokens as they come. The sign-ons are at their defaults here (no request goes to them).
TEST_F(Identify, ATokenOfAnotherServerIsRefusedOnTheNetEaseServers) {
    // The sign-on variables are cleared, so issuers are compared against the default hosts.
    for (const char* name : {"VELKSCANOR_SSO_SERENITY", "VELKSCANOR_SSO_DAWN", "VELKSCANOR_SSO_TQ"}) env.unset(name);
    const std::string who = R"("sub":"CHARACTER:EVE:90000001","name":"Token Name")";
    // The two tokens for the shared-ESI servers have the same client id and differ only in issuer
    // and tenant.
    const std::string dawn = jwt(R"({"iss":"login-infinity.evepc.163.com","tenant":"infinity",)"
                                 R"("azp":"bc90aa496a404724a93f41b4f4e97761",)" + who + "}");
    const std::string serenity = jwt(R"({"iss":"login.evepc.163.com","tenant":"serenity",)"
                                     R"("azp":"bc90aa496a404724a93f41b4f4e97761",)" + who + "}");
    const std::string tq = jwt(R"({"iss":"https://login.eveonline.com","tenant":"tranquility",)"
                               R"("aud":["cid","EVE Online"],"azp":"cid",)" + who + "}");
    using eve_sde::Server;
    const struct {
        Server server;
        std::string token;
        std::string error;  // empty: identified
    } cases[] = {
        {Server::Dawn, dawn, ""},
        {Server::Serenity, serenity, ""},
        {Server::Tq, tq, ""},
        {Server::Tq, dawn, ""},
        {Server::Dawn, serenity, "这是晨曦服务器的授权，当前服务器是曙光：请切换到晨曦，或在曙光重新授权"},
        {Server::Serenity, dawn, "这是曙光服务器的授权，当前服务器是晨曦：请切换到曙光，或在晨曦重新授权"},
        {Server::Dawn, tq, "这是宁静服务器的授权，当前服务器是曙光：请切换到宁静，或在曙光重新授权"},
        {Server::Dawn, jwt(R"({"iss":"HTTPS://Login.EvePC.163.com/",)" + who + "}"),
         "这是晨曦服务器的授权，当前服务器是曙光：请切换到晨曦，或在曙光重新授权"},
        {Server::Serenity, jwt(R"({"tenant":"infinity",)" + who + "}"),
         "这是曙光服务器的授权，当前服务器是晨曦：请切换到曙光，或在晨曦重新授权"},
        // Naming no server at all is no other server's.
        {Server::Dawn, jwt(R"({"iss":"login.example.org","tenant":"x",)" + who + "}"), ""},
    };
    for (const auto& c : cases) {
        const int asked = services.count("character");
        auto identified = identify_character(client, server_profile(c.server), c.token);
        if (c.error.empty()) {
            ASSERT_TRUE(identified) << c.token << ": " << identified.error();
            EXPECT_EQ(identified->character_id, 90000001);
            continue;
        }
        ASSERT_FALSE(identified) << c.token;
        EXPECT_EQ(identified.error(), c.error) << c.token;
        // A refusal comes before any character record request, so the count stays put.
        EXPECT_EQ(services.count("character"), asked) << c.token;
    }
}

// The status record combines the stored binding, the client settings and a client id read from
// esi.json in the data folder.
TEST(EsiStatusRecord, FromTheBindingTheClientAndEsiJson) {
    TempEnv env;
    // In ssoHost the scheme and trailing slash are dropped and the port is kept.
    env.set("VELKSCANOR_SSO_TQ", "https://login.example:8443/");
    const auto datas_file = velk::testing::test_datas_dir() / "esi.json";
    const std::int64_t now = 1'700'000'000;
    // A refresh token with a character counts as a valid token, whatever the time.
    EsiBinding code_login;
    code_login.refresh_token = "r";
    code_login.character_id = 7;
    code_login.character_name = "C";
    code_login.corporation_id = 9;
    EsiBinding quick_login;
    quick_login.access_token = "a";
    // Expiry exactly at now: this token counts as expired.
    quick_login.access_exp = now;
    quick_login.character_id = 7;
    EsiBinding no_character;
    // A token with no character id leaves bound false even though the token is valid.
    no_character.refresh_token = "r";

    struct Case {
        const char* what;
        std::optional<EsiBinding> binding;
        std::optional<EsiClient> client;
        bool file_has_client;
        const char* json;
    };
    // An EsiClient with an empty id does not make the record configured.
    const Case cases[] = {
        {"no binding", std::nullopt, std::nullopt, false,
         R"({"bound":false,"tokenValid":false,"configured":false,"character":"","characterId":0,"corporationId":0,"clientId":"","server":"tq","serverLabel":"宁静","ssoHost":"login.example:8443"})"},
        {"code login", code_login, EsiClient{"cid", "s"}, false,
         R"({"bound":true,"tokenValid":true,"configured":true,"character":"C","characterId":7,"corporationId":9,"clientId":"cid","server":"tq","serverLabel":"宁静","ssoHost":"login.example:8443"})"},
        {"quick login at its expiry", quick_login, std::nullopt, true,
         R"({"bound":true,"tokenValid":false,"configured":true,"character":"","characterId":7,"corporationId":0,"clientId":"","server":"tq","serverLabel":"宁静","ssoHost":"login.example:8443"})"},
        {"token without a character", no_character, EsiClient{"", "s"}, false,
         R"({"bound":false,"tokenValid":true,"configured":false,"character":"","characterId":0,"corporationId":0,"clientId":"","server":"tq","serverLabel":"宁静","ssoHost":"login.example:8443"})"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Removed first, so a file written for one case does not carry into the next.
        std::filesystem::remove(datas_file, ec);
        // The file's client_id alone makes the record configured, though clientId stays empty.
        if (c.file_has_client) std::ofstream(datas_file) << R"({"tq":{"client_id":"from-file"}})";
        ScanorShared shared = initial_shared(Options{});
        shared.server = eve_sde::Server::Tq;
        if (c.binding) shared.options.esiBindings["tq"] = *c.binding;
        if (c.client) shared.options.esiClients["tq"] = *c.client;
        EXPECT_EQ(write_esi_status(esi_status_of(shared, now)), c.json) << c.what;
    }
    std::filesystem::remove(datas_file);

    ScanorShared later = initial_shared(Options{});
    later.server = eve_sde::Server::Tq;
    later.options.esiBindings["tq"] = quick_login;
    // One second before expiry the same token is valid, so validity needs the current time
    // strictly below access_exp.
    EXPECT_TRUE(esi_status_of(later, now - 1).tokenValid);
}

}  // namespace
}  // namespace velk::services
