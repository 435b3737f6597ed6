#include "zid_orize/dict.hpp"
#include "zid_orize/chat_words.hpp"
#include "zid_orize/utf8.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_set>
#include <utility>

namespace zid_orize {

namespace {

constexpr float kFullScore = 1.0f;
constexpr float kAliasScore = 0.85f;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += is_continuation(c) ? 0 : 1;
    return n;
}

bool all_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

bool is_ascii_word_byte(unsigned char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); });
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const Utf8Char c = decode_utf8_at(s, i);
    len = c.len;
    return c.cp;
}

// The character ending just before byte `end` (end > 0), and its length.
char32_t decode_before(std::string_view s, std::size_t end, std::size_t& len) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t l = 0;
    char32_t c = decode_at(s, start, l);
    if (start + l != end) {
        len = 1;
        return 0xFFFD;
    }
    len = l;
    return c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t len = 0;
        if (!is_white_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t len = 0;
        if (!is_white_space(decode_before(text, end, len))) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------------------------
// Aho-Corasick automaton over the distinct patterns: one pass over the text finds every
// occurrence of every pattern, so a message costs the same whatever the size of the map.

namespace detail {

struct Automaton {
    struct Edge {
        unsigned char byte;
        std::int32_t target;
    };
    std::array<std::int32_t, 256> root_next{};  // dense row for the root, the busiest state
    std::vector<std::uint32_t> edge_begin;      // per node: first edge, edges sorted by byte
    std::vector<std::uint16_t> edge_count;
    std::vector<Edge> edges;
    std::vector<std::int32_t> fail;
    std::vector<std::int32_t> output;     // the pattern that ends exactly at this node, or -1
    std::vector<std::int32_t> dict_link;  // nearest node on the failure chain with an output, or -1

    // Per distinct pattern.
    std::vector<std::uint32_t> pattern_bytes;
    std::vector<std::uint32_t> pattern_chars;
    std::vector<bool> pattern_ascii;
    std::vector<bool> pattern_apart;
    std::vector<bool> pattern_word;
    std::vector<bool> pattern_alias;
    std::vector<std::vector<std::uint32_t>> pattern_entries;  // dictionary indices, ascending

    std::int32_t child(std::int32_t node, unsigned char byte) const {
        if (node == 0) return root_next[byte];
        const Edge* e = edges.data() + edge_begin[static_cast<std::size_t>(node)];
        const Edge* end = e + edge_count[static_cast<std::size_t>(node)];
        for (; e != end; ++e) {
            if (e->byte == byte) return e->target;
            if (e->byte > byte) break;
        }
        return -1;
    }

    explicit Automaton(const std::vector<DictEntry>& entries) {
        // Distinct patterns and the trie, built with per-node sorted child lists.
        std::vector<std::vector<Edge>> children(1);
        std::vector<std::int32_t> out(1, -1);
        std::unordered_map<std::string_view, std::int32_t> pattern_ids;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& pat = entries[i].pattern;
            if (pat.empty()) continue;
            auto [it, inserted] = pattern_ids.try_emplace(pat, static_cast<std::int32_t>(pattern_entries.size()));
            if (inserted) {
                pattern_entries.emplace_back();
                pattern_bytes.push_back(static_cast<std::uint32_t>(pat.size()));
                pattern_chars.push_back(static_cast<std::uint32_t>(char_count(pat)));
                pattern_ascii.push_back(entries[i].ascii_only);
                pattern_apart.push_back(false);
                pattern_word.push_back(false);
                pattern_alias.push_back(false);
                std::int32_t node = 0;
                for (unsigned char b : pat) {
                    auto& list = children[static_cast<std::size_t>(node)];
                    auto pos = std::lower_bound(list.begin(), list.end(), b,
                                                [](const Edge& e, unsigned char v) { return e.byte < v; });
                    if (pos != list.end() && pos->byte == b) {
                        node = pos->target;
                    } else {
                        const auto fresh = static_cast<std::int32_t>(children.size());
                        list.insert(pos, Edge{b, fresh});
                        children.emplace_back();
                        out.push_back(-1);
                        node = fresh;
                    }
                }
                out[static_cast<std::size_t>(node)] = it->second;
            }
            const auto pid = static_cast<std::size_t>(it->second);
            pattern_entries[pid].push_back(static_cast<std::uint32_t>(i));
            if (entries[i].stands_apart) pattern_apart[pid] = true;
            if (entries[i].ordinary_word) pattern_word[pid] = true;
            if (entries[i].ascii_only && entries[i].score < kFullScore) pattern_alias[pid] = true;
        }

        const std::size_t n = children.size();
        edge_begin.resize(n);
        edge_count.resize(n);
        for (std::size_t v = 0; v < n; ++v) {
            edge_begin[v] = static_cast<std::uint32_t>(edges.size());
            edge_count[v] = static_cast<std::uint16_t>(children[v].size());
            edges.insert(edges.end(), children[v].begin(), children[v].end());
        }
        output = std::move(out);
        root_next.fill(0);
        for (const Edge& e : children[0]) root_next[e.byte] = e.target;

        // Failure and output links, breadth first.
        fail.assign(n, 0);
        dict_link.assign(n, -1);
        std::deque<std::int32_t> queue;
        for (const Edge& e : children[0]) queue.push_back(e.target);
        while (!queue.empty()) {
            const std::int32_t u = queue.front();
            queue.pop_front();
            for (const Edge& e : children[static_cast<std::size_t>(u)]) {
                std::int32_t f = fail[static_cast<std::size_t>(u)];
                std::int32_t next = child(f, e.byte);
                while (next < 0) {
                    f = fail[static_cast<std::size_t>(f)];
                    next = child(f, e.byte);
                }
                const auto c = static_cast<std::size_t>(e.target);
                fail[c] = next == e.target ? 0 : next;
                const auto fc = static_cast<std::size_t>(fail[c]);
                dict_link[c] = output[fc] >= 0 ? fail[c] : dict_link[fc];
                queue.push_back(e.target);
            }
        }
    }
};

}  // namespace detail

