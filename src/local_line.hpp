#pragma once
// The line the game writes into the Local channel when the character enters a system, in each
// of the client's languages: the only chat line that tells where the player is.

#include <optional>
#include <string>
#include <string_view>

namespace velk {

struct LocalChange {
    // The system's name as the client wrote it, trimmed and without its "*"; none in abyssal
    // space, where the client names no system of the map.
    std::optional<std::string> system;

    friend bool operator==(const LocalChange&, const LocalChange&) = default;
};

// A system's name as a client shows a linked one: without the "*" that follows it, trimmed.
std::string_view drop_stars(std::string_view text);

// Whether a channel name is the Local channel's in one of the client languages.
bool is_local_channel(std::string_view channel);

// The change of system a message announces: only the game's own speaker, in a Local channel, with
// the change line of one of the client languages. White space may stand around the colon, which
// may be ASCII or full-width; a trailing star may be absent.
std::optional<LocalChange> read_local_change(std::string_view channel, std::string_view speaker, std::string_view text);

}  // namespace velk
