// The watch and status commands through the dispatcher, on real folders: a home folder with a
// chat-log tree, a data folder with small map databases built with SQL, options.json and
// update.log in a temp APPDATA, and a shell stand-in that records what the commands send.

#include "map_db.hpp"
#include "alerts.hpp"
#include "app_handle.hpp"
#include "command_call.hpp"
#include "dispatch.hpp"
#include "paths.hpp"
#include "snapshot.hpp"
#include "temp_env.hpp"

#include <rod_aru/discover.hpp>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;

// The folders shared by the whole process: the chat-log search and the data-folder cell are both
// fixed at their first use, so they are set up once, before any test runs a command.
struct World {
    fs::path root;
    fs::path chatlogs;  // home/Documents/EVE/logs/Chatlogs
    fs::path datas;
#ifdef _WIN32
    std::shared_ptr<testing::OwnRegistryRoot> user_key;
#endif

    ~World() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static const World& get() {
        static const World world = [] {
            World w;
            w.root = testing::make_temp_dir("velk-cmds-");
            const fs::path home = w.root / "home";
            w.chatlogs = home / "Documents" / "EVE" / "logs" / "Chatlogs";
            fs::create_directories(w.chatlogs);
            w.datas = w.root / "datas";
            fs::create_directories(w.datas);
            testing::set_env("HOME", home.string());
#ifdef _WIN32
            // The registry's Documents folder would be the Wine prefix's, which other suites fill.
            // It names the folder in other letters than HOME does, as Wine's drive root and
            // profile do, so that every case also shows a folder under two names read once.
            w.user_key = std::make_shared<testing::OwnRegistryRoot>(HKEY_CURRENT_USER, L"user");
            std::wstring documents = (home / "Documents").wstring();
            for (wchar_t& c : documents) c = static_cast<wchar_t>(std::towupper(c));
            for (const wchar_t* key : {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"}) {
                if (!w.user_key->set(key, L"Personal", documents)) std::abort();
            }
#endif
            for (const char* name : {"USERPROFILE", "OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
                testing::unset_env(name);
            }
            set_datas_dir_cell(w.datas);
            // Keeps the working-directory fallbacks of the data-folder search inside the temp tree.
            std::error_code ec;
            fs::current_path(w.root, ec);
            if (ec) std::abort();
            return w;
        }();
        return world;
    }
};

// Stand-in for the shell: records events and toasts; the autostart registration is a flag whose
// operations can be made to fail.
class RecordingApp : public AppHandle {
public:
    struct Event {
        std::string name;
        std::string payload;  // compact JSON
    };

    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), dump_compact(payload)});
    }
    Status notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        toasts_.push_back({std::string(title), std::string(body)});
        if (fail_notify) return error("no notification daemon");
        return {};
    }
    Status autostart_enable() override { return change(true); }
    Status autostart_disable() override { return change(false); }
    Result<bool> autostart_is_enabled() override {
        std::lock_guard lock(mutex_);
        if (fail_query) return error("cannot read autostart");
        return registered;
    }
    void exit(int) override {}

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Event> events_named(const std::string& name) {
        std::vector<Event> out;
        for (auto& e : events()) {
            if (e.name == name) out.push_back(e);
        }
        return out;
    }
    std::vector<std::pair<std::string, std::string>> toasts() {
        std::lock_guard lock(mutex_);
        return toasts_;
    }

    bool registered = false;
    bool fail_change = false;
    bool fail_query = false;
    bool fail_notify = false;
    bool change_is_lost = false;  // a change reported done that the next query does not show

private:
    Status change(bool on) {
        std::lock_guard lock(mutex_);
        if (fail_change) return error("autostart file not writable");
        if (!change_is_lost) registered = on;
        return {};
    }

    std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::pair<std::string, std::string>> toasts_;
};

using testing::Answer;

using velk::testing::make_map_db;

using velk::testing::kMapSchema;

// tq: a chain Alpha - Bravo - Charlie - Delta - Old Man Star; Bravo has a Chinese name.
const std::string kTqMap = std::string(kMapSchema) +
                           "insert into systems values (1,'Alpha',NULL,1,0.9),(2,'Bravo','布拉沃',1,0.5),"
                           "(3,'Charlie',NULL,1,0.1),(4,'Delta',NULL,1,-0.2),(5,'Old Man Star','',1,0.4);"
                           "insert into jumps values (1,2),(2,3),(3,4),(4,5);";
// dawn: two systems of its own.
const std::string kDawnMap = std::string(kMapSchema) +
                             "insert into systems values (101,'Echo',NULL,2,0.5),(102,'Foxtrot',NULL,2,0.5);"
                             "insert into jumps values (101,102);";

constexpr const char* kTqDesc = "宁静 · 5 星系 / 4 星门";
constexpr const char* kDawnDesc = "曙光 · 2 星系 / 1 星门";

// Waits up to 10 s for the condition; the watch thread works in 800 ms passes.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class WatchCommandsTest : public ::testing::Test {
protected:
    const World& world = World::get();
    TempEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    Scanor state{initial_shared(Options{})};

    void SetUp() override {
        make_map_db(world.datas / "map_tq.sqlite", kTqMap);
        make_map_db(world.datas / "map_dawn.sqlite", kDawnMap);
    }
    void TearDown() override {
        // No watch may outlive the test's folders and environment: a watch thread holds the
        // handle until it ends.
        state.lock()->running = false;
        EXPECT_TRUE(eventually([&] { return app.use_count() == 1; })) << "a watch thread is still running";
    }

    // Waits for the answer: `start` answers from a worker.
    Answer call(const std::string& name, Json args = Json::object()) {
        return testing::call_command(state, name, std::move(args), app);
    }
    OrderedJson ok(const std::string& name, Json args = Json::object()) {
        Answer a = call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.json;
        return a.ok ? a.value() : OrderedJson();
    }

    std::string update_log() const { return TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log"); }
    Json saved_options() const { return Json::parse(env.read_options_file()); }

    static std::vector<std::string> keys(const OrderedJson& object) {
        std::vector<std::string> out;
        for (const auto& item : object.items()) out.push_back(item.key());
        return out;
    }
};

