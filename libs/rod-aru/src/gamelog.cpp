/*
 * Reads the game logs for moves into systems. parse_game_log_name splits a file name into the
 * session's start and an optional character id, and the listing and single-file helpers keep only
 * logs of current sessions. A line becomes a move in four steps: parse_stamp, then the "(None)"
 * category, then unmark, which strips tags while noting where each localised name's hint stood,
 * then system_of, which matches the plain text against fixed jump and undock phrasings.
 * read_new_game_log_moves and last_game_log_move feed lines from the shared line readers through
 * this parser and stamp each move with its character, learnt once and cached in the caller's
 * `who`.
 */
#include "rod_aru/gamelog.hpp"

#include "lines.hpp"
#include "platform.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace rod_aru {
namespace fs = std::filesystem;

namespace {

// The listener's key in the header, by client language; a colon (ASCII or full-width) follows.
constexpr std::array<std::string_view, 6> kListenerKeys{"Listener", "收听者", "Слушатель", "Empfänger", "Auditeur", "傍聴者"};

// A move line's text after "(None) ": what starts it, what stands before the system, and what
// follows the system (its last full stop may be missing).
struct MoveForm {
    std::string_view head;
    std::string_view marker;
    std::string_view tail;
};

// Tried in order: the first form whose head starts the text and whose tail and marker are found
// gives the system, and an empty tail cuts nothing. The two Chinese forms do not clash, as "正在从"
// does not start with "从".
constexpr std::array<MoveForm, 5> kMoveForms{{
    {"Jumping from ", " to ", ""},
    {"Undocking from ", " to ", " solar system."},
    {"从", "跳到", ""},
    {"正在从", "离站进入", "恒星系。"},
    {"Выход из дока ", " в звездную систему ", "."},
}};

// Must follow the stamp, after optional spaces, for a line to be read as a move.
constexpr std::string_view kMoveCategory = "(None)";

// The colon must come first, as callers trim the spaces before it; both the ASCII colon and the
// full-width one are accepted.
std::optional<std::string_view> after_colon(std::string_view rest) {
    for (const std::string_view colon : {std::string_view(":"), std::string_view("：")}) {
        if (rest.starts_with(colon)) return rest.substr(colon.size());
    }
    return std::nullopt;
}

template <class Char>
bool is_digit(Char c) {
    return c >= '0' && c <= '9';
}

// The number the digits [from, to) of the name spell; none when one is no digit or it overflows.
template <class String>
std::optional<std::uint64_t> digits(const String& s, std::size_t from, std::size_t to) {
    // An empty range, or one that runs past the name's end, gives none.
    if (from >= to || to > s.size()) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(s[i] - '0');
        // Stops before value * 10 + digit would pass the maximum. With value 1844674407370955161,
        // digit 5 gives exactly 18446744073709551615, while digit 6 is refused because (max − 6) /
        // 10 is 1844674407370955160.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Appends the character an entity at the start of `text` stands for and gives its length; 0 when
// `text` starts with no entity this knows.
std::size_t decode_entity(std::string_view text, std::string& out) {
    // `text` starts with "&", and the ";" must lie within its first 11 bytes, so the name is at
    // most 9 bytes and a stray "&" is not scanned far. Besides six named entities, decimal and hex
    // references are taken: "&#x41;" gives "A" and length 6.
    const std::size_t semi = text.find(';');
    if (semi == std::string_view::npos || semi > 10) return 0;
    const std::string_view name = text.substr(1, semi - 1);
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNamed{{
        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00a0"},
    }};
    for (const auto& [entity, stands_for] : kNamed) {
        if (name == entity) {
            out.append(stands_for);
            return semi + 1;
        }
    }
    if (name.size() < 2 || name[0] != '#') return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view number = name.substr(hex ? 2 : 1);
    if (number.empty()) return 0;
    char32_t code = 0;
    for (const char c : number) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return 0;
        code = code * (hex ? 16 : 10) + digit;
        // Checked after each digit, so the value cannot grow past char32_t's range however many
        // digits follow.
        if (code > 0x10FFFF) return 0;
    }
    // Zero and surrogate code points are refused; the caller then keeps the "&" as text.
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    text::append_utf8(out, code);
    return semi + 1;
}

// Text with its entities decoded.
std::string decode_entities(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            if (const std::size_t len = decode_entity(text.substr(i), out)) {
                i += len;
                continue;
            }
        }
        // An "&" that starts no known entity is copied as it is, and scanning goes on from the
        // next byte.
        out.push_back(text[i++]);
    }
    return out;
}

