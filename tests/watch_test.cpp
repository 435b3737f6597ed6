// The watch thread over real chat logs written in UTF-16LE while it runs, with a small map.

#include "command_call.hpp"
#include "map_db.hpp"
#include "message_copies.hpp"
#include "alerts.hpp"
#include "characters.hpp"
#include "clock.hpp"
#include "commands/commands.hpp"
#include "dispatch.hpp"
#include "paths.hpp"
#include "snapshot.hpp"
#include "state.hpp"
#include "temp_env.hpp"
#include "watch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zid_orize/utf8.hpp>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Records what the watch sends to the page and shows as toasts.
class RecordingApp : public AppHandle {
public:
    void emit(std::string_view name, const OJson& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload);
    }
    Status notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        toasts_.emplace_back(std::string(title), std::string(body));
        return {};
    }
    Status autostart_enable() override { return error("not here"); }
    Status autostart_disable() override { return error("not here"); }
    Result<bool> autostart_is_enabled() override { return error("not here"); }
    void exit(int) override {}

    std::vector<OJson> events(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<OJson> out;
        for (const auto& [n, payload] : events_) {
            if (n == name) out.push_back(payload);
        }
        return out;
    }
    // Every row of every "intel" event, in order.
    std::vector<OJson> intel_rows() const {
        std::vector<OJson> rows;
        for (const OJson& batch : events("intel")) {
            for (const OJson& row : batch) rows.push_back(row);
        }
        return rows;
    }
    std::vector<std::pair<std::string, std::string>> toasts() const {
        std::lock_guard lock(mutex_);
        return toasts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, OJson>> events_;
    std::vector<std::pair<std::string, std::string>> toasts_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 8000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

std::string utf16le(const std::string& utf8) {
    std::string out;
    const auto unit = [&out](char32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const zid_orize::Utf8Char c = zid_orize::decode_utf8_at(utf8, i);
        i += c.len;
        if (c.cp < 0x10000) {
            unit(c.cp);
        } else {
            unit(0xD800 + ((c.cp - 0x10000) >> 10));
            unit(0xDC00 + ((c.cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

void append_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

// A chat log as the game starts it: byte-order mark and header, in UTF-16LE.
void start_log(const fs::path& path, const std::string& channel, const std::string& listener = "Tester") {
    const std::string header =
        "\r\n\r\n        ---------------------------------------------------------------\r\n\r\n"
        "          Channel ID:      -1\r\n          Channel Name:    " + channel +
        "\r\n          Listener:        " + listener + "\r\n          Session started: 2026.12.15 12:00:00\r\n"
        "        ---------------------------------------------------------------\r\n\r\n";
    append_bytes(path, "\xFF\xFE" + utf16le(header));
}

void say(const fs::path& path, const std::string& time, const std::string& speaker, const std::string& text) {
    append_bytes(path, utf16le("[ 2026.12.15 " + time + " ] " + speaker + " > " + text + "\r\n"));
}

// A moment of the game's clock (UTC) as the logs stamp it.
std::string game_stamp(std::int64_t at) {
    const std::chrono::sys_seconds t{std::chrono::seconds(at)};
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(t - day);
    return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

// A line stamped with a moment of the game's clock, for the tests that need lines of now.
void say_at(const fs::path& path, std::int64_t at, const std::string& speaker, const std::string& text) {
    append_bytes(path, utf16le("[ " + game_stamp(at) + " ] " + speaker + " > " + text + "\r\n"));
}

// A chain Jita - Perimeter - Urlen - Sobaseki - Maurasi - Itamo - Niyabainen - Tunttaras, and
// Old Man Star beside Jita.
// `more_sql` runs after the map is made.
fs::path make_map(const fs::path& datas, const std::string& more_sql = {}) {
    fs::create_directories(datas);
    const std::string sql = std::string(velk::testing::kMapSchema) +
        "insert into systems values (1,'Jita',NULL,1,0.9),(2,'Perimeter',NULL,1,0.9),(3,'Urlen',NULL,1,0.9),"
        "(4,'Sobaseki',NULL,1,0.8),(5,'Maurasi',NULL,1,0.8),(6,'Itamo',NULL,1,0.7),(7,'Niyabainen',NULL,1,0.7),"
        "(8,'Tunttaras',NULL,1,0.6),(9,'Old Man Star',NULL,1,0.5);"
        "insert into jumps values (1,2),(2,1),(2,3),(3,2),(3,4),(4,3),(4,5),(5,4),(5,6),(6,5),(6,7),(7,6),"
        "(7,8),(8,7),(1,9),(9,1);" + more_sql;
    velk::testing::make_map_db(datas / "map_tq.sqlite", sql);
    return datas;
}

Scanor state_with_map(const fs::path& datas, eve_sde::Server server = eve_sde::Server::Tq) {
    Options options;
    options.sound = false;  // the alarm has its own tests
    Scanor state(initial_shared(options));
    eve_sde::StarMap map = eve_sde::open_star_map(datas, server);
    EXPECT_TRUE(map.index) << map.desc;
    auto s = state.lock();
    s->server = server;
    s->star_index = map.index;
    install_stargates(*s, map.graph, server);
    s->desc = map.desc;
    s->running = true;
    return state;
}

// The test's chat-log folder with a started log for each channel, named as the game names them.
std::vector<fs::path> started_logs(const TempEnv& env, const std::vector<std::string>& channels) {
    const fs::path dir = env.root() / "Chatlogs";
    fs::create_directories(dir);
    std::vector<fs::path> logs;
    for (const std::string& channel : channels) {
        logs.push_back(dir / (channel + "_20261215_120000_1.txt"));
        start_log(logs.back(), channel);
    }
    return logs;
}

// A chat-log folder holding one started intel log; gives the log.
fs::path folder_with_one_intel_log(const fs::path& logs) {
    fs::create_directories(logs);
    const fs::path log = logs / "Intel.Alpha_20261215_120000_1.txt";
    start_log(log, "Intel.Alpha");
    return log;
}

// Stops the watch and waits until its thread has let go of the application handle.
bool stop_and_wait(Scanor& state, const std::shared_ptr<RecordingApp>& app) {
    state.lock()->running = false;
    return eventually([&] { return app.use_count() == 1; }, 5000ms);
}

TEST(WatchThread, PositionsIntelAlertsAndFeedFromGrowingLogs) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    fs::create_directories(logs);
    const fs::path local = logs / "Local_20261215_120000_1.txt";
    const fs::path intel = logs / "Intel.Alpha_20261215_120000_1.txt";
    const fs::path intel2 = logs / "Intel.Alpha_20261215_120000_2.txt";
    const fs::path corp = logs / "Corp_20261215_120000_1.txt";
    start_log(local, "Local");
    start_log(intel, "Intel.Alpha");
    start_log(intel2, "Intel.Alpha");
    start_log(corp, "Corp");
    // Written before the start: never read.
    say(intel, "11:59:00", "Old", "Perimeter 99 reds");

    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    ASSERT_TRUE(spawn_intel_watch(WatchInputs{app, {logs}, true, state, {}}).ok());
    // The first pass of every watch saves the settings.
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));

    // The English client's Local line, with a blank before the colon, moves the position.
    say(local, "12:00:00", "EVE System", "Channel changed to Local : Jita*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 1; }));
    EXPECT_EQ(app->events("position")[0], OJson("Jita"));
    {
        auto s = state.lock();
        EXPECT_EQ(s->position, 1u);
        EXPECT_EQ(s->options.positions.at("tq"), "Jita");
    }

    // Critical at 1 jump, with count and toast.
    say(intel, "12:00:01", "Pilot A", "Perimeter 5 reds");
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 1; }));
    EXPECT_EQ(app->events("alert")[0].dump(),
              R"({"channel":"Intel.Alpha","system":"Perimeter","systemId":2,"count":5,"jumps":1,"level":"critical","text":"Perimeter 5 reds"})");
    ASSERT_EQ(app->toasts().size(), 1u);
    EXPECT_EQ(app->toasts()[0], std::make_pair(std::string("⚠ 敌情：马上到"), std::string("Perimeter · 1 跳 · 5 人（紧急）")));
    ASSERT_TRUE(eventually([&] { return app->intel_rows().size() == 1; }));
    EXPECT_EQ(app->intel_rows()[0].dump(),
              R"({"at":"12:00:01","channel":"Intel.Alpha","speaker":"Pilot A","text":"Perimeter 5 reds","system":"Perimeter",)"
              R"("systemId":2,"count":5,"hostile":true,"action":"未分类","confidence":0.78,"jumps":1})");

    // Unknown side in an intel channel counts as hostile: a warning at 5 jumps; 7 jumps is beyond
    // warnJumps; the same system at the same distance again falls in the cooldown.
    say(intel, "12:00:02", "Pilot B", "Itamo");
    say(intel, "12:00:03", "Pilot B", "Tunttaras");
    say(intel, "12:00:04", "Pilot C", "Perimeter 5 reds");
    ASSERT_TRUE(eventually([&] { return app->intel_rows().size() == 4; }));
    std::vector<OJson> rows = app->intel_rows();
    EXPECT_EQ(rows[1]["system"], "Itamo");
    EXPECT_EQ(rows[1]["hostile"], true);
    EXPECT_EQ(rows[1]["jumps"], 5);
    EXPECT_EQ(rows[2]["system"], "Tunttaras");
    EXPECT_EQ(rows[2]["jumps"], 7);
    EXPECT_EQ(rows[3]["speaker"], "Pilot C");
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 2; }));
    EXPECT_EQ(app->events("alert")[1]["system"], "Itamo");
    EXPECT_EQ(app->events("alert")[1]["level"], "warn");
    EXPECT_EQ(app->toasts()[1], std::make_pair(std::string("敌情：附近有红"), std::string("Itamo · 5 跳")));

    // Moving closer alerts at once, the move itself: Tunttaras comes within warnJumps, Itamo
    // nearer than at its alert (the nearest last); Perimeter stays one jump away. A report at
    // the same distance then does not alert.
    say(local, "12:01:00", "EVE System", "Channel changed to Local: Urlen*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 2; }));
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 4; }));
    EXPECT_EQ(app->events("alert")[2].dump(),
              R"({"channel":"Intel.Alpha","system":"Tunttaras","systemId":8,"count":null,"jumps":5,"level":"warn","text":"你已进入 Tunttaras 5 跳范围"})");
    EXPECT_EQ(app->events("alert")[3]["system"], "Itamo");
    EXPECT_EQ(app->events("alert")[3]["jumps"], 3);
    EXPECT_EQ(app->events("alert")[3]["level"], "warn");
    say(intel, "12:01:01", "Pilot D", "Itamo");
    say(intel, "12:01:02", "Pilot E", "Itamo");
    ASSERT_TRUE(eventually([&] { return app->intel_rows().size() == 6; }));

    // The same line in two logs of one channel is one message: one feed row, one alert, one hit.
    std::uint64_t hits_before = state.lock()->stats.hits;
    say(intel, "12:02:00", "Pilot F", "Sobaseki 2 reds");
    say(intel2, "12:02:00", "Pilot F", "Sobaseki 2 reds");
    ASSERT_TRUE(eventually([&] { return state.lock()->stats.hits == hits_before + 1; }));
    std::this_thread::sleep_for(2000ms);  // two more passes: nothing further may come
    EXPECT_EQ(app->intel_rows().size(), 7u);
    EXPECT_EQ(app->events("alert").size(), 5u);
    EXPECT_EQ(app->events("alert")[4]["system"], "Sobaseki");
    EXPECT_EQ(app->events("alert")[4]["level"], "critical");

    // A channel that is no intel channel never alerts; its unknown side stays unknown.
    say(corp, "12:03:00", "Pilot G", "Perimeter 10 reds");
    say(corp, "12:03:01", "Pilot G", "Maurasi");
    ASSERT_TRUE(eventually([&] { return app->intel_rows().size() == 9; }));
    rows = app->intel_rows();
    EXPECT_EQ(rows[7]["channel"], "Corp");
    EXPECT_EQ(rows[7]["hostile"], true);
    EXPECT_EQ(rows[8]["hostile"], nullptr);
    EXPECT_EQ(rows[8]["jumps"], 2);

    // A name with blanks, after a Chinese trigger with a blank and a full-width colon.
    say(local, "12:04:00", "EVE System", "频道更换为本地 ：Old Man Star*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 3; }));
    EXPECT_EQ(app->events("position")[2], OJson("Old Man Star"));
    // The same system again sends no event.
    say(local, "12:04:30", "EVE System", "Channel changed to Local: Old Man Star*");
    std::this_thread::sleep_for(2000ms);

    ASSERT_TRUE(stop_and_wait(state, app));
    EXPECT_EQ(app->events("position").size(), 3u);
    EXPECT_EQ(app->events("alert").size(), 5u) << "moving away alerts nothing";
    {
        auto s = state.lock();
        EXPECT_EQ(s->position, 9u);
        EXPECT_EQ(s->options.positions.at("tq"), "Old Man Star");
        EXPECT_EQ(s->feed.rows().size(), 9u);
        EXPECT_EQ(s->stats.linesSeen, 13u);
        EXPECT_EQ(s->stats.noise, 4u);  // the system speaker's lines
        EXPECT_EQ(s->stats.hits, 9u);
        EXPECT_EQ(s->stats.alerts, 5u);
        EXPECT_EQ(s->options.totalIntel, 9u);
        EXPECT_EQ(s->options.totalAlerts, 5u);
        EXPECT_EQ(s->options.activeDays, 1u);
        EXPECT_EQ(s->channel_lines.at("Intel.Alpha"), 7u);
        EXPECT_EQ(s->channel_lines.at("Local"), 4u);
        EXPECT_EQ(s->channel_lines.at("Corp"), 2u);
        EXPECT_EQ(s->alert_cooldown.at(6).jumps, 3u);
        EXPECT_TRUE(s->fusion.systems.count(8));
    }
    // Positions learned reach options.json at the end of their pass.
    const std::string saved = env.read_options_file();
    EXPECT_NE(saved.find("Old Man Star"), std::string::npos) << saved;
}

