#pragma once
// The desktop's URL handler (xdg-open), started with an argument vector: the address never passes
// through a shell, and the child gets none of the host's open descriptors.

#include "result.hpp"

#include <chrono>
#include <functional>
#include <string_view>

namespace velk::platform {

struct UrlHandlerRun {
    enum class Outcome {
        SpawnFailed,   // `code` is the errno of the spawn
        Exited,        // `code` is the exit status
        Signalled,     // `code` is the signal
        StillRunning,  // not done within the wait; it is reaped in the background
        Started,       // running; how it ends is reported to the caller's callback
    };
    Outcome outcome;
    int code = 0;
};

// Called once, on a thread of its own, with how a started handler ended: Exited or Signalled
// within the wait, else StillRunning. An ended handler is reaped only after the call returns.
using UrlHandlerEnded = std::function<void(const UrlHandlerRun&)>;

// Starts the handler on the address and returns without waiting for it: some handlers stay in
// the foreground for as long as the browser they started runs, and a caller may hold the shared
// state meanwhile. The answer is SpawnFailed, Started (then `ended`, when given, hears the end,
// waited for up to `wait`), or an end already known at the return (then `ended` is not called).
UrlHandlerRun run_url_handler(std::string_view url, std::chrono::milliseconds wait, UrlHandlerEnded ended);

#ifdef _WIN32
// The shell's "open" verb on the address, with ShellExecuteW's code in the texts: logged as
// "已打开浏览器（ShellExecute={code}）" when it started something, else the error
// "打开浏览器失败（ShellExecute={code}）".
Status open_with_shell(std::string_view url);
#endif

}  // namespace velk::platform
