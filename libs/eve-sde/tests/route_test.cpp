#include <eve_sde/route.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

using namespace eve_sde;

namespace {

struct Sys {
    SystemId id;
    std::string name;
    std::optional<std::string> name_zh;
    float sec;
};

StarIndex make_index(const std::vector<Sys>& systems) {
    std::vector<zid_orize::SystemNameRow> rows;
    for (const Sys& s : systems) rows.push_back({s.id, s.name, s.name_zh});
    StarIndex index;
    index.dictionary = zid_orize::build_dictionary(rows).dictionary;
    for (const Sys& s : systems) index.systems[s.id] = StarSystem{s.id, s.name, s.name_zh, {}, s.sec};
    return index;
}

JumpGraph make_graph(const std::vector<std::pair<SystemId, SystemId>>& links) {
    JumpGraph graph;
    for (const auto& [a, b] : links) {
        graph[a].push_back(b);
        graph[b].push_back(a);
    }
    return graph;
}

std::vector<SystemId> ids_of(const RouteReply& reply) {
    std::vector<SystemId> ids;
    for (const RouteStep& s : reply.path) ids.push_back(s.id);
    return ids;
}

// A small map:
//   Start(1) links to 5 then 3 (both high); both link to Target(9): ties go to the smaller id.
//   Alpha(10) - Lowly(11, low) - Beta(12), and a high-sec detour Alpha - 13 - 14 - 15 - Beta.
//   Alpha - Nully(16, null) - Gamma(17) is the only way to Gamma.
//   Lowstart(20, low) - Beta.  Alpha - 777 (not in the map) - Delta(18).
//   Island(30) and Tash-Murkon Prime(40), the longest name, have no links.
class RoutePlanner : public testing::Test {
protected:
    RoutePlanner()
        : index_(make_index({{1, "Startsys", "起点", 1.0f},
                             {3, "Thirdsys", std::nullopt, 0.9f},
                             {5, "Fifthsys", std::nullopt, 0.9f},
                             {9, "Targetsys", std::nullopt, 0.8f},
                             {10, "Alpha", "阿尔法", 1.0f},
                             {11, "Lowly", std::nullopt, 0.3f},
                             {12, "Beta", std::nullopt, 0.5f},
                             {13, "Hop13", std::nullopt, 0.6f},
                             {14, "Hop14", std::nullopt, 0.6f},
                             {15, "Hop15", std::nullopt, 0.6f},
                             {16, "Nully", "零安", -0.2f},
                             {17, "Gamma", std::nullopt, 0.7f},
                             {18, "Delta", std::nullopt, 0.7f},
                             {20, "Lowstart", std::nullopt, 0.1f},
                             {30, "Island", std::nullopt, 1.0f},
                             {40, "Tash-Murkon Prime", std::nullopt, 0.9f}})),
          graph_(make_graph({{1, 5}, {1, 3}, {5, 9}, {3, 9}, {10, 11}, {11, 12}, {10, 13}, {13, 14}, {14, 15},
                             {15, 12}, {10, 16}, {16, 17}, {20, 12}, {10, 777}, {777, 18}})) {}

    RouteResult plan(std::optional<std::string_view> from, std::string_view to,
                     AvoidMode avoid = AvoidMode::None, std::optional<SystemId> position = std::nullopt) {
        return plan_route(&index_, &graph_, position, from, to, avoid);
    }

    StarIndex index_;
    JumpGraph graph_;
};

}  // namespace

TEST(AvoidMode, ParsedExactly) {
    const std::vector<std::pair<std::optional<std::string_view>, AvoidMode>> cases = {
        {std::nullopt, AvoidMode::None}, {"none", AvoidMode::None}, {"low", AvoidMode::Low},
        {"null", AvoidMode::Null},       {"LOW", AvoidMode::None},  {"Null", AvoidMode::None},
        {" low", AvoidMode::None},       {"", AvoidMode::None},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_avoid_mode(text), want) << text.value_or("<absent>");
}

