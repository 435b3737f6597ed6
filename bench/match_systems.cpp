// The system-name matcher on the shipped TQ dictionary over a corpus of intel lines, against the
// straightforward per-entry substring scan. VELK_BENCH_DATAS names another data folder and
// VELK_BENCH_LINES another corpus (one message a line).
#include <eve_sde/star_map.hpp>
#include <zid_orize/dict.hpp>

#include "../libs/zid-orize/tests/reference_match.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Loads the TQ star map and the corpus once, then checks that both matchers give the same hits on
// every line before any timing, so the two benchmarks compare equal work.
struct Fixture {
    eve_sde::StarMap map;
    std::vector<std::string> lines;

    Fixture() {
        const std::filesystem::path root(VELK_SOURCE_DIR);
        const char* datas = std::getenv("VELK_BENCH_DATAS");
        const char* corpus = std::getenv("VELK_BENCH_LINES");
        // Either environment variable overrides its default under the source tree; a corpus file
        // that cannot be opened just leaves `lines` empty.
        map = eve_sde::open_star_map(datas ? std::filesystem::path(datas) : root / "datas", eve_sde::Server::Tq);
        std::ifstream in(corpus ? std::filesystem::path(corpus) : root / "tests" / "data" / "intel_lines.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // An empty corpus or a map without an index ends the run here, before any timing.
        if (!map.index || lines.empty()) {
            std::fprintf(stderr, "no shipped map or corpus: %s\n", map.desc.c_str());
            std::exit(1);
        }
        for (const auto& line : lines) {
            if (zid_orize::match_systems(map.index->dictionary, line) !=
                zid_orize::reference::match_systems(map.index->dictionary, line)) {
                std::fprintf(stderr, "matchers disagree on: %s\n", line.c_str());
                std::exit(1);
            }
        }
    }
};

// A function-local static, so the costly load and agreement check run once, on the first benchmark
// to call it, and both benchmarks share the result.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// `Match` is the matcher's address, so each instantiation calls one matcher directly; one
// iteration is a full pass over every corpus line.
template <auto Match>
void run(benchmark::State& state) {
    const Fixture& f = fixture();
    std::size_t hits = 0;
    for (auto _ : state) {
        for (const auto& line : f.lines) {
            auto h = Match(f.map.index->dictionary, line);
            hits += h.size();
            benchmark::DoNotOptimize(h);
        }
    }
    // Items are lines, so the reported rate is per line: 1,000 iterations over 500 lines count
    // 500,000 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.lines.size()));
    // Hits per pass, which is the same for both matchers since the fixture proved they agree.
    state.counters["hits_per_pass"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_Automaton(benchmark::State& state) { run<&zid_orize::match_systems>(state); }
void BM_Reference(benchmark::State& state) { run<&zid_orize::reference::match_systems>(state); }

}  // namespace

BENCHMARK(BM_Automaton)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