Dictionary::Dictionary() : automaton_(std::make_unique<detail::Automaton>(entries_)) {}
Dictionary::Dictionary(std::vector<DictEntry> entries)
    : entries_(std::move(entries)), automaton_(std::make_unique<detail::Automaton>(entries_)) {
    // Sorted longest in bytes first, but a Chinese name has fewer characters than bytes.
    for (const DictEntry& e : entries_) longest_chars_ = std::max(longest_chars_, char_count(e.pattern));
}
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

BuiltDictionary build_dictionary(const std::vector<SystemNameRow>& rows,
                                 const std::unordered_set<std::string>& english_words) {
    // Full names, which an alias may never shadow.
    std::unordered_set<std::string> full_names;
    for (const auto& row : rows) {
        full_names.insert(ascii_lower(row.name_en));
        if (row.name_zh && !row.name_zh->empty()) full_names.insert(ascii_lower(*row.name_zh));
    }

    // Prefix candidates; a prefix that two systems produce names neither, and a word of ordinary
    // chat or a number ("313" of 313I-B) never becomes one.
    struct Candidate {
        SystemId owner;
        bool shared;
    };
    std::unordered_map<std::string, Candidate> candidates;
    std::vector<std::string> candidate_order;
    for (const auto& row : rows) {
        const std::string_view name = trim_unicode_space(row.name_en);
        if (name.empty() || !all_ascii(name)) continue;
        const std::size_t n = name.size();
        if (n < 4) continue;
        for (std::size_t len = 3; len + 1 <= std::min<std::size_t>(n, 7); ++len) {
            std::string cand = ascii_lower(name.substr(0, len));
            // A prefix ending in a blank ("dead " of Dead End) becomes its trimmed word as a pattern.
            const std::string_view word = trim_unicode_space(cand);
            if (full_names.count(cand) || is_chat_word(word) || all_digits(word)) continue;
            auto [it, inserted] = candidates.try_emplace(cand, Candidate{row.id, false});
            if (inserted) {
                candidate_order.push_back(std::move(cand));
            } else if (it->second.owner != row.id) {
                it->second.shared = true;
            }
        }
    }
    std::unordered_map<SystemId, std::vector<std::string>> groups;
    for (auto& cand : candidate_order) {
        const Candidate& c = candidates.at(cand);
        if (!c.shared) groups[c.owner].push_back(cand);
    }

    BuiltDictionary built;
    std::vector<DictEntry> entries;
    auto add_entry = [&](std::string_view pattern, SystemId id, float score, bool word = false) {
        const std::string_view trimmed = trim_unicode_space(pattern);
        if (trimmed.empty()) return;
        const bool ascii = all_ascii(trimmed);
        const bool apart = !ascii && (word || char_count(trimmed) == 1);
        std::string lowered = ascii_lower(trimmed);
        const bool english = ascii && english_words.contains(lowered);
        entries.push_back(DictEntry{std::move(lowered), id, score, ascii, apart, english});
    };
    for (const auto& row : rows) {
        std::vector<std::string> row_aliases;
        if (auto g = groups.find(row.id); g != groups.end()) {
            row_aliases = std::move(g->second);
            groups.erase(g);
            std::stable_sort(row_aliases.begin(), row_aliases.end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
            if (row_aliases.size() > 3) row_aliases.resize(3);
            built.aliases.emplace(row.id, row_aliases);
        }
        add_entry(row.name_en.empty() ? std::to_string(row.id) : std::string_view(row.name_en), row.id, kFullScore);
        if (row.name_zh && !row.name_zh->empty()) add_entry(*row.name_zh, row.id, kFullScore, row.name_zh_word);
        for (const auto& alias : row_aliases) add_entry(alias, row.id, kAliasScore);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DictEntry& a, const DictEntry& b) { return a.pattern.size() > b.pattern.size(); });
    built.dictionary = Dictionary(std::move(entries));
    return built;
}

