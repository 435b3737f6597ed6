#pragma once
// Jump bridges (the alliances' Ansiblex gates) as players share them: as text. The game names each
// one "FROM » TO - name"; a list copied out of a chat channel carries "[ HH:MM:SS ] speaker > "
// before each line, and other tools' exports write "FROM --> TO" or "FROM <-> TO", sometimes after
// a structure id. A bridge works both ways, so the line of either end is enough and the other
// end's line is the same bridge. Each end is a whole system name: "FOO-BAR" is no system, whatever
// system "Bar" is. Bridges are links beside the stargates: the searches take them in the jump
// graph's adjacency.

#include "zid_orize/dict.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zid_orize {

struct BridgeLink {
    SystemId from = 0;
    SystemId to = 0;

    friend bool operator==(const BridgeLink&, const BridgeLink&) = default;
};

// Whether two links join the same two systems, whichever way each is written.
bool same_bridge(const BridgeLink& a, const BridgeLink& b);

struct RejectedBridgeLine {
    std::string line;  // as given, without its line break
    std::string why;   // for the user

    friend bool operator==(const RejectedBridgeLine&, const RejectedBridgeLine&) = default;
};

struct BridgeText {
    std::vector<BridgeLink> links;  // one per bridge, as its first line wrote it, in text order
    std::vector<RejectedBridgeLine> rejected;
    // Lines that named a bridge read before: its other end's line, or the same line again.
    std::size_t same = 0;
};

// Why a system cannot be a bridge's end (for the user), or nothing when it can.
using BridgeEndCheck = std::function<std::optional<std::string>(SystemId)>;

// Reads every line of the text; blank lines are skipped, every other line gives a bridge, names
// one given before, or is rejected with why. `end_check`, when given, refuses a pair by either end.
BridgeText read_bridge_text(const Dictionary& dictionary, std::string_view text, const BridgeEndCheck& end_check = {});

// The stargates with the bridges beside them: each bridge is appended to both ends' lists after
// their stargates, unless the two are already neighbours.
JumpGraph with_bridges(JumpGraph graph, const std::vector<BridgeLink>& links);

}  // namespace zid_orize
