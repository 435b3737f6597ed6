#include <zid_orize/dict.hpp>

#include "reference_match.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace zid_orize;

namespace {

// A small map that exercises the alias rules: unique prefixes, a prefix equal to another system's
// full name, a prefix two systems share, Chinese names, an empty English name, a non-ASCII name.
const std::vector<SystemNameRow>& rows() {
    static const std::vector<SystemNameRow> r = {
        {1, "Jita", std::nullopt},
        {2, "Amarr", std::nullopt},
        {3, "Perimeter", std::nullopt},
        {4, "3-DMQT", std::nullopt},
        {5, "J5A-IX", std::nullopt},
        {6, "AMA", std::nullopt},
        {7, "Rens", std::nullopt},
        {8, "Renyn", std::nullopt},
        {9, "Old Man Star", std::string("老人星")},
        {30000010, "", std::string("空名")},
        {11, "Ärr", std::nullopt},
        {12, "EX-EX", std::nullopt},
        {13, "Tannolen", std::string("")},
    };
    return r;
}

const BuiltDictionary& built() {
    static const BuiltDictionary b = build_dictionary(rows());
    return b;
}

std::vector<std::string> aliases_of(SystemId id) {
    auto it = built().aliases.find(id);
    return it == built().aliases.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lower("Jita ÄB 3-DMQT 红"), "jita Äb 3-dmqt 红");
    EXPECT_EQ(ascii_lower(""), "");
}

TEST(TrimUnicodeSpace, TrimsEveryWhiteSpaceKind) {
    EXPECT_EQ(trim_unicode_space("\u3000 Jita\t\u00a0"), "Jita");
    EXPECT_EQ(trim_unicode_space(" \u2003 "), "");
    EXPECT_EQ(trim_unicode_space("Old Man Star"), "Old Man Star");
}

TEST(BuildDictionary, AliasesFollowThePrefixRules) {
    EXPECT_EQ(aliases_of(1), (std::vector<std::string>{"jit"}));
    // "ama" is the full name of AMA, so Amarr keeps only its 4-letter prefix.
    EXPECT_EQ(aliases_of(2), (std::vector<std::string>{"amar"}));
    // Nine letters: prefixes of 3 to 6 letters, cut to the three longest.
    EXPECT_EQ(aliases_of(3), (std::vector<std::string>{"perime", "perim", "peri"}));
    EXPECT_EQ(aliases_of(4), (std::vector<std::string>{"3-dmq", "3-dm", "3-d"}));
    EXPECT_EQ(aliases_of(13), (std::vector<std::string>{"tannol", "tanno", "tann"}));
    // "ren" is produced by two systems and names neither.
    EXPECT_TRUE(aliases_of(7).empty());
    EXPECT_EQ(aliases_of(8), (std::vector<std::string>{"reny"}));
    // Too short, or not ASCII.
    EXPECT_TRUE(aliases_of(6).empty());
    EXPECT_TRUE(aliases_of(11).empty());
    EXPECT_TRUE(aliases_of(30000010).empty());
}

// A prefix that spells a word of ordinary chat is no alias: "gate camp" must not report Gateway.
TEST(BuildDictionary, ChatWordsNeverBecomeAliases) {
    const BuiltDictionary b = build_dictionary({
        {1, "Gateway", std::nullopt},    // "gate": a common chat word
        {2, "Podion", std::nullopt},     // "pod"
        {3, "Fleetwood", std::nullopt},  // "fleet": a size word of the parser
        {4, "Northa", std::nullopt},     // "north": a direction word of the parser
        {5, "Hostilo", std::nullopt},    // "hostil" is no word, so it stays
        {6, "Gate", std::nullopt},       // a full name is never dropped
        {7, "T5ZI-S", std::nullopt},
    });
    auto aliases = [&](SystemId id) {
        auto it = b.aliases.find(id);
        return it == b.aliases.end() ? std::vector<std::string>{} : it->second;
    };
    // "gat" is also a prefix of Gate, so it is shared and names neither.
    EXPECT_EQ(aliases(1), (std::vector<std::string>{"gatewa", "gatew"}));
    EXPECT_EQ(aliases(2), (std::vector<std::string>{"podio", "podi"}));
    EXPECT_EQ(aliases(3), (std::vector<std::string>{"fleetw", "flee", "fle"}));
    EXPECT_EQ(aliases(4), (std::vector<std::string>{"nort", "nor"}));
    EXPECT_EQ(aliases(5), (std::vector<std::string>{"hostil", "hosti", "host"}));

    std::vector<SystemId> named;
    for (const auto& hit : match_systems(b.dictionary, "T5ZI-S 5 hostiles gate camp, pod in fleet north, gate"))
        named.push_back(hit.system_id);
    EXPECT_EQ(named, (std::vector<SystemId>{7, 6}));
}

