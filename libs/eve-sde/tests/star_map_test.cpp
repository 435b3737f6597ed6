/*
 * Tests star-map loading from per-server SQLite files, plus the helpers around it: server keys and
 * labels, name matching, suggestions, length limits, server listing and path-to-string conversion.
 * Fixture tests first get a fresh data folder from SetUp, then write a database with raw SQL
 * through make_db, then call open_star_map and check its index, graph and desc. Every failed load
 * is expected to leave both index and graph empty and explain itself only through desc. TearDown
 * removes the whole temporary parent folder, so nothing written by one test is seen by another.
 */
#include <eve_sde/star_map.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <random>

using namespace eve_sde;
namespace fs = std::filesystem;

namespace {

// A fresh data folder per test, removed afterwards.
class StarMapTest : public testing::Test {
protected:
    // create_directory returns false when the folder already exists, so the loop draws new random
    // suffixes until it makes a folder of its own; datas_ sits one level inside it so TearDown can
    // delete the parent.
    void SetUp() override {
        fs::path dir;
        do {
            dir = fs::temp_directory_path() / ("eve_sde_test_" + std::to_string(std::random_device{}()));
        } while (!fs::create_directory(dir));
        datas_ = dir / "datas";
        fs::create_directories(datas_);
    }
    void TearDown() override {
        // Read-only files cannot be removed on Windows.
        std::error_code ec;
        // NeverWritesTheDatabase leaves files read-only, so write rights are restored first; the
        // error_code overloads keep a failure here from throwing out of TearDown.
        for (const auto& entry : fs::recursive_directory_iterator(datas_.parent_path(), ec)) {
            fs::permissions(entry.path(), fs::perms::owner_all, ec);
        }
        fs::remove_all(datas_.parent_path());
    }

    // Creates a map database from SQL statements.
    void make_db(const std::string& file, const std::string& sql) {
        // sqlite3_open takes a UTF-8 path, hence the u8string cast; it creates the file if absent.
        // The error text is copied before sqlite3_free and the handle closed before asserting, so
        // a failed statement still releases both.
        sqlite3* db = nullptr;
        const std::u8string name = (datas_ / file).u8string();
        ASSERT_EQ(sqlite3_open(reinterpret_cast<const char*>(name.c_str()), &db), SQLITE_OK);
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        const std::string msg = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << msg;
    }

    // Minimal schema shared by most tests; tests that need the name_zh_word column or the
    // english_words table build their own schema instead.
    static constexpr const char* kSchema =
        "create table systems(id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, security REAL);"
        "create table jumps(from_id INTEGER, to_id INTEGER);";

    fs::path datas_;
};

}  // namespace

// map_file_name(Serenity) is the same file as Tq's, so a map_tq.sqlite serves both servers;
// server_from_key is exact and rejects "TQ".
TEST(Servers, KeysLabelsAndFiles) {
    EXPECT_EQ(server_key(Server::Serenity), "serenity");
    EXPECT_EQ(server_label(Server::Dawn), "曙光");
    EXPECT_EQ(server_label(Server::Tq), "宁静");
    EXPECT_EQ(map_file_name(Server::Serenity), "map_tq.sqlite");
    EXPECT_EQ(map_file_name(Server::Dawn), "map_dawn.sqlite");
    EXPECT_EQ(layout_file_name(Server::Tq), "layout_tq.json");
    EXPECT_EQ(server_from_key("TQ"), std::nullopt);
}