TEST(WatchThread, AbyssalSpaceLeavesThePositionUnknownUntilTheNextLocalLine) {
    TempEnv env;
    const std::vector<fs::path> logs = started_logs(env, {"Local", "Corp"});
    const fs::path& local = logs[0];
    const fs::path& corp = logs[1];
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    ASSERT_TRUE(spawn_intel_watch(WatchInputs{app, {local.parent_path()}, true, state, {}}).ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));

    say(local, "12:00:00", "EVE System", "Channel changed to Local : Jita*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 1; }));
    say(local, "12:00:10", "Système EVE", "Canal changé en Local\u00a0: Inconnu*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 2; }));
    EXPECT_EQ(app->events("position")[1], OJson(nullptr));
    {
        auto s = state.lock();
        EXPECT_EQ(s->position, std::nullopt);
        EXPECT_FALSE(s->options.positions.contains("tq")) << "a restart does not put the player back in Jita";
        EXPECT_EQ(snapshot_reply(*s, 0)["positionUnknown"], true);
    }

    // Another channel's copy of a Local line is no position.
    say(corp, "12:00:20", "EVE System", "Channel changed to Local : Urlen*");
    std::this_thread::sleep_for(2000ms);
    EXPECT_EQ(state.lock()->position, std::nullopt);
    say(local, "12:00:30", "EVE System", "Channel changed to Local : Urlen*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 3; }));
    EXPECT_EQ(app->events("position")[2], OJson("Urlen"));
    ASSERT_TRUE(stop_and_wait(state, app));
    auto s = state.lock();
    EXPECT_EQ(s->position, 3u);
    EXPECT_FALSE(snapshot_reply(*s, 0).contains("positionUnknown"));
}

// A question and a "not clear" leave a threat standing; of a line of two statements the hostile
// system alerts and the cleared one is no threat. The game's own speaker of another client
// language is no intel about the player's own system.
TEST(WatchThread, QuestionsAndNotClearLeaveTheThreatAndEachStatementStandsAlone) {
    TempEnv env;
    const std::vector<fs::path> logs = started_logs(env, {"Local", "Intel.Alpha"});
    const fs::path& local = logs[0];
    const fs::path& intel = logs[1];
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    ASSERT_TRUE(spawn_intel_watch(WatchInputs{app, {local.parent_path()}, true, state, {}}).ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));

    say(local, "12:00:00", "Système EVE", "Canal changé en Local\u00a0: Jita*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 1; }));
    say(intel, "12:00:01", "Pilot A", "Urlen 10 reds");
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 1; }));

    say(intel, "12:00:02", "Pilot B", "is urlen clr?");
    say(intel, "12:00:03", "Pilot C", "Urlen status?");
    say(intel, "12:00:04", "Pilot D", "Urlen not clr");
    say(intel, "12:00:05", "Pilot E", "Maurasi clr. Sobaseki 3 reds");
    ASSERT_TRUE(eventually([&] { return app->intel_rows().size() == 4; }));
    std::this_thread::sleep_for(1000ms);  // one more pass: nothing further may come

    const std::vector<OJson> rows = app->intel_rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1]["text"], "Urlen not clr");
    EXPECT_EQ(rows[1]["hostile"], true);
    EXPECT_EQ(rows[1]["action"], "未分类");
    EXPECT_EQ(rows[2]["system"], "Maurasi");
    EXPECT_EQ(rows[2]["action"], "已清");
    EXPECT_EQ(rows[3]["system"], "Sobaseki");
    EXPECT_EQ(rows[3]["count"], 3);

    const std::vector<OJson> alerts = app->events("alert");
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1]["system"], "Sobaseki");
    EXPECT_EQ(alerts[1]["count"], 3);
    EXPECT_EQ(alerts[1]["level"], "warn");

    ASSERT_TRUE(stop_and_wait(state, app));
    auto s = state.lock();
    const std::vector<ThreatRow> threats = threat_rows(*s, unix_now());
    ASSERT_EQ(threats.size(), 2u);
    EXPECT_EQ(threats[0].system, "Urlen");
    EXPECT_EQ(threats[0].count, 10u) << "the question and the \"not clr\" leave the 10 reds standing";
    EXPECT_EQ(threats[0].jumps, 2u);
    EXPECT_EQ(threats[1].system, "Sobaseki");
    EXPECT_EQ(threats[1].count, 3u);
    EXPECT_EQ(s->stats.noise, 1u) << "the French client's Local line";
    EXPECT_EQ(s->stats.hits, 4u);
}

