/*
 * Plans a route between two systems of a loaded star map, counting low- and null-security systems
 * on the way. plan_route checks that a map is loaded, refuses overlong names, resolves start and
 * target to the dictionary's first match, then passes the stargate graph and a separate graph
 * built from the bridges to search. search runs Dijkstra in which each jump costs 1, or 40 when
 * the system entered is avoided, and records each system's predecessor and whether that edge was a
 * bridge. It then walks back from the target to build the reply, which route_reply_json and
 * write_route_reply turn into the page's JSON.
 */
#include <eve_sde/route.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <queue>
#include <system_error>
#include <unordered_map>

namespace eve_sde {

namespace {

constexpr float kLowSecLimit = 0.45f;
// A detour of up to 39 extra jumps beats entering one avoided system. For example, 3 jumps whose
// middle system is avoided cost 1+40+1 = 42, while a clean route of 41 jumps costs 41 and wins.
constexpr std::uint64_t kAvoidedCost = 40;
// At most 5001 systems, that is 5000 jumps, are walked back before the route is refused.
constexpr std::size_t kMaxPathSystems = 5001;

// A system missing from the map reads as 0, which both avoided and security_class treat as null
// space.
float security_of(const StarIndex& index, SystemId id) {
    const auto it = index.systems.find(id);
    return it == index.systems.end() ? 0.0f : it->second.security;
}

// Judges the system being entered, so the start's own security never adds cost.
bool avoided(AvoidMode mode, float security) {
    switch (mode) {
        case AvoidMode::Low: return security < kLowSecLimit;
        case AvoidMode::Null: return security <= 0.0f;
        case AvoidMode::None: break;
    }
    return false;
}

// Takes only the first hit, in the order match_systems returns them; any other system the text
// names is ignored.
std::optional<SystemId> first_hit(const StarIndex& index, std::string_view text) {
    const std::vector<zid_orize::DictHit> hits = zid_orize::match_systems(index.dictionary, text);
    if (hits.empty()) return std::nullopt;
    return hits.front().system_id;
}

// bridge is left false here; search sets it for steps reached over a bridge.
RouteStep step_for(const StarIndex& index, SystemId id) {
    return RouteStep{id, system_label(&index, id), security_of(index, id)};
}

// Dijkstra with lazy deletion; settles in (cost, id) order so ties go to the smaller id, and a
// neighbour keeps the first predecessor that reached its final cost.
RouteResult search(const StarIndex& index, const JumpGraph& graph, const JumpGraph& bridges, SystemId start,
                   SystemId target, AvoidMode mode) {
    using Entry = std::pair<std::uint64_t, SystemId>;
    // A min-heap ordered by (cost, id), so equal costs settle the smaller id first.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
    std::unordered_map<SystemId, std::uint64_t> cost;
    std::unordered_map<SystemId, SystemId> previous;
    // Systems whose final predecessor reached them through a bridge.
    std::unordered_map<SystemId, bool> by_bridge;

    cost[start] = 0;
    heap.emplace(0, start);
    while (!heap.empty()) {
        const auto [here_cost, here] = heap.top();
        heap.pop();
        const auto known = cost.find(here);
        // Lazy deletion: an entry costing more than the best known cost is stale and is skipped.
        if (known != cost.end() && known->second < here_cost) continue;
        // The target's cost is final once it is popped, so the search stops without settling the
        // rest.
        if (here == target) break;
        // Stargates first, so a bridge beside a stargate never replaces it at equal cost.
        for (const bool bridge : {false, true}) {
            const JumpGraph& links_of = bridge ? bridges : graph;
            const auto links = links_of.find(here);
            if (links == links_of.end()) continue;
            for (const SystemId next : links->second) {
                const std::uint64_t step = avoided(mode, security_of(index, next)) ? kAvoidedCost : 1;
                const std::uint64_t next_cost = here_cost + step;
                // The first cost found is inserted; a later one replaces it only when strictly
                // lower. This is why stargates, scanned before bridges, keep a tie.
                const auto [slot, fresh] = cost.try_emplace(next, next_cost);
                if (!fresh) {
                    if (next_cost >= slot->second) continue;
                    slot->second = next_cost;
                }
                // previous and by_bridge are overwritten together, so both describe the same
                // winning edge.
                previous[next] = here;
                by_bridge[next] = bridge;
                heap.emplace(next_cost, next);
            }
        }
    }
    if (!cost.contains(target)) return RouteResult::failure("这两个星系之间没有可用星门路径");

    // Walks predecessors back from the target; the start has no entry of its own.
    std::vector<SystemId> ids{target};
    while (ids.back() != start) {
        if (ids.size() >= kMaxPathSystems) return RouteResult::failure("路径过长");
        const auto back = previous.find(ids.back());
        // A missing predecessor ends the walk with a failure rather than a loop.
        if (back == previous.end()) return RouteResult::failure("路径回溯失败");
        ids.push_back(back->second);
    }
    std::reverse(ids.begin(), ids.end());

    RouteReply reply;
    reply.path.reserve(ids.size());
    for (const SystemId id : ids) {
        RouteStep step = step_for(index, id);
        if (const auto it = by_bridge.find(id); it != by_bridge.end() && id != start) step.bridge = it->second;
        // Every step is counted, start and target included, so a start in the avoided class
        // already makes the reply not strict.
        switch (security_class(step.sec)) {
            case SecurityClass::Null:
                ++reply.null_sec;
                if (mode == AvoidMode::Null) reply.strict = false;
                break;
            case SecurityClass::Low:
                ++reply.low;
                if (mode == AvoidMode::Low) reply.strict = false;
                break;
            case SecurityClass::High: break;
        }
        reply.path.push_back(std::move(step));
    }
    // One jump fewer than systems; for example, a path of 4 systems gives 3 jumps.
    reply.jumps = static_cast<std::uint32_t>(ids.size() - 1);
    return reply;
}

// The shortest decimal that reads back as the same float, carried as the double it denotes so
// the writer prints those digits rather than the float's full binary expansion.
nlohmann::ordered_json float_json(float value) {
    // NaN and infinity become JSON null.
    if (!std::isfinite(value)) return nullptr;
    char buf[32];
    // For example, 0.45f prints as "0.45" and is carried as the double 0.45 rather than
    // 0.449999988079071.
    const auto written = std::to_chars(buf, buf + sizeof buf, value);
    double widened = value;
    // If the parse fails, widened keeps the float's exact value.
    std::from_chars(buf, written.ptr, widened);
    return widened;
}

}  // namespace

// An absent optional compares unequal to both strings and falls through to None.
AvoidMode parse_avoid_mode(std::optional<std::string_view> text) {
    if (text == "low") return AvoidMode::Low;
    if (text == "null") return AvoidMode::Null;
    return AvoidMode::None;
}

// For example, -0.2 and 0.0 are null, 0.3 is low, 0.45 and 1.0 are high.
SecurityClass security_class(float security) {
    if (security <= 0.0f) return SecurityClass::Null;
    if (security < kLowSecLimit) return SecurityClass::Low;
    return SecurityClass::High;
}

RouteResult plan_route(const StarIndex* index, const JumpGraph* graph, std::optional<SystemId> position,
                       std::optional<std::string_view> from, std::string_view to, AvoidMode avoid,
                       const std::vector<zid_orize::BridgeLink>& bridges) {
    // The index is checked first, so when neither is loaded its failure text is the one reported.
    if (index == nullptr) return RouteResult::failure("词典未加载");
    if (graph == nullptr) return RouteResult::failure("星图未加载");

    // Both names are checked before any lookup, so an overlong `from` is refused even when a
    // position exists.
    for (const std::optional<std::string_view> typed : {from, std::optional<std::string_view>(to)}) {
        if (!typed) continue;
        if (auto refused = overlong_name(*index, *typed)) return RouteResult::failure(std::move(*refused));
    }

    // A written `from` takes precedence over the current position.
    std::optional<SystemId> start = position;
    if (from) {
        start = first_hit(*index, *from);
        if (!start) return RouteResult::failure("找不到出发星系：" + std::string(*from));
    } else if (!start) {
        return RouteResult::failure("还没有当前位置");
    }
    const std::optional<SystemId> target = first_hit(*index, to);
    if (!target) return RouteResult::failure("找不到星系：" + std::string(to));

    // Already there: one step, whatever its security.
    if (*start == *target) return RouteReply{{step_for(*index, *start)}, 0, 0, 0, true};
    // The bridges go into a graph of their own, built on an empty base, so search can scan them
    // after the stargates and mark bridge steps.
    return search(*index, *graph, zid_orize::with_bridges({}, bridges), *start, *target, avoid);
}

// ordered_json keeps the keys in insertion order, and "bridge" is written only when true.
nlohmann::ordered_json route_reply_json(const RouteReply& reply) {
    nlohmann::ordered_json path = nlohmann::ordered_json::array();
    for (const RouteStep& step : reply.path) {
        nlohmann::ordered_json item;
        item["id"] = step.id;
        item["name"] = step.name;
        item["sec"] = float_json(step.sec);
        if (step.bridge) item["bridge"] = true;
        path.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["path"] = std::move(path);
    out["jumps"] = reply.jumps;
    out["low"] = reply.low;
    out["nullSec"] = reply.null_sec;
    out["strict"] = reply.strict;
    return out;
}

// No indentation, and non-ASCII is written as UTF-8 rather than as escapes.
std::string write_route_reply(const RouteReply& reply) {
    // Replace invalid UTF-8 rather than throw: labels come from the map database.
    return route_reply_json(reply).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace eve_sde
