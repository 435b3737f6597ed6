/*
 * Checks how chat logs are read: guessing a file's text encoding, decoding it to UTF-8, parsing
 * message lines, following a growing file, reading a log backwards from a point, and taking the
 * channel, listener, character id and session from headers and file names. Most tests follow one
 * order: write a file, start tracking it at its end with `tracked`, append bytes, then call
 * `read_new_messages`. Between calls the tests inspect the tracked log's `offset`, `pending` and
 * `encoding`, the state that carries a partial line and the chosen encoding from one read to the
 * next. The shared helpers split the `intel_alpha.txt` fixture into its header and message lines
 * and list the messages those lines should give.
 */
#include "rod_aru/tail.hpp"
#include "rod_aru/discover.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <chrono>
#include <random>
#include <thread>

namespace rod_aru {

// Googletest finds this printer by argument-dependent lookup, so it has to stay in `rod_aru`
// beside `ChatLine`; failed comparisons then print the date, time, speaker and text rather than
// raw bytes.
void PrintTo(const ChatLine& line, std::ostream* os) {
    *os << '[' << static_cast<int>(line.date.year()) << '.' << static_cast<unsigned>(line.date.month()) << '.'
        << static_cast<unsigned>(line.date.day()) << ' ' << int(line.time.hour) << ':' << int(line.time.minute) << ':'
        << int(line.time.second) << "] \"" << line.speaker << "\" > \"" << line.text << '"';
}

namespace {

using namespace std::chrono_literals;
using testing::append_file;
using testing::bom;
using testing::crlf;
using testing::encode;
using testing::fixture;
using testing::TempDir;
using testing::write_file;

std::chrono::year_month_day ymd(int y, unsigned m, unsigned d) {
    // The month and day are not checked here; `ok()` is never called, so a bad date only shows up
    // in comparisons.
    return std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// The default date matches the fixture's day, so most expected messages only give a speaker, a
// text and a time.
ChatLine msg(std::string speaker, std::string text, ChatTime time, std::chrono::year_month_day date = ymd(2024, 1, 5)) {
    return ChatLine{std::move(speaker), std::move(text), date, time};
}

// The fixture split into its header block and its message lines.
struct FixtureParts {
    std::string header;
    std::string messages;
};

FixtureParts fixture_parts() {
    const std::string all = fixture("intel_alpha.txt");
    // The header ends at the first line feed that is followed by `[`, and that line feed stays in
    // the header. If the fixture had no such pair, `npos + 1` would wrap to 0 and the header would
    // be empty.
    const std::size_t first = all.find("\n[") + 1;
    return {all.substr(0, first), all.substr(first)};
}

const std::vector<ChatLine>& fixture_messages() {
    // Built once and reused. These four lines are what the fixture's message part must decode to
    // in every encoding, non-ASCII speakers and texts included.
    static const std::vector<ChatLine> lines = {
        msg("EVE System", "Channel changed to Local : 3-DMQT", {18, 29, 58}),
        msg("Pilot One", "3-DMQT 30红堵门", {18, 30, 2}),
        msg("侦察兵", "C-J6MT 5 wormhole clr?", {18, 30, 41}),
        msg("Pilot Two", "3-DMQT clr", {18, 31, 7}),
    };
    return lines;
}

// Writes the file and starts tracking it at its end.
TrackedLog tracked(const std::filesystem::path& path, std::string_view bytes) {
    // Throws instead of asserting because the helper returns a value; googletest reports the
    // uncaught exception as a failure of the test that called it.
    write_file(path, bytes);
    auto log = open_tracked_log(path);
    if (!log.ok()) {
        throw std::runtime_error(log.error());
    }
    // The log starts at the end of the written bytes, so whatever `bytes` holds is never delivered
    // as messages.
    return std::move(log.value());
}

std::vector<ChatLine> read_ok(TrackedLog& log) {
    auto result = read_new_messages(log);
    // A failed read is recorded but gives an empty list, so the test goes on and reports its later
    // expectations as well.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : std::vector<ChatLine>{};
}

TEST(SniffEncoding, TellsEncodingsApart) {
    const std::string ascii_le = encode("Channel Name: Local\r\n", TextEncoding::Utf16Le);
    const std::string ascii_be = encode("Channel Name: Local\r\n", TextEncoding::Utf16Be);
    // 80 bytes: the zero counts must beat 80/8 = 10 and stay under 80/40 = 2, both strictly.
    auto zeros = [](std::size_t odd, std::size_t even) {
        std::string b(80, 'a');
        // Odd positions 1, 3, 5 and so on are the high bytes of little-endian units for ASCII
        // text.
        for (std::size_t i = 0; i < odd; ++i) b[2 * i + 1] = '\0';
        // Even positions are counted down from 78, so they never meet the odd ones for the counts
        // used here.
        for (std::size_t i = 0; i < even; ++i) b[78 - 2 * i] = '\0';
        return b;
    };
    const std::string chinese = "红堵门 camp";
    // A Chinese character takes three bytes in UTF-8, so four bytes are one whole character and
    // the first byte of the next.
    const std::string cut = chinese.substr(0, 4);  // ends one byte into the second character
    const struct {
        const char* name;
        std::string bytes;
        TextEncoding want;
    } cases[] = {
        {"utf-8 mark", "\xEF\xBB\xBFhi", TextEncoding::Utf8Bom},
        {"utf-8 mark alone", "\xEF\xBB\xBF", TextEncoding::Utf8Bom},
        {"utf-16le mark", "\xFF\xFE", TextEncoding::Utf16Le},
        {"utf-16be mark", "\xFE\xFF" "\0a", TextEncoding::Utf16Be},
        {"utf-16le without mark", ascii_le, TextEncoding::Utf16Le},
        {"utf-16be without mark", ascii_be, TextEncoding::Utf16Be},
        {"odd zeros at the threshold", zeros(10, 0), TextEncoding::Utf8},
        {"odd zeros above the threshold", zeros(11, 0), TextEncoding::Utf16Le},
        {"even zeros too many for le", zeros(11, 2), TextEncoding::Utf8},
        {"even zeros above the threshold", zeros(0, 11), TextEncoding::Utf16Be},
        {"short text with zeros", std::string("a\0b\0", 4), TextEncoding::Utf8},
        {"ascii", "[ 2024.01.05 18:30:02 ] a > b", TextEncoding::Utf8},
        {"empty", "", TextEncoding::Utf8},
        {"utf-8", chinese, TextEncoding::Utf8},
        {"utf-8 cut inside the last character", cut, TextEncoding::Utf8},
        {"utf-8 broken before the end", cut + "x", TextEncoding::Legacy},
        {"gb18030", encode("红堵门 30", TextEncoding::Legacy), TextEncoding::Legacy},
        {"overlong utf-8", "\xC0\xAF", TextEncoding::Legacy},
        {"surrogate in utf-8", "\xED\xA0\x80", TextEncoding::Legacy},
    };
    // Worked case from the table: `zeros(11, 2)` has 11 odd zeros, which beats 10, but 2 even
    // zeros are not under 2, so UTF-16LE is refused and UTF-8 is expected. In the short case, 4
    // bytes give thresholds of 0 and 0, and 0 even zeros is not strictly under 0.
    for (const auto& c : cases) {
        EXPECT_EQ(sniff_encoding(c.bytes), c.want) << c.name;
    }
}

TEST(SniffEncoding, CountsZerosOnlyInTheFirst4096Bytes) {
    // The 100,000 added bytes hold no zeros. Counted over all 104,096 bytes, 2,048 zeros would
    // fall short of 104,096/8 = 13,012, so the expected UTF-16LE result shows that only the first
    // 4096 bytes are weighed.
    std::string b = encode(std::string(2048, 'a'), TextEncoding::Utf16Le);  // 4096 bytes of UTF-16LE
    b += std::string(100000, 'a');
    EXPECT_EQ(sniff_encoding(b), TextEncoding::Utf16Le);
}

TEST(DecodeText, DecodesEveryEncodingAndReplacesWhatIsBroken) {
    const std::string text = "3-DMQT 30红堵门 😀";
    std::string long_text;
    // Each pass adds a multi-byte character next to a one-byte one, so block ends fall at varying
    // points inside characters.
    for (int i = 0; i < 40000; ++i) {
        long_text += "红a";  // more than one conversion block, characters straddling its end
    }
    const struct {
        const char* name;
        std::string bytes;
        TextEncoding encoding;
        std::string want;
    } cases[] = {
        {"utf-8", text, TextEncoding::Utf8, text},
        {"utf-8 keeps a mark as a character", "\xEF\xBB\xBFx", TextEncoding::Utf8, "\xEF\xBB\xBFx"},
        {"broken utf-8 is read as gb18030", encode("红堵门", TextEncoding::Legacy), TextEncoding::Utf8, "红堵门"},
        {"utf-8 with mark", bom(TextEncoding::Utf8Bom) + text, TextEncoding::Utf8Bom, text},
        {"utf-8 with mark, no mark present", text, TextEncoding::Utf8Bom, text},
        {"utf-8 with mark, broken", "a\xE7\xBAz\xFF", TextEncoding::Utf8Bom, "a\uFFFDz\uFFFD"},
        {"utf-16le", bom(TextEncoding::Utf16Le) + encode(text, TextEncoding::Utf16Le), TextEncoding::Utf16Le, text},
        {"utf-16be", bom(TextEncoding::Utf16Be) + encode(text, TextEncoding::Utf16Be), TextEncoding::Utf16Be, text},
        {"utf-16le odd byte ignored", encode("ab", TextEncoding::Utf16Le) + "c", TextEncoding::Utf16Le, "ab"},
        {"utf-16 unpaired surrogate", std::string("a\0\x3D\xD8" "b\0", 6), TextEncoding::Utf16Le, "a\uFFFDb"},
        {"utf-16 inner marks dropped", encode("a\uFEFFb\uFEFF", TextEncoding::Utf16Be), TextEncoding::Utf16Be, "ab"},
        {"gb18030", encode(text, TextEncoding::Legacy), TextEncoding::Legacy, text},
        {"gb18030 longer than a block", encode(long_text, TextEncoding::Legacy), TextEncoding::Legacy, long_text},
        {"gb18030 broken", "a\x81\x20" "b", TextEncoding::Legacy, "a\uFFFD b"},
        {"legacy with utf-8 mark", bom(TextEncoding::Utf8Bom) + "红", TextEncoding::Legacy, "红"},
        {"legacy with utf-16le mark", bom(TextEncoding::Utf16Le) + encode("红", TextEncoding::Utf16Le),
         TextEncoding::Legacy, "红"},
        {"legacy with utf-16be mark", bom(TextEncoding::Utf16Be) + encode("红", TextEncoding::Utf16Be),
         TextEncoding::Legacy, "红"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.bytes, c.encoding), c.want) << c.name;
    }
}

TEST(ParseChatLine, ReadsMessageLinesAndRejectsTheRest) {
    const struct {
        std::string line;
        std::optional<ChatLine> want;
    } cases[] = {
        {"[ 2024.01.05 18:30:02 ] Pilot One > 3-DMQT 30红堵门", msg("Pilot One", "3-DMQT 30红堵门", {18, 30, 2})},
        {"[ 2024.01.05 18:30:02 ] Pilot One >  hello > there", msg("Pilot One", " hello > there", {18, 30, 2})},
        {"[2024.12.31 23:59:59]   Speaker \t >  ", msg("Speaker", " ", {23, 59, 59}, ymd(2024, 12, 31))},
        {"[ 2024.01.05 18:30:02 ] 侦察兵 > ", msg("侦察兵", "", {18, 30, 2})},
        {"  [ 2024.01.05 18:30:02 ] Pilot One > hi", std::nullopt},
        {"[ 2024-01-05 18:30:02 ] Pilot One > hi", std::nullopt},
        {"[ 2024.01.05 18:30:02 ] Pilot One says hi", std::nullopt},
        {"[ 2024.01.05 18:30:02 Pilot One > hi", std::nullopt},
        {"[ 2024.02.30 18:30:02 ] Pilot One > hi", std::nullopt},
        {"[ 2024.01.05 24:00:00 ] Pilot One > hi", std::nullopt},
        {"[ 2024.01.05 18:30 ] Pilot One > hi", std::nullopt},
        {"[ 2024.01.05  18:30:02 ] Pilot One > hi", std::nullopt},
        {"[ 2024.01.05 18:30:02x ] Pilot One > hi", std::nullopt},
        {"[ 2024.01.05 ] Pilot One > hi", std::nullopt},
        {"", std::nullopt},
    };
    // Accepted lines show the rules: a `]` ends the stamp with or without inner spaces, the
    // speaker is trimmed of spaces and tabs, only the first ` > ` splits speaker from text, and
    // one space after `>` is dropped. Leading spaces, dashes in the date, impossible dates or
    // times, missing seconds and doubled spaces are all rejected.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_chat_line(c.line), c.want) << c.line;
    }
}

// A chat log in each encoding, tracked from the end of its header while its lines arrive in
// chunks cut in the middle of a line, of a UTF-16 unit or of a multi-byte character.
class GrowingLog : public ::testing::TestWithParam<TextEncoding> {};

TEST_P(GrowingLog, DeliversEveryLineOnceWhateverTheChunks) {
    const TextEncoding encoding = GetParam();
    const bool utf16 = encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
    const FixtureParts parts = fixture_parts();
    // The fixture is converted to CRLF endings before encoding, so every line ends in a carriage
    // return and a line feed.
    const std::string body = crlf(parts.messages);
    const std::string bytes = encode(body, encoding);

    TempDir dir;
    const auto path = dir.path() / "Intel.Alpha_20240105_182955_1234567.txt";
    TrackedLog log = tracked(path, bom(encoding) + encode(crlf(parts.header), encoding));
    // Tracking starts at the end of the header, so no header line is delivered.
    EXPECT_EQ(log.offset, std::filesystem::file_size(path));
    EXPECT_EQ(log.encoding, encoding);

    // Where the chunks end, as the encoded length of a text prefix plus one byte.
    auto cut_after = [&](std::string_view prefix_end) {
        const std::size_t at = body.find(prefix_end) + prefix_end.size();
        return encode(body.substr(0, at), encoding).size() + 1;
    };
    std::vector<std::size_t> cuts;
    if (utf16) {
        // Inside the line feed's unit, so that only the unit is split, never a line.
        cuts = {cut_after("3-DMQT\r"), cut_after("30红堵门\r"), cut_after("clr?\r")};
    } else {
        // "3-DMQT 30" and "] 侦" are followed by Chinese characters, so those cuts split a
        // character. "] Pilot T" is followed by ASCII, so that cut splits only a line.
        cuts = {cut_after("3-DMQT 30"), cut_after("] 侦"), cut_after("] Pilot T")};
    }
    // The last cut is the full length, so the final append carries whatever is left of the body.
    cuts.push_back(bytes.size());

    std::vector<ChatLine> got;
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        append_file(path, bytes.substr(from, to - from));
        from = to;
        const std::vector<ChatLine> fresh = read_ok(log);
        got.insert(got.end(), fresh.begin(), fresh.end());
        // Each read is expected to consume everything appended so far, with incomplete data kept
        // in `pending` rather than left unread.
        EXPECT_EQ(log.offset, std::filesystem::file_size(path));
        if (!utf16) {
            // Checked only for the one-byte encodings. In UTF-16 a 0x0A byte in `pending` can be
            // half of a unit, such as the first byte of a little-endian line feed cut by these
            // chunks.
            EXPECT_EQ(log.pending.find('\n'), std::string::npos) << "only the unfinished line waits";
        }
    }
    EXPECT_EQ(got, fixture_messages());
    EXPECT_TRUE(log.pending.empty());
    // A further read with nothing appended must give nothing, which shows that no line is
    // delivered twice.
    EXPECT_TRUE(read_ok(log).empty()) << "nothing is read twice";
}