std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A hostile fused record that is active for another ten minutes.
zid_orize::SystemIntel hostile(zid_orize::SystemId id, std::optional<std::uint32_t> count, float confidence) {
    zid_orize::SystemIntel intel(id);
    intel.side = zid_orize::IntelSide::Hostile;
    intel.count = count;
    intel.confidence = confidence;
    intel.updated_at = now_secs();
    intel.expires_at = now_secs() + 600;
    return intel;
}

FeedEntry feed_row(const std::string& system, std::uint32_t id) {
    FeedEntry entry;
    entry.at = "19:00:00";
    entry.channel = "情报";
    entry.speaker = "P";
    entry.text = system + " 红";
    entry.system = system;
    entry.systemId = id;
    return entry;
}

// A chat log as the game writes it (UTF-16LE with a byte-order mark and a header), removed at the
// end. Lines are ASCII.
class ChatLog {
public:
    ChatLog(fs::path path, const std::string& channel) : path_(std::move(path)) {
        fs::create_directories(path_.parent_path());
        std::ofstream out(path_, std::ios::binary);
        out << "\xFF\xFE" << utf16("\r\n---\r\n  Channel Name:    " + channel + "\r\n---\r\n\r\n");
    }
    ChatLog(const ChatLog&) = delete;
    ChatLog& operator=(const ChatLog&) = delete;
    ~ChatLog() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    void append(const std::string& line) const {
        std::ofstream(path_, std::ios::binary | std::ios::app) << utf16(line + "\r\n");
    }

private:
    static std::string utf16(const std::string& ascii) {
        std::string out;
        for (char c : ascii) {
            out.push_back(c);
            out.push_back('\0');
        }
        return out;
    }
    fs::path path_;
};

// --- bootstrap -----------------------------------------------------------------------------

TEST_F(WatchCommandsTest, BootstrapLoadsTheChosenServerWithoutChangingTheSetting) {
    {
        auto s = state.lock();
        s->options.positions = {{"tq", "Old Man Star"}, {"dawn", "Echo"}};
        s->options.intelChannels = {"情报"};
    }
    app->registered = true;

    const OrderedJson reply = ok("bootstrap", {{"sde", "TQ"}});
    EXPECT_EQ(keys(reply), (std::vector<std::string>{"dirs", "servers", "desc", "running", "position", "positionId",
                                                     "server", "serverLabel", "options", "autostart"}));
    EXPECT_EQ(reply["dirs"], OrderedJson::array({rod_aru::canonical_or_given(world.chatlogs).string()}));
    EXPECT_EQ(dump_compact(reply["servers"]),
              R"([{"key":"serenity","label":"晨曦","available":true},{"key":"dawn","label":"曙光","available":true},)"
              R"({"key":"tq","label":"宁静","available":true}])");
    EXPECT_EQ(reply["desc"], kTqDesc);
    EXPECT_EQ(reply["running"], false);
    // A name with blanks is found whole; an empty Chinese name falls back to the English one.
    EXPECT_EQ(reply["position"], "Old Man Star");
    EXPECT_EQ(reply["positionId"], 5);
    EXPECT_EQ(reply["server"], "tq");
    EXPECT_EQ(reply["serverLabel"], "宁静");
    EXPECT_EQ(reply["autostart"], true);

    const std::int64_t first_run = state.lock()->options.firstRun;
    EXPECT_GT(first_run, now_secs() - 60);
    EXPECT_EQ(dump_compact(reply["options"]), write_options(state.lock()->options));
    EXPECT_EQ(state.lock()->server, eve_sde::Server::Tq);
    EXPECT_EQ(state.lock()->options.server, eve_sde::Server::Dawn) << "bootstrap never changes the setting";
    EXPECT_EQ(saved_options()["firstRun"], first_run);
    EXPECT_EQ(saved_options()["server"], "dawn");
    EXPECT_NE(update_log().find(std::string("] bootstrap: 日志目录 1 个, 词典 ") + kTqDesc + "\n"), std::string::npos)
        << update_log();

    // Again without sde: the current server (tq) is reloaded and firstRun stays.
    fs::remove(env.options_file());
    const OrderedJson again = ok("bootstrap");
    EXPECT_EQ(again["server"], "tq");
    EXPECT_EQ(again["positionId"], 5);
    EXPECT_EQ(state.lock()->options.firstRun, first_run);
    EXPECT_FALSE(fs::exists(env.options_file())) << "only the first bootstrap ever saves";
}

