// Soak run of the real program: velkscanor in browser mode watches 50 chat logs that a "game
// client" grows by 20 lines per second in all, for 10 minutes (or the seconds given). Reports the
// lines written against the lines the program read (none may be lost or read twice), its resident
// memory at the start, after the first minute and at the end, and its CPU time per 1000 lines.
//
// usage: bench_soak [seconds, default 600] [velkscanor binary]

#include "host.hpp"

namespace {

using namespace velk::bench;

constexpr int kLogs = 50;
constexpr int kLinesPerSecond = 20;

struct Proc {
    long rss_kib = 0;
    double cpu_seconds = 0;
};

Proc sample(pid_t pid) { return Proc{status_kb(pid, "VmRSS"), cpu_secs(pid)}; }

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string bin = argc > 2 ? argv[2] : VELKSCANOR_BIN;
    g_bench_name = "bench_soak";
    char tmpl[] = "/tmp/velk-soak-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const fs::path logs = home / "Documents" / "EVE" / "logs" / "Chatlogs";
    fs::create_directories(logs);

    std::vector<fs::path> files;
    for (int i = 0; i < kLogs; ++i) {
        const std::string channel = "Intel.Soak" + std::to_string(i);
        files.push_back(logs / (channel + "_20261215_200000_9000000" + std::to_string(i) + ".txt"));
        append_bytes(files.back(), log_header(channel, "Soak Pilot", "2026.12.15 20:00:00", "-" + std::to_string(i)));
    }

    Host host = start_host({bin, "--browser", "--no-open", "--port", "0"},
                           {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                            "HOME=" + home.string(), "APPDATA=" + (home / "appdata").string(),
                            "XDG_CONFIG_HOME=" + (home / "config").string(),
                            "XDG_DATA_HOME=" + (home / "xdg-data").string(), "LANG=C.UTF-8"});
    const pid_t pid = host.pid;
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(60, 0);
    auto call = [&](const char* name, const json& body) { return velk::bench::call(client, host, name, body); };

    call("bootstrap", json::object());
    // The machine has no sound device or notification service; their failures are not the point.
    auto options = call("get_options", json::object());
    options["sound"] = false;
    options["toast"] = false;
    call("set_options", {{"options", options}});
    call("start", {{"dir", logs.string()}});
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the first pass tracks the files

    const Proc at_start = sample(pid);
    Proc after_minute = at_start;
    std::uint64_t lines_at_minute = 0;
    const char* systems[] = {"Jita", "Amarr", "Perimeter", "J5A-IX", "EI-O0O", "3-DMQT", "Dodixie", "Rens"};
    std::uint64_t written = 0;
    const auto begin = Clock::now();
    const auto step = std::chrono::microseconds(1'000'000 / kLinesPerSecond);
    auto next = begin;
    while (Clock::now() - begin < std::chrono::seconds(seconds)) {
        const std::uint64_t n = written;
        const std::string text = n % 4 == 0 ? std::string(systems[n % 8]) + " " + std::to_string(n % 30 + 1) + " reds gate camp"
                                            : "chatter line " + std::to_string(n) + " o7";
        append_line(files[n % kLogs],
               ("[ 2026.12.15 20:00:00 ] Scout " + std::to_string(n % 7) + " > " + text + "\r\n"));
        ++written;
        if (lines_at_minute == 0 && Clock::now() - begin >= std::chrono::seconds(std::min(60, seconds / 2))) {
            after_minute = sample(pid);
            lines_at_minute = written;
        }
        next += step;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));  // a few passes to read the last lines
    const Proc at_end = sample(pid);
    const auto snap = call("snapshot", json::object());
    std::uint64_t by_channel = 0;
    for (const auto& row : call("channels", json::object()))
        if (row["name"].get<std::string>().starts_with("Intel.Soak")) by_channel += row["lines"].get<std::uint64_t>();
    const std::uint64_t read = snap["stats"]["linesSeen"].get<std::uint64_t>();

    stop_host(host);
    fs::remove_all(home);

    const double lines_after = static_cast<double>(written - lines_at_minute);
    std::printf("soak: %d s, %d logs, %d lines/s\n", seconds, kLogs, kLinesPerSecond);
    std::printf("lines written %llu, read %llu (by channel %llu): %s\n", static_cast<unsigned long long>(written),
                static_cast<unsigned long long>(read), static_cast<unsigned long long>(by_channel),
                read == written && by_channel == written ? "none lost or doubled" : "MISMATCH");
    std::printf("resident memory: start %.1f MiB, after the first minute %.1f MiB, end %.1f MiB (growth %+.2f MiB)\n",
                at_start.rss_kib / 1024.0, after_minute.rss_kib / 1024.0, at_end.rss_kib / 1024.0,
                (at_end.rss_kib - after_minute.rss_kib) / 1024.0);
    std::printf("CPU: %.2f s in all, %.1f ms per 1000 lines after the first minute\n", at_end.cpu_seconds,
                lines_after > 0 ? (at_end.cpu_seconds - after_minute.cpu_seconds) * 1000.0 / lines_after * 1000.0 : 0.0);
    return read == written && by_channel == written ? 0 : 2;
}