std::string encoding_name(const ::testing::TestParamInfo<TextEncoding>& info) {
    static const char* const names[] = {"Utf8", "Utf8Bom", "Utf16Le", "Utf16Be", "Gb18030"};
    // Indexed by the enum's integer value, so this array must follow the enum's declaration order;
    // `Legacy` is shown as "Gb18030".
    return names[static_cast<int>(info.param)];
}

// Shared by both parameterised suites, so each runs once per encoding.
constexpr TextEncoding kEncodings[] = {TextEncoding::Utf16Le, TextEncoding::Utf16Be, TextEncoding::Utf8,
                                       TextEncoding::Utf8Bom, TextEncoding::Legacy};

INSTANTIATE_TEST_SUITE_P(Encodings, GrowingLog, ::testing::ValuesIn(kEncodings), encoding_name);

// Unlike UTF-8, a UTF-16 chunk without a line feed is decoded and parsed right away, so a message
// can arrive cut short.
TEST(ReadNewMessages, Utf16ChunkEndingInsideALineIsDecodedAtOnce) {
    TempDir dir;
    const auto path = dir.path() / "a.txt";
    TrackedLog log = tracked(path, bom(TextEncoding::Utf16Le));
    append_file(path, encode("[ 2024.01.05 18:30:02 ] Pilot One > 3-DMQT 30", TextEncoding::Utf16Le));
    EXPECT_EQ(read_ok(log), (std::vector{msg("Pilot One", "3-DMQT 30", {18, 30, 2})}));
    append_file(path, encode("红堵门\r\n", TextEncoding::Utf16Le));
    // The rest, "红堵门" and its line ending, lacks a time stamp, so it parses as nothing.
    EXPECT_TRUE(read_ok(log).empty()) << "the rest of the line is a line of its own, not a message";
}

