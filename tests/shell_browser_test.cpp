// The browser shell against the real embedded front end, the real dispatcher and a temp APPDATA:
// token and Host checks, command answers, the event stream and the served files.

#include "app.hpp"
#include "dispatch.hpp"
#include "paths.hpp"
#include "shell/assets.hpp"
#include "shell/shell_browser.hpp"
#include "state.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace velk {
namespace {

using platform::BrowserShell;
using platform::RunOutcome;
using Clock = std::chrono::steady_clock;

nlohmann::json body_json(const httplib::Result& res) { return nlohmann::json::parse(res->body); }

class BrowserShellTest : public ::testing::Test {
protected:
    void start(platform::AppConfig config) {
        config_ = std::move(config);
        platform::ShellHooks hooks;
        hooks.setup = setup_app;
        hooks.on_window_event = on_main_window_event;
        Scanor state = start_state();
        hooks.on_command = [this, state](CommandCall call) {
            ++commands_run_;
            if (intercept_ && intercept_(call)) return true;
            return dispatch_command(state, std::move(call));
        };
        auto made = BrowserShell::create(config_, std::move(hooks), {0, false});
        ASSERT_TRUE(made) << made.error();
        shell_ = *made;
        loop_ = std::thread([this] {
            outcome_ = shell_->run();
            finished_ = true;
        });
        // Ready once the setup hook has logged its line, which comes after the server is up.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline && log().find("应用启动") == std::string::npos && !finished_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void SetUp() override {
        auto config = make_app_config();
        ASSERT_TRUE(config) << config.error();
        start(std::move(*config));
    }

    void TearDown() override {
        if (shell_) shell_->exit(0);
        if (loop_.joinable()) loop_.join();
    }

    std::string log() const { return testing::TempEnv::read_file(env_.root() / "appdata" / "eve-scanor" / "update.log"); }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", shell_->port());
        c.set_read_timeout(10, 0);
        return c;
    }

    httplib::Result call(std::string_view name, const std::string& body = "{}") const {
        return client().Post(("/ipc/" + std::string(name)).c_str(), {{"X-Velk-Token", shell_->token()}}, body,
                             "application/json");
    }

    testing::TempEnv env_;
    platform::AppConfig config_;
    std::shared_ptr<BrowserShell> shell_;
    std::thread loop_;
    RunOutcome outcome_{RunOutcome::Kind::Exited, -1, {}};
    std::atomic<bool> finished_{false};
    std::atomic<int> commands_run_{0};
    // Answers a call in place of the dispatcher when it returns true; set before start.
    std::function<bool(CommandCall&)> intercept_;
};

