#pragma once
// The route planner: the shortest path between two systems of the loaded star map over the
// stargates and the jump bridges it is given, optionally steering around low- or null-security space.

#include <eve_sde/star_map.hpp>
#include <zid_orize/bridges.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace eve_sde {

// Which space the search steers around. Avoidance is soft: an avoided system costs 40 jumps.
enum class AvoidMode : std::uint8_t { None, Low, Null };

// Reads the `avoid` argument exactly (case-sensitive); absent or any other text is None.
AvoidMode parse_avoid_mode(std::optional<std::string_view> text);

enum class SecurityClass : std::uint8_t { High, Low, Null };

// Null at or below 0, low below 0.45, high otherwise.
SecurityClass security_class(float security);

struct RouteStep {
    SystemId id = 0;
    std::string name;  // display label
    float sec = 0.0f;  // 0 for a system not in the map
    bool bridge = false;  // reached from the step before through a jump bridge

    friend bool operator==(const RouteStep&, const RouteStep&) = default;
};

struct RouteReply {
    std::vector<RouteStep> path;  // start first, target last
    std::uint32_t jumps = 0;
    std::uint32_t low = 0;
    std::uint32_t null_sec = 0;
    bool strict = true;  // no system on the path is of the class the mode avoids
};

// A reply, or the error text the `route` command answers.
class [[nodiscard]] RouteResult {
public:
    RouteResult(RouteReply reply) : state_(std::in_place_index<0>, std::move(reply)) {}
    static RouteResult failure(std::string text) { return RouteResult(Failure{std::move(text)}); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const RouteReply& value() const { return std::get<0>(state_); }
    const RouteReply* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(state_).text; }

private:
    struct Failure {
        std::string text;
    };
    explicit RouteResult(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}
    std::variant<RouteReply, Failure> state_;
};

// The body of the `route` command, given what the caller read under the state lock: the map
// (either may be null when none is loaded), the current position, and the arguments as written.
// An absent `from` starts at the current position. `graph` holds the stargates alone; each bridge
// is one more jump both ways, tried after a system's stargates.
RouteResult plan_route(const StarIndex* index, const JumpGraph* graph, std::optional<SystemId> position,
                       std::optional<std::string_view> from, std::string_view to, AvoidMode avoid,
                       const std::vector<zid_orize::BridgeLink>& bridges = {});

// The reply as the page reads it: keys path, jumps, low, nullSec, strict; steps as id, name, sec,
// and "bridge": true on a step reached through a jump bridge.
nlohmann::ordered_json route_reply_json(const RouteReply& reply);

// The same as compact JSON text.
std::string write_route_reply(const RouteReply& reply);

}  // namespace eve_sde
