// How fast intel reaches the page, and what the host costs, measured on the real program in browser
// mode the way the page drives it (the url line, POST /ipc/<command>, GET /events):
//
//   1. a chat-log folder of 300 idle logs (about 12 KB of old lines each) and one intel log;
//      bootstrap with the TQ map, the watch started on the folder from a null-sec system;
//   2. idle CPU: the host's user + system time over a quiet spell, scaled to an hour;
//   3. latency: intel lines appended to the intel log at random moments, each naming another system
//      near the player; from each write to its "intel" event, and to its row in snapshot's threats;
//   4. an hour of chat compressed into a minute or so (intel and Local lines), then the host's
//      resident memory.
//
// usage: bench_latency [--bin velkscanor] [--samples N] [--idle-secs S] [--hour-lines N] [--seed N]
#include "host.hpp"

#include <random>

namespace {

using namespace velk::bench;

constexpr int kIdleLogs = 300;

struct Args {
    std::string bin = VELKSCANOR_BIN;
    int samples = 100;
    int idle_secs = 60;
    int hour_lines = 3600;  // an hour of a busy intel channel and Local together
    unsigned seed = 19;
};

Host start_host(const Args& args, const fs::path& root) {
    const std::string home = (root / "home").string();
    return velk::bench::start_host({args.bin, "--browser", "--no-open", "--port", "0"},
                                   {
                                       "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                                       "HOME=" + home,
                                       "APPDATA=" + (root / "appdata").string(),
                                       "XDG_CONFIG_HOME=" + (root / "config").string(),
                                       "XDG_DATA_HOME=" + (root / "data").string(),
                                       "LANG=C.UTF-8",
                                   });
}

Args parse_args(int argc, char** argv) {
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--bin") args.bin = value;
        else if (key == "--samples") args.samples = std::stoi(value);
        else if (key == "--idle-secs") args.idle_secs = std::stoi(value);
        else if (key == "--hour-lines") args.hour_lines = std::stoi(value);
        else if (key == "--seed") args.seed = static_cast<unsigned>(std::stoul(value));
        else die("unknown option " + key);
    }
    if (argc % 2 == 0) die("usage: bench_latency [--bin P] [--samples N] [--idle-secs S] [--hour-lines N] [--seed N]");
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    g_bench_name = "bench_latency";
    const Args args = parse_args(argc, argv);
    std::string tmpl = (fs::temp_directory_path() / "velk-bench-latency-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    const fs::path logs = root / "home" / "Documents" / "EVE" / "logs" / "Chatlogs";
    fs::create_directories(logs);

    std::string idle = log_header("Corp");
    for (int i = 0; i < 80; ++i) {
        idle += utf16le("[ 2026.11.01 12:00:00 ] Pilot " + std::to_string(i) + " > fleet forming up at the usual spot, x up\r\n");
    }
    for (int i = 0; i < kIdleLogs; ++i) {
        std::ofstream(logs / ("Corp_20261101_" + std::to_string(100000 + i) + ".txt"), std::ios::binary) << idle;
    }
    const fs::path intel_log = logs / "Intel.Alpha_20261215_200000_90000001.txt";
    const fs::path local_log = logs / "Local_20261215_200000_90000001.txt";
    std::ofstream(intel_log, std::ios::binary) << log_header("Intel.Alpha");
    std::ofstream(local_log, std::ios::binary) << log_header("Local");

    const Host host = start_host(args, root);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(60, 0);

    json boot = call(client, host, "bootstrap", {{"sde", "tq"}});
    json options = boot["options"];
    options["sound"] = false;
    options["toast"] = false;
    call(client, host, "set_options", {{"options", options}});
    call(client, host, "start", {{"dir", logs.string()}, {"at", "EI-O0O"}});
    const json near = call(client, host, "neighborhood", {{"radius", 15}});
    std::vector<std::pair<long, std::string>> systems;
    for (const json& node : near["nodes"]) {
        const std::string name = node["name"];
        // Null-sec names (like "J5A-IX") read as nothing but themselves.
        if (!node["isMe"].get<bool>() && std::regex_match(name, std::regex("[A-Z0-9]{1,5}-[A-Z0-9]{1,5}")))
            systems.emplace_back(node["id"].get<long>(), name);
    }
    std::mt19937 rng(args.seed);
    std::shuffle(systems.begin(), systems.end(), rng);
    if (static_cast<int>(systems.size()) < args.samples) die("only " + std::to_string(systems.size()) + " systems near the player");

    EventLog events;
    std::atomic<bool> connected{false};
    std::thread(read_events, host.port, host.token, std::ref(events), std::ref(connected)).detach();
    while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Quiet: no line is written while the host idles.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu_before = cpu_secs(host.pid);
    std::this_thread::sleep_for(std::chrono::seconds(args.idle_secs));
    const double idle_cpu = cpu_secs(host.pid) - cpu_before;
    const long rss_idle = status_kb(host.pid, "VmRSS");

    std::vector<double> to_event;
    std::vector<double> to_row;
    int missed = 0;
    std::uniform_int_distribution<int> pause_ms(50, 1500);
    for (int i = 0; i < args.samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
        const auto& [id, name] = systems[static_cast<std::size_t>(i)];
        const std::string text = name + " " + std::to_string(2 + i % 20) + "红 sample " + std::to_string(i);
        const auto written = Clock::now();
        append_line(intel_log, "[ " + stamp() + " ] Scout Two > " + text + "\r\n");
        std::optional<Clock::time_point> row_at;
        while (!row_at && Clock::now() - written < std::chrono::seconds(5)) {
            const json snap = call(client, host, "snapshot", json::object());
            for (const json& row : snap["threats"]) {
                if (row["systemId"].get<long>() == id) row_at = Clock::now();
            }
            if (!row_at) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto event_at = events.wait_for(text, std::chrono::seconds(5));
        if (!event_at || !row_at) {
            ++missed;
            continue;
        }
        to_event.push_back(std::chrono::duration<double, std::milli>(*event_at - written).count());
        to_row.push_back(std::chrono::duration<double, std::milli>(*row_at - written).count());
    }
    const long rss_after_samples = status_kb(host.pid, "VmRSS");

    // An hour of chat at once: every tenth line intel, the rest Local chatter.
    const auto load_start = Clock::now();
    for (int i = 0; i < args.hour_lines; ++i) {
        const auto& [id, name] = systems[static_cast<std::size_t>(i) % systems.size()];
        if (i % 10 == 0) {
            append_line(intel_log, "[ " + stamp() + " ] Scout Three > " + name + " " + std::to_string(1 + i % 30) + " hour " +
                                  std::to_string(i) + "\r\n");
        } else {
            append_line(local_log, "[ " + stamp() + " ] Pilot " + std::to_string(i % 97) + " > o7 anyone up for a roam " +
                                  std::to_string(i) + "\r\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double load_secs = std::chrono::duration<double>(Clock::now() - load_start).count();
    const long rss_hour = status_kb(host.pid, "VmRSS");
    const long hwm = status_kb(host.pid, "VmHWM");

    std::printf("binary: %s\n", args.bin.c_str());
    std::printf("logs watched: %d idle + intel + Local; map: tq\n", kIdleLogs);
    std::printf("idle CPU: %.3f s over %d s = %.1f s per hour\n", idle_cpu, args.idle_secs,
                idle_cpu * 3600.0 / args.idle_secs);
    std::printf("write -> \"intel\" event: p50 %.1f ms, p95 %.1f ms, max %.1f ms (%zu samples, %d missed)\n",
                percentile(to_event, 0.5), percentile(to_event, 0.95), percentile(to_event, 1.0), to_event.size(), missed);
    std::printf("write -> snapshot row:    p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", percentile(to_row, 0.5),
                percentile(to_row, 0.95), percentile(to_row, 1.0));
    std::printf("RSS: %.1f MB idle, %.1f MB after the samples, %.1f MB after %d lines in %.0f s (peak %.1f MB)\n",
                rss_idle / 1024.0, rss_after_samples / 1024.0, rss_hour / 1024.0, args.hour_lines, load_secs,
                hwm / 1024.0);
    std::fflush(stdout);

    ::kill(host.pid, SIGTERM);
    int status = 0;
    ::waitpid(host.pid, &status, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    std::_Exit(missed == 0 ? 0 : 1);
}