TEST_F(WatchCommandsTest, BootstrapWithoutAMapOrAKnownPosition) {
    // A key that is not a server keeps the current one (dawn), whose map is missing.
    fs::remove(world.datas / "map_dawn.sqlite");
    state.lock()->options.positions = {{"dawn", "Echo"}};
    state.lock()->position = 101;
    app->fail_query = true;

    const OrderedJson reply = ok("bootstrap", {{"sde", "mars"}});
    EXPECT_EQ(reply["desc"], "缺少 曙光 的地图库");
    EXPECT_EQ(reply["server"], "dawn");
    EXPECT_EQ(reply["position"], nullptr);
    EXPECT_EQ(reply["positionId"], nullptr);
    EXPECT_EQ(reply["servers"][1]["available"], false);
    EXPECT_EQ(reply["servers"][2]["available"], true);
    EXPECT_EQ(reply["autostart"], false) << "a failed query reads as not registered";
    EXPECT_FALSE(state.lock()->star_index);
    EXPECT_FALSE(state.lock()->jump_graph);

    // Without a map the watch cannot start.
    EXPECT_EQ(call("start").error(), "没有找到地图库（datas/map_*.sqlite），无法解析情报");
    EXPECT_FALSE(state.lock()->running);

    // A saved position that names no system of the loaded map.
    state.lock()->options.positions = {{"tq", "Nowhere Prime"}};
    const OrderedJson tq = ok("bootstrap", {{"sde", "tq"}});
    EXPECT_EQ(tq["desc"], kTqDesc);
    EXPECT_EQ(tq["positionId"], nullptr);
}

// Each server keeps its own characters: bootstrap and a switch find the current server's again,
// the position is the focused one's, and a server without characters has its one position.
TEST_F(WatchCommandsTest, BootstrapAndSwitchFindEachServersCharactersAgain) {
    const std::int64_t now = now_secs();
    {
        auto s = state.lock();
        s->options.positions = {{"tq", "Charlie"}, {"dawn", "Foxtrot"}};
        // The one the file says is in Delta moved last; the picked one wins over it.
        s->options.characters["tq"] = {Character{"Ratter", 91, 3, "Charlie", now - 60, now - 30, true},
                                       Character{"Trader", 92, 4, "Delta", now - 20, now - 20, false}};
    }
    const OrderedJson tq = ok("bootstrap", {{"sde", "tq"}});
    EXPECT_EQ(keys(tq), (std::vector<std::string>{"dirs", "servers", "desc", "running", "position", "positionId",
                                                  "characters", "focused", "server", "serverLabel", "options",
                                                  "autostart"}));
    EXPECT_EQ(tq["position"], "Charlie");
    EXPECT_EQ(tq["focused"], "Ratter");
    EXPECT_EQ(dump_compact(tq["characters"]),
              R"([{"name":"Ratter","system":"Charlie","systemId":3,"learnedAt":)" + std::to_string(now - 60) +
                  R"(,"counts":true},{"name":"Trader","system":"Delta","systemId":4,"learnedAt":)" +
                  std::to_string(now - 20) + R"(,"counts":true}])");

    const OrderedJson dawn = ok("switch_server", {{"server", "dawn"}});
    EXPECT_EQ(dawn["position"], "Foxtrot");
    EXPECT_FALSE(dawn.contains("characters"));
    const OrderedJson back = ok("switch_server", {{"server", "tq"}});
    EXPECT_EQ(back["position"], "Charlie");
    EXPECT_EQ(back["characters"].size(), 2u);

    // Dropping the picked one follows the one that moved last.
    const OrderedJson dropped = ok("drop_character", {{"name", "Ratter"}});
    EXPECT_EQ(dropped["position"], "Delta");
    EXPECT_EQ(dropped["focused"], "Trader");
    EXPECT_EQ(saved_options()["positions"]["tq"], "Delta");
    EXPECT_EQ(call("drop_character", {{"name", "Ratter"}}).error(), "找不到角色：Ratter");
}

// --- start and stop -------------------------------------------------------------------------

TEST_F(WatchCommandsTest, StartTakesThePositionFromAtAndIgnoresASecondStart) {
    ok("bootstrap", {{"sde", "tq"}});
    const fs::path logs = env.root() / "logs";
    fs::create_directories(logs);

    // An `at` that names no system starts the watch and leaves the position alone.
    EXPECT_EQ(ok("start", {{"dir", logs.string()}, {"at", "nowhere"}}), nullptr);
    EXPECT_TRUE(state.lock()->running);
    EXPECT_FALSE(state.lock()->position);
    EXPECT_EQ(ok("stop"), nullptr);
    EXPECT_FALSE(state.lock()->running);

    EXPECT_EQ(ok("start", {{"dir", logs.string()}, {"at", "charlie*"}}), nullptr);
    EXPECT_EQ(state.lock()->position, 3u);
    EXPECT_EQ(state.lock()->options.positions, (std::map<std::string, std::string>{{"tq", "charlie*"}}))
        << "kept as sent, under the current server";

    // Already running: nothing changes.
    EXPECT_EQ(ok("start", {{"dir", logs.string()}, {"at", "Alpha"}}), nullptr);
    EXPECT_EQ(state.lock()->position, 3u);
    EXPECT_EQ(state.lock()->options.positions.at("tq"), "charlie*");

    // Stop keeps what the watch showed.
    ok("stop");
    const OrderedJson snap = ok("snapshot");
    EXPECT_EQ(snap["running"], false);
    EXPECT_EQ(snap["position"], "Charlie");
}

TEST_F(WatchCommandsTest, StartRightAfterStopLeavesOneWatch) {
    ok("bootstrap", {{"sde", "tq"}});
    const fs::path logs = env.root() / "logs";
    fs::create_directories(logs);
    ok("start", {{"dir", logs.string()}});
    ok("stop");
    ok("start", {{"dir", logs.string()}});  // the first watch is still asleep between passes

    // Every watch thread holds the handle once; the older one ends at its next check, however
    // late a loaded machine lets it run.
    EXPECT_TRUE(eventually([&] { return app.use_count() <= 2; })) << "two watches still run";
    EXPECT_EQ(app.use_count(), 2) << "the test and exactly one watch";
    EXPECT_TRUE(state.lock()->running);
}

