// The fuel watch: its date reader, and passes of the real watch thread against stand-in sign-on
// and ESI servers, driven by an injected clock and woken by the test instead of every 30 minutes.

#include "app_handle.hpp"
#include "command_call.hpp"
#include "services/fuel_watch.hpp"
#include "services/rfc3339.hpp"
#include "sso_esi_stand_in.hpp"
#include "temp_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace velk::services {
namespace {

using namespace std::chrono_literals;
using velk::testing::SsoEsiStandIn;
using velk::testing::TempEnv;

// Every good case but the epoch, the negative-second case, the leap-day, century and leap-second
// cases and the year extremes names the same instant, kT0. For example, "18:00:00+08:00" minus
// eight hours gives 10:00Z. Fractions are dropped, so 23:59:59.75 before the epoch gives -1, not
// 0. Second 60 counts as the next second: the 2016 leap second gives 1483228800, which is
// 2017-01-01T00:00:00Z.
TEST(Rfc3339, ReadsDateTimesWithOffsetsFractionsAndEachSeparator) {
    struct Case {
        const char* text;
        std::int64_t unix;
    };
    const Case good[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-20T10:00:00Z", 1797760800},
        {"2026-12-20t10:00:00z", 1797760800},
        {"2026-12-20 18:00:00+08:00", 1797760800},
        {"2026-12-20T03:30:00-06:30", 1797760800},
        {"2026-12-20T10:00:00.999999999Z", 1797760800},
        {"2026-12-20T10:00:00.5+00:00", 1797760800},
        {"1969-12-31T23:59:59.75Z", -1},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2000-03-01T00:00:00Z", 951868800},
        {"2016-12-31T23:59:60Z", 1483228800},
        {"0000-01-01T00:00:00Z", -62167219200},
        {"9999-12-31T23:59:59-23:59", 253402300799 + 23 * 3600 + 59 * 60},
    };
    for (const Case& c : good) EXPECT_EQ(parse_rfc3339(c.text), c.unix) << c.text;

    // Rejected inputs: a missing or partial time or offset, an offset without a colon, a space
    // before Z, surrounding whitespace, a short or signed year, a one-digit month, out-of-range
    // fields, 29 February in a non-leap year (1900 included), hour 24, minute 60, second 61, and
    // non-ASCII characters.
    const char* bad[] = {
        "", "2026-12-20", "2026-12-20T10:00:00", "2026-12-20T10:00Z", "2026-12-20_10:00:00Z",
        "2026-12-20T10:00:00.Z", "2026-12-20T10:00:00+0800", "2026-12-20T10:00:00+08", "2026-12-20T10:00:00 Z",
        " 2026-12-20T10:00:00Z", "2026-12-20T10:00:00Z ", "2026-12-20T10:00:00ZZ", "26-12-20T10:00:00Z",
        "+2026-12-20T10:00:00Z", "2026-2-20T10:00:00Z", "2026-00-10T10:00:00Z", "2026-13-10T10:00:00Z",
        "2026-02-29T10:00:00Z", "1900-02-29T10:00:00Z", "2026-04-31T10:00:00Z", "2026-12-00T10:00:00Z",
        "2026-12-20T24:00:00Z", "2026-12-20T10:60:00Z", "2026-12-20T10:00:61Z", "2026-12-20T10:00:00+24:00",
        "2026-12-20T10:00:00+08:60", "２０２６-12-20T10:00:00Z", "2026-12-20T10:00:00\xC2\xA0", "tomorrow",
    };
    for (const char* text : bad) EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
}

// Seconds left become hours rounded half up. 1799 s is just under half an hour and gives 0, while
// 1800 s gives 1. 5400 s is 1.5 h and gives 2. Any time already past gives 0.
TEST(FuelHours, RoundsHalvesUpAndCountsThePastAsZero) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {-86400, 0}, {0, 0}, {1799, 0}, {1800, 1}, {5399, 1}, {5400, 2}, {259200, 72},
    };
    for (const auto& [secs, hours] : cases) EXPECT_EQ(fuel_hours(secs), hours) << secs;
}

