#include "failure_hook.hpp"

#include "paths.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>

namespace velk {
namespace {

constexpr int kFailureStatus = 101;
#ifndef _WIN32
constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
#endif

// Only the first failure is reported; a second one while reporting goes straight to the end.
std::atomic<bool> g_reporting{false};

bool begin_report() { return !g_reporting.exchange(true); }

#ifdef _WIN32
// A fatal fault of any thread: one line in update.log, then the end of the process.
LONG WINAPI on_fatal_exception(EXCEPTION_POINTERS* info) {
    if (begin_report()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", info->ExceptionRecord->ExceptionCode);
        append_update_log(std::string("PANIC: fatal exception ") + code);
    }
    std::_Exit(kFailureStatus);
}
#else
// The thread's alternate stack, taken down again before its memory goes away.
struct SignalStack {
    std::unique_ptr<char[]> memory;
    SignalStack() : memory(std::make_unique<char[]>(kSignalStackBytes)) {
        stack_t ss{};
        ss.ss_sp = memory.get();
        ss.ss_size = kSignalStackBytes;
        ss.ss_flags = 0;
        ::sigaltstack(&ss, nullptr);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;
    ~SignalStack() {
        stack_t ss{};
        ss.ss_flags = SS_DISABLE;
        ::sigaltstack(&ss, nullptr);
    }
};

// What the fatal-signal handler writes, prepared when the hook is installed. The handler may run
// inside a broken allocator or with any lock held, so it only fills fixed buffers and calls
// mkdir(2), open(2), time(2), write(2) and raise(3).
struct SignalReport {
    char dir[4096] = {};       // the application-data folder, created level by level
    char log_path[4096] = {};  // its update.log; empty when there is none
    long utc_offset = 0;       // local time's offset when the hook was installed
    struct Line {
        int sig = 0;
        char text[160] = {};
    };
    std::array<Line, kFatalSignals.size()> lines{};
};
SignalReport g_report;

bool copy_text(char* out, std::size_t size, std::string_view text) {
    if (text.size() + 1 > size) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

void prepare_signal_report() {
    g_report = SignalReport{};
    if (const auto dir = app_data_dir()) {
        if (!copy_text(g_report.dir, sizeof g_report.dir, dir->string()) ||
            !copy_text(g_report.log_path, sizeof g_report.log_path, (*dir / "update.log").string()))
            g_report.log_path[0] = '\0';
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) g_report.utc_offset = local.tm_gmtoff;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        const int sig = kFatalSignals[i];
        const char* name = sigabbrev_np(sig);
        std::string text = "PANIC: fatal signal SIG";
        text += name ? name : "?";
        text += " (";
        text += strsignal(sig);
        text += ")";
        g_report.lines[i].sig = sig;
        copy_text(g_report.lines[i].text, sizeof g_report.lines[i].text, text);
    }
}

// Writes n decimal digits of value, zero-padded.
char* put_digits(char* out, long value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + n;
}

// "[%Y-%m-%d %H:%M:%S] " of the local time, without the time-zone machinery of the C library.
char* put_stamp(char* out, std::time_t now) {
    const long long local = static_cast<long long>(now) + g_report.utc_offset;
    long long days = local / 86400;
    long long secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    *out++ = '[';
    out = put_digits(out, static_cast<long>(year), 4);
    *out++ = '-';
    out = put_digits(out, static_cast<long>(month), 2);
    *out++ = '-';
    out = put_digits(out, static_cast<long>(day), 2);
    *out++ = ' ';
    out = put_digits(out, static_cast<long>(secs / 3600), 2);
    *out++ = ':';
    out = put_digits(out, static_cast<long>(secs / 60 % 60), 2);
    *out++ = ':';
    out = put_digits(out, static_cast<long>(secs % 60), 2);
    *out++ = ']';
    *out++ = ' ';
    return out;
}

void write_signal_report(int sig) {
    if (g_report.log_path[0] == '\0') return;
    const char* text = nullptr;
    for (const auto& line : g_report.lines)
        if (line.sig == sig) text = line.text;
    if (text == nullptr) return;
    for (char* p = g_report.dir + 1; *p != '\0'; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        ::mkdir(g_report.dir, 0755);
        *p = '/';
    }
    ::mkdir(g_report.dir, 0755);
    const int fd = ::open(g_report.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char entry[256];
    char* end = put_stamp(entry, ::time(nullptr));
    const std::size_t len = std::strlen(text);
    std::memcpy(end, text, len);
    end += len;
    *end++ = '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, entry, static_cast<std::size_t>(end - entry));
    ::close(fd);
}

void on_fatal_signal(int sig) {
    if (begin_report()) write_signal_report(sig);
    // SA_RESETHAND restored the default action: end the process with the signal itself, which the
    // handler has blocked until now.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}
#endif

void on_terminate() {
    if (begin_report()) {
        std::string message = "PANIC: ";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                message += "uncaught exception: ";
                message += e.what();
            } catch (...) {
                message += "uncaught exception of unknown type";
            }
        } else {
            message += "terminate called without an active exception";
        }
        append_update_log(message);
    }
    std::_Exit(kFailureStatus);
}

}  // namespace

#ifdef _WIN32
// The stack kept back for handling an overflow, so the report still gets written.
void ensure_signal_stack() {
    thread_local const bool reserved = [] {
        ULONG bytes = kSignalStackBytes;
        return SetThreadStackGuarantee(&bytes) != 0;
    }();
    (void)reserved;
}

void install_failure_hook() {
    ensure_signal_stack();
    std::set_terminate(on_terminate);
    SetUnhandledExceptionFilter(on_fatal_exception);
}
#else
void ensure_signal_stack() { thread_local SignalStack stack; }

void install_failure_hook() {
    ensure_signal_stack();
    prepare_signal_report();
    std::set_terminate(on_terminate);
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}
#endif

std::string panic_message(std::string_view message, const FailurePlace& where) {
    std::string text = "PANIC: ";
    text += message;
    text += " (at ";
    text += where.file;
    text += ":";
    text += std::to_string(where.line);
    text += ")";
    return text;
}

void fatal_failure(std::string_view message, const FailurePlace& where) {
    if (begin_report()) append_update_log(panic_message(message, where));
    std::_Exit(kFailureStatus);
}

}  // namespace velk
