// The real program on a Windows desktop: its tray icon on a stand-in taskbar, which gets the icon
// back after Explorer restarts and sees it go at "退出", and its one window in a stand-in Edge,
// which the tray's "显示主窗口" and left clicks show, hide and open again without a second one.

#include "desktop_stand_ins.hpp"
#include "platform/executable.hpp"
#include "../process.hpp"
#include "../temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <regex>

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

TEST(WindowsDesktop, OneWindowAndATrayIconThatComesBackAndGoesAtTheEnd) {
    testing::TempEnv env;
    const fs::path edge = env.root() / "local-appdata" / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    fs::create_directories(edge.parent_path());
    fs::copy_file(platform::executable_path().parent_path() / "velk_fake_edge.exe", edge);
    // Only this Edge is found, whatever the prefix holds.
    env.set("ProgramFiles", (env.root() / "none").string());
    env.set("ProgramFiles(x86)", (env.root() / "none").string());
    const fs::path record = env.root() / "edge-starts.txt";
    env.set("VELK_FAKE_EDGE_RECORD", record.string());
    auto taskbar = std::make_unique<StandInTaskbar>();
    ASSERT_TRUE(taskbar->ok());

    testing::Running app({VELKSCANOR_BIN, "--browser", "--port", "0"});
    ASSERT_GT(app.pid(), 0);
    const DWORD pid = static_cast<DWORD>(app.pid());
    const std::string line = app.read_line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(url: (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})))")))
        << line;
    const std::string url = m[1], token = m[3];
    httplib::Client client("127.0.0.1", std::stoi(m[2]));
    client.set_read_timeout(30, 0);
    // A command runs on the shell's loop after the tray's work handed over before it.
    auto settle = [&] {
        auto reply = client.Post("/ipc/get_options", {{"X-Velk-Token", token}}, "{}", "application/json");
        ASSERT_TRUE(reply && reply->status == 200);
    };
    auto edge_windows = [&] {
        const auto edges = testing::processes_of(edge);
        return testing::windows_of([&](DWORD owner) { return std::find(edges.begin(), edges.end(), owner) != edges.end(); });
    };
    auto shown = [&] {
        const auto windows = edge_windows();
        return windows.size() == 1 && IsWindowVisible(windows[0]);
    };

    // The page opens in Edge's app mode with a profile of the program's own.
    ASSERT_TRUE(eventually(shown));
    const std::vector<std::string> first_start = {
        "--user-data-dir=" + (env.root() / "appdata" / "eve-scanor" / "edge-profile").string(), "--no-first-run",
        "--app=" + url};
    EXPECT_EQ(edge_starts(record), std::vector<std::vector<std::string>>{first_start});

    ASSERT_TRUE(taskbar->wait_for(pid, [](const auto& got) { return last(got, NIM_ADD).has_value(); }));
    const IconMessage icon = *last(taskbar->from(pid), NIM_ADD);
    ASSERT_NE(icon.callback, 0u);

    // "显示主窗口" twice on the open window: still the one window, still the one Edge.
    SendMessageW(icon.owner, WM_COMMAND, kShowItem, 0);
    SendMessageW(icon.owner, WM_COMMAND, kShowItem, 0);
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
    // finds the one on its way rather than opening another.
    PostMessageW(edge_windows().at(0), WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return testing::processes_of(edge).empty(); }));
    SendMessageW(icon.owner, WM_COMMAND, kShowItem, 0);
    SendMessageW(icon.owner, WM_COMMAND, kShowItem, 0);
    settle();
    EXPECT_TRUE(eventually(shown));
    EXPECT_EQ(testing::processes_of(edge).size(), 1u);
    EXPECT_EQ(edge_starts(record), (std::vector<std::vector<std::string>>{first_start, first_start}));

    // "退出": the program ends with 0 and takes its icon and its window with it.
    SendMessageW(icon.owner, WM_COMMAND, kQuitItem, 0);
    EXPECT_EQ(app.wait(), 0);
    const auto deleted = last(taskbar->from(pid), NIM_DELETE);
    ASSERT_TRUE(deleted) << "the icon outlived the program";
    EXPECT_EQ(deleted->owner, icon.owner);
    EXPECT_EQ(deleted->id, icon.id);
    EXPECT_TRUE(eventually([&] { return testing::processes_of(edge).empty(); })) << "the window outlived the program";
}

}  // namespace
}  // namespace velk
