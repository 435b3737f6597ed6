// The map overlays on full-size files: heat trends over a day's history of 400 snapshots of 5,400
// systems, and the sovereignty layer answered from a cached sov.json of 5,400 held systems.
#include "services/heat.hpp"
#include "services/sov.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
using namespace velk::services;

// System ids run from 30000000 to 30005399; `kNow` is a fixed clock so results do not depend on
// the day.
constexpr int kSystems = 5400;
constexpr int kSnapshots = 400;
constexpr std::int64_t kNow = 1'800'000'000;

// Snapshots are 200 s apart, from kNow - 80,000 to kNow - 200; each system gets a count from 0 to
// 39, and the fixed seed makes every run measure the same text.
std::string make_history() {
    std::mt19937 rng(1);
    std::vector<HeatSnap> history;
    for (int i = 0; i < kSnapshots; ++i) {
        HeatSnap snap;
        snap.t = kNow - (kSnapshots - i) * 200;
        for (int s = 0; s < kSystems; ++s) snap.s.emplace_back(std::to_string(30000000 + s), rng() % 40);
        history.push_back(std::move(snap));
    }
    return write_heat_history(history);
}

// Sets APPDATA for the whole process to a fresh temporary folder and returns the "eve-scanor" path
// under it, which the caller must create.
fs::path temp_app_data() {
    std::string tmpl = (fs::temp_directory_path() / "velk-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", root.c_str(), 1);
    return root / "eve-scanor";
}

void BM_HeatTrendsFullHistory(benchmark::State& state) {
    // The history is serialised once outside the loop, so only parsing it and computing the trends
    // are timed.
    const std::string text = make_history();
    state.counters["history_MB"] = static_cast<double>(text.size()) / 1e6;
    for (auto _ : state) {
        auto rows = heat_trends_from(text, 3600, [](std::uint32_t id) { return std::to_string(id); });
        if (rows.size() != kTrendRows) state.SkipWithError("expected ten rows");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_HeatTrendsFullHistory)->Unit(benchmark::kMillisecond);

void BM_SovMapCached(benchmark::State& state) {
    const fs::path dir = temp_app_data();
    fs::create_directories(dir);
    std::string text = "{\"updated\":" + std::to_string(kNow) + ",\"systems\":{";
    for (int s = 0; s < kSystems; ++s) {
        if (s) text += ',';
        // Alliance ids cycle through 1,200 values, so alliances 0 to 599 hold five systems each
        // and 600 to 1199 hold four.
        const int alliance = 99000000 + s % 1200;
        text += "\"" + std::to_string(30000000 + s) + "\":{\"a\":" + std::to_string(alliance) + ",\"n\":\"Alliance " +
                std::to_string(alliance) + "\",\"f\":0}";
    }
    text += "},\"alliances\":{";
    for (int a = 0; a < 1200; ++a) {
        if (a) text += ',';
        text += "\"" + std::to_string(99000000 + a) + "\":\"Alliance " + std::to_string(99000000 + a) + "\"";
    }
    text += "}}";
    std::ofstream(dir / "sov.json", std::ios::binary) << text;
    state.counters["cache_KB"] = static_cast<double>(text.size()) / 1e3;
    for (auto _ : state) {
        // The clock reads 60 s after the file's "updated" time; a reply whose size differs from
        // the written file marks the run as failed.
        auto reply = sov_map(eve_sde::Server::Tq, false, [] { return kNow + 60; });
        if (!reply || reply->size() != text.size()) state.SkipWithError("the cache was not served");
        benchmark::DoNotOptimize(reply);
    }
    // Removes the whole mkdtemp folder, the parent of `dir`.
    fs::remove_all(dir.parent_path());
}
BENCHMARK(BM_SovMapCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
