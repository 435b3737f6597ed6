#pragma once
// Reading the game logs (logs/Gamelogs, beside the chat logs) while the game writes them, for the
// one thing they tell that the chat logs tell late or not at all: the system a character jumped
// or undocked into. The game names each file for the session's start and the character, and
// writes the character's name in the header in the client's language; the lines carry markup.

#include "rod_aru/discover.hpp"
#include "rod_aru/tail.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rod_aru {

// A character's move into a system, as its game log told it.
struct GameLogMove {
    std::string listener;                       // the header's listener; empty in a log without one
    std::optional<std::uint64_t> character_id;  // from the file name; none in a log without it
    std::string system_hint;                    // the English name the markup gave; empty without markup
    std::string system_shown;                   // as the client showed it, markup removed, entities decoded
    std::chrono::year_month_day date;           // of the line, as written (the game's time)
    ChatTime time;

    friend bool operator==(const GameLogMove&, const GameLogMove&) = default;
};

// What a game log's file name tells: "<yyyyMMdd>_<HHmmss>_<characterID>.txt", or without the
// character part for a log written at the log-in screen.
struct GameLogName {
    std::int64_t started = 0;  // the session's start in Unix seconds (the name is in the game's time, UTC)
    std::optional<std::uint64_t> character_id;

    friend bool operator==(const GameLogName&, const GameLogName&) = default;
};

std::optional<GameLogName> parse_game_log_name(const std::filesystem::path& file);

// An older session's game log is never read.
inline constexpr std::int64_t kGameLogSessionSecs = kSessionSecs;

// Whether the file is a game log of a session that may still be written, at Unix time `now`.
bool is_current_game_log(const std::filesystem::path& file, std::int64_t now);

// The game logs of current sessions directly in the folder, sorted by path, each measured as
// list_chatlog_files_measured measures; none when the folder cannot be listed. Older sessions'
// logs cost nothing but their names in the listing.
std::optional<std::vector<ChatlogFile>> list_game_logs_measured(const std::filesystem::path& folder, std::int64_t now);

// The file as list_game_logs_measured would list it, measured; none when it is no game log of a
// current session or cannot be measured.
std::optional<ChatlogFile> game_log_file(const std::filesystem::path& path, std::int64_t now);

// How much of a file's start the listener is read from.
inline constexpr std::size_t kGameLogHeaderBytes = 4096;

// The listener named in a game log's header, in any client language ("Listener:", "收听者:",
// "Слушатель:", "Empfänger:", "Auditeur:", "傍聴者:"); empty when the header names none.
std::string game_log_listener(std::string_view header_text);

// The listener from the file's first kGameLogHeaderBytes; empty when there is none or the file
// cannot be read.
std::string read_game_log_listener(const std::filesystem::path& path);

// The move a game-log line tells: "[ date time ] (None) " and the jump or undock text of an
// English, Chinese or Russian client, with or without markup. Listener and character id are left
// empty. Any other line, the later lines of an entry included, tells none.
std::optional<GameLogMove> parse_game_log_move(std::string_view line);

// Who writes a game log: the header's listener (empty in a log without one) and the file name's
// character id.
struct GameLogCharacter {
    std::string listener;
    std::optional<std::uint64_t> character_id;

    friend bool operator==(const GameLogCharacter&, const GameLogCharacter&) = default;
};

// The moves among the lines added since the last call, in file order, each with its character;
// advances the log as read_new_messages does. The character is learnt from the log's name and
// header when the log first tells a move (its header is complete by then) and kept in `who`.
Result<std::vector<GameLogMove>> read_new_game_log_moves(TrackedLog& log, std::optional<GameLogCharacter>& who);

// The last move among the complete lines that end at or before byte `end` of a game log, read
// backwards as read_messages_backwards reads, with its character learnt as read_new_game_log_moves
// learns it; none when those bytes tell none.
Result<std::optional<GameLogMove>> last_game_log_move(const std::filesystem::path& path, std::uint64_t end,
                                                      std::optional<GameLogCharacter>& who);

}  // namespace rod_aru