// A line the game writes at once after `start` answered is new to the watch, never taken for one
// that was there before: the watch has its starting lengths by then.
TEST_F(WatchCommandsTest, ALineWrittenAsSoonAsStartAnswersIsRead) {
    ok("bootstrap", {{"sde", "tq"}});
    {
        auto s = state.lock();
        s->options.sound = false;
        s->options.toast = false;
    }
    ChatLog local(world.chatlogs / "Local_20261216_190000_1.txt", "Local");
    ChatLog intel(world.chatlogs / "Intel.Race_20261216_190000_1.txt", "Intel.Race");
    struct Case {
        const char* name;
        const ChatLog& log;
        std::function<std::string(int round)> line;
        std::function<bool(const ScanorShared&, int round)> read;
    };
    const Case cases[] = {
        {"Local", local,
         [](int) { return std::string("[ 2026.12.16 19:00:00 ] EVE System > Channel changed to Local : Delta*"); },
         [](const ScanorShared& s, int) { return s.position == 4u; }},
        {"intel", intel,
         [](int round) { return "[ 2026.12.16 19:00:00 ] Scout > Charlie " + std::to_string(round + 2) + " red"; },
         [](const ScanorShared& s, int round) {
             return std::any_of(s.feed.rows().begin(), s.feed.rows().end(), [&](const FeedEntry& e) {
                 return e.count == static_cast<std::uint32_t>(round + 2);
             });
         }},
    };
    for (int round = 0; round < 10; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " line, round " + std::to_string(round));
            state.lock()->position.reset();
            ok("start", {{"dir", nullptr}, {"at", nullptr}});
            c.log.append(c.line(round));
            EXPECT_TRUE(eventually([&] { return c.read(*state.lock(), round); }));
            ok("stop");
            // The next start's watch alone may read the next line.
            ASSERT_TRUE(eventually([&] { return app.use_count() == 1; })) << "the watch has ended";
        }
    }
}

// `start` waits for the watch's first listing on a worker: a folder slow to list holds up no other
// command, and a line written as soon as `start` answers is still read.
TEST_F(WatchCommandsTest, StartWaitingOnASlowFolderHoldsUpNoOtherCommand) {
    ok("bootstrap", {{"sde", "tq"}});
    state.lock()->options.sound = false;
    ChatLog intel(world.chatlogs / "Intel.Race_20261216_190000_2.txt", "Intel.Race");
    env.set("VELKSCANOR_TEST_SLOW_LISTING_MS", "3000");
    const auto asked = std::chrono::steady_clock::now();
    std::future<Answer> started = std::async(std::launch::async, [&] { return call("start"); });
    ASSERT_TRUE(eventually([&] { return state.lock()->running; }));
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(call("snapshot").ok);
        EXPECT_TRUE(call("channels").ok);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "waited behind start";
    }
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the listing was not slow: this test shows nothing";
    ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(started.get().ok);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2900));
    intel.append("[ 2026.12.16 19:00:00 ] Scout > Charlie 7 red");
    EXPECT_TRUE(eventually([&] {
        const auto s = state.lock();
        return std::any_of(s->feed.rows().begin(), s->feed.rows().end(), [](const FeedEntry& e) { return e.count == 7u; });
    }));
}

TEST_F(WatchCommandsTest, ArgumentsOfTheWrongKindAreRefused) {
    EXPECT_EQ(call("start", {{"dir", 5}}).error(),
              "invalid args `dir` for command `start`: invalid type: integer `5`, expected a string");
    EXPECT_FALSE(state.lock()->running);
    EXPECT_EQ(call("switch_server").error(),
              "invalid args `server` for command `switch_server`: command switch_server missing required key server");
    EXPECT_EQ(call("set_autostart", {{"enabled", "yes"}}).error(),
              "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a boolean");
    EXPECT_FALSE(app->registered);
    EXPECT_EQ(call("snapshot", {{"feedVersion", "5"}}).error(),
              "invalid args `feedVersion` for command `snapshot`: invalid type: string \"5\", expected u64");
    EXPECT_EQ(call("snapshot", {{"feedVersion", -1}}).error(),
              "invalid args `feedVersion` for command `snapshot`: invalid value: integer `-1`, expected u64");
}