// Records what the watch shows and sends.
class RecordingApp : public AppHandle {
public:
    // The watch thread calls this while the test thread reads, hence the lock. Each event is kept
    // as its name and its compact JSON.
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(name) + " " + dump_compact(payload));
    }
    // The returned error lets the test show that a failed notification does not stop the pass.
    Status notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        toasts_.push_back(std::string(title) + "|" + std::string(body));
        return error("no notification daemon");  // ignored by the watch
    }
    Status autostart_enable() override { return {}; }
    Status autostart_disable() override { return {}; }
    Result<bool> autostart_is_enabled() override { return false; }
    void exit(int) override {}

    // Returns a copy taken under the lock, so the test gets a stable snapshot while the watch
    // thread may still append.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> toasts() {
        std::lock_guard lock(mutex_);
        return toasts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_, toasts_;
};

constexpr std::int64_t kT0 = 1797760800;  // 2026-12-20T10:00:00Z

// Formats a Unix time as RFC 3339 in UTC with Z, so fuel dates can be built as offsets from kT0.
std::string at(std::int64_t unix) {
    const auto secs = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

class FuelWatchTest : public ::testing::Test {
protected:
    TempEnv env;
    SsoEsiStandIn services;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    Scanor state{initial_shared([] {
        Options o;
        o.server = eve_sde::Server::Tq;
        o.toast = false;  // the fuel notification ignores it
        o.sound = false;
        return o;
    }())};
    // Atomic because the watch thread reads it through the clock function while the test sets it.
    std::atomic<std::int64_t> now{kT0};
    std::unique_ptr<FuelWatch> watch;
    // The number of passes the test has waited for so far. pass_at raises it by one each time.
    std::uint64_t passes = 0;

    void SetUp() override {
        services.serve_tq(env);
        // A binding with a refresh token, so each pass refreshes before it fetches.
        state.lock()->options.esiBindings["tq"] = velk::testing::refreshing_binding();
        // An hour's period: every pass here comes from a wake.
        watch = std::make_unique<FuelWatch>(app, state, FuelWatchTiming{1h, [this] { return now.load(); }});
    }

    // Waits until the pass count reaches the new number, so the test sees each pass's events,
    // toasts and requests only after that pass has finished.
    void pass_at(std::int64_t unix) {
        now = unix;
        watch->wake();
        ASSERT_TRUE(watch->wait_for_passes(++passes, 30s));
    }
};

TEST_F(FuelWatchTest, ReportsWithinSeventyTwoHoursAndAgainOnlyAfterTwelve) {
    // At kT0, Edge has exactly 259200 s (72 h) left and is reported. Later has 259201 s left and
    // is not, although that still rounds to 72 h, so the window is measured in seconds. Local is
    // 10:01:40Z, 100 s ahead, which gives 0 h. A null date, unreadable text, a fractional id, a
    // missing id or a missing date leaves that structure out.
    services.set_esi_body(fmt::format(
        R"([{{"structure_id":1,"name":"Edge","fuel_expires":"{}"}},
            {{"structure_id":2,"name":"Later","fuel_expires":"{}"}},
            {{"structure_id":3,"fuel_expires":"{}"}},
            {{"structure_id":4,"name":"Half","fuel_expires":"{}"}},
            {{"structure_id":5,"name":"Dry","fuel_expires":"{}"}},
            {{"structure_id":6,"name":"Null","fuel_expires":null}},
            {{"structure_id":7,"name":"Words","fuel_expires":"tomorrow"}},
            {{"structure_id":8,"name":"Local","fuel_expires":"2026-12-20t18:01:40.75+08:00"}},
            {{"structure_id":9.5,"name":"Frac","fuel_expires":"{}"}},
            {{"name":"NoId","fuel_expires":"{}"}},
            {{"structure_id":10,"name":"NoDate"}}])",
        at(kT0 + 259200), at(kT0 + 259201), at(kT0 + 5399), at(kT0 + 5400), at(kT0 - 86400), at(kT0 + 60),
        at(kT0 + 60)));

    pass_at(kT0);
    // Five alerts: the toast names the first three in reply order, the event carries all five.
    EXPECT_EQ(app->toasts(), std::vector<std::string>{"建筑燃料提醒|Edge 72h / 建筑 1h / Half 2h"});
    EXPECT_EQ(app->events(), std::vector<std::string>{
                                 R"(fuel-alert [{"hours":72,"id":1,"name":"Edge"},{"hours":1,"id":3,"name":"建筑"},)"
                                 R"({"hours":2,"id":4,"name":"Half"},{"hours":0,"id":5,"name":"Dry"},)"
                                 R"({"hours":0,"id":8,"name":"Local"}])"});

    // 12 h less a second later only the structure that has come within 72 h is new.
    pass_at(kT0 + 43199);
    // Only Later is new. It now has 259201 − 43199 = 216002 s left, which is 60 h. The others were
    // reported under 12 h earlier.
    ASSERT_EQ(app->events().size(), 2u);
    EXPECT_EQ(app->events()[1], R"(fuel-alert [{"hours":60,"id":2,"name":"Later"}])");
    EXPECT_EQ(app->toasts()[1], "建筑燃料提醒|Later 60h");

    // 12 h after the first report the first five are due again; Later is not.
    pass_at(kT0 + 43200);
    // Now exactly 43200 s have passed since the first report, so those five are due again. Edge
    // has 216000 s left (60 h), and Half is already past (0 h). Later was reported only a second
    // before and is not due.
    ASSERT_EQ(app->events().size(), 3u);
    EXPECT_EQ(app->events()[2],
              R"(fuel-alert [{"hours":60,"id":1,"name":"Edge"},{"hours":0,"id":3,"name":"建筑"},)"
              R"({"hours":0,"id":4,"name":"Half"},{"hours":0,"id":5,"name":"Dry"},{"hours":0,"id":8,"name":"Local"}])");

    // A pass with nothing due shows and sends nothing.
    pass_at(kT0 + 43201);
    // Later was reported 2 s ago, and the others 1 s ago, so nothing is due yet.
    EXPECT_EQ(app->events().size(), 3u);
    EXPECT_EQ(app->toasts().size(), 3u);
    // Each pass refreshed again.
    EXPECT_EQ(services.tokens().size(), 4u);
}

