// The map databases shipped in datas/: intel lines, the two servers' universes, their jump counts.
#include <eve_sde/route.hpp>
#include <eve_sde/star_map.hpp>
#include <zid_orize/fusion.hpp>

#include "../libs/zid-orize/tests/reference_match.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

TEST(ShippedMap, FindsSystemsInAnIntelLine) {
    const auto datas = std::filesystem::path(VELK_SOURCE_DIR) / "datas";
    const eve_sde::StarMap m = eve_sde::open_star_map(datas, eve_sde::Server::Tq);
    ASSERT_TRUE(m.index) << m.desc;
    EXPECT_GT(m.index->systems.size(), 7000u);
    EXPECT_GT(m.graph->size(), 5000u);

    // The systems' English names: their labels are the Chinese names where they have one.
    const std::string line = "3-DMQT 红 10 堵门, J5A-IX 3 neut, jita clear";
    std::vector<std::string> named;
    for (const auto& hit : zid_orize::match_systems(m.index->dictionary, line)) {
        named.push_back(m.index->systems.at(hit.system_id).name);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"3-DMQT", "J5A-IX", "Jita"}));
}

// Ordinary chat words name no system on the shipped maps, while the systems they used to
// abbreviate are still found by their full names.
TEST(ShippedMap, ChatWordsNameNoSystem) {
    const auto datas = std::filesystem::path(VELK_SOURCE_DIR) / "datas";
    for (const auto server : {eve_sde::Server::Tq, eve_sde::Server::Dawn}) {
        const eve_sde::StarMap m = eve_sde::open_star_map(datas, server);
        ASSERT_TRUE(m.index) << m.desc;
        std::vector<std::string> named;
        const std::string chat = "T5ZI-S 5 hostiles gate camp, sun pod rat frig loss dead, you can pay for it";
        for (const auto& hit : zid_orize::match_systems(m.index->dictionary, chat))
            named.push_back(m.index->systems.at(hit.system_id).name);
        EXPECT_EQ(named, (std::vector<std::string>{"T5ZI-S"}));
        named.clear();
        // Gateway and Dead End are ordinary English words too: a report names them.
        for (const auto& hit : zid_orize::match_systems(m.index->dictionary, "Gateway 3 reds Suner Podion Dead End clr"))
            named.push_back(m.index->systems.at(hit.system_id).name);
        EXPECT_EQ(named, (std::vector<std::string>{"Gateway", "Suner", "Podion", "Dead End"}));
        // English chatter names nothing; the same words in a report name their systems.
        EXPECT_TRUE(zid_orize::match_systems(m.index->dictionary, "anyone have ammo? he said he is back").empty());
        EXPECT_TRUE(zid_orize::match_systems(m.index->dictionary, "half the time it doesn't matter, take care").empty());
        named.clear();
        for (const auto& hit : zid_orize::match_systems(m.index->dictionary, "Half 3 reds, Utopia clr"))
            named.push_back(m.index->systems.at(hit.system_id).name);
        EXPECT_EQ(named, (std::vector<std::string>{"Half", "Utopia"}));
    }
}

TEST(ShippedMap, MatcherAgreesWithTheReferenceOnTheCorpus) {
    const std::filesystem::path root(VELK_SOURCE_DIR);
    const eve_sde::StarMap m = eve_sde::open_star_map(root / "datas", eve_sde::Server::Tq);
    ASSERT_TRUE(m.index) << m.desc;
    std::ifstream in(root / "tests" / "data" / "intel_lines.txt");
    std::size_t lines = 0, hits = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto ours = zid_orize::match_systems(m.index->dictionary, line);
        EXPECT_EQ(ours, zid_orize::reference::match_systems(m.index->dictionary, line)) << line;
        hits += ours.size();
    }
    EXPECT_GE(lines, 40u);
    EXPECT_GE(hits, 60u);
}