TEST(ReadNewMessages, ChunkWithoutLineFeedWaitsWhole) {
    TempDir dir;
    const auto path = dir.path() / "a.txt";
    TrackedLog log = tracked(path, "x\n");
    const std::string line = "[ 2024.01.05 18:30:02 ] Pilot One > 3-DMQT 30红堵门";
    // Without a line feed the bytes wait whole in `pending`, even though they already form a valid
    // message.
    append_file(path, line);
    EXPECT_TRUE(read_ok(log).empty());
    EXPECT_EQ(log.pending, line);
    // The two carriage returns before the line feed are expected to be stripped, so the text ends
    // at "红堵门".
    append_file(path, "\r\r\n");
    EXPECT_EQ(read_ok(log), (std::vector{msg("Pilot One", "3-DMQT 30红堵门", {18, 30, 2})}));
    EXPECT_TRUE(log.pending.empty());
}

// A 10 MB message line between two short ones arrives whole, over as many calls as its pieces
// take; nothing before or after it is lost.
TEST(ReadNewMessages, TenMegabyteLineArrivesWholeBetweenItsNeighbours) {
    TempDir dir;
    const auto path = dir.path() / "a.txt";
    TrackedLog log = tracked(path, "x\n");
    const std::string huge(10'000'000, 'z');
    append_file(path, "[ 2024.01.05 18:30:01 ] A > one\n[ 2024.01.05 18:30:02 ] B > " + huge +
                          "\n[ 2024.01.05 18:30:03 ] C > three\n");
    std::vector<ChatLine> got;
    // Reads are bounded per call, so the long line takes several calls; four are expected to be
    // enough for all three lines.
    for (int call = 0; call < 4; ++call) {
        for (auto& m : read_ok(log)) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "one");
    EXPECT_EQ(got[1].text.size(), huge.size());
    EXPECT_EQ(got[2].text, "three");
    EXPECT_TRUE(log.pending.empty());
}