TEST_F(BrowserShellTest, RefusesCallsWithoutTheTokenOrFromAForeignHost) {
    const std::string port = std::to_string(shell_->port());
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        httplib::Headers headers;
    };
    const std::vector<Case> cases = {
        {"no token", "POST", "/ipc/clear_feed", {}},
        {"wrong token", "POST", "/ipc/clear_feed", {{"X-Velk-Token", std::string(32, '0')}}},
        {"token prefix", "POST", "/ipc/clear_feed", {{"X-Velk-Token", shell_->token().substr(0, 31)}}},
        {"foreign host", "POST", "/ipc/clear_feed", {{"X-Velk-Token", shell_->token()}, {"Host", "evil.example:" + port}}},
        {"host without port", "POST", "/ipc/clear_feed", {{"X-Velk-Token", shell_->token()}, {"Host", "127.0.0.1"}}},
        {"events without token", "GET", "/events", {}},
        {"events wrong token", "GET", "/events?token=" + std::string(32, 'a'), {}},
        {"events foreign host", "GET", "/events?token=" + shell_->token(), {{"Host", "attacker.test:" + port}}},
        {"page from foreign host", "GET", "/", {{"Host", "attacker.test:" + port}}},
    };
    for (const Case& c : cases) {
        auto cl = client();
        auto res = std::string_view(c.method) == "POST" ? cl.Post(c.path.c_str(), c.headers, "{}", "application/json")
                                                        : cl.Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 403) << c.what;
        EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
    }
    EXPECT_EQ(commands_run_.load(), 0);
    // localhost is the other accepted name.
    auto res = client().Post("/ipc/snapshot", {{"X-Velk-Token", shell_->token()}, {"Host", "localhost:" + port}}, "{}",
                             "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(BrowserShellTest, AnswersCommandsThroughTheDispatcher) {
    auto snap = call("snapshot");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->status, 200);
    EXPECT_FALSE(snap->has_header("Access-Control-Allow-Origin"));
    const auto reply = body_json(snap);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["value"]["desc"], "未加载词典");
    EXPECT_EQ(reply["value"]["server"], "dawn");

    struct Case {
        std::string name;
        std::string body;
        nlohmann::json expected;  // the whole answer
    };
    const std::vector<Case> cases = {
        {"Stop", "{}", {{"ok", false}, {"error", "Command Stop not found"}}},
        {"stop%20", "{}", {{"ok", false}, {"error", "Command stop  not found"}}},
        {"plugin%3Aapp%7Cversion", "{}", {{"ok", true}, {"value", "1.0.25"}}},
        {"switch_server", "{}",
         {{"ok", false},
          {"error", "invalid args `server` for command `switch_server`: command switch_server missing required key server"}}},
        {"switch_server", "not json",
         {{"ok", false},
          {"error",
           "invalid args `server` for command `switch_server`: command switch_server expected a value for key server "
           "but the IPC call used a bytes payload"}}},
        {"stop", "", {{"ok", true}, {"value", nullptr}}},
    };
    for (const Case& c : cases) {
        auto res = call(c.name, c.body);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, 200) << c.name;
        EXPECT_EQ(body_json(res), c.expected) << c.name;
    }
}

// Bodies no page sends get a clear answer and lose nothing: 64 MiB is refused unread, nesting
// 100,000 deep and text that is not UTF-8 (raw, or as a lone surrogate escape) in any text
// argument of any command are no arguments; the saved settings stay as they were.
// A connection opened on 127.0.0.1:<port> that sends `request` after `delay` and reads until the
// server closes it, or for 3 s, less than the library keeps an idle connection; what it read.
std::string send_late_and_read_to_end(std::uint16_t port, const std::string& request, std::chrono::milliseconds delay) {
    const socket_t sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return "no socket";
#ifdef _WIN32
    const DWORD bound = 3000;
#else
    const timeval bound{3, 0};
#endif
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        std::this_thread::sleep_for(delay);
        ::send(sock, request.data(), static_cast<int>(request.size()), 0);
        char buf[4096];
        for (;;) {
            const auto n = ::recv(sock, buf, sizeof buf, 0);
            if (n == 0) break;
            if (n < 0) {
                got += "\n[still open after 3 s]";
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
#ifdef _WIN32
    closesocket(sock);
#else
    ::close(sock);
#endif
    return got;
}

// No server thread waits on an idle connection between two of a page's calls: each answer closes
// its connection, and a client that asked to keep it gets a fresh one for its next call. A
// connection whose request comes a while after it opened is answered all the same.
TEST_F(BrowserShellTest, EachCallHasAConnectionOfItsOwn) {
    httplib::Client kept = client();
    kept.set_keep_alive(true);
    for (int i = 0; i < 2; ++i) {
        auto res = kept.Post("/ipc/snapshot", {{"X-Velk-Token", shell_->token()}}, "{}", "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Connection"), "close");
    }
    const std::string request = "POST /ipc/snapshot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shell_->port()) +
                                "\r\nX-Velk-Token: " + shell_->token() +
                                "\r\nConnection: keep-alive\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(1500)}) {
        const std::string got = send_late_and_read_to_end(shell_->port(), request, delay);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << delay.count() << " ms: " << got.substr(0, 200);
        EXPECT_NE(got.find(R"({"ok":true,"value":{)"), std::string::npos) << delay.count() << " ms";
        EXPECT_EQ(got.find("[still open"), std::string::npos) << delay.count() << " ms: the connection was kept";
    }
}