TEST_F(FuelWatchTest, PassesWithoutAUsableBindingOrFetchEndQuietly) {
    services.set_esi_body(fmt::format(R"([{{"structure_id":1,"name":"A","fuel_expires":"{}"}}])", at(kT0)));
    // This binding has an access token valid for another 20 minutes but no refresh token.
    EsiBinding quick;
    quick.access_token = "QUICK";
    quick.access_exp = kT0 + 1200;
    quick.corporation_id = 98000001;
    EsiBinding no_corp = velk::testing::refreshing_binding();
    no_corp.corporation_id = 0;

    state.lock()->options.fuelAlerts = false;
    // The first four passes stop before any request: alerts turned off, the quick login,
    // corporation id 0, and a server with no binding.
    pass_at(kT0);
    state.lock()->options.fuelAlerts = true;
    state.lock()->options.esiBindings["tq"] = quick;  // a quick login never triggers a fetch
    pass_at(kT0);
    state.lock()->options.esiBindings["tq"] = no_corp;
    pass_at(kT0);
    state.lock()->options.esiBindings["tq"] = velk::testing::refreshing_binding();
    state.lock()->server = eve_sde::Server::Serenity;  // no binding there
    pass_at(kT0);
    EXPECT_TRUE(services.tokens().empty());
    EXPECT_TRUE(services.esis().empty());

    // A refused refresh gives nothing to report.
    state.lock()->server = eve_sde::Server::Tq;
    // The sign-on answers 400, so the pass stops after that one refresh and never asks ESI.
    services.set_replies(400, "{}", 200, "[]");
    pass_at(kT0);
    EXPECT_EQ(services.tokens().size(), 1u);
    EXPECT_TRUE(services.esis().empty());
    EXPECT_TRUE(app->events().empty());
    EXPECT_TRUE(app->toasts().empty());

    // The settings and binding are read afresh each pass: the next one reports.
    services.set_replies(200, R"({"access_token":"NEW"})", 200,
                         fmt::format(R"([{{"structure_id":1,"name":"A","fuel_expires":"{}"}}])", at(kT0)));
    pass_at(kT0);
    // A's date is kT0 itself, so 0 h are left and it is reported.
    EXPECT_EQ(app->events(), std::vector<std::string>{R"(fuel-alert [{"hours":0,"id":1,"name":"A"}])"});
}