TEST(SecurityClass, Thresholds) {
    const std::vector<std::pair<float, SecurityClass>> cases = {
        {1.0f, SecurityClass::High},   {0.45f, SecurityClass::High},
        {std::nextafter(0.45f, 0.0f), SecurityClass::Low},
        {0.1f, SecurityClass::Low},    {1e-9f, SecurityClass::Low},
        {0.0f, SecurityClass::Null},   {-0.0f, SecurityClass::Null},
        {-0.9f, SecurityClass::Null},
    };
    for (const auto& [sec, want] : cases) EXPECT_EQ(security_class(sec), want) << sec;
}

TEST_F(RoutePlanner, EqualCostTieGoesToTheSmallerId) {
    const RouteResult r = plan("Startsys", "Targetsys");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(ids_of(r.value()), (std::vector<SystemId>{1, 3, 9}));
    EXPECT_EQ(r->jumps, 2u);
    EXPECT_EQ(r->path[0], (RouteStep{1, "起点", 1.0f}));
    EXPECT_EQ(r->path[1], (RouteStep{3, "Thirdsys", 0.9f}));
}

TEST_F(RoutePlanner, AvoidanceIsSoftAndReportedByStrict) {
    struct Case {
        std::string from, to;
        AvoidMode mode;
        std::vector<SystemId> path;
        std::uint32_t low, null_sec;
        bool strict;
    };
    const std::vector<Case> cases = {
        // No avoidance: straight through low-security space.
        {"Alpha", "Beta", AvoidMode::None, {10, 11, 12}, 1, 0, true},
        // "low" takes the longer high-security detour.
        {"Alpha", "Beta", AvoidMode::Low, {10, 13, 14, 15, 12}, 0, 0, true},
        // "null" does not mind low-security space.
        {"Alpha", "Beta", AvoidMode::Null, {10, 11, 12}, 1, 0, true},
        // The only way crosses null-security space: still a path; only "null" loses strict.
        {"Alpha", "Gamma", AvoidMode::Low, {10, 16, 17}, 0, 1, true},
        {"Alpha", "Gamma", AvoidMode::Null, {10, 16, 17}, 0, 1, false},
        // A low-security start counts.
        {"Lowstart", "Beta", AvoidMode::Low, {20, 12}, 1, 0, false},
        // A neighbour missing from the map reads as security 0.
        {"Alpha", "Delta", AvoidMode::None, {10, 777, 18}, 0, 1, true},
        {"Alpha", "Delta", AvoidMode::Null, {10, 777, 18}, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to + " mode " + std::to_string(static_cast<int>(c.mode)));
        const RouteResult r = plan(c.from, c.to, c.mode);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(ids_of(r.value()), c.path);
        EXPECT_EQ(r->jumps, c.path.size() - 1);
        EXPECT_EQ(r->low, c.low);
        EXPECT_EQ(r->null_sec, c.null_sec);
        EXPECT_EQ(r->strict, c.strict);
    }
    const RouteResult missing = plan("Alpha", "Delta");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->path[1], (RouteStep{777, "777", 0.0f}));
}

TEST(RouteCost, AnAvoidedSystemCostsFortyJumps) {
    // A(1) - Mid(2) - B(3) costs 41 when Mid is avoided; a high-security detour of k jumps competes.
    struct Case {
        AvoidMode mode;
        float mid_sec;
        SystemId detour;
        bool via_mid;
    };
    const std::vector<Case> cases = {
        {AvoidMode::Low, 0.2f, 40, false},  {AvoidMode::Low, 0.2f, 42, true},
        {AvoidMode::Low, -0.5f, 40, false}, {AvoidMode::Null, -0.5f, 40, false},
        {AvoidMode::Null, 0.0f, 40, false}, {AvoidMode::Null, 0.2f, 3, true},
        {AvoidMode::None, -0.5f, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + " sec " + std::to_string(c.mid_sec) +
                     " detour " + std::to_string(c.detour));
        std::vector<Sys> systems = {{1, "Aaaa", std::nullopt, 1.0f}, {2, "Mmmm", std::nullopt, c.mid_sec},
                                    {3, "Bbbb", std::nullopt, 1.0f}};
        std::vector<std::pair<SystemId, SystemId>> links = {{1, 2}, {2, 3}};
        SystemId prev = 1;
        for (SystemId i = 0; i + 1 < c.detour; ++i) {
            const SystemId hop = 100 + i;
            systems.push_back({hop, "Hop" + std::to_string(hop), std::nullopt, 1.0f});
            links.emplace_back(prev, hop);
            prev = hop;
        }
        links.emplace_back(prev, 3);
        const StarIndex index = make_index(systems);
        const JumpGraph graph = make_graph(links);
        const RouteResult r = plan_route(&index, &graph, std::nullopt, "Aaaa", "Bbbb", c.mode);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->jumps, c.via_mid ? 2u : c.detour);
    }
}

