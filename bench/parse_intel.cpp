// The whole per-message intel path on the shipped TQ dictionary: the noise test, then
// normalisation, system matching, count, side, category and confidence for the lines that pass;
// and the same with the watch's jump search from the player's system to the systems named, over
// the stargates alone and with a network of 200 jump bridges beside them.
#include <eve_sde/star_map.hpp>
#include <zid_orize/bridges.hpp>
#include <zid_orize/fusion.hpp>
#include <zid_orize/parse.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include <string_view>

namespace {

struct Line {
    std::string_view speaker;
    std::string_view text;
};

// Realistic intel-channel traffic: Chinese, English and mixed reports, clears, chatter, a
// banner and an advert, full-width and traditional forms, emoji.
constexpr std::array<Line, 40> kCorpus = {{
    {"情报员A", "3-DMQT 30红堵门"},
    {"Scout One", "J5A-IX 5 reds gate camp"},
    {"情报员B", "HED-GP 红 12 收割 往 4-EP12"},
    {"Picket", "M-OEE8 clear"},
    {"情报员C", "EC-P8R 清了"},
    {"Picket", "1DQ1-A 20+ hostiles inbound from T5ZI-S"},
    {"情报员D", "49-U6U 满编 red 往北"},
    {"Scout Two", "F-9PXR neut x3 bubbled on PR-8CA gate"},
    {"情报员E", "ＬＢＶ－Ｑ１　３红　蹲站"},
    {"情报员F", "C-DHON 5個紅 過門 往 Z-8Q65"},
    {"Scout Three", "YLS8-J small gang roaming, 8 ships"},
    {"情报员G", "4DS-OI 一队 跳桥"},
    {"Picket", "9NI-FW 2 blues docked"},
    {"情报员H", "RV5-DW 有人吗"},
    {"Scout Four", "5-9L3H >> X5O1-L big fleet heading south"},
    {"情报员I", "68FT-6 求支援 4红 抓人"},
    {"Picket", "6VDT-H \U0001F525\u2694\uFE0F 15 hostiles gatecamp"},
    {"情报员J", "9-HM04 虫洞 3个"},
    {"Scout Five", "KLYN-8 hostiles in w-space, hole near sun"},
    {"情报员K", "B2-UQW 安全"},
    {"Picket", "DVN6-0 NIDJ-K 2 reds each"},
    {"EVE System", "频道更换为本地：Jita*"},
    {"情报员L", "频道欢迎：本频道只报情报"},
    {"Recruiter", "Recruiting now! join our corp, discord.gg/abcd"},
    {"情报员M", "OCU4-R 红名 7 往 NTV0-1 移动"},
    {"Scout Six", "G96R-F all clear"},
    {"情报员N", "3AE-CP 2500红"},
    {"Picket", "A-J6SN 红0 10+"},
    {"情报员O", "QY6-RK 蓝 3 帮忙"},
    {"Scout Seven", "NZG-LF 1 neut cloaky"},
    {"情报员P", "X40H-9 几个红 扫人"},
    {"Picket", "49-0LI gone"},
    {"情报员Q", "OJ-CT4 X6AB-Y EJ-5X2 全是红 满队"},
    {"Scout Eight", "R-KZK7 wing of bombers warping"},
    {"情报员R", "lkz-cy 3 红 门口"},
    {"Picket", "Jita 4-4 market is busy today"},
    {"情报员S", "吃饭了没"},
    {"Scout Nine", "AC-7LZ 6x hostile camping station"},
    {"情报员T", "4GSZ-1 敌对 5 人 蹲点"},
    {"Picket", "GSO-SR XJP-Y7 5C-RPA pvp fleet 30 guys"},
}};

struct Fixture {
    eve_sde::StarMap map;

