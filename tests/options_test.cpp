// Settings: reading rules, load adjustments, both layouts, secrets at rest and the atomic save.

#include "options.hpp"
#include "platform/protect.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#endif
#include <string>
#include <vector>

namespace velk {
namespace {

using testing::TempEnv;

// The required keys with non-default values, so a file that is read shows up as such.
const std::string kRequired =
    R"("sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,)"
    R"("cooldownSecs":60,"server":"tq","autostart":true)";

Options required_values() {
    Options o;
    o.sound = false;
    o.toast = false;
    o.criticalJumps = 3;
    o.warnJumps = 7;
    o.onlyHostile = false;
    o.cooldownSecs = 60;
    o.server = eve_sde::Server::Tq;
    o.autostart = true;
    return o;
}

// The stored form of a protected value on this system.
#ifdef _WIN32
constexpr std::string_view kSealedPrefix = kWindowsProtectedPrefix;
#else
constexpr std::string_view kSealedPrefix = kProtectedPrefix;
#endif

Options defaults_after_load() {
    Options o;
    apply_load_adjustments(o);
    return o;
}

TEST(OptionsLoad, NoFileOrNoFolderGivesDefaults) {
    TempEnv env;
    EXPECT_EQ(load_options(), Options{});
    EXPECT_EQ(load_options().server, eve_sde::Server::Dawn);
    env.unset("APPDATA");
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    EXPECT_EQ(load_options(), Options{});
}

TEST(OptionsLoad, UsableTextsAreRead) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"object", "{" + kRequired + "}"},
        {"whitespace around", " \t\r\n{" + kRequired + "} \r\n\t "},
        {"unknown keys of any shape", "{" + kRequired + R"(,"Sound":null,"extra":{"a":[1,2.5,{"b":null}]}})"},
        {"array form with the required positions",
         R"([false,false,3,7,false,60,"tq",{},true])"},
    };
    TempEnv env;
    for (const auto& c : cases) {
        env.write_options_file(c.text);
        EXPECT_EQ(load_options(), required_values()) << c.what;
    }
}