TEST(BuildDictionary, EntriesAreLongestFirstAndStable) {
    const auto& entries = built().dictionary.entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
        EXPECT_GE(entries[i - 1].pattern.size(), entries[i].pattern.size());
    }
    // Equal lengths keep build order: Jita's name (row 1) before Rens (row 7), both 4 bytes.
    auto pos = [&](std::string_view p) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].pattern == p) return i;
        return entries.size();
    };
    EXPECT_LT(pos("jita"), pos("rens"));
    // The empty English name stands in as the decimal id, a full ASCII name.
    const auto& id_entry = entries[pos("30000010")];
    EXPECT_EQ(id_entry.system_id, 30000010u);
    EXPECT_FLOAT_EQ(id_entry.score, 1.0f);
    EXPECT_TRUE(id_entry.ascii_only);
    const auto& zh = entries[pos("老人星")];
    EXPECT_FALSE(zh.ascii_only);
    EXPECT_FLOAT_EQ(entries[pos("jit")].score, 0.85f);
    // An empty Chinese name gives no entry.
    for (const auto& e : entries) EXPECT_FALSE(e.pattern.empty());
}

TEST(BuildDictionary, DuplicateIdGetsAliasesOnce) {
    const auto b = build_dictionary({{1, "Tannolen", std::nullopt}, {1, "Tannolen", std::nullopt}});
    EXPECT_EQ(b.aliases.at(1), (std::vector<std::string>{"tannol", "tanno", "tann"}));
    std::size_t alias_entries = 0;
    for (const auto& e : b.dictionary.entries()) alias_entries += e.score < 1.0f;
    EXPECT_EQ(alias_entries, 3u);
    EXPECT_EQ(b.dictionary.entries().size(), 5u);  // two full names, three aliases
}

struct MatchCase {
    const char* text;
    std::vector<DictHit> hits;
};

class MatchSystems : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchSystems, FindsExactlyTheNamedSystems) {
    const auto& c = GetParam();
    EXPECT_EQ(match_systems(built().dictionary, c.text), c.hits) << c.text;
    EXPECT_EQ(reference::match_systems(built().dictionary, c.text), c.hits) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSystems,
    testing::Values(
        MatchCase{"", {}},
        MatchCase{"Jita 5 red", {{0, 4, 1, 1.0f}}},
        MatchCase{"JiTa:", {{0, 4, 1, 1.0f}}},
        MatchCase{"jita5", {}},
        MatchCase{"xjita", {}},
        MatchCase{"Jita红", {{0, 4, 1, 1.0f}}},
        MatchCase{"Jita\uff0c3 neut", {{0, 4, 1, 1.0f}}},
        MatchCase{"老人星30", {{0, 3, 9, 1.0f}}},
        MatchCase{"红红老人星红", {{2, 3, 9, 1.0f}}},
        MatchCase{"old man star", {{0, 12, 9, 1.0f}}},
        MatchCase{"perim 3 neut", {{0, 5, 3, 0.85f}}},
        // Alias first, full name later: the full name's hit wins.
        MatchCase{"peri 在 Perimeter", {{7, 9, 3, 1.0f}}},
        // The same system twice: the earlier occurrence.
        MatchCase{"Amarr amarr", {{0, 5, 2, 1.0f}}},
        MatchCase{"ren", {}},
        MatchCase{"reny 2", {{0, 4, 8, 0.85f}}},
        MatchCase{"ama", {{0, 3, 6, 1.0f}}},
        MatchCase{"30000010", {{0, 8, 30000010, 1.0f}}},
        MatchCase{"130000010", {}},
        MatchCase{"300000101 / 30000010x", {}},
        MatchCase{"3-DMQT-", {{0, 6, 4, 1.0f}}},
        MatchCase{"3-dmqt_j5a-ix", {{0, 6, 4, 1.0f}, {7, 6, 5, 1.0f}}},
        // "Ärr" is compared exactly: a lower-case ä is another letter.
        MatchCase{"Ärr", {{0, 3, 11, 1.0f}}},
        MatchCase{"ärr", {}},
        // Occurrences of one pattern never overlap: the first one (not a word) hides the second.
        MatchCase{"xex-ex-ex", {}},
        MatchCase{"ex-ex-ex", {{0, 5, 12, 1.0f}}},
        MatchCase{"Jita 老人星 3-DMQT 红",
                  {{0, 4, 1, 1.0f}, {5, 3, 9, 1.0f}, {9, 6, 4, 1.0f}}}));

