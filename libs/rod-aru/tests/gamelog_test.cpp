/*
 * Tests how game logs are read. It covers parsing one log line into a jump or undock move in
 * several client languages, finding the listener in a log's header, parsing a file name into its
 * session start and optional character id, finding Gamelogs folders as Chatlogs folders are found,
 * listing the logs of current sessions, and following a log as it grows. The tailing tests make a
 * TrackedLog and call read_new_game_log_moves again after each append. They pass the same
 * std::optional<GameLogCharacter> each time, which is filled with the header's listener and the
 * file name's id. last_game_log_move reads a log's last move before a given offset.
 */
#include "rod_aru/gamelog.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

namespace rod_aru {
namespace {

namespace fs = std::filesystem;
using testing::append_file;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t kDec15Noon = 1797336000;  // 2026-12-15 12:00:00 UTC

// Builds a calendar date to compare with a parsed move's date field.
std::chrono::year_month_day ymd(int y, unsigned m, unsigned d) {
    return std::chrono::year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

// system_hint is the hint attribute of the last localized tag, or empty when there is none.
// system_shown is the visible text with tags and entities removed and the trailing "solar system",
// "恒星系" or "звездную систему" wording and its full stop cut off; an asterisk is kept.
TEST(ParseGameLogMove, ReadsTheJumpAndUndockLinesOfEachClient) {
    const struct {
        const char* name;
        std::string text;  // after "[ 2026.12.15 12:00:00 ] "
        std::string hint;
        std::string shown;
    } cases[] = {
        {"English jump, plain", "(None) Jumping from Erkinen to Komaa", "", "Komaa"},
        {"English jump, markup closed",
         R"((None) Jumping from <localized hint="Erkinen">Erkinen*</localized> to <localized hint="Komaa">Komaa*</localized>)",
         "Komaa", "Komaa*"},
        {"English undock, markup",
         R"((None) Undocking from <localized hint="Jita IV - Moon 4 - Caldari Navy Assembly Plant">Jita IV - Moon 4 - Caldari Navy Assembly Plant to <localized hint="Jita">Jita solar system.)",
         "Jita", "Jita"},
        {"English undock from a structure whose name holds \" to \", no full stop",
         "(None) Undocking from Go to Hell HQ to Old Man Star solar system", "", "Old Man Star"},
        {"Chinese jump, </localized> missing", R"((None) 从<localized hint="Amarr">Amarr*跳到<localized hint="Jita">Jita*)",
         "Jita", "Jita*"},
        {"Chinese jump, Chinese shown names", R"((None) 从<localized hint="Amarr">艾玛*</localized>跳到<localized hint="Jita">吉他*</localized>)",
         "Jita", "吉他*"},
        {"Chinese jump, plain", "(None) 从A*跳到B*", "", "B*"},
        {"Chinese undock",
         R"((None) 正在从 <localized hint="Jita IV - Moon 4 - Caldari Navy Assembly Plant">吉他 IV - 卫星 4 - 加达里海军组装厂 离站进入 <localized hint="Jita">吉他* 恒星系。)",
         "Jita", "吉他*"},
        {"Russian undock",
         R"((None) Выход из дока <localized hint="Jita IV - Moon 4 - Caldari Navy Assembly Plant">Джита IV - Луна 4 в звездную систему <localized hint="Jita">Джита*.)",
         "Jita", "Джита*"},
        {"Russian undock, plain", "(None) Выход из дока Станция в звездную систему Амарр.", "", "Амарр"},
        {"formatting tags and entities",
         R"((None) Undocking from <color=0xff00ff00><b>Tom &amp; Jerry&#39;s &lt;Hub&gt;</b></color> to <font size=10><u>Ji&#x74;a</u></font> solar system.)",
         "", "Jita"},
        {"an entity in the hint, single quotes", "(None) Jumping from A to <localized hint='Old &amp; Man'>Old Man*", "Old & Man",
         "Old Man*"},
        {"what follows a <br> is another line", "(None) Jumping from A to Komaa<br>Komaa is nice", "", "Komaa"},
        {"blanks around the category", "   (None)   Jumping from Erkinen to  Komaa  ", "", "Komaa"},
    };
    // Each case gets the same stamp, so every move must carry 2026-12-15 12:00:00. A single line
    // has no listener or character id; those come only from a file's header and name.
    for (const auto& c : cases) {
        const std::optional<GameLogMove> move = parse_game_log_move("[ 2026.12.15 12:00:00 ] " + c.text);
        ASSERT_TRUE(move) << c.name;
        EXPECT_EQ(move->system_hint, c.hint) << c.name;
        EXPECT_EQ(move->system_shown, c.shown) << c.name;
        EXPECT_EQ(move->date, ymd(2026, 12, 15)) << c.name;
        EXPECT_EQ(move->time, (ChatTime{12, 0, 0})) << c.name;
        EXPECT_TRUE(move->listener.empty() && !move->character_id) << c.name;
    }

    // A line must start with a dotted date stamp in brackets, have exactly the (None) category,
    // contain a known jump or undock marker and name a system. An undock also needs its closing
    // phrase, and chat lines or other (None) text give nothing.
    const struct {
        const char* name;
        std::string line;
    } none[] = {
        {"another category", "[ 2026.12.15 12:00:00 ] (notify) Jumping from Erkinen to Komaa"},
        {"a later line of an entry", "Jumping from Erkinen to Komaa"},
        {"a later line starting with blanks", "   (None) Jumping from Erkinen to Komaa"},
        {"no system", "[ 2026.12.15 12:00:00 ] (None) Jumping from Erkinen to "},
        {"no marker", "[ 2026.12.15 12:00:00 ] (None) 从A到B"},
        {"undock without its tail", "[ 2026.12.15 12:00:00 ] (None) Undocking from Station to Jita"},
        {"a chat line", "[ 2026.12.15 12:00:00 ] Pilot > Jumping from Erkinen to Komaa"},
        {"a bad time stamp", "[ 2026-12-15 12:00:00 ] (None) Jumping from Erkinen to Komaa"},
        {"other game text", "[ 2026.12.15 12:00:00 ] (None) Requested to dock at Jita IV - Moon 4 station"},
    };
    for (const auto& c : none) EXPECT_FALSE(parse_game_log_move(c.line)) << c.name;
}

// Builds a log header: a dashed rule, three lines each indented by two spaces, and a closing rule.
// An empty argument leaves a line holding only the indent.
std::string header(std::string_view title, std::string_view listener_line, std::string_view started_line) {
    return "------------------------------------------------------------\n  " + std::string(title) + "\n  " +
           std::string(listener_line) + "\n  " + std::string(started_line) +
           "\n------------------------------------------------------------\n";
}

// The listener is the text after a localised label and an ASCII or full-width colon, trimmed of
// padding. A header without such a line gives "". A Listener line that comes after the first entry
// is not part of the header and is ignored.
TEST(GameLogListener, IsReadInEachClientLanguage) {
    const struct {
        const char* name;
        std::string header;
        std::string want;
    } cases[] = {
        {"English", header("Gamelog", "Listener: Pilot One", "Session Started: 2026.12.15 12:00:00"), "Pilot One"},
        {"Chinese", header("游戏记录", "收听者: 飞行员甲", "进程开始: 2026.12.15 12:00:00"), "飞行员甲"},
        {"Chinese, full-width colon", header("游戏记录", "收听者：飞行员乙", "进程开始：2026.12.15 12:00:00"), "飞行员乙"},
        {"Russian", header("Игровой журнал", "Слушатель: Пилот Один", "Сеанс начат: 2026.12.15 12:00:00"), "Пилот Один"},
        {"German", header("Spiel-Log", "Empfänger: Pilotin Zwei", "Sitzung gestartet: 2026.12.15 12:00:00"), "Pilotin Zwei"},
        {"French", header("Journal de jeu", "Auditeur: Pilote Trois", "Session commencée: 2026.12.15 12:00:00"), "Pilote Trois"},
        {"Japanese", header("ゲームログ", "傍聴者: パイロット", "セッション開始: 2026.12.15 12:00:00"), "パイロット"},
        {"CRLF and padding", testing::crlf(header("Gamelog", "    Listener:     Pilot Four   ", "Session Started: x")),
         "Pilot Four"},
        {"the log-in screen's log has none", header("Gamelog", "Session Started: 2026.12.15 12:00:00", ""), ""},
        {"an entry after the header is no header",
         header("Gamelog", "", "") + "[ 2026.12.15 12:00:00 ] (None) x\nListener: Not Me\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(game_log_listener(c.header), c.want) << c.name;
}

// Names are date_time, optionally followed by _id, with a .txt extension in any case. The id may
// go up to 18446744073709551615, the largest 64-bit unsigned value; one more is rejected. An empty
// or non-digit id, month 13, minute 60, a prefix or a misplaced underscore all give no value.
// 115959 is one second before noon.
TEST(GameLogName, TellsTheSessionAndTheCharacter) {
    const struct {
        const char* name;
        std::optional<GameLogName> want;
    } cases[] = {
        {"20261215_120000_94512370.txt", GameLogName{kDec15Noon, 94512370}},
        {"20261215_120000.txt", GameLogName{kDec15Noon, std::nullopt}},
        {"20261215_115959_1.TXT", GameLogName{kDec15Noon - 1, 1}},
        {"20261215_120000_18446744073709551615.txt", GameLogName{kDec15Noon, 18446744073709551615ull}},
        {"20261215_120000_18446744073709551616.txt", std::nullopt},
        {"20261215_120000_.txt", std::nullopt},
        {"20261215_120000_12a.txt", std::nullopt},
        {"20261215_120000_1.log", std::nullopt},
        {"20261315_120000_1.txt", std::nullopt},
        {"20261215_126000_1.txt", std::nullopt},
        {"Local_20261215_120000_1.txt", std::nullopt},
        {"2026121_5120000_1.txt", std::nullopt},
    };
    // The name is given inside a Gamelogs folder; only the file name is parsed.
    for (const auto& c : cases) EXPECT_EQ(parse_game_log_name(fs::path("Gamelogs") / c.name), c.want) << c.name;

    // A session of the last day is current; an older one, or one named a day ahead, is not.
    EXPECT_TRUE(is_current_game_log("20261215_120000_1.txt", kDec15Noon + kGameLogSessionSecs));
    // Both bounds are inclusive: kGameLogSessionSecs after the start still counts, one second more
    // does not, and the same holds when the start lies ahead of now.
    EXPECT_FALSE(is_current_game_log("20261215_120000_1.txt", kDec15Noon + kGameLogSessionSecs + 1));
    EXPECT_TRUE(is_current_game_log("20261215_120000_1.txt", kDec15Noon - kGameLogSessionSecs));
    EXPECT_FALSE(is_current_game_log("20261215_120000_1.txt", kDec15Noon - kGameLogSessionSecs - 1));
    // A name that does not parse as a game-log name is never current, whatever the time.
    EXPECT_FALSE(is_current_game_log("Local_20261215_120000_1.txt", kDec15Noon));
}

// Game-log folders are searched for independently of chat-log folders. "Chat
// only/Sub/logs/Gamelogs" is found even though "Chat only" has its own Chatlogs, while A/B/C is
// too deep. Both lists are canonical and sorted.
TEST(GameLogDiscovery, FindsGamelogsBesideChatlogsAsChatlogsAreFound) {
    TempDir tmp;
    const fs::path docs = tmp.path() / "Documents";
    for (const char* dir : {"EVE/logs/Chatlogs", "EVE/logs/Gamelogs", "Games/EVE/logs/Gamelogs", "Games/EVE/logs/Chatlogs",
                            "Chat only/logs/Chatlogs", "Chat only/Sub/logs/Gamelogs", "A/B/C/logs/Gamelogs"}) {
        fs::create_directories(docs / dir);
    }
    write_file(docs / "Games" / "EVE" / "logs" / "Gamelogs" / "20261215_120000_1.txt", "");
    const LogDirs found = detail::find_log_dirs_in({docs});
    const auto canonical = [&](const char* dir) { return canonical_or_given(docs / dir); };
    EXPECT_EQ(found.chatlogs, (std::vector<fs::path>{canonical("Chat only/logs/Chatlogs"), canonical("EVE/logs/Chatlogs"),
                                                     canonical("Games/EVE/logs/Chatlogs")}));
    EXPECT_EQ(found.gamelogs, (std::vector<fs::path>{canonical("Chat only/Sub/logs/Gamelogs"), canonical("EVE/logs/Gamelogs"),
                                                     canonical("Games/EVE/logs/Gamelogs")}));
    // Searching for chat-log folders alone gives the same list as the chatlogs half of the
    // combined search.
    EXPECT_EQ(detail::find_chatlog_dirs_in({docs}), found.chatlogs);

    // A chat-log folder given by hand has the game logs beside it, where they are.
    EXPECT_EQ(gamelog_dir_beside(docs / "EVE" / "logs" / "Chatlogs"), canonical("EVE/logs/Gamelogs"));
    // The given folder's name is matched to Chatlogs in any letter case. The result is the
    // canonical Gamelogs folder beside it, or no value when that folder is absent or the given
    // folder has another name.
    EXPECT_EQ(gamelog_dir_beside(docs / "EVE" / "logs" / "chatLOGS"), canonical("EVE/logs/Gamelogs"));
    EXPECT_EQ(gamelog_dir_beside(docs / "Chat only" / "logs" / "Chatlogs"), std::nullopt);
    EXPECT_EQ(gamelog_dir_beside(docs / "EVE" / "logs" / "Other"), std::nullopt);
}

// Only files whose names parse and whose sessions are current are listed, sorted by name, each
// with its byte length ("today's" is 7 bytes). A log named without a character id still counts.
// Non-log names, the three-year-old session and a folder named like a log are left out.
TEST(GameLogListing, ListsOnlyTheLogsOfCurrentSessions) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "Gamelogs";
    write_file(dir / "20261215_080000_7.txt", "today's");
    write_file(dir / "20261215_070000.txt", "the log-in screen's, today");
    write_file(dir / "20231215_080000_7.txt", "three years old");
    write_file(dir / "notes.txt", "not a game log");
    fs::create_directories(dir / "20261215_090000_7.txt");  // a folder, not a log
    const std::optional<std::vector<ChatlogFile>> listed = list_game_logs_measured(dir, kDec15Noon);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].path, dir / "20261215_070000.txt");
    EXPECT_EQ((*listed)[1].path, dir / "20261215_080000_7.txt");
    EXPECT_EQ((*listed)[1].length.value_or(0), 7u);

    // A missing folder gives no value, while an existing folder with no game logs gives an empty
    // list, so callers can tell the two apart.
    EXPECT_EQ(list_game_logs_measured(tmp.path() / "missing", kDec15Noon), std::nullopt);
    EXPECT_TRUE(list_game_logs_measured(tmp.path(), kDec15Noon).value().empty()) << "a folder without game logs is listed";
    // game_log_file applies the same checks to one path; an old session or a file that does not
    // exist gives no value.
    EXPECT_EQ(game_log_file(dir / "20261215_080000_7.txt", kDec15Noon).value().length, 7u);
    EXPECT_EQ(game_log_file(dir / "20231215_080000_7.txt", kDec15Noon), std::nullopt);
    EXPECT_EQ(game_log_file(dir / "20261215_100000_7.txt", kDec15Noon), std::nullopt) << "no such file";
}

// Unwraps the result, failing the test with the error text when reading fails and then returning
// an empty list.
std::vector<GameLogMove> read_moves(TrackedLog& log, std::optional<GameLogCharacter>& who) {
    auto result = read_new_game_log_moves(log, who);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? result.value() : std::vector<GameLogMove>{};
}

// A game log written while it is read, in UTF-8 without a mark, its lines ending in LF or CRLF.
TEST(GameLogTail, HandsUpTheMovesOfAGrowingLogWithItsCharacter) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Gamelogs" / "20261215_115900_94512370.txt";
    write_file(path, header("游戏记录", "收听者: 飞行员甲", "进程开始: 2026.12.15 11:59:00") +
                         "[ 2026.12.15 11:59:30 ] (None) 从<localized hint=\"Amarr\">艾玛*跳到<localized hint=\"Niarja\">尼亚尔加*\n");
    // Tracking starts at the file's current size, so the jump already written is not read. The
    // expected move below still carries the header's listener.
    TrackedLog log = track_log_at(path, fs::file_size(path));
    std::optional<GameLogCharacter> who;
    EXPECT_TRUE(read_moves(log, who).empty()) << "what was there before is not read";