TEST(OptionsLoad, UnusableTextsGiveAllDefaults) {
    const std::string ok_binding = R"("esiBindings":{"tq":{"character_id":5,"character_name":"A"}})";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing autostart despite a link",
         R"({"sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":60,"server":"tq",)" +
             ok_binding + "}"},
        {"capital-S Sound", R"({"Sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":60,"server":"tq","autostart":true})"},
        {"duplicate key", "{" + kRequired + R"(,"toast":true})"},
        {"duplicate key inside a record", "{" + kRequired + R"(,"esiClients":{"tq":{"id":"a","id":"b"}}})"},
        {"trailing x", "{" + kRequired + "}x"},
        {"trailing x after a NUL byte", "{" + kRequired + "}" + std::string(1, '\0') + "x"},
        {"byte-order mark", "\xEF\xBB\xBF{" + kRequired + "}"},
        {"empty", ""},
        {"only whitespace", " \n"},
        {"bare null", "null"},
        {"number", "5"},
        {"server with a capital", "{" + std::string(R"("sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":60,"server":"Tq","autostart":true})")},
        {"server tranquility", R"({"sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":60,"server":"tranquility","autostart":true})"},
        {"criticalJumps 256", R"({"sound":false,"toast":false,"criticalJumps":256,"warnJumps":7,"onlyHostile":false,"cooldownSecs":60,"server":"tq","autostart":true})"},
        {"warnJumps -1", R"({"sound":false,"toast":false,"criticalJumps":3,"warnJumps":-1,"onlyHostile":false,"cooldownSecs":60,"server":"tq","autostart":true})"},
        {"cooldownSecs 2.0", R"({"sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":2.0,"server":"tq","autostart":true})"},
        {"cooldownSecs with exponent", R"({"sound":false,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":1e2,"server":"tq","autostart":true})"},
        {"negative totalIntel", "{" + kRequired + R"(,"totalIntel":-1})"},
        {"activeDays past 32 bits", "{" + kRequired + R"(,"activeDays":4294967296})"},
        {"null for an optional key", "{" + kRequired + R"(,"fuelAlerts":null})"},
        {"boolean as number", R"({"sound":1,"toast":false,"criticalJumps":3,"warnJumps":7,"onlyHostile":false,"cooldownSecs":60,"server":"tq","autostart":true})"},
        {"invalid UTF-8", "{" + kRequired + ",\"lastActiveDay\":\"\xC3\x28\"}"},
        {"list that is not of texts", "{" + kRequired + R"(,"intelChannels":["a",1]})"},
        {"map with a number value", "{" + kRequired + R"(,"positions":{"tq":1}})"},
        {"array form missing autostart", R"([false,false,3,7,false,60,"tq",{}])"},
        {"array form too long",
         R"([false,false,3,7,false,60,"tq",{},true,[],false,0,{},{},[],true,0,"",0,0,{},0])"},
        {"character without a name", "{" + kRequired + R"(,"characters":{"tq":[{"id":1}]}})"},
        {"characters as a list", "{" + kRequired + R"(,"characters":[]})"},
        {"structure without system_id", "{" + kRequired + R"(,"manualStructures":[{"id":"1","name":"A"}]})"},
        {"system_id -1", "{" + kRequired + R"(,"manualStructures":[{"id":"1","name":"A","system_id":-1}]})"},
        {"system_id 2^32", "{" + kRequired + R"(,"manualStructures":[{"id":"1","name":"A","system_id":4294967296}]})"},
        {"note null", "{" + kRequired + R"(,"manualStructures":[{"id":"1","name":"A","system_id":7,"note":null}]})"},
        {"structure array too long", "{" + kRequired + R"(,"manualStructures":[["1","A",7,"","","",""]]})"},
        {"binding as text", "{" + kRequired + R"(,"esiBindings":{"tq":"x"}})"},
        {"sealed secret that is no text", "{" + kRequired + R"(,"esiClients":{"tq":{"id":"a","secret":5}}})"},
    };
    TempEnv env;
    for (const auto& [what, text] : cases) {
        env.write_options_file(text);
        EXPECT_EQ(load_options(), defaults_after_load()) << what;
        EXPECT_EQ(env.read_options_file(), text) << what << ": loading must not rewrite the file";
    }
}

// The defaults replace an unusable file at the next save; its content is kept in a copy first.
TEST(OptionsLoad, AnUnusableFileIsKeptBesideIt) {
    TempEnv env;
    const std::string text = R"({"sound":false,"esiBindings":{"tq":{"character_id":5,"character_name":"A"}}})";
    env.write_options_file(text);
    EXPECT_EQ(load_options(), defaults_after_load());
    ASSERT_TRUE(save_options(load_options()));
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(env.options_file().parent_path())) {
        if (entry.path().filename().string().starts_with("options.json.unusable-")) copies.push_back(entry.path());
    }
    ASSERT_FALSE(copies.empty());
    for (const auto& copy : copies) EXPECT_EQ(TempEnv::read_file(copy), text);
    EXPECT_NE(TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log").find("另存为 options.json.unusable-"),
              std::string::npos);

    // A usable file, and an empty one, leave no copy.
    for (auto& copy : copies) std::filesystem::remove(copy);
    env.write_options_file("");
    (void)load_options();
    ASSERT_TRUE(save_options(Options{}));
    (void)load_options();
    for (const auto& entry : std::filesystem::directory_iterator(env.options_file().parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("options.json.unusable-")) << entry.path();
    }
}

