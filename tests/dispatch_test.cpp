// The command dispatcher: matching, argument extraction and its texts, both modes, and the
// settings commands on real files.

#include "dispatch.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace velk {
namespace {

using testing::TempEnv;

// One answer as the responder gave it: whether it resolved, and its JSON text, which for a
// rejection is a JSON string holding the error message.
struct Answer {
    bool ok = false;
    std::string json;
};

// Collects the one answer of a call, from whichever thread gives it.
class AnswerBox {
public:
    // Every responder made here appends to the same list, so one box can gather the answers of
    // several calls, as the asynchronous test does with two.
    Responder responder() {
        return Responder([this](bool ok, std::string json) {
            std::lock_guard lock(mutex_);
            answers_.push_back({ok, std::move(json)});
            cv_.notify_all();
        });
    }
    // Waits at most ten seconds for `count` answers and returns whatever has arrived either way,
    // so callers check the size instead of trusting it.
    std::vector<Answer> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
        return answers_;
    }
    // A snapshot without waiting, for synchronous calls, whose answer is already in by the time
    // dispatch returns.
    std::vector<Answer> now() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Answer> answers_;
};

// The error text carried by a rejected answer (a JSON string).
std::string error_text(const Answer& a) {
    // The expectation flags a resolved answer first; the text is then read as a JSON string, which
    // only a rejection's text is.
    EXPECT_FALSE(a.ok);
    return Json::parse(a.json).get<std::string>();
}

// env is declared before state, so it is built first and destroyed last; each test gets its own
// temporary folders and a state built from default options.
class DispatchTest : public ::testing::Test {
protected:
    TempEnv env;
    Scanor state{initial_shared(Options{})};

    // A synchronous call through the real table; answered before dispatch returns.
    std::optional<Answer> call(const std::string& name, std::variant<Json, RawBytes> args = Json::object()) {
        AnswerBox box;
        const bool handled = dispatch_command(state, CommandCall{name, std::move(args), box.responder(), nullptr});
        auto answers = box.now();
        EXPECT_LE(answers.size(), 1u);
        // A call the table does not handle must leave the responder untouched. A handled one is
        // synchronous here and must have answered exactly once; if it did not, an empty failed
        // Answer is returned so the test carries on.
        if (!handled) {
            EXPECT_TRUE(answers.empty()) << name << ": an unhandled call must stay unanswered";
            return std::nullopt;
        }
        EXPECT_EQ(answers.size(), 1u) << name << ": a synchronous call answers inside dispatch";
        return answers.empty() ? Answer{} : answers.front();
    }
};

// A whole options record as the settings page sends it: the page's own keys, fields it does not
// own such as positions, esiClients and the counters, and an unknown `extra`, so the tests can see
// which keys set_options takes and that the unknown one is dropped.
const char* kPageOptions =
    R"({"sound":false,"toast":false,"criticalJumps":3,"warnJumps":4,"onlyHostile":false,"cooldownSecs":30,)"
    R"("server":"serenity","positions":{},"autostart":true,"intelChannels":["情报"],"alertAllChannels":true,)"
    R"("firstRun":0,"esiClients":{"dawn":{"id":"cid","secret":""}},"esiBindings":{},"manualStructures":[],)"
    R"("fuelAlerts":false,"activeDays":0,"lastActiveDay":"","totalIntel":0,"totalAlerts":0,"extra":{"x":1}})";

// Only the exact name dispatches: a different case, a space before or after, a shorter name and
// the empty name all go unhandled. The not-found text keeps the name as given, trailing space
// included.
TEST_F(DispatchTest, NamesMatchExactly) {
    for (const char* name : {"Get_options", "get_options ", " get_options", "get_option", "GET_OPTIONS", ""}) {
        EXPECT_FALSE(call(name).has_value()) << "'" << name << "'";
    }
    EXPECT_EQ(command_not_found_text("Get_options "), "Command Get_options  not found");
    ASSERT_TRUE(call("get_options").has_value());
}

// start_state starts from the temporary environment, which holds no options file, so the answer
// must be the default options written byte for byte.
TEST_F(DispatchTest, GetOptionsAnswersTheDefaultsAfterAStartWithoutFile) {
    Scanor started = start_state();
    AnswerBox box;
    ASSERT_TRUE(dispatch_command(started, CommandCall{"get_options", Json::object(), box.responder(), nullptr}));
    auto answers = box.now();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].json, write_options(Options{}));
}

