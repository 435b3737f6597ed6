// One watch pass over a chat-log folder of 5,000 idle logs and one growing log, against a reference
// pass that lists the folder and reads every tracked log's header and tail on every pass.
#include "state.hpp"
#include "watch.hpp"

#include <rod_aru/discover.hpp>
#include <rod_aru/tail.hpp>

#include <benchmark/benchmark.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <unordered_set>

namespace {

namespace fs = std::filesystem;

constexpr int kIdleLogs = 5000;

std::string utf16le(const std::string& utf8) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    std::string out;
    for (int i = 0; i < u.length(); ++i) {
        out.push_back(static_cast<char>(u.charAt(i) & 0xFF));
        out.push_back(static_cast<char>(u.charAt(i) >> 8));
    }
    return out;
}

std::string log_text(const std::string& channel, int lines) {
    std::string text =
        "\r\n\r\n        ---------------------------------------------------------------\r\n\r\n"
        "          Channel ID:      -1\r\n          Channel Name:    " + channel +
        "\r\n          Listener:        Tester\r\n          Session started: 2026.12.15 12:00:00\r\n"
        "        ---------------------------------------------------------------\r\n\r\n";
    for (int i = 0; i < lines; ++i) {
        text += "[ 2026.12.15 12:00:00 ] Pilot " + std::to_string(i) + " > Jita 5 reds gate camp, clear soon o7\r\n";
    }
    return "\xFF\xFE" + utf16le(text);
}

// The folder, the settings folder and a state with the shipped TQ map, made once.
struct Fixture {
    fs::path root;
    fs::path logs;
    fs::path growing;
    velk::Scanor state{velk::initial_shared(velk::Options{})};
    int line = 0;

    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "velk-bench-watch-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        logs = root / "Chatlogs";
        fs::create_directories(logs);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "xdg-data").c_str(), 1);
        // Idle logs of about 12 KB each: longer than one header read, as old logs are.
        const std::string idle = log_text("Corp", 80);
        for (int i = 0; i < kIdleLogs; ++i) {
            std::ofstream(logs / ("Corp_20261101_" + std::to_string(100000 + i) + ".txt"), std::ios::binary) << idle;
        }
        growing = logs / "Intel.Alpha_20261215_120000_1.txt";
        std::ofstream(growing, std::ios::binary) << log_text("Intel.Alpha", 0);

        eve_sde::StarMap map = eve_sde::open_star_map(fs::path(VELK_SOURCE_DIR) / "datas", eve_sde::Server::Tq);
        if (!map.index) {
            std::fprintf(stderr, "no shipped map: %s\n", map.desc.c_str());
            std::exit(1);
        }
        auto s = state.lock();
        s->options.sound = false;
        s->options.toast = false;
        s->server = eve_sde::Server::Tq;
        s->star_index = map.index;
        velk::install_stargates(*s, map.graph, eve_sde::Server::Tq);
        s->running = true;
        // A folder is trusted to be unchanged only once its time stamp has settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // What the game writes between two passes.
    void grow() {
        std::ofstream(growing, std::ios::binary | std::ios::app)
            << utf16le("[ 2026.12.15 12:01:00 ] Scout " + std::to_string(line++) + " > Jita 3 reds\r\n");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_WatchPass(benchmark::State& bench) {
    Fixture& f = fixture();
    velk::IntelWatch watch(velk::WatchInputs{nullptr, {f.logs}, true, f.state, {}}, velk::claim_watch_generation());
    if (!watch.run_pass()) bench.SkipWithError("watch ended");  // tracks every log
    for (auto _ : bench) {
        bench.PauseTiming();
        f.grow();
        bench.ResumeTiming();
        benchmark::DoNotOptimize(watch.run_pass());
    }
    bench.counters["logs"] = kIdleLogs + 1;
}

// The file work of a pass that lists every folder and reads every log's channel name and new bytes.
void BM_ReferencePass(benchmark::State& bench) {
    Fixture& f = fixture();
    std::vector<rod_aru::TrackedLog> tracked;
    std::unordered_set<std::string> paths;
    const auto track = [&] {
        for (const fs::path& path : rod_aru::list_chatlog_files(f.logs)) {
            if (paths.count(path.native())) continue;
            auto log = rod_aru::open_tracked_log(path);
            if (!log) continue;
            paths.insert(path.native());
            tracked.push_back(std::move(log.value()));
        }
    };
    track();
    std::size_t messages = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        f.grow();
        bench.ResumeTiming();
        track();
        for (rod_aru::TrackedLog& log : tracked) {
            const std::string name = rod_aru::read_channel_name(log.path);
            benchmark::DoNotOptimize(name.data());
            auto read = rod_aru::read_new_messages(log);
            if (read) messages += read->size();
        }
    }
    if (messages < static_cast<std::size_t>(bench.iterations())) bench.SkipWithError("growing log not read");
    bench.counters["logs"] = kIdleLogs + 1;
}

// Keeps each benchmark's time per pass so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio() const {
        const auto ours = seconds_.find("BM_WatchPass");
        const auto reference = seconds_.find("BM_ReferencePass");
        if (ours == seconds_.end() || reference == seconds_.end() || ours->second <= 0) return;
        std::printf("reference pass / watch pass: %.1f times\n", reference->second / ours->second);
    }

private:
    std::map<std::string, double> seconds_;
};

BENCHMARK(BM_WatchPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferencePass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
