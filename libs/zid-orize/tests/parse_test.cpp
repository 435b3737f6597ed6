/*
 * Tests the chat-intel parser from raw text to reports. normalize_intel_text folds and cleans a
 * message; parse_intel finds systems in it through a Dictionary from build_dictionary and emits
 * one IntelReport per system, with side, count, category, direction and a confidence; and
 * is_noise_message judges whether a message is noise. Most tests are tables of input text and
 * expected fields, run through expect_reports so that a failure names the text and the report
 * index. parse_count, has_word, has_keyword and category_label get their own tables, and fuzz,
 * long-input and multi-thread tests check that parsing always returns, keeps confidence in range
 * and gives the same answers across threads.
 */
#include <zid_orize/parse.hpp>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zid_orize;

namespace {

constexpr SystemId kJita = 30000142;
constexpr SystemId k3DMQT = 30004764;
constexpr SystemId kJ5A = 30004589;
constexpr SystemId kHED = 30001161;
constexpr SystemId k4EP = 30004553;
constexpr SystemId kAmarr = 30002187;

// A small star map: names with digits and hyphens, Chinese names, and systems matched by alias
// ("3-D" for 3-DMQT, "Ama" for Amarr).
const Dictionary& star_map() {
    // The function-local static is built once on the first call, even when threads call together,
    // which the thread test relies on. Each entry is an id, a name and an optional second name.
    // The aliases named above are not listed here, so build_dictionary derives them.
    static const BuiltDictionary built = build_dictionary({
        {kJita, "Jita", std::string("吉他")},
        {k3DMQT, "3-DMQT", std::nullopt},
        {kJ5A, "J5A-IX", std::nullopt},
        {kHED, "HED-GP", std::nullopt},
        {k4EP, "4-EP12", std::nullopt},
        {kAmarr, "Amarr", std::string("艾玛")},
    });
    return built.dictionary;
}

using Cat = IntelCategory;
using Side = IntelSide;
using Dir = IntelDirection;

// One expected report. Confidence is compared exactly, so a table value must equal the float the
// parser computes.
struct Expected {
    SystemId system;
    std::optional<std::uint32_t> count;
    bool approximate;
    Side side;
    Cat category;
    std::optional<Dir> direction;
    float confidence;
};

// The input text and the reports it must yield, in output order; an empty list means parse_intel
// returns nothing.
struct CorpusCase {
    const char* text;
    std::vector<Expected> reports;
};

// Every report must carry the same text as the first, which is the whole normalised message rather
// than a slice for each system.
void expect_reports(const char* text, const std::vector<IntelReport>& got,
                    const std::vector<Expected>& want) {
    SCOPED_TRACE(text);
    // A fatal assertion returns from this helper only, so the caller goes on to the next row.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].system_id, want[i].system);
        EXPECT_EQ(got[i].count, want[i].count);
        EXPECT_EQ(got[i].approximate, want[i].approximate);
        EXPECT_EQ(got[i].side, want[i].side);
        EXPECT_EQ(got[i].category, want[i].category);
        EXPECT_EQ(got[i].direction, want[i].direction);
        EXPECT_EQ(got[i].confidence, want[i].confidence);
        EXPECT_EQ(got[i].text, got[0].text);
    }
}

// Short name so that table rows can write none for an absent count or direction.
const std::nullopt_t none = std::nullopt;

}  // namespace

