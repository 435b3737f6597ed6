#pragma once
// The desktop's URL handler (xdg-open), started with an argument vector: the address never passes
// through a shell, and the child gets none of the host's open descriptors.

#include <chrono>
#include <string_view>

namespace velk::platform {

struct UrlHandlerRun {
    enum class Outcome {
        SpawnFailed,   // `code` is the errno of the spawn
        Exited,        // `code` is the exit status
        Signalled,     // `code` is the signal
        StillRunning,  // not done within the wait; it is reaped in the background
    };
    Outcome outcome;
    int code = 0;
};

// Starts the handler on the address and waits up to `wait` for it to finish. Some handlers stay
// in the foreground for as long as the browser they started runs, hence the bound.
UrlHandlerRun run_url_handler(std::string_view url, std::chrono::milliseconds wait);

}  // namespace velk::platform
