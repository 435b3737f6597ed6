#pragma once
// System-name dictionary: every way players write a system name in chat (English name in any
// letter case, Chinese name, short English prefix), and the matcher that finds them in a text.
// Chinese text has no blanks between words, so a Chinese name can sit inside ordinary words: of
// Chinese names found overlapping only the longest counts, and a name of one character or one
// that is an ordinary word counts only where no other Chinese character touches it. An English
// name or prefix that is an ordinary English word ("half", "said") counts only where the message
// reads as a report about the system. A name found inside a longer name of another system
// ("gzm" in 18-GZM) is part of that name, not a system of its own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zid_orize {

using SystemId = std::uint32_t;

// Stargate adjacency: system id -> neighbour ids in the order the links were read.
using JumpGraph = std::unordered_map<SystemId, std::vector<SystemId>>;

struct DictEntry {
    std::string pattern;  // ASCII-lowered, otherwise as written
    SystemId system_id = 0;
    float score = 0.0f;     // 1.0 for a full name, 0.85 for an alias
    bool ascii_only = false;  // must stand alone as a word
    bool stands_apart = false;  // a Chinese pattern that must not run into other Chinese text
    bool ordinary_word = false;  // an ASCII pattern that is also an ordinary English word
};

struct DictHit {
    std::size_t start = 0;  // in characters
    std::size_t len = 0;    // in characters
    SystemId system_id = 0;
    float score = 0.0f;

    friend bool operator==(const DictHit&, const DictHit&) = default;
};

// One system row as the map database gives it.
struct SystemNameRow {
    SystemId id = 0;
    std::string name_en;                 // NULL reads as empty
    std::optional<std::string> name_zh;  // NULL
    bool name_zh_word = false;           // the Chinese name is also an ordinary Chinese word
};

namespace detail {
struct Automaton;
}

// The dictionary entries, longest pattern first, plus the search structure built from them.
// Immutable once built, so any number of threads may match against it at once.
class Dictionary {
public:
    Dictionary();
    explicit Dictionary(std::vector<DictEntry> entries);
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    Dictionary(Dictionary&&) noexcept;
    Dictionary& operator=(Dictionary&&) noexcept;
    ~Dictionary();

    const std::vector<DictEntry>& entries() const { return entries_; }

private:
    friend std::vector<DictHit> match_systems(const Dictionary&, std::string_view);
    friend std::size_t longest_name_chars(const Dictionary&);
    std::vector<DictEntry> entries_;
    std::size_t longest_chars_ = 0;
    std::unique_ptr<detail::Automaton> automaton_;
};

struct BuiltDictionary {
    std::unordered_map<SystemId, std::vector<std::string>> aliases;  // longest first, at most 3
    Dictionary dictionary;
};

// Lowers A-Z to a-z and copies every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Trims Unicode white space at both ends of a UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// `english_words`: the lower-case names and name prefixes that are ordinary English words, as
// the map database lists them; their entries are marked `ordinary_word`.
BuiltDictionary build_dictionary(const std::vector<SystemNameRow>& rows,
                                 const std::unordered_set<std::string>& english_words = {});

// Whether an occurrence of an ordinary English word, bytes [start, end) of the text, reads as a
// report about the system it names: it stands alone (nothing but blanks and punctuation around
// it); it is written as a link ("Half*", or capitalised with the two blanks of a dragged link
// after it); or a count ("3", "+3", "x3"), a side, clear or activity word, a Chinese report
// character or an arrow (">", "->", "→") comes right after it, past blanks and the marks "*",
// ":" and "-".
bool reads_as_report(std::string_view text, std::size_t start, std::size_t end);

// Whether the text holds a word of intel anywhere (a side, clear or activity word, a Chinese
// report character, or an arrow " > ", "->", "→" between systems); with `jargon`, only a word
// that intel alone uses ("reds", "neuts", "clr") or a Chinese report character.
bool reads_as_intel(std::string_view text, bool jargon = false);

// A prefix alias ("tunt", "perim", "3-d") is a fragment that ordinary text of any language
// holds by chance, so it too counts only in intel: where reads_as_report or reads_as_intel holds.
bool alias_reads_as_report(std::string_view text, std::size_t start, std::size_t end);

// An ordinary English word counts where reads_as_report holds, or, written with a capital as the
// game writes names ("5 reds in Perimeter"), where the text holds intel's own words.
bool word_reads_as_report(std::string_view text, std::size_t start, std::size_t end);

// The systems named in the text, at most one hit per system, ordered by start.
std::vector<DictHit> match_systems(const Dictionary& dictionary, std::string_view text);

// The system whose name (English, Chinese or short) is the whole text, blanks around it aside; a
// name inside a longer text ("Bar" in "FOO-BAR") does not count.
std::optional<SystemId> match_whole_name(const Dictionary& dictionary, std::string_view text);

// The length in characters of the longest name in the dictionary: no text longer than that can be
// one system's name.
std::size_t longest_name_chars(const Dictionary& dictionary);

}  // namespace zid_orize
