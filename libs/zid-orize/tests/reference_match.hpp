#pragma once
// The straightforward matcher: one substring scan of the text per dictionary entry. Slow, and
// obviously right; the automaton-based matcher must give the same hits.

#include <zid_orize/dict.hpp>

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
    std::unordered_map<SystemId, DictHit> kept;
    for (const DictEntry& e : dictionary.entries()) {
        std::size_t pos = 0;
        while (!e.pattern.empty()) {
            const std::size_t at = lowered.find(e.pattern, pos);
            if (at == std::string::npos) break;
            const std::size_t end = at + e.pattern.size();
            pos = end;
            if (e.ascii_only) {
                if (at > 0 && word(static_cast<unsigned char>(lowered[at - 1]))) continue;
                if (end < lowered.size() && word(static_cast<unsigned char>(lowered[end]))) continue;
            }
            DictHit cand{chars_before(at), chars_before(end) - chars_before(at), e.system_id, e.score};
            auto [it, inserted] = kept.try_emplace(e.system_id, cand);
            if (!inserted && (cand.score > it->second.score ||
                              (cand.score == it->second.score && cand.start < it->second.start))) {
                it->second = cand;
            }
        }
    }
    std::vector<DictHit> hits;
    for (const auto& [id, hit] : kept) hits.push_back(hit);
    std::sort(hits.begin(), hits.end(), [](const DictHit& a, const DictHit& b) {
        return a.start != b.start ? a.start < b.start : a.system_id < b.system_id;
    });
    return hits;
}

}  // namespace zid_orize::reference