// Runs a command body directly, as the dispatcher would on the main thread.
CommandReply run_command(CommandReply (*body)(CommandContext&), const std::shared_ptr<RecordingApp>& app,
                         Scanor& state, Json args = Json::object()) {
    CommandCall call{"command", std::move(args), Responder([](bool, std::string) {}), app};
    const CommandArgs command_args(call);
    CommandContext ctx{app, state, command_args};
    return body(ctx);
}

TEST(WatchThread, ClearFeedAndSwitchServerResetWhileItRuns) {
    TempEnv env;
    const std::vector<fs::path> started = started_logs(env, {"Local", "Intel.Alpha"});
    const fs::path& local = started[0];
    const fs::path& intel = started[1];
    const fs::path logs = local.parent_path();
    const fs::path datas = make_map(env.root() / "datas");
    set_datas_dir_cell(datas);  // where switch_server loads the map from
    Scanor state = state_with_map(datas);
    auto app = std::make_shared<RecordingApp>();
    ASSERT_TRUE(spawn_intel_watch(WatchInputs{app, {logs}, true, state, {}}).ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));

    say(local, "12:00:00", "EVE System", "Channel changed to Local: Jita*");
    ASSERT_TRUE(eventually([&] { return app->events("position").size() == 1; }));
    say(intel, "12:00:01", "Pilot A", "Perimeter 5 reds");
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 1; }));

    // clear_feed empties the cooldowns too: the same threat alerts again at once.
    ASSERT_TRUE(run_command(commands::clear_feed, app, state).ok());
    say(intel, "12:00:05", "Pilot B", "Perimeter 5 reds");
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 2; }));
    ASSERT_TRUE(eventually([&] { return state.lock()->stats.linesSeen == 1; }));
    {
        auto s = state.lock();
        ASSERT_EQ(s->feed.rows().size(), 1u);
        EXPECT_EQ(s->feed.rows()[0].speaker, "Pilot B");
        EXPECT_EQ(s->stats, (WatchStats{1, 0, 1, 1}));
        EXPECT_EQ(s->channel_lines.at("Intel.Alpha"), 2u) << "clear_feed keeps the channel counts";
        EXPECT_EQ(s->fusion.systems.size(), 1u);
    }

    // switch_server reloads the map and clears the channel counts as well; the watch goes on.
    auto switched = run_command(commands::switch_server, app, state, Json{{"server", "tq"}});
    ASSERT_TRUE(switched.ok()) << switched.error();
    {
        auto s = state.lock();
        EXPECT_TRUE(s->feed.rows().empty());
        EXPECT_TRUE(s->channel_lines.empty());
        EXPECT_TRUE(s->alert_cooldown.empty());
        EXPECT_EQ(s->stats, WatchStats{});
        EXPECT_EQ(s->position, 1u) << "the saved position is found again";
    }
    say(intel, "12:00:09", "Pilot C", "Perimeter 5 reds");
    ASSERT_TRUE(eventually([&] { return app->events("alert").size() == 3; }));
    ASSERT_TRUE(eventually([&] { return state.lock()->stats.linesSeen == 1; }));
    EXPECT_EQ(state.lock()->channel_lines.at("Intel.Alpha"), 1u);
    EXPECT_EQ(state.lock()->feed.rows().size(), 1u);
    ASSERT_TRUE(stop_and_wait(state, app));
}

TEST(WatchThread, StartAfterStopLeavesOneThread) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    fs::create_directories(logs);
    Scanor state = state_with_map(make_map(env.root() / "datas"));

    auto first = std::make_shared<RecordingApp>();
    ASSERT_TRUE(spawn_intel_watch(WatchInputs{first, {logs}, true, state, {}}).ok());
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));
    // Stop and start again while the first thread sleeps between passes: both see `running` set.
    state.lock()->running = false;
    state.lock()->running = true;
    auto second = std::make_shared<RecordingApp>();
    ASSERT_TRUE(spawn_intel_watch(WatchInputs{second, {logs}, true, state, {}}).ok());

    EXPECT_TRUE(eventually([&] { return first.use_count() == 1; }, 3000ms)) << "the older thread still runs";
    EXPECT_EQ(second.use_count(), 2) << "the newer thread ended too";
    EXPECT_TRUE(stop_and_wait(state, second));
}

#ifndef _WIN32
// Bytes this process has read through read calls so far.
std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}
#endif

TEST(WatchPass, IdleLogsAreNotRead) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    fs::create_directories(logs);
    const std::string filler = utf16le(std::string(300, 'x') + "\r\n");
    for (int i = 0; i < 200; ++i) {
        const fs::path log = logs / ("Intel.Alpha_20261215_1200" + std::to_string(1000 + i) + ".txt");
        start_log(log, "Intel.Alpha");
        for (int k = 0; k < 20; ++k) append_bytes(log, filler);  // past the size of a header read
    }
    const fs::path growing = logs / "Intel.Alpha_20261215_1200999.txt";
    start_log(growing, "Intel.Alpha");
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());
    std::this_thread::sleep_for(2100ms);  // let the folder's time stamp settle
    ASSERT_TRUE(watch.run_pass());

    say(growing, "12:05:00", "Pilot", "Itamo 3 reds");
#ifdef _WIN32
    // Wine's count of the process's reads holds its own traffic with the Wine server as well.
    ASSERT_TRUE(watch.run_pass());
#else
    const std::uint64_t before = bytes_read_so_far();
    ASSERT_TRUE(watch.run_pass());
    const std::uint64_t read = bytes_read_so_far() - before;
    // One header and one new line, not 200 headers of 8 KiB.
    EXPECT_LT(read, 3u * 8192u);
#endif
    EXPECT_EQ(app->intel_rows().size(), 1u);
    EXPECT_EQ(app->intel_rows()[0]["channel"], "Intel.Alpha");

    // A new file in an unchanged-looking folder is still found once the folder is listed again.
    const fs::path late = logs / "Intel.Alpha_20261215_1300000.txt";
    start_log(late, "Intel.Alpha");
    ASSERT_TRUE(watch.run_pass());
    say(late, "12:06:00", "Pilot", "Urlen 2 reds");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(app->intel_rows().size(), 2u);
}

// The pause after a pass ends as soon as a log grows, and the pass's own reading does not end it.
TEST(WatchPass, ALineWrittenEndsThePause) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const fs::path log = folder_with_one_intel_log(logs);
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());
    EXPECT_FALSE(watch.wait_for_change(50ms));

    say(log, "12:00:01", "Pilot", "Itamo 3 reds");
    EXPECT_TRUE(watch.wait_for_change(60s));
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 1u);
    EXPECT_FALSE(watch.wait_for_change(50ms)) << "the pass that read the line woke the watch again";
}