namespace {

// The end of a count that begins at byte i ("3", "+3", "3+", "x3", "3x", "3红"), or 0 when none
// begins there.
std::size_t count_end(std::string_view s, std::size_t i) {
    auto mark = [&s](std::size_t k) { return k < s.size() && (s[k] == '+' || s[k] == 'x' || s[k] == 'X'); };
    std::size_t j = i;
    const bool marked = mark(j);
    if (marked) ++j;
    const std::size_t digits = j;
    while (j < s.size() && is_ascii_digit(static_cast<unsigned char>(s[j]))) ++j;
    if (j == digits || j - digits > 4) return 0;
    if (!marked && mark(j)) ++j;
    if (j < s.size() && is_ascii_word_byte(static_cast<unsigned char>(s[j]))) return 0;
    return j;
}

// A letter, a digit or a Han character: something a message says, not a blank or a mark.
bool says_something(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return is_ascii_word_byte(b);
    }
    return is_han(decode_at(s, i, len));
}

// Whether the ASCII word [i, j) of the text, in any letter case, is a report word; lowered in place
// of a copy, as this runs for every word of a message that names a system by a prefix.
bool report_word_at(std::string_view s, std::size_t i, std::size_t j, bool jargon = false) {
    std::array<char, 12> word{};
    if (j - i > word.size()) return false;  // longer than any report word
    for (std::size_t k = i; k < j; ++k) word[k - i] = s[k] >= 'A' && s[k] <= 'Z' ? static_cast<char>(s[k] - 'A' + 'a') : s[k];
    const std::string_view w(word.data(), j - i);
    return jargon ? is_intel_jargon(w) : is_report_word(w);
}

bool is_blank_at(std::string_view s, std::size_t i, std::size_t& len) {
    len = 1;
    if (s[i] == ' ' || s[i] == '\t') return true;
    return static_cast<unsigned char>(s[i]) >= 0x80 && is_white_space(decode_at(s, i, len));
}

}  // namespace

bool reads_as_report(std::string_view text, std::size_t start, std::size_t end) {
    // Alone on the line.
    bool alone = true;
    for (std::size_t i = 0, len = 0; i < text.size() && alone; i += len) {
        if (i == start) {
            len = end - start;
            continue;
        }
        alone = !says_something(text, i, len);
    }
    if (alone) return true;
    // Written as a link: the star of a name copied from Local ("Half*"), or the game's capital
    // followed by the two blanks a dragged link leaves ("Half  Some Pilot").
    if (end < text.size() && text[end] == '*') return true;
    std::size_t len = 0;
    const bool capital = text[start] >= 'A' && text[start] <= 'Z';
    if (capital && end < text.size() && is_blank_at(text, end, len) && end + len < text.size() &&
        is_blank_at(text, end + len, len)) {
        return true;
    }
    // What comes right after it, past blanks and the marks between a name and its report.
    std::size_t i = end;
    while (i < text.size()) {
        if (is_blank_at(text, i, len)) {
            i += len;
        } else if (text[i] == '*' || text[i] == ':' || text[i] == '-') {
            ++i;
        } else {
            break;
        }
    }
    if (i == text.size()) return false;
    // Moving on: "Half > Jita", "Half -> Jita"; a ">" right after the word closes an address (<x.org>).
    if (i > end && (text[i] == '>' || text.substr(i).starts_with("\u2192"))) return true;
    if (count_end(text, i) != 0) return true;
    if (static_cast<unsigned char>(text[i]) >= 0x80) return is_report_han(decode_at(text, i, len));
    std::size_t j = i;
    while (j < text.size() && is_ascii_word_byte(static_cast<unsigned char>(text[j]))) ++j;
    return j > i && report_word_at(text, i, j);
}