TEST_F(RoutePlanner, SameSystemIsOneStep) {
    // Also through different names, and whatever its security.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"Nully", "零安"}, {"nully", "Nully"}, {"阿尔法", "alpha"}}) {
        const RouteResult r = plan(from, to, AvoidMode::Null);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->path.size(), 1u);
        EXPECT_EQ(r->jumps, 0u);
        EXPECT_EQ(r->low, 0u);
        EXPECT_EQ(r->null_sec, 0u);
        EXPECT_TRUE(r->strict);
    }
    // Island has no links, but is its own route.
    EXPECT_TRUE(plan("Island", "island"));
}

TEST_F(RoutePlanner, StartsFromPositionOrTheFirstNamedSystem) {
    const RouteResult by_position = plan(std::nullopt, "Beta", AvoidMode::None, 20);
    ASSERT_TRUE(by_position) << by_position.error();
    EXPECT_EQ(ids_of(by_position.value()), (std::vector<SystemId>{20, 12}));
    // A given `from` wins over the position; the earliest name in a text is the one taken.
    const RouteResult named = plan("Lowstart, Alpha", "Beta, not Gamma", AvoidMode::None, 10);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(ids_of(named.value()), (std::vector<SystemId>{20, 12}));
}

TEST_F(RoutePlanner, FailuresInCheckOrder) {
    struct Case {
        const StarIndex* index;
        const JumpGraph* graph;
        std::optional<SystemId> position;
        std::optional<std::string_view> from;
        std::string_view to;
        std::string error;
    };
    const std::vector<Case> cases = {
        {nullptr, &graph_, 10, "Nowhere", "Nowhere", "词典未加载"},
        {&index_, nullptr, 10, "Nowhere", "Nowhere", "星图未加载"},
        {&index_, &graph_, std::nullopt, std::nullopt, "Nowhere", "还没有当前位置"},
        {&index_, &graph_, 10, "Nowhere", "Nowhere", "找不到出发星系：Nowhere"},
        {&index_, &graph_, 10, "", "Beta", "找不到出发星系："},
        {&index_, &graph_, 10, std::nullopt, "Nowhere land", "找不到星系：Nowhere land"},
        {&index_, &graph_, std::nullopt, "Alpha", "Island", "这两个星系之间没有可用星门路径"},
        // A target that is only a name, with no links at all.
        {&index_, &graph_, std::nullopt, "Island", "Alpha", "这两个星系之间没有可用星门路径"},
        // Longer than every name of the map ("Tash-Murkon Prime"): refused before any look-up.
        {&index_, &graph_, 10, "Tash-Murkon Prime!", "Beta", "太长了：星系名最多 17 个字"},
        {&index_, &graph_, 10, std::nullopt, "Beta Beta Beta Beta", "太长了：星系名最多 17 个字"},
    };
    for (const Case& c : cases) {
        const RouteResult r = plan_route(c.index, c.graph, c.position, c.from, c.to, AvoidMode::Low);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    // A graph with no links at all: every route between two systems fails.
    const JumpGraph empty;
    const RouteResult r = plan_route(&index_, &empty, std::nullopt, "Alpha", "Beta", AvoidMode::None);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "这两个星系之间没有可用星门路径");
}