// parse_server_key ignores case and accepts "Tranquility", but does no trimming: a leading or
// trailing blank gives nullopt.
TEST(Servers, LenientParse) {
    const std::vector<std::pair<std::string, std::optional<Server>>> cases = {
        {"serenity", Server::Serenity}, {"Dawn", Server::Dawn},   {"TQ", Server::Tq},
        {"Tranquility", Server::Tq},    {"tq", Server::Tq},       {" tq", std::nullopt},
        {"tq ", std::nullopt},          {"", std::nullopt},       {"infinity", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_server_key(text), want) << text;
}

TEST_F(StarMapTest, LoadsSystemsNamesAndLinks) {
    // The loader also walks jumps: 99 is not a system yet gets its own entry.
    make_db("map_tq.sqlite", std::string(kSchema) +
                                 "insert into systems values (1,'Jita','吉他',10,0.946),(2,NULL,'无名',10,NULL),"
                                 "(3,'Perimeter','',10,1),(1,'Jita','',11,0.9),(4,'',NULL,NULL,-0.5);"
                                 "insert into jumps values (1,3),(3,1),(3,99);");
    const StarMap m = open_star_map(datas_, Server::Tq);
    ASSERT_TRUE(m.index);
    ASSERT_TRUE(m.graph);
    // Both rows of the duplicate id count; the later one replaces the earlier.
    EXPECT_EQ(m.desc, "宁静 · 5 星系 / 3 星门");
    EXPECT_EQ(m.index->systems.size(), 4u);
    const StarSystem& jita = m.index->systems.at(1);
    EXPECT_EQ(jita.name, "Jita");
    // The later Jita row has an empty Chinese name, which reads as nullopt and replaces the
    // earlier one.
    EXPECT_EQ(jita.name_zh, std::nullopt);
    EXPECT_FLOAT_EQ(jita.security, 0.9f);
    EXPECT_EQ(jita.aliases, (std::vector<std::string>{"jit"}));
    // NULL and empty English names read as the id; NULL security as 0; integer security as 1.0.
    EXPECT_EQ(m.index->systems.at(2).name, "2");
    EXPECT_EQ(m.index->systems.at(4).name, "4");
    EXPECT_FLOAT_EQ(m.index->systems.at(2).security, 0.0f);
    EXPECT_FLOAT_EQ(m.index->systems.at(3).security, 1.0f);
    EXPECT_EQ(m.index->systems.at(3).name_zh, std::nullopt);
    // Both directions stored give each neighbour twice; unknown ids are kept.
    EXPECT_EQ(m.graph->at(1), (std::vector<SystemId>{3, 3}));
    EXPECT_EQ(m.graph->at(3), (std::vector<SystemId>{1, 1, 99}));
    EXPECT_EQ(m.graph->at(99), (std::vector<SystemId>{3}));

    // A Chinese name wins when present (system 2), otherwise the English name; an unknown id or a
    // null index gives the decimal id.
    EXPECT_EQ(system_label(m.index.get(), 1), "Jita");
    EXPECT_EQ(system_label(m.index.get(), 2), "无名");
    EXPECT_EQ(system_label(m.index.get(), 99), "99");
    EXPECT_EQ(system_label(nullptr, 1), "1");

    // The decimal id is a dictionary pattern like a name.
    const auto hits = zid_orize::match_systems(m.index->dictionary, "2 红 无名");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].system_id, 2u);
    EXPECT_EQ(hits[0].start, 0u);
}

TEST_F(StarMapTest, OrdinaryWordNamesMatchOnlyApartFromOtherChineseText) {
    // 吉他 is an ordinary word, 维斯拖 is not; a map made before the column existed has none.
    const std::string rows =
        "insert into systems values (1,'Jita','吉他',1,0.9,1),(2,'Veisto','维斯拖',1,0.5,0),(3,'Vay','维',1,0.5,1);";
    make_db("map_tq.sqlite", "create table systems(id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, "
                             "security REAL, name_zh_word INTEGER NOT NULL DEFAULT 0);" + rows);
    make_db("map_dawn.sqlite", std::string(kSchema) + "insert into systems values (1,'Jita','吉他',1,0.9);");
    const StarMap flagged = open_star_map(datas_, Server::Tq);
    const StarMap old = open_star_map(datas_, Server::Dawn);
    ASSERT_TRUE(flagged.index && old.index) << flagged.desc << old.desc;
    auto first = [](const StarMap& m, std::string_view text) -> std::optional<SystemId> {
        const auto hits = zid_orize::match_systems(m.index->dictionary, text);
        return hits.empty() ? std::nullopt : std::optional(hits.front().system_id);
    };
    // A flagged name matches when set apart from other Chinese text, as before a space, but not
    // inside a sentence; the Dawn map lacks the column, so its name matches anywhere.
    EXPECT_EQ(first(flagged, "吉他 5红"), 1u);
    EXPECT_EQ(first(flagged, "吉他弹得不错"), std::nullopt);
    EXPECT_EQ(first(flagged, "维斯拖有红"), 2u);
    EXPECT_EQ(first(old, "吉他弹得不错"), 1u);
}