// A page's calls each come on a connection of their own, and a burst of them comes faster than
// the server takes connections: none is refused or left for the system to try again a second later.
// A connection the listening queue had no room for is tried again by the system only after a
// second, so such a call takes a second longer than the fastest of the burst; a loaded machine
// slows every call alike and is not taken for one.
TEST_F(BrowserShellTest, ABurstOfCallsIsAnsweredAtOnce) {
    constexpr int kCallers = 64;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::string> got(kCallers);
    std::vector<std::chrono::milliseconds> took(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            const auto sent = Clock::now();
            const auto res = call("snapshot");
            took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
            got[i] = res ? std::to_string(res->status) : "error " + httplib::to_string(res.error());
        });
    }
    while (ready < kCallers) std::this_thread::yield();
    go = true;
    for (std::thread& t : callers) t.join();
    const std::chrono::milliseconds fastest = *std::min_element(took.begin(), took.end());
    for (int i = 0; i < kCallers; ++i) {
        if (took[i] - fastest >= std::chrono::seconds(1))
            got[i] += " after " + std::to_string(took[i].count()) + " ms (the fastest: " +
                      std::to_string(fastest.count()) + " ms)";
        EXPECT_EQ(got[i], "200") << "caller " << i;
    }
}

TEST_F(BrowserShellTest, OutsizedOrBrokenBodiesGetAClearAnswer) {
    const auto options_file = env_.root() / "appdata" / "eve-scanor" / "options.json";
    ASSERT_EQ(body_json(call("set_options", R"({"options":{"sound":false,"toast":true,"criticalJumps":2,"warnJumps":5,)"
                                            R"("onlyHostile":true,"cooldownSecs":90,"server":"tq","autostart":false}})"))["ok"],
              true);
    const std::string saved = testing::TempEnv::read_file(options_file);
    ASSERT_FALSE(saved.empty());
    const int ran = commands_run_.load();

    auto big = call("set_options", std::string(std::size_t{64} << 20, ' '));
#ifdef _WIN32
    // Winsock resets the connection over the unread rest of the body, and a reset drops the answer
    // that was waiting to be read: the client may see only the cut.
    if (big) {
#else
    ASSERT_TRUE(big);
    {
#endif
        EXPECT_EQ(big->status, 413);
        EXPECT_EQ(body_json(big), (nlohmann::json{{"ok", false}, {"error", "request body larger than 8 MiB"}}));
    }
    EXPECT_EQ(commands_run_.load(), ran);

    const std::string bytes_error =
        "invalid args `options` for command `set_options`: command set_options expected a value for key options "
        "but the IPC call used a bytes payload";
    const std::string deep = R"({"options":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& body : {deep, std::string("{\"options\":\"\xff\xfe\"}"),
                                    std::string(R"({"options":"\ud800"})")}) {
        auto res = call("set_options", body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(body_json(res), (nlohmann::json{{"ok", false}, {"error", bytes_error}}));
    }

    // Every command that takes text, with every text it takes not UTF-8: its arguments error.
    const std::vector<std::pair<std::string, std::vector<std::string>>> text_commands = {
        {"route", {"from", "to", "avoid"}},      {"neighborhood", {"radius"}},
        {"set_position", {"name"}},              {"bootstrap", {"sde"}},
        {"suggest_systems", {"text"}},
        {"start", {"dir", "at"}},                {"switch_server", {"server"}},
        {"set_autostart", {"enabled"}},          {"add_manual_structure", {"name", "system", "note", "fuel"}},
        {"remove_manual_structure", {"id"}},    {"set_jump_bridges", {"text", "mode"}},
    };
    for (const auto& [name, keys] : text_commands) {
        std::string body = "{";
        for (const auto& key : keys) body += "\"" + key + "\":\"\xff\xc3(\xed\xa0\x80\",";
        body.back() = '}';
        auto res = call(name, body);
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, 200) << name;
        const auto reply = body_json(res);
        EXPECT_EQ(reply["ok"], false) << name;
        EXPECT_NE(reply["error"].get<std::string>().find("used a bytes payload"), std::string::npos) << name;
    }
    EXPECT_EQ(testing::TempEnv::read_file(options_file), saved);
}