// A line written through a second name of the log in another folder reaches no notification of
// the watched folder; the sweep, which looks at every log once per period, still reads it.
TEST(WatchPass, ALineTheNotificationMissedIsReadByTheSweep) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const fs::path log = folder_with_one_intel_log(logs);
    const fs::path elsewhere = env.root() / "Elsewhere";
    fs::create_directories(elsewhere);
    fs::create_hard_link(log, elsewhere / "same.txt");
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    watch.set_sweep_period(1s);
    ASSERT_TRUE(watch.run_pass());

    say(elsewhere / "same.txt", "12:00:01", "Pilot", "Itamo 3 reds");
#ifdef __linux__
    EXPECT_FALSE(watch.wait_for_change(50ms)) << "the write was seen after all: this test shows nothing";
    ASSERT_TRUE(watch.run_pass());
    EXPECT_TRUE(app->intel_rows().empty()) << "read before the sweep came to it: this test shows nothing";
#endif
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 1u);
    EXPECT_EQ(app->intel_rows()[0]["system"], "Itamo");
}

// A log that grew lately is looked at on every pass, so a line the notification did not report
// there is read at once; old logs wait for the sweep.
TEST(WatchPass, ALogThatGrewLatelyIsLookedAtEveryPass) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const fs::path log = folder_with_one_intel_log(logs);
    const fs::path old = logs / "Intel.Alpha_20231215_1200000.txt";
    start_log(old, "Intel.Alpha");
    const fs::path elsewhere = env.root() / "Elsewhere";
    fs::create_directories(elsewhere);
    fs::create_hard_link(log, elsewhere / "same.txt");
    fs::create_hard_link(old, elsewhere / "old.txt");
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());

    say(log, "12:00:01", "Pilot", "Itamo 3 reds");
    ASSERT_TRUE(watch.wait_for_change(60s));
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 1u);

    // Written through the other names: the log that grew is read on the next pass, the old one not.
    say(elsewhere / "same.txt", "12:00:02", "Pilot", "Urlen 2 reds");
    say(elsewhere / "old.txt", "12:00:03", "Pilot", "Sobaseki 5 reds");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 2u);
    EXPECT_EQ(app->intel_rows()[1]["system"], "Urlen");
    watch.set_sweep_period(1ms);  // the sweep comes round to the old one
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 3u);
    EXPECT_EQ(app->intel_rows()[2]["text"], "Sobaseki 5 reds");
}

// A folder whose listing failed is listed again on the next pass although its time stamp stays.
#ifndef _WIN32
// Windows has no per-process limit on open files to run out of.
TEST(WatchPass, AFolderThatCouldNotBeListedIsListedAgain) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const fs::path log = folder_with_one_intel_log(logs);
    // An old time stamp, so that a listing of this folder would be trusted at once.
    fs::last_write_time(logs, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::file_time_type stamp = fs::last_write_time(logs);
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ::tzset();  // the local zone is read now, not while no file can be opened

    // No file can be opened during this pass: the folder cannot be listed (as with EMFILE).
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    const rlimit none{0, limits.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const bool passed = watch.run_pass();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    ASSERT_TRUE(passed);
    ASSERT_EQ(fs::last_write_time(logs), stamp);

    ASSERT_TRUE(watch.run_pass());  // the folder can be listed again: its log is tracked now
    say(log, "12:00:01", "Pilot", "Itamo 3 reds");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 1u);
    EXPECT_EQ(app->intel_rows()[0]["system"], "Itamo");
}
#endif

// Each server's shipped map counts its own stargates. On 曙光 Satalama is 2 jumps from Tanoo (17 on
// Tranquility's map); on Tranquility the starter region Exordium is one gate from Yulai, and
// Rayeret has had a gate to Jakri since 2026 (11 jumps before): reports there alert as critical.
TEST(WatchPass, EachServerCountsItsOwnStargates) {
    struct Case {
        eve_sde::Server server;
        const char* local_line;
        zid_orize::SystemId position;
        const char* report;
        zid_orize::SystemId reported;
        int jumps;
    };
    for (const Case& c : std::vector<Case>{
             {eve_sde::Server::Dawn, "Channel changed to Local : Tanoo*", 30000001, "Satalama 3 reds", 30003097, 2},
             {eve_sde::Server::Tq, "Channel changed to Local : Yulai*", 30005204, "曼尼菲斯特 3 reds", 30100032, 1},
             {eve_sde::Server::Tq, "Channel changed to Local : Rayeret*", 30004116, "Jakri 3 reds", 30004125, 1}}) {
        SCOPED_TRACE(c.report);
        TempEnv env;
        const fs::path logs = env.root() / "Chatlogs";
        const fs::path intel = folder_with_one_intel_log(logs);
        const fs::path local = logs / "Local_20261215_120000_1.txt";
        start_log(local, "Local");
        Scanor state = state_with_map(fs::path(VELK_SOURCE_DIR) / "datas", c.server);
        auto app = std::make_shared<RecordingApp>();
        IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
        ASSERT_TRUE(watch.run_pass());

        say(local, "12:00:00", "EVE System", c.local_line);
        ASSERT_TRUE(watch.run_pass());
        ASSERT_EQ(state.lock()->position, c.position);
        say(intel, "12:00:01", "Pilot A", c.report);
        ASSERT_TRUE(watch.run_pass());
        ASSERT_EQ(app->events("alert").size(), 1u);
        const OJson alert = app->events("alert")[0];
        EXPECT_EQ(alert["systemId"], c.reported);
        EXPECT_EQ(alert["jumps"], c.jumps);
        EXPECT_EQ(alert["level"], "critical");
    }
}

// A report seven stargates away, two gates and one jump bridge by the alliance's network, alerts
// at the bridge's distance; the threat list and the tactical map count the bridge alike, and the
// bridge outlives a restart through its file.
TEST(WatchPass, AJumpBridgeIsOneJump) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const fs::path intel = folder_with_one_intel_log(logs);
    const fs::path local = logs / "Local_20261215_120000_1.txt";
    start_log(local, "Local");
    // Bridges stand in null-security space: both ends are there.
    const fs::path datas = make_map(env.root() / "datas", "update systems set security=-0.1 where id in (3,8);");
    Scanor state = state_with_map(datas);
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());
    say(local, "12:00:00", "EVE System", "Channel changed to Local : Jita*");
    ASSERT_TRUE(watch.run_pass());

    // Beyond warnJumps by the stargates: listed, no alert.
    say(intel, "12:00:01", "Pilot A", "Tunttaras 5 reds");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(app->intel_rows().back()["jumps"], 7);
    EXPECT_TRUE(app->events("alert").empty());

    const testing::Answer kept = testing::call_command(
        state, "set_jump_bridges",
        Json{{"text", "[ 12:00:30 ] Scout > Urlen » Tunttaras - Fast Lane\n[ 12:00:30 ] Scout > Tunttaras » Urlen - Fast Lane"},
             {"mode", "replace"}});
    EXPECT_EQ(kept.value()["bridges"].dump(), R"([{"from":"Urlen","to":"Tunttaras","fromId":3,"toId":8}])");

    say(intel, "12:00:40", "Pilot B", "Tunttaras 6 reds");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(app->intel_rows().back()["jumps"], 3);
    ASSERT_EQ(app->events("alert").size(), 1u);
    EXPECT_EQ(app->events("alert")[0]["system"], "Tunttaras");
    EXPECT_EQ(app->events("alert")[0]["jumps"], 3);
    EXPECT_EQ(app->events("alert")[0]["level"], "warn");
    {
        const std::vector<ThreatRow> threats = threat_rows(*state.lock(), unix_now());
        ASSERT_EQ(threats.size(), 1u);
        EXPECT_EQ(threats[0].jumps, 3u);
        EXPECT_EQ(threats[0].level, "warn");
    }
    // Tunttaras is within three jumps' reach through the bridge; the bridge is listed apart.
    OrderedJson reach = testing::call_command(state, "neighborhood", Json{{"radius", 3}}).value();
    std::vector<std::uint32_t> ids;
    for (const auto& node : reach["nodes"]) ids.push_back(node["id"].get<std::uint32_t>());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 8, 9}));
    EXPECT_EQ(reach["bridges"].dump(), "[[3,8]]");
    for (const auto& edge : reach["edges"]) EXPECT_NE(edge.dump(), "[3,8]");

    // A restart reads the list back from its file.
    Scanor again = state_with_map(datas);
    EXPECT_EQ(zid_orize::jump_distances(*again.lock()->jump_graph, 1, 255).at(8), 3);
    EXPECT_EQ(testing::call_command(again, "jump_bridges").json,
              R"({"bridges":[{"from":"Urlen","to":"Tunttaras","fromId":3,"toId":8}],"notice":null})");
}