// The real watch thread over the folder given to start: a chat line in an intel channel becomes a
// feed row and a threat; clear_feed empties what it owns and leaves the channel counts.
TEST_F(WatchCommandsTest, StartedWatchFeedsTheSnapshotAndClearFeedResetsIt) {
    ok("bootstrap", {{"sde", "tq"}});
    state.lock()->options.sound = false;
    state.lock()->options.toast = false;
    const fs::path logs = env.root() / "logs";
    ChatLog log(logs / "Intel.Alpha_20261215_190000_1.txt", "Intel.Alpha");

    fs::remove(env.options_file());  // the bootstrap's save, so that the watch's own shows
    ok("start", {{"dir", logs.string()}, {"at", "Alpha"}});
    // The first pass tracks the file from its end and saves the settings.
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));
    const std::uint64_t version_before_line = state.lock()->feed.version();
    log.append("[ 2026.12.15 19:50:00 ] Pilot One > Charlie 3 red");
    ASSERT_TRUE(eventually([&] { return !state.lock()->feed.rows().empty(); })) << dump_compact(ok("snapshot"));
    ok("stop");

    const OrderedJson snap = ok("snapshot");
    // The log's listener is a character now, one whose system no line told yet: the position
    // stays the one `start` was given.
    EXPECT_EQ(keys(snap), (std::vector<std::string>{"feed", "threats", "desc", "running", "position", "positionId",
                                                    "characters", "focused", "server", "serverLabel", "stats"}));
    EXPECT_EQ(snap["position"], "Alpha");
    EXPECT_EQ(snap["focused"], nullptr);
    ASSERT_EQ(snap["feed"].size(), 1u);
    EXPECT_EQ(dump_compact(snap["feed"]), write_feed_entries(state.lock()->feed.rows()));
    EXPECT_EQ(snap["feed"][0]["at"], "19:50:00");
    EXPECT_EQ(snap["feed"][0]["systemId"], 3);
    ASSERT_EQ(snap["threats"].size(), 1u);
    EXPECT_EQ(keys(snap["threats"][0]),
              (std::vector<std::string>{"system", "systemId", "jumps", "count", "confidence", "level"}));
    EXPECT_EQ(snap["threats"][0]["system"], "Charlie");
    EXPECT_EQ(snap["threats"][0]["jumps"], 2);
    EXPECT_EQ(snap["threats"][0]["level"], "critical");
    EXPECT_EQ(snap["position"], "Alpha");
    EXPECT_EQ(keys(snap["stats"]), (std::vector<std::string>{"linesSeen", "noise", "hits", "alerts"}));
    EXPECT_EQ(snap["stats"]["linesSeen"], 1);
    EXPECT_EQ(snap["stats"]["hits"], 1);
    EXPECT_EQ(dump_compact(ok("channels")), R"([{"name":"Intel.Alpha","lines":1,"auto":true,"enabled":true}])");

    // The watch's row moved the feed on from where it stood before the line.
    EXPECT_NE(state.lock()->feed.version(), version_before_line);

    EXPECT_EQ(ok("clear_feed"), nullptr);
    const OrderedJson cleared = ok("snapshot");
    EXPECT_EQ(cleared["feed"], OrderedJson::array());
    EXPECT_EQ(cleared["threats"], OrderedJson::array());
    EXPECT_EQ(dump_compact(cleared["stats"]), R"({"linesSeen":0,"noise":0,"hits":0,"alerts":0})");
    EXPECT_EQ(cleared["position"], "Alpha");
    EXPECT_TRUE(state.lock()->alert_cooldown.empty());
    EXPECT_TRUE(state.lock()->fusion.systems.empty());
    EXPECT_EQ(dump_compact(ok("channels")), R"([{"name":"Intel.Alpha","lines":1,"auto":true,"enabled":true}])");
}

// The code login starts the browser while it holds the shared state. A URL handler that stays in
// the foreground (some do, for as long as the browser they started runs) must not hold the watch
// up: here one is held until the intel line written meanwhile has reached the feed.
TEST_F(WatchCommandsTest, IntelPassesWhileAUrlHandlerLingers) {
    VELK_SKIP_ON_WINDOWS("the shell's open verb hands the address over and never waits");
    ok("bootstrap", {{"sde", "tq"}});
    state.lock()->options.sound = false;
    state.lock()->options.toast = false;
    const fs::path logs = env.root() / "logs";
    ChatLog log(logs / "Intel.Alpha_20261215_190000_1.txt", "Intel.Alpha");

    const fs::path bin = env.root() / "bin";
    const fs::path started = env.root() / "handler-started";
    const fs::path release = env.root() / "handler-release";
    const fs::path ended = env.root() / "handler-ended";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\n: > '" << started.string() << "'\nwhile [ ! -e '"
                                    << release.string() << "' ]; do /bin/sleep 0.02; done\n: > '" << ended.string()
                                    << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    env.set("PATH", bin.string());
    // Let go however the test ends, and wait until its end is logged, so that nothing of it
    // outlives the folders.
    struct Release {
        fs::path release;
        std::function<std::string()> log;
        ~Release() {
            std::ofstream{release};
            EXPECT_TRUE(eventually([&] { return log().find("已打开浏览器（xdg-open") != std::string::npos; }))
                << "the URL handler's end was not logged";
        }
    } let_go{release, [this] { return update_log(); }};

    fs::remove(env.options_file());
    ok("start", {{"dir", logs.string()}, {"at", "Alpha"}});
    ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));

    const OrderedJson url = ok("esi_auth_url", {{"clientId", "cid"}});
    ASSERT_TRUE(url.is_string());
    // The answer came before anything was known of the handler's end.
    EXPECT_EQ(update_log().find("已打开浏览器"), std::string::npos) << update_log();
    ASSERT_TRUE(eventually([&] { return fs::exists(started); })) << "the URL handler never ran";

    log.append("[ 2026.12.15 19:50:00 ] Pilot One > Charlie 3 red");
    ASSERT_TRUE(eventually([&] { return !state.lock()->feed.rows().empty(); })) << dump_compact(ok("snapshot"));
    EXPECT_EQ(ok("snapshot")["threats"][0]["system"], "Charlie");
    EXPECT_FALSE(fs::exists(ended)) << "the handler was to be held all the while";
    ok("stop");
}

