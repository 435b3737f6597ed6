#include "platform/url_handler.hpp"

#ifdef _WIN32
#include "paths.hpp"
#include "platform/win_text.hpp"

#include <shellapi.h>

#include <string>

namespace velk::platform {
namespace {

// What ShellExecuteW returns, as a signed number: above 32 it started something.
long long shell_execute_open(std::string_view url) {
    const std::wstring address = win::widen(url);
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

}  // namespace

// Windows' handler is the shell's "open" verb; it hands the address over and returns.
UrlHandlerRun run_url_handler(std::string_view url, std::chrono::milliseconds, UrlHandlerEnded) {
    const long long code = shell_execute_open(url);
    if (code <= 32) return {UrlHandlerRun::Outcome::SpawnFailed, static_cast<int>(code)};
    return {UrlHandlerRun::Outcome::Exited, 0};
}

Status open_with_shell(std::string_view url) {
    const long long code = shell_execute_open(url);
    if (code <= 32) return error("打开浏览器失败（ShellExecute=" + std::to_string(code) + "）");
    append_update_log("已打开浏览器（ShellExecute=" + std::to_string(code) + "）");
    return {};
}

}  // namespace velk::platform
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace velk::platform {
namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct Waited {
    UrlHandlerRun run;
    bool reapable;  // ours to reap: not reaped elsewhere
};

// How the child ended within `wait`, or StillRunning. An ended child is only looked at, not
// reaped, so that it stays listed until its end has been reported.
Waited wait_for_handler(pid_t pid, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        siginfo_t info{};
        const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid == pid) {
            if (info.si_code == CLD_EXITED) return {{UrlHandlerRun::Outcome::Exited, info.si_status}, true};
            return {{UrlHandlerRun::Outcome::Signalled, info.si_status}, true};
        }
        // Reaped elsewhere (SIGCHLD ignored): it started, its end is not ours to see.
        if (rc < 0 && errno != EINTR) return {{UrlHandlerRun::Outcome::StillRunning, 0}, false};
        if (std::chrono::steady_clock::now() >= deadline) return {{UrlHandlerRun::Outcome::StillRunning, 0}, true};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

UrlHandlerRun run_url_handler(std::string_view url, std::chrono::milliseconds wait, UrlHandlerEnded ended) {
    std::string prog = "xdg-open";
    std::string arg(url);
    char* argv[] = {prog.data(), arg.data(), nullptr};

    SpawnActions spawn_actions;
    // A browser started by the handler must not keep the host's sockets or files open.
    posix_spawn_file_actions_addclosefrom_np(&spawn_actions.actions, 3);

    pid_t pid = 0;
    if (const int err = posix_spawnp(&pid, prog.c_str(), &spawn_actions.actions, nullptr, argv, environ); err != 0) {
        return {UrlHandlerRun::Outcome::SpawnFailed, err};
    }

    // The child is waited for off the caller's path, and always reaped.
    try {
        std::thread([pid, wait, ended = std::move(ended)] {
            const Waited waited = wait_for_handler(pid, wait);
            if (ended) ended(waited.run);
            int status = 0;
            while (waited.reapable && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the handler runs all the same, only its end goes unheard.
    }
    return {UrlHandlerRun::Outcome::Started, 0};
}

}  // namespace velk::platform
#endif