// Copies are told apart by channel, time, speaker and text, from another log only, and only over
// the window: what fell out of it is a message again.
TEST(MessageCopies, AnotherLogsCopyWithinTheWindow) {
    using std::chrono::year;
    const auto line = [](std::uint8_t second, std::string speaker, std::string text) {
        return rod_aru::ChatLine{std::move(speaker), std::move(text), year(2026) / 12 / 17, rod_aru::ChatTime{10, 0, second}};
    };
    MessageCopies copies(3);
    EXPECT_FALSE(copies.is_copy("Intel", line(1, "A", "Jita 5"), 0));
    EXPECT_TRUE(copies.is_copy("Intel", line(1, "A", "Jita 5"), 1));
    EXPECT_TRUE(copies.is_copy("Intel", line(1, "A", "Jita 5"), 2));
    EXPECT_FALSE(copies.is_copy("Intel", line(1, "A", "Jita 5"), 0)) << "said twice in one log";
    EXPECT_FALSE(copies.is_copy("Corp", line(1, "A", "Jita 5"), 1)) << "another channel";
    EXPECT_FALSE(copies.is_copy("Intel", line(2, "A", "Jita 5"), 1)) << "another second";
    EXPECT_FALSE(copies.is_copy("Intel", line(1, "B", "Jita 5"), 1)) << "another speaker";
    EXPECT_FALSE(copies.is_copy("Intel", line(1, "A", "Jita5"), 1)) << "another text";
    EXPECT_FALSE(copies.is_copy("Intel", line(1, "A", "Jita 5"), 1)) << "out of a window of three";
}

// Passes until `done`, or for at most a few seconds: a change notification may name files written
// together one after another, so a line of another log can come a pass later.
template <class Done>
bool pass_until(IntelWatch& watch, Done done) {
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until || !watch.run_pass()) return false;
        if (!done()) (void)watch.wait_for_change(100ms);
    }
    return true;
}

bool at_system(const Scanor& state, const std::string& name, std::uint32_t system) {
    auto s = state.lock();
    for (const Character& c : characters_of(*s)) {
        if (c.name == name) return c.system == system;
    }
    return false;
}

// The character of each log, a line of "now" (so that it counts), and a watch driven pass by pass.
struct Client {
    fs::path local;
    fs::path intel;
};

Client start_client(const fs::path& logs, const std::string& name, std::uint64_t id, const std::string& local_channel = "Local") {
    fs::create_directories(logs);
    const std::string tail = "_20261217_090000_" + std::to_string(id) + ".txt";
    Client c{logs / (local_channel + tail), logs / ("Delve.Intel" + tail)};
    start_log(c.local, local_channel, name);
    start_log(c.intel, "Delve.Intel", name);
    return c;
}

OJson character_named(const OJson& reply, const std::string& name) {
    for (const OJson& c : reply.value("characters", OJson::array())) {
        if (c["name"] == name) return c;
    }
    return nullptr;
}

// Two clients at once on the shipped map: a ratter in 1DQ1-A and a trader in Jita. The trader's
// Local line comes last and the page follows him, but a report one jump from the ratter is counted
// from the ratter: 1 jump, critical, and the texts say from whom.
TEST(Characters, TwoClientsCountFromTheNearestCharacter) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const Client ratter = start_client(logs, "Ratter", 2112000001, "本地");
    const Client trader = start_client(logs, "Trader", 2112000002);
    Scanor state = state_with_map(fs::path(VELK_SOURCE_DIR) / "datas");
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());

    const std::int64_t now = unix_now();
    // Before any Local line, a position set by hand is the one of the character that wrote last.
    say_at(trader.intel, now - 40, "Someone", "o7");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_TRUE(run_command(commands::set_position, app, state, Json{{"name", "Amarr"}}).ok());
    EXPECT_EQ(character_named(snapshot_reply(*state.lock(), unix_now()), "Trader")["system"], "艾玛");

    say_at(ratter.local, now - 30, "EVE系统", "频道更换为本地：1DQ1-A*");
    say_at(trader.local, now - 20, "EVE System", "Channel changed to Local : Jita*");
    ASSERT_TRUE(pass_until(watch, [&] { return at_system(state, "Ratter", 30004759) && at_system(state, "Trader", 30000142); }));
    ASSERT_FALSE(app->events("position").empty());
    EXPECT_EQ(app->events("position").back(), OJson("吉他")) << "the trader's Local line moved him on from Amarr";
    EXPECT_EQ(state.lock()->position, 30000142u);

    say_at(ratter.intel, now - 5, "Scout", "T5ZI-S 10 reds gate camp");
    ASSERT_TRUE(watch.run_pass());
    say_at(trader.intel, now - 5, "Scout", "T5ZI-S 10 reds gate camp");
    ASSERT_TRUE(watch.run_pass());
    const std::vector<OJson> rows = app->intel_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["jumps"], 1);
    EXPECT_EQ(rows[0]["from"], "Ratter");
    ASSERT_EQ(app->events("alert").size(), 1u);
    const OJson alert = app->events("alert")[0];
    EXPECT_EQ(alert["level"], "critical");
    EXPECT_EQ(alert["jumps"], 1);
    EXPECT_EQ(alert["from"], "Ratter");
    ASSERT_EQ(app->toasts().size(), 1u);
    EXPECT_EQ(app->toasts()[0], std::make_pair(std::string("⚠ 敌情：马上到"), std::string("T5ZI-S · 距 Ratter 1 跳 · 10 人（紧急）")));

    OJson snap = snapshot_reply(*state.lock(), unix_now());
    std::cout << "two clients, snapshot: " << snap.dump() << "\n";
    EXPECT_EQ(snap["position"], "吉他");
    EXPECT_EQ(snap["focused"], "Trader");
    ASSERT_EQ(snap["characters"].size(), 2u);
    EXPECT_EQ(snap["characters"][0]["name"], "Trader") << "the focused one first";
    EXPECT_EQ(character_named(snap, "Ratter")["system"], "1DQ1-A") << "the trader's line moved only the trader";
    EXPECT_EQ(character_named(snap, "Ratter")["counts"], true);
    ASSERT_EQ(snap["threats"].size(), 1u);
    EXPECT_EQ(snap["threats"][0]["jumps"], 1);
    EXPECT_EQ(snap["threats"][0]["from"], "Ratter");

    // The page picks the ratter: the position follows it; a name not known is refused.
    const CommandReply focused = run_command(commands::focus_character, app, state, Json{{"name", "Ratter"}});
    ASSERT_TRUE(focused.ok()) << focused.error();
    EXPECT_EQ(focused.value()["position"], "1DQ1-A");
    EXPECT_EQ(focused.value()["focused"], "Ratter");
    EXPECT_EQ(run_command(commands::focus_character, app, state, Json{{"name", "Nobody"}}).error(), "找不到角色：Nobody");
    // A hand-set position is the focused character's, and its next Local line moves it again.
    ASSERT_TRUE(run_command(commands::set_position, app, state, Json{{"name", "8WA-Z6"}}).ok());
    snap = snapshot_reply(*state.lock(), unix_now());
    EXPECT_EQ(character_named(snap, "Ratter")["system"], "8WA-Z6");
    EXPECT_EQ(character_named(snap, "Trader")["system"], "吉他");
    say_at(ratter.local, unix_now(), "EVE系统", "频道更换为本地：MO-GZ5*");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(snapshot_reply(*state.lock(), unix_now())["position"], "MO-GZ5");
}