bool reads_as_intel(std::string_view text, bool jargon) {
    for (std::size_t i = 0, len = 0; i < text.size(); i += len) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            if (is_report_han(decode_at(text, i, len))) return true;
            continue;
        }
        len = 1;
        if (!is_ascii_word_byte(b)) continue;
        std::size_t j = i;
        while (j < text.size() && is_ascii_word_byte(static_cast<unsigned char>(text[j]))) ++j;
        if (report_word_at(text, i, j, jargon)) return true;
        len = j - i;
    }
    if (jargon) return false;
    return text.find(" > ") != std::string_view::npos || text.find("->") != std::string_view::npos ||
           text.find("\u2192") != std::string_view::npos;
}

bool alias_reads_as_report(std::string_view text, std::size_t start, std::size_t end) {
    return reads_as_report(text, start, end) || reads_as_intel(text);
}

bool word_reads_as_report(std::string_view text, std::size_t start, std::size_t end) {
    const bool capital = text[start] >= 'A' && text[start] <= 'Z';
    return reads_as_report(text, start, end) || (capital && reads_as_intel(text, true));
}

std::vector<DictHit> match_systems(const Dictionary& dictionary, std::string_view text) {
    std::vector<DictHit> hits;
    if (text.empty() || dictionary.entries_.empty()) return hits;
    const detail::Automaton& ac = *dictionary.automaton_;
    const std::string lowered = ascii_lower(text);
    const std::size_t n = lowered.size();

    struct Best {
        DictHit hit;
        std::uint32_t entry;
    };
    std::unordered_map<SystemId, Best> best;
    // Where the last occurrence of each pattern ended: occurrences of one pattern never overlap.
    std::unordered_map<std::int32_t, std::size_t> last_end;
    std::vector<std::uint32_t> char_at;  // byte offset -> character index, built on first need
    // The occurrences that count, in bytes; they are weighed against each other once the whole
    // text is scanned.
    struct Occurrence {
        std::size_t start;
        std::size_t end;
        std::int32_t pattern;
    };
    // Kept per thread, so that a message costs no allocation for them.
    thread_local std::vector<Occurrence> found;
    thread_local std::vector<Occurrence> wide;  // of patterns with other than ASCII characters
    found.clear();
    wide.clear();
    int intel = -1;   // whether the text holds a word of intel, once asked
    int jargon = -1;  // whether it holds a word only intel uses, once asked

    auto offer = [&](std::size_t start, std::int32_t p) {
        const auto pu = static_cast<std::size_t>(p);
        if (char_at.empty()) {
            // The character index of a byte is the number of lead bytes before it.
            char_at.resize(n + 1);
            std::uint32_t c = 0;
            for (std::size_t k = 0; k < n; ++k) {
                char_at[k] = c;
                if (!is_continuation(static_cast<unsigned char>(lowered[k]))) ++c;
            }
            char_at[n] = c;
        }
        const std::size_t cstart = char_at[start];
        for (std::uint32_t entry : ac.pattern_entries[pu]) {
            const DictEntry& e = dictionary.entries_[entry];
            DictHit cand{cstart, ac.pattern_chars[pu], e.system_id, e.score};
            auto [it, inserted] = best.try_emplace(e.system_id, Best{cand, entry});
            if (inserted) continue;
            const Best& kept = it->second;
            const bool better = cand.score > kept.hit.score ||
                                (cand.score == kept.hit.score &&
                                 (cand.start < kept.hit.start || (cand.start == kept.hit.start && entry < kept.entry)));
            if (better) it->second = Best{cand, entry};
        }
    };

    std::int32_t state = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(lowered[i]);
        std::int32_t next = ac.child(state, b);
        while (next < 0) {
            state = ac.fail[static_cast<std::size_t>(state)];
            next = ac.child(state, b);
        }
        state = next;
        const auto su = static_cast<std::size_t>(state);
        for (std::int32_t s = ac.output[su] >= 0 ? state : ac.dict_link[su]; s >= 0;
             s = ac.dict_link[static_cast<std::size_t>(s)]) {
            const std::int32_t p = ac.output[static_cast<std::size_t>(s)];
            const auto pu = static_cast<std::size_t>(p);
            const std::size_t end = i + 1;
            const std::size_t start = end - ac.pattern_bytes[pu];
            auto [le, fresh] = last_end.try_emplace(p, 0);
            if (!fresh && start < le->second) continue;
            le->second = end;
            if (!ac.pattern_ascii[pu]) {
                wide.push_back(Occurrence{start, end, p});
                continue;
            }
            const bool before_ok = start == 0 || !is_ascii_word_byte(static_cast<unsigned char>(lowered[start - 1]));
            const bool after_ok = end == n || !is_ascii_word_byte(static_cast<unsigned char>(lowered[end]));
            if (!before_ok || !after_ok) continue;
            if (ac.pattern_word[pu]) {
                // Its report beside it, or intel's own words anywhere when capitalised as a name.
                if (text[start] >= 'A' && text[start] <= 'Z' && jargon < 0) jargon = reads_as_intel(text, true) ? 1 : 0;
                const bool capital_in_intel = text[start] >= 'A' && text[start] <= 'Z' && jargon == 1;
                if (!capital_in_intel && !reads_as_report(text, start, end)) continue;
            } else if (ac.pattern_alias[pu]) {
                if (intel < 0) intel = reads_as_intel(text) ? 1 : 0;
                if (intel == 0 && !reads_as_report(text, start, end)) continue;
            }
            found.push_back(Occurrence{start, end, p});
        }
    }

    if (!wide.empty()) {
        // Of overlapping occurrences the longest stands, the earlier of equally long ones; then a
        // name that must stand apart counts only where no Han character touches it.
        std::sort(wide.begin(), wide.end(), [&ac](const Occurrence& a, const Occurrence& b) {
            const std::uint32_t la = ac.pattern_chars[static_cast<std::size_t>(a.pattern)];
            const std::uint32_t lb = ac.pattern_chars[static_cast<std::size_t>(b.pattern)];
            return la != lb ? la > lb : a.start < b.start;
        });
        std::vector<Occurrence> standing;
        for (const Occurrence& w : wide) {
            const bool overlaps = std::any_of(standing.begin(), standing.end(),
                                              [&](const Occurrence& o) { return w.start < o.end && o.start < w.end; });
            if (!overlaps) standing.push_back(w);
        }
        for (const Occurrence& w : standing) {
            if (ac.pattern_apart[static_cast<std::size_t>(w.pattern)]) {
                std::size_t len = 0;
                if (w.start > 0 && is_han(decode_before(lowered, w.start, len))) continue;
                if (w.end < n && is_han(decode_at(lowered, w.end, len))) continue;
            }
            found.push_back(w);
        }
    }

    // An occurrence inside a longer one is part of that name: taken by start, longest first, it is
    // inside when an earlier start reaches as far, or the longest of its own start reaches further.
    if (found.size() > 1) std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::size_t reach = 0;  // the furthest end of the occurrences that start earlier
    for (std::size_t k = 0, group = 0; k < found.size(); ++k) {
        if (found[k].start != found[group].start) {
            for (; group < k; ++group) reach = std::max(reach, found[group].end);
        }
        const Occurrence& o = found[k];
        const bool inside = (group > 0 && reach >= o.end) || o.end < found[group].end;
        if (!inside) offer(o.start, o.pattern);
    }

    hits.reserve(best.size());
    for (const auto& [id, b] : best) hits.push_back(b.hit);
    std::sort(hits.begin(), hits.end(), [](const DictHit& a, const DictHit& b) {
        return a.start != b.start ? a.start < b.start : a.system_id < b.system_id;
    });
    return hits;
}

std::optional<SystemId> match_whole_name(const Dictionary& dictionary, std::string_view text) {
    const std::string_view trimmed = trim_unicode_space(text);
    const std::size_t chars = char_count(trimmed);
    if (chars == 0 || chars > longest_name_chars(dictionary)) return std::nullopt;
    for (const DictHit& hit : match_systems(dictionary, trimmed)) {
        if (hit.start == 0 && hit.len == chars) return hit.system_id;
    }
    return std::nullopt;
}

std::size_t longest_name_chars(const Dictionary& dictionary) { return dictionary.longest_chars_; }

}  // namespace zid_orize