TEST_F(StarMapTest, EnglishWordsListedInTheMapNeedAReport) {
    // Half is listed as an ordinary English word; the older map has no such table.
    const std::string rows = "insert into systems values (1,'Half',NULL,1,0.5),(2,'Jita',NULL,1,0.9);";
    make_db("map_tq.sqlite", std::string(kSchema) + rows +
                                 "create table english_words(word TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID;"
                                 "insert into english_words values ('half');");
    make_db("map_dawn.sqlite", std::string(kSchema) + rows);
    const StarMap listed = open_star_map(datas_, Server::Tq);
    const StarMap old = open_star_map(datas_, Server::Dawn);
    ASSERT_TRUE(listed.index && old.index) << listed.desc << old.desc;
    // The listed word is stored lower-case and still blocks "half the time"; "Half 3 reds"
    // matches, and the Dawn map without the table matches either way.
    EXPECT_TRUE(zid_orize::match_systems(listed.index->dictionary, "half the time").empty());
    EXPECT_EQ(zid_orize::match_systems(listed.index->dictionary, "Half 3 reds").size(), 1u);
    EXPECT_EQ(zid_orize::match_systems(old.index->dictionary, "half the time").size(), 1u);
}

TEST_F(StarMapTest, SuggestionsForANameBeingTyped) {
    make_db("map_tq.sqlite", std::string(kSchema) +
                                 "insert into systems values (1,'Jita','吉他',1,0.9),(2,'Jitaro',NULL,1,0.5),"
                                 "(3,'Jan','简',1,0.5),(4,'Janus',NULL,1,0.4),(5,'1DQ1-A',NULL,9,-0.4),"
                                 "(6,'Tunttaras','吞塔拉斯',1,0.6),(7,'Ji',NULL,1,0.5),(8,'Bar','巴尔',1,0.5);");
    const StarMap map = open_star_map(datas_, Server::Tq);
    ASSERT_TRUE(map.index) << map.desc;
    const struct {
        std::string_view typed;
        std::vector<SystemId> want;
    } cases[] = {
        {"吉", {1}},
        {"吉他", {1}},
        {"jita", {1, 2}},          // the named system, then the longer name
        {"ji", {7, 1, 2}},         // the whole name first
        {"  JAN ", {3, 4}},
        {"tunt", {6}},             // an alias
        {"1dq", {5}},              // a code's beginning
        {"巴尔", {8}},
        {"吞塔拉斯3红", {}},        // a name inside a longer text is not what the box means
        {"FOO-BAR", {}},
        {"", {}},
        {"zulu", {}},
    };
    // Typed text is trimmed and case-folded; an exact whole name ranks before longer names it
    // begins; the third argument caps the count, so "ji" with 2 keeps 7 and 1.
    for (const auto& c : cases) EXPECT_EQ(suggest_systems(*map.index, c.typed, 8), c.want) << c.typed;
    EXPECT_EQ(suggest_systems(*map.index, "ji", 2), (std::vector<SystemId>{7, 1}));

    // Refused before any look-up: longer than every name of the map ("Tunttaras", 9), blanks aside.
    EXPECT_EQ(overlong_name(*map.index, "  Tunttaras\t"), std::nullopt);
    EXPECT_EQ(overlong_name(*map.index, "吞塔拉斯吞塔拉斯吞"), std::nullopt);
    EXPECT_EQ(overlong_name(*map.index, "Tunttaras1"), "太长了：星系名最多 9 个字");
    EXPECT_EQ(overlong_name(*map.index, std::string(192 * 1024, 'x')), "太长了：星系名最多 9 个字");
}

