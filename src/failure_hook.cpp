#include "failure_hook.hpp"

#include "paths.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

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

void on_fatal_signal(int sig) {
    if (begin_report()) {
        const char* name = sigabbrev_np(sig);
        std::string message = "PANIC: fatal signal SIG";
        message += name ? name : "?";
        message += " (";
        message += strsignal(sig);
        message += ")";
        append_update_log(message);
    }
    // SA_RESETHAND restored the default action: end the process with the signal itself, which the
    // handler has blocked until now.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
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
    std::set_terminate(on_terminate);
    struct sigaction sa{};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
}
#endif

std::string panic_message(std::string_view message, const std::source_location& where) {
    std::string text = "PANIC: ";
    text += message;
    text += " (at ";
    text += where.file_name();
    text += ":";
    text += std::to_string(where.line());
    text += ")";
    return text;
}

void fatal_failure(std::string_view message, const std::source_location& where) {
    if (begin_report()) append_update_log(panic_message(message, where));
    std::_Exit(kFailureStatus);
}

}  // namespace velk
