#pragma once
// Child processes for the tests that drive real programs: the program under test, cmake, cpack,
// dpkg-deb. Argument vectors only, never a shell string: on Windows each argument is quoted the
// way the C runtime splits the command line again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/win_text.hpp"
#include "windows/env_file.hpp"

#include <windows.h>

#include <cstdio>
#include <mutex>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace velk::testing {

// Variables set for one child on top of this process's environment.
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

namespace detail {

#ifdef _WIN32
inline std::wstring command_line(const std::vector<std::string>& args) {
    std::wstring line;
    for (const auto& a : args) {
        if (!line.empty()) line += L' ';
        line += platform::win::quote_argument(platform::win::widen(a));
    }
    return line;
}

// This process's environment with `env` set on top, as CreateProcessW takes it: "NAME=value"
// strings, each ended by a NUL, and one more NUL at the end.
inline std::wstring environment_block(const EnvOverrides& env) {
    std::vector<std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) vars.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : env) {
        const std::wstring prefix = platform::win::widen(name) + L"=";
        std::erase_if(vars, [&](const std::wstring& v) { return _wcsnicmp(v.c_str(), prefix.c_str(), prefix.size()) == 0; });
        vars.push_back(prefix + platform::win::widen(value));
    }
    std::wstring out;
    for (const auto& v : vars) out += v + L'\0';
    out += L'\0';
    return out;
}

// Every child goes into one job that ends them all when this process ends, however it ends, so
// that none runs on holding CTest's output open.
inline HANDLE children_job() {
    static const HANDLE job = [] {
        HANDLE j = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (j) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        return j;
    }();
    return job;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// The handles a child inherits are made inheritable only while that one child is created, so that
// programs other threads start at the same time hold no copy of another's pipe.
inline std::mutex& spawn_mutex() {
    static std::mutex m;
    return m;
}

// A started process, or why it could not be started: CreateProcessW's error, taken at once, since
// any call after it may set the thread's last error anew.
struct Spawned {
    HANDLE process = nullptr;
    DWORD error = 0;
};

// Starts the program once with the given standard output and error handles (nullptr: none).
inline Spawned spawn_once(std::wstring line, std::wstring block, const std::filesystem::path& cwd, HANDLE out,
                          HANDLE err) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::lock_guard lock(spawn_mutex());
    for (HANDLE h : {out, err})
        if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW,
                                        block.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    const DWORD error = started ? 0 : GetLastError();
    for (HANDLE h : {out, err})
        if (h) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!started) return {nullptr, error};
    AssignProcessToJobObject(children_job(), pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    return {pi.hProcess, 0};
}

inline bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Now and then Wine ends a program it has just started with a failure status, before the program
// could run at all (scripts/wine-run, which runs the tests, does the same for the programs it
// starts). Such an end, within this long of the start, is started once more, said on standard
// error and noted in the file VELK_WINE_RESTARTS names (if set), one line per second start, so
// that a test run can count them and a real fault that comes and goes cannot hide among them.
constexpr DWORD kWineEarlyEndMs = 30;

inline void note_second_start(const std::string& program, const std::string& status, long long ms) {
    const std::string text = "wine: ended " + program + " with " + status + " after " +
                             std::to_string(ms) + " ms, before it could start; starting it once more\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    const auto path = env_file(L"VELK_WINE_RESTARTS");
    if (!path) return;
    const HANDLE file = CreateFileW(path->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string entry = std::filesystem::path(program).filename().string() + " " + status +
                              " " + std::to_string(ms) + "ms (in a test)\n";
    DWORD written = 0;
    WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
    CloseHandle(file);
}

// Starts the program with the given standard output and error handles (nullptr: none). Under
// Wine, a start that Wine ends at once is made once more.
inline Spawned spawn(const std::vector<std::string>& args, const std::filesystem::path& cwd, HANDLE out,
                     HANDLE err, const EnvOverrides& env) {
    const std::wstring line = command_line(args);
    const std::wstring block = environment_block(env);
    const auto started = std::chrono::steady_clock::now();
    const Spawned first = spawn_once(line, block, cwd, out, err);
    const std::string program = args.empty() ? std::string() : args.front();
    auto ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    };
    if (!under_wine()) return first;
    if (!first.process) {
        // Wine's own form of the same end: the new process was gone before its start was done,
        // which CreateProcessW reports as an internal error (seen under load in the crash test).
        if (first.error != ERROR_INTERNAL_ERROR) return first;
        note_second_start(program, "error " + std::to_string(first.error), ms());
        return spawn_once(line, block, cwd, out, err);
    }
    if (WaitForSingleObject(first.process, kWineEarlyEndMs) != WAIT_OBJECT_0) return first;
    DWORD code = 0;
    const long long took = ms();
    if (!GetExitCodeProcess(first.process, &code) || code == 0 || took >= kWineEarlyEndMs) return first;
    CloseHandle(first.process);
    note_second_start(program, "status " + std::to_string(code), took);
    return spawn_once(line, block, cwd, out, err);
}

inline Pipe make_pipe() {
    Pipe p;
    if (!CreatePipe(&p.read, &p.write, nullptr, 0)) p = {};
    return p;
}