TEST(OptionsLoad, OptionalKeysTakeDefaultsAndRecordsFillIn) {
    TempEnv env;
    env.write_options_file("{" + kRequired +
                           R"(,"esiBindings":{"tq":{},"TQ":{"character_id":1}},)"
                           R"("manualStructures":[{"id":"1","name":"A","system_id":4294967295},["2","B",7]]})");
    const Options o = load_options();
    EXPECT_TRUE(o.fuelAlerts);
    EXPECT_FALSE(o.alertAllChannels);
    EXPECT_TRUE(o.positions.empty());
    ASSERT_EQ(o.esiBindings.size(), 2u);
    EXPECT_EQ(o.esiBindings.at("tq"), EsiBinding{});
    EXPECT_EQ(o.esiBindings.at("TQ").character_id, 1);
    ASSERT_EQ(o.manualStructures.size(), 2u);
    EXPECT_EQ(o.manualStructures[0], (ManualStructure{"1", "A", 4294967295u, "", "", ""}));
    EXPECT_EQ(o.manualStructures[1], (ManualStructure{"2", "B", 7, "", "", ""}));

    // Entries under keys that are not server keys, and short records, come back whole.
    ASSERT_TRUE(save_options(o));
    EXPECT_EQ(load_options(), o);
    EXPECT_NE(env.read_options_file().find(R"("TQ": {)"), std::string::npos);
}

TEST(OptionsLoad, Adjustments) {
    struct Case {
        int critical, warn, expected;
    };
    const Case cases[] = {{2, 4, 6}, {8, 4, 8}, {5, 3, 5}, {2, 6, 6}, {0, 4, 6}, {9, 200, 200}};
    TempEnv env;
    for (const auto& c : cases) {
        env.write_options_file(R"({"sound":true,"toast":true,"criticalJumps":)" + std::to_string(c.critical) +
                               R"(,"warnJumps":)" + std::to_string(c.warn) +
                               R"(,"onlyHostile":true,"cooldownSecs":120,"server":"dawn","autostart":false})");
        const Options o = load_options();
        EXPECT_EQ(o.warnJumps, c.expected) << c.critical << "/" << c.warn;
        EXPECT_EQ(o.criticalJumps, c.critical);
    }
}

TEST(OptionsSave, UnknownKeysAreDroppedByTheNextSave) {
    TempEnv env;
    env.write_options_file("{" + kRequired + R"(,"legacy":{"x":1}})");
    ASSERT_TRUE(save_options(load_options()));
    const std::string text = env.read_options_file();
    EXPECT_EQ(text.find("legacy"), std::string::npos);
    EXPECT_EQ(load_options(), required_values());
}

Options full_record() {
    Options o = required_values();
    o.cooldownSecs = 90;
    o.positions = {{"tq", "Jita"}, {"dawn", "皮尔米特"}};
    o.intelChannels = {"情报", "a\"b\\c"};
    o.alertAllChannels = true;
    o.firstRun = 1700000000;
    o.esiClients = {{"tq", EsiClient{"cid", ""}}};
    o.esiBindings = {{"tq", EsiBinding{"", "", 1700003600, 9001, "小明", 98000001, "cid", ""}}};
    o.manualStructures = {ManualStructure{"1700000000123", "铁壁", 30000142, "Jita", "tab\there", ""}};
    o.fuelAlerts = false;
    o.activeDays = 12;
    o.lastActiveDay = "2026-12-15";
    o.totalIntel = 18446744073709551615ull;
    o.totalAlerts = 42;
    o.characters = {{"tq", {Character{"Ratter", 2112000001, 30004759, "1DQ1-A", 1765800000, 1765800300, true},
                            Character{"Trader", 0, 0, "", 0, 1765700000, false}}}};
    return o;
}

