// Browser launch: the order of the default browser, the known browsers and the URL handler, the
// real URL handler started through a fake xdg-open, and open_external's refusals.

#include "game_services.hpp"
#include "services/browser.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace velk::services {
namespace {

using namespace std::chrono_literals;
using velk::testing::FakeOpener;
using velk::testing::TempEnv;

const std::string kEdgeX86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kEdge = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
const std::string kChrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
const std::string kFirefox = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";

std::string update_log(const TempEnv& env) { return TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log"); }

std::size_t occurrences(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// update.log once it holds the text `times` times, or after 30 s: the handler's end is logged on a
// thread of its own.
std::string update_log_with(const TempEnv& env, std::string_view text, std::size_t times = 1) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::string log = update_log(env);
    while (occurrences(log, text) < times && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        log = update_log(env);
    }
    return log;
}

// Whether update.log, from `from` on, names the URL handler's success: xdg-open's status 0, or on
// Windows the code above 32 that ShellExecuteW answered.
bool logs_opened(const std::string& log, std::size_t from = 0) {
#ifdef _WIN32
    const std::string rest = log.substr(from);
    std::smatch m;
    return std::regex_search(rest, m, std::regex("\\] 已打开浏览器（ShellExecute=(\\d+)）\n")) && std::stoll(m[1]) > 32;
#else
    return log.find("] 已打开浏览器（xdg-open=0）\n", from) != std::string::npos;
#endif
}

TEST(OpenInBrowser, DefaultBrowserThenKnownBrowsersThenTheUrlHandler) {
    struct Case {
        const char* what;
        std::optional<std::string> prog_id;
        std::set<std::string> files;
        std::set<std::string> refuse_to_start;
        std::string started;  // "" when the URL handler is reached
        std::string log;
    };
    const std::string url = "https://sso.example/v2/oauth/authorize?state=1";
    const Case cases[] = {
        {"edge at its second place", "MSEdgeHTM", {kEdge}, {}, kEdge, "已用默认浏览器打开：" + url},
        {"firefox missing, chrome known", "FirefoxURL-308046B0AF4A39CB", {kChrome}, {}, kChrome,
         "已用浏览器打开：" + url},
        {"firefox present", "FirefoxURL", {kFirefox, kEdgeX86}, {}, kFirefox, "已用默认浏览器打开：" + url},
        {"default refuses to start", "ChromeHTML", {kChrome, kEdge}, {kChrome}, kEdge, "已用浏览器打开：" + url},
        {"no registry value", std::nullopt, {}, {}, "", "未找到浏览器 exe，退回系统 URL 处理器"},
        {"nothing starts", "MSEdgeHTM", {kEdge}, {kEdge}, "", "未找到浏览器 exe，退回系统 URL 处理器"},
    };
    for (const auto& c : cases) {
        TempEnv env;
        std::vector<std::string> started;
        std::vector<std::string> handed;
        BrowserSystem system{
            .https_prog_id = [&] { return c.prog_id; },
            .is_file = [&](const std::string& path) { return c.files.count(path) > 0; },
            .start =
                [&](const std::string& exe, std::string_view address) {
                    EXPECT_EQ(address, url);
                    if (c.refuse_to_start.count(exe)) return false;
                    started.push_back(exe);
                    return true;
                },
            .shell_open =
                [&](std::string_view address) {
                    handed.emplace_back(address);
                    return Status();
                },
        };
        EXPECT_TRUE(open_in_browser_with(system, url)) << c.what;
        if (c.started.empty()) {
            EXPECT_TRUE(started.empty()) << c.what;
            EXPECT_EQ(handed, std::vector<std::string>{url}) << c.what;
        } else {
            EXPECT_EQ(started, std::vector<std::string>{c.started}) << c.what;
            EXPECT_TRUE(handed.empty()) << c.what;
        }
        const auto log = update_log(env);
        EXPECT_NE(log.find("] " + c.log + "\n"), std::string::npos) << c.what << "\n" << log;
    }
}

TEST(ShellOpenUrl, StartsXdgOpenWithTheAddressAsOneArgument) {
    TempEnv env;
    FakeOpener opener(env);
    // Nothing in it may reach a shell: quotes, substitutions and separators stay in the argument.
    const std::string url = "https://x.example/a b?q=$(touch pwned)&r=`id`;echo 'x'";

    ASSERT_TRUE(velk::testing::opened_once_more_if_wine_failed_the_start([&] { return shell_open_url(url); }));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{url});
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_TRUE(logs_opened(update_log_with(env, "已打开浏览器"))) << update_log(env);

    // The real launch on this system falls through to the same handler.
    ASSERT_TRUE(velk::testing::opened_once_more_if_wine_failed_the_start([] { return open_in_browser("https://y.example/"); }));
    EXPECT_EQ(opener.opened().back(), "https://y.example/");
    const auto log = update_log_with(env, "已打开浏览器", 2);
    const auto fallback = log.find("未找到浏览器 exe，退回系统 URL 处理器");
    ASSERT_NE(fallback, std::string::npos) << log;
    EXPECT_TRUE(logs_opened(log, fallback)) << log;
}

TEST(ShellOpenUrl, AHandlerThatCannotStartFailsTheCallOneThatFailsLaterIsLogged) {
    TempEnv env;
    FakeOpener opener(env);
#ifdef _WIN32
    // The shell's open verb reports no exit status of what it starts, only its own failures: here
    // a file that is not there (SE_ERR_FNF).
    auto missing = shell_open_url((env.root() / "missing.velk").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "打开浏览器失败（ShellExecute=2）");
#else
    // The call does not wait for the handler's end, so its status reaches only the log.
    env.set("VELK_FAKE_OPEN_STATUS", "3");
    EXPECT_TRUE(shell_open_url("https://x.example/"));
    EXPECT_NE(update_log_with(env, "打开浏览器失败").find("] 打开浏览器失败（xdg-open=3）\n"), std::string::npos)
        << update_log(env);

    env.set("PATH", (env.root() / "empty").string());
    auto missing = shell_open_url("https://x.example/");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("打开浏览器失败（xdg-open：")) << missing.error();
    EXPECT_EQ(update_log(env).find("xdg-open："), std::string::npos);
#endif
    EXPECT_EQ(update_log(env).find("已打开浏览器"), std::string::npos);
}