inline void close_handle(HANDLE& h) {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

inline void read_all(HANDLE from, std::string& into) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}
#else
// A null-terminated argument vector pointing into `args`, which must outlive it.
inline std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// This process's environment with `env` set on top.
inline std::vector<std::string> environment_of(const EnvOverrides& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        bool replaced = false;
        for (const auto& [name, value] : env) replaced = replaced || (v.starts_with(name) && v.substr(name.size()).starts_with('='));
        if (!replaced) vars.emplace_back(v);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    return vars;
}
#endif

}  // namespace detail

struct Finished {
    int status = -1;  // the exit status; -1 when it could not start or was killed
    std::string out;
    std::string err;
};

// A started program whose standard output is read line by line; stopped at the end (SIGTERM on
// Linux; Windows has no such request for a program without a window, so it is ended there).
class Running {
public:
    // Standard error goes to `err_file` when one is given.
    Running(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
            const std::filesystem::path& err_file = {}, const EnvOverrides& env = {}) {
#ifdef _WIN32
        detail::Pipe out = detail::make_pipe();
        if (!out.read) return;
        HANDLE err = nullptr;
        if (!err_file.empty()) {
            err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (err == INVALID_HANDLE_VALUE) err = nullptr;
        }
        const detail::Spawned started = detail::spawn(args, cwd, out.write, err, env);
        process_ = started.process;
        start_error_ = static_cast<int>(started.error);
        detail::close_handle(out.write);
        detail::close_handle(err);
        out_ = out.read;
        if (process_) pid_ = static_cast<int>(GetProcessId(process_));
#else
        int pipe_fds[2];
        // Close-on-exec, so that the programs other threads start at the same time hold no copy.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> copy = args;
        const std::vector<char*> argv = detail::argv_of(copy);
        std::vector<std::string> vars = detail::environment_of(env);
        const std::vector<char*> envp = detail::argv_of(vars);
        // fork rather than posix_spawn, to tie the program's life to the test's: should the test
        // die on the way (a failed sanitizer check ends it at once), the program goes too instead
        // of running on and holding CTest's output open. Only async-signal-safe calls in the child.
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the test ended before the line above
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            if (!err_file.empty()) {
                const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (err >= 0) ::dup2(err, STDERR_FILENO);
            }
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        out_ = pipe_fds[0];
#endif
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
#ifdef _WIN32
        kill();
        detail::close_handle(out_);
#else
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        if (out_ >= 0) ::close(out_);
#endif
    }

    // The process id; not above 0 when it did not start (or was waited for).
    int pid() const { return pid_; }
    // Why it could not be started: the system's error code (Windows), else 0.
    int start_error() const { return start_error_; }

    // One line of standard output without its line feed; what came before the end of output.
    std::string read_line() {
        std::string line;
        char c = 0;
#ifdef _WIN32
        DWORD n = 0;
        while (ReadFile(out_, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
#else
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
#endif
        return line;
    }

    // Ends the program at once, with no chance to clean up (SIGKILL, TerminateProcess), and
    // waits for it.
    void kill() {
#ifdef _WIN32
        if (!process_) return;
        TerminateProcess(process_, 1);
        killed_ = true;
        wait();
#else
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait();
#endif
    }

    // The exit status once the program has ended, waiting up to `limit` for it; nothing when it
    // still runs then. -1 as for wait().
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
#ifdef _WIN32
        if (process_ && WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        return wait();
#else
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (pid_ <= 0) return -1;
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (got != 0) return wait();
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
#endif
    }

    // Waits for the end and answers the exit status, -1 when it ended by a signal (or was killed).
    int wait() {
#ifdef _WIN32
        HANDLE process = process_;
        process_ = nullptr;
        pid_ = -1;
        if (!process) return -1;
        DWORD code = 0;
        const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return ended && !killed_ ? static_cast<int>(code) : -1;
#else
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

private:
#ifdef _WIN32
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
    bool killed_ = false;
    int pid_ = -1;
#else
    pid_t pid_ = -1;
    int out_ = -1;
#endif
    int start_error_ = 0;
};

// Runs a program to its end and collects both its outputs. The program is looked up on PATH.
inline Finished run_process(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    Finished result;
#ifdef _WIN32
    detail::Pipe out = detail::make_pipe();
    detail::Pipe err = detail::make_pipe();
    if (!out.read || !err.read) {
        for (HANDLE* h : {&out.read, &out.write, &err.read, &err.write}) detail::close_handle(*h);
        return result;
    }
    HANDLE process = detail::spawn(args, cwd, out.write, err.write, {}).process;
    detail::close_handle(out.write);
    detail::close_handle(err.write);
    // Both pipes at once, so that a chatty program never blocks on the one not being read.
    std::thread err_reader([&] { detail::read_all(err.read, result.err); });
    detail::read_all(out.read, result.out);
    err_reader.join();
    detail::close_handle(out.read);
    detail::close_handle(err.read);
    if (!process) return result;
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code))
        result.status = static_cast<int>(code);
    CloseHandle(process);
#else
    int out_fds[2];
    int err_fds[2];
    if (::pipe2(out_fds, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_fds, O_CLOEXEC) != 0) {
        ::close(out_fds[0]);
        ::close(out_fds[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> copy = args;
    const std::vector<char*> argv = detail::argv_of(copy);
    pid_t pid = -1;
    // posix_spawnp: the tools come from PATH.
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_fds[1]);
    ::close(err_fds[1]);

    // Both pipes at once, so that a chatty program never blocks on the one not being read.
    pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0 && ::poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0) ::close(p.fd);
    if (!started) return result;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
#endif
    return result;
}

}  // namespace velk::testing