// A Range header reaching past a body is no way to read the memory behind it: whatever the
// range, only bytes of the body itself come back (found by fuzzing the request handling).
TEST_F(BrowserShellTest, RangesPastTheBodyReadNothingBeyondIt) {
    for (const char* path : {"/no-such-file", "/"}) {
        const std::string body = client().Get(path)->body;
        ASSERT_FALSE(body.empty()) << path;
        const std::string n = std::to_string(body.size());
        for (const std::string& range : {"bytes=5-" + n + "00", "bytes=0-" + n + "0", "bytes=-" + n + "0",
                                         "bytes=" + n + "-", "bytes=" + n + "0-" + n + "5"}) {
            auto res = client().Get(path, {{"Range", range}});
            if (!res) continue;  // cutting the answer short is fine too
            EXPECT_LE(res->body.size(), body.size()) << path << " " << range;
            EXPECT_NE(body.find(res->body), std::string::npos) << path << " " << range;
        }
    }
}

TEST_F(BrowserShellTest, PushesEventsToEveryOpenStream) {
    struct Stream {
        std::mutex mutex;
        std::string data;
        std::string content_type;
    };
    auto open_stream = [this](Stream& s) {
        return std::thread([this, &s] {
            auto cl = client();
            cl.Get(("/events?token=" + shell_->token()).c_str(),
                   [&](const httplib::Response& r) {
                       std::lock_guard lock(s.mutex);
                       s.content_type = r.get_header_value("Content-Type");
                       return true;
                   },
                   [&](const char* data, std::size_t n) {
                       std::lock_guard lock(s.mutex);
                       s.data.append(data, n);
                       return s.data.find("event: alert") == std::string::npos;
                   });
        });
    };
    auto wait_for = [](Stream& s, std::string_view text) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            {
                std::lock_guard lock(s.mutex);
                if (s.data.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    Stream a, b;
    std::thread ta = open_stream(a), tb = open_stream(b);
    // The stream opens with a comment, so events sent from here on reach both.
    ASSERT_TRUE(wait_for(a, ":\n\n"));
    ASSERT_TRUE(wait_for(b, ":\n\n"));
    shell_->emit("position", nlohmann::ordered_json({{"id", 30000142}, {"name", "吉他"}}));
    shell_->emit("alert", nlohmann::ordered_json("J5A-IX 30红堵门"));
    for (Stream* s : {&a, &b}) {
        ASSERT_TRUE(wait_for(*s, "event: alert\ndata: \"J5A-IX 30红堵门\"\n\n"));
        std::lock_guard lock(s->mutex);
        EXPECT_NE(s->data.find("event: position\ndata: {\"id\":30000142,\"name\":\"吉他\"}\n\n"), std::string::npos);
        EXPECT_LT(s->data.find("event: position"), s->data.find("event: alert"));
        EXPECT_EQ(s->content_type.rfind("text/event-stream", 0), 0u);
    }
    ta.join();
    tb.join();
}

TEST_F(BrowserShellTest, ServesTheEmbeddedFrontEndWithoutBrotli) {
    const httplib::Headers accept_br = {{"Accept-Encoding", "br, gzip"}};
    auto index = client().Get("/", accept_br);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(index->has_header("Content-Encoding"));
    EXPECT_NE(index->body.find("<div id=\"app\">"), std::string::npos);
    EXPECT_NE(index->body.find("<title>Velkscanor</title>"), std::string::npos);
    auto again = client().Get("/index.html?token=abc");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, index->body);

    // Every file the build embedded comes back whole, with its type.
    for (const assets::Asset& a : config_.frontend.files()) {
        auto res = client().Get(a.path.c_str(), accept_br);
        ASSERT_TRUE(res) << a.path;
        EXPECT_EQ(res->status, 200) << a.path;
        EXPECT_EQ(res->body, a.body) << a.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), a.content_type) << a.path;
        EXPECT_FALSE(res->has_header("Content-Encoding")) << a.path;
    }

    auto icon = client().Get("/icon.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
    ASSERT_GE(icon->body.size(), 24u);
    EXPECT_EQ(icon->body.substr(1, 3), "PNG");
    // IHDR width and height: 256 × 256.
    EXPECT_EQ(icon->body.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));
    auto favicon = client().Get("/favicon.ico");
    ASSERT_TRUE(favicon);
    EXPECT_EQ(favicon->get_header_value("Content-Type"), "image/x-icon");
    ASSERT_GE(favicon->body.size(), 6u);
    EXPECT_EQ(static_cast<unsigned char>(favicon->body[4]), 6u);  // six images

    for (const char* missing : {"/nope.js", "/assets/", "/assets/missing-abc.js", "/ipc"}) {
        auto res = client().Get(missing);
        ASSERT_TRUE(res) << missing;
        EXPECT_EQ(res->status, 404) << missing;
    }
}