TEST(OptionsSave, PrettyLayoutOfAFullRecord) {
    TempEnv env;
    ASSERT_TRUE(save_options(full_record()));
    const std::string expected = R"({
  "sound": false,
  "toast": false,
  "criticalJumps": 3,
  "warnJumps": 7,
  "onlyHostile": false,
  "cooldownSecs": 90,
  "server": "tq",
  "positions": {
    "dawn": "皮尔米特",
    "tq": "Jita"
  },
  "autostart": true,
  "intelChannels": [
    "情报",
    "a\"b\\c"
  ],
  "alertAllChannels": true,
  "firstRun": 1700000000,
  "esiClients": {
    "tq": {
      "id": "cid",
      "secret": ""
    }
  },
  "esiBindings": {
    "tq": {
      "refresh_token": "",
      "access_token": "",
      "access_exp": 1700003600,
      "character_id": 9001,
      "character_name": "小明",
      "corporation_id": 98000001,
      "client_id": "cid",
      "client_secret": ""
    }
  },
  "manualStructures": [
    {
      "id": "1700000000123",
      "name": "铁壁",
      "system_id": 30000142,
      "system_name": "Jita",
      "note": "tab\there",
      "fuel": ""
    }
  ],
  "fuelAlerts": false,
  "activeDays": 12,
  "lastActiveDay": "2026-12-15",
  "totalIntel": 18446744073709551615,
  "totalAlerts": 42,
  "characters": {
    "tq": [
      {
        "name": "Ratter",
        "id": 2112000001,
        "systemId": 30004759,
        "system": "1DQ1-A",
        "learnedAt": 1765800000,
        "lastLine": 1765800300,
        "picked": true
      },
      {
        "name": "Trader",
        "id": 0,
        "systemId": 0,
        "system": "",
        "learnedAt": 0,
        "lastLine": 1765700000,
        "picked": false
      }
    ]
  }
})";
    EXPECT_EQ(env.read_options_file(), expected);
    EXPECT_EQ(load_options(), full_record());
}

TEST(OptionsSave, EmptyContainersAndCompactPageForm) {
    TempEnv env;
    ASSERT_TRUE(save_options(Options{}));
    const std::string file = env.read_options_file();
    EXPECT_NE(file.find("\"positions\": {},\n"), std::string::npos);
    EXPECT_NE(file.find("\"manualStructures\": [],\n"), std::string::npos);
    EXPECT_EQ(file.back(), '}');

    EXPECT_EQ(write_options(Options{}),
              R"({"sound":true,"toast":true,"criticalJumps":2,"warnJumps":6,"onlyHostile":true,"cooldownSecs":120,)"
              R"("server":"dawn","positions":{},"autostart":false,"intelChannels":[],"alertAllChannels":false,)"
              R"("firstRun":0,"esiClients":{},"esiBindings":{},"manualStructures":[],"fuelAlerts":true,)"
              R"("activeDays":0,"lastActiveDay":"","totalIntel":0,"totalAlerts":0,"characters":{}})");
}

Options record_with_secrets() {
    Options o = required_values();
    o.esiClients = {{"dawn", EsiClient{"cid", "client-secret-1"}}};
    o.esiBindings = {{"dawn", EsiBinding{"refresh-1", "access-1", 5, 6, "N", 7, "cid", "binding-secret-1"}}};
    return o;
}

