#pragma once
// What the benchmarks that drive the real program share: chat-log text as the game writes it, the
// program started in browser mode and called over its loopback protocol (the url line,
// POST /ipc/<command>, GET /events), and its costs read from /proc.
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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velk::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The program a benchmark started, ended with it also when it fails.
inline pid_t g_host = -1;
inline const char* g_bench_name = "bench";

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", g_bench_name, what.c_str());
    if (g_host > 0) ::kill(g_host, SIGTERM);
    std::exit(1);
}

// UTF-16LE of UTF-8 text, as the game writes its logs (the text here is ASCII and CJK only).
inline std::string utf16le(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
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

// The start of a chat log, byte order mark included, as the game writes it when a channel opens.
inline std::string log_header(const std::string& channel, const std::string& listener = "Pilot One",
                              const std::string& session_started = "2026.12.15 20:00:00",
                              const std::string& channel_id = "-69999999") {
    return "\xFF\xFE" + utf16le("\r\n\r\n        ---------------------------------------------------------------\r\n\r\n"
                                "          Channel ID:      " + channel_id + "\r\n          Channel Name:    " +
                                channel + "\r\n          Listener:        " + listener +
                                "\r\n          Session started: " + session_started +
                                "\r\n        ---------------------------------------------------------------\r\n\r\n");
}

// A time in the game's own form and zone (UTC): "2026.12.15 20:00:00", or with `format` another.
inline std::string game_time(std::time_t at, const char* format = "%Y.%m.%d %H:%M:%S") {
    std::tm t{};
    gmtime_r(&at, &t);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &t);
    return std::string(buf, n);
}

inline std::string stamp() { return game_time(std::time(nullptr)); }

// Appends bytes as they are to a file, as the game does (it never rewrites a log).
inline void append_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Appends one line of UTF-8 text, in the log's UTF-16LE.
inline void append_line(const fs::path& file, const std::string& utf8_line) { append_bytes(file, utf16le(utf8_line)); }

struct Host {
    pid_t pid = -1;  // the process started (under Wine: the script that runs it)
    int port = 0;
    std::string token;
};

// Starts the program with exactly this environment and reads its url line.
inline Host start_host(std::vector<std::string> argv_text, std::vector<std::string> env_text) {
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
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
    if (posix_spawn(&host.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        die("cannot start " + argv_text[0]);
    g_host = host.pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's line end
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
        die("no url line: " + line);
    host.port = std::stoi(m[1]);
    host.token = m[2];
    return host;
}

// Asks the program to end (SIGTERM), waits up to `limit` for it, then kills it.
inline void stop_host(Host& host, std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (host.pid <= 0) return;
    ::kill(host.pid, SIGTERM);
    const auto until = Clock::now() + limit;
    int status = 0;
    while (::waitpid(host.pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= until) {
            ::kill(host.pid, SIGKILL);
            ::waitpid(host.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    host.pid = -1;
    g_host = -1;
}

// One command over POST /ipc/<command>; its value, or the bench ends on an error.
inline json call(httplib::Client& client, const Host& host, const std::string& command, const json& body) {
    auto reply = client.Post("/ipc/" + command, {{"X-Velk-Token", host.token}}, body.dump(), "application/json");
    if (!reply || reply->status != 200) die(command + ": no answer");
    json answer = json::parse(reply->body);
    if (!answer.value("ok", false)) die(command + ": " + answer.dump());
    return answer["value"];
}

// A field of /proc/<pid>/status ("VmRSS", "voluntary_ctxt_switches", …); -1 when missing.
inline long proc_status(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
}

inline long status_kb(pid_t pid, const std::string& key) {
    return proc_status("/proc/" + std::to_string(pid) + "/status", key);
}

// User + system time of a whole process, every thread it had included, in seconds.
inline double cpu_secs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    // Fields 14 and 15 of the whole line (utime, stime) are 12 and 13 after the name.
    if (fields.size() < 13) return 0;
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary + involuntary) of each thread of a process, by thread id.
inline std::map<long, long> thread_switches(pid_t pid) {
    std::map<long, long> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string status = (it->path() / "status").string();
        const long voluntary = proc_status(status, "voluntary_ctxt_switches");
        const long involuntary = proc_status(status, "nonvoluntary_ctxt_switches");
        if (voluntary >= 0 && involuntary >= 0) out[std::stol(it->path().filename().string())] = voluntary + involuntary;
    }
    return out;
}

// The wake-ups of a process over a spell: sampled now and then, so that a thread that starts
// within the spell counts from its start and one that ends counts up to its last sample.
class WakeupCount {
public:
    explicit WakeupCount(pid_t pid) : pid_(pid), first_(thread_switches(pid)), last_(first_) {}
    void sample() {
        for (const auto& [tid, n] : thread_switches(pid_)) {
            if (!last_.count(tid) && !first_.count(tid)) first_[tid] = 0;  // born within the spell
            last_[tid] = n;
        }
    }
    long total() const {
        long sum = 0;
        for (const auto& [tid, n] : last_) sum += n - first_.at(tid);
        return sum;
    }
    // Threads seen within the spell that are gone at its end.
    int ended() const {
        const auto now = thread_switches(pid_);
        int gone = 0;
        for (const auto& entry : last_) gone += now.count(entry.first) ? 0 : 1;
        return gone;
    }

private:
    pid_t pid_;
    std::map<long, long> first_;
    std::map<long, long> last_;
};

// The events as they arrive, by what each names (see read_events).
class EventLog {
public:
    void arrived(const std::string& text) {
        std::lock_guard lock(mutex_);
        at_.emplace(text, Clock::now());
        wake_.notify_all();
    }
    std::optional<Clock::time_point> wait_for(const std::string& text, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, limit, [&] { return at_.count(text) > 0; })) return std::nullopt;
        return at_[text];
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Clock::time_point> at_;
};

// Reads GET /events until the program ends, noting each "intel" entry in `log` by its text and
// each "position" as "position " and the system's label.
inline void read_events(int port, std::string token, EventLog& log, std::atomic<bool>& connected) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(3600, 0);
    std::string buffer;
    std::string event;
    client.Get("/events?token=" + token, [&](const char* data, std::size_t n) {
        connected = true;
        buffer.append(data, n);
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
            std::string line = buffer.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("event: ", 0) == 0) event = line.substr(7);
            if (line.rfind("data: ", 0) == 0 && event == "intel") {
                for (const json& entry : json::parse(line.substr(6))) log.arrived(entry.value("text", ""));
            }
            if (line.rfind("data: ", 0) == 0 && event == "position") {
                const json label = json::parse(line.substr(6));
                if (label.is_string()) log.arrived("position " + label.get<std::string>());
            }
        }
        return true;
    });
}

inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

inline double ms_since(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace velk::bench