namespace {

// Real Chinese names, flagged as the maps flag the ones that are ordinary words.
const BuiltDictionary& zh_built() {
    static const BuiltDictionary b = build_dictionary({
        {30000142, "Jita", std::string("吉他"), true},
        {30001385, "Jan", std::string("简"), true},
        {30005318, "Vay", std::string("维"), true},
        {30001362, "Veisto", std::string("维斯拖"), false},
        {30001379, "Tunttaras", std::string("吞塔拉斯"), false},
        {30004250, "Chibi", std::string("赤壁"), true},
        {30000138, "Ikuchi", std::string("伊库奇"), false},
        {30005281, "Exit", std::string("出口"), true},
        {30003391, "Reset", std::string("重置"), true},
        {30005282, "Gateway", std::string("通路"), true},
        {30005283, "Central Point", std::string("中心点"), true},
        {30001377, "Sarekuwa", std::string("撒了库瓦"), false},
        {30004759, "1DQ1-A", std::nullopt, false},
    });
    return b;
}

std::vector<SystemId> named_in(const Dictionary& dictionary, std::string_view text) {
    std::vector<SystemId> ids;
    for (const DictHit& h : match_systems(dictionary, text)) ids.push_back(h.system_id);
    return ids;
}

}  // namespace

TEST(MatchSystems, ChineseNamesAsPlayersWriteThemAndNotInsideOtherWords) {
    const struct {
        const char* text;
        std::vector<SystemId> want;
    } cases[] = {
        // What players write.
        {"吉他", {30000142}},
        {"吉他 5红 堵门", {30000142}},
        {"吉他* 5红", {30000142}},
        {"吉他5红", {30000142}},
        {"撒了库瓦*", {30001377}},
        {"吞塔拉斯3红", {30001379}},
        {"吞塔拉斯有红", {30001379}},  // not an ordinary word: it may run into other text
        {"赤壁 有红", {30004250}},
        {"伊库奇*  某人  乌鸦级", {30000138}},
        {"简 3红 往北", {30001385}},
        {"简，维 都有红", {30001385, 30005318}},
        {"维斯拖 5红", {30001362}},
        {"维斯拖* 维 简*", {30001362, 30005318, 30001385}},
        {"出口 3红 堵门", {30005281}},
        {"jita 3 red", {30000142}},
        {"tunt 3红", {30001379}},
        {"1DQ1-A 10红", {30004759}},
        {"吉他 > 撒了库瓦 移动", {30000142, 30001377}},
        // Ordinary Chinese that holds a name's characters.
        {"简单", {}},
        {"简单说一下，门口没人", {}},
        {"维修", {}},
        {"王维", {}},
        {"出口那边有个洞", {}},
        {"吉他弹得不错", {}},
        {"先重置一下总览", {}},
        {"这条通路不安全", {}},
        {"在中心点附近", {}},
        {"赤壁之战", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(named_in(zh_built().dictionary, c.text), c.want) << c.text;
}

namespace {

// Real names whose names or prefixes are ordinary English words, flagged as the maps list them,
// beside code names whose prefixes are numbers or lie inside other codes.
const BuiltDictionary& en_built() {
    static const BuiltDictionary b = build_dictionary(
        {
            {30002404, "Half", std::nullopt},       {30005026, "Cat", std::nullopt},
            {30000085, "Bar", std::nullopt},        {30004998, "Parts", std::nullopt},
            {30003804, "Pain", std::nullopt},       {30005266, "Access", std::nullopt},
            {30005281, "Exit", std::string("出口"), true},
            {30003391, "Reset", std::nullopt},      {30001045, "Utopia", std::nullopt},
            {30004230, "Van", std::nullopt},        {30003090, "Saidusairos", std::nullopt},
            {30005000, "Old Man Star", std::string("老人星")},
            {30003034, "Mattere", std::nullopt},    {30002547, "Ammold", std::nullopt},
            {30002735, "Caretyn", std::nullopt},    {30005323, "Sortet", std::nullopt},
            {30003581, "Postouvin", std::nullopt},  {30003040, "Bille", std::nullopt},
            {30001379, "Tunttaras", std::nullopt},  {30003768, "18-GZM", std::nullopt},
            {30001531, "GZM-KB", std::nullopt},     {30004762, "N-8YET", std::nullopt},
            {30004387, "313I-B", std::nullopt},     {30000931, "168-6H", std::nullopt},
            {30002616, "442-CS", std::nullopt},     {30004759, "1DQ1-A", std::nullopt},
            {30003729, "KBP7-G", std::nullopt},     {30000142, "Jita", std::string("吉他"), true},
        },
        {"half", "cat", "bar", "parts", "pain", "access", "exit", "reset", "utopia", "van", "said", "old",
         "old man star", "matter", "matt", "ammo", "care", "sort", "post", "bill"});
    return b;
}

}  // namespace

TEST(MatchSystems, OrdinaryEnglishNamesOnlyWhereTheMessageReportsThem) {
    const SystemId half = 30002404, exit = 30005281, said = 30003090, old = 30005000, tunt = 30001379,
                   gzm18 = 30003768, gzmkb = 30001531, n8 = 30004762, dq = 30004759, kbp = 30003729;
    const struct {
        const char* text;
        std::vector<SystemId> want;
    } cases[] = {
        // Chatter that names nothing.
        {"anyone have ammo?", {}},
        {"he said he is back", {}},
        {"half the fleet logged off", {}},
        {"the glass is half empty", {}},
        {"take care", {}},
        {"sort it out in local", {}},
        {"post it on the forum", {}},
        {"who pays the bill", {}},
        {"the old man left", {}},
        {"it doesn't matter", {}},
        {"a Cat sat on the Bar", {}},
        {"spare Parts, no Pain", {}},
        {"Access denied, press Exit or Reset", {}},
        {"Utopia is a book; a white Van", {}},
        {"read tunt's mail", {}},
        // Reports: alone, with a count, a side, an activity, Chinese, or as a link.
        {"Half", {half}},
        {"half?", {half}},
        {"Half 3 reds", {half}},
        {"half +3", {half}},
        {"HALF x2", {half}},
        {"Half red", {half}},
        {"half: clr", {half}},
        {"Half gate camp", {half}},
        {"Exit 5红", {exit}},
        {"Exit 清了", {exit}},
        {"出口 3红 堵门", {exit}},
        {"3 neuts in Half", {half}},        // intel's own words, and the name as the game writes it
        {"3 neuts in half", {}},
        {"a red Van, all clear", {}},        // words ordinary English uses too
        {"Half*", {half}},
        {"Half  Some Pilot  Sabre", {half}},
        {"said 5 reds", {said}},
        {"saidu 5 reds", {said}},
        {"Old Man Star", {old}},
        {"old 2 红", {old}},
        // Aliases that are no words: in a report, anywhere in it.
        {"tunt 3红", {tunt}},
        {"5 reds in tunt", {tunt}},
        {"tunt", {tunt}},
        {"KBP7-G  Some Pilot  Sabre", {kbp}},
        {"Half > 1DQ1-A", {half, dq}},
        {"write to <ops@half>", {}},
        // One stretch, one system; a number is no system.
        {"18-GZM clr", {gzm18}},
        {"gzm 5 reds", {gzmkb}},
        {"N-8YET 313", {n8}},
        {"#168", {}},
        {"1DQ1-A 有 442 个人?", {dq}},
        {"313i 2 reds", {30004387}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(named_in(en_built().dictionary, c.text), c.want) << c.text;
        EXPECT_EQ(match_systems(en_built().dictionary, c.text), reference::match_systems(en_built().dictionary, c.text))
            << c.text;
    }
}

TEST(BuildDictionary, NumbersAndListedWordsAsTheMapSaysThem) {
    EXPECT_EQ(aliases_of(4), (std::vector<std::string>{"3-dmq", "3-dm", "3-d"}));
    const BuiltDictionary& b = en_built();
    EXPECT_EQ(b.aliases.at(30004387), (std::vector<std::string>{"313i-", "313i"}));  // never "313"
    auto flagged = [&](std::string_view pattern) {
        for (const auto& e : b.dictionary.entries())
            if (e.pattern == pattern) return e.ordinary_word;
        ADD_FAILURE() << "no entry " << pattern;
        return false;
    };
    EXPECT_TRUE(flagged("half"));
    EXPECT_TRUE(flagged("said"));
    EXPECT_FALSE(flagged("saidu"));
    EXPECT_FALSE(flagged("出口"));  // Chinese names follow their own rule
}

TEST(MatchSystems, AgreesWithTheReferenceOnRandomText) {
    // Texts stitched from name fragments, separators and multi-byte characters, so that words,
    // prefixes, boundaries and overlaps occur often.
    const std::vector<std::string> pieces = {"jita", "Jit", "amar", "AMA", "rr", "perim", "eter", "3-dm", "qt",
                                             "j5a-", "ix", "ren", "yn", "s", "老人", "星", "空名", "3000", "0010",
                                             "ex-", "ex", " ", "-", "_", "5", "红", "\uff0c", "\xff", "Ä"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 14);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text += pieces[pick(rng)];
        ASSERT_EQ(match_systems(built().dictionary, text), reference::match_systems(built().dictionary, text))
            << text;
    }
    const std::vector<std::string> zh_pieces = {"吉他", "吉", "他", "简", "单", "维", "斯拖", "维斯", "拖", "撒了", "库瓦",
                                                "出口", "中心", "点", "赤壁", " ", "*", "5", "红", "jita", "\uff0c", "\xe7"};
    std::uniform_int_distribution<std::size_t> pick_zh(0, zh_pieces.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text += zh_pieces[pick_zh(rng)];
        ASSERT_EQ(match_systems(zh_built().dictionary, text), reference::match_systems(zh_built().dictionary, text))
            << text;
    }
}

TEST(MatchSystems, AgreesWithTheReferenceOnRandomEnglish) {
    const std::vector<std::string> pieces = {"half", "Half", "said", "saidu", "old", " man star", "18-", "gzm", "-kb",
                                             "313", "i-b", "tunt", "1dq1-a", " ", "  ", "-", "*", ":", "3", "+",
                                             "x", "reds", "clr", "camp", "红", "清", "出口", "吉他", "?", ">"};
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 10);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t k = length(rng); k > 0; --k) text += pieces[pick(rng)];
        ASSERT_EQ(match_systems(en_built().dictionary, text), reference::match_systems(en_built().dictionary, text))
            << text;
    }
}

TEST(MatchSystems, EmptyDictionaryFindsNothing) {
    const Dictionary empty;
    EXPECT_TRUE(match_systems(empty, "Jita").empty());
}

#include <zid_orize/utf8.hpp>

TEST(Utf8, DecodesAndReplacesWhatIsMalformed) {
    struct Case {
        std::string text;
        bool valid;
        std::string lossy;
    };
    const std::vector<Case> cases = {
        {"Jita 红 😀", true, "Jita 红 😀"},
        {"\xff\xfe", false, "\uFFFD\uFFFD"},
        {"a\xe6\x96", false, "a\uFFFD"},            // cut short: one replacement for the part
        {"\xc0\xaf", false, "\uFFFD\uFFFD"},        // overlong
        {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(lossy_utf8(c.text), c.lossy) << c.text;
        std::string round;
        for (std::size_t i = 0; i < c.text.size();) {
            const Utf8Char ch = decode_utf8_at(c.text, i);
            ASSERT_GE(ch.len, 1u);
            append_utf8(round, ch.cp);
            i += ch.len;
        }
        if (c.valid) {
            EXPECT_EQ(round, c.text);
        }
    }
}
