#pragma once
// The fuel watch: a background thread that every 30 minutes fetches the linked corporation's
// structures and warns, by a desktop notification and the "fuel-alert" event, about those whose
// fuel runs out within 72 hours, each at most once per 12 hours.

#include "app_handle.hpp"
#include "json_read.hpp"
#include "result.hpp"
#include "services/profile.hpp"
#include "services/structures.hpp"
#include "state.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velk::services {

inline constexpr std::chrono::seconds kFuelWatchPeriod{1800};
inline constexpr std::int64_t kFuelHorizonSecs = 259200;  // 72 hours
inline constexpr std::int64_t kFuelRepeatSecs = 43200;    // 12 hours
inline constexpr std::size_t kFuelToastNames = 3;
inline constexpr std::string_view kFuelToastTitle = "建筑燃料提醒";
inline constexpr std::string_view kFuelAlertEvent = "fuel-alert";

struct FuelAlert {
    std::int64_t id = 0;
    std::string name;
    std::int64_t hours = 0;

    bool operator==(const FuelAlert&) const = default;
};

// Structure id → Unix second of its last alert.
using FuelAlertMemory = std::unordered_map<std::int64_t, std::int64_t>;

// Whole hours left: negative seconds count as 0, halves round up.
std::int64_t fuel_hours(std::int64_t remaining_secs);

// The alerts of one pass over the ESI elements at `now`, in reply order; each alerted structure's
// memory entry is set to `now`.
std::vector<FuelAlert> pick_fuel_alerts(const Json& elements, std::int64_t now, FuelAlertMemory& memory);

// "{name} {hours}h" of the first three alerts, joined by " / ".
std::string fuel_notification_body(const std::vector<FuelAlert>& alerts);
// The event payload: objects with their keys in alphabetical order.
OrderedJson fuel_alerts_json(const std::vector<FuelAlert>& alerts);

// Refresh, then fetch, with a client of its own and the server's binding as it is in its refresh
// turn; any failure, or a binding that no longer refreshes, gives nothing. A rotated refresh token
// is kept in the state's binding.
std::optional<Json> fuel_watch_fetch(const ServerProfile& profile, eve_sde::Server server, const Scanor& state);

struct FuelWatchTiming {
    std::chrono::milliseconds period = kFuelWatchPeriod;
    std::function<std::int64_t()> clock;  // Unix seconds; the wall clock when empty
};

// One watch thread with its own alert memory. It sleeps on a condition variable, so it can be
// woken early and ends at once when the watch is destroyed.
class FuelWatch {
public:
    // Starts the thread; throws std::system_error when the system refuses one. `app` may be null
    // (nothing is shown or sent then).
    FuelWatch(std::shared_ptr<AppHandle> app, Scanor state, FuelWatchTiming timing = {});
    FuelWatch(const FuelWatch&) = delete;
    FuelWatch& operator=(const FuelWatch&) = delete;
    ~FuelWatch();

    // Runs the next pass now rather than at the end of the period.
    void wake();
    // Waits until at least n passes have finished; false when the time runs out first.
    bool wait_for_passes(std::uint64_t n, std::chrono::milliseconds timeout);

private:
    void run_fuel_watch(std::stop_token stop);
    void run_pass();

    std::shared_ptr<AppHandle> app_;
    Scanor state_;
    FuelWatchTiming timing_;
    FuelAlertMemory memory_;  // this thread's alone

    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool woken_ = false;
    std::uint64_t passes_ = 0;
    std::condition_variable passed_;

    std::jthread thread_;  // last, so it starts after and stops before everything above
};

// The one fuel watch of the process, started on the first call; it runs until the process ends.
// Later calls start nothing and give false.
Result<bool> start_shared_fuel_watch(std::shared_ptr<AppHandle> app, Scanor state);

}  // namespace velk::services