// Three clients in one intel channel: the game writes the line into each one's log, and the
// program takes it once, whichever pass each copy is read in. Each character's own Local line is
// its own, even when two say the same at the same second.
TEST(Characters, ThreeClientsReadingOneLineMakeOneMessage) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const Client a = start_client(logs, "Ann", 91);
    const Client b = start_client(logs, "Bob", 92);
    const Client c = start_client(logs, "Cid", 93);
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());

    const std::int64_t now = unix_now();
    say_at(a.local, now - 60, "EVE System", "Channel changed to Local : Jita*");
    say_at(b.local, now - 60, "EVE System", "Channel changed to Local : Jita*");
    say_at(c.local, now - 50, "EVE System", "Channel changed to Local : Urlen*");
    ASSERT_TRUE(pass_until(watch, [&] {
        return at_system(state, "Ann", 1) && at_system(state, "Bob", 1) && at_system(state, "Cid", 3);
    }));
    {
        auto s = state.lock();
        const std::vector<Character>& list = characters_of(*s);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].system, 1u);
        EXPECT_EQ(list[1].system, 1u) << "a second client's own Local line is no copy";
        EXPECT_EQ(list[2].system, 3u);
        EXPECT_EQ(s->stats.linesSeen, 2u) << "the same Local line of two clients in one system is one message";
    }

    say_at(a.intel, now - 10, "Scout", "Sobaseki 5 reds");
    ASSERT_TRUE(watch.run_pass());
    say_at(b.intel, now - 10, "Scout", "Sobaseki 5 reds");
    ASSERT_TRUE(watch.run_pass());
    say_at(c.intel, now - 10, "Scout", "Sobaseki 5 reds");
    ASSERT_TRUE(watch.run_pass());
    {
        auto s = state.lock();
        std::cout << "three clients, stats: " << snapshot_reply(*s, unix_now())["stats"].dump()
                  << " feed rows " << s->feed.rows().size() << ", Delve.Intel lines " << s->channel_lines.at("Delve.Intel")
                  << ", totalIntel " << s->options.totalIntel << ", totalAlerts " << s->options.totalAlerts << "\n";
        EXPECT_EQ(s->stats, (WatchStats{3, 2, 1, 1}));
        EXPECT_EQ(s->feed.rows().size(), 1u);
        EXPECT_EQ(s->channel_lines.at("Delve.Intel"), 1u);
        EXPECT_EQ(s->options.totalIntel, 1u);
        EXPECT_EQ(s->options.totalAlerts, 1u);
        ASSERT_EQ(s->fusion.systems.count(4), 1u);
        EXPECT_EQ(s->fusion.systems.at(4).reports.size(), 1u) << "fused once";
    }
    EXPECT_EQ(app->intel_rows().size(), 1u);
    ASSERT_EQ(app->events("alert").size(), 1u);
    EXPECT_EQ(app->events("alert")[0]["jumps"], 1) << "from Cid in Urlen, the nearest";
    EXPECT_EQ(app->events("alert")[0]["from"], "Cid");

    // A pilot who says the same twice in one second said it twice.
    say_at(a.intel, now - 2, "Scout", "clr");
    say_at(a.intel, now - 2, "Scout", "clr");
    say_at(b.intel, now - 2, "Scout", "clr");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(state.lock()->stats.linesSeen, 5u);
}

// A character whose client closed two days ago stays in the list with its last system, but decides
// no jump count once one that plays now has a system; until then it stands for the player.
TEST(Characters, OneThatNoLongerPlaysDecidesNoJumpCount) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const Client now_playing = start_client(logs, "New", 95);
    const fs::path datas = make_map(env.root() / "datas");
    Scanor state = state_with_map(datas);
    const std::int64_t now = unix_now();
    const std::int64_t two_days_ago = now - 2 * 86'400;
    state.lock()->options.characters["tq"] = {Character{"Old", 94, 1, "Jita", two_days_ago, two_days_ago, false}};
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());

    say_at(now_playing.intel, now - 30, "Scout", "Maurasi");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 1u);
    EXPECT_EQ(app->intel_rows()[0]["jumps"], 4) << "from the old one's Jita: no one else has a system";

    // The new one's system brings Maurasi a jump nearer than at its alert.
    say_at(now_playing.local, now - 20, "EVE System", "Channel changed to Local : Tunttaras*");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->events("alert").size(), 2u);
    EXPECT_EQ(app->events("alert")[1]["text"], "你已进入 Maurasi 3 跳范围");
    say_at(now_playing.intel, now - 10, "Scout", "Perimeter 5 reds");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->intel_rows().size(), 2u);
    const OJson row = app->intel_rows()[1];
    EXPECT_EQ(row["jumps"], 6) << "from Tunttaras, not from the old one's Jita one jump away";
    EXPECT_FALSE(row.contains("from")) << "one character counts, the one followed";
    ASSERT_EQ(app->events("alert").size(), 3u);
    EXPECT_EQ(app->events("alert")[2]["jumps"], 6);
    EXPECT_EQ(app->events("alert")[2]["level"], "warn");

    OJson snap = snapshot_reply(*state.lock(), unix_now());
    EXPECT_EQ(snap["focused"], "New");
    EXPECT_EQ(snap["position"], "Tunttaras");
    EXPECT_EQ(character_named(snap, "Old")["counts"], false);
    EXPECT_EQ(character_named(snap, "Old")["system"], "Jita");
    EXPECT_EQ(character_named(snap, "New")["counts"], true);

    const CommandReply dropped = run_command(commands::drop_character, app, state, Json{{"name", "Old"}});
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    EXPECT_EQ(dropped.value()["characters"].size(), 1u);
    EXPECT_EQ(env.read_options_file().find("\"Old\""), std::string::npos) << "dropped from options.json too";
}

// The characters' positions survive a restart per server; `positions` keeps the followed one,
// so that an options.json read by an older program still puts the player where it was.
TEST(Characters, PositionsSurviveARestart) {
    TempEnv env;
    const fs::path logs = env.root() / "Chatlogs";
    const Client ratter = start_client(logs, "Ratter", 96);
    const Client trader = start_client(logs, "Trader", 97);
    const fs::path datas = make_map(env.root() / "datas");
    {
        Scanor state = state_with_map(datas);
        auto app = std::make_shared<RecordingApp>();
        IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
        ASSERT_TRUE(watch.run_pass());
        const std::int64_t now = unix_now();
        say_at(ratter.local, now - 20, "EVE System", "Channel changed to Local : Perimeter*");
        say_at(trader.local, now - 10, "EVE System", "Channel changed to Local : Old Man Star*");
        ASSERT_TRUE(pass_until(watch, [&] { return at_system(state, "Ratter", 2) && at_system(state, "Trader", 9); }));
        ASSERT_TRUE(run_command(commands::focus_character, app, state, Json{{"name", "Ratter"}}).ok());
    }
    const Options saved = load_options();
    EXPECT_EQ(saved.positions.at("tq"), "Perimeter");
    ASSERT_EQ(saved.characters.at("tq").size(), 2u);

    // The start-up's map load finds them again (as bootstrap and switch_server do).
    const auto restart = [&](Options options) {
        Scanor state(initial_shared(std::move(options)));
        eve_sde::StarMap map = eve_sde::open_star_map(datas, eve_sde::Server::Tq);
        auto s = state.lock();
        s->server = eve_sde::Server::Tq;
        s->star_index = map.index;
        s->jump_graph = map.graph;
        restore_positions(*s, unix_now());
        return snapshot_reply(*s, unix_now());
    };
    const OJson boot = restart(saved);
    EXPECT_EQ(boot["position"], "Perimeter");
    EXPECT_EQ(boot["focused"], "Ratter");
    EXPECT_EQ(character_named(boot, "Trader")["system"], "Old Man Star");
    EXPECT_EQ(character_named(boot, "Trader")["systemId"], 9);
    EXPECT_EQ(character_named(boot, "Trader")["counts"], true);

    // The same file without the characters, as an older program wrote it: the one position.
    Options older = saved;
    older.characters.clear();
    const OJson old_boot = restart(older);
    EXPECT_EQ(old_boot["position"], "Perimeter");
    EXPECT_FALSE(old_boot.contains("characters"));
}

// A game log as the game names it: its session's start in the game's time (UTC) and the
// character's id.
std::string game_log_name(std::chrono::system_clock::time_point started, const std::string& character) {
    const auto day = std::chrono::floor<std::chrono::days>(started);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<std::chrono::seconds> time(std::chrono::floor<std::chrono::seconds>(started - day));
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{}.txt", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), character);
}