    // A jump line arriving in two pieces, cut inside a character: nothing until its line is whole.
    const std::string jump = "[ 2026.12.15 12:00:05 ] (None) 从<localized hint=\"Niarja\">尼亚尔加*跳到<localized hint=\"Jita\">吉他*\r\n";
    // The cut lands one byte into 吉, a three-byte UTF-8 sequence, so the first piece ends partway
    // through a character.
    const std::size_t cut = jump.find("吉他") + 1;
    append_file(path, jump.substr(0, cut));
    // An unfinished line, with no line end yet, gives no move; its bytes are kept until the rest
    // arrives.
    EXPECT_TRUE(read_moves(log, who).empty());
    append_file(path, jump.substr(cut));
    std::vector<GameLogMove> moves = read_moves(log, who);
    ASSERT_EQ(moves.size(), 1u);
    // The listener comes from the header and 94512370 from the file name; the CRLF ending does not
    // appear in the shown name.
    EXPECT_EQ(moves[0], (GameLogMove{"飞行员甲", 94512370, "Jita", "吉他*", ymd(2026, 12, 15), ChatTime{12, 0, 5}}));
    EXPECT_EQ(who, (GameLogCharacter{"飞行员甲", 94512370}));

    // Other entries, one spanning lines, say nothing; the move after them is read.
    append_file(path,
                "[ 2026.12.15 12:01:00 ] (combat) <color=0xffcc0000><b>120</b> from Pirate - Hits\n"
                "[ 2026.12.15 12:01:01 ] (notify) Your ship is warping.\nJumping from Jita to Perimeter\n"
                "[ 2026.12.15 12:02:00 ] (None) Undocking from Jita IV to Jita solar system.\n");
    // The combat and notify entries are other categories, and "Jumping from Jita to Perimeter" has
    // no stamp, so it continues the notify entry; only the undock counts.
    moves = read_moves(log, who);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].system_shown, "Jita");
    EXPECT_EQ(moves[0].time, (ChatTime{12, 2, 0}));
    EXPECT_EQ(moves[0].listener, "飞行员甲");
}