// Only ASCII letters change; the bytes of UTF-8 sequences pass through untouched.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of the tag's `hint` attribute (quoted or not), entities decoded; none without one.
std::optional<std::string> hint_of(std::string_view tag) {
    // "hint" counts in any letter case, but only at the tag's start or after a space or tab, so a
    // longer attribute ending in it is skipped; the first such name followed by "=" wins. A quoted
    // value runs to the matching quote (or to the end when unclosed), an unquoted one to a space,
    // tab or "/".
    for (std::size_t at = 0; at + 4 <= tag.size(); ++at) {
        bool named = true;
        for (std::size_t k = 0; k < 4; ++k) named = named && ascii_lower(tag[at + k]) == "hint"[k];
        if (!named || (at > 0 && tag[at - 1] != ' ' && tag[at - 1] != '\t')) continue;
        std::string_view rest = text::trim_start(tag.substr(at + 4));
        if (!rest.starts_with('=')) continue;
        rest = text::trim_start(rest.substr(1));
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
            const std::size_t close = rest.find(rest.front(), 1);
            return decode_entities(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        }
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '/') ++end;
        return decode_entities(rest.substr(0, end));
    }
    return std::nullopt;
}

// Text with its markup taken out, and where in it each localised name's tag stood.
struct Unmarked {
    struct Hint {
        std::size_t at;  // in `plain`
        std::string name;
    };
    std::string plain;
    std::vector<Hint> hints;
};

// Takes the markup out of the text up to its first <br>: tags dropped (a localised name's hint
// noted), entities decoded. A "<" without its ">" is text.
Unmarked unmark(std::string_view text) {
    // Each hint is noted at the length `plain` has when its tag is met, which is where the tag's
    // content begins: for "to <localized hint="Y">Y*</localized>", hint "Y" is noted at the index
    // where "Y*" starts.
    Unmarked out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '&') {
            if (const std::size_t len = decode_entity(text.substr(i), out.plain)) {
                i += len;
                continue;
            }
        }
        if (c != '<') {
            out.plain.push_back(c);
            ++i;
            continue;
        }
        // The tag ends at the first ">" outside quotes.
        std::size_t end = i + 1;
        char quote = 0;
        for (; end < text.size(); ++end) {
            const char t = text[end];
            if (quote != 0) {
                if (t == quote) quote = 0;
            } else if (t == '"' || t == '\'') {
                quote = t;
            } else if (t == '>') {
                break;
            }
        }
        // An unclosed tag is copied raw with everything after it, its entities left encoded, and
        // the scan ends there.
        if (end >= text.size()) {
            out.plain.append(text.substr(i));
            break;
        }
        const std::string_view tag = text::trim(text.substr(i + 1, end - i - 1));
        std::string name;
        for (const char t : tag) {
            // A "/" ends the name only after its first character, so a closing tag reads as
            // "/localized" and records no hint, while "<br/>" reads as "br".
            if (t == ' ' || t == '\t' || t == '=' || t == '>' || (t == '/' && !name.empty())) break;
            name.push_back(ascii_lower(t));
        }
        if (name == "br") break;  // a line break: what follows is no longer this line
        if (name == "localized") {
            if (std::optional<std::string> hint = hint_of(tag)) out.hints.push_back({out.plain.size(), std::move(*hint)});
        }
        i = end + 1;
    }
    return out;
}

