// The real program on a Windows desktop: its tray icon on a stand-in taskbar, which gets the icon
// back after Explorer restarts and sees it go at "退出", and its one window in a stand-in Edge,
// which the tray's "显示主窗口" and left clicks show, hide and open again without a second one,
// and which is never a window an earlier run left behind.

#include "desktop_stand_ins.hpp"
#include "platform/executable.hpp"
#include "../process.hpp"
#include "../temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::IconMessage;
using testing::StandInTaskbar;

// The tray menu's items as the icon's window numbers them.
constexpr WPARAM kShowItem = 1;  // "显示主窗口"
constexpr WPARAM kQuitItem = 2;  // "退出"

// Each start of the stand-in Edge: its arguments.
std::vector<std::vector<std::string>> edge_starts(const fs::path& record) {
    std::vector<std::vector<std::string>> starts(1);
    std::ifstream in(record, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) starts.emplace_back();
        else starts.back().push_back(line);
    }
    starts.pop_back();
    return starts;
}

std::optional<IconMessage> last(const std::vector<IconMessage>& messages, DWORD kind) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->message == kind) return *it;
    return std::nullopt;
}

// The address the stand-in Edge's window was opened with.
std::string address_of(HWND window) {
    const HWND text = GetWindow(window, GW_CHILD);
    wchar_t buf[512];
    const int n = text != nullptr ? GetWindowTextW(text, buf, 512) : 0;
    return platform::win::narrow(std::wstring_view(buf, static_cast<std::size_t>(n > 0 ? n : 0)));
}

// The program started on a desktop with a stand-in taskbar, and a stand-in Edge where it looks.
class WindowsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(edge.parent_path());
        fs::copy_file(platform::executable_path().parent_path() / "velk_fake_edge.exe", edge);
        // Only this Edge is found, whatever the prefix holds.
        env.set("ProgramFiles", (env.root() / "none").string());
        env.set("ProgramFiles(x86)", (env.root() / "none").string());
        env.set("VELK_FAKE_EDGE_RECORD", record.string());
        env.set("VELK_FAKE_EDGE_GATE", gate.string());
        taskbar = std::make_unique<StandInTaskbar>();
        ASSERT_TRUE(taskbar->ok());
    }

    // Starts the program and reads its address; the tray icon is `icon` once it is there.
    void start() {
        app = std::make_unique<testing::Running>(std::vector<std::string>{VELKSCANOR_BIN, "--browser", "--port", "0"});
        ASSERT_GT(app->pid(), 0);
        pid = static_cast<DWORD>(app->pid());
        const std::string line = app->read_line();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(url: (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})))")))
            << line;
        url = m[1];
        token = m[3];
        http_port = std::stoi(m[2]);
        client = std::make_unique<httplib::Client>("127.0.0.1", http_port);
        client->set_read_timeout(30, 0);
        ASSERT_TRUE(taskbar->wait_for(pid, [](const auto& got) { return last(got, NIM_ADD).has_value(); }));
        icon = *last(taskbar->from(pid), NIM_ADD);
        ASSERT_NE(icon.callback, 0u);
    }

    // A command runs on the shell's loop after the tray's work handed over before it.
    void settle() {
        auto reply = client->Post("/ipc/get_options", {{"X-Velk-Token", token}}, "{}", "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
    }
    std::vector<HWND> edge_windows() const {
        const auto edges = testing::processes_of(edge);
        return testing::windows_of(
            [&](DWORD owner) { return std::find(edges.begin(), edges.end(), owner) != edges.end(); });
    }
    // The stand-in's windows with this address.
    std::vector<HWND> windows_at(const std::string& address) const {
        auto windows = edge_windows();
        std::erase_if(windows, [&](HWND w) { return address_of(w) != address; });
        return windows;
    }
    void menu(WPARAM item) const { SendMessageW(icon.owner, WM_COMMAND, item, 0); }

    testing::TempEnv env;
    const fs::path edge = env.root() / "local-appdata" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    const fs::path profile = env.root() / "appdata" / "eve-scanor" / "edge-profile";
    const fs::path record = env.root() / "edge-starts.txt";
    // While it exists, the stand-in Edge waits before it opens its window.
    const fs::path gate = env.root() / "edge-gate";
    std::unique_ptr<StandInTaskbar> taskbar;
    std::unique_ptr<testing::Running> app;
    DWORD pid = 0;
    std::string url, token;
    int http_port = 0;
    std::unique_ptr<httplib::Client> client;
    IconMessage icon;
};