TEST_F(DispatchTest, SetOptionsArgumentFailures) {
    const std::string prefix = "invalid args `options` for command `set_options`: ";
    // Replaces the first occurrence of `from` in the page record; each `from` has to appear there
    // verbatim, or find gives npos and replace throws.
    auto page = [](const std::string& from, const std::string& to) {
        std::string text = kPageOptions;
        text.replace(text.find(from), from.size(), to);
        return Json::parse(text);
    };
    // The cases cover a missing key, the key in the wrong case, wrong types, both ends of the u8
    // range (256 and -1 lie outside 0..255), a float where i64 is expected, a missing field, an
    // unknown server name, a manual structure without its system id and a bytes payload.
    const std::vector<std::pair<std::variant<Json, RawBytes>, std::string>> cases = {
        {Json::object(), "command set_options missing required key options"},
        {Json{{"Options", Json::parse(kPageOptions)}}, "command set_options missing required key options"},
        {Json{{"options", nullptr}}, "invalid type: null, expected struct Options"},
        {Json{{"options", "x"}}, "invalid type: string \"x\", expected struct Options"},
        {Json{{"options", page("\"criticalJumps\":3", "\"criticalJumps\":256")}},
         "invalid value: integer `256`, expected u8"},
        {Json{{"options", page("\"warnJumps\":4", "\"warnJumps\":-1")}}, "invalid value: integer `-1`, expected u8"},
        {Json{{"options", page("\"cooldownSecs\":30", "\"cooldownSecs\":2.0")}},
         "invalid type: floating point `2.0`, expected i64"},
        {Json{{"options", page("\"sound\":false", "\"sound\":null")}}, "invalid type: null, expected a boolean"},
        {Json{{"options", page("\"autostart\":true,", "")}}, "missing field `autostart`"},
        {Json{{"options", page("\"server\":\"serenity\"", "\"server\":\"tranquility\"")}},
         "unknown variant \"tranquility\", expected one of `serenity`, `dawn`, `tq`"},
        {Json{{"options", page("\"manualStructures\":[]", "\"manualStructures\":[{\"id\":\"1\",\"name\":\"A\"}]")}},
         "missing field `system_id`"},
        {RawBytes{{1, 2, 3}},
         "command set_options expected a value for key options but the IPC call used a bytes payload"},
    };
    for (const auto& [args, reason] : cases) {
        auto answer = call("set_options", args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(error_text(*answer), prefix + reason);
    }
    // Every refused call left the default options in memory and no file on disk.
    EXPECT_EQ(state.lock()->options, Options{});
    EXPECT_FALSE(std::filesystem::exists(env.options_file())) << "a refused call must not save";
}

// Fields set beforehand that the page does not own (bindings, clients, manual structures,
// counters, positions) must come through the call unchanged; below, only the page's keys are
// changed in the expected record.
TEST_F(DispatchTest, SetOptionsTakesOnlyThePageKeys) {
    {
        auto shared = state.lock();
        shared->options.esiBindings["dawn"] = EsiBinding{"refresh-1", "access-1", 5, 6, "N", 7, "cid", ""};
        shared->options.esiClients["dawn"] = EsiClient{"cid", "client-secret-1"};
        shared->options.manualStructures = {ManualStructure{"1", "A", 7, "", "", ""}};
        shared->options.totalIntel = 99;
        shared->options.positions["dawn"] = "X";
    }
    const Options before = state.lock()->options;

    auto answer = call("set_options", Json{{"options", Json::parse(kPageOptions)}});
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->json;
    // A successful set resolves with null.
    EXPECT_EQ(answer->json, "null");

    Options expected = before;
    expected.sound = false;
    expected.toast = false;
    expected.criticalJumps = 3;
    expected.warnJumps = 4;  // no load adjustment on a set
    expected.onlyHostile = false;
    expected.cooldownSecs = 30;
    expected.autostart = true;
    expected.intelChannels = {"情报"};
    expected.alertAllChannels = true;
    expected.fuelAlerts = false;
    {
        auto shared = state.lock();
        EXPECT_EQ(shared->options, expected);
        EXPECT_EQ(shared->options.server, eve_sde::Server::Dawn);
        EXPECT_EQ(shared->server, eve_sde::Server::Dawn);
    }

    // The file holds the same record, and the next start adjusts warnJumps 4 to 6.
    Options reloaded = load_options();
    expected.warnJumps = 6;
    EXPECT_EQ(reloaded, expected);
    // The unknown `extra` key from the page was not written to the file.
    EXPECT_EQ(env.read_options_file().find("extra"), std::string::npos);

    // What the page reads back has the secrets blanked.
    auto got = call("get_options");
    ASSERT_TRUE(got && got->ok);
    EXPECT_EQ(got->json.find("refresh-1"), std::string::npos);
    EXPECT_EQ(got->json.find("client-secret-1"), std::string::npos);
    // Non-secret binding fields such as the character name still reach the page.
    EXPECT_NE(got->json.find(R"("character_name":"N")"), std::string::npos);
}

// With APPDATA, XDG_CONFIG_HOME and HOME all unset, the call is refused with this text, and the
// options in memory stay the defaults.
TEST_F(DispatchTest, SetOptionsWithoutApplicationDataKeepsTheSettings) {
    env.unset("APPDATA");
    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    auto answer = call("set_options", Json{{"options", Json::parse(kPageOptions)}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(error_text(*answer), "找不到 APPDATA");
    EXPECT_EQ(state.lock()->options, Options{});
}

// A table of probe commands that echo their extracted arguments.
CommandReply probe_body(CommandContext& ctx) {
    // Each extraction returns its error at once, so the first failing argument in this order
    // decides the answer. Optional ones come back empty when absent or null, which the body turns
    // into null or a default (force false, radius 6).
    auto name = ctx.args.text("name");
    if (!name) return std::move(name).take_error();
    auto at = ctx.args.optional_text("at");
    if (!at) return std::move(at).take_error();
    auto force = ctx.args.optional_boolean("force");
    if (!force) return std::move(force).take_error();
    auto radius = ctx.args.optional_u8("radius");
    if (!radius) return std::move(radius).take_error();
    auto minutes = ctx.args.optional_i64("minutes");
    if (!minutes) return std::move(minutes).take_error();
    auto enabled = ctx.args.boolean("enabled");
    if (!enabled) return std::move(enabled).take_error();
    // Keys are inserted in the order the expected reply texts list them, which the whole-string
    // comparison relies on.
    OrderedJson out = OrderedJson::object();
    out["name"] = *name;
    out["at"] = *at ? OrderedJson(**at) : OrderedJson(nullptr);
    out["force"] = force->value_or(false);
    out["radius"] = radius->value_or(6);
    out["minutes"] = *minutes ? OrderedJson(**minutes) : OrderedJson(nullptr);
    out["enabled"] = *enabled;
    return out;
}

// A body that returns an error is answered with its text; one that throws is answered with the
// exception's message, as ArgumentExtraction checks.
CommandReply failing_body(CommandContext&) { return error("找不到数据目录"); }
CommandReply throwing_body(CommandContext&) { throw std::runtime_error("body broke"); }

// A table of its own lets dispatch_command_with run these probes without touching the real
// commands.
constexpr std::array kProbeTable{
    CommandEntry{"probe", CommandMode::Sync, &probe_body},
    CommandEntry{"fails", CommandMode::Sync, &failing_body},
    CommandEntry{"throws", CommandMode::Sync, &throwing_body},
};

TEST_F(DispatchTest, ArgumentExtraction) {
    const std::string prefix = "invalid args ";
    struct Case {
        Json args;
        bool ok;
        std::string expected;  // reply JSON, or the error text
    };
    // The second case shows null counting as absent and an unknown key ignored. 255 is the largest
    // u8 accepted, and 9223372036854775808 is one past the largest i64. The last case also gives
    // radius 300, but name fails first.
    const std::vector<Case> cases = {
        {{{"name", "a"}, {"enabled", true}}, true,
         R"({"name":"a","at":null,"force":false,"radius":6,"minutes":null,"enabled":true})"},
        {{{"name", "a"}, {"enabled", false}, {"at", nullptr}, {"force", nullptr}, {"radius", nullptr}, {"extra", 1}},
         true, R"({"name":"a","at":null,"force":false,"radius":6,"minutes":null,"enabled":false})"},
        {{{"name", "a"}, {"enabled", true}, {"at", "J"}, {"force", true}, {"radius", 255}, {"minutes", -30}}, true,
         R"({"name":"a","at":"J","force":true,"radius":255,"minutes":-30,"enabled":true})"},
        {{{"enabled", true}}, false,
         "invalid args `name` for command `probe`: command probe missing required key name"},
        {{{"name", nullptr}, {"enabled", true}}, false,
         "invalid args `name` for command `probe`: invalid type: null, expected a string"},
        {{{"name", "a"}, {"enabled", true}, {"force", "yes"}}, false,
         "invalid args `force` for command `probe`: invalid type: string \"yes\", expected a boolean"},
        {{{"name", "a"}, {"enabled", true}, {"radius", 300}}, false,
         "invalid args `radius` for command `probe`: invalid value: integer `300`, expected u8"},
        {{{"name", "a"}, {"enabled", true}, {"radius", -1}}, false,
         "invalid args `radius` for command `probe`: invalid value: integer `-1`, expected u8"},
        {{{"name", "a"}, {"enabled", true}, {"minutes", 1.5}}, false,
         "invalid args `minutes` for command `probe`: invalid type: floating point `1.5`, expected i64"},
        {{{"name", "a"}, {"enabled", true}, {"minutes", 9223372036854775808ull}}, false,
         "invalid args `minutes` for command `probe`: invalid value: integer `9223372036854775808`, expected i64"},
        // Extraction stops at the first failing argument.
        {{{"name", 1}, {"radius", 300}}, false,
         "invalid args `name` for command `probe`: invalid type: integer `1`, expected a string"},
    };
    // All three probe commands are synchronous, so each is answered inside dispatch and box.now()
    // right after is enough.
    WorkerPool pool(2);
    for (const auto& c : cases) {
        AnswerBox box;
        ASSERT_TRUE(dispatch_command_with(kProbeTable, pool, state, CommandCall{"probe", c.args, box.responder(), nullptr}));
        auto answers = box.now();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].ok, c.ok) << c.args.dump();
        // Successful replies compare as raw JSON text, failures as the decoded error string.
        EXPECT_EQ(c.ok ? answers[0].json : Json::parse(answers[0].json).get<std::string>(), c.expected);
    }

    AnswerBox box;
    ASSERT_TRUE(dispatch_command_with(kProbeTable, pool, state, CommandCall{"fails", Json::object(), box.responder(), nullptr}));
    // The raw answer is the error JSON-encoded, hence the quotes around the text.
    EXPECT_EQ(box.now().at(0).json, R"("找不到数据目录")");

    AnswerBox thrown;
    ASSERT_TRUE(dispatch_command_with(kProbeTable, pool, state, CommandCall{"throws", Json::object(), thrown.responder(), nullptr}));
    ASSERT_EQ(thrown.now().size(), 1u);
    // The exception does not leave dispatch: it becomes a rejection carrying its message.
    EXPECT_EQ(error_text(thrown.now()[0]), "body broke");
}

// Each call of this command waits until a second one is running too.
struct Rendezvous {
    // Shared by every meet call; the test resets `arrived` before it starts, since the global
    // lives on between tests.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
};
Rendezvous g_rendezvous;

CommandReply meet_body(CommandContext& ctx) {
    auto tag = ctx.args.text("tag");
    if (!tag) return std::move(tag).take_error();
    std::unique_lock lock(g_rendezvous.mutex);
    ++g_rendezvous.arrived;
    g_rendezvous.cv.notify_all();
    // Calls run one after another would leave the first waiting out the ten seconds and rejecting;
    // both resolving shows that two ran at once.
    if (!g_rendezvous.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_rendezvous.arrived >= 2; })) {
        return error("the other call never ran");
    }
    return OrderedJson(*tag);
}

