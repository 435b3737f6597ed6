// The manual-structure commands and usage_stats through the dispatcher, on a small map database
// built with SQL and options.json in a temp APPDATA.

#include "clock.hpp"
#include "command_call.hpp"
#include "commands/commands.hpp"
#include "map_db.hpp"
#include "temp_env.hpp"

#include <eve_sde/star_map.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::TempEnv;

// Tash-Murkon Prime, the longest name, lets a box hold a text that names two systems.
const std::string kMapSql = std::string(velk::testing::kMapSchema) +
    "insert into systems values (30000001,'Alpha','阿尔法',1,0.9),(30000002,'Bravo',NULL,1,0.5),"
    "(30000003,'Tash-Murkon Prime',NULL,1,0.9);"
    "insert into jumps values (30000001,30000002);";

// The state starts on Tq with no map loaded, so a test can check a command before and after
// load_map.
class ManualStructuresTest : public ::testing::Test {
protected:
    TempEnv env;
    Scanor state{initial_shared([] {
        Options o;
        o.server = eve_sde::Server::Tq;
        return o;
    }())};

    // Builds map_tq.sqlite from kMapSql under root/datas and installs its index and stargate graph
    // under one lock; the ASSERT only leaves this helper, so callers go on even if the map failed
    // to open.
    void load_map() {
        const fs::path datas = env.root() / "datas";
        fs::create_directories(datas);
        velk::testing::make_map_db(datas / "map_tq.sqlite", kMapSql);
        auto map = eve_sde::open_star_map(datas, eve_sde::Server::Tq);
        ASSERT_TRUE(map.index) << map.desc;
        auto shared = state.lock();
        shared->star_index = std::move(map.index);
        velk::install_stargates(*shared, std::move(map.graph), eve_sde::Server::Tq);
    }

    Answer call(const std::string& name, Json args = Json::object()) {
        return velk::testing::call_command(state, name, std::move(args));
    }
    // stored reads the list in memory and in_file reads it back through load_options; comparing
    // the two checks that a change was saved.
    std::vector<ManualStructure> stored() { return state.lock()->options.manualStructures; }
    std::vector<ManualStructure> in_file() { return load_options().manualStructures; }
};

TEST_F(ManualStructuresTest, AddChecksNameThenMapThenSystemAndChangesNothingOnFailure) {
    // The name is checked before the map: blanks only fail even with no map loaded.
    EXPECT_EQ(call("add_manual_structure", {{"name", " \t\u3000"}, {"system", "Alpha"}}).error(), "建筑名不能为空");
    // A valid name with no map gets the map error, which shows the map check comes second.
    EXPECT_EQ(call("add_manual_structure", {{"name", "Fort"}, {"system", "Alpha"}}).error(), "星图还没加载");
    load_map();
    // The system text is quoted in the error exactly as sent, with its spaces.
    EXPECT_EQ(call("add_manual_structure", {{"name", "Fort"}, {"system", "  Nowhere  "}}).error(),
              "找不到星系：  Nowhere  ");
    EXPECT_EQ(call("add_manual_structure", {{"name", "Fort"}, {"system", "   "}}).error(), "找不到星系：   ");
    // None of the failures stored anything in memory or created options.json.
    EXPECT_TRUE(stored().empty());
    EXPECT_FALSE(fs::exists(env.options_file()));
}

TEST_F(ManualStructuresTest, AddStoresTheFirstNamedSystemWithItsLabelAndSavesAtOnce) {
    load_map();
    // Two systems named: the one that occurs first in the text wins; note and fuel null are "".
    const Answer first = call("add_manual_structure",
                              {{"name", "  Fort Knox "}, {"system", " bravo, then Alpha "}, {"note", nullptr},
                               {"fuel", nullptr}});
    ASSERT_TRUE(first.ok) << first.json;
    const auto list = stored();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Fort Knox");
    // Lower-case "bravo" matched Bravo (30000002) although Alpha also appears, so the match
    // ignores case and the earliest match in the text is taken.
    EXPECT_EQ(list[0].system_id, 30000002u);
    // The reply is the whole list: the name is trimmed, the label is the English name because
    // Bravo has no Chinese one, and the null note and fuel come out as "".
    EXPECT_EQ(first.json, R"([{"id":")" + list[0].id +
                              R"(","name":"Fort Knox","system_id":30000002,"system_name":"Bravo","note":"","fuel":""}])");

    // The label is the Chinese name when there is one; note and fuel are kept as given.
    const Answer second = call("add_manual_structure",
                               {{"name", "Depot"}, {"system", "Alpha"}, {"note", " 见 下 "}, {"fuel", "2026-12-20"}});
    ASSERT_TRUE(second.ok) << second.json;
    const auto both = second.value();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["name"], "Fort Knox");
    EXPECT_EQ(both[1]["system_name"], "阿尔法");
    EXPECT_EQ(both[1]["note"], " 见 下 ");
    EXPECT_EQ(both[1]["fuel"], "2026-12-20");
    // The list in memory equals the one loaded from the file, so each add was saved.
    EXPECT_EQ(in_file(), stored());
}

