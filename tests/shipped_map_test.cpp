// Loads the map database shipped in datas/ and finds systems in an intel line.
#include <eve_sde/star_map.hpp>

#include <gtest/gtest.h>

TEST(ShippedMap, FindsSystemsInAnIntelLine) {
    const auto datas = std::filesystem::path(VELK_SOURCE_DIR) / "datas";
    const eve_sde::StarMap m = eve_sde::open_star_map(datas, eve_sde::Server::Tq);
    ASSERT_TRUE(m.index) << m.desc;
    EXPECT_GT(m.index->systems.size(), 7000u);
    EXPECT_GT(m.graph->size(), 5000u);

    const std::string line = "3-DMQT 红 10 堵门, J5A-IX 3 neut, jita clear";
    std::vector<std::string> named;
    for (const auto& hit : zid_orize::match_systems(m.index->dictionary, line)) {
        named.push_back(eve_sde::system_label(m.index.get(), hit.system_id));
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
            named.push_back(eve_sde::system_label(m.index.get(), hit.system_id));
        EXPECT_EQ(named, (std::vector<std::string>{"T5ZI-S"}));
        named.clear();
        for (const auto& hit : zid_orize::match_systems(m.index->dictionary, "Gateway Suner Podion Dead End"))
            named.push_back(eve_sde::system_label(m.index.get(), hit.system_id));
        EXPECT_EQ(named, (std::vector<std::string>{"Gateway", "Suner", "Podion", "Dead End"}));
    }
}

#include "../libs/zid-orize/tests/reference_match.hpp"

#include <fstream>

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
