#include "services/fuel_watch.hpp"

#include "clock.hpp"
#include "failure_hook.hpp"
#include "services/http.hpp"
#include "services/rfc3339.hpp"
#include "platform/thread_name.hpp"
#include "worker_pool.hpp"

#include <fmt/format.h>

#include <system_error>

namespace velk::services {

std::int64_t fuel_hours(std::int64_t remaining_secs) {
    const std::int64_t secs = remaining_secs < 0 ? 0 : remaining_secs;
    return (secs + 1800) / 3600;
}

std::vector<FuelAlert> pick_fuel_alerts(const Json& elements, std::int64_t now, FuelAlertMemory& memory) {
    std::vector<FuelAlert> alerts;
    if (!elements.is_array()) return alerts;
    for (const Json& e : elements) {
        const auto id = json_i64(e, "structure_id");
        if (!id) continue;
        const auto fuel = e.find("fuel_expires");
        if (fuel == e.end() || !fuel->is_string()) continue;
        const auto expires = parse_rfc3339(fuel->get_ref<const std::string&>());
        if (!expires) continue;
        // An expiry already past stays in: it is the most urgent of all.
        const std::int64_t remaining = *expires - now;
        if (remaining > kFuelHorizonSecs) continue;
        const auto last = memory.find(*id);
        if (now - (last == memory.end() ? 0 : last->second) < kFuelRepeatSecs) continue;
        memory[*id] = now;
        const auto name = e.find("name");
        alerts.push_back(FuelAlert{
            .id = *id,
            .name = name != e.end() && name->is_string() ? name->get<std::string>() : std::string("建筑"),
            .hours = fuel_hours(remaining),
        });
    }
    return alerts;
}

std::string fuel_notification_body(const std::vector<FuelAlert>& alerts) {
    std::string body;
    for (std::size_t i = 0; i < alerts.size() && i < kFuelToastNames; ++i) {
        if (i > 0) body += " / ";
        body += fmt::format("{} {}h", alerts[i].name, alerts[i].hours);
    }
    return body;
}

OrderedJson fuel_alerts_json(const std::vector<FuelAlert>& alerts) {
    OrderedJson out = OrderedJson::array();
    for (const auto& a : alerts) {
        OrderedJson j;
        j["hours"] = a.hours;
        j["id"] = a.id;
        j["name"] = a.name;
        out.push_back(std::move(j));
    }
    return out;
}

std::optional<Json> fuel_watch_fetch(const ServerProfile& profile, eve_sde::Server server, const Scanor& state) {
    auto client = HttpClient::build(kStructuresTimeLimit);
    if (!client) return std::nullopt;
    RefreshTurn turn = take_refresh_turn(state, server);
    // Checked again: a logout or a quick login while the pass waited for its turn leaves nothing.
    if (!turn.access || turn.access->refresh_token.empty() || turn.access->corporation_id == 0) return std::nullopt;
    auto elements = refresh_and_fetch_structures(*client, profile, std::move(turn), state);
    if (!elements) return std::nullopt;
    return std::move(elements).value();
}

FuelWatch::FuelWatch(std::shared_ptr<AppHandle> app, Scanor state, FuelWatchTiming timing)
    : app_(std::move(app)), state_(std::move(state)), timing_(std::move(timing)) {
    if (!timing_.clock) timing_.clock = [] { return unix_now(); };
    thread_ = std::jthread([this](std::stop_token stop) { run_fuel_watch(stop); });
    // Named from here, so the name is there as soon as the watch exists.
    platform::name_thread(thread_.native_handle(), "fuel-watch");
}

FuelWatch::~FuelWatch() {
    thread_.request_stop();
    // The stop wakes the sleep; joining waits at most for a pass that is under way.
    thread_.join();
}

void FuelWatch::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

bool FuelWatch::wait_for_passes(std::uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return passed_.wait_for(lock, timeout, [&] { return passes_ >= n; });
}

void FuelWatch::run_fuel_watch(std::stop_token stop) {
    ensure_signal_stack();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, stop, timing_.period, [this] { return woken_; });
            if (stop.stop_requested()) return;
            woken_ = false;
        }
        run_pass();
        {
            std::lock_guard lock(mutex_);
            ++passes_;
        }
        passed_.notify_all();
    }
}

void FuelWatch::run_pass() {
    std::optional<StructureAccess> access;
    {
        auto shared = state_.lock();
        if (!shared->options.fuelAlerts) return;
        access = structure_access(*shared);
    }
    // Only a binding that can be refreshed is watched: a quick-login token is gone in 20 minutes.
    if (!access || access->refresh_token.empty() || access->corporation_id == 0) return;

    const ServerProfile profile = server_profile(access->server);
    const eve_sde::Server server = access->server;
    auto fetched =
        shared_runtime().submit([this, &profile, server] { return fuel_watch_fetch(profile, server, state_); }).get();
    if (!fetched) return;

    const std::int64_t now = timing_.clock();
    const auto alerts = pick_fuel_alerts(*fetched, now, memory_);
    if (alerts.empty() || !app_) return;
    // Shown whatever the toast and sound settings say; a failure to show it is ignored.
    (void)app_->notify(kFuelToastTitle, fuel_notification_body(alerts));
    app_->emit(kFuelAlertEvent, fuel_alerts_json(alerts));
}

Result<bool> start_shared_fuel_watch(std::shared_ptr<AppHandle> app, Scanor state) {
    static std::mutex mutex;
    // Never destroyed: the watch runs until the process ends, and ending must not wait on it.
    static FuelWatch* watch = nullptr;
    std::lock_guard lock(mutex);
    if (watch) return false;
    try {
        watch = new FuelWatch(std::move(app), std::move(state));
    } catch (const std::system_error& e) {
        return error(std::string("燃料提醒无法启动：") + e.what());
    }
    return true;
}

}  // namespace velk::services
