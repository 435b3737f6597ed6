#pragma once
// Intel message parser: turns one chat line into one report per system named in it, with the
// side reported, a pilot count, an activity category, a direction and a confidence.
// Pure apart from the regular expressions, which are compiled once per process; safe to call
// from any thread and never throws on any input bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zid_orize/dict.hpp"

namespace zid_orize {

enum class IntelSide : std::uint8_t { Friendly = 0, Hostile = 1, Unknown = 2 };

enum class IntelDirection : std::uint8_t { North = 0, South = 1, East = 2, West = 3 };

enum class IntelCategory : std::uint8_t {
    Gatecamp = 0,
    JumpBridge = 1,
    Roaming = 2,
    Moving = 3,
    StationCamp = 4,
    NeedHelp = 5,
    Wormhole = 6,
    Cleared = 7,
    Unclassified = 8,
};

// The Chinese display label of a category ("堵门", …, "未分类").
std::string_view category_label(IntelCategory category);

struct IntelReport {
    std::string text;                   // normalised message text, shared by all reports of a message
    std::optional<std::uint32_t> count;  // only on the report of the earliest system named
    SystemId system_id = 0;
    float confidence = 0.0f;            // 0..1, rounded to hundredths
    bool approximate = false;           // the count came from a size word
    IntelSide side = IntelSide::Unknown;
    std::optional<IntelDirection> direction;
    IntelCategory category = IntelCategory::Unclassified;

    friend bool operator==(const IntelReport&, const IntelReport&) = default;
};

// Whether any piece of the text, split at every character that is not an ASCII letter or digit,
// equals the word ignoring ASCII case.
bool has_word(std::string_view text, std::string_view word);

// A keyword made of one word is tested with has_word; one holding a separator (a space, or the
// hyphen of "w-space") is looked for as a substring of the ASCII-lowered text.
bool has_keyword(std::string_view text, std::string_view keyword);

// "+"? followed by ASCII digits only, with a value in 1..=2000.
std::optional<std::uint32_t> parse_count(std::string_view text);

// Whether the speaker, trimmed, is the game itself in one of the client languages ("EVE System",
// "EVE系统", "EVE-System", "Système EVE", …).
bool is_game_speaker(std::string_view speaker);

// The game's own speaker, empty texts, banners, adverts and long chatter.
bool is_noise_message(std::string_view speaker, std::string_view text);

// Folds full-width forms and traditional characters, drops emoji and collapses white space.
// Invalid UTF-8 bytes come out as U+FFFD, so the result is always valid UTF-8.
std::string normalize_intel_text(std::string_view text);

// The English words the parser reads: its keyword tables and expressions split into words,
// lower-cased, repeats included.
std::vector<std::string> parser_english_words();

// One report per system the dictionary finds in the normalised text, earliest first. The line is
// read statement by statement (statements.hpp): each statement's systems take its own count, side,
// activity and direction, found in its text outside the systems' names. A statement that asks
// gives no report; "not clear" is no clear; a system named as a gate ("on the X gate", "堵X门")
// gives none when the statement names the system it is in.
std::vector<IntelReport> parse_intel(std::string_view text, const Dictionary& dictionary);

}  // namespace zid_orize