TEST_F(BrowserShellTest, SetupLogsStartAndQuitEndsTheLoopWithStatusZero) {
    EXPECT_NE(log().find("] 应用启动\n"), std::string::npos);
    on_tray_menu_event(*shell_, "show");  // no window in a browser: nothing happens
    on_tray_menu_event(*shell_, "other");
    on_tray_menu_event(*shell_, "quit");
    loop_.join();
    EXPECT_EQ(outcome_.kind, RunOutcome::Kind::Exited);
    EXPECT_EQ(outcome_.status, 0);
}

// A shell with one more command, "slow": an asynchronous command whose answer comes after 60 s.
class BrowserShellEndTest : public BrowserShellTest {
protected:
    void SetUp() override {
        intercept_ = [this](CommandCall& call) {
            if (call.name != "slow") return false;
            std::lock_guard lock(slow_mutex_);
            ++slow_started_;
            slow_workers_.emplace_back([this, responder = call.responder] {
                std::unique_lock wait(slow_mutex_);
                slow_wake_.wait_for(wait, std::chrono::seconds(60), [this] { return slow_released_; });
                responder.resolve("late");
            });
            return true;
        };
        BrowserShellTest::SetUp();
    }

    void TearDown() override {
        {
            std::lock_guard lock(slow_mutex_);
            slow_released_ = true;
        }
        slow_wake_.notify_all();
        for (auto& t : slow_workers_) t.join();
        BrowserShellTest::TearDown();
    }

    int slow_started() {
        std::lock_guard lock(slow_mutex_);
        return slow_started_;
    }

    std::mutex slow_mutex_;
    std::condition_variable slow_wake_;
    bool slow_released_ = false;
    int slow_started_ = 0;
    std::vector<std::thread> slow_workers_;
};