constexpr std::array kAsyncTable{CommandEntry{"meet", CommandMode::Async, &meet_body}};

// The pool is made with its default size, which has to run at least two tasks at once for the two
// meet calls to find each other.
TEST_F(DispatchTest, AsynchronousCallsRunSideBySide) {
    g_rendezvous.arrived = 0;
    WorkerPool pool;
    AnswerBox box;
    ASSERT_TRUE(dispatch_command_with(kAsyncTable, pool, state, CommandCall{"meet", Json{{"tag", "a"}}, box.responder(), nullptr}));
    // The first call cannot have answered yet: it waits for the second.
    EXPECT_TRUE(box.now().empty());
    ASSERT_TRUE(dispatch_command_with(kAsyncTable, pool, state, CommandCall{"meet", Json{{"tag", "b"}}, box.responder(), nullptr}));
    auto answers = box.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    std::vector<std::string> got;
    for (const auto& a : answers) {
        EXPECT_TRUE(a.ok) << a.json;
        got.push_back(a.json);
    }
    // Which worker answers first varies, so the two answers are sorted before the comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{R"("a")", R"("b")"}));

    // Extraction failures of an asynchronous call are answered by its task.
    AnswerBox failed;
    // This call fails on its missing tag before it reaches the rendezvous, so `arrived`, already
    // 2, is never read.
    ASSERT_TRUE(dispatch_command_with(kAsyncTable, pool, state, CommandCall{"meet", Json::object(), failed.responder(), nullptr}));
    auto f = failed.wait_for(1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(error_text(f[0]), "invalid args `tag` for command `meet`: command meet missing required key tag");
}

// Copies of a Responder share one answered state: once the original resolves, the copy reports
// answered and its reject does not call the callback again.
TEST(Responder, AnswersOnce) {
    int calls = 0;
    Responder r([&](bool, std::string) { ++calls; });
    Responder copy = r;
    EXPECT_FALSE(r.answered());
    r.resolve(OrderedJson(nullptr));
    copy.reject("late");
    EXPECT_TRUE(copy.answered());
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velk