// insert_manual_structure is called directly with one fixed millisecond; the first id is that
// millisecond and the second becomes ms + 1, for example 1765000000000 and 1765000000001, so the
// ids stay unique.
TEST_F(ManualStructuresTest, TwoAddsInOneMillisecondGetDistinctIdsAndRemoveOneAtATime) {
    load_map();
    const std::int64_t ms = 1765000000000;
    ASSERT_TRUE(commands::insert_manual_structure(state, "A", "Alpha", std::nullopt, std::nullopt, ms));
    auto list = commands::insert_manual_structure(state, "B", "Bravo", std::nullopt, std::nullopt, ms);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "1765000000000");
    EXPECT_EQ((*list)[1].id, "1765000000001");

    // remove returns the list that is left, in the same JSON shape as add.
    const Answer removed = call("remove_manual_structure", {{"id", "1765000000000"}});
    ASSERT_TRUE(removed.ok) << removed.json;
    const auto left = removed.value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["name"], "B");
    EXPECT_EQ(in_file(), stored());
}

TEST_F(ManualStructuresTest, RemovingAnUnknownIdKeepsTheListAndStillRewritesTheFile) {
    {
        auto shared = state.lock();
        // The fields are id, name, system_id, system_name, note and fuel; they are set in memory
        // only, with nothing saved.
        shared->options.manualStructures = {{"10", "A", 7, "X", "", ""}, {"20", "B", 8, "Y", "", ""}};
    }
    // The expected reply is the current list rendered by write_manual_structures, so an unknown id
    // must leave it unchanged.
    const std::string before = write_manual_structures(stored());
    // No trimming: " 10" is not "10".
    for (const char* id : {"30", " 10", ""}) {
        // The file is deleted before each call, so its existence afterwards proves that remove
        // rewrote it even when nothing matched.
        fs::remove(env.options_file());
        const Answer a = call("remove_manual_structure", {{"id", id}});
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json, before) << id;
        EXPECT_TRUE(fs::exists(env.options_file())) << id;
    }
    EXPECT_EQ(in_file(), stored());
}

TEST_F(ManualStructuresTest, ListFillsAnEmptySystemNameInTheReplyOnly) {
    {
        auto shared = state.lock();
        shared->options.manualStructures = {{"1", "A", 30000001, "", "", ""}, {"2", "B", 30000002, "kept", "", ""},
                                            {"3", "C", 7, "", "", ""}};
    }
    // With no map the label is the id in decimal.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& s : call("manual_structures").value()) out.push_back(s["system_name"]);
        return out;
    };
    // System 7 is in no map, so its label stays "7" even after load_map; a non-empty stored name
    // such as "kept" is never replaced.
    EXPECT_EQ(names(), (std::vector<std::string>{"30000001", "kept", "7"}));
    load_map();
    EXPECT_EQ(names(), (std::vector<std::string>{"阿尔法", "kept", "7"}));
    // Filling the label happens only in the reply: the stored entry and get_options still hold "".
    EXPECT_EQ(stored()[0].system_name, "");
    EXPECT_EQ(call("get_options").value()["manualStructures"][0]["system_name"], "");
}

TEST_F(ManualStructuresTest, AFailedSaveKeepsTheChangeInMemoryAndReportsTheError) {
    load_map();
    // APPDATA names a file, so the settings folder cannot be made.
    const fs::path blocker = env.root() / "blocker";
    std::ofstream(blocker) << "x";
    env.set("APPDATA", blocker.string());
    const Answer a = call("add_manual_structure", {{"name", "Fort"}, {"system", "Alpha"}});
    // The add reports the save error, yet the structure stays in memory and is listed.
    EXPECT_FALSE(a.error().empty());
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(call("manual_structures").value()[0]["name"], "Fort");
    // The remove reports failure because its save fails, but it still takes the entry out of
    // memory.
    EXPECT_FALSE(call("remove_manual_structure", {{"id", stored()[0].id}}).ok);
    EXPECT_TRUE(stored().empty());
}

TEST(UsageStats, CountersAndTheFirstRunOrNow) {
    Options o;
    // The largest 32-bit and 64-bit counts must come back as exact integers in the JSON, not
    // rounded.
    o.activeDays = 4294967295u;
    o.totalIntel = 18446744073709551615ull;
    o.totalAlerts = 3;
    o.firstRun = 1700000000;
    Scanor state{initial_shared(o)};
    EXPECT_EQ(velk::testing::call_command(state, "usage_stats").json,
              R"({"activeDays":4294967295,"totalIntel":18446744073709551615,"totalAlerts":3,"firstRun":1700000000})");

    // A firstRun of 0 or below counts as unset: the reply shows the current time, which is checked
    // to fall between the readings taken before and after the call.
    for (const std::int64_t unset : {0, -5}) {
        state.lock()->options.firstRun = unset;
        const std::int64_t before = unix_now();
        const auto reply = velk::testing::call_command(state, "usage_stats").value();
        EXPECT_GE(reply["firstRun"].get<std::int64_t>(), before);
        EXPECT_LE(reply["firstRun"].get<std::int64_t>(), unix_now());
        EXPECT_EQ(state.lock()->options.firstRun, unset) << "usage_stats only reads";
    }
}

}  // namespace
}  // namespace velk
