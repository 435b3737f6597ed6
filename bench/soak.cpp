// Soak run of the real program: velkscanor in browser mode watches 50 chat logs that a "game
// client" grows by 20 lines per second in all, for 10 minutes (or the seconds given). Reports the
// lines written against the lines the program read (none may be lost or read twice), its resident
// memory at the start, after the first minute and at the end, and its CPU time per 1000 lines.
//
// usage: bench_soak [seconds, default 600] [velkscanor binary]

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLogs = 50;
constexpr int kLinesPerSecond = 20;

std::string utf16le(const std::string& ascii_or_utf8) {
    // The texts written here are ASCII, so each byte is one UTF-16 unit.
    std::string out;
    for (char c : ascii_or_utf8) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

void append(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Proc {
    long rss_kib = 0;
    double cpu_seconds = 0;
};

Proc sample(pid_t pid) {
    Proc p;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) p.rss_kib = std::stol(line.substr(6));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ")": utime and stime are 14 and 15.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    if (fields.size() > 12) p.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) / tick;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string bin = argc > 2 ? argv[2] : VELKSCANOR_BIN;
    char tmpl[] = "/tmp/velk-soak-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const fs::path logs = home / "Documents" / "EVE" / "logs" / "Chatlogs";
    fs::create_directories(logs);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("APPDATA", (home / "appdata").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "xdg-data").c_str(), 1);

    std::vector<fs::path> files;
    for (int i = 0; i < kLogs; ++i) {
        const std::string channel = "Intel.Soak" + std::to_string(i);
        files.push_back(logs / (channel + "_20261215_200000_9000000" + std::to_string(i) + ".txt"));
        append(files.back(), "\xFF\xFE" + utf16le("\r\n\r\n  ---------------------------------------------------------------\r\n\r\n"
                                                  "  Channel ID:      -" + std::to_string(i) + "\r\n  Channel Name:    " +
                                                  channel + "\r\n  Listener:        Soak Pilot\r\n"
                                                  "  ---------------------------------------------------------------\r\n\r\n"));
    }

    int out[2];
    if (::pipe(out) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string a0 = bin, a1 = "--browser", a2 = "--no-open";
    char* args[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, args, environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    ::close(out[1]);
    std::string line;
    for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) {
        std::fprintf(stderr, "no url line: %s\n", line.c_str());
        return 1;
    }
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    client.set_read_timeout(60, 0);
    const httplib::Headers token{{"X-Velk-Token", m[2].str()}};
    auto call = [&](const char* name, const nlohmann::json& body) {
        auto res = client.Post((std::string("/ipc/") + name).c_str(), token, body.dump(), "application/json");
        if (!res) {
            std::fprintf(stderr, "%s: no answer\n", name);
            std::exit(1);
        }
        auto reply = nlohmann::json::parse(res->body);
        if (reply["ok"] != true) {
            std::fprintf(stderr, "%s: %s\n", name, res->body.c_str());
            std::exit(1);
        }
        return reply["value"];
    };

    call("bootstrap", nlohmann::json::object());
    // The machine has no sound device or notification service; their failures are not the point.
    auto options = call("get_options", nlohmann::json::object());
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
        append(files[n % kLogs],
               utf16le("[ 2026.12.15 20:00:00 ] Scout " + std::to_string(n % 7) + " > " + text + "\r\n"));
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
    const auto snap = call("snapshot", nlohmann::json::object());
    std::uint64_t by_channel = 0;
    for (const auto& row : call("channels", nlohmann::json::object()))
        if (row["name"].get<std::string>().starts_with("Intel.Soak")) by_channel += row["lines"].get<std::uint64_t>();
    const std::uint64_t read = snap["stats"]["linesSeen"].get<std::uint64_t>();

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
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