TEST(OptionsSecrets, StoredProtectedAndReadBack) {
    TempEnv env;
    const Options o = record_with_secrets();
    ASSERT_TRUE(save_options(o));
    const std::string file = env.read_options_file();
    for (const char* secret : {"client-secret-1", "refresh-1", "access-1", "binding-secret-1"}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << secret << " stored in the clear";
    }
    EXPECT_NE(file.find(R"("secret": ")" + std::string(kSealedPrefix)), std::string::npos);
    EXPECT_NE(file.find(R"("client_secret": ")" + std::string(kSealedPrefix)), std::string::npos);
    EXPECT_EQ(load_options(), o);

#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(protect_key_path()->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(protect_key_path()->parent_path().parent_path(), env.root() / "xdg-data");
#endif
}

TEST(OptionsSecrets, PageFormBlanksEverySecret) {
    const std::string page = write_options(record_with_secrets());
    for (const char* secret : {"client-secret-1", "refresh-1", "access-1", "binding-secret-1"}) {
        EXPECT_EQ(page.find(secret), std::string::npos) << secret << " sent to the page";
    }
    EXPECT_NE(page.find(R"({"id":"cid","secret":""})"), std::string::npos);
    EXPECT_NE(page.find(R"("refresh_token":"","access_token":"","access_exp":5)"), std::string::npos);
}

TEST(OptionsSecrets, PlainValuesFromOlderFilesAreProtectedAtTheNextSave) {
    TempEnv env;
    env.write_options_file("{" + kRequired +
                           R"(,"esiClients":{"dawn":{"id":"cid","secret":"client-secret-1"}},)"
                           R"("esiBindings":{"dawn":{"refresh_token":"refresh-1","access_token":"access-1","access_exp":5,)"
                           R"("character_id":6,"character_name":"N","corporation_id":7,"client_id":"cid","client_secret":"binding-secret-1"}}})");
    const Options o = load_options();
    Options expected = record_with_secrets();
    EXPECT_EQ(o, expected);
    ASSERT_TRUE(save_options(o));
    EXPECT_EQ(env.read_options_file().find("refresh-1"), std::string::npos);
    EXPECT_EQ(load_options(), expected);
}

std::string update_log_of(const TempEnv& env) {
    return TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log");
}

// One secret that cannot be opened costs that field alone, with a line naming it and its server.
TEST(OptionsSecrets, ASecretThatCannotBeOpenedReadsAsEmptyAndTheRestLoads) {
    TempEnv env;
    const std::string text = "{" + kRequired +
                             R"(,"esiBindings":{"serenity":{"refresh_token":"enc1:AAAA","character_id":6,)"
                             R"("character_name":"N","corporation_id":7,"client_id":"cid"}},)"
                             R"("manualStructures":[{"id":"1","name":"A","system_id":7}],"totalIntel":55})";
    env.write_options_file(text);
    const Options o = load_options();
    ASSERT_EQ(o.manualStructures.size(), 1u);
    EXPECT_EQ(o.manualStructures[0].name, "A");
    EXPECT_EQ(o.totalIntel, 55u);
    EXPECT_EQ(o.server, eve_sde::Server::Tq);
    const EsiBinding expected{.refresh_token = "", .access_token = "", .access_exp = 0, .character_id = 6,
                              .character_name = "N", .corporation_id = 7, .client_id = "cid", .client_secret = "",
                              .unopened = {{"refresh_token", "enc1:AAAA"}}};
    EXPECT_EQ(o.esiBindings.at("serenity"), expected);
    const std::string log = update_log_of(env);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("] 无法解密已保存的 refresh_token（serenity），已按空值读取\n"), std::string::npos) << log;
    EXPECT_EQ(env.read_options_file(), text) << "loading must not rewrite the file";

    // The parser on its own tells which were lost, and in a command's plain text nothing is opened.
    std::vector<UnopenedSecret> unopened;
    ASSERT_TRUE(parse_options_file(text, &unopened));
    EXPECT_EQ(unopened, (std::vector<UnopenedSecret>{{"serenity", "refresh_token"}}));
    auto plain = read_options(Json::parse(text), SecretSource::Plain);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->esiBindings.at("serenity").refresh_token, "enc1:AAAA");
}

TEST(OptionsSecrets, AnotherUsersFileKeepsEverythingButItsSecrets) {
    VELK_SKIP_ON_WINDOWS("Windows seals with the account's own data protection, not a key file found through the environment");
    TempEnv env;
    Options saved = record_with_secrets();
    saved.totalIntel = 55;
    ASSERT_TRUE(save_options(saved));
    env.set("XDG_DATA_HOME", (env.root() / "other-user").string());
    const Json file = Json::parse(env.read_options_file());
    Options expected = saved;
    EsiClient& c = expected.esiClients.at("dawn");
    c.secret.clear();
    c.unopened = {{"secret", file["esiClients"]["dawn"]["secret"]}};
    EsiBinding& b = expected.esiBindings.at("dawn");
    b.refresh_token.clear();
    b.access_token.clear();
    b.client_secret.clear();
    for (const char* field : {"refresh_token", "access_token", "client_secret"}) {
        b.unopened[field] = file["esiBindings"]["dawn"][field];
    }
    EXPECT_EQ(load_options(), expected);
    const std::string log = update_log_of(env);
    for (const char* field : {"secret", "refresh_token", "access_token", "client_secret"}) {
        EXPECT_NE(log.find(std::string("无法解密已保存的 ") + field + "（dawn）"), std::string::npos) << field;
    }
    // Opening never makes a key of its own.
    EXPECT_FALSE(std::filesystem::exists(*protect_key_path()));
}

