#include "platform/url_handler.hpp"

#ifdef _WIN32
#include "platform/win_text.hpp"

#include <shellapi.h>

namespace velk::platform {

// Windows' handler is the shell's "open" verb; it hands the address over and returns.
UrlHandlerRun run_url_handler(std::string_view url, std::chrono::milliseconds) {
    const std::wstring address = win::widen(url);
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return {UrlHandlerRun::Outcome::SpawnFailed, static_cast<int>(rc)};
    return {UrlHandlerRun::Outcome::Exited, 0};
}

}  // namespace velk::platform
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

}  // namespace

UrlHandlerRun run_url_handler(std::string_view url, std::chrono::milliseconds wait) {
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

    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return {UrlHandlerRun::Outcome::Exited, WEXITSTATUS(status)};
            return {UrlHandlerRun::Outcome::Signalled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
        }
        // Reaped elsewhere (SIGCHLD ignored): it started, its end is not ours to see.
        if (done < 0 && errno != EINTR) return {UrlHandlerRun::Outcome::StillRunning, 0};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {UrlHandlerRun::Outcome::StillRunning, 0};
}

}  // namespace velk::platform
#endif