// A game log as the game starts it: UTF-8, a header in the client's language.
fs::path start_game_log(const fs::path& path, const std::string& listener) {
    append_bytes(path, "------------------------------------------------------------\n  游戏记录\n  收听者: " + listener +
                           "\n  进程开始: 2026.12.15 12:00:00\n------------------------------------------------------------\n");
    return path;
}

void game_line(const fs::path& path, const std::string& text) {
    append_bytes(path, "[ 2026.12.15 12:00:00 ] " + text + "\r\n");
}

// The chat-log folder and the game-log folder beside it, made.
struct LogFolders {
    fs::path logs;
    fs::path games;
};

LogFolders log_folders(const TempEnv& env) {
    LogFolders f{env.root() / "logs" / "Chatlogs", env.root() / "logs" / "Gamelogs"};
    fs::create_directories(f.logs);
    fs::create_directories(f.games);
    return f;
}

// The game logs beside the chat logs: a jump or undock written to a current session's log moves
// the position at once; an older session's log is never read, and nothing else in a game log
// does anything.
TEST(WatchPass, AMoveInTodaysGameLogMovesThePosition) {
    TempEnv env;
    const auto [logs, games] = log_folders(env);
    const auto now = std::chrono::system_clock::now();
    const fs::path today = start_game_log(games / game_log_name(now - 1h, "94512370"), "飞行员甲");
    const fs::path old = start_game_log(games / game_log_name(now - 72h, "94512370"), "飞行员甲");
    game_line(today, R"((None) Jumping from Tunttaras to <localized hint="Niyabainen">Niyabainen*)");  // before the start
    game_line(old, "(None) Jumping from Perimeter to Itamo");
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(state.lock()->position, 7u) << "the last move before the start is read back, an older session's log not";
    ASSERT_EQ(app->events("position").size(), 1u);

    // The Chinese client's jump with its markup, the closing tag missing: the hint names the system.
    game_line(today, R"((None) 从<localized hint="Jita">Jita*跳到<localized hint="Perimeter">Perimeter*)");
    ASSERT_TRUE(watch.run_pass());
    ASSERT_EQ(app->events("position").size(), 2u);
    EXPECT_EQ(app->events("position")[1], OJson("Perimeter"));
    EXPECT_EQ(state.lock()->position, 2u);
    EXPECT_EQ(state.lock()->options.positions.at("tq"), "Perimeter");

    // An older session's log, written to, is not read, however long the watch looks.
    game_line(old, "(None) Jumping from Perimeter to Itamo");
    watch.set_sweep_period(1ms);
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(watch.run_pass());
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(state.lock()->position, 2u);

    // Nothing else in a game log does anything: no position, no line counted, no intel.
    game_line(today, "(combat) <color=0xffcc0000><b>120</b> to <b>Itamo</b> Pirate - Hits");
    game_line(today, "(notify) Itamo 5 reds gate camp");
    append_bytes(today, "(None) Jumping from Perimeter to Itamo\r\n");  // a later line of the entry before
    game_line(today, "(None) Channel changed to Local : Itamo*");
    ASSERT_TRUE(watch.run_pass());
    {
        auto s = state.lock();
        EXPECT_EQ(s->position, 2u);
        EXPECT_EQ(s->stats, WatchStats{});
        EXPECT_TRUE(s->channel_lines.empty());
        EXPECT_TRUE(s->fusion.systems.empty());
    }
    EXPECT_EQ(app->events("position").size(), 2u);
    EXPECT_TRUE(app->intel_rows().empty());

    // Without markup the shown name, its star dropped, names the system; where the map does not
    // know the hint the shown name stands in; where both name one, the hint wins.
    game_line(today, "(None) 从Perimeter*跳到Urlen*");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(state.lock()->position, 3u);
    game_line(today, R"((None) Undocking from Urlen VII to <localized hint="Nowhere">Sobaseki* solar system.)");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(state.lock()->position, 4u);
    game_line(today, R"((None) Jumping from Sobaseki to <localized hint="Maurasi">Itamo*)");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(state.lock()->position, 5u);
    ASSERT_EQ(app->events("position").size(), 5u);
    EXPECT_EQ(app->events("position")[4], OJson("Maurasi"));

    // A client logging in during the watch starts a log of its own, read from then on.
    const fs::path second = start_game_log(games / game_log_name(now, "94512371"), "飞行员乙");
    ASSERT_TRUE(watch.run_pass());
    game_line(second, "(None) Выход из дока Станция в звездную систему Jita.");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(state.lock()->position, 1u);
    EXPECT_EQ(app->events("position").size(), 6u);
    // Each log's moves are its own character's: the second client's undock left the first where
    // its last jump took it.
    EXPECT_TRUE(at_system(state, "飞行员甲", 5));
    EXPECT_TRUE(at_system(state, "飞行员乙", 1));
}

void game_line_at(const fs::path& path, std::int64_t at, const std::string& text) {
    append_bytes(path, "[ " + game_stamp(at) + " ] " + text + "\r\n");
}

// A chat log's name as the game gives it: the channel, the session's start and the character's id.
// A path, so that a channel's Chinese name is the file's on every system (a narrow text would be
// read in Windows' code page there).
fs::path chat_log_name(const std::string& channel, std::chrono::system_clock::time_point started, std::uint64_t id) {
    const std::string name = channel + "_" + game_log_name(started, std::to_string(id));
    return fs::path(std::u8string(name.begin(), name.end()));
}

// The program opened after the game: two clients' Local logs, game logs and an intel log already
// hold lines. The first pass knows where each character is from the end of its logs of the current
// sessions, the newer line of the two logs winning, and replays no intel; the tail goes on from
// the end. A server switch reads the same logs back for that server's characters.
TEST(Characters, PositionsAreReadBackFromTheLogsAtStart) {
    TempEnv env;
    const auto [logs, games] = log_folders(env);
    const auto session = std::chrono::system_clock::now() - 2h;
    const std::int64_t now = unix_now();

    // Ann: Local says Jita, her game log's later jump says Perimeter; chatter came after both.
    const fs::path ann_local = logs / chat_log_name("Local", session, 91);
    start_log(ann_local, "Local", "Ann");
    say_at(ann_local, now - 3000, "EVE System", "Channel changed to Local : Jita*");
    const fs::path ann_game = start_game_log(games / game_log_name(session, "91"), "Ann");
    game_line_at(ann_game, now - 1000, "(None) Jumping from Jita to Perimeter");
    game_line_at(ann_game, now - 900, "(combat) <b>120</b> to Pirate - Hits");
    for (int i = 0; i < 600; ++i) say_at(ann_local, now - 800, "Pilot " + std::to_string(i), "o7 " + std::string(100, 'x'));

    // Bob: his game log's jump is older than his Chinese client's Local line; an earlier session's
    // Local log of today says otherwise, one of three days ago too.
    const fs::path bob_local = logs / chat_log_name("本地", session, 92);
    start_log(bob_local, "本地", "Bob");
    say_at(bob_local, now - 600, "EVE系统", "频道更换为本地：Urlen*");
    const fs::path bob_game = start_game_log(games / game_log_name(session, "92"), "Bob");
    game_line_at(bob_game, now - 1500, "(None) 从Jita*跳到Sobaseki*");
    const fs::path bob_earlier = logs / chat_log_name("本地", session - 3h, 92);
    start_log(bob_earlier, "本地", "Bob");
    say_at(bob_earlier, now - 4 * 3600, "EVE系统", "频道更换为本地：Old Man Star*");
    const fs::path cid_old = logs / chat_log_name("Local", session - 72h, 93);
    start_log(cid_old, "Local", "Cid");
    say_at(cid_old, now - 70 * 3600, "EVE System", "Channel changed to Local : Itamo*");

    // Intel already in the logs, one jump from Bob's Urlen.
    const fs::path intel = logs / chat_log_name("Intel.Alpha", session, 92);
    start_log(intel, "Intel.Alpha", "Bob");
    say_at(intel, now - 60, "Scout", "Sobaseki 5 reds");

    const fs::path datas = make_map(env.root() / "datas");
    set_datas_dir_cell(datas);  // where switch_server loads the map from
    Scanor state = state_with_map(datas);
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());
    {
        auto s = state.lock();
        const std::vector<Character>& list = characters_of(*s);
        ASSERT_EQ(list.size(), 2u) << "no character of an older session";
        for (const Character& c : list) {
            EXPECT_EQ(c.system, c.name == "Ann" ? 2u : 3u) << c.name;
            EXPECT_TRUE(character_counts(*s, c, now)) << c.name;
        }
        EXPECT_EQ(s->position, 3u) << "the one that moved last is followed";
        EXPECT_EQ(s->stats, WatchStats{});
        EXPECT_TRUE(s->fusion.systems.empty());
    }
    ASSERT_FALSE(app->events("position").empty());
    EXPECT_EQ(app->events("position").back(), OJson("Urlen"));
    EXPECT_TRUE(app->events("alert").empty());
    EXPECT_TRUE(app->intel_rows().empty());

    // The tail goes on from where the read-back ended: each new line read once.
    say_at(ann_local, now, "EVE System", "Channel changed to Local : Urlen*");
    say_at(intel, now, "Scout", "Sobaseki 4 reds");
    ASSERT_TRUE(pass_until(watch, [&] { return app->intel_rows().size() == 1 && at_system(state, "Ann", 3); }));
    EXPECT_EQ(app->intel_rows()[0]["jumps"], 1);
    ASSERT_EQ(app->events("alert").size(), 1u);
    EXPECT_EQ(state.lock()->stats.linesSeen, 2u);

    // Another server: its own list of characters, read back from the same logs (with the map the
    // switch loads: the process keeps the first data folder a test named).
    ASSERT_TRUE(run_command(commands::switch_server, app, state, Json{{"server", "serenity"}}).ok());
    EXPECT_TRUE(characters_of(*state.lock()).empty());
    ASSERT_TRUE(watch.run_pass());
    {
        auto s = state.lock();
        const std::vector<Character>& list = characters_of(*s);
        ASSERT_EQ(list.size(), 2u);
        for (const Character& c : list) {
            EXPECT_EQ(c.system_text, "Urlen") << c.name;
            EXPECT_NE(c.system, 0u) << c.name;
        }
        EXPECT_EQ(s->position, list[0].system);
        EXPECT_EQ(s->options.characters.at("tq").size(), 2u) << "the other server's list stays";
    }
}