// A file that grew by gigabytes (sparse here, so the test stays cheap) is read one bounded piece
// per call, and a line without end is handed on once it passes the limit instead of growing.
TEST(ReadNewMessages, HugeGrowthIsReadInBoundedPieces) {
    TempDir dir;
    const auto path = dir.path() / "a.txt";
    TrackedLog log = tracked(path, "x\n");
    const std::uint64_t start = log.offset;
    // `4 << 30` is 4 GiB of zero bytes past the header. None is a line feed, so everything read
    // piles up as one unfinished line.
    std::filesystem::resize_file(path, start + (std::uint64_t{4} << 30));
    EXPECT_TRUE(read_ok(log).empty());
    // One call advances the offset by exactly one piece, however much more the file holds.
    EXPECT_EQ(log.offset, start + kReadPieceBytes);
    EXPECT_EQ(log.pending.size(), kReadPieceBytes);
    EXPECT_TRUE(read_ok(log).empty());
    EXPECT_EQ(log.pending.size(), 2 * kReadPieceBytes);
    // After a third piece the line is past the limit; the expectations show `pending` emptied and
    // the offset at three pieces.
    EXPECT_TRUE(read_ok(log).empty());  // past the limit: handed on, not kept
    EXPECT_EQ(log.offset, start + 3 * kReadPieceBytes);
    EXPECT_TRUE(log.pending.empty());
}

// A folder of 50,000 chat logs is listed whole and every file can be tracked.
TEST(ListChatlogFiles, FiftyThousandFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "50,000 files take minutes to make under Wine; the listing is the same code";
#endif
    TempDir dir;
    // Six-digit numbers from 100000 make name order the same as numeric order, so the first and
    // last names below are predictable.
    for (int i = 0; i < 50'000; ++i) {
        const auto p = dir.path() / ("Local_" + std::to_string(100000 + i) + ".txt");
        // Each file is created empty, so every log is tracked from offset 0 with no encoding yet.
        std::ofstream f(p);
        ASSERT_TRUE(f) << p;
    }
    const auto files = list_chatlog_files(dir.path());
    ASSERT_EQ(files.size(), 50'000u);
    EXPECT_EQ(files.front().filename(), "Local_100000.txt");
    EXPECT_EQ(files.back().filename(), "Local_149999.txt");
    std::vector<TrackedLog> logs;
    for (const auto& p : files) {
        auto log = open_tracked_log(p);
        ASSERT_TRUE(log) << log.error();
        logs.push_back(std::move(log.value()));
    }
    // Only one of the 50,000 files grows; reading every log must give exactly its one message and
    // nothing from the idle ones.
    append_file(files[1234], "[ 2024.01.05 18:30:01 ] A > hello\n");
    std::vector<std::string> texts;
    for (auto& log : logs)
        for (auto& m : read_ok(log)) texts.push_back(m.text);
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});
}