TEST(RouteLength, AtMostFiveThousandJumps) {
    // A chain whose middle systems are not in the map; only the ends are named.
    for (const auto& [systems, ok] : std::vector<std::pair<SystemId, bool>>{{5001, true}, {5002, false}}) {
        const SystemId last = systems;
        const StarIndex index = make_index({{1, "Chainstart", std::nullopt, 1.0f}, {last, "Chainend", std::nullopt, 1.0f}});
        std::vector<std::pair<SystemId, SystemId>> links;
        for (SystemId i = 1; i < last; ++i) links.emplace_back(i, i + 1);
        const JumpGraph graph = make_graph(links);
        const RouteResult r = plan_route(&index, &graph, std::nullopt, "Chainstart", "Chainend", AvoidMode::None);
        ASSERT_EQ(r.ok(), ok) << systems;
        if (ok) {
            EXPECT_EQ(r->jumps, 5000u);
            EXPECT_EQ(r->null_sec, 4999u);
        } else {
            EXPECT_EQ(r.error(), "路径过长");
        }
    }
}

TEST(WriteRouteReply, CompactJsonInKeyOrder) {
    RouteReply reply;
    reply.path = {{30000142, "Jita", 0.945913116665f}, {1, "吉他", 0.3f}, {2, "2", 1.0f}, {3, "x", -0.1f}};
    reply.jumps = 3;
    reply.low = 1;
    reply.null_sec = 1;
    reply.strict = false;
    EXPECT_EQ(write_route_reply(reply),
              R"({"path":[{"id":30000142,"name":"Jita","sec":0.94591314},{"id":1,"name":"吉他","sec":0.3},)"
              R"({"id":2,"name":"2","sec":1.0},{"id":3,"name":"x","sec":-0.1}],"jumps":3,"low":1,"nullSec":1,)"
              R"("strict":false})");

    // Each written security reads back as the same float.
    for (const float sec : {0.945913116665f, 0.1f, -0.987654321f, 1e-7f, 0.45f}) {
        RouteReply one;
        one.path = {{1, "a", sec}};
        const auto back = nlohmann::json::parse(write_route_reply(one))["path"][0]["sec"].get<double>();
        EXPECT_EQ(static_cast<float>(back), sec);
    }
    RouteReply odd;
    odd.path = {{1, "a", std::numeric_limits<float>::quiet_NaN()}};
    EXPECT_EQ(write_route_reply(odd),
              R"({"path":[{"id":1,"name":"a","sec":null}],"jumps":0,"low":0,"nullSec":0,"strict":true})");
}

namespace {

// Jump counts from `start` by plain breadth-first search over the systems `allowed` admits.
template <class Allowed>
std::unordered_map<SystemId, std::uint32_t> bfs(const JumpGraph& graph, SystemId start, Allowed allowed) {
    std::unordered_map<SystemId, std::uint32_t> dist{{start, 0}};
    std::deque<SystemId> queue{start};
    while (!queue.empty()) {
        const SystemId here = queue.front();
        queue.pop_front();
        const auto it = graph.find(here);
        if (it == graph.end()) continue;
        for (const SystemId next : it->second) {
            if (!allowed(next) || dist.contains(next)) continue;
            dist[next] = dist[here] + 1;
            queue.push_back(next);
        }
    }
    return dist;
}

}  // namespace

