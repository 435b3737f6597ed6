#pragma once
// The straightforward matcher: one substring scan of the text per dictionary entry. Slow, and
// obviously right; the automaton-based matcher must give the same hits. Whether an ordinary
// word reads as a report is asked of the matcher's own rule, tested on its own.

#include <zid_orize/dict.hpp>
#include <zid_orize/utf8.hpp>

#include <algorithm>
#include <unordered_map>

namespace zid_orize::reference {

inline std::vector<DictHit> match_systems(const Dictionary& dictionary, std::string_view text) {
    const std::string lowered = ascii_lower(text);
    auto word = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    auto chars_before = [&lowered](std::size_t byte) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < byte; ++k) n += (static_cast<unsigned char>(lowered[k]) & 0xC0) != 0x80;
        return n;
    };
    // The Han character that ends at byte `end` or starts at byte `start`.
    auto han_before = [&lowered](std::size_t end) {
        // Decoded from each place a character could start; the one that ends exactly there is it.
        for (std::size_t k = end; k-- > 0 && end - k <= 4;) {
            const Utf8Char c = decode_utf8_at(lowered, k);
            if (k + c.len == end && c.cp != kReplacementChar) return is_han(c.cp);
        }
        return false;
    };
    auto han_at = [&lowered](std::size_t start) {
        return start < lowered.size() && is_han(decode_utf8_at(lowered, start).cp);
    };
    std::unordered_map<SystemId, DictHit> kept;
    auto keep = [&kept](const DictHit& cand) {
        auto [it, inserted] = kept.try_emplace(cand.system_id, cand);
        if (!inserted && (cand.score > it->second.score ||
                          (cand.score == it->second.score && cand.start < it->second.start))) {
            it->second = cand;
        }
    };
    struct Wide {
        std::size_t at, end, chars;
        const DictEntry* entry;
    };
    std::vector<Wide> wide;
    std::vector<Wide> found;  // every occurrence that counts
    for (const DictEntry& e : dictionary.entries()) {
        std::size_t pos = 0;
        while (!e.pattern.empty()) {
            const std::size_t at = lowered.find(e.pattern, pos);
            if (at == std::string::npos) break;
            const std::size_t end = at + e.pattern.size();
            pos = end;
            const std::size_t start = chars_before(at);
            const std::size_t len = chars_before(end) - start;
            if (!e.ascii_only) {
                wide.push_back(Wide{at, end, len, &e});
                continue;
            }
            if (at > 0 && word(static_cast<unsigned char>(lowered[at - 1]))) continue;
            if (end < lowered.size() && word(static_cast<unsigned char>(lowered[end]))) continue;
            if (e.ordinary_word && !word_reads_as_report(text, at, end)) continue;
            if (!e.ordinary_word && e.score < 1.0f && !alias_reads_as_report(text, at, end)) continue;
            found.push_back(Wide{at, end, len, &e});
        }
    }
    // Overlapping Chinese occurrences: taken longest first, then earliest first, each unless it
    // overlaps one taken already; the same text found by two entries (two systems of one name) is
    // one occurrence.
    std::stable_sort(wide.begin(), wide.end(), [](const Wide& a, const Wide& b) {
        return a.chars != b.chars ? a.chars > b.chars : a.at < b.at;
    });
    std::vector<Wide> standing;
    for (const Wide& w : wide) {
        bool free = true;
        for (const Wide& o : standing) {
            if (o.at == w.at && o.end == w.end) break;
            if (w.at < o.end && o.at < w.end) free = false;
        }
        if (free) standing.push_back(w);
    }
    for (const Wide& w : standing) {
        if (w.entry->stands_apart && (han_before(w.at) || han_at(w.end))) continue;
        found.push_back(w);
    }
    // An occurrence inside a longer one of another system is part of that name.
    for (const Wide& w : found) {
        const bool inside = std::any_of(found.begin(), found.end(), [&](const Wide& o) {
            return o.entry->system_id != w.entry->system_id && o.at <= w.at && w.end <= o.end && o.end - o.at > w.end - w.at;
        });
        if (!inside) keep(DictHit{chars_before(w.at), w.chars, w.entry->system_id, w.entry->score});
    }
    std::vector<DictHit> hits;
    for (const auto& [id, hit] : kept) hits.push_back(hit);
    std::sort(hits.begin(), hits.end(), [](const DictHit& a, const DictHit& b) {
        return a.start != b.start ? a.start < b.start : a.system_id < b.system_id;
    });
    return hits;
}

}  // namespace zid_orize::reference