TEST_F(FuelWatchTest, ARotatingSignOnKeepsTheWatchGoing) {
    // The plus and slash in the token test its form encoding; the later test checks the encoded
    // form.
    services.rotate_refresh_tokens("R+1/x");
    services.set_esi_body(fmt::format(R"([{{"structure_id":1,"name":"A","system_id":2,"fuel_expires":"{}"}}])", at(kT0)));
    for (int i = 1; i <= 3; ++i) {
        // Spacing the passes one repeat period apart makes A due again on every pass. Each pass
        // then adds exactly one event and rotates the token once.
        pass_at(kT0 + i * kFuelRepeatSecs);
        EXPECT_EQ(app->events().size(), static_cast<std::size_t>(i)) << "pass " << i;
        EXPECT_EQ(state.lock()->options.esiBindings.at("tq").refresh_token, services.live_refresh_token());
    }
    EXPECT_EQ(services.live_refresh_token(), "ROT-3");
    // Each rotated token must also reach options.json, not just the in-memory binding.
    EXPECT_EQ(load_options().esiBindings.at("tq").refresh_token, "ROT-3");
}

// A pass and a structures list asked while the other's refresh is under way, in both orders,
// against a sign-on that rotates and revokes the whole grant when a retired token comes back. The
// sign-on holds the first refresh's reply until a second refresh comes in (or 2 s pass), so a
// second refresh sent alongside meets it.
TEST_F(FuelWatchTest, APassAndAStructuresListAtTheSameMomentRefreshOneAfterTheOther) {
    services.rotate_refresh_tokens("R+1/x");
    services.set_esi_body(
        fmt::format(R"([{{"structure_id":1,"name":"A","system_id":2,"type_id":3,"fuel_expires":"{}"}}])", at(kT0)));
    // The command refreshes through the same shared binding as the watch does.
    const auto list = [this] { return velk::testing::call_command(state, "esi_structures"); };
    for (const bool pass_first : {true, false}) {
        SCOPED_TRACE(pass_first ? "the pass first" : "the list first");
        const std::size_t refreshes = services.tokens().size();
        const std::size_t events = app->events().size();
        // Holds the reply to the next refresh, so whichever refresh starts first is still open
        // when the other is attempted.
        services.hold_next_refresh_reply(2s);
        std::future<velk::testing::Answer> answer;
        if (pass_first) {
            // Moves the clock one repeat period past the previous pass's time, so A is due and the
            // pass reports.
            now = kT0 + static_cast<std::int64_t>(passes + 1) * kFuelRepeatSecs;
            watch->wake();
            // Waits until the first refresh has reached the sign-on before starting the second
            // caller. That makes the two attempts meet.
            ASSERT_TRUE(services.wait_for_refreshes(refreshes + 1, 30s));
            answer = std::async(std::launch::async, list);
        } else {
            answer = std::async(std::launch::async, list);
            ASSERT_TRUE(services.wait_for_refreshes(refreshes + 1, 30s));
            now = kT0 + static_cast<std::int64_t>(passes + 1) * kFuelRepeatSecs;
            watch->wake();
        }
        ASSERT_TRUE(watch->wait_for_passes(++passes, 30s));
        const auto listed = answer.get();
        EXPECT_TRUE(listed.ok) << listed.json;
        EXPECT_EQ(app->events().size(), events + 1) << "the pass found nothing";
    }
    // Zero overlaps means the second refresh waited for the first to finish. Had it sent the
    // retired token, the rotating sign-on would have revoked the grant.
    EXPECT_EQ(services.overlapping_refreshes(), 0);
    EXPECT_FALSE(services.revoked());
    // Each refresh sent the token the one before it left.
    const auto sent = services.tokens();
    // Four refreshes: one from each caller in each of the two rounds.
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The first refresh sends the initial token, form-encoded. Refresh i sends ROT-i, the
        // token that refresh i − 1 got back.
        const std::string token = i == 0 ? "R%2B1%2Fx" : "ROT-" + std::to_string(i);
        EXPECT_NE(sent[i].body.find("refresh_token=" + token + "&"), std::string::npos) << sent[i].body;
    }

    // The link goes on working for both, in memory and in options.json.
    EXPECT_TRUE(list().ok);
    pass_at(kT0 + static_cast<std::int64_t>(passes + 1) * kFuelRepeatSecs);
    EXPECT_EQ(app->events().size(), 3u);
    // ROT-6 counts two more refreshes after the four: one for the list and one for the pass.
    EXPECT_EQ(services.live_refresh_token(), "ROT-6");
    EXPECT_EQ(state.lock()->options.esiBindings.at("tq").refresh_token, "ROT-6");
    EXPECT_EQ(load_options().esiBindings.at("tq").refresh_token, "ROT-6");
}