#ifndef _WIN32  // the shell's open verb never waits for the program it starts
TEST(ShellOpenUrl, AHandlerThatStaysInTheForegroundDoesNotHoldTheCallUp) {
    TempEnv env;
    FakeOpener opener(env);
    const auto release = env.root() / "release";
    std::ofstream(opener.dir() / "xdg-open") << "#!/bin/sh\nwhile [ ! -e '" << release.string()
                                             << "' ]; do /bin/sleep 0.02; done\n";
    // Let go however the test ends, so that no handler outlives it.
    struct Release {
        std::filesystem::path file;
        ~Release() { std::ofstream{file}; }
    } let_go{release};

    // It answers while the handler is held, before anything is known of its end.
    EXPECT_TRUE(shell_open_url("https://x.example/"));
    EXPECT_TRUE(FakeOpener::has_children());
    EXPECT_EQ(update_log(env).find("已打开浏览器"), std::string::npos);
    // Still there after the wait, it is logged as running.
    EXPECT_NE(update_log_with(env, "已打开浏览器").find("已打开浏览器（xdg-open 仍在运行）"), std::string::npos);
    EXPECT_TRUE(FakeOpener::has_children());
}
#endif

TEST(OpenExternal, OnlyHttpAddressesAreOpenedTrimmed) {
    TempEnv env;
    FakeOpener opener(env);
    Scanor state{initial_shared(Options{})};
    for (const char* refused : {"HTTPS://x.example", "Http://x", "ftp://x", "javascript:alert(1)", "file:///etc/passwd",
                                "  http:/x", "", "xhttp://y"}) {
        EXPECT_EQ(velk::testing::call_command(state, "open_external", {{"url", refused}}).error(),
                  "只允许打开 http(s) 链接")
            << refused;
    }
    EXPECT_TRUE(opener.opened().empty());

    auto open_external = [&](const char* url) {
        return velk::testing::opened_once_more_if_wine_failed_the_start(
            [&] { return velk::testing::call_command(state, "open_external", {{"url", url}}); });
    };
    EXPECT_EQ(open_external("  https://a.example/c \n").json, "null");
    EXPECT_EQ(open_external("http://").json, "null");
    // The handler is not waited for, so the two recorders may finish in either order.
    std::vector<std::string> opened = opener.opened();
    std::vector<std::string> expected{"https://a.example/c", "http://"};
    std::sort(opened.begin(), opened.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);

#ifndef _WIN32  // the shell's open verb on Windows reports no exit status
    // The handler is not waited for: its failure is logged, the call has succeeded.
    env.set("VELK_FAKE_OPEN_STATUS", "4");
    EXPECT_EQ(velk::testing::call_command(state, "open_external", {{"url", "https://a.example/"}}).json, "null");
    EXPECT_NE(update_log_with(env, "打开浏览器失败").find("打开浏览器失败（xdg-open=4）"), std::string::npos);
    env.set("PATH", (env.root() / "empty").string());
    EXPECT_TRUE(velk::testing::call_command(state, "open_external", {{"url", "https://a.example/"}})
                    .error()
                    .starts_with("打开浏览器失败（xdg-open："));
#endif
    EXPECT_TRUE(velk::testing::call_command(state, "open_external").error().ends_with("missing required key url"));
}

}  // namespace
}  // namespace velk::services