// A protected value of this system that no longer opens: sealed, then damaged on the way.
std::string damaged_sealed(const std::string& plain) {
    auto sealed = protect_secret(plain);
    EXPECT_TRUE(sealed) << sealed.error();
    // Near the end, in the part that authenticates the rest on either system.
    std::string text = *sealed;
    char& c = text[text.size() - 3];
    c = c == 'A' ? 'B' : 'A';
    return text;
}

// A stored text that cannot be opened (the Linux form without its key, the Windows form where the
// system's protection refuses it, a damaged one) reads as empty but stays in options.json byte for
// byte through every save, until its field gets a value of its own; the page never sees it.
TEST(OptionsSecrets, AStoredTextThatCannotBeOpenedIsWrittenBackUnchangedBySaves) {
    TempEnv env;
    const std::string client_secret = "dpapi1:AAAA", access = "enc1:AAAA";
    const std::string refresh = damaged_sealed("refresh-1"), binding_secret = damaged_sealed("binding-secret-1");
    auto opened_access = protect_secret("access-2");
    ASSERT_TRUE(opened_access);
    Json file = Json::parse("{" + kRequired + "}");
    file["esiClients"]["dawn"] = {{"id", "cid"}, {"secret", client_secret}};
    file["esiBindings"]["dawn"] = {{"refresh_token", refresh}, {"access_token", access},      {"access_exp", 5},
                                   {"character_id", 6},        {"character_name", "N"},       {"corporation_id", 7},
                                   {"client_id", "cid"},       {"client_secret", binding_secret}};
    file["esiBindings"]["serenity"] = {{"refresh_token", "enc1:AAAB"}, {"access_token", *opened_access}};
    env.write_options_file(file.dump());
    const auto stored = [&](const Json& saved) {
        return std::vector<std::string>{saved["esiClients"]["dawn"]["secret"],
                                        saved["esiBindings"]["dawn"]["refresh_token"],
                                        saved["esiBindings"]["dawn"]["access_token"],
                                        saved["esiBindings"]["dawn"]["client_secret"],
                                        saved["esiBindings"]["serenity"]["refresh_token"]};
    };
    const std::vector<std::string> unopenable = stored(file);

    for (int run = 1; run <= 2; ++run) {
        Options o = load_options();
        EXPECT_EQ(o.esiClients.at("dawn").secret, "");
        const EsiBinding& b = o.esiBindings.at("dawn");
        EXPECT_EQ(b.refresh_token + b.access_token + b.client_secret, "");
        EXPECT_EQ(b.character_id, 6);
        EXPECT_EQ(o.esiBindings.at("serenity").refresh_token, "");
        EXPECT_EQ(o.esiBindings.at("serenity").access_token, "access-2");
        const std::string page = write_options(o);
        for (const auto& text : unopenable) EXPECT_EQ(page.find(text), std::string::npos) << "sent to the page";
        EXPECT_EQ(page.find("AAAA"), std::string::npos);

        // A setting changed and saved: the texts go back as they were read, each in its place.
        o.totalIntel = 100 + run;
        ASSERT_TRUE(save_options(o));
        const std::string text = env.read_options_file();
        const Json saved = Json::parse(text);
        EXPECT_EQ(saved["totalIntel"], 100 + run);
        EXPECT_EQ(stored(saved), unopenable) << "run " << run;
        EXPECT_NE(text.find("\"refresh_token\": \"" + refresh + "\",\n"), std::string::npos) << text;
        // The value that opened is sealed again, and opens to what it held.
        const auto access_2 = saved["esiBindings"]["serenity"]["access_token"].get<std::string>();
        EXPECT_TRUE(is_protected(access_2));
        EXPECT_EQ(unprotect_secret(access_2).value(), "access-2");
    }
}