TEST_F(StarMapTest, LowThirtyTwoBitsOfIds) {
    // Ids are kept to their low 32 bits: 4294967297 = 2^32 + 1 becomes 1 and 8589934594 = 2·2^32 +
    // 2 becomes 2.
    make_db("map_dawn.sqlite", std::string(kSchema) +
                                   "insert into systems values (4294967297,'Wrap',NULL,NULL,0.5);"
                                   "insert into jumps values (4294967297,8589934594);");
    const StarMap m = open_star_map(datas_, Server::Dawn);
    ASSERT_TRUE(m.index);
    EXPECT_EQ(m.index->systems.count(1), 1u);
    EXPECT_EQ(m.graph->at(1), (std::vector<SystemId>{2}));
}

TEST_F(StarMapTest, LinksThatCannotBeReadLeaveAMapWithoutLinks) {
    const std::vector<std::string> jumps_sql = {
        "",  // no jumps table
        "create table jumps(from_id INTEGER, to_id INTEGER); insert into jumps values (1,2),('x',2);",
    };
    // A missing jumps table, or one row whose id is text, drops every link: the valid (1,2) row is
    // lost too, yet systems still load and desc reports 0.
    for (const auto& sql : jumps_sql) {
        fs::remove(datas_ / "map_tq.sqlite");
        make_db("map_tq.sqlite",
                "create table systems(id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, security REAL);"
                "insert into systems values (1,'Jita',NULL,1,0.9),(2,'Perimeter',NULL,1,0.9);" +
                    sql);
        const StarMap m = open_star_map(datas_, Server::Serenity);
        ASSERT_TRUE(m.index) << sql;
        ASSERT_TRUE(m.graph);
        EXPECT_TRUE(m.graph->empty());
        EXPECT_EQ(m.desc, "晨曦 · 2 星系 / 0 星门");
    }
}

TEST_F(StarMapTest, FailedLoads) {
    struct Case {
        std::string sql;
        std::string desc_prefix;
    };
    const std::vector<Case> cases = {
        {std::string(kSchema) + "insert into jumps values (1,2);", "加载地图库失败：地图库里没有任何星系"},
        {"create table other(x);", "加载地图库失败：no such table: systems"},
        {std::string(kSchema) + "insert into systems values ('J1','Jita',NULL,1,0.9);",
         "加载地图库失败：Invalid column type Text at index: 0"},
        {std::string(kSchema) + "insert into systems values (1,'Jita',NULL,1,'high');",
         "加载地图库失败：Invalid column type Text at index: 4"},
        {std::string(kSchema) + "insert into systems values (1,'Jita',NULL,'The Forge',0.9);",
         "加载地图库失败：Invalid column type Text at index: 3"},
        {std::string(kSchema) + "insert into systems values (1,'Jita',NULL,1,0.9),(2,cast(x'4aff' as text),NULL,1,0.1);",
         "加载地图库失败：Conversion error"},
        {std::string(kSchema) + "insert into systems values (1,x'4a69',NULL,1,0.9);",
         "加载地图库失败：Invalid column type Blob at index: 1"},
    };
    for (const auto& c : cases) {
        // The old file is removed because sqlite3_open would reopen it and the create table
        // statements would then fail.
        fs::remove(datas_ / "map_tq.sqlite");
        make_db("map_tq.sqlite", c.sql);
        const StarMap m = open_star_map(datas_, Server::Tq);
        EXPECT_FALSE(m.index) << c.sql;
        EXPECT_FALSE(m.graph) << c.sql;
        // rfind at position 0 checks only that desc starts with the prefix; the rest is the
        // underlying error text.
        EXPECT_EQ(m.desc.rfind(c.desc_prefix, 0), 0u) << m.desc;
    }
}

