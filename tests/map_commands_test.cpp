// The map commands through the dispatcher, on real folders: a small map database built with SQL
// and a layout file in a temp data folder (the working directory), options.json in a temp APPDATA.

#include "map_db.hpp"
#include "dispatch.hpp"
#include "jump_bridges.hpp"
#include "temp_env.hpp"

#include <eve_sde/star_map.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;

struct Answer {
    bool ok = false;
    std::string json;

    std::string error() const {
        EXPECT_FALSE(ok) << json;
        return Json::parse(json).get<std::string>();
    }
};

using velk::testing::make_map_db;

// Alpha(1) links to Bravo(2) and Echo(5); both link to Charlie(3, low-sec), which links to
// Delta(4, null-sec); Delta links to 99, a system missing from the systems table. Foxtrot(6) has
// no gates. Bravo is listed before Echo so that equal-cost paths show the tie-break by id.
const std::string kMapSql = std::string(velk::testing::kMapSchema) +
    "insert into systems values (30000001,'Alpha','阿尔法',1,0.9),(30000002,'Bravo',NULL,1,0.5),"
    "(30000003,'Charlie',NULL,1,0.3),(30000004,'Delta',NULL,1,-0.2),(30000005,'Echo',NULL,1,0.7),"
    "(30000006,'Foxtrot',NULL,1,0.8);"
    "insert into jumps values (30000001,30000005),(30000001,30000002),(30000002,30000003),"
    "(30000005,30000003),(30000003,30000004),(30000004,30000099);";

constexpr std::uint32_t kAlpha = 30000001, kBravo = 30000002, kCharlie = 30000003,
                        kEcho = 30000005;

// The same systems and stargates in null-security space, where jump bridges stand, with Golf
// (high-security) and Hotel (low-security) beside them, without gates.
const std::string kNullMapSql = std::string(velk::testing::kMapSchema) +
    "insert into systems values (30000001,'Alpha','阿尔法',1,-0.9),(30000002,'Bravo',NULL,1,-0.5),"
    "(30000003,'Charlie',NULL,1,-0.3),(30000004,'Delta',NULL,1,-0.2),(30000005,'Echo',NULL,1,-0.7),"
    "(30000006,'Foxtrot',NULL,1,-0.8),(30000007,'Golf','高尔夫',1,0.9),(30000008,'Hotel',NULL,1,0.3);"
    "insert into jumps values (30000001,30000005),(30000001,30000002),(30000002,30000003),"
    "(30000005,30000003),(30000003,30000004),(30000004,30000099);";

class MapCommandsTest : public ::testing::Test {
protected:
    TempEnv env;
    fs::path datas = env.root() / "datas";
    fs::path old_cwd = fs::current_path();
    Scanor state{initial_shared([] {
        Options o;
        o.server = eve_sde::Server::Tq;
        return o;
    }())};

    void SetUp() override {
        fs::create_directories(datas);
        make_map_db(datas / "map_tq.sqlite", kMapSql);
        // The data folder is searched for in the working directory.
        fs::current_path(env.root());
    }
    void TearDown() override { fs::current_path(old_cwd); }

    void load_map() {
        auto map = eve_sde::open_star_map(datas, eve_sde::Server::Tq);
        ASSERT_TRUE(map.index) << map.desc;
        auto shared = state.lock();
        shared->star_index = std::move(map.index);
        install_stargates(*shared, std::move(map.graph), eve_sde::Server::Tq);
    }
    void load_null_map() {
        make_map_db(datas / "map_tq.sqlite", kNullMapSql);
        load_map();
    }
    void set_position(std::optional<std::uint32_t> id) { state.lock()->position = id; }

    void add_intel(std::uint32_t id, zid_orize::IntelSide side, std::int64_t expires_in,
                   std::optional<std::uint32_t> count) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        zid_orize::SystemIntel intel(id);
        intel.side = side;
        intel.count = count;
        intel.updated_at = now;
        intel.expires_at = now + expires_in;
        intel.cleared = side == zid_orize::IntelSide::Friendly;
        state.lock()->fusion.systems.insert_or_assign(id, intel);
    }

    Answer call(const std::string& name, Json args = Json::object()) {
        std::vector<Answer> answers;
        Responder responder([&](bool ok, std::string json) { answers.push_back({ok, std::move(json)}); });
        EXPECT_TRUE(dispatch_command(state, CommandCall{name, std::move(args), responder, nullptr})) << name;
        EXPECT_EQ(answers.size(), 1u) << name;
        return answers.empty() ? Answer{} : answers.front();
    }
};