// A writer appends in small random chunks while the reader polls: each line must arrive once,
// in order, even when bytes land between the reader's length query and its read.
TEST(ReadNewMessages, FileGrowingWhileItIsReadGivesEachLineOnce) {
    TempDir dir;
    const auto path = dir.path() / "Intel.Alpha_1.txt";
    TrackedLog log = tracked(path, "");

    constexpr int count = 3000;
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += "[ 2024.01.05 18:30:02 ] 侦察兵 > " + std::to_string(i) + " 红堵门\r\n";
    }
    std::jthread writer([&] {
        // A fixed seed keeps the chunk sizes the same on every run. Chunks of 1 to 40 bytes cut
        // lines and their three-byte characters at many points.
        std::mt19937 rng(7);
        std::uniform_int_distribution<std::size_t> size(1, 40);
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t n = std::min(size(rng), all.size() - at);
            append_file(path, std::string_view(all).substr(at, n));
            at += n;
        }
    });

    std::vector<std::string> texts;
    const auto give_up = std::chrono::steady_clock::now() + 60s;  // only guards against a hang
    // Reads run concurrently with the writer, so a read can see a length that is already stale by
    // the time the bytes are read.
    while (texts.size() < count && std::chrono::steady_clock::now() < give_up) {
        for (const ChatLine& line : read_ok(log)) {
            texts.push_back(line.text);
        }
    }
    // Joining first means every byte is in the file before the last read collects what the loop
    // missed.
    writer.join();
    for (const ChatLine& line : read_ok(log)) {
        texts.push_back(line.text);
    }
    ASSERT_EQ(texts.size(), std::size_t{count});
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(texts[static_cast<std::size_t>(i)], std::to_string(i) + " 红堵门");
    }
    // The file started empty, so after every line has arrived the offset equals the total written.
    EXPECT_EQ(log.offset, all.size());
}

TEST(ReadNewMessages, ShrunkFileIsReadAgainFromItsStart) {
    TempDir dir;
    const auto path = dir.path() / "Intel.Alpha_1.txt";
    const FixtureParts parts = fixture_parts();
    const std::string header = bom(TextEncoding::Utf16Le) + encode(crlf(parts.header), TextEncoding::Utf16Le);
    TrackedLog log = tracked(path, header + encode(crlf(parts.messages), TextEncoding::Utf16Le));
    // Planted in `pending` so the test can show it is discarded once the file is found shorter
    // than the offset.
    log.pending = "x";  // an odd byte left over from the old file must not leak into the new one

    // The game starts a new file under the same name: a header and one line, shorter than before.
    write_file(path, header + encode("[ 2024.01.06 01:02:03 ] Pilot Two > 3-DMQT clr\r\n", TextEncoding::Utf16Le));
    EXPECT_EQ(read_ok(log), (std::vector{msg("Pilot Two", "3-DMQT clr", {1, 2, 3}, ymd(2024, 1, 6))}));
    EXPECT_EQ(log.offset, std::filesystem::file_size(path));
    EXPECT_EQ(log.encoding, TextEncoding::Utf16Le);
}

TEST(ReadNewMessages, FileFirstSeenEmptyTakesItsEncodingFromTheFirstChunkAndKeepsIt) {
    TempDir dir;
    const auto path = dir.path() / "Intel.Alpha_1.txt";
    TrackedLog log = tracked(path, "");
    EXPECT_EQ(log.offset, 0u);
    EXPECT_FALSE(log.encoding.has_value());
    // Reading an empty file leaves the encoding unset rather than guessing from no bytes.
    EXPECT_TRUE(read_ok(log).empty());
    EXPECT_FALSE(log.encoding.has_value());

    // The first chunk carries the mark and the whole fixture, header included; only the four
    // message lines are expected, and the encoding becomes UTF-16LE.
    append_file(path, bom(TextEncoding::Utf16Le) + encode(crlf(fixture("intel_alpha.txt")), TextEncoding::Utf16Le));
    EXPECT_EQ(read_ok(log), fixture_messages());
    EXPECT_EQ(log.encoding, TextEncoding::Utf16Le);

    // An ASCII start fixes UTF-8; later GB18030 lines do not change it (they still decode).
    const auto other = dir.path() / "Corp_1.txt";
    TrackedLog corp = tracked(other, "");
    append_file(other, "[ 2024.01.05 18:30:02 ] a > plain\n");
    EXPECT_EQ(read_ok(corp).size(), 1u);
    EXPECT_EQ(corp.encoding, TextEncoding::Utf8);
    // Bytes that are not valid UTF-8 under a log fixed as UTF-8 are still decoded as GB18030, as
    // in the decode test, without changing the log's encoding.
    append_file(other, encode("[ 2024.01.05 18:30:03 ] 侦察兵 > 红堵门\n", TextEncoding::Legacy));
    EXPECT_EQ(read_ok(corp), (std::vector{msg("侦察兵", "红堵门", {18, 30, 3})}));
    EXPECT_EQ(corp.encoding, TextEncoding::Utf8);
}