    Fixture() {
        map = eve_sde::open_star_map(std::filesystem::path(VELK_SOURCE_DIR) / "datas",
                                     eve_sde::Server::Tq);
        if (!map.index) {
            std::fprintf(stderr, "no shipped TQ map: %s\n", map.desc.c_str());
            std::exit(1);
        }
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// One message per iteration, cycling through the corpus, so the median over repetitions is
// the time per message.
void BM_PerMessage(benchmark::State& state) {
    const zid_orize::Dictionary& dictionary = fixture().map.index->dictionary;
    std::size_t i = 0;
    std::size_t reports = 0;
    for (auto _ : state) {
        const Line& line = kCorpus[i];
        i = (i + 1) % kCorpus.size();
        if (zid_orize::is_noise_message(line.speaker, line.text)) continue;
        auto r = zid_orize::parse_intel(line.text, dictionary);
        reports += r.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["reports_per_msg"] =
        static_cast<double>(reports) / static_cast<double>(state.iterations());
}

// 1DQ1-A, in the north's null-sec, where the corpus's systems are.
constexpr zid_orize::SystemId kPosition = 30004759;

// `count` bridges between null-sec systems that have stargates, drawn by a fixed seed, so that
// every run measures the same network.
std::vector<zid_orize::BridgeLink> bridge_network(const eve_sde::StarMap& map, std::size_t count) {
    std::vector<zid_orize::SystemId> null_sec;
    for (const auto& [id, links] : *map.graph) {
        const auto it = map.index->systems.find(id);
        if (it != map.index->systems.end() && it->second.security <= 0.0f && !links.empty()) null_sec.push_back(id);
    }
    std::sort(null_sec.begin(), null_sec.end());
    std::mt19937 random(2026);
    std::uniform_int_distribution<std::size_t> pick(0, null_sec.size() - 1);
    std::vector<zid_orize::BridgeLink> links;
    while (links.size() < count) {
        const zid_orize::BridgeLink l{null_sec[pick(random)], null_sec[pick(random)]};
        if (l.from != l.to) links.push_back(l);
    }
    return links;
}

// Parsing and the search the watch runs for each message with reports (limit 255, ended once the
// systems named have their distances); the argument is the number of bridges.
void BM_PerMessageWithJumps(benchmark::State& state) {
    const eve_sde::StarMap& map = fixture().map;
    const zid_orize::JumpGraph graph =
        zid_orize::with_bridges(*map.graph, bridge_network(map, static_cast<std::size_t>(state.range(0))));
    std::size_t i = 0;
    std::size_t reached = 0;
    for (auto _ : state) {
        const Line& line = kCorpus[i];
        i = (i + 1) % kCorpus.size();
        if (zid_orize::is_noise_message(line.speaker, line.text)) continue;
        const auto reports = zid_orize::parse_intel(line.text, map.index->dictionary);
        if (reports.empty()) continue;
        std::vector<zid_orize::SystemId> named;
        for (const auto& r : reports) named.push_back(r.system_id);
        const auto distances = zid_orize::nearest_start_distances(graph, {kPosition}, 255, named);
        for (const auto id : named) reached += distances.count(id);
        benchmark::DoNotOptimize(distances);
    }
    state.counters["reached_per_msg"] = static_cast<double>(reached) / static_cast<double>(state.iterations());
}

// The jump search one message with reports costs: from the one position (Arg 0), or from the
// nearest of 1, 2 or 3 characters at once (1DQ1-A, Jita, Amarr), to the systems the message names.
void BM_JumpSearchPerMessage(benchmark::State& state) {
    const eve_sde::StarMap& map = fixture().map;
    std::vector<std::vector<zid_orize::SystemId>> named;
    for (const Line& line : kCorpus) {
        std::vector<zid_orize::SystemId> ids;
        for (const zid_orize::IntelReport& r : zid_orize::parse_intel(line.text, map.index->dictionary)) ids.push_back(r.system_id);
        if (!ids.empty()) named.push_back(std::move(ids));
    }
    const std::vector<zid_orize::SystemId> all_starts = {30004759, 30000142, 30002187};
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::vector<zid_orize::SystemId> starts(all_starts.begin(), all_starts.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(count, 1)));
    std::size_t i = 0;
    for (auto _ : state) {
        const std::vector<zid_orize::SystemId>& targets = named[i];
        i = (i + 1) % named.size();
        if (count == 0) {
            benchmark::DoNotOptimize(zid_orize::jump_distances_to(*map.graph, starts[0], 255, targets));
        } else {
            benchmark::DoNotOptimize(zid_orize::nearest_start_distances(*map.graph, starts, 255, targets));
        }
    }
}

}  // namespace

BENCHMARK(BM_PerMessageWithJumps)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_PerMessage)->Unit(benchmark::kMicrosecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_JumpSearchPerMessage)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