// Flying toward a standing threat alerts once it comes within the ranges, as a report on it
// would, the text saying the player came near; a move away, or back within the cooldown to where
// it alerted, alerts nothing, and a threat no intel channel reported never does.
TEST(Characters, FlyingTowardAThreatAlertsOnce) {
    TempEnv env;
    const auto [logs, games] = log_folders(env);
    const auto session = std::chrono::system_clock::now() - 1h;
    const fs::path local = logs / chat_log_name("Local", session, 91);
    const fs::path intel = logs / chat_log_name("Intel.Alpha", session, 91);
    const fs::path corp = logs / chat_log_name("Corp", session, 91);
    start_log(local, "Local", "Ann");
    start_log(intel, "Intel.Alpha", "Ann");
    start_log(corp, "Corp", "Ann");
    const fs::path game = start_game_log(games / game_log_name(session, "91"), "Ann");
    Scanor state = state_with_map(make_map(env.root() / "datas"));
    auto app = std::make_shared<RecordingApp>();
    IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
    ASSERT_TRUE(watch.run_pass());

    const std::int64_t now = unix_now();
    say_at(local, now - 100, "EVE System", "Channel changed to Local : Jita*");
    say_at(intel, now - 90, "Scout", "Itamo 12 reds");
    say_at(corp, now - 90, "Someone", "Niyabainen 3 reds");
    ASSERT_TRUE(pass_until(watch, [&] { return app->intel_rows().size() == 2; }));
    ASSERT_EQ(app->events("alert").size(), 1u);
    EXPECT_EQ(app->events("alert")[0]["jumps"], 5);
    EXPECT_EQ(app->events("alert")[0]["level"], "warn");

    const auto alerts_after = [&](const std::string& line, std::int64_t at) {
        game_line_at(game, at, line);
        EXPECT_TRUE(watch.run_pass());
        return app->events("alert").size();
    };
    // From 5 jumps to 1: critical, once; Niyabainen, two jumps away now, is the corporation's talk.
    ASSERT_EQ(alerts_after("(None) Jumping from Jita to Maurasi", now - 80), 2u);
    EXPECT_EQ(app->events("alert")[1].dump(),
              R"({"channel":"Intel.Alpha","system":"Itamo","systemId":6,"count":12,"jumps":1,"level":"critical","text":"你已进入 Itamo 1 跳范围 · 12 人"})");
    ASSERT_EQ(app->toasts().size(), 2u);
    EXPECT_EQ(app->toasts()[1], std::make_pair(std::string("⚠ 敌情：马上到"), std::string("Itamo · 1 跳 · 12 人（紧急）")));
    // The Local line of the same jump, a move away, and back within the cooldown: nothing.
    say_at(local, now - 75, "EVE System", "Channel changed to Local : Maurasi*");
    ASSERT_TRUE(watch.run_pass());
    EXPECT_EQ(app->events("alert").size(), 2u);
    EXPECT_EQ(alerts_after("(None) Jumping from Maurasi to Sobaseki", now - 70), 2u);
    EXPECT_EQ(state.lock()->position, 4u);
    EXPECT_EQ(alerts_after("(None) Jumping from Sobaseki to Maurasi", now - 60), 2u);
    // Without a cooldown a move away still alerts nothing, and coming near again alerts again.
    state.lock()->options.cooldownSecs = 0;
    EXPECT_EQ(alerts_after("(None) Jumping from Maurasi to Sobaseki", now - 50), 2u);
    EXPECT_EQ(alerts_after("(None) Jumping from Sobaseki to Maurasi", now - 40), 3u);
    auto s = state.lock();
    EXPECT_EQ(s->stats.alerts, 3u);
    EXPECT_EQ(s->options.totalAlerts, 3u);
    EXPECT_EQ(s->stats.hits, 2u) << "a move makes no feed row";
}

// The jumps are named by whom they are from whenever they are not the followed one's: the page
// follows a character that no longer counts, or one in abyssal space, while another one counts.
TEST(Characters, JumpsNotFromTheFollowedOneNameTheirCharacter) {
    const struct {
        const char* name;
        bool abyssal;  // else: the followed one was picked and no longer plays
    } cases[] = {{"followed one no longer counts", false}, {"followed one in abyssal space", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempEnv env;
        const fs::path logs = env.root() / "Chatlogs";
        const Client followed = start_client(logs, "Ann", 91);
        const Client other = start_client(logs, "Bob", 92);
        Scanor state = state_with_map(make_map(env.root() / "datas"));
        const std::int64_t now = unix_now();
        if (!c.abyssal) {
            state.lock()->options.characters["tq"] = {Character{"Ann", 91, 1, "Jita", now - 2 * 86'400, now - 2 * 86'400, true}};
        }
        auto app = std::make_shared<RecordingApp>();
        IntelWatch watch(WatchInputs{app, {logs}, true, state, {}}, claim_watch_generation());
        ASSERT_TRUE(watch.run_pass());
        say_at(other.local, now - 30, "EVE System", "Channel changed to Local : Tunttaras*");
        if (c.abyssal) {
            say_at(followed.local, now - 30, "EVE System", "Channel changed to Local : Jita*");
            say_at(followed.local, now - 20, "EVE System", "Channel changed to Local : Unknown*");
        }
        ASSERT_TRUE(pass_until(watch, [&] { return at_system(state, "Bob", 8) && at_system(state, "Ann", c.abyssal ? 0 : 1); }));
        EXPECT_EQ(snapshot_reply(*state.lock(), unix_now())["focused"], "Ann");

        say_at(other.intel, now - 10, "Scout", "Perimeter 5 reds");
        ASSERT_TRUE(watch.run_pass());
        ASSERT_EQ(app->intel_rows().size(), 1u);
        EXPECT_EQ(app->intel_rows()[0]["jumps"], 6);
        EXPECT_EQ(app->intel_rows()[0]["from"], "Bob");
        ASSERT_EQ(app->events("alert").size(), 1u);
        EXPECT_EQ(app->events("alert")[0]["from"], "Bob");
        ASSERT_EQ(app->toasts().size(), 1u);
        EXPECT_EQ(app->toasts()[0].second, "Perimeter · 距 Bob 6 跳 · 5 人");
        const OJson threats = snapshot_reply(*state.lock(), unix_now())["threats"];
        ASSERT_EQ(threats.size(), 1u);
        EXPECT_EQ(threats[0]["from"], "Bob");
    }
}

}  // namespace
}  // namespace velk
