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
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kIdleLogs = 300;

struct Args {
    std::string bin = VELKSCANOR_BIN;
    int samples = 100;
    int idle_secs = 60;
    int hour_lines = 3600;  // an hour of a busy intel channel and Local together
    unsigned seed = 19;
};

pid_t g_host = -1;  // ended with the bench, also when it fails

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_latency: %s\n", what.c_str());
    if (g_host > 0) ::kill(g_host, SIGTERM);
    std::exit(1);
}

// UTF-16LE of UTF-8 text, as the game writes its logs (the text here is ASCII and CJK only).
std::string utf16le(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) cp = c & 0x07, extra = 3;
        else if (c >= 0xE0) cp = c & 0x0F, extra = 2;
        else if (c >= 0xC0) cp = c & 0x1F, extra = 1;
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>((cp >> 8) & 0xFF));
    }
    return out;
}

std::string header(const std::string& channel) {
    return "\xFF\xFE" + utf16le("\r\n\r\n        ---------------------------------------------------------------\r\n\r\n"
                                "          Channel ID:      -69999999\r\n          Channel Name:    " +
                                channel +
                                "\r\n          Listener:        Pilot One\r\n          Session started: "
                                "2026.12.15 20:00:00\r\n"
                                "        ---------------------------------------------------------------\r\n\r\n");
}

std::string stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y.%m.%d %H:%M:%S", &t);
    return buf;
}

void append(const fs::path& file, const std::string& utf8_line) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << utf16le(utf8_line);
}

struct Host {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

Host start_host(const Args& args, const fs::path& root) {
    const std::string home = (root / "home").string();
    std::vector<std::string> env_text = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + home,
        "APPDATA=" + (root / "appdata").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "LANG=C.UTF-8",
    };
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {args.bin, "--browser", "--no-open", "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    Host host;
    if (posix_spawn(&host.pid, args.bin.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        die("cannot start " + args.bin);
    g_host = host.pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
        die("no url line: " + line);
    host.port = std::stoi(m[1]);
    host.token = m[2];
    return host;
}

json call(httplib::Client& client, const Host& host, const std::string& command, const json& body) {
    auto reply = client.Post("/ipc/" + command, {{"X-Velk-Token", host.token}}, body.dump(), "application/json");
    if (!reply || reply->status != 200) die(command + ": no answer");
    json answer = json::parse(reply->body);
    if (!answer.value("ok", false)) die(command + ": " + answer.dump());
    return answer["value"];
}

// Resident memory and CPU time of a process, from /proc.
long status_kb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

double cpu_secs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // Fields 14 and 15 of the whole line (utime, stime) are 12 and 13 after the name.
    const double ticks = std::stod(fields.at(11)) + std::stod(fields.at(12));
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The "intel" events as they arrive, by the text of each entry.
class EventLog {
public:
    void arrived(const std::string& text) {
        std::lock_guard lock(mutex_);
        at_.emplace(text, Clock::now());
        wake_.notify_all();
    }
    std::optional<Clock::time_point> wait_for(const std::string& text, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, limit, [&] { return at_.count(text) > 0; })) return std::nullopt;
        return at_[text];
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Clock::time_point> at_;
};

void read_events(int port, std::string token, EventLog& log, std::atomic<bool>& connected) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(3600, 0);
    std::string buffer;
    std::string event;
    client.Get("/events?token=" + token, [&](const char* data, std::size_t n) {
        connected = true;
        buffer.append(data, n);
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            const std::string line = buffer.substr(0, end);
            if (line.rfind("event: ", 0) == 0) event = line.substr(7);
            if (line.rfind("data: ", 0) == 0 && event == "intel") {
                for (const json& entry : json::parse(line.substr(6))) log.arrived(entry.value("text", ""));
            }
        }
        return true;
    });
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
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
    const Args args = parse_args(argc, argv);
    std::string tmpl = (fs::temp_directory_path() / "velk-bench-latency-XXXXXX").string();
    const fs::path root = ::mkdtemp(tmpl.data());
    const fs::path logs = root / "home" / "Documents" / "EVE" / "logs" / "Chatlogs";
    fs::create_directories(logs);

    std::string idle = header("Corp");
    for (int i = 0; i < 80; ++i) {
        idle += utf16le("[ 2026.11.01 12:00:00 ] Pilot " + std::to_string(i) + " > fleet forming up at the usual spot, x up\r\n");
    }
    for (int i = 0; i < kIdleLogs; ++i) {
        std::ofstream(logs / ("Corp_20261101_" + std::to_string(100000 + i) + ".txt"), std::ios::binary) << idle;
    }
    const fs::path intel_log = logs / "Intel.Alpha_20261215_200000_90000001.txt";
    const fs::path local_log = logs / "Local_20261215_200000_90000001.txt";
    std::ofstream(intel_log, std::ios::binary) << header("Intel.Alpha");
    std::ofstream(local_log, std::ios::binary) << header("Local");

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
        append(intel_log, "[ " + stamp() + " ] Scout Two > " + text + "\r\n");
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
            append(intel_log, "[ " + stamp() + " ] Scout Three > " + name + " " + std::to_string(1 + i % 30) + " hour " +
                                  std::to_string(i) + "\r\n");
        } else {
            append(local_log, "[ " + stamp() + " ] Pilot " + std::to_string(i % 97) + " > o7 anyone up for a roam " +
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
