#pragma once
// The watch thread: tails the chat logs pass after pass and turns new chat messages into
// positions, feed rows, fused threats and alerts; tails the game logs of current sessions beside
// them for the characters' jumps and undocks.

#include "app_handle.hpp"
#include "result.hpp"
#include "state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk {

// The longest pause between passes; a change in a watched folder ends it early.
inline constexpr unsigned kWatchPassSleepMs = 800;

// While the change notification names what changed, every log is still looked at once in this
// long, a few on each pass: a line it never reported is read within this time.
inline constexpr std::chrono::milliseconds kWatchSweepPeriod{300'000};

// What a watch thread is started with.
struct WatchInputs {
    std::shared_ptr<AppHandle> app;
    // The folder given to `start`, or the folders found then; the game-log folders beside them are
    // found by the watch.
    std::vector<std::filesystem::path> dirs;
    bool explicit_dir = false;  // the folder was given: never search for more chat-log folders
    Scanor state;
    // Called once, when the first pass has taken the lengths of the logs it tracks from (every
    // folder listed once), or when the watch ends before that.
    std::function<void()> on_started;
};

// How long `spawn_intel_watch` waits for the new watch's first listing.
inline constexpr std::chrono::milliseconds kWatchStartWait{5000};

// Starts a detached watch thread; the caller has set `running`. Every watch thread started
// earlier ends at its next check of `running`, so only one runs passes from then on. Returns once
// the new watch has taken the lengths it tracks the logs from, so that every line written after
// the return is read; past `wait` it returns anyway and the watch takes them when its listing is
// done. When the thread cannot be created, `running` is cleared again and the failure is returned.
Status spawn_intel_watch(WatchInputs inputs, std::chrono::milliseconds wait = kWatchStartWait);

// The thread body: runs passes until `running` is cleared or a newer watch was spawned.
void run_intel_watch(WatchInputs inputs, std::uint64_t generation);

// Counts today in the usage counters when the watch has not run yet on this local date; `start`
// counts it as it sets `running`, so a page that sees the watch running reads today's count.
void count_active_day(ScanorShared& shared, const std::string& today);
std::string local_date_today();

// Makes every watch started before this call end at its next check; gives the new watch's number.
std::uint64_t claim_watch_generation();

// A watch's own state and its passes, for the thread body and for driving passes one at a time.
class IntelWatch {
public:
    IntelWatch(WatchInputs inputs, std::uint64_t generation);
    IntelWatch(const IntelWatch&) = delete;
    IntelWatch& operator=(const IntelWatch&) = delete;
    IntelWatch(IntelWatch&&) noexcept;
    IntelWatch& operator=(IntelWatch&&) noexcept;
    ~IntelWatch();

    // One pass (without the pause after it); false, having done nothing, when the watch is to end.
    bool run_pass();

    // The pause after a pass: until a watched folder or a log in it changes, or `longest` is over;
    // true when a change ended it.
    bool wait_for_change(std::chrono::milliseconds longest);

    // How long the sweep takes to look at every log once (kWatchSweepPeriod unless set).
    void set_sweep_period(std::chrono::milliseconds period);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velk
