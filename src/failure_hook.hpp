#pragma once
// The process-wide failure hook: an unrecoverable failure in any thread leaves one "PANIC: " entry
// in update.log, and then the process ends.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// The alternate stack each thread gets for the fatal-signal handler, so a stack overflow can
// still be reported.
inline constexpr std::size_t kSignalStackBytes = 64 * 1024;
static_assert(kSignalStackBytes >= 20480);

// Installs the terminate handler and the fatal-signal handlers, and gives the calling thread its
// alternate signal stack. Nothing is written to standard error.
void install_failure_hook();

// Gives the calling thread an alternate signal stack (once per thread; removed when it ends).
void ensure_signal_stack();

// Where a failure was reported, taken at the call site. std::source_location would do, but the
// clang of the fuzzing and sanitizer builds cannot provide it with this standard library.
struct FailurePlace {
    const char* file;
    unsigned line;
    static constexpr FailurePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        return {file, line};
    }
};

// The log message for a failure: "PANIC: " + the message + where it happened.
std::string panic_message(std::string_view message, const FailurePlace& where);

// Reports an unrecoverable failure through the hook and ends the process with status 101.
[[noreturn]] void fatal_failure(std::string_view message, const FailurePlace& where = FailurePlace::current());

}  // namespace velk