TEST(ShippedMap, JitaRoutesAreShortestStargatePaths) {
    const StarMap map = open_star_map(std::filesystem::path(VELK_SOURCE_DIR) / "datas", Server::Tq);
    ASSERT_TRUE(map.index) << map.desc;
    ASSERT_TRUE(map.graph);
    const StarIndex& index = *map.index;
    const JumpGraph& graph = *map.graph;
    constexpr SystemId kJita = 30000142, kAmarr = 30002187, kDodixie = 30002659;

    const auto is_high = [&](SystemId id) {
        const auto it = index.systems.find(id);
        return it != index.systems.end() && security_class(it->second.security) == SecurityClass::High;
    };
    const auto any = bfs(graph, kJita, [](SystemId) { return true; });
    const auto high_only = bfs(graph, kJita, is_high);
    ASSERT_TRUE(any.contains(kAmarr));

    // Checks the path is a real chain of stargates from Jita to the target.
    const auto check_chain = [&](const RouteReply& reply, SystemId target) {
        ASSERT_EQ(reply.path.size(), reply.jumps + 1u);
        EXPECT_EQ(reply.path.front().id, kJita);
        EXPECT_EQ(reply.path.front().name, "吉他");  // the label: its Chinese name
        EXPECT_EQ(reply.path.back().id, target);
        for (std::size_t i = 1; i < reply.path.size(); ++i) {
            const auto& links = graph.at(reply.path[i - 1].id);
            EXPECT_NE(std::find(links.begin(), links.end(), reply.path[i].id), links.end()) << i;
        }
    };

    const RouteResult plain = plan_route(&index, &graph, std::nullopt, "Jita", "amarr", AvoidMode::None);
    ASSERT_TRUE(plain) << plain.error();
    check_chain(plain.value(), kAmarr);
    EXPECT_EQ(plain->jumps, any.at(kAmarr));

    // Under "low" a high-security route shorter than 41 jumps beats any route through avoided
    // space, so the planner must find the high-security shortest one.
    ASSERT_TRUE(high_only.contains(kDodixie));
    ASSERT_LT(high_only.at(kDodixie), 41u);
    const RouteResult safe = plan_route(&index, &graph, kJita, std::nullopt, "Dodixie", AvoidMode::Low);
    ASSERT_TRUE(safe) << safe.error();
    check_chain(safe.value(), kDodixie);
    EXPECT_EQ(safe->jumps, high_only.at(kDodixie));
    EXPECT_TRUE(safe->strict);
    EXPECT_EQ(safe->low + safe->null_sec, 0u);
}

// A bridge is one jump both ways: Alpha to Beta over the bridge Hop13 - Beta instead of the four
// stargate jumps of the detour, marked on the step it reaches; avoidance weighs its far end like
// any other; a bridge beside a stargate is not taken for it; an island is reached only by one.
TEST_F(RoutePlanner, JumpBridgesAreOneJumpAndMarked) {
    const std::vector<zid_orize::BridgeLink> bridges = {{12, 13}, {30, 9}, {5, 9}};
    const auto low = plan_route(&index_, &graph_, std::nullopt, "Alpha", "Beta", AvoidMode::Low, bridges);
    ASSERT_TRUE(low) << low.error();
    EXPECT_EQ(ids_of(low.value()), (std::vector<SystemId>{10, 13, 12}));
    EXPECT_EQ(low->jumps, 2u);
    EXPECT_TRUE(low->strict);
    EXPECT_FALSE(low->path[1].bridge);
    EXPECT_TRUE(low->path[2].bridge);
    EXPECT_EQ(write_route_reply(low.value()),
              R"({"path":[{"id":10,"name":"阿尔法","sec":1.0},{"id":13,"name":"Hop13","sec":0.6},)"
              R"({"id":12,"name":"Beta","sec":0.5,"bridge":true}],"jumps":2,"low":0,"nullSec":0,"strict":true})");
    // Without the bridges the same search takes the stargate detour.
    const auto gates = plan("Alpha", "Beta", AvoidMode::Low);
    ASSERT_TRUE(gates);
    EXPECT_EQ(gates->jumps, 4u);

    const auto island = plan_route(&index_, &graph_, std::nullopt, "Fifthsys", "Island", AvoidMode::None, bridges);
    ASSERT_TRUE(island) << island.error();
    EXPECT_EQ(ids_of(island.value()), (std::vector<SystemId>{5, 9, 30}));
    EXPECT_FALSE(island->path[1].bridge);  // 5 - 9 is a stargate as well
    EXPECT_TRUE(island->path[2].bridge);
    EXPECT_EQ(plan("Startsys", "Island").error(), "这两个星系之间没有可用星门路径");
}