// The nodes come in no defined order: each is looked up by its exact compact text.
std::vector<std::string> node_texts(const std::string& reply) {
    const auto parsed = OrderedJson::parse(reply);
    std::vector<std::string> out;
    for (const auto& node : parsed.at("nodes")) out.push_back(dump_compact(node));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_pairs(const std::string& reply) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const Json parsed = Json::parse(reply);
    for (const auto& e : parsed.at("edges")) {
        EXPECT_EQ(e.size(), 2u);
        out.emplace_back(e.at(0).get<std::uint32_t>(), e.at(1).get<std::uint32_t>());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(MapCommandsTest, NeighborhoodNodesEdgesAndIntel) {
    load_map();
    set_position(kAlpha);
    add_intel(kBravo, zid_orize::IntelSide::Hostile, 600, std::nullopt);  // hostile, count unknown
    add_intel(kEcho, zid_orize::IntelSide::Friendly, 120, 0);             // cleared
    add_intel(kCharlie, zid_orize::IntelSide::Hostile, 0, 7);             // expired this second
    add_intel(kAlpha, zid_orize::IntelSide::Hostile, 600, 5);

    const Answer a = call("neighborhood", Json{{"radius", 2}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_TRUE(a.json.starts_with(R"({"center":"阿尔法","radius":2,"nodes":[)")) << a.json;
    EXPECT_NE(a.json.find(R"(],"edges":[)"), std::string::npos) << a.json;

    std::vector<std::string> expected{
        R"({"id":30000001,"name":"阿尔法","security":0.9,"jumps":0,"hostile":true,"count":5,"isMe":true})",
        R"({"id":30000002,"name":"Bravo","security":0.5,"jumps":1,"hostile":true,"count":null,"isMe":false})",
        R"({"id":30000003,"name":"Charlie","security":0.3,"jumps":2,"hostile":false,"count":null,"isMe":false})",
        R"({"id":30000005,"name":"Echo","security":0.7,"jumps":1,"hostile":false,"count":null,"isMe":false})",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(node_texts(a.json), expected);
    for (const auto& node : expected) EXPECT_NE(a.json.find(node), std::string::npos) << node;

    // Charlie-Delta leaves the radius, so it is no edge.
    using E = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(edge_pairs(a.json), (std::vector<E>{{kAlpha, kBravo}, {kAlpha, kEcho}, {kBravo, kCharlie}, {kCharlie, kEcho}}));
}

TEST_F(MapCommandsTest, NeighborhoodRadiusZeroDefaultAndMissingSystem) {
    load_map();
    set_position(kAlpha);
    EXPECT_EQ(call("neighborhood", Json{{"radius", 0}}).json,
              R"({"center":"阿尔法","radius":0,"nodes":[{"id":30000001,"name":"阿尔法","security":0.9,)"
              R"("jumps":0,"hostile":false,"count":null,"isMe":true}],"edges":[],"bridges":[]})");

    // The default radius 6 reaches the gate target that is missing from the systems table.
    for (const Json& args : {Json::object(), Json{{"radius", nullptr}}}) {
        const Answer a = call("neighborhood", args);
        ASSERT_TRUE(a.ok) << a.json;
        EXPECT_TRUE(a.json.starts_with(R"({"center":"阿尔法","radius":6,)")) << a.json;
        EXPECT_EQ(node_texts(a.json).size(), 6u);
        EXPECT_NE(a.json.find(R"({"id":30000099,"name":"30000099","security":0.0,"jumps":4,"hostile":false,)"
                              R"("count":null,"isMe":false})"),
                  std::string::npos)
            << a.json;
        EXPECT_EQ(edge_pairs(a.json).size(), 6u);
    }
}

TEST_F(MapCommandsTest, NeighborhoodWithoutPositionOrMapIsEmpty) {
    const std::string empty = R"({"center":null,"radius":6,"nodes":[],"edges":[],"bridges":[]})";
    set_position(kAlpha);
    EXPECT_EQ(call("neighborhood").json, empty);  // no map
    load_map();
    set_position(std::nullopt);
    EXPECT_EQ(call("neighborhood").json, empty);
}

TEST_F(MapCommandsTest, NeighborhoodRefusesABadRadius) {
    load_map();
    set_position(kAlpha);
    const std::string prefix = "invalid args `radius` for command `neighborhood`: ";
    const std::vector<std::pair<Json, std::string>> cases{
        {300, "invalid value: integer `300`, expected u8"},
        {-1, "invalid value: integer `-1`, expected u8"},
        {1.5, "invalid type: floating point `1.5`, expected u8"},
        {"6", "invalid type: string \"6\", expected u8"},
    };
    for (const auto& [radius, reason] : cases) {
        EXPECT_EQ(call("neighborhood", Json{{"radius", radius}}).error(), prefix + reason) << radius.dump();
    }
}

TEST_F(MapCommandsTest, SetPositionMovesStoresAndSaves) {
    EXPECT_EQ(call("set_position", Json{{"name", "alpha"}}).error(), "词典未加载");
    load_map();

    // An English name in any case keeps the system by its name and answers the Chinese label.
    Answer a = call("set_position", Json{{"name", "ALPHA"}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"("阿尔法")");
    EXPECT_EQ(state.lock()->position, kAlpha);
    auto saved = parse_options_file(env.read_options_file());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->positions, (std::map<std::string, std::string>{{"tq", "Alpha"}}));

    // Two systems named: the one earliest in the text wins, and only its name is kept.
    a = call("set_position", Json{{"name", " echo阿尔法 "}});
    EXPECT_EQ(a.json, R"("Echo")");
    EXPECT_EQ(state.lock()->position, kEcho);
    EXPECT_EQ(state.lock()->options.positions.at("tq"), "Echo");

    // Nothing found leaves position and settings alone.
    EXPECT_EQ(call("set_position", Json{{"name", "Zulu"}}).error(), "找不到星系：Zulu");
    EXPECT_EQ(state.lock()->position, kEcho);
    EXPECT_EQ(call("set_position").error(),
              "invalid args `name` for command `set_position`: command set_position missing required key name");
    EXPECT_EQ(parse_options_file(env.read_options_file())->positions.at("tq"), "Echo");
}

// Every name box refuses a text longer than any name of the map ("Charlie", 7 characters) before
// looking it up, so that a paste of a whole log names nothing and is kept nowhere.
TEST_F(MapCommandsTest, NameBoxesRefuseTextLongerThanAnyName) {
    load_map();
    set_position(kAlpha);
    const std::string paste = "Delta " + std::string(192 * 1024, 'x');
    const std::string refused = "太长了：星系名最多 7 个字";
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"set_position", Json{{"name", paste}}},
        {"set_position", Json{{"name", "Charlie!"}}},
        {"suggest_systems", Json{{"text", paste}}},
        {"route", Json{{"to", paste}}},
        {"route", Json{{"from", paste}, {"to", "Delta"}}},
        {"add_manual_structure", Json{{"name", "Keepstar"}, {"system", paste}}},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args).error(), refused) << c.command;
    EXPECT_EQ(state.lock()->position, kAlpha);
    EXPECT_FALSE(fs::exists(env.options_file()));

    // Blanks around a name do not count against it.
    EXPECT_EQ(call("set_position", Json{{"name", "  Charlie\t"}}).json, R"("Charlie")");
    EXPECT_EQ(parse_options_file(env.read_options_file())->positions.at("tq"), "Charlie");
    EXPECT_LT(fs::file_size(env.options_file()), 2048u);
}

TEST_F(MapCommandsTest, NameBoxOffersAndEnglishNames) {
    EXPECT_EQ(call("suggest_systems", Json{{"text", "al"}}).json, "[]");
    load_map();
    Answer a = call("suggest_systems", Json{{"text", "阿尔"}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"id":30000001,"name":"阿尔法","en":"Alpha"}])");
    a = call("suggest_systems", Json{{"text", "BRAV"}});
    EXPECT_EQ(a.json, R"([{"id":30000002,"name":"Bravo","en":"Bravo"}])");
    EXPECT_EQ(call("suggest_systems", Json{{"text", "zulu"}}).json, "[]");
    EXPECT_EQ(call("suggest_systems").error(),
              "invalid args `text` for command `suggest_systems`: command suggest_systems missing required key text");

    // Ids not in the map are left out.
    a = call("system_names", Json{{"ids", {kAlpha, 30000099, kEcho}}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"([{"id":30000001,"name":"阿尔法","en":"Alpha"},{"id":30000005,"name":"Echo","en":"Echo"}])");
    EXPECT_FALSE(call("system_names", Json{{"ids", "30000001"}}).ok);
    EXPECT_FALSE(call("system_names", Json{{"ids", {-1}}}).ok);
    EXPECT_EQ(call("system_names", Json{{"ids", std::vector<std::uint32_t>(501, kAlpha)}}).error(),
              "一次最多查询 500 个星系");
}

TEST_F(MapCommandsTest, SetPositionHoldsWhenTheSaveFails) {
    load_map();
    std::ofstream(env.root() / "blocker") << "a file where the folder should be";
    env.set("APPDATA", (env.root() / "blocker").string());
    const Answer a = call("set_position", Json{{"name", "Bravo"}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, R"("Bravo")");
    EXPECT_EQ(state.lock()->position, kBravo);
    EXPECT_EQ(state.lock()->options.positions.at("tq"), "Bravo");
}

TEST_F(MapCommandsTest, RouteFromPositionOrNamedStart) {
    EXPECT_EQ(call("route", Json{{"to", "Delta"}}).error(), "词典未加载");
    load_map();
    EXPECT_EQ(call("route", Json{{"to", "Delta"}}).error(), "还没有当前位置");
    set_position(kAlpha);

    // Two equal paths: through Bravo, the smaller id.
    const std::string via_bravo =
        R"({"path":[{"id":30000001,"name":"阿尔法","sec":0.9},{"id":30000002,"name":"Bravo","sec":0.5},)"
        R"({"id":30000003,"name":"Charlie","sec":0.3},{"id":30000004,"name":"Delta","sec":-0.2}],)";
    EXPECT_EQ(call("route", Json{{"to", "delta"}}).json, via_bravo + R"("jumps":3,"low":1,"nullSec":1,"strict":true})");
    // Soft avoidance: the only way passes low-sec, so it comes back unstrict.
    EXPECT_EQ(call("route", Json{{"from", nullptr}, {"to", "Delta"}, {"avoid", "low"}}).json,
              via_bravo + R"("jumps":3,"low":1,"nullSec":1,"strict":false})");
    // The mode is case-sensitive.
    EXPECT_EQ(call("route", Json{{"to", "Delta"}, {"avoid", "LOW"}}).json,
              via_bravo + R"("jumps":3,"low":1,"nullSec":1,"strict":true})");

    EXPECT_EQ(call("route", Json{{"from", "Delta"}, {"to", "阿尔法"}, {"avoid", "null"}}).json,
              R"({"path":[{"id":30000004,"name":"Delta","sec":-0.2},{"id":30000003,"name":"Charlie","sec":0.3},)"
              R"({"id":30000002,"name":"Bravo","sec":0.5},{"id":30000001,"name":"阿尔法","sec":0.9}],)"
              R"("jumps":3,"low":1,"nullSec":1,"strict":false})");
    EXPECT_EQ(call("route", Json{{"from", "delta"}, {"to", "Delta"}}).json,
              R"({"path":[{"id":30000004,"name":"Delta","sec":-0.2}],"jumps":0,"low":0,"nullSec":0,"strict":true})");
}

TEST_F(MapCommandsTest, RouteErrors) {
    load_map();
    set_position(kAlpha);
    EXPECT_EQ(call("route", Json{{"from", ""}, {"to", "Delta"}}).error(), "找不到出发星系：");
    EXPECT_EQ(call("route", Json{{"to", "Zulu"}}).error(), "找不到星系：Zulu");
    EXPECT_EQ(call("route", Json{{"to", "Foxtrot"}}).error(), "这两个星系之间没有可用星门路径");
    EXPECT_EQ(call("route", Json{{"avoid", "low"}}).error(),
              "invalid args `to` for command `route`: command route missing required key to");
    EXPECT_EQ(call("route", Json{{"from", 5}, {"to", "Delta"}}).error(),
              "invalid args `from` for command `route`: invalid type: integer `5`, expected a string");
}

TEST_F(MapCommandsTest, UniverseMapLabelsSortsAndKeepsNumbers) {
    load_map();
    // 2647.169452887538 is one the library's own writer prints with a needless extra digit.
    std::ofstream(datas / "layout_tq.json")
        << R"({"version":1,"systems":[[30000001,1755.9,2161.8,0.8583],[30000099, 1, 2, 0],[-5,0],[1.5,0],)"
           R"(["30000001"],[],7,[4294967297],[30000002,2.0,1e-7,0.30000000000000004,2647.169452887538]],)"
           R"("é":true,"a":{"z":[1],"b":null},"Z":"text"})";
    const Answer a = call("universe_map");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(Json::parse(a.json).get<std::string>(),
              R"({"Z":"text","a":{"b":null,"z":[1]},"systems":[[30000001,1755.9,2161.8,0.8583,"阿尔法"],)"
              R"([30000099,1,2,0,"30000099"],[-5,0],[1.5,0],["30000001"],[],7,[4294967297,"1"],)"
              R"([30000002,2.0,1e-07,0.30000000000000004,2647.169452887538,"Bravo"]],"version":1,"é":true})");

    // Without a map every label is the id; a document of another shape passes through.
    state.lock()->star_index.reset();
    std::ofstream(datas / "layout_tq.json") << R"({"systems":[[30000001,0.5]]})";
    EXPECT_EQ(call("universe_map").json, R"("{\"systems\":[[30000001,0.5,\"30000001\"]]}")");
    std::ofstream(datas / "layout_tq.json") << R"({"systems":{"x":[30000001]}})";
    EXPECT_EQ(call("universe_map").json, R"("{\"systems\":{\"x\":[30000001]}}")");
}

TEST_F(MapCommandsTest, UniverseMapErrors) {
    // Dawn reads its own file, which is not there.
    state.lock()->server = eve_sde::Server::Dawn;
    std::ofstream(datas / "layout_tq.json") << R"({"systems":[]})";
    EXPECT_EQ(call("universe_map").error(), "No such file or directory");
    state.lock()->server = eve_sde::Server::Tq;

    std::ofstream(datas / "layout_tq.json") << "{\"systems\":[[1,\"\xC3\x28\"]]}";
    EXPECT_EQ(call("universe_map").error(), "stream did not contain valid UTF-8");

    std::ofstream(datas / "layout_tq.json") << "{\"systems\":[1,]}";
    const std::string bad = call("universe_map").error();
    EXPECT_NE(bad.find("line 1, column 15"), std::string::npos) << bad;

    fs::remove(datas / "layout_tq.json");
    fs::create_directory(datas / "layout_tq.json");
#ifdef _WIN32
    EXPECT_EQ(call("universe_map").error(), "Permission denied");  // what Windows says for a folder
#else
    EXPECT_EQ(call("universe_map").error(), "Is a directory");
#endif

    // Deep enough that no parent the data-folder search looks at lies outside the temp folder.
    const fs::path empty = env.root() / "q" / "r" / "s" / "t";
    fs::create_directories(empty);
    fs::current_path(empty);
    EXPECT_EQ(call("universe_map").error(), "找不到数据目录");
}

TEST(ShippedLayout, UniverseMapLabelsJita) {
    TempEnv env;
    const fs::path source(VELK_SOURCE_DIR);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(source);
    Options options;
    options.server = eve_sde::Server::Tq;
    Scanor state{initial_shared(options)};
    {
        auto map = eve_sde::open_star_map(source / "datas", eve_sde::Server::Tq);
        ASSERT_TRUE(map.index) << map.desc;
        auto shared = state.lock();
        shared->star_index = std::move(map.index);
        install_stargates(*shared, std::move(map.graph), eve_sde::Server::Tq);
    }
    std::vector<Answer> answers;
    Responder responder([&](bool ok, std::string json) { answers.push_back({ok, std::move(json)}); });
    ASSERT_TRUE(dispatch_command(state, CommandCall{"universe_map", Json::object(), responder, nullptr}));
    fs::current_path(old_cwd);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].ok) << answers[0].json.substr(0, 200);

    const Json layout = Json::parse(Json::parse(answers[0].json).get<std::string>());
    const Json& systems = layout.at("systems");
    ASSERT_GT(systems.size(), 5000u);
    bool jita = false;
    for (const Json& entry : systems) {
        ASSERT_TRUE(entry.back().is_string()) << entry.dump();
        if (entry.at(0) == 30000142) {
            EXPECT_EQ(entry.back(), "吉他");  // the label: its Chinese name
            jita = true;
        }
    }
    EXPECT_TRUE(jita);
}

}  // namespace

// The bridge list through its commands: a paste read and shown before it is kept, kept, added to,
// a bad paste keeping nothing and losing nothing, one removed, the list emptied; the route planner
// counting the bridges unless told not to.
TEST_F(MapCommandsTest, JumpBridgeListAndRoutes) {
    EXPECT_EQ(call("set_jump_bridges", Json{{"text", "Alpha » Delta"}}).error(), "词典未加载");
    load_null_map();
    set_position(kAlpha);
    const fs::path file = env.root() / "appdata" / "eve-scanor" / "jump_bridges_tq.json";
    EXPECT_EQ(call("jump_bridges").json, R"({"bridges":[],"notice":null})");

    // The other end's line is the same bridge; a high- or low-security end refuses the pair.
    const std::string paste =
        "[ 12:00:00 ] Scout > 阿尔法 » Delta - Short Cut\n\n[ 12:00:00 ] Scout > Delta » Alpha - Short Cut\nAlpha » Nowhere\n"
        "高尔夫 » Delta\nDelta --> Hotel\n";
    const std::string alpha_delta = R"({"from":"阿尔法","to":"Delta","fromId":30000001,"toId":30000004})";
    const std::string rejected = R"("rejected":[{"line":"Alpha » Nowhere","why":"不认识的星系：Nowhere"},)"
                                 R"({"line":"高尔夫 » Delta","why":"高尔夫 是高安星系，跳桥只能架在 00 星系之间"},)"
                                 R"({"line":"Delta --> Hotel","why":"Hotel 是低安星系，跳桥只能架在 00 星系之间"}],"same":1)";
    // Read only: nothing kept yet.
    EXPECT_EQ(call("set_jump_bridges", Json{{"text", paste}, {"mode", "replace"}, {"keep", false}}).json,
              R"({"bridges":[)" + alpha_delta + R"(],"found":[)" + alpha_delta + "]," + rejected + "}");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Json::parse(call("route", Json{{"to", "Delta"}}).json)["jumps"], 3);

    EXPECT_EQ(call("set_jump_bridges", Json{{"text", paste}, {"mode", "replace"}}).json,
              R"({"bridges":[)" + alpha_delta + R"(],"found":[)" + alpha_delta + "]," + rejected + "}");
    EXPECT_EQ(TempEnv::read_file(file), "{\"bridges\":[[30000001,30000004]]}");
    EXPECT_EQ(call("route", Json{{"to", "Delta"}}).json,
              R"({"path":[{"id":30000001,"name":"阿尔法","sec":-0.9},{"id":30000004,"name":"Delta","sec":-0.2,"bridge":true}],)"
              R"("jumps":1,"low":0,"nullSec":2,"strict":true})");
    EXPECT_EQ(Json::parse(call("route", Json{{"to", "Delta"}, {"bridges", false}}).json)["jumps"], 3);
    EXPECT_EQ(call("route", Json{{"to", "Delta"}, {"bridges", "yes"}}).ok, false);

    // Added beside the first; the same bridge again adds nothing; Foxtrot, without stargates, is
    // reached only by its bridge.
    const std::string bravo_foxtrot = R"({"from":"Bravo","to":"Foxtrot","fromId":30000002,"toId":30000006})";
    EXPECT_EQ(call("set_jump_bridges", Json{{"text", "Bravo --> Foxtrot\nDelta <-> 阿尔法"}, {"mode", "add"}}).json,
              R"({"bridges":[)" + alpha_delta + "," + bravo_foxtrot + R"(],"found":[)" + bravo_foxtrot +
                  R"(,{"from":"Delta","to":"阿尔法","fromId":30000004,"toId":30000001}],"rejected":[],"same":0})");
    EXPECT_EQ(Json::parse(call("route", Json{{"to", "Foxtrot"}}).json)["jumps"], 2);

    // A paste with no bridge in it keeps nothing and loses nothing, in either mode.
    const std::string file_before = TempEnv::read_file(file);
    for (const char* mode : {"replace", "add"}) {
        const Json reply = Json::parse(call("set_jump_bridges", Json{{"text", "hello\nAlpha"}, {"mode", mode}}).json);
        EXPECT_EQ(reply["bridges"].size(), 2u) << mode;
        EXPECT_EQ(reply["found"].size(), 0u) << mode;
        EXPECT_EQ(reply["rejected"].size(), 2u) << mode;
    }
    EXPECT_EQ(TempEnv::read_file(file), file_before);
    EXPECT_EQ(call("set_jump_bridges", Json{{"text", "Bravo » Foxtrot"}, {"mode", "merge"}}).error(), "未知的保存方式：merge");

    // Removed by its two ends in either order; then the whole list emptied.
    EXPECT_EQ(call("remove_jump_bridge", Json{{"fromId", kAlpha + 3}, {"toId", kAlpha}}).json,
              R"({"bridges":[)" + bravo_foxtrot + R"(],"notice":null})");
    EXPECT_EQ(Json::parse(call("route", Json{{"to", "Delta"}}).json)["jumps"], 3);
    EXPECT_EQ(call("remove_jump_bridge", Json{{"fromId", -1}, {"toId", kAlpha}}).ok, false);
    EXPECT_EQ(call("clear_jump_bridges").json, R"({"bridges":[],"notice":null})");
    EXPECT_EQ(TempEnv::read_file(file), R"({"bridges":[]})");
    EXPECT_EQ(call("route", Json{{"to", "Foxtrot"}}).error(), "这两个星系之间没有可用星门路径");
}

// An unreadable list file is kept aside and the page told so; the next keep replaces it.
TEST_F(MapCommandsTest, AnUnreadableBridgeFileIsKeptAside) {
    const fs::path folder = env.root() / "appdata" / "eve-scanor";
    fs::create_directories(folder);
    std::ofstream(folder / "jump_bridges_tq.json", std::ios::binary) << R"({"bridges":[[30000001,"Delta"]]})";
    load_null_map();
    const Json listed = Json::parse(call("jump_bridges").json);
    EXPECT_EQ(listed["bridges"], Json::array());
    const std::string notice = listed["notice"].get<std::string>();
    EXPECT_TRUE(notice.starts_with("跳桥文件 jump_bridges_tq.json 无法读取，已另存为 jump_bridges_tq.json.unusable-")) << notice;
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("jump_bridges_tq.json.unusable-")) copies.push_back(entry.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(TempEnv::read_file(copies[0]), R"({"bridges":[[30000001,"Delta"]]})");

    EXPECT_EQ(call("set_jump_bridges", Json{{"text", "Alpha » Delta"}}).ok, true);
    EXPECT_EQ(call("jump_bridges").json,
              R"({"bridges":[{"from":"阿尔法","to":"Delta","fromId":30000001,"toId":30000004}],"notice":null})");
    EXPECT_EQ(TempEnv::read_file(folder / "jump_bridges_tq.json"), "{\"bridges\":[[30000001,30000004]]}");
}

}  // namespace velk