TEST(FuelWatchPeriod, PassesComeByThemselvesEachPeriod) {
    TempEnv env;
    SsoEsiStandIn services;
    services.serve_tq(env);
    Scanor state{initial_shared(Options{})};
    state.lock()->server = eve_sde::Server::Tq;
    state.lock()->options.esiBindings["tq"] = velk::testing::refreshing_binding();
    // With a 20 ms period, a fixed clock and no wakes, three passes must still arrive by
    // themselves. Since each pass refreshes, at least three token requests follow.
    FuelWatch watch(nullptr, state, FuelWatchTiming{20ms, [] { return kT0; }});
    EXPECT_TRUE(watch.wait_for_passes(3, 30s));
    EXPECT_GE(services.tokens().size(), 3u);
}

// The threads of this process named as the fuel watch names its own.
#ifdef _WIN32
std::size_t fuel_watch_threads() {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // GetThreadDescription is looked up at run time. Without it, the count fails the expectation
    // and returns 0.
    const auto get_description = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    EXPECT_NE(get_description, nullptr);
    if (get_description == nullptr) return 0;
    std::size_t count = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The snapshot lists threads of every process, so only this process's threads are checked.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) continue;
        PWSTR name = nullptr;
        if (SUCCEEDED(get_description(thread, &name)) && name != nullptr) {
            if (std::wstring_view(name) == L"fuel-watch") ++count;
            // The description string has to be freed with LocalFree.
            LocalFree(name);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}
#else
std::size_t fuel_watch_threads() {
    std::size_t count = 0;
    // Each thread of this process has a folder here, and its comm file holds the thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "fuel-watch") ++count;
    }
    return count;
}
#endif

TEST(StartFuelWatch, OneWatchPerProcessHoweverOftenItIsStarted) {
    TempEnv env;
    Scanor state{initial_shared(Options{})};
    auto app = std::make_shared<RecordingApp>();
    // No other watch lives now; the process-wide one may already run from an earlier repeat.
    for (int i = 0; i < 3; ++i) {
        // Every call succeeds with null, and after each one exactly one thread with the watch's
        // name exists.
        const auto a = velk::testing::call_command(state, "start_fuel_watch", Json::object(), app);
        EXPECT_TRUE(a.ok) << a.json;
        EXPECT_EQ(a.json, "null");
        EXPECT_EQ(fuel_watch_threads(), 1u) << "after call " << i + 1;
    }
    auto again = start_shared_fuel_watch(app, state);
    ASSERT_TRUE(again) << again.error();
    // A further direct start succeeds but returns false, with the one watch already running.
    EXPECT_FALSE(*again);
}

}  // namespace
}  // namespace velk::services