// The system a move text names: its shown name and the hint of a localised name's tag opened
// between the marker and the name.
std::optional<std::pair<std::string, std::string>> system_of(const Unmarked& text) {
    const std::string_view plain = text.plain;
    std::string_view body = text::trim(plain);
    // For example, "Undocking from X to Y solar system" lacks the tail's full stop, so " solar
    // system" is cut instead; the last " to " is then found and "Y" becomes the shown name.
    for (const MoveForm& form : kMoveForms) {
        if (!body.starts_with(form.head)) continue;
        std::string_view rest = body;
        if (!form.tail.empty()) {
            std::string_view tail = form.tail;
            if (!rest.ends_with(tail)) {
                // Without its full stop.
                for (const std::string_view stop : {std::string_view("."), std::string_view("。")}) {
                    if (tail.ends_with(stop)) tail.remove_suffix(stop.size());
                }
                if (!rest.ends_with(tail)) continue;
            }
            rest.remove_suffix(tail.size());
        }
        // The last marker is taken, so a departure name that contains the marker does not split
        // the text early; a marker found inside the head is refused.
        const std::size_t marker = rest.rfind(form.marker);
        if (marker == std::string_view::npos || marker < form.head.size()) continue;
        const std::string_view shown = text::trim(rest.substr(marker + form.marker.size()));
        // `rest` and `shown` are views into `plain`, so these pointer differences are positions in
        // it and can be compared with the hints' positions.
        const std::size_t marker_at = static_cast<std::size_t>(rest.data() - plain.data()) + marker;
        const std::size_t name_at = static_cast<std::size_t>(shown.data() - plain.data());
        std::string hint;
        // The last hint noted between the marker and the shown name wins, so a tag in the
        // departure part is ignored.
        for (const Unmarked::Hint& h : text.hints) {
            if (h.at >= marker_at && h.at <= name_at) hint = std::string(text::trim(h.name));
        }
        // A move is told when either the shown name or the hint is non-empty.
        if (shown.empty() && hint.empty()) return std::nullopt;
        return std::make_pair(std::move(hint), std::string(shown));
    }
    return std::nullopt;
}

}  // namespace

std::optional<GameLogName> parse_game_log_name(const fs::path& file) {
    const fs::path::string_type name = file.filename().native();
    // yyyyMMdd_HHmmss[_id].txt
    if (!text::is_txt_name(file) || name.size() < 15 + 4 || name[8] != '_') return std::nullopt;
    const std::size_t stem = name.size() - 4;  // without ".txt"
    const auto y = digits(name, 0, 4);
    const auto mo = digits(name, 4, 6);
    const auto d = digits(name, 6, 8);
    const auto h = digits(name, 9, 11);
    const auto mi = digits(name, 11, 13);
    const auto s = digits(name, 13, 15);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)),
                                           std::chrono::month(static_cast<unsigned>(*mo)),
                                           std::chrono::day(static_cast<unsigned>(*d))};
    if (!date.ok()) return std::nullopt;
    GameLogName out;
    out.started = detail::unix_seconds(date, static_cast<unsigned>(*h), static_cast<unsigned>(*mi), static_cast<unsigned>(*s));
    if (stem == 15) return out;
    if (name[15] != '_') return std::nullopt;
    out.character_id = digits(name, 16, stem);
    if (!out.character_id) return std::nullopt;
    return out;
}

bool is_current_game_log(const fs::path& file, std::int64_t now) {
    const std::optional<GameLogName> name = parse_game_log_name(file);
    return name && is_current_session(name->started, now);
}

std::optional<std::vector<ChatlogFile>> list_game_logs_measured(const fs::path& folder, std::int64_t now) {
    // A failed listing stays none here, unlike list_chatlog_files_measured, which turns it into an
    // empty vector.
    return detail::list_files_measured(
        folder, [now](const fs::path::string_type& name) { return is_current_game_log(fs::path(name), now); });
}

std::optional<ChatlogFile> game_log_file(const fs::path& path, std::int64_t now) {
    // The name is judged before the file is looked at, so an old session's log costs no look-up.
    if (!is_current_game_log(path, now)) return std::nullopt;
    const std::optional<std::uint64_t> length = platform::regular_file_length(path);
    if (!length) return std::nullopt;
    return ChatlogFile{path, length};
}