TEST_F(WindowsDesktop, OneWindowAndATrayIconThatComesBackAndGoesAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto shown = [&] {
        const auto windows = edge_windows();
        return windows.size() == 1 && IsWindowVisible(windows[0]);
    };

    // The page opens in Edge's app mode with a profile of the program's own.
    ASSERT_TRUE(eventually(shown));
    const std::vector<std::string> first_start = {"--user-data-dir=" + profile.string(), "--no-first-run",
                                                  "--app=" + url};
    EXPECT_EQ(edge_starts(record), std::vector<std::vector<std::string>>{first_start});

    EXPECT_EQ(address_of(edge_windows().at(0)), url);

    // "显示主窗口" twice on the open window: still the one window, still the one Edge.
    menu(kShowItem);
    menu(kShowItem);
    settle();
    EXPECT_TRUE(shown());
    EXPECT_EQ(testing::processes_of(edge).size(), 1u);

    // A left click hides the shown window, the next one shows it again.
    StandInTaskbar::click(icon);
    settle();
    EXPECT_TRUE(eventually([&] {
        const auto windows = edge_windows();
        return windows.size() == 1 && !IsWindowVisible(windows[0]);
    }));
    StandInTaskbar::click(icon);
    settle();
    EXPECT_TRUE(eventually(shown));
    EXPECT_EQ(edge_starts(record).size(), 1u);

    // Explorer restarts: the new taskbar knows no icons until the program adds its own again.
    taskbar.reset();
    taskbar = std::make_unique<StandInTaskbar>();
    ASSERT_TRUE(taskbar->ok());
    EXPECT_TRUE(taskbar->from(pid).empty());
    testing::broadcast_taskbar_created();
    EXPECT_TRUE(taskbar->wait_for(pid, [&](const auto& got) {
        const auto added = last(got, NIM_ADD);
        return added && added->owner == icon.owner && added->id == icon.id;
    }));

    // Closed in Edge, the window is opened again by the first of two quick "显示主窗口"; the second
    // waits for the one on its way rather than opening another, and while Edge is slow to start
    // the loop goes on answering the page.
    PostMessageW(edge_windows().at(0), WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return testing::processes_of(edge).empty(); }));
    std::ofstream(gate).put('\n');
    menu(kShowItem);
    menu(kShowItem);
    settle();
    EXPECT_EQ(testing::processes_of(edge).size(), 1u) << "the second show started another Edge";
    EXPECT_TRUE(edge_windows().empty());
    fs::remove(gate);
    EXPECT_TRUE(eventually(shown));
    EXPECT_EQ(testing::processes_of(edge).size(), 1u);
    EXPECT_EQ(edge_starts(record), (std::vector<std::vector<std::string>>{first_start, first_start}));

    // "退出": the program ends with 0 and takes its icon and its window with it.
    menu(kQuitItem);
    EXPECT_EQ(app->wait(), 0);
    const auto deleted = last(taskbar->from(pid), NIM_DELETE);
    ASSERT_TRUE(deleted) << "the icon outlived the program";
    EXPECT_EQ(deleted->owner, icon.owner);
    EXPECT_EQ(deleted->id, icon.id);
    EXPECT_TRUE(eventually([&] { return testing::processes_of(edge).empty(); })) << "the window outlived the program";
}

