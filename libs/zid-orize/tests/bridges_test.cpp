/*
 * Exercises reading pasted bridge lists into links and rejected lines, matching a text against
 * exactly one system name, and adding bridges to a jump graph. star_map builds a dictionary of
 * eight systems once, with Chinese names for three, and null_sec_end rejects the three systems
 * that are not null-security with a reason string. Each Case gives the text, the links expected,
 * the rejected lines with their reasons, and how many lines repeated a bridge already read. The
 * last test checks jump distances on a ten-system chain before and after bridges are added.
 */
#include <zid_orize/bridges.hpp>
#include <zid_orize/fusion.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace zid_orize;

namespace {

constexpr SystemId kQ0 = 30004100;
constexpr SystemId kWX = 30004101;
constexpr SystemId k3D = 30004764;
constexpr SystemId kJita = 30000142;
constexpr SystemId kAmarr = 30002187;
constexpr SystemId kHED = 30001161;
constexpr SystemId kBar = 30003500;
constexpr SystemId kTama = 30002813;

// The static local is built on the first call and shared by every test; the returned reference
// points into it, so it stays valid.
const Dictionary& star_map() {
    static const BuiltDictionary built = build_dictionary({
        {kQ0, "Q0OH-V", std::nullopt},
        {kWX, "WX-6UX", std::nullopt},
        {k3D, "3-DMQT", std::nullopt},
        {kJita, "Jita", std::string("吉他")},
        {kAmarr, "Amarr", std::string("艾玛")},
        {kHED, "HED-GP", std::nullopt},
        {kBar, "Bar", std::string("巴尔")},
        {kTama, "Tama", std::nullopt},
    });
    return built.dictionary;
}

// Jita and Amarr are high-security, Tama low-security; the rest null-security.
std::optional<std::string> null_sec_end(SystemId id) {
    if (id == kJita) return "吉他 是高安星系";
    if (id == kAmarr) return "艾玛 是高安星系";
    if (id == kTama) return "Tama 是低安星系";
    return std::nullopt;
}

struct Case {
    const char* name;
    std::string text;
    std::vector<BridgeLink> links;
    std::vector<RejectedBridgeLine> rejected;
    // Counts lines that repeat an accepted bridge, in either direction: the four-line case yields
    // one link and same 3.
    std::size_t same = 0;
};

TEST(BridgeText, ReadsTheFormsPlayersShare) {
    const std::vector<Case> cases = {
        {"the game's own name", "Q0OH-V » WX-6UX - Sheriff's Star", {{kQ0, kWX}}, {}},
        {"a chat channel's copy, both ends of each bridge, CRLF",
         "[ 10:15:02 ] Scout One > Q0OH-V » WX-6UX - Sheriff's Star\r\n"
         "[ 10:15:02 ] Scout One > WX-6UX » Q0OH-V - Sheriff's Star\r\n"
         "[ 2026.12.17 10:15:03 ] 情报员A > 3-DMQT » HED-GP - 3D Gate\r\n",
         {{kQ0, kWX}, {k3D, kHED}},
         {},
         1},
        {"arrows, structure ids, tabs and blank lines",
         "\n1022734985679 Q0OH-V --> WX-6UX\n   \n1022734985680\t3-DMQT <-> HED-GP\n\t\n", {{kQ0, kWX}, {k3D, kHED}}, {}},
        {"Chinese labels, English names in any case, and the matcher's short names",
         "巴尔 » q0oh-v - 主干道\n3-D --> hed-gp", {{kBar, kQ0}, {k3D, kHED}}, {}},
        {"a name holding a system's name does not count as the far end",
         "Q0OH-V » 3-DMQT - WX-6UX express", {{kQ0, k3D}}, {}},
        {"the same bridge again, either way and in any form, is that bridge",
         "Q0OH-V » WX-6UX\nQ0OH-V --> WX-6UX\nWX-6UX <-> Q0OH-V\n[ 10:00:00 ] Bob > Q0OH-V » WX-6UX - Sheriff's Star",
         {{kQ0, kWX}},
         {},
         3},
        {"an end is a whole system name, not one inside it",
         "FOO-BAR » Q0OH-V - x\nQ0OH-V » Bar Harbour\n巴尔站 » WX-6UX\nQ0OH-V » 3-DMQTX",
         {},
         {{"FOO-BAR » Q0OH-V - x", "不认识的星系：FOO-BAR"},
          {"Q0OH-V » Bar Harbour", "不认识的星系：Bar Harbour"},
          {"巴尔站 » WX-6UX", "不认识的星系：巴尔站"},
          {"Q0OH-V » 3-DMQTX", "不认识的星系：3-DMQTX"}}},
        {"bridges stand in null-security space only, whichever end is not",
         "吉他 » 艾玛\nQ0OH-V » Tama - Low Road\nAmarr --> HED-GP\nQ0OH-V » WX-6UX",
         {{kQ0, kWX}},
         {{"吉他 » 艾玛", "吉他 是高安星系"}, {"Q0OH-V » Tama - Low Road", "Tama 是低安星系"}, {"Amarr --> HED-GP", "艾玛 是高安星系"}}},
        {"lines it cannot read, each with why",
         "ZZZZ-Z » Jita - nope\nJita » 未知星系\nJita » \n» Amarr\nHED-GP\nhello there\nJita » Jita\n"
         "[ 10:00:00 ] Bob > lol",
         {},
         {{"ZZZZ-Z » Jita - nope", "不认识的星系：ZZZZ-Z"},
          {"Jita » 未知星系", "不认识的星系：未知星系"},
          {"Jita » ", "只有一个星系"},
          {"» Amarr", "只有一个星系"},
          {"HED-GP", "只有一个星系"},
          {"hello there", "看不出跳桥（应为「A » B」「A --> B」或「A <-> B」）"},
          {"Jita » Jita", "两端是同一个星系"},
          {"[ 10:00:00 ] Bob > lol", "看不出跳桥（应为「A » B」「A --> B」或「A <-> B」）"}}},
        {"nothing but blanks", "\n \r\n\t", {}, {}},
    };
    // Every case runs with null_sec_end, and its name is printed with any mismatch.
    for (const Case& c : cases) {
        const BridgeText got = read_bridge_text(star_map(), c.text, null_sec_end);
        EXPECT_EQ(got.links, c.links) << c.name;
        EXPECT_EQ(got.rejected, c.rejected) << c.name;
        EXPECT_EQ(got.same, c.same) << c.name;
    }
    // Without a check every pair of known systems is a bridge.
    EXPECT_EQ(read_bridge_text(star_map(), "吉他 » 艾玛").links, (std::vector<BridgeLink>{{kJita, kAmarr}}));
}

// A whole name in any of its forms, and nothing but a whole name.
TEST(WholeName, TheTextIsOneSystemsName) {
    // Only text that, after trimming, is one whole name or alias gives an id: "3-D" is an alias,
    // "Bar-1" and "巴尔站" are not.
    const std::vector<std::pair<std::string, std::optional<SystemId>>> cases = {
        {"Bar", kBar},        {" bar\t", kBar},  {"巴尔", kBar},     {"3-D", k3D},       {"3-dmqt", k3D},
        {"FOO-BAR", {}},      {"Bar-1", {}},      {"巴尔站", {}},     {"Jita Amarr", {}}, {"", {}},
        {"Tash-Murkon Prime Extra", {}},
    };
    for (const auto& [text, id] : cases) EXPECT_EQ(match_whole_name(star_map(), text), id) << text;
    // "HED-GP" and "Q0OH-V" are the longest names here.
    EXPECT_EQ(longest_name_chars(star_map()), 6u);
}

// A bridge is one jump both ways, beside the stargates; one already a stargate adds nothing.
TEST(BridgeText, BridgesJoinTheSearchAsOneJump) {
    // Systems 1 to 10 joined in a line both ways, so 1 to 10 takes 9 jumps.
    JumpGraph chain;
    for (SystemId i = 1; i < 10; ++i) {
        chain[i].push_back(i + 1);
        chain[i + 1].push_back(i);
    }
    EXPECT_EQ(jump_distances(chain, 1, 255).at(10), 9);
    // {9, 3} repeats {3, 9}, and {2, 1} is already a stargate, so only 3 and 9 gain a neighbour,
    // appended after their stargate neighbours.
    const JumpGraph bridged = with_bridges(chain, {{3, 9}, {2, 1}, {9, 3}});
    EXPECT_EQ(bridged.at(1), (std::vector<SystemId>{2}));
    EXPECT_EQ(bridged.at(3), (std::vector<SystemId>{2, 4, 9}));
    EXPECT_EQ(bridged.at(9), (std::vector<SystemId>{8, 10, 3}));
    const JumpDistances from_one = jump_distances(bridged, 1, 255);
    // 1, 2, 3, 9, 10: four jumps, and the same in reverse.
    EXPECT_EQ(from_one.at(10), 4);
    EXPECT_EQ(jump_distances(bridged, 10, 255).at(1), 4);
    // A bridge to a system the stargates do not reach still counts.
    EXPECT_EQ(jump_distances(with_bridges(chain, {{5, 77}}), 1, 255).at(77), 5);
}

}  // namespace
