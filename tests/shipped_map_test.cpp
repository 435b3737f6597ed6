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

// The name_zh_word flag of the named systems, read from the database itself.
std::map<std::string, int> word_flags(eve_sde::Server server, const std::vector<std::string>& names_en) {
    sqlite3* db = nullptr;
    const std::u8string file = (kDatas / eve_sde::map_file_name(server)).u8string();  // SQLite takes UTF-8
    EXPECT_EQ(sqlite3_open_v2(reinterpret_cast<const char*>(file.c_str()), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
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

}  // namespace

// Tranquility and 曙光 are different universes with the same ids and names: other stargates, the
// starter region only 曙光 holds, and a few names of 曙光's own.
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
    EXPECT_FALSE(tq.index->systems.count(starter));
    EXPECT_EQ(eve_sde::system_label(dawn.index.get(), starter), "瓦埃杰拉");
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
