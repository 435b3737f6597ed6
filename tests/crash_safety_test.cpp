// The real program killed with SIGKILL at random moments while it saves options.json: whatever
// moment the kill lands on, the file left is one whole version it was asked to save, never a mix
// or a cut, and the next start clears the temporary files a kill left behind.

#include "options.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace velk {
namespace {

namespace fs = std::filesystem;

struct Program {
    pid_t pid = -1;
    int port = 0;
    std::string token;
};

// Starts velkscanor in browser mode with APPDATA and the key folder under `home`, and waits for
// its url line.
Program start_program(const fs::path& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("APPDATA=") && !v.starts_with("XDG_DATA_HOME=") && !v.starts_with("HOME="))
            env.emplace_back(v);
    }
    env.push_back("APPDATA=" + (home / "appdata").string());
    env.push_back("XDG_DATA_HOME=" + (home / "xdg-data").string());
    env.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = VELKSCANOR_BIN, browser = "--browser", no_open = "--no-open";
    char* argv[] = {bin.data(), browser.data(), no_open.data(), nullptr};

    int out[2];
    // Close-on-exec, so that the programs other threads start at the same time hold no copy.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    Program p;
    // fork rather than posix_spawn, to tie the program's life to this thread's: should the test die
    // on the way, its programs go too instead of running on and holding CTest's output open.
    p.pid = ::fork();
    if (p.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(bin.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
    ::close(out[0]);
    // "url: http://127.0.0.1:<port>/?token=<32 hex>", read without std::regex: its locale cache
    // is filled lazily, which four threads starting programs at once turn into a reported race.
    const std::string_view head = "url: http://127.0.0.1:";
    const std::size_t slash = line.find("/?token=");
    if (line.starts_with(head) && slash != std::string::npos && line.size() == slash + 8 + 32) {
        const std::string port = line.substr(head.size(), slash - head.size());
        if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos)
            p.port = std::stoi(port);
        p.token = line.substr(slash + 8);
    }
    return p;
}

// The settings of version v: the cooldown tells the versions apart.
Options version(int v) {
    Options o;
    o.cooldownSecs = static_cast<decltype(o.cooldownSecs)>(v);
    o.intelChannels = {"Intel.Alpha", "情报." + std::to_string(v)};
    return o;
}

std::string set_options_body(int v) {
    return R"({"options":)" + write_options(version(v)) + "}";
}

// One folder, `kills` rounds: start, save versions as fast as the program answers, kill it after
// a random moment, check the file. Failures are collected as text so threads can report them.
void run_rounds(const fs::path& home, int kills, unsigned seed, std::vector<std::string>& failures) {
    std::mt19937 rng(seed);
    const fs::path file = home / "appdata" / "eve-scanor" / "options.json";
    int next = 1;      // the next version to send
    int acked = 0;     // the newest version whose save was answered
    bool have_file = false;
    for (int round = 0; round < kills; ++round) {
        const Program p = start_program(home);
        if (p.pid <= 0 || p.port == 0) {
            failures.push_back("round " + std::to_string(round) + ": the program did not start");
            if (p.pid > 0) ::kill(p.pid, SIGKILL), ::waitpid(p.pid, nullptr, 0);
            return;
        }
        // The first round saves once before any kill, so that an old file is always there.
        const int delay_us = round == 0 ? -1 : std::uniform_int_distribution<int>(0, 40000)(rng);
        std::atomic<bool> killed{false};
        std::thread killer;
        if (delay_us >= 0) {
            killer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
                ::kill(p.pid, SIGKILL);
                killed = true;
            });
        }
        httplib::Client client("127.0.0.1", p.port);
        client.set_read_timeout(10, 0);
        const int last_of_round = round == 0 ? next : next + 1000000;
        int sent_upto = next - 1;
        while (next <= last_of_round && !killed) {
            sent_upto = next;
            auto res = client.Post("/ipc/set_options", {{"X-Velk-Token", p.token}}, set_options_body(next),
                                   "application/json");
            if (!res) break;
            if (res->status == 200 && nlohmann::json::parse(res->body)["ok"] == true) acked = next;
            ++next;
        }
        if (killer.joinable()) killer.join();
        ::kill(p.pid, SIGKILL);
        int status = 0;
        ::waitpid(p.pid, &status, 0);
        next = sent_upto + 1;

        const std::string text = testing::TempEnv::read_file(file);
        const std::string where = "round " + std::to_string(round) + ": ";
        auto read = parse_options_file(text);
        if (!read) {
            failures.push_back(where + "options.json does not read: " + read.error() + "\n" + text);
            return;
        }
        const int v = static_cast<int>(read->cooldownSecs);
        // The answered save is on disk; anything newer was at most asked for.
        if (v < acked || v > sent_upto) {
            failures.push_back(where + "version " + std::to_string(v) + " outside [" + std::to_string(acked) + ", " +
                               std::to_string(sent_upto) + "]");
            return;
        }
        if (text != options_file_text(version(v)).value()) {
            failures.push_back(where + "version " + std::to_string(v) + " is not the whole file it was saved as");
            return;
        }
        have_file = true;
    }
    if (!have_file) failures.push_back("no options.json was ever saved");

    // One clean start takes away what the kills left half written beside it.
    const Program p = start_program(home);
    if (p.pid > 0) {
        ::kill(p.pid, SIGTERM);
        ::waitpid(p.pid, nullptr, 0);
    }
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".options.json.")) failures.push_back("left behind: " + name);
    }
}

TEST(CrashSafety, KilledWhileSavingOptionsLeavesAWholeVersion) {
    testing::TempEnv env;
    // 200 kills, in four folders side by side so that the run stays short.
    constexpr int kFolders = 4;
    constexpr int kKillsEach = 50;
    std::vector<std::vector<std::string>> failures(kFolders);
    std::vector<std::thread> workers;
    const unsigned seed = std::random_device{}();
    for (int i = 0; i < kFolders; ++i) {
        workers.emplace_back([&, i] {
            run_rounds(env.root() / ("home" + std::to_string(i)), kKillsEach, seed + static_cast<unsigned>(i),
                       failures[static_cast<std::size_t>(i)]);
        });
    }
    for (auto& w : workers) w.join();
    for (const auto& list : failures)
        for (const auto& f : list) ADD_FAILURE() << f << " (seed " << seed << ")";
}

}  // namespace
}  // namespace velk