// "退出" ends the program at once however its calls wait: four callers calling as fast as they can,
// or an update check waiting on an update host that takes the request and never answers it.
TEST_F(WindowsDesktop, QuitEndsTheProgramAtOnceWhateverItsCallsWaitFor) {
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    std::atomic<int> manifest_asked{0};
    httplib::Server silent;
    silent.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++manifest_asked;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        res.status = 503;
    });
    const int port = silent.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { silent.listen_after_bind(); });
    struct Release {
        std::function<void()> run;
        ~Release() { run(); }
    } release{[&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
        silent.stop();
        serving.join();
    }};
    env.set("VELKSCANOR_UPDATE_HOST", "http://127.0.0.1:" + std::to_string(port));
    // Any well-formed key: the check never gets as far as a signature.
    env.set("VELKSCANOR_UPDATE_PUBKEY",
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkKUldRQkFRRUJBUUVCQVFJQ0FnSUNBZ0lDQWdJQ0FnSUNBZ0lDQWdJQ0FnSUNBZ0lDQWdJQ0FnSUMK");

    struct Case {
        const char* what;
        int callers;
        bool update_check;
        bool slow_start;  // `start` waits on a chat-log folder that takes seconds to list
    };
    const fs::path chatlogs = env.root() / "Chatlogs";
    fs::create_directories(chatlogs);
    std::ofstream(chatlogs / "Local_20261216_190000_1.txt") << "x\n";
    for (const Case& c : {Case{"four callers", 4, false, false}, Case{"an update check waiting", 0, true, false},
                          Case{"start waiting on a slow folder", 0, false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.slow_start) env.set("VELKSCANOR_TEST_SLOW_LISTING_MS", "20000");
        ASSERT_NO_FATAL_FAILURE(start());
        std::future<httplib::Result> starting;
        if (c.slow_start) {
            auto booted = client->Post("/ipc/bootstrap", {{"X-Velk-Token", token}}, "{}", "application/json");
            ASSERT_TRUE(booted && booted->status == 200);
            starting = std::async(std::launch::async, [&] {
                httplib::Client starter("127.0.0.1", http_port);
                starter.set_read_timeout(60, 0);
                const std::string body = nlohmann::json{{"dir", chatlogs.string()}}.dump();
                return starter.Post("/ipc/start", {{"X-Velk-Token", token}}, body, "application/json");
            });
            // The page's polls are answered while `start` waits.
            const auto poll = [&] {
                auto polled = client->Post("/ipc/snapshot", {{"X-Velk-Token", token}}, "{}", "application/json");
                return polled && polled->status == 200 ? polled->body : std::string();
            };
            EXPECT_TRUE(eventually([&] { return poll().find(R"("running":true)") != std::string::npos; }))
                << "start never began";
            for (int i = 0; i < 3; ++i) {
                const auto asked = std::chrono::steady_clock::now();
                EXPECT_FALSE(poll().empty());
                EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << "waited behind start";
            }
            EXPECT_EQ(starting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
                << "start did not wait: this case shows nothing";
        }
        std::atomic<bool> quit{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < c.callers; ++i) {
            callers.emplace_back([&] {
                httplib::Client caller("127.0.0.1", http_port);
                caller.set_read_timeout(30, 0);
                while (!quit) {
                    auto res = caller.Post("/ipc/snapshot", {{"X-Velk-Token", token}}, "{}", "application/json");
                    if (!res) break;  // the program is gone
                    if (res->status == 200) ++answered;
                }
            });
        }
        std::future<httplib::Result> check;
        if (c.update_check) {
            const int asked = manifest_asked;
            check = std::async(std::launch::async, [&] {
                httplib::Client checker("127.0.0.1", http_port);
                checker.set_read_timeout(60, 0);
                return checker.Post("/ipc/check_update", {{"X-Velk-Token", token}}, "{}", "application/json");
            });
            EXPECT_TRUE(eventually([&] { return manifest_asked > asked; })) << "the check never asked the update host";
        } else if (c.callers > 0) {
            EXPECT_TRUE(eventually([&] { return answered >= 20; })) << "the callers are not getting through";
        }

        menu(kQuitItem);
        const auto quit_at = std::chrono::steady_clock::now();
        const std::optional<int> status = app->wait_for(std::chrono::seconds(2));
        const auto took = std::chrono::steady_clock::now() - quit_at;
        EXPECT_EQ(status, 0) << "still running 2 s after 退出";
        if (!status) app->kill();
        quit = true;
        for (auto& t : callers) t.join();
        std::cout << c.what << ": ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after 退出\n";

        const auto deleted = last(taskbar->from(pid), NIM_DELETE);
        ASSERT_TRUE(deleted) << "the icon outlived the program";
        EXPECT_EQ(deleted->id, icon.id);
        if (c.slow_start) {
            ASSERT_EQ(starting.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "start still waits";
            // Answered 503 as the end came, or cut off by the end itself.
            const auto res = starting.get();
            if (res) {
                EXPECT_EQ(res->status, 503);
            }
            env.unset("VELKSCANOR_TEST_SLOW_LISTING_MS");
        }
        if (c.update_check) {
            ASSERT_EQ(check.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the check still waits";
            const auto res = check.get();
            // Answered 503 as the end came, or cut off by the end itself: never kept waiting.
            if (res) {
                EXPECT_EQ(res->status, 503);
            }
        }
        EXPECT_TRUE(eventually([&] { return testing::processes_of(edge).empty(); })) << "the window outlived the program";
    }
}

// An earlier run ended without closing its window (a crash, the task manager): that window, hidden,
// is still in the program's Edge profile with the old address, and a second one of that run will
// not close at all (a hung page). The user's own Edge has a window of the same title. The program
// closes what will close, hands its own start to the Edge that is left (whose process thus holds
// this run's window too) and never shows or closes anything but its own window.
TEST_F(WindowsDesktop, AWindowAnEarlierRunLeftIsNeverTakenForThisRunsOwn) {
    const std::string old_url = "http://127.0.0.1:1/?token=" + std::string(32, '0');
    const std::string users_url = "http://127.0.0.1:2/?token=" + std::string(32, '1');
    auto open_stand_in = [&](std::vector<std::string> args, const std::string& address) {
        args.insert(args.begin(), edge.string());
        args.push_back("--app=" + address);
        testing::Running started(args);
        EXPECT_EQ(started.wait(), 0);
    };
    // Ended by the test's end (a job holds them), not by the program.
    testing::Running earlier({edge.string(), "--user-data-dir=" + profile.string(), "--no-first-run",
                              "--app=" + old_url});
    ASSERT_TRUE(eventually([&] { return windows_at(old_url).size() == 1; }));
    open_stand_in({"--user-data-dir=" + profile.string(), "--fake-refuse-close"}, old_url);
    ASSERT_TRUE(eventually([&] { return windows_at(old_url).size() == 2; }));
    const std::vector<HWND> old_windows = windows_at(old_url);
    for (const HWND w : old_windows) ShowWindow(w, SW_HIDE);
    testing::Running users({edge.string(), "--app=" + users_url});
    ASSERT_TRUE(eventually([&] { return windows_at(users_url).size() == 1; }));
    const HWND users_window = windows_at(users_url).front();

    ASSERT_NO_FATAL_FAILURE(start());
    // One window in the profile of the program's own carries this run's address, and it is shown.
    ASSERT_TRUE(eventually([&] { return windows_at(url).size() == 1 && IsWindowVisible(windows_at(url)[0]); }));
    const HWND own = windows_at(url).front();
    const auto closed = std::count_if(old_windows.begin(), old_windows.end(), [](HWND w) { return !IsWindow(w); });
    EXPECT_EQ(closed, 1) << "the window that would close is still there";
    const auto refusing = std::find_if(old_windows.begin(), old_windows.end(), [](HWND w) { return IsWindow(w); });
    ASSERT_NE(refusing, old_windows.end());
    DWORD own_process = 0, earlier_process = 0;
    GetWindowThreadProcessId(own, &own_process);
    GetWindowThreadProcessId(*refusing, &earlier_process);
    EXPECT_EQ(own_process, earlier_process) << "the start was not handed over to the running Edge";
    EXPECT_TRUE(IsWindow(users_window) && IsWindowVisible(users_window)) << "the user's own Edge was touched";
    const std::string log = testing::TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log");
    EXPECT_NE(log.find("上次运行留下的窗口未能关闭"), std::string::npos) << log;

    // The tray shows, hides and shows this run's window; the old one stays hidden throughout.
    StandInTaskbar::click(icon);
    settle();
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(own); }));
    menu(kShowItem);
    settle();
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(own) != FALSE; }));
    EXPECT_FALSE(IsWindowVisible(*refusing));
    EXPECT_EQ(windows_at(url).size(), 1u);

    // "退出" closes this run's window alone.
    menu(kQuitItem);
    EXPECT_EQ(app->wait(), 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(own); }));
    EXPECT_TRUE(IsWindow(*refusing));
    EXPECT_TRUE(IsWindow(users_window));
}

}  // namespace
}  // namespace velk