// A log tracked from a length its listing gave is read as one opened then: its encoding comes from
// its start, not from the new bytes (Chinese UTF-16 text has too few zero bytes to tell by itself).
TEST(TrackLogAt, TakesTheEncodingFromTheStartAtTheFirstRead) {
    TempDir dir;
    const std::string chinese = "[ 2024.01.05 18:30:02 ] 侦察兵 > 红堵门红堵门红堵门红堵门\n";
    // The Legacy file gets no byte order mark, so its encoding must be told from the content
    // alone.
    for (const TextEncoding e : {TextEncoding::Utf16Le, TextEncoding::Utf16Be, TextEncoding::Legacy}) {
        SCOPED_TRACE(static_cast<int>(e));
        const auto path = dir.path() / ("Intel.Alpha_" + std::to_string(static_cast<int>(e)) + ".txt");
        const std::string start = (e == TextEncoding::Legacy ? "" : bom(e)) + encode(crlf(fixture("intel_alpha.txt")), e);
        write_file(path, start);
        // Tracking from a known length does not open the file, so the encoding is unknown until
        // data arrives.
        TrackedLog log = track_log_at(path, start.size());
        EXPECT_FALSE(log.encoding.has_value());
        EXPECT_TRUE(read_ok(log).empty()) << "nothing new";
        EXPECT_FALSE(log.encoding.has_value()) << "an idle log is not opened for its encoding";

        std::string more;
        for (int i = 0; i < 40; ++i) more += crlf(chinese);
        append_file(path, encode(more, e));
        const std::vector<ChatLine> got = read_ok(log);
        ASSERT_EQ(got.size(), 40u);
        EXPECT_EQ(got[0], msg("侦察兵", "红堵门红堵门红堵门红堵门", {18, 30, 2}));
        // The encoding matches what sniffing the file's start gives, not what sniffing only the
        // new Chinese lines would give.
        EXPECT_EQ(log.encoding, sniff_encoding(start));
    }
}

TEST(ReadNewMessages, ContinuationLinesAreNotJoinedOrDelivered) {
    TempDir dir;
    const auto path = dir.path() / "a.txt";
    TrackedLog log = tracked(path, "\n");
    // The lines that follow are a bare continuation, a line of spaces, and a message preceded by a
    // UTF-8 mark. Only the two stamped lines are expected, so the mark before `[` must be dropped
    // before parsing.
    append_file(path, "[ 2024.01.05 18:30:02 ] Pilot One > first line\r\nsecond line\r\n   \r\n\xEF\xBB\xBF"
                      "[ 2024.01.05 18:30:09 ] Pilot One > next\r\n");
    EXPECT_EQ(read_ok(log),
              (std::vector{msg("Pilot One", "first line", {18, 30, 2}), msg("Pilot One", "next", {18, 30, 9})}));
}

TEST(ReadNewMessages, FailuresLeaveTheLogAsItWas) {
    TempDir dir;
    EXPECT_FALSE(open_tracked_log(dir.path() / "missing.txt").ok());
    EXPECT_FALSE(open_tracked_log(dir.path()).ok()) << "a folder is not a chat log";

    const auto path = dir.path() / "a.txt";
    TrackedLog log = tracked(path, "x\n");
    // No line feed, so this line waits in `pending` and is part of the state the failed read must
    // keep.
    append_file(path, "[ 2024.01.05 18:30:02 ] a > b");
    EXPECT_TRUE(read_ok(log).empty());
    // A copy of the state before the file is removed, so the fields can be compared after the
    // failed read.
    const TrackedLog before = log;
    std::filesystem::remove(path);
    const auto gone = read_new_messages(log);
    ASSERT_FALSE(gone.ok());
    EXPECT_FALSE(gone.error().empty());
    EXPECT_EQ(log.offset, before.offset);
    EXPECT_EQ(log.pending, before.pending);
}

TEST(ReadNewMessages, BinaryGarbageGivesNoMessages) {
    TempDir dir;
    std::mt19937 rng(11);
    for (const TextEncoding encoding : {TextEncoding::Utf16Le, TextEncoding::Utf8, TextEncoding::Legacy}) {
        const auto path = dir.path() / "garbage.txt";
        TrackedLog log = tracked(path, "");
        // The encoding is forced after tracking, so each pass decodes the same kind of noise as a
        // different encoding.
        log.encoding = encoding;
        std::string junk(20000, '\0');
        for (char& c : junk) {
            // About one byte in seven is a line feed, giving many short garbage lines. The
            // generator is called a second time for bytes that are not line feeds.
            c = static_cast<char>(rng() % 7 == 0 ? '\n' : rng());
        }
        append_file(path, junk);
        EXPECT_TRUE(read_ok(log).empty());
        // The offset still moves past every byte, so garbage is consumed rather than retried.
        EXPECT_EQ(log.offset, junk.size());
    }
}