// Approximate counts come from words, not digits: the rows give 30 for 满编, 15 for 一队, 10 for small
// gang and 25 for big fleet, each flagged approximate and worth less confidence than an exact
// number.
TEST(ParseIntel, Corpus) {
    // Rows pin exact floats, so changing one weight fails many rows at once. In a name such as
    // J5A-IX, only a number at a word boundary counts. A count of 0 or above 2000 is dropped, not
    // clamped, so Jita 2500红 falls back to the 0.53 of a name alone.
    const std::vector<CorpusCase> corpus = {
        // 3-D is an alias of 3-DMQT; the full name scores higher.
        {"3-D 30红堵门", {{k3DMQT, 30, false, Side::Hostile, Cat::Gatecamp, none, 0.83f}}},
        {"3-DMQT 30红堵门", {{k3DMQT, 30, false, Side::Hostile, Cat::Gatecamp, none, 0.90f}}},
        // The 5 inside J5A-IX is not at a word boundary, the one before "reds" is.
        {"J5A-IX 5 reds gate camp", {{kJ5A, 5, false, Side::Hostile, Cat::Gatecamp, none, 0.90f}}},
        // 0 after 红 is rejected; the plus pattern gives 10.
        {"Jita 红0 10+", {{kJita, 10, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"Jita 2500红", {{kJita, none, false, Side::Hostile, Cat::Unclassified, none, 0.53f}}},
        {"Jita 满编 red", {{kJita, 30, true, Side::Hostile, Cat::Unclassified, none, 0.68f}}},
        // Only the first system carries the count; both get the count bonus.
        {"Jita Amarr 5 reds",
         {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f},
          {kAmarr, none, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"4-EP12 3 reds 往 HED-GP",
         {{k4EP, 3, false, Side::Hostile, Cat::Moving, none, 0.90f},
          {kHED, none, false, Side::Hostile, Cat::Moving, none, 0.90f}}},
        // Clears win over every side word.
        {"Jita 清了 还有红", {{kJita, 0, false, Side::Friendly, Cat::Cleared, none, 0.90f}}},
        {"jita clear", {{kJita, 0, false, Side::Friendly, Cat::Cleared, none, 0.90f}}},
        {"jita clr", {{kJita, 0, false, Side::Friendly, Cat::Cleared, none, 0.90f}}},
        {"Jita 5 reds gone north", {{kJita, 0, false, Side::Friendly, Cat::Cleared, Dir::North, 0.90f}}},
        {"Ama no reds", {{kAmarr, 0, false, Side::Friendly, Cat::Cleared, none, 0.83f}}},
        // Full-width forms and the ideographic space fold before matching.
        {"３－Ｄ　３０红", {{k3DMQT, 30, false, Side::Hostile, Cat::Unclassified, none, 0.71f}}},
        {"Ｊｉｔａ ５ ｒｅｄｓ", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        // Traditional characters fold to simplified ones.
        {"Jita 5個紅 過門", {{kJita, 5, false, Side::Hostile, Cat::Moving, none, 0.90f}}},
        {"Jita \U0001F525\u2694\uFE0F 5 reds", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"吉他 5红 往东", {{kJita, 5, false, Side::Hostile, Cat::Moving, Dir::East, 0.90f}}},
        {"艾玛来了3个蓝", {{kAmarr, 3, false, Side::Friendly, Cat::Unclassified, none, 0.78f}}},
        {"Jita gate camp", {{kJita, none, false, Side::Unknown, Cat::Gatecamp, none, 0.65f}}},
        {"Jita 5 reds 3 blues", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"Jita 10 ships docked", {{kJita, 10, false, Side::Unknown, Cat::StationCamp, none, 0.90f}}},
        {"Jita neut x3 bubbled", {{kJita, 3, false, Side::Hostile, Cat::Gatecamp, none, 0.90f}}},
        {"J5A-IX 一队 roaming", {{kJ5A, 15, true, Side::Unknown, Cat::Roaming, none, 0.80f}}},
        {"Jita 求支援 5红", {{kJita, 5, false, Side::Hostile, Cat::NeedHelp, none, 0.90f}}},
        {"HED-GP 20+ hostiles inbound", {{kHED, 20, false, Side::Hostile, Cat::Moving, none, 0.90f}}},
        {"HED-GP 3 人 蹲站", {{kHED, 3, false, Side::Unknown, Cat::StationCamp, none, 0.90f}}},
        {"Jita 虫洞 3个", {{kJita, 3, false, Side::Unknown, Cat::Wormhole, none, 0.90f}}},
        // "w" of w-space is a word of its own, so it also reads as West.
        {"Jita hostiles in w-space", {{kJita, none, false, Side::Hostile, Cat::Wormhole, Dir::West, 0.65f}}},
        {"Jita J-Space", {{kJita, none, false, Side::Unknown, Cat::Wormhole, none, 0.65f}}},
        {"Jita small gang", {{kJita, 10, true, Side::Unknown, Cat::Unclassified, none, 0.68f}}},
        {"Jita small gangs", {{kJita, 10, true, Side::Unknown, Cat::Unclassified, none, 0.68f}}},
        {"Jita big fleet n", {{kJita, 25, true, Side::Unknown, Cat::Unclassified, Dir::North, 0.68f}}},
        {"Jita w", {{kJita, none, false, Side::Unknown, Cat::Unclassified, Dir::West, 0.53f}}},
        {"Jita north-west", {{kJita, none, false, Side::Unknown, Cat::Unclassified, Dir::North, 0.53f}}},
        {"Jita 12 红 往南 跳桥", {{kJita, 12, false, Side::Hostile, Cat::JumpBridge, Dir::South, 0.90f}}},
        // Nothing named: an ASCII name glued to letters or digits does not count.
        {"Jita5 reds", {}},
        {"5 reds gate camp", {}},
        {"\U0001F525\U0001F525", {}},
        {"", {}},
    };
    // Clear wording outranks every side word and gives Friendly, count 0 and Cleared, while
    // keeping any direction. When hostile and friendly words both appear, the row expects Hostile
    // with the first count. With no side word the side is Unknown, even when a count or category
    // is found. When several systems share a statement, only the first carries the count, but all
    // get its category and confidence.
    for (const auto& c : corpus) expect_reports(c.text, parse_intel(c.text, star_map()), c.reports);
}

// Lines as players write them, on systems whose names hold digits, side words and what looks like
// a direction (N-8YET), beside the ones named in other statements, as gates or in questions.
TEST(ParseIntel, StatementsNamesQuestionsAndGates) {
    constexpr SystemId kPerimeter = 30000144, kAdreland = 30002639, kKBP = 30003729, kXHQ = 30003731,
                       kJEIV = 30003760, kBDBYQ = 30004040, kDYF = 30004042, kOBK = 30004487, k319 = 30004722,
                       k1DQ = 30004759, k8WA = 30004760, kN8Y = 30004762;
    // Built once per process, like star_map. Only Jita, Perimeter and Adreland get a second name,
    // which lets the Chinese rows name them.
    static const BuiltDictionary built = build_dictionary({
        {kJita, "Jita", std::string("吉他")},
        {kPerimeter, "Perimeter", std::string("皮尔米特")},
        {kAdreland, "Adreland", std::string("埃卓蓝德")},
        {kKBP, "KBP7-G", std::nullopt},
        {kXHQ, "XHQ-7V", std::nullopt},
        {kJEIV, "JEIV-E", std::nullopt},
        {kBDBYQ, "B-DBYQ", std::nullopt},
        {kDYF, "DY-F70", std::nullopt},
        {kOBK, "OBK-K8", std::nullopt},
        {kJ5A, "J5A-IX", std::nullopt},
        {k319, "319-3D", std::nullopt},
        {k1DQ, "1DQ1-A", std::nullopt},
        {k8WA, "8WA-Z6", std::nullopt},
        {kN8Y, "N-8YET", std::nullopt},
    });
    // A +3 counts as 4, and x2 and 2x give 2. A number standing between double blanks counts, but
    // a number followed by jumps does not and leaves 0.53. Digits inside names such as N-8YET,
    // 1DQ1-A or Pilot12 are never read as counts, and a lowercase prefix such as kbp matches as an
    // alias at 0.07 less.
    const std::vector<CorpusCase> forms = {
        // The names are not read for side, count or direction.
        {"埃卓蓝德 5", {{kAdreland, 5, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"OBK-K8 红", {{kOBK, none, false, Side::Hostile, Cat::Unclassified, none, 0.53f}}},
        {"N-8YET 3 reds", {{kN8Y, 3, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        // Counts as players write them: a pilot and three more, x2 and 2x, a number standing apart
        // (also between dragged links two blanks apart), but no number of jumps.
        {"8WA-Z6 +3", {{k8WA, 4, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"吉他 某某 +3", {{kJita, 4, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"8WA-Z6 Pilot12 +3", {{k8WA, 4, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"N-8YET  5  Sabre bubble", {{kN8Y, 5, false, Side::Unknown, Cat::Gatecamp, none, 0.90f}}},
        {"Jita sabre x2", {{kJita, 2, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"Jita 2x sabre", {{kJita, 2, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"Jita 5 jumps", {{kJita, none, false, Side::Unknown, Cat::Unclassified, none, 0.53f}}},
        {"吉他*  5红", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"1DQ1-A 442 个人", {{k1DQ, 442, false, Side::Unknown, Cat::Unclassified, none, 0.78f}}},
        {"DY-F70  extremedeath  gallen2  Exequror Navy Issue",
         {{kDYF, none, false, Side::Unknown, Cat::Unclassified, none, 0.53f}}},
        {"kbp 3 reds", {{kKBP, 3, false, Side::Hostile, Cat::Unclassified, none, 0.71f}}},
        // Questions report nothing; a question beside a report leaves the report.
        {"is kbp clr?", {}},
        {"KBP7-G status?", {}},
        {"XHQ-7V status", {}},
        {"anyone in Jita", {}},
        {"Jita 5 reds?", {}},
        {"吉他有人吗", {}},
        {"吉他什么情况", {}},
        {"吉他 清了吗", {}},
        {"1DQ1-A 有 442 个人?", {}},
        {"Jita 5 reds, anyone near?", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"KBP7-G 10 reds. is kbp clr?", {{kKBP, 10, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"is kbp clr? KBP7-G 10 reds", {{kKBP, 10, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        // "Not clear" is no clear.
        {"XHQ-7V not clr", {{kXHQ, none, false, Side::Hostile, Cat::Unclassified, none, 0.53f}}},
        {"XHQ-7V 10 reds not clear yet", {{kXHQ, 10, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"吉他 还没清", {{kJita, none, false, Side::Hostile, Cat::Unclassified, none, 0.53f}}},
        {"吉他 5红 未清", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"吉他 没走", {{kJita, none, false, Side::Hostile, Cat::Unclassified, none, 0.53f}}},
        // Each statement on its own; a list of systems shares its statement; a part without a
        // system belongs to the statement before it.
        {"15 reds in JEIV-E. 319-3D clr",
         {{kJEIV, 15, false, Side::Hostile, Cat::Unclassified, none, 0.78f},
          {k319, 0, false, Side::Friendly, Cat::Cleared, none, 0.90f}}},
        {"吉他 5红，皮尔米特 清了",
         {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f},
          {kPerimeter, 0, false, Side::Friendly, Cat::Cleared, none, 0.90f}}},
        {"JEIV-E 10 reds; KBP7-G 2 blues",
         {{kJEIV, 10, false, Side::Hostile, Cat::Unclassified, none, 0.78f},
          {kKBP, 2, false, Side::Friendly, Cat::Unclassified, none, 0.78f}}},
        {"Jita, Perimeter 5 reds",
         {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f},
          {kPerimeter, none, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"Jita 5 reds. heading north", {{kJita, 5, false, Side::Hostile, Cat::Moving, Dir::North, 0.90f}}},
        {"5 reds. Jita", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"Jita 5 reds. anyone?", {{kJita, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"is Jita clr? 5 reds", {}},
        {"Jita 1.5k isk", {{kJita, none, false, Side::Unknown, Cat::Unclassified, none, 0.53f}}},
        // A gate is no place when the statement names the system it is in.
        {"B-DBYQ 5 reds camping the J5A-IX gate",
         {{kBDBYQ, 5, false, Side::Hostile, Cat::Gatecamp, none, 0.90f}}},
        {"B-DBYQ gate camp on J5A-IX gate", {{kBDBYQ, none, false, Side::Unknown, Cat::Gatecamp, none, 0.65f}}},
        {"吉他 5红 堵皮尔米特门", {{kJita, 5, false, Side::Hostile, Cat::Gatecamp, none, 0.90f}}},
        {"吉他 皮尔米特门口 3红", {{kJita, 3, false, Side::Hostile, Cat::Gatecamp, none, 0.90f}}},
        {"5 reds at J5A-IX gate", {{kJ5A, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        {"B-DBYQ 5 reds jumped J5A-IX gate",
         {{kBDBYQ, 5, false, Side::Hostile, Cat::Unclassified, none, 0.78f},
          {kJ5A, none, false, Side::Hostile, Cat::Unclassified, none, 0.78f}}},
        // Where they are going is not where the gate is.
        {"5 reds on J5A-IX gate heading to B-DBYQ",
         {{kJ5A, 5, false, Side::Hostile, Cat::Moving, none, 0.90f},
          {kBDBYQ, none, false, Side::Hostile, Cat::Moving, none, 0.90f}}},
        {"吉他 5红 往皮尔米特",
         {{kJita, 5, false, Side::Hostile, Cat::Moving, none, 0.90f},
          {kPerimeter, none, false, Side::Hostile, Cat::Moving, none, 0.90f}}},
    };
    // A question statement yields no report, and so does text joined to it, as in is Jita clr? 5
    // reds. A negated clear reads as hostile. A system named with gate beside another system names
    // a gate, not a place, unless it is the only system. A heading-to target is listed too, with
    // the statement's category and confidence.
    for (const auto& c : forms) expect_reports(c.text, parse_intel(c.text, built.dictionary), c.reports);
}

TEST(ParseIntel, ConfidenceTable) {
    // score × count kind × category, as the confidence rule gives them.
    struct Row {
        const char* text;
        float confidence;
    };
    // The base is 0.53 for an exact name; an approximate count adds 0.15, an exact count 0.25 and
    // a category 0.12, and an alias match costs 0.07. So Jita 5 ships 堵门 is 0.53 + 0.25 + 0.12 =
    // 0.90, and Ama 满编 is 0.53 + 0.15 - 0.07 = 0.61.
    const Row rows[] = {
        {"Jita", 0.53f},          {"Jita gate camp", 0.65f},          {"Jita 满编", 0.68f},
        {"Jita 满编 堵门", 0.80f}, {"Jita 5 ships", 0.78f},            {"Jita 5 ships 堵门", 0.90f},
        {"Ama", 0.46f},           {"Ama gate camp", 0.58f},           {"Ama 满编", 0.61f},
        {"Ama 满编 堵门", 0.73f},  {"Ama 5 ships", 0.71f},             {"Ama 5 ships 堵门", 0.83f},
    };
    for (const auto& row : rows) {
        const auto reports = parse_intel(row.text, star_map());
        ASSERT_EQ(reports.size(), 1u) << row.text;
        EXPECT_EQ(reports[0].confidence, row.confidence) << row.text;
    }
}

TEST(ParseIntel, ReportsCarryTheNormalisedText) {
    // Leading and trailing blanks go, runs of blanks including ideographic spaces become one
    // space, 紅 folds to 红, and the emoji is removed with the blanks left around it trimmed.
    const auto reports = parse_intel("  Jita\u3000\u3000 5 紅  \U0001F525 ", star_map());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Jita 5 红");
}

TEST(ParseIntel, NeverFailsOnArbitraryBytes) {
    // The fixed seed makes the 2000 rounds repeatable. About a third of the pieces are raw random
    // bytes, so invalid byte sequences mix with real words, digits and names.
    std::mt19937 rng(12345);
    const std::vector<std::string> pieces = {"Jita", " ", "5", "红", "\xff", "\xe7\xba", "\xc0\x80",
                                             "\xed\xa0\x80", "reds", "\U0001F525", "\uFF13", "+",
                                             "\xf4\x90\x80\x80", "清了", "\x00", "3-D"};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) {
            if (rng() % 3 == 0)
                text.push_back(static_cast<char>(rng() % 256));
            else
                text += pieces[rng() % pieces.size()];
        }
        (void)is_noise_message(text, text);
        const std::string norm = normalize_intel_text(text);
        // The normalised text is valid UTF-8, so normalising it again changes nothing.
        ASSERT_EQ(normalize_intel_text(norm), norm);
        for (const auto& r : parse_intel(text, star_map())) {
            // Confidence stays between 0.40 and 1.0, and every report's text is the normalised
            // message.
            ASSERT_GE(r.confidence, 0.40f);
            ASSERT_LE(r.confidence, 1.0f);
            ASSERT_EQ(r.text, norm);
        }
    }
}

TEST(ParseIntel, LongTextsAreParsed) {
    std::string text;
    // Each 15-byte repeat normalises to 12 bytes (Jita 5 reds plus one space), and the final space
    // is trimmed, hence 50000 × 12 − 1. The repeats still yield a single Jita report.
    for (int i = 0; i < 50000; ++i) text += "Jita 5 reds \t\t ";
    const auto reports = parse_intel(text, star_map());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].count, 5u);
    EXPECT_EQ(reports[0].text.size(), 50000u * 12 - 1);
    // The text is far beyond the 120-character limit, so it counts as noise from any speaker.
    EXPECT_TRUE(is_noise_message("pilot", text));
}

TEST(ParseIntel, ThreadsShareTheExpressions) {
    const std::vector<std::string> texts = {"3-DMQT 30红堵门", "J5A-IX 5 reds gate camp", "Jita 红0 10+",
                                            "Jita clear", "HED-GP 20+ hostiles inbound"};
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, so the counters need no lock.
    std::vector<int> failures(8, 0);
    // Each test runs in its own process, so the threads race to compile the expressions.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto& text = texts[static_cast<std::size_t>(i) % texts.size()];
                const auto reports = parse_intel(text, star_map());
                // Jita clear gives count 0, which is still a present optional, so !count does not
                // flag it.
                if (reports.size() != 1 || !reports[0].count) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(NoiseMessage, Rules) {
    // Speaker names are trimmed of blanks, including the ideographic space, and matched
    // case-sensitively, so the lowercase form is not noise. Text may hold 120 characters after
    // trimming, counted as code points: 120 Chinese characters (360 bytes) pass and 121 do not.
    // Empty or blank text, channel notices in any case, recruiting, invite or stream links, and
    // trade posts are noise; invalid bytes alone are not.
    const std::string chars120(120, 'a');
    std::string zh120;
    for (int i = 0; i < 120; ++i) zh120 += "红";
    struct Case {
        std::string speaker;
        std::string text;
        bool noise;
    };
    const std::vector<Case> cases = {
        {"  EVE System \u3000", "Jita 5 reds", true},
        {"EVE 系统", "Jita 5 reds", true},
        {"EVE系统", "Jita 5 reds", true},
        {"EVE-System", "Jita 5 reds", true},
        {"Système EVE", "Jita 5 reds", true},
        {"Система EVE", "Jita 5 reds", true},
        {"Sistema EVE", "Jita 5 reds", true},
        {" EVE システム", "Jita 5 reds", true},
        {"이브 시스템", "Jita 5 reds", true},
        {"eve system", "Jita 5 reds", false},
        {"pilot", "Jita 5 reds", false},
        {"pilot", " \t\u3000 ", true},
        {"pilot", "", true},
        {"pilot", "ChAnNeL MoTd: Jita", true},
        {"pilot", "Jita 我们招募新人", true},
        {"pilot", "欢迎加入本频道", true},
        {"pilot", "come to discord.gg/abc", true},
        {"pilot", "LIVE at twitch.tv/foo", true},
        {"pilot", "WTS: Selling Rifter", true},
        {"pilot", chars120, false},
        {"pilot", "  " + chars120 + "\t", false},
        {"pilot", chars120 + "b", true},
        {"pilot", zh120, false},
        {"pilot", zh120 + "红", true},
        {"pilot", "\xff\xfe Jita", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_noise_message(c.speaker, c.text), c.noise) << c.speaker << " | " << c.text;
}

TEST(NormalizeIntelText, Folds) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Full-width forms U+FF01 to U+FF5E fold to ASCII, and U+3000 folds to a space. Each invalid
    // byte becomes its own U+FFFD, so a cut-off two-byte prefix gives two. Blanks of any kind
    // collapse to one space and are trimmed, and letter case is kept.
    const std::vector<Case> cases = {
        {"３－Ｄ　３０红", "3-D 30红"},
        {"！～ＡＢＣａｂｃ", "!~ABCabc"},
        {"\uFF5F\uFF00", "\uFF5F\uFF00"},  // just outside the full-width ASCII block
        {"來個們敵東條沒紅級綠艦藍裡過門開隊", "来个们敌东条没红级绿舰蓝里过门开队"},
        {"\U0001F525\u2694\uFE0F\U0001FAFF\u2600\u27BF", ""},
        {"a \U0001F525 b", "a b"},
        {"  a \t\r\n b\u00a0\u2028c  ", "a b c"},
        {"Jita\xff" "5", "Jita\uFFFD5"},
        {"\xe7\xba", "\uFFFD\uFFFD"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is not a character
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // nor an overlong form
        {"Mixed Case 红", "Mixed Case 红"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_intel_text(c.in), c.out) << c.in;
}

TEST(ParseCount, AcceptsOneToTwoThousand) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;
    };
    // Only ASCII digits are accepted, with at most one leading plus and a value from 1 to 2000.
    // Leading zeros are allowed, and values too large for 32 bits are rejected rather than
    // wrapped: 4294967296 would wrap to 0.
    const Case cases[] = {
        {"1", 1},      {"+5", 5},        {"2000", 2000},   {"0007", 7},  {"0", none},
        {"2001", none}, {"4294967296", none}, {"99999999999999999999", none}, {"+", none},
        {"-", none},   {"-5", none},     {"", none},       {"5a", none}, {" 5", none},
        {"++5", none}, {"\xd9\xa3", none},  // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << c.text;
}

TEST(Keywords, WordsAndPhrases) {
    // has_word matches whole ASCII words case-insensitively, and any non-ASCII character acts as a
    // boundary. has_keyword treats a phrase with a space or hyphen as a case-insensitive substring
    // that needs the exact spacing, and a single word only as a whole word, so fleets does not
    // match fleet.
    EXPECT_TRUE(has_word("5 Reds!", "reds"));
    EXPECT_TRUE(has_word("北n", "N"));  // every non-ASCII character separates
    EXPECT_FALSE(has_word("redshirt", "red"));
    EXPECT_FALSE(has_word("red", ""));
    EXPECT_FALSE(has_word("w-space", "w-space"));  // a word holding a separator never matches
    EXPECT_TRUE(has_keyword("GATE CAMP", "gate camp"));
    EXPECT_TRUE(has_keyword("small gangs", "small gang"));  // phrases are substrings
    EXPECT_FALSE(has_keyword("gate  camp", "gate camp"));
    EXPECT_TRUE(has_keyword("in W-Space now", "w-space"));
    EXPECT_FALSE(has_keyword("jspace", "j-space"));
    EXPECT_FALSE(has_keyword("fleets", "fleet"));
}

TEST(CategoryLabel, AllNine) {
    const std::vector<std::string_view> labels = {"堵门", "跳桥", "收割", "移动", "蹲站",
                                                  "求援", "虫洞", "已清", "未分类"};
    // Casts the indexes 0 to 8 to IntelCategory, which ties the enum's order to this label order;
    // reordering either one breaks the test.
    for (std::size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(category_label(static_cast<IntelCategory>(i)), labels[i]);
}