// The file name has no id and the header no Listener line, so moves carry an empty listener and no
// character id.
TEST(GameLogTail, ALogWithoutACharacterHandsUpMovesWithoutOne) {
    TempDir tmp;
    const fs::path path = tmp.path() / "20261215_115900.txt";
    write_file(path, header("Gamelog", "Session Started: 2026.12.15 11:59:00", ""));
    auto opened = open_tracked_log(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::optional<GameLogCharacter> who;
    append_file(path, "[ 2026.12.15 12:00:00 ] (None) Jumping from Erkinen to Komaa\n");
    const std::vector<GameLogMove> moves = read_moves(opened.value(), who);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].listener, "");
    EXPECT_EQ(moves[0].character_id, std::nullopt);
    EXPECT_EQ(moves[0].system_shown, "Komaa");

    std::optional<GameLogCharacter> nobody;
    // No file exists at this path, so reading fails with an error rather than giving an empty
    // list.
    TrackedLog gone = track_log_at(tmp.path() / "20261215_115901.txt", 0);
    EXPECT_FALSE(read_new_game_log_moves(gone, nobody).ok()) << "a log that went cannot be read";
}

// The last move of a game log, read back from where it is tailed from: the combat after it and the
// move still being written at the end do not hide it; its character comes from the header.
TEST(GameLogTail, ItsLastMoveIsReadBack) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Gamelogs" / "20261215_115900_94512370.txt";
    std::string bytes = header("Gamelog", "Listener: Pilot One", "Session Started: 2026.12.15 11:59:00") +
                        "[ 2026.12.15 11:59:30 ] (None) Jumping from Amarr to Niarja\n"
                        "[ 2026.12.15 12:00:05 ] (None) Jumping from <localized hint=\"Niarja\">Niarja*</localized> to "
                        "<localized hint=\"Jita\">Jita*</localized>\r\n";
    // Two thousand combat lines are placed between the last whole move and the end of the file.
    for (int i = 0; i < 2000; ++i) bytes += "[ 2026.12.15 12:01:00 ] (combat) <color=0xffcc0000><b>120</b> from Pirate - Hits\r\n";
    // The final jump has no line end, so it is still being written and does not count; the last
    // move is the Niarja-to-Jita jump.
    write_file(path, bytes + "[ 2026.12.15 12:02:00 ] (None) Jumping from Jita to Perim");
    std::optional<GameLogCharacter> who;
    // Reads back from the given offset, here the file's end, and fills who from the header and the
    // file name.
    const auto last = last_game_log_move(path, fs::file_size(path), who);
    ASSERT_TRUE(last.ok()) << last.error();
    ASSERT_TRUE(last.value().has_value());
    EXPECT_EQ(*last.value(), (GameLogMove{"Pilot One", 94512370, "Jita", "Jita*", ymd(2026, 12, 15), ChatTime{12, 0, 5}}));
    EXPECT_EQ(who, (GameLogCharacter{"Pilot One", 94512370}));

    // With the offset at the first entry, only the header lies before it, so reading succeeds with
    // no move.
    const std::size_t before_moves = bytes.find("[ 2026.12.15 11:59:30 ]");
    const auto none = last_game_log_move(path, before_moves, who);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none.value().has_value()) << "no move before the first";
}

}  // namespace
}  // namespace rod_aru