// With `dir` only that folder is watched; without it, the chat-log folders found at the start.
TEST_F(WatchCommandsTest, StartWatchesTheGivenFolderOrTheFoldersFound) {
    ok("bootstrap", {{"sde", "tq"}});
    state.lock()->options.sound = false;
    state.lock()->options.toast = false;
    const fs::path given = env.root() / "given";
    ChatLog in_given(given / "Intel.Given_20261215_190000_1.txt", "Intel.Given");
    ChatLog in_found(world.chatlogs / "Intel.Found_20261215_190000_1.txt", "Intel.Found");

    for (const bool with_dir : {true, false}) {
        SCOPED_TRACE(with_dir ? "with dir" : "without dir");
        fs::remove(env.options_file());
        Json args = {{"at", "Alpha"}};
        if (with_dir) args["dir"] = given.string();
        ok("start", args);
        ASSERT_TRUE(eventually([&] { return fs::exists(env.options_file()); }));
        in_given.append("[ 2026.12.15 19:50:00 ] Pilot One > Charlie red");
        in_found.append("[ 2026.12.15 19:50:00 ] Pilot One > Delta red");
        const std::uint32_t expected = with_dir ? 3 : 4;
        ASSERT_TRUE(eventually([&] { return !state.lock()->feed.rows().empty(); }));
        // Two more passes, in which the other folder's line would have come in.
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        ok("stop");
        const OrderedJson feed = ok("snapshot")["feed"];
        ASSERT_EQ(feed.size(), 1u) << feed.dump();
        EXPECT_EQ(feed[0]["systemId"], expected);
        EXPECT_EQ(dump_compact(ok("channels")),
                  std::string(R"([{"name":")") + (with_dir ? "Intel.Given" : "Intel.Found") +
                      R"(","lines":1,"auto":true,"enabled":true}])");
        ok("clear_feed");
        state.lock()->channel_lines.clear();
        ASSERT_TRUE(eventually([&] { return app.use_count() == 1; })) << "the watch has ended";
    }
}

// --- snapshot -------------------------------------------------------------------------------

TEST_F(WatchCommandsTest, SnapshotListsActiveHostileThreatsNearestFirst) {
    ok("bootstrap", {{"sde", "tq"}});
    {
        auto s = state.lock();
        s->position = 1;
        s->running = true;
        s->stats = WatchStats{7, 2, 4, 1};
        auto& systems = s->fusion.systems;
        systems.emplace(4, hostile(4, std::nullopt, 0.5f));  // 3 jumps
        systems.emplace(5, hostile(5, 2, 0.7f));             // 4 jumps
        systems.emplace(2, hostile(2, 3, 0.85f));            // 1 jump, Chinese label
        auto same_distance = hostile(3, 1, 0.6f);            // 2 jumps
        systems.emplace(3, same_distance);
        auto cleared = hostile(1, 0, 1.0f);
        cleared.cleared = true;
        systems.emplace(1, cleared);
        auto expired = hostile(102, 9, 1.0f);
        expired.expires_at = now_secs() - 1;
        systems.emplace(102, expired);
        auto friendly = hostile(6, 9, 1.0f);  // not on the map either
        friendly.side = zid_orize::IntelSide::Friendly;
        systems.emplace(6, friendly);
    }
    const OrderedJson snap = ok("snapshot");
    EXPECT_EQ(dump_compact(snap["threats"]),
              R"([{"system":"布拉沃","systemId":2,"jumps":1,"count":3,"confidence":0.85,"level":"critical"},)"
              R"({"system":"Charlie","systemId":3,"jumps":2,"count":1,"confidence":0.6,"level":"critical"},)"
              R"({"system":"Delta","systemId":4,"jumps":3,"count":null,"confidence":0.5,"level":"warn"},)"
              R"({"system":"Old Man Star","systemId":5,"jumps":4,"count":2,"confidence":0.7,"level":"warn"}])");
    EXPECT_EQ(dump_compact(snap["stats"]), R"({"linesSeen":7,"noise":2,"hits":4,"alerts":1})");
    EXPECT_EQ(snap["running"], true);
    EXPECT_EQ(snap["desc"], kTqDesc);
    EXPECT_EQ(snap["serverLabel"], "宁静");

    // No position: no distances, no threats.
    state.lock()->position.reset();
    const OrderedJson without = ok("snapshot");
    EXPECT_EQ(without["threats"], OrderedJson::array());
    EXPECT_EQ(without["position"], nullptr);
    EXPECT_EQ(without["positionId"], nullptr);
}