TEST_F(StarMapTest, NotADatabase) {
    std::ofstream(datas_ / "map_tq.sqlite") << "this is not an sqlite file, just some text that is long enough";
    const StarMap m = open_star_map(datas_, Server::Tq);
    EXPECT_FALSE(m.index);
    // The text is long enough for SQLite to inspect its header and report it as not a database.
    EXPECT_EQ(m.desc, "加载地图库失败：file is not a database");
}

TEST_F(StarMapTest, MissingFolderOrFileCreatesNothing) {
    // With no folder at all desc names the expected file pattern; with a folder but no file it
    // names the missing server.
    EXPECT_EQ(open_star_map(std::nullopt, Server::Dawn).desc, "未找到地图库（datas/map_*.sqlite）");
    const StarMap m = open_star_map(datas_, Server::Dawn);
    EXPECT_EQ(m.desc, "缺少 曙光 的地图库");
    EXPECT_FALSE(m.index);
    // No file may be created by the attempt, which a plain sqlite3_open on a missing path would
    // do.
    EXPECT_FALSE(fs::exists(datas_ / "map_dawn.sqlite"));
}

TEST_F(StarMapTest, NeverWritesTheDatabase) {
    make_db("map_tq.sqlite", std::string(kSchema) + "insert into systems values (1,'Jita',NULL,1,0.9);");
    fs::permissions(datas_ / "map_tq.sqlite", fs::perms::owner_read | fs::perms::group_read);
    // File and folder are made read-only; the folder's rights are restored right after opening so
    // TearDown can clean up even if a check fails.
    fs::permissions(datas_, fs::perms::owner_read | fs::perms::owner_exec);
    const StarMap m = open_star_map(datas_, Server::Tq);
    fs::permissions(datas_, fs::perms::owner_all);
    EXPECT_TRUE(m.index) << m.desc;
    // Only the database itself remains in the folder: the open left no journal or other side file.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(datas_), {}).size(), 1u);
}

TEST_F(StarMapTest, ListServersReportsAvailability) {
    make_db("map_tq.sqlite", kSchema);
    const auto rows = list_servers(datas_);
    // One row per server in the order serenity, dawn, tq; serenity counts as available through the
    // shared map_tq.sqlite.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, "serenity");
    EXPECT_EQ(rows[0].label, "晨曦");
    EXPECT_TRUE(rows[0].available);
    EXPECT_EQ(rows[1].key, "dawn");
    EXPECT_FALSE(rows[1].available);
    EXPECT_EQ(rows[2].key, "tq");
    EXPECT_TRUE(rows[2].available);
    for (const auto& r : list_servers(std::nullopt)) EXPECT_FALSE(r.available);
}

TEST(DirsToStrings, ReplacesWhatCannotBeShown) {
#ifdef _WIN32
    // Windows names are UTF-16; an unpaired surrogate is what cannot be shown.
    const std::vector<fs::path> dirs = {L"C:\\Users\\\u6587", std::wstring{L'x', static_cast<wchar_t>(0xD800)}};
    EXPECT_EQ(dirs_to_strings(dirs), (std::vector<std::string>{"C:\\Users\\文", "x\uFFFD"}));
#else
    const std::vector<fs::path> dirs = {"/home/pilot/Documents/EVE/logs/Chatlogs", "/home/\xff\xfe/文档/logs/Chatlogs",
                                        "/x/\xe6\x96"};
    // Bytes that are not valid UTF-8 become U+FFFD one per bad byte (two for the pair), while a
    // cut-off multi-byte sequence at the end becomes a single U+FFFD.
    EXPECT_EQ(dirs_to_strings(dirs),
              (std::vector<std::string>{"/home/pilot/Documents/EVE/logs/Chatlogs",
                                        "/home/\uFFFD\uFFFD/文档/logs/Chatlogs", "/x/\uFFFD"}));
#endif
}