TEST(ReadChannelName, ComesFromTheHeaderOrTheFileName) {
    const std::string header_le = bom(TextEncoding::Utf16Le) + encode(crlf(fixture("intel_alpha.txt")), TextEncoding::Utf16Le);
    const struct {
        const char* name;
        std::string file;
        std::string bytes;
        std::string want;
    } cases[] = {
        {"utf-16le header", "Whatever_20240105.txt", header_le, "Intel.Alpha"},
        {"gb18030 header", "x.txt", encode("  Channel Name:   军团频道  \r\n", TextEncoding::Legacy), "军团频道"},
        {"stem without header", "Corp_20240105_183002_1234567.txt", "[ 2024.01.05 18:30:02 ] a > b\n", "Corp"},
        {"stem without underscore", "corpchat.txt", "", ""},
        {"stem starting with underscore", "_20240105.txt", "", ""},
        {"later line wins", "Corp_1.txt", "Channel Name: First\nChannel Name: Second\r\n", "Second"},
        {"later empty line wins, then the stem", "Corp_1.txt", "Channel Name: First\nChannel Name:\n", "Corp"},
        {"key is case-sensitive", "Corp_1.txt", "channel name: First\n", "Corp"},
        {"message lines are examined too", "x.txt", "[ 2024.01.05 18:30:02 ] a > b\nChannel Name: Late\n", "Late"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // Each case gets its own folder named after it, so cases can reuse a file name.
        const auto path = dir.path() / c.name / c.file;
        write_file(path, c.bytes);
        // The expected values show the rules: the last "Channel Name:" line within the read limit
        // wins, its value is trimmed, and an empty value falls back to the file name's text before
        // its first underscore. When there is no underscore, or the name starts with one, the
        // result is empty.
        EXPECT_EQ(read_channel_name(path), c.want) << c.name;
    }
    EXPECT_EQ(read_channel_name(dir.path() / "Local_20240105.txt"), "Local") << "a missing file still has a stem";
}

// The character a log belongs to: the header's listener and the id that ends the file name.
TEST(ReadChatHeader, NamesTheListenerAndTheCharacterId) {
    const std::string header_le = bom(TextEncoding::Utf16Le) + encode(crlf(fixture("intel_alpha.txt")), TextEncoding::Utf16Le);
    TempDir dir;
    const auto intel = dir.path() / "Intel.Alpha_20240105_183002_2112345678.txt";
    write_file(intel, header_le);
    // The id is the number after the date and time in the file name, and the listener comes from
    // the header.
    EXPECT_EQ(read_chat_header(intel), (ChatHeader{"Intel.Alpha", "侦察兵", 2112345678u}));
    const auto older = dir.path() / "本地_20240105_183002.txt";
    write_file(older, "Channel Name: 本地\nListener:   Ann Other  \n");
    // Spaces around the listener value are trimmed, and a name with no id field gives no id.
    EXPECT_EQ(read_chat_header(older), (ChatHeader{"本地", "Ann Other", std::nullopt}));

    const struct {
        const char* file;
        std::optional<std::uint64_t> want;
    } names[] = {
        {"Local_20240105_183002_91.txt", 91u},
        {"Corp.Chat_x_20240105_183002_91.txt", 91u},
        {"20240105_183002_91.txt", 91u},  // a game log's
        {"Local_20240105_183002.txt", std::nullopt},
        {"20240105_183002.txt", std::nullopt},
        {"Local_20240105_183002_9x.txt", std::nullopt},
        {"Local_2024015_183002_91.txt", std::nullopt},
        {"Local_20240105_18302_91.txt", std::nullopt},
        {"Local_20240105_183002_0.txt", std::nullopt},
        {"Local_20240105_183002_99999999999999999999.txt", std::nullopt},
        {"91.txt", std::nullopt},
    };
    // The id must come after an eight-digit date and a six-digit time, consist only of digits, be
    // nonzero, and fit in 64 bits; twenty nines is over 2^64 − 1, about 1.8 × 10^19.
    for (const auto& n : names) EXPECT_EQ(log_character_id(dir.path() / n.file), n.want) << n.file;
}

TEST(ReadChannelName, OnlyTheFirst8192BytesCount) {
    TempDir dir;
    const auto path = dir.path() / "Corp_1.txt";
    // The first line is 20 bytes, so with 8192 filler bytes the second key starts past byte 8192
    // and is not read.
    write_file(path, "Channel Name: Early\n" + std::string(8192, 'x') + "\nChannel Name: Too late\n");
    EXPECT_EQ(read_channel_name(path), "Early");
}

// A UTF-8 file with Chinese text whose 4096- and 8192-byte read limits fall inside a character.
TEST(CutCharacter, DoesNotChangeAUtf8FilesEncoding) {
    TempDir dir;
    const auto path = dir.path() / "Intel_1.txt";
    std::string header = "Channel Name:    情报频道\r\n";
    // Three-byte characters follow the header; 4096 - H = 1 (mod 3) puts both limits inside one.
    while ((4096 - header.size()) % 3 != 1) {
        header.insert(0, "\n");
    }
    std::string bytes = header;
    while (bytes.size() < 9000) {
        bytes += "红";
    }
    const auto is_continuation = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    // Confirms that both read limits fall on UTF-8 continuation bytes, so a cut character cannot
    // mark the file as non-UTF-8.
    ASSERT_TRUE(is_continuation(4096) && is_continuation(8192));
    const TrackedLog log = tracked(path, bytes);
    EXPECT_EQ(log.encoding, TextEncoding::Utf8);
    EXPECT_EQ(read_channel_name(path), "情报频道");
}

// "hh:mm:ss" of a second of the day.
std::string clock_text(int second) {
    const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    // Example: 68475 gives 19 hours, 68475 / 60 % 60 = 1 minute and 15 seconds, so "19:01:15".
    return two(second / 3600) + ":" + two(second / 60 % 60) + ":" + two(second % 60);
}

// The end of a log, read backwards from where it is tailed from, in each encoding: every message
// newest first across the 64 KiB pieces it is read in (a piece may start inside a character or a
// UTF-16 unit's line feed), never the line still being written at the end nor a byte after `end`,
// and no further than the caller asks.
class LogEnd : public ::testing::TestWithParam<TextEncoding> {};

TEST_P(LogEnd, IsReadNewestFirst) {
    const TextEncoding encoding = GetParam();
    const FixtureParts parts = fixture_parts();
    std::vector<ChatLine> written = fixture_messages();
    std::string body = crlf(parts.messages);
    for (int i = 0; i < 3000; ++i) {
        // Seconds run from 19:00:00 to 19:49:59, so each line's stamp is different and the order
        // can be checked.
        const int second = 19 * 3600 + i;
        const std::string text = "侦察 3-DMQT 第 " + std::to_string(i) + " 行 ………";
        body += "[ 2024.01.05 " + clock_text(second) + " ] Pilot " + std::to_string(i % 7) + " > " + text + "\r\n";
        written.push_back(msg("Pilot " + std::to_string(i % 7), text,
                              {static_cast<std::uint8_t>(second / 3600), static_cast<std::uint8_t>(second / 60 % 60),
                               static_cast<std::uint8_t>(second % 60)}));
    }
    const std::string head = bom(encoding) + encode(crlf(parts.header), encoding);
    const std::string bytes = head + encode(body, encoding);
    // More than two 64 KiB pieces, so the backward read has to cross at least two piece
    // boundaries.
    ASSERT_GT(bytes.size(), 2u * 64 * 1024);
    TempDir dir;
    const auto path = dir.path() / "Local_20240105_182955_1234567.txt";
    // This last line has no line ending and has to be left out even when reading from the file's
    // full size.
    write_file(path, bytes + encode("[ 2024.01.05 20:00:00 ] Pilot One > still being writ", encoding));

    const auto read_back = [&](std::uint64_t end, std::size_t wanted) {
        std::vector<ChatLine> got;
        const Result<std::size_t> handed = read_messages_backwards(path, end, [&](const ChatLine& m) {
            got.push_back(m);
            // The callback returns whether it wants more, so it stops once `wanted` messages have
            // arrived; `SIZE_MAX` never stops it. The returned count has to match what the
            // callback received.
            return got.size() < wanted;
        });
        EXPECT_TRUE(handed.ok()) << (handed.ok() ? "" : handed.error());
        if (handed.ok()) {
            EXPECT_EQ(handed.value(), got.size());
        }
        return got;
    };
    const std::vector<ChatLine> newest_first(written.rbegin(), written.rend());
    EXPECT_EQ(read_back(std::filesystem::file_size(path), SIZE_MAX), newest_first);
    // Ending at `bytes.size()` excludes the unfinished line; three messages are asked for and
    // exactly the newest three are expected.
    EXPECT_EQ(read_back(bytes.size(), 3), std::vector<ChatLine>(newest_first.begin(), newest_first.begin() + 3));

    // Tracked from inside the third line: the two before it, nothing of the third.
    const std::string two = crlf(parts.messages.substr(0, parts.messages.find("\n[", parts.messages.find("\n[") + 1) + 1));
    // Six bytes into the third line, so that line is incomplete at `end` and has to be left out.
    const std::uint64_t inside_third = head.size() + encode(two, encoding).size() + 6;
    EXPECT_EQ(read_back(inside_third, SIZE_MAX), (std::vector<ChatLine>{written[1], written[0]}));
    EXPECT_TRUE(read_back(head.size(), SIZE_MAX).empty()) << "the header holds no message";
}

INSTANTIATE_TEST_SUITE_P(Encodings, LogEnd, ::testing::ValuesIn(kEncodings), encoding_name);

// A log is read back through its last kReadBackBytes only, however long it is.
TEST(ReadMessagesBackwards, GoesNoFurtherThanTheBound) {
    TempDir dir;
    const auto path = dir.path() / "Local_20240105_182955_1234567.txt";
    std::string body = "[ 2024.01.05 18:00:00 ] EVE System > Channel changed to Local : Jita\r\n";
    const std::string filler = "[ 2024.01.05 18:30:00 ] Pilot > " + std::string(200, 'x') + "\r\n";
    while (body.size() * 2 < kReadBackBytes + 4096) body += filler;
    write_file(path, bom(TextEncoding::Utf16Le) + encode(body, TextEncoding::Utf16Le));
    bool found = false;
    const Result<std::size_t> handed = read_messages_backwards(path, std::filesystem::file_size(path), [&](const ChatLine& m) {
        // The first line is the only one with this speaker. Stopping when it is found and then
        // seeing `found` false shows the reader never reached it.
        found = m.speaker == "EVE System";
        return !found;
    });
    ASSERT_TRUE(handed.ok()) << handed.error();
    EXPECT_FALSE(found);
    // More than 1000 filler lines are still handed over before the bound stops the read.
    EXPECT_GT(handed.value(), 1000u);
    EXPECT_FALSE(read_messages_backwards(dir.path() / "gone.txt", 100, [](const ChatLine&) { return true; }).ok());
}

TEST(ChatLogName, TellsTheChannelTheSessionAndTheCharacter) {
    constexpr std::int64_t dec17 = 1797465600 + 9 * 3600;  // 2026-12-17 09:00:00 UTC
    const struct {
        const char* name;
        std::optional<ChatLogName> want;
    } cases[] = {
        {"Local_20261217_090000_2112000001.txt", ChatLogName{"Local", dec17, 2112000001}},
        {"本地_20261217_090000.txt", ChatLogName{"本地", dec17, std::nullopt}},
        {"Trade_Hub_20261217_090001_12.TXT", ChatLogName{"Trade_Hub", dec17 + 1, 12}},
        {"Corp_20261217_090000_123456.txt", ChatLogName{"Corp", dec17, 123456}},
        {"20261217_090000_94512370.txt", std::nullopt},  // a game log's
        {"_20261217_090000_1.txt", std::nullopt},
        {"Local_20261317_090000_1.txt", std::nullopt},
        {"Local_20261217_096000_1.txt", std::nullopt},
        {"Local_20261217_090000_1.log", std::nullopt},
        {"Local.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        // The name as UTF-8, as a listing gives it on every system.
        const std::string_view name = c.name;
        // Built from UTF-8 bytes through `std::u8string`, so non-ASCII names reach the parser the
        // same way on every system.
        const std::filesystem::path file = std::filesystem::path("Chatlogs") / std::u8string(name.begin(), name.end());
        // The expected values show the rules: the channel may itself hold underscores, the `.txt`
        // extension is matched in any case, the id is optional, and names with no channel, an
        // impossible month or minute, or another extension give nothing.
        EXPECT_EQ(parse_chat_log_name(file), c.want) << c.name;
    }

    // Exactly `kSessionSecs` after the start still counts as the current session; one second later
    // it no longer does.
    EXPECT_TRUE(is_current_session(dec17, dec17 + kSessionSecs));
    EXPECT_FALSE(is_current_session(dec17, dec17 + kSessionSecs + 1));
    // A time more than `kSessionSecs` before the start is not the current session.
    EXPECT_FALSE(is_current_session(dec17, dec17 - kSessionSecs - 1));
}

}  // namespace
}  // namespace rod_aru