// A page that sends the feed version it has gets the current one back, and rows only when the
// feed is no longer that version: after rows came, a clear_feed or a server switch.
TEST_F(WatchCommandsTest, SnapshotLeavesOutTheFeedThePageHas) {
    ok("bootstrap", {{"sde", "tq"}});
    std::vector<FeedEntry> rows;
    for (std::uint32_t i = 0; i < kFeedLimit; ++i) {
        FeedEntry row = feed_row("Charlie", 3);
        row.at = "19:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50);
        row.speaker = "Scout " + std::to_string(i);
        row.text = "Charlie " + std::to_string(i % 40 + 1) + " red 在门口 堵门 盯着";
        rows.push_back(row);
    }
    state.lock()->feed.append(rows);
    const std::string plain = dump_compact(ok("snapshot"));

    // No version yet (0 is never one): the whole feed and the version, after what a plain call has.
    const OrderedJson first = ok("snapshot", {{"feedVersion", 0}});
    EXPECT_EQ(keys(first), (std::vector<std::string>{"feed", "threats", "desc", "running", "position", "positionId",
                                                     "server", "serverLabel", "stats", "feedVersion"}));
    EXPECT_EQ(first["feed"].size(), kFeedLimit);
    const auto version = first["feedVersion"].get<std::uint64_t>();
    OrderedJson without_version = first;
    without_version.erase("feedVersion");
    EXPECT_EQ(dump_compact(without_version), plain);

    // At rest: no rows, and small however full the feed is.
    const OrderedJson rest = ok("snapshot", {{"feedVersion", version}});
    EXPECT_EQ(keys(rest), (std::vector<std::string>{"threats", "desc", "running", "position", "positionId", "server",
                                                    "serverLabel", "stats", "feedVersion"}));
    EXPECT_EQ(rest["feedVersion"], version);
    EXPECT_LE(dump_compact(rest).size(), 2048u) << "against " << plain.size() << " bytes with the feed";
    EXPECT_EQ(dump_compact(ok("snapshot")), plain) << "a plain call still has the whole feed";

    // Each change brings the whole feed once, then none again.
    const auto changed_since = [&](std::uint64_t had) {
        const OrderedJson reply = ok("snapshot", {{"feedVersion", had}});
        EXPECT_NE(reply["feedVersion"], had);
        EXPECT_TRUE(reply.contains("feed"));
        const auto now = reply["feedVersion"].get<std::uint64_t>();
        EXPECT_FALSE(ok("snapshot", {{"feedVersion", now}}).contains("feed"));
        return reply;
    };
    state.lock()->feed.append({feed_row("Delta", 4)});
    const OrderedJson grown = changed_since(version);
    EXPECT_EQ(grown["feed"].size(), kFeedLimit);
    EXPECT_EQ(grown["feed"].back()["system"], "Delta");

    ok("clear_feed");
    const OrderedJson cleared = changed_since(grown["feedVersion"].get<std::uint64_t>());
    EXPECT_EQ(cleared["feed"], OrderedJson::array());

    state.lock()->feed.append({feed_row("Delta", 4)});
    const auto before_switch = ok("snapshot", {{"feedVersion", 0}})["feedVersion"].get<std::uint64_t>();
    ok("switch_server", {{"server", "tq"}});
    EXPECT_EQ(changed_since(before_switch)["feed"], OrderedJson::array());
}

TEST(ThreatRowJson, ConfidenceIsShortestOrNull) {
    ThreatRow row{"X", 9, 16, 4, 0.1f, "watch", std::nullopt};
    EXPECT_EQ(dump_compact(threat_row_json(row)),
              R"({"system":"X","systemId":9,"jumps":16,"count":4,"confidence":0.1,"level":"watch"})");
    row.confidence = std::nanf("");
    EXPECT_EQ(threat_row_json(row)["confidence"], nullptr);
}

// --- channels -------------------------------------------------------------------------------

TEST_F(WatchCommandsTest, ChannelsSortByLinesThenNameAndMarkWhichAlert) {
    EXPECT_EQ(ok("channels"), OrderedJson::array());
    {
        auto s = state.lock();
        s->channel_lines = {{"Corp", 5}, {"Alliance", 5}, {"Intel.Alpha", 7}, {"北方侦察频道", 1}, {"Al", 5}, {"Local", 2}};
        s->options.intelChannels = {"Corp", "local"};
    }
    EXPECT_EQ(dump_compact(ok("channels")),
              R"([{"name":"Intel.Alpha","lines":7,"auto":true,"enabled":true},)"
              R"({"name":"Al","lines":5,"auto":false,"enabled":false},)"
              R"({"name":"Alliance","lines":5,"auto":false,"enabled":false},)"
              R"({"name":"Corp","lines":5,"auto":false,"enabled":true},)"
              R"({"name":"Local","lines":2,"auto":false,"enabled":false},)"
              R"({"name":"北方侦察频道","lines":1,"auto":true,"enabled":true}])");

    state.lock()->options.alertAllChannels = true;
    for (const auto& row : ok("channels")) {
        EXPECT_EQ(row["enabled"], true) << row.dump();
        EXPECT_EQ(row["auto"], row["name"] == "Intel.Alpha" || row["name"] == "北方侦察频道") << row.dump();
    }
}

// --- switch_server --------------------------------------------------------------------------

TEST_F(WatchCommandsTest, SwitchServerReloadsClearsAndSaves) {
    ok("bootstrap");  // dawn
    auto seed = [&] {
        auto s = state.lock();
        s->feed.append({feed_row("Echo", 101)});
        s->stats = WatchStats{3, 1, 1, 1};
        s->channel_lines["情报"] = 3;
        s->alert_cooldown[101] = AlertMark{1, 2};
        s->fusion.systems.emplace(101, hostile(101, 1, 0.5f));
        s->running = true;
    };
    seed();
    state.lock()->options.positions = {{"tq", "Bravo"}};

    const OrderedJson reply = ok("switch_server", {{"server", "Tranquility"}});
    EXPECT_EQ(dump_compact(reply),
              std::string(R"({"feed":[],"threats":[],"desc":")") + kTqDesc +
                  R"(","running":true,"position":"布拉沃","positionId":2,"server":"tq","serverLabel":"宁静",)"
                  R"("stats":{"linesSeen":0,"noise":0,"hits":0,"alerts":0}})");
    EXPECT_EQ(ok("channels"), OrderedJson::array());
    EXPECT_TRUE(state.lock()->alert_cooldown.empty());
    EXPECT_TRUE(state.lock()->running) << "a running watch goes on with the new map";
    EXPECT_EQ(state.lock()->options.server, eve_sde::Server::Tq);
    EXPECT_EQ(saved_options()["server"], "tq");
    const auto server_events = app->events_named("server");
    ASSERT_EQ(server_events.size(), 1u);
    EXPECT_EQ(server_events[0].payload, R"("tq")");

    // The server already in use, written with capitals: reloaded and cleared all the same.
    seed();
    const OrderedJson same = ok("switch_server", {{"server", "TQ"}});
    EXPECT_EQ(same["feed"], OrderedJson::array());
    EXPECT_EQ(same["stats"]["linesSeen"], 0);
    EXPECT_EQ(ok("channels"), OrderedJson::array());
    EXPECT_EQ(app->events_named("server").size(), 2u);
}