namespace {

const std::filesystem::path kDatas = std::filesystem::path(VELK_SOURCE_DIR) / "datas";

eve_sde::StarMap shipped(eve_sde::Server server) {
    eve_sde::StarMap m = eve_sde::open_star_map(kDatas, server);
    EXPECT_TRUE(m.index) << m.desc;
    return m;
}

const std::string& english(const eve_sde::StarMap& m, zid_orize::SystemId id) { return m.index->systems.at(id).name; }

// Jumps of the route between two systems typed by their English names; none when there is no route.
std::optional<std::uint32_t> route_jumps(const eve_sde::StarMap& m, const std::string& from, const std::string& to) {
    const auto r = eve_sde::plan_route(m.index.get(), &*m.graph, std::nullopt, from, to, eve_sde::AvoidMode::None);
    if (!r) return std::nullopt;
    // Every step of the path is a stargate of this map.
    for (std::size_t i = 1; i < r->path.size(); ++i) {
        const auto& links = m.graph->at(r->path[i - 1].id);
        EXPECT_NE(std::find(links.begin(), links.end(), r->path[i].id), links.end()) << from << " -> " << to << " step " << i;
    }
    return r->jumps;
}

sqlite3* open_shipped(eve_sde::Server server) {
    sqlite3* db = nullptr;
    const std::u8string file = (kDatas / eve_sde::map_file_name(server)).u8string();  // SQLite takes UTF-8
    EXPECT_EQ(sqlite3_open_v2(reinterpret_cast<const char*>(file.c_str()), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    return db;
}

// The name_zh_word flag of the named systems, read from the database itself.
std::map<std::string, int> word_flags(eve_sde::Server server, const std::vector<std::string>& names_en) {
    sqlite3* db = open_shipped(server);
    std::map<std::string, int> flags;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "select name_zh_word from systems where name_en = ?", -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    for (const auto& name : names_en) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) flags[name] = sqlite3_column_int(st, 0);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return flags;
}

// The first row of a query on a shipped database, every column read as an integer.
std::vector<std::int64_t> first_row(eve_sde::Server server, const char* sql) {
    sqlite3* db = open_shipped(server);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::vector<std::int64_t> row;
    if (st && sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(sqlite3_column_int64(st, i));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return row;
}

}  // namespace

// Tranquility and 曙光 are different universes with the same ids and names: other stargates and a
// few names of 曙光's own; both hold the starter region.
TEST(ShippedMap, TheTwoServersMapsDiffer) {
    const eve_sde::StarMap tq = shipped(eve_sde::Server::Tq);
    const eve_sde::StarMap dawn = shipped(eve_sde::Server::Dawn);
    ASSERT_TRUE(tq.index && dawn.index);

    struct Route {
        const char* from;
        const char* to;
        std::uint32_t tq, dawn;
    };
    for (const Route& r : std::vector<Route>{{"Sobaseki", "Jita", 1, 7},
                                             {"Jita", "Rens", 15, 7},
                                             {"Jita", "Dodixie", 12, 8},
                                             {"Jita", "Amarr", 11, 11}}) {
        EXPECT_EQ(route_jumps(tq, r.from, r.to), r.tq) << r.from << " -> " << r.to;
        EXPECT_EQ(route_jumps(dawn, r.from, r.to), r.dawn) << r.from << " -> " << r.to;
    }

    const zid_orize::SystemId jita = 30000142, zarzakh = 30100000, ym_sru = 30001118, starter = 30100082;
    for (const auto* m : {&tq, &dawn}) {
        EXPECT_EQ(eve_sde::system_label(m->index.get(), jita), "吉他");
        EXPECT_EQ(english(*m, jita), "Jita");
        // A code-named system has no Chinese name, even where the localisation dropped a letter.
        EXPECT_FALSE(m->index->systems.at(ym_sru).name_zh.has_value());
        EXPECT_EQ(eve_sde::system_label(m->index.get(), ym_sru), "YM-SRU");
    }
    EXPECT_EQ(eve_sde::system_label(tq.index.get(), zarzakh), "扎尔扎克");
    EXPECT_EQ(eve_sde::system_label(dawn.index.get(), zarzakh), "荒渊");
    for (const auto* m : {&tq, &dawn}) {
        EXPECT_EQ(eve_sde::system_label(m->index.get(), starter), "瓦埃杰拉");
        EXPECT_EQ(english(*m, starter), "Vaejra");
    }
    // Systems that have no stargate on 曙光 stay in its map, for intel, without links.
    const zid_orize::SystemId cache_system = 30000215;
    EXPECT_TRUE(dawn.index->systems.count(cache_system));
    EXPECT_FALSE(dawn.graph->count(cache_system));
    EXPECT_TRUE(tq.graph->count(cache_system));

    // The ordinary-word flag comes with both maps: Jita (吉他, guitar), Jan (简) and Exit (出口) are
    // words, transliterated names are not.
    const std::vector<std::string> names{"Jita", "Jan", "Exit", "Ikuchi", "Sobaseki"};
    const std::map<std::string, int> words{{"Jita", 1}, {"Jan", 1}, {"Exit", 1}, {"Ikuchi", 0}, {"Sobaseki", 0}};
    EXPECT_EQ(word_flags(eve_sde::Server::Tq, names), words);
    EXPECT_EQ(word_flags(eve_sde::Server::Dawn, names), words);
}

// Tranquility as CCP's export gives it in 2026: the starter region Exordium behind one gate from
// Yulai, new gates between old systems, and 1.0 security left to Exordium alone.
TEST(ShippedMap, TranquilityAsIn2026) {
    const eve_sde::StarMap tq = shipped(eve_sde::Server::Tq);
    ASSERT_TRUE(tq.index);
    EXPECT_EQ(tq.desc, "宁静 · 8089 星系 / 6991 星门");
    using Row = std::vector<std::int64_t>;
    const auto tq_row = [](const char* sql) { return first_row(eve_sde::Server::Tq, sql); };
    EXPECT_EQ(tq_row("select count(*) from systems where id < 31000000 and name_en <> ''"), Row{5485});
    EXPECT_EQ(tq_row("select count(*), count(name_zh), min(security), max(security) from systems where region_id = 10001004"),
              (Row{53, 53, 1, 1}));
    // Every 1.0 system is in Exordium: those at or above 0.95 before are 0.949 now.
    EXPECT_EQ(tq_row("select count(*), min(region_id), max(region_id) from systems where security >= 0.95"),
              (Row{53, 10001004, 10001004}));
    EXPECT_EQ(tq_row("select count(*) from jumps where from_id in (select id from systems) and to_id in (select id from systems)"),
              Row{6991});

    // Before: Rayeret → Jakri 11, Kemerk → Bania 6, T-LIWS → Ienakkamon 16, Exordium unknown.
    struct Route {
        const char* from;
        const char* to;
        std::uint32_t jumps;
    };
    for (const Route& r : std::vector<Route>{{"Rayeret", "Jakri", 1},
                                             {"Kemerk", "Bania", 1},
                                             {"T-LIWS", "Ienakkamon", 1},
                                             {"Manifest", "Dodixie", 4},
                                             {"Vaejra", "Yulai", 5}}) {
        EXPECT_EQ(route_jumps(tq, r.from, r.to), r.jumps) << r.from << " -> " << r.to;
    }

    // Amarr is 0.949, high-security; the seven systems just under 0.45 (Neziel 0.448944) are
    // low-security, and the route reply writes their security as the export gives it.
    EXPECT_EQ(tq.index->systems.at(30002187).security, 0.949f);
    EXPECT_EQ(eve_sde::security_class(tq.index->systems.at(30002187).security), eve_sde::SecurityClass::High);
    for (const char* name : {"Neziel", "Egghelende", "Erstet", "Galeh", "Rilera", "Palmon", "Liparer"}) {
        const auto r = eve_sde::plan_route(tq.index.get(), &*tq.graph, std::nullopt, name, "Amarr", eve_sde::AvoidMode::Low);
        ASSERT_TRUE(r) << name << ": " << r.error();
        EXPECT_EQ(eve_sde::security_class(r->path.front().sec), eve_sde::SecurityClass::Low) << name;
        EXPECT_GE(r->low, 1u) << name;
        EXPECT_FALSE(r->strict) << name;
    }
    const auto neziel = eve_sde::plan_route(tq.index.get(), &*tq.graph, std::nullopt, "Neziel", "Neziel", eve_sde::AvoidMode::None);
    ASSERT_TRUE(neziel);
    EXPECT_EQ(eve_sde::route_reply_json(neziel.value())["path"][0]["sec"].dump(), "0.448944");

    // The new systems are named like the others: Lang's 朗 is an ordinary word, Manifest's
    // transliteration is none.
    EXPECT_EQ(eve_sde::system_label(tq.index.get(), 30100032), "曼尼菲斯特");
    EXPECT_EQ(word_flags(eve_sde::Server::Tq, {"Lang", "Manifest"}), (std::map<std::string, int>{{"Lang", 1}, {"Manifest", 0}}));
}

// Jump counts on 曙光 against a table computed on its own, from the server's dump, by a separate
// breadth-first search: from_id, to_id, jumps (empty: no stargate path).
TEST(ShippedMap, DawnJumpsAgreeWithTheServersTable) {
    const eve_sde::StarMap dawn = shipped(eve_sde::Server::Dawn);
    ASSERT_TRUE(dawn.index);
    std::ifstream in(std::filesystem::path(VELK_SOURCE_DIR) / "tests" / "data" / "dawn_jumps.tsv");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line, "from_id\tto_id\tjumps");
    std::size_t rows = 0, unreachable = 0;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::string a, b, jumps;
        std::getline(cells, a, '\t');
        std::getline(cells, b, '\t');
        std::getline(cells, jumps, '\t');
        const auto from = static_cast<zid_orize::SystemId>(std::stoul(a));
        const auto to = static_cast<zid_orize::SystemId>(std::stoul(b));
        const std::optional<std::uint32_t> want =
            jumps.empty() ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(std::stoul(jumps)));
        ++rows;
        if (!want) ++unreachable;

        const auto distances = zid_orize::jump_distances(*dawn.graph, from, 255);
        const auto found = distances.find(to);
        EXPECT_EQ(found == distances.end() ? std::nullopt : std::optional<std::uint32_t>(found->second), want) << line;
        // Systems of the starter region have no English name to type.
        if (english(dawn, from) != a && english(dawn, to) != b) {
            EXPECT_EQ(route_jumps(dawn, english(dawn, from), english(dawn, to)), want) << line;
        }
    }
    EXPECT_GE(rows, 30u);
    EXPECT_GE(unreachable, 1u);
}
