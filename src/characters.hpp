#pragma once
// The player's characters: a player may run several game clients at once, and each character
// writes its own logs. Here each one keeps its own position, when it last wrote a line, whether
// it still counts for the jump counts, and which one the page follows ("focused"). The list of
// each server lives in the settings (`characters`), so it survives a restart as `positions` does;
// `positions` keeps the focused character's system, as it kept the one position before.

#include "json_read.hpp"
#include "result.hpp"

#include <eve_sde/star_map.hpp>
#include <zid_orize/dict.hpp>
#include <zid_orize/fusion.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk {

struct ScanorShared;

// One character as kept in the settings.
struct Character {
    std::string name;          // the listener of its logs
    std::uint64_t id = 0;      // from its logs' file names; 0: none known
    std::uint32_t system = 0;  // the system it is in; 0: none (abyssal space, or not learned)
    std::string system_text;   // that system's name as the line wrote it, to find it again
    std::int64_t learned_at = 0;  // Unix time of the line the position came from; 0: never learned
    std::int64_t last_line = 0;   // Unix time of the latest line it wrote
    bool picked = false;          // the player focused it in the page

    bool operator==(const Character&) const = default;
};

// Who wrote a log: its listener and, where its file name holds one, the character id.
struct CharacterRef {
    std::string name;
    std::optional<std::uint64_t> id;
};

// A character that wrote a line this recently always counts.
inline constexpr std::int64_t kCharacterActiveSecs = 3600;
// Characters kept per server; past it the one silent longest is forgotten.
inline constexpr std::size_t kMaxCharacters = 64;

// The start of the server's latest daily downtime at or before `now`, which ends every client's
// session: 11:00 UTC on tq, 03:00 UTC (11:00 in Beijing) on serenity and dawn.
std::int64_t last_downtime(eve_sde::Server server, std::int64_t now);

// The Unix time of a log line's date and time, which the game writes in UTC.
std::int64_t line_unix_time(std::chrono::year_month_day date, int hour, int minute, int second);

// The current server's characters.
const std::vector<Character>& characters_of(const ScanorShared& shared);

// Whether a character counts for the jump counts at `now`: it wrote a line within the last hour,
// or after the server's latest downtime. (When none counts, the focused one stands for them.)
bool character_counts(const ScanorShared& shared, const Character& character, std::int64_t now);

// The character the page follows: the one picked in the page; else, of those whose position is
// known, the one that moved last among those that count, or the one that moved last at all.
const Character* focused_character(const ScanorShared& shared, std::int64_t now);

// Notes that a character wrote a line at `line_time`, adding it when it is new; a log with neither
// a listener nor an id names no character.
void saw_line(ScanorShared& shared, const CharacterRef& who, std::int64_t line_time);

// A character's position from a line written at `line_time`: the system named (as the line wrote
// it; none in abyssal space). An older line than the one the position came from changes nothing;
// a name the map does not know changes nothing. A log that names no character moves the position
// as a hand-set one does. Needs a star index. True when the position the page follows changed.
bool learn_position(ScanorShared& shared, const CharacterRef& who, const std::optional<std::string>& named,
                    std::int64_t line_time);

// A position set by hand (the page, `start` with a system): the focused character's (while no
// character's system is known, the one that wrote last), or the one position when no character is
// known. `typed` is kept to find the system again after a restart.
// The character's next line moves it again.
void set_focused_position(ScanorShared& shared, std::uint32_t system, const std::string& typed, std::int64_t now);

// Puts the followed position in line with the focused character at `now` (which one counts moves
// with the clock); true when it changed.
bool refresh_focus(ScanorShared& shared, std::int64_t now);

// The positions of the current server after a map load or a server switch: every character's
// system found again in the new map, then the followed position (the saved `positions` entry when
// no character has one).
void restore_positions(ScanorShared& shared, std::int64_t now);

// The page's choice; fails with "找不到角色：{name}" for a name not in the list.
Status focus_character(ScanorShared& shared, const std::string& name, std::int64_t now);
// Forgets a character; when it was the focused one the next one takes over.
Status drop_character(ScanorShared& shared, const std::string& name, std::int64_t now);

// Where jumps are counted from: the focused character first, then every other counting character
// with a known system; without any, the one position.
struct JumpSource {
    zid_orize::SystemId system = 0;
    std::string name;  // empty for the one position
    bool followed = false;  // the focused character, or the one position: where the page is
};
std::vector<JumpSource> jump_sources(const ScanorShared& shared, std::int64_t now);

// The name to show a distance from: the source's when more than one counts, or when it is not the
// one the page follows (that one does not count, or is in abyssal space); else none.
std::optional<std::string> distance_from(const std::vector<JumpSource>& sources, std::size_t source);

// The fewest jumps (up to `reach`) from the nearest of the jump sources to each of `targets`, with
// the place of that source in `sources`; both empty without a jump graph or a source.
struct SourceDistances {
    std::vector<JumpSource> sources;
    zid_orize::NearestStarts nearest;
};
SourceDistances distances_from_sources(const ScanorShared& shared, const std::vector<zid_orize::SystemId>& targets,
                                       std::uint8_t reach, std::int64_t now);

// "characters" (focused first, then the counting ones, then the others, each by its latest line)
// and "focused" (a name or null), added to a reply when any character is known.
void add_characters_json(OrderedJson& reply, const ScanorShared& shared, std::int64_t now);

}  // namespace velk
