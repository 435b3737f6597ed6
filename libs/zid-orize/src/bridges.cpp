/*
 * Turns pasted text into jump bridge links between two dictionary systems, and adds such links to
 * a jump graph. read_bridge_text splits the text into lines and strips any chat prefix and
 * structure id from each. It then cuts the line at the earliest separator and resolves each side
 * with match_whole_name. A line that fails gets a RejectedBridgeLine with its reason, and a bridge
 * seen again, either way round, is counted in same. with_bridges then adds each link to the graph
 * in both directions.
 */
#include "zid_orize/bridges.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <utility>

namespace zid_orize {
namespace {

constexpr std::string_view kNotABridge = "看不出跳桥（应为「A » B」「A --> B」或「A <-> B」）";
constexpr std::string_view kOneSystem = "只有一个星系";
constexpr std::string_view kSameSystem = "两端是同一个星系";
constexpr std::string_view kUnknown = "不认识的星系：";

// The game's own separator first; the exports' arrows after it.
constexpr std::array<std::string_view, 3> kSeparators = {"\xC2\xBB", "-->", "<->"};

// "[ 12:00:00 ] speaker > rest" → "rest": what a chat channel's "Copy All" puts before each line.
std::string_view drop_chat_prefix(std::string_view line) {
    if (!line.starts_with('[')) return line;
    const auto close = line.find(']');
    if (close == std::string_view::npos) return line;
    const auto arrow = line.find('>', close);
    if (arrow == std::string_view::npos) return line;
    // A separator's '>' is not the speaker's: "[..] A --> B" has no speaker.
    const std::string_view speaker = line.substr(close + 1, arrow - close - 1);
    if (speaker.ends_with('-') || speaker.ends_with("<-")) return line;
    return trim_unicode_space(line.substr(arrow + 1));
}

// A structure id (digits, then a blank) before the systems.
std::string_view drop_structure_id(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    // No leading digits, digits filling the whole line, or digits not followed by a space or tab
    // all leave the line as it is.
    if (i == 0 || i == line.size() || (line[i] != ' ' && line[i] != '\t')) return line;
    return trim_unicode_space(line.substr(i));
}

// Orders the two ends so that A to B and B to A give one key, both for the duplicate set and for
// same_bridge.
std::pair<SystemId, SystemId> unordered(SystemId a, SystemId b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }

}  // namespace

bool same_bridge(const BridgeLink& a, const BridgeLink& b) {
    return unordered(a.from, a.to) == unordered(b.from, b.to);
}

BridgeText read_bridge_text(const Dictionary& dictionary, std::string_view text, const BridgeEndCheck& end_check) {
    BridgeText out;
    std::set<std::pair<SystemId, SystemId>> pairs;  // either way
    const auto reject = [&](std::string_view line, std::string why) {
        out.rejected.push_back(RejectedBridgeLine{std::string(line), std::move(why)});
    };

    std::size_t start = 0;
    // The test is <= so that the part after the last newline is still read; for an empty text this
    // is a single empty line. Setting start = end + 1 then passes size() and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        // Drops a carriage return so that CRLF line ends read like LF.
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view trimmed = trim_unicode_space(raw);
        if (trimmed.empty()) continue;

        const std::string_view line = drop_structure_id(drop_chat_prefix(trimmed));
        std::size_t at = std::string_view::npos;
        std::size_t width = 0;
        // The separator found at the lowest byte wins, and on a tie the one listed first is kept.
        // In "A --> B » C", for example, "-->" is chosen because it comes first.
        for (const std::string_view sep : kSeparators) {
            const auto found = line.find(sep);
            if (found < at) {
                at = found;
                width = sep.size();
            }
        }
        if (at == std::string_view::npos) {
            // With no separator, a line that names exactly one system is rejected as holding one
            // system, and any other line as not a bridge.
            reject(raw, std::string(match_systems(dictionary, line).size() == 1 ? kOneSystem : kNotABridge));
            continue;
        }

        const std::string_view left = trim_unicode_space(line.substr(0, at));
        std::string_view right = line.substr(at + width);
        // The structure's own name follows " - "; system names hold dashes but no blank before one.
        if (const auto name = right.find(" - "); name != std::string_view::npos) right = right.substr(0, name);
        right = trim_unicode_space(right);
        // A side left empty, as in "A -->", is rejected as holding only one system.
        if (left.empty() || right.empty()) {
            reject(raw, std::string(kOneSystem));
            continue;
        }
        // Each side must be a whole dictionary name, not text that merely contains one. The left
        // side is tried first, so when both sides are unknown only the left is reported.
        const std::optional<SystemId> from = match_whole_name(dictionary, left);
        if (!from) {
            reject(raw, std::string(kUnknown) + std::string(left));
            continue;
        }
        const std::optional<SystemId> to = match_whole_name(dictionary, right);
        if (!to) {
            reject(raw, std::string(kUnknown) + std::string(right));
            continue;
        }
        if (*from == *to) {
            reject(raw, std::string(kSameSystem));
            continue;
        }
        // The optional check sees the from end first, and the to end is asked only when from
        // passes. The first reason returned rejects the line.
        if (end_check) {
            std::optional<std::string> why = end_check(*from);
            if (!why) why = end_check(*to);
            if (why) {
                reject(raw, std::move(*why));
                continue;
            }
        }
        // The other end's line, or the line once more, names the same bridge.
        if (pairs.insert(unordered(*from, *to)).second) out.links.push_back(BridgeLink{*from, *to});
        else ++out.same;
    }
    return out;
}

JumpGraph with_bridges(JumpGraph graph, const std::vector<BridgeLink>& links) {
    const auto link = [&](SystemId a, SystemId b) {
        std::vector<SystemId>& list = graph[a];
        // A neighbour already listed is skipped, so a link that repeats an existing edge adds
        // nothing.
        if (std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
    };
    for (const BridgeLink& l : links) {
        // A link from a system to itself is dropped.
        if (l.from == l.to) continue;
        link(l.from, l.to);
        link(l.to, l.from);
    }
    return graph;
}

}  // namespace zid_orize
