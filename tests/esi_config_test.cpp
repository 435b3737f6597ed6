// esi.json: the reading rules and the merge of the data folder's file, the application-data
// folder's file and the saved client of the settings.

#include "game_services.hpp"
#include "platform/protect.hpp"
#include "services/esi_config.hpp"

#include <gtest/gtest.h>

namespace velk::services {
namespace {

using eve_sde::Server;
using velk::testing::TempEnv;

// The two esi.json texts one case starts from: the data folder's and the application-data
// folder's. An empty optional means that file does not exist for the case.
struct Files {
    std::optional<std::string> datas;
    std::optional<std::string> appdata;
};

// Removes the old file first and ignores the error code, so a file that is already missing is
// fine. It writes in binary mode, so a byte-order mark or invalid UTF-8 in a case reaches the
// reader byte for byte. It creates the parent folders because the application-data folder may not
// exist yet.
void write_or_remove(const std::filesystem::path& file, const std::optional<std::string>& text) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (!text) return;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << *text;
}

// Expected order per field: the application-data file over the data folder's file, and the saved
// client over both. An empty value leaves the lower layer's value in place. Any reading fault
// drops that whole file.
TEST(EsiClientConfig, MergesBothFilesFieldByFieldAndTheSavedClientOnTop) {
    TempEnv env;
    // The expected page for serenity and dawn is built on this base, so the default redirect
    // follows this variable. Tq instead defaults to the loopback address.
    env.set("VELKSCANOR_ESI_NETEASE", "https://esi.netease.example");
    // This file lives in the shared test-data folder, not under the temporary root, so the test
    // has to delete it itself.
    const auto datas_file = velk::testing::test_datas_dir() / "esi.json";
    const auto appdata_file = env.root() / "appdata" / "eve-scanor" / "esi.json";
    const std::string page = "https://esi.netease.example/ui/oauth2-redirect.html";
    const std::string loopback = "http://127.0.0.1:17890/callback";

    struct Case {
        const char* what;
        Files files;
        // Saved clients are keyed by lower-case server name. The last case shows that a key "Dawn"
        // does not count for Server::Dawn.
        std::map<std::string, EsiClient> saved;
        Server server;
        EsiClientConfig expected;
    };
    // Example trace for "application data wins per field": the data folder gives id A and secret
    // S, and application data gives id B only. The result is B, S and the Tq loopback. In the
    // array forms, the top-level array is read by server position, so its third entry supplies Tq.
    // An inner array is read as id, secret, redirect, and a fourth element makes the file
    // unusable.
    const Case cases[] = {
        {"nothing anywhere, tq", {}, {}, Server::Tq, {"", "", loopback}},
        {"nothing anywhere, serenity", {}, {}, Server::Serenity, {"", "", page}},
        {"nothing anywhere, dawn", {}, {}, Server::Dawn, {"", "", page}},
        {"application data wins per field",
         {R"({"tq":{"client_id":"A","client_secret":"S"}})", R"({"tq":{"client_id":"B"}})"}, {}, Server::Tq,
         {"B", "S", loopback}},
        {"an empty value erases nothing",
         {R"({"tq":{"client_id":"A","redirect":"http://r"}})", R"({"tq":{"client_id":"","redirect":""}})"}, {},
         Server::Tq, {"A", "", "http://r"}},
        {"a syntax error drops only that file",
         {R"({"tq":{"client_id":"A"}})", R"({"tq":{"client_id":"B",}})"}, {}, Server::Tq, {"A", "", loopback}},
        {"a null entry makes the whole file unusable",
         {R"({"dawn":null,"tq":{"client_id":"A"}})", std::nullopt}, {}, Server::Tq, {"", "", loopback}},
        {"a null text too", {R"({"tq":{"client_id":"A","client_secret":null}})", std::nullopt}, {}, Server::Tq,
         {"", "", loopback}},
        {"a repeated key too", {R"({"tq":{"client_id":"A","client_id":"B"}})", std::nullopt}, {}, Server::Tq,
         {"", "", loopback}},
        {"a byte-order mark too", {"\xEF\xBB\xBF{\"tq\":{\"client_id\":\"A\"}}", std::nullopt}, {}, Server::Tq,
         {"", "", loopback}},
        {"invalid UTF-8 too", {"{\"tq\":{\"client_id\":\"\xff\"}}", std::nullopt}, {}, Server::Tq, {"", "", loopback}},
        {"trailing text too", {R"({"tq":{"client_id":"A"}} x)", std::nullopt}, {}, Server::Tq, {"", "", loopback}},
        {"array forms, short and unknown keys skipped",
         {R"([{}, ["D"], {"client_id":"T","extra":5}])", R"({"tq":["","S2"],"other":1})"}, {}, Server::Tq,
         {"T", "S2", loopback}},
        {"a longer array is unusable", {R"({"tq":["A","S","R","X"]})", std::nullopt}, {}, Server::Tq,
         {"", "", loopback}},
        {"the saved id wins, the file's secret pairs with it",
         {std::nullopt, R"({"serenity":{"client_id":"F","client_secret":"FS"}})"}, {{"serenity", {"X", ""}}},
         Server::Serenity, {"X", "FS", page}},
        {"the saved secret wins on its own", {R"({"dawn":{"client_id":"F","client_secret":"FS"}})", std::nullopt},
         {{"dawn", {"", "MS"}}}, Server::Dawn, {"F", "MS", page}},
        {"a blank redirect is kept as it is", {R"({"tq":{"redirect":"   "}})", std::nullopt}, {}, Server::Tq,
         {"", "", "   "}},
        {"other servers never count",
         {R"({"serenity":{"client_id":"S"},"tq":{"client_id":"T"}})", std::nullopt},
         {{"tq", {"Y", "Z"}}, {"Dawn", {"W", "W"}}}, Server::Dawn, {"", "", page}},
    };
    // Each case rewrites or removes both files and builds fresh Options, so nothing carries over
    // from the case before.
    for (const auto& c : cases) {
        write_or_remove(datas_file, c.files.datas);
        write_or_remove(appdata_file, c.files.appdata);
        Options options;
        options.esiClients = c.saved;
        const auto got = load_esi_client_config(options, c.server);
        EXPECT_EQ(got.client_id, c.expected.client_id) << c.what;
        EXPECT_EQ(got.client_secret, c.expected.client_secret) << c.what;
        EXPECT_EQ(got.redirect, c.expected.redirect) << c.what;
    }
    // Deletes the shared data-folder file so it does not outlive this test's temporary root.
    write_or_remove(datas_file, std::nullopt);
}

// The account box's save: esi.json in the application-data folder gets the server's client, the
// secret sealed as the settings' secrets are, and the next login reads it back.
TEST(EsiClientConfig, SavesTheClientIntoTheApplicationDataFileWithItsSecretProtected) {
    TempEnv env;
    const auto file = env.root() / "appdata" / "eve-scanor" / "esi.json";
    // The file already holds a plain secret for dawn and an array entry for tq with a redirect.
    // The save must keep both.
    write_or_remove(file, R"({"dawn":{"client_id":"D","client_secret":"plain-dawn"},"tq":["old","","http://127.0.0.1:9/cb"]})");

    // Only the id and the secret are passed in. The redirect is expected to come from the existing
    // tq entry.
    ASSERT_TRUE(save_app_esi_client(Server::Tq, "my-client", "my-secret"));
    const std::string text = TempEnv::read_file(file);
    // The plain secret must appear nowhere in the written text, not even inside another value.
    EXPECT_EQ(text.find("my-secret"), std::string::npos) << text;
    const auto cfg = parse_esi_cfg(text);
    ASSERT_TRUE(cfg) << cfg.error();
    const auto& tq = cfg->servers[static_cast<std::size_t>(Server::Tq)];
    EXPECT_EQ(tq.client_id, "my-client");
    EXPECT_TRUE(is_protected(tq.client_secret)) << tq.client_secret;
    EXPECT_EQ(tq.redirect, "http://127.0.0.1:9/cb");
    EXPECT_EQ(cfg->servers[static_cast<std::size_t>(Server::Dawn)].client_secret, "plain-dawn");

    // Options{} holds no saved client, so the id and the secret come from the file alone, with the
    // sealed secret opened again.
    const auto tq_login = load_esi_client_config(Options{}, Server::Tq);
    EXPECT_EQ(tq_login.client_id, "my-client");
    EXPECT_EQ(tq_login.client_secret, "my-secret");
    EXPECT_EQ(tq_login.redirect, "http://127.0.0.1:9/cb");
    // The dawn secret was never sealed, and it still reads back unchanged.
    EXPECT_EQ(load_esi_client_config(Options{}, Server::Dawn).client_secret, "plain-dawn");

    // Without its key the sealed secret counts as absent, not as the sealed text.
    std::filesystem::remove_all(env.root() / "xdg-data");
#ifdef _WIN32
    std::filesystem::remove_all(env.root() / "local-appdata");
#endif
    // A secret with the Windows prefix is left out of this check. Only other seals are expected to
    // become unreadable once those folders are gone.
    if (!tq.client_secret.starts_with(kWindowsProtectedPrefix)) {
        EXPECT_EQ(load_esi_client_config(Options{}, Server::Tq).client_secret, "");
    }

    // A file there that is no esi.json is not overwritten.
    write_or_remove(file, R"({"tq":{"client_id":"A",}})");
    // The existing file has a trailing comma, so the save refuses to run rather than replace it.
    // An empty secret is enough here.
    const auto refused = save_app_esi_client(Server::Tq, "x", "");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("不是有效的 esi.json"), std::string::npos) << refused.error();
    // A refused save leaves the file unchanged, byte for byte.
    EXPECT_EQ(TempEnv::read_file(file), R"({"tq":{"client_id":"A",}})");
}

}  // namespace
}  // namespace velk::services