// However busy the callers, however long an asynchronous command still runs and whatever idle
// connection stays open, the end answers every waiting call (503 for those it does not run) and
// returns at once.
TEST_F(BrowserShellEndTest, ExitAnswersEveryWaitingCallAndReturnsAtOnce) {
    auto slow = std::async(std::launch::async, [this] { return call("slow"); });
    const auto started = Clock::now();
    while (slow_started() == 0 && Clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(slow_started(), 1);

    struct Caller {
        std::thread thread;
        std::vector<std::string> before_exit;  // what each call made before the exit got
        Clock::time_point last_done;
    };
    std::atomic<bool> exited{false};
    std::atomic<Clock::time_point> exit_at{Clock::time_point::max()};
    std::vector<Caller> callers(16);
    for (Caller& c : callers) {
        c.thread = std::thread([&, &c = c] {
            httplib::Client client("127.0.0.1", shell_->port());
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            client.set_read_timeout(10, 0);
            while (!exited) {
                const auto sent = Clock::now();
                auto res = client.Post("/ipc/snapshot", {{"X-Velk-Token", shell_->token()}}, "{}", "application/json");
                c.last_done = Clock::now();
                if (sent >= exit_at.load()) break;
                c.before_exit.push_back(res ? std::to_string(res->status) : "error " + httplib::to_string(res.error()));
            }
        });
    }
    // A browser's kept-alive connection, idle between two polls: its server thread waits on it.
    httplib::Client idle("127.0.0.1", shell_->port());
    idle.set_keep_alive(true);
    const auto first = idle.Post("/ipc/snapshot", {{"X-Velk-Token", shell_->token()}}, "{}", "application/json");
    // Not fatal: the callers' threads must still be joined.
    EXPECT_TRUE(first && first->status == 200)
        << (first ? "status " + std::to_string(first->status) : "error " + httplib::to_string(first.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    exit_at = Clock::now();
    shell_->exit(0);
    exited = true;
    const auto bound = exit_at.load() + std::chrono::seconds(2);
    while (!finished_ && Clock::now() < bound + std::chrono::seconds(8))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto returned = Clock::now();
    if (!finished_) {
        // The run never ends: leave it behind rather than hang the suite.
        loop_.detach();
        for (Caller& c : callers) c.thread.detach();
        (void)new std::shared_ptr<BrowserShell>(std::move(shell_));
        FAIL() << "the run has not returned 10 s after the exit";
    }
    EXPECT_LE(returned, bound) << "the run returned "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(returned - exit_at.load()).count()
                               << " ms after the exit";
    for (Caller& c : callers) c.thread.join();

    ASSERT_EQ(slow.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "the slow call still waits";
    const auto slow_res = slow.get();
    ASSERT_TRUE(slow_res) << httplib::to_string(slow_res.error());
    EXPECT_EQ(slow_res->status, 503);

    std::size_t answered = 0;
    std::size_t unavailable = 0;
    for (const Caller& c : callers) {
        EXPECT_LE(c.last_done, bound) << "a caller's last call waited past the bound";
        for (const std::string& got : c.before_exit) {
            // A call whose connection came after the server had closed never reached it.
            if (got == "error Connection") continue;
            EXPECT_TRUE(got == "200" || got == "503") << got;
            answered += got == "200";
            unavailable += got == "503";
        }
    }
    EXPECT_GT(answered, 0u) << "the callers never got through";
    std::cout << answered << " calls answered, " << unavailable << " answered 503; the run returned "
              << std::chrono::duration_cast<std::chrono::milliseconds>(returned - exit_at.load()).count()
              << " ms after the exit\n";
}

class BrowserShellWithoutIconTest : public BrowserShellTest {
protected:
    void SetUp() override {
        auto config = make_app_config();
        ASSERT_TRUE(config) << config.error();
        config->bundle_icons.clear();
        start(std::move(*config));
    }
};

TEST_F(BrowserShellWithoutIconTest, SetupFailsForAMissingWindowIcon) {
    loop_.join();
    EXPECT_EQ(outcome_.kind, RunOutcome::Kind::SetupFailed);
    EXPECT_EQ(outcome_.error, "缺少窗口图标");
}

TEST(Assets, DecompressionRefusesDamagedOrMislabelledStreams) {
    const auto files = assets::embedded_files();
    ASSERT_FALSE(files.empty());
    const assets::EmbeddedFile& f = files.front();
    std::vector<std::uint8_t> data(f.data, f.data + f.size);
    EXPECT_TRUE(assets::brotli_decompress(data, f.raw_size));
    EXPECT_FALSE(assets::brotli_decompress(data, f.raw_size + 1));
    EXPECT_FALSE(assets::brotli_decompress(data, f.raw_size - 1));
    std::vector<std::uint8_t> cut(data.begin(), data.begin() + data.size() / 2);
    EXPECT_FALSE(assets::brotli_decompress(cut, f.raw_size));
    EXPECT_FALSE(assets::brotli_decompress(std::vector<std::uint8_t>{0xff, 0xff, 0xff}, 3));
}

TEST(Assets, ContentTypesByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},     {"/assets/index-1a.js", "text/javascript; charset=utf-8"},
        {"/assets/style-2b.CSS", "text/css; charset=utf-8"}, {"/icon.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},                {"/assets.d/noext", "application/octet-stream"},
        {"/a.unknown", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(assets::content_type_for(path), type) << path;
}

}  // namespace
}  // namespace velk