// A field that gets a value of its own, or a record replaced or removed, drops the kept text.
TEST(OptionsSecrets, ANewValueReplacesAKeptText) {
    TempEnv env;
    env.write_options_file("{" + kRequired +
                           R"(,"esiClients":{"dawn":{"id":"cid","secret":"enc1:AAAA"}},)"
                           R"("esiBindings":{"dawn":{"refresh_token":"enc1:AAAB","character_id":6},)"
                           R"("tq":{"refresh_token":"enc1:AAAC","character_id":7}}})");
    const Options loaded = load_options();
    enum class Text { Kept, Replaced, Gone };
    struct Case {
        const char* what;
        void (*change)(Options&);
        Text client, dawn_binding;             // what became of each stored text
        const char *client_secret, *refresh;  // what the next run reads
    };
    const Case cases[] = {
        {"a rotated refresh token", [](Options& o) { o.esiBindings.at("dawn").refresh_token = "R2"; }, Text::Kept,
         Text::Replaced, "", "R2"},
        {"a new link without a refresh token",
         [](Options& o) {
             EsiBinding quick;
             quick.access_token = "A";
             quick.character_id = 8;
             o.esiBindings["dawn"] = quick;
         },
         Text::Kept, Text::Replaced, "", ""},
        {"a logout", [](Options& o) { o.esiBindings.erase("dawn"); }, Text::Kept, Text::Gone, "", ""},
        {"a new client secret", [](Options& o) { o.esiClients["dawn"] = EsiClient{"cid", "S2"}; }, Text::Replaced,
         Text::Kept, "S2", ""},
        {"a client saved without a secret", [](Options& o) { o.esiClients["dawn"] = EsiClient{"cid", ""}; },
         Text::Replaced, Text::Kept, "", ""},
    };
    for (const Case& c : cases) {
        Options o = loaded;
        c.change(o);
        ASSERT_TRUE(save_options(o)) << c.what;
        const Json saved = Json::parse(env.read_options_file());
        EXPECT_EQ(saved["esiClients"]["dawn"]["secret"] == "enc1:AAAA", c.client == Text::Kept) << c.what;
        const Json& bindings = saved["esiBindings"];
        EXPECT_EQ(bindings.contains("dawn"), c.dawn_binding != Text::Gone) << c.what;
        if (c.dawn_binding != Text::Gone) {
            EXPECT_EQ(bindings["dawn"]["refresh_token"] == "enc1:AAAB", c.dawn_binding == Text::Kept) << c.what;
        }
        // The other server's kept text is not touched by any of them.
        EXPECT_EQ(bindings["tq"]["refresh_token"], "enc1:AAAC") << c.what;

        const Options next = load_options();
        EXPECT_EQ(next.esiClients.at("dawn").secret, c.client_secret) << c.what;
        if (c.dawn_binding != Text::Gone) {
            EXPECT_EQ(next.esiBindings.at("dawn").refresh_token, c.refresh) << c.what;
        }
    }
}