std::string game_log_listener(std::string_view header) {
    // Scans the header line by line until a trimmed line starts with "["; the first line that
    // starts with a key followed by a colon (optional spaces between) gives the trimmed value,
    // which may be empty. "Listener : X" gives "X", while "Listener name: X" is skipped.
    while (!header.empty()) {
        const std::size_t lf = header.find('\n');
        const std::string_view line = text::trim(header.substr(0, lf));
        header = lf == std::string_view::npos ? std::string_view() : header.substr(lf + 1);
        if (line.starts_with('[')) break;  // the entries have begun
        for (const std::string_view key : kListenerKeys) {
            if (!line.starts_with(key)) continue;
            if (const auto value = after_colon(text::trim_start(line.substr(key.size())))) {
                return std::string(text::trim(*value));
            }
        }
    }
    return {};
}

std::string read_game_log_listener(const fs::path& path) {
    return game_log_listener(detail::read_head_text(path, kGameLogHeaderBytes));
}

std::optional<GameLogMove> parse_game_log_move(std::string_view line) {
    // The stamp parser splits off date and time; the category must come next, and what follows it
    // goes through unmark and system_of. Listener and character id are left for the callers to
    // fill.
    const std::optional<detail::Stamped> stamped = detail::parse_stamp(line);
    if (!stamped) return std::nullopt;
    const std::string_view body = text::trim_start(stamped->rest);
    if (!body.starts_with(kMoveCategory)) return std::nullopt;
    const std::optional<std::pair<std::string, std::string>> system = system_of(unmark(body.substr(kMoveCategory.size())));
    if (!system) return std::nullopt;
    GameLogMove move;
    move.system_hint = system->first;
    move.system_shown = system->second;
    move.date = stamped->date;
    move.time = stamped->time;
    return move;
}

namespace {

// Names the move's character: the one of the log, learnt from its name and header the first time
// (its header is complete once it tells a move) and kept in `who`.
void tell_character(const fs::path& path, std::optional<GameLogCharacter>& who, GameLogMove& move) {
    // Only a call with an empty `who` reads the name and header; `who` is never cleared here, so
    // one reused for another file keeps the first file's character.
    if (!who) {
        const std::optional<GameLogName> name = parse_game_log_name(path);
        who = GameLogCharacter{read_game_log_listener(path), name ? name->character_id : std::nullopt};
    }
    move.listener = who->listener;
    move.character_id = who->character_id;
}

}  // namespace

Result<std::vector<GameLogMove>> read_new_game_log_moves(TrackedLog& log, std::optional<GameLogCharacter>& who) {
    std::vector<GameLogMove> moves;
    // Moves are collected during the read and named only afterwards, so the header is read only
    // once a move has been seen.
    if (std::optional<std::string> err = detail::read_new_lines(log, [&](std::string_view line) {
            if (std::optional<GameLogMove> move = parse_game_log_move(line)) moves.push_back(std::move(*move));
        })) {
        // On failure the moves already parsed are dropped and `who` is left as it was.
        return Result<std::vector<GameLogMove>>::failure(std::move(*err));
    }
    for (GameLogMove& move : moves) tell_character(log.path, who, move);
    return moves;
}

Result<std::optional<GameLogMove>> last_game_log_move(const fs::path& path, std::uint64_t end,
                                                      std::optional<GameLogCharacter>& who) {
    std::optional<GameLogMove> last;
    // Lines come newest first. Each non-move line resets `last` to none, and returning false stops
    // at the first move, so `last` ends as the newest move or none.
    if (std::optional<std::string> err = detail::read_lines_backwards(path, end, kReadBackBytes, [&](std::string_view line) {
            last = parse_game_log_move(line);
            return !last;
        })) {
        return Result<std::optional<GameLogMove>>::failure(std::move(*err));
    }
    if (last) tell_character(path, who, *last);
    return last;
}

}  // namespace rod_aru