TEST_F(WatchCommandsTest, SwitchServerFailuresChangeNothing) {
    ok("bootstrap", {{"sde", "tq"}});
    {
        auto s = state.lock();
        s->position = 3;
        s->feed.append({feed_row("Charlie", 3)});
        s->stats = WatchStats{3, 0, 1, 0};
        s->channel_lines["情报"] = 3;
    }
    fs::remove(env.options_file());  // the first bootstrap's save
    const std::string before = dump_compact(ok("snapshot"));
    const Options options_before = state.lock()->options;

    EXPECT_EQ(call("switch_server", {{"server", " dawn"}}).error(), "未知服务器： dawn");
    fs::remove(world.datas / "map_dawn.sqlite");
    EXPECT_EQ(call("switch_server", {{"server", "Dawn"}}).error(), "缺少 曙光 的地图库");
    make_map_db(world.datas / "map_dawn.sqlite", "create table other(x);");
    EXPECT_EQ(call("switch_server", {{"server", "dawn"}}).error(), "加载地图库失败：no such table: systems");

    EXPECT_EQ(dump_compact(ok("snapshot")), before);
    EXPECT_EQ(state.lock()->options, options_before);
    EXPECT_EQ(state.lock()->channel_lines.at("情报"), 3u);
    EXPECT_TRUE(app->events_named("server").empty());
    EXPECT_FALSE(fs::exists(env.options_file()));

    // Then a good map: the switch goes through.
    make_map_db(world.datas / "map_dawn.sqlite", kDawnMap);
    const OrderedJson reply = ok("switch_server", {{"server", "Dawn"}});
    EXPECT_EQ(reply["server"], "dawn");
    EXPECT_EQ(reply["desc"], kDawnDesc);
    EXPECT_EQ(reply["positionId"], nullptr) << "no saved position for dawn";
}

// --- test_alert -----------------------------------------------------------------------------

TEST_F(WatchCommandsTest, TestAlertShowsTheToastAndSendsTheEvent) {
    const char* kEvent =
        R"({"channel":"情报","system":"3-DMQT","systemId":0,"count":30,"jumps":2,"level":"critical",)"
        R"("text":"这是一条测试警报"})";
    state.lock()->options.sound = false;
    state.lock()->options.toast = false;  // the test toast comes regardless
    app->fail_notify = true;              // and a failed toast does not stop the event

    const std::uint64_t alarms = alarm_generation();
    EXPECT_EQ(ok("test_alert"), nullptr);
    EXPECT_EQ(alarm_generation(), alarms) << "no alarm with sound off";
    EXPECT_EQ(app->toasts(), (std::vector<std::pair<std::string, std::string>>{
                                 {"⚠ 敌情：马上到", "3-DMQT · 2 跳 · 30 人（测试）"}}));
    auto alerts = app->events_named("alert");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].payload, kEvent);

    state.lock()->options.sound = true;
    EXPECT_EQ(ok("test_alert"), nullptr);
    EXPECT_EQ(alarm_generation(), alarms + 1);
    EXPECT_EQ(app->events_named("alert").size(), 2u);
    // The case stops the alarm it rang rather than leave it looping past its end.
    EXPECT_TRUE(stop_alarm_if_current(alarms + 1));
}

// --- autostart ------------------------------------------------------------------------------

TEST_F(WatchCommandsTest, AutostartFollowsTheService) {
    EXPECT_EQ(ok("get_autostart"), false);
    app->registered = true;
    EXPECT_EQ(ok("get_autostart"), true);
    app->fail_query = true;
    EXPECT_EQ(ok("get_autostart"), false) << "an unreadable registration counts as none";
    app->fail_query = false;

    // Removing when nothing is registered: the service's answer decides.
    app->registered = false;
    EXPECT_EQ(ok("set_autostart", {{"enabled", false}}), false);
    EXPECT_EQ(saved_options()["autostart"], false);

    EXPECT_EQ(ok("set_autostart", {{"enabled", true}}), true);
    EXPECT_TRUE(app->registered);
    EXPECT_TRUE(state.lock()->options.autostart);
    EXPECT_EQ(saved_options()["autostart"], true);

    // A failing change answers the service's text and leaves the setting.
    app->fail_change = true;
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}).error(), "autostart file not writable");
    EXPECT_TRUE(state.lock()->options.autostart);
    EXPECT_EQ(saved_options()["autostart"], true);

    // After a good change the service's own answer is the reply; when it cannot be asked, the
    // requested value.
    app->fail_change = false;
    app->change_is_lost = true;
    EXPECT_EQ(ok("set_autostart", {{"enabled", false}}), true);
    EXPECT_FALSE(state.lock()->options.autostart);
    app->fail_query = true;
    EXPECT_EQ(ok("set_autostart", {{"enabled", true}}), true);
    EXPECT_EQ(ok("set_autostart", {{"enabled", false}}), false);
    EXPECT_FALSE(state.lock()->options.autostart);
}

}  // namespace
}  // namespace velk