// The watch saves every minute, mostly the same record. A save that would leave the file as it is
// does not touch it: a hard link made before still names the file in place (every write replaces
// it with a new one). Every change is written, and so is the record again once someone else has
// changed or removed the file.
TEST(OptionsSave, ASaveThatChangesNothingLeavesTheFileAlone) {
    TempEnv env;
    const std::filesystem::path file = env.options_file();
    const std::filesystem::path witness = file.parent_path() / "witness";
    const auto link_witness = [&] {
        std::filesystem::remove(witness);
        std::filesystem::create_hard_link(file, witness);
    };
    const auto left_alone = [&] { return std::filesystem::equivalent(file, witness); };

    for (const Options& record : {required_values(), record_with_secrets()}) {
        const std::string what = record.esiBindings.empty() ? "without secrets" : "with secrets";
        ASSERT_TRUE(save_options(record)) << what;
        const std::string text = env.read_options_file();
        link_witness();
        ASSERT_TRUE(save_options(record)) << what;
        EXPECT_TRUE(left_alone()) << what << ": the same record was written again";
        EXPECT_EQ(env.read_options_file(), text) << what;

        Options changed = record;
        ++changed.totalIntel;
        ASSERT_TRUE(save_options(changed)) << what;
        EXPECT_FALSE(left_alone()) << what << ": a change was not written";
        EXPECT_EQ(load_options(), changed) << what;

        // Someone else puts the older text back in place; the next save of the record restores it.
        link_witness();
        env.write_options_file(text);
        ASSERT_TRUE(save_options(changed)) << what;
        EXPECT_FALSE(left_alone()) << what << ": a file changed by someone else was left";
        EXPECT_EQ(load_options(), changed) << what;

        std::filesystem::remove(file);
        ASSERT_TRUE(save_options(changed)) << what;
        EXPECT_EQ(load_options(), changed) << what << ": a removed file was not written again";
    }

    // A file that already holds exactly what the save would write, left by an earlier run.
    env.set("APPDATA", (env.root() / "other-appdata").string());
    const std::filesystem::path other = env.root() / "other-appdata" / "eve-scanor" / "options.json";
    std::filesystem::create_directories(other.parent_path());
    std::ofstream(other, std::ios::binary) << options_file_text(required_values()).value();
    std::filesystem::create_hard_link(other, other.parent_path() / "witness");
    ASSERT_TRUE(save_options(required_values()));
    EXPECT_TRUE(std::filesystem::equivalent(other, other.parent_path() / "witness"));
}

TEST(OptionsSave, NoApplicationDataFolder) {
    TempEnv env;
    env.unset("APPDATA");
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    auto saved = save_options(Options{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "找不到 APPDATA");
}

TEST(OptionsSave, FolderThatCannotBeMadeReportsTheSystemText) {
    TempEnv env;
    std::ofstream(env.root() / "not-a-folder") << "x";
    env.set("APPDATA", (env.root() / "not-a-folder").string());
    auto saved = save_options(Options{});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_NE(saved.error(), "找不到 APPDATA");
}

#ifndef _WIN32
// A write that fails half-way (here: the file-size limit, which holds even for root) must leave
// the old file whole and no temporary file behind.
TEST(OptionsSave, FailedWriteLeavesTheOldFileWhole) {
    TempEnv env;
    ASSERT_TRUE(save_options(required_values()));
    const std::string before = env.read_options_file();

    Options big = required_values();
    big.intelChannels.assign(2000, std::string(40, 'x'));

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = before.size() + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_options(big);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(env.read_options_file(), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(env.options_file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}
#endif

TEST(ManualStructures, CompactListAndIds) {
    EXPECT_EQ(write_manual_structures({ManualStructure{"17", "A", 7, "B", "", ""}}),
              R"([{"id":"17","name":"A","system_id":7,"system_name":"B","note":"","fuel":""}])");
    EXPECT_EQ(write_manual_structures({}), "[]");

    EXPECT_EQ(make_manual_structure_id({}, 1700000000123), "1700000000123");
    // Taken ids move a new one on to the next free number; other texts do not count.
    const std::vector<ManualStructure> list{{"1700000000123", "A", 7, "", "", ""},
                                            {"1700000000124", "B", 7, "", "", ""},
                                            {"1700000000126", "C", 7, "", "", ""},
                                            {"x", "D", 7, "", "", ""}};
    EXPECT_EQ(make_manual_structure_id(list, 1700000000123), "1700000000125");
    EXPECT_EQ(make_manual_structure_id(list, 1700000000122), "1700000000122");
}

TEST(OptionsFieldIndex, ExactKeysOnly) {
    EXPECT_EQ(options_field_index("sound"), 0);
    EXPECT_EQ(options_field_index("autostart"), 8);
    EXPECT_EQ(options_field_index("totalAlerts"), 19);
    EXPECT_EQ(options_field_index("characters"), 20);
    EXPECT_EQ(options_field_index("Sound"), -1);
    EXPECT_EQ(options_field_index("sound "), -1);
}

}  // namespace
}  // namespace velk
