#include "services/browser.hpp"

#include "paths.hpp"
#include "platform/url_handler.hpp"

#include <zid_orize/utf8.hpp>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <system_error>

namespace velk::services {
namespace {

struct KnownBrowser {
    std::string_view word;  // looked for in the lowered ProgId
    std::array<std::string_view, 2> executables;
};

constexpr std::string_view kEdgeX86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr std::string_view kEdge = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr std::string_view kChrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
constexpr std::string_view kChromeX86 = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";

constexpr std::array kDefaultBrowsers{
    KnownBrowser{"msedge", {kEdgeX86, kEdge}},
    KnownBrowser{"chrome", {kChrome, kChromeX86}},
    KnownBrowser{"firefox",
                 {"C:\\Program Files\\Mozilla Firefox\\firefox.exe",
                  "C:\\Program Files (x86)\\Mozilla Firefox\\firefox.exe"}},
};

constexpr std::array kFallbackBrowsers{kEdgeX86, kEdge, kChrome, kChromeX86};

// The handler normally hands the address on and ends at once.
constexpr std::chrono::milliseconds kHandlerWait{2000};

}  // namespace

BrowserSystem platform_browser_system() {
    return BrowserSystem{
        .https_prog_id = [] { return std::optional<std::string>(); },
        .is_file = [](const std::string&) { return false; },
        .start = [](const std::string&, std::string_view) { return false; },
        .shell_open = shell_open_url,
    };
}

Status open_in_browser(std::string_view url) { return open_in_browser_with(platform_browser_system(), url); }

Status open_in_browser_with(const BrowserSystem& system, std::string_view url) {
    if (const auto prog_id = system.https_prog_id()) {
        const std::string lowered = zid_orize::unicode_lower(*prog_id);
        for (const auto& browser : kDefaultBrowsers) {
            if (lowered.find(browser.word) == std::string::npos) continue;
            std::optional<std::string> found;
            for (const auto exe : browser.executables) {
                if (system.is_file(std::string(exe))) {
                    found = std::string(exe);
                    break;
                }
            }
            if (!found) continue;
            // One that exists but does not start sends us to the known browsers.
            if (system.start(*found, url)) {
                append_update_log(fmt::format("已用默认浏览器打开：{}", url));
                return {};
            }
            break;
        }
    }
    for (const auto exe : kFallbackBrowsers) {
        const std::string path(exe);
        if (system.is_file(path) && system.start(path, url)) {
            append_update_log(fmt::format("已用浏览器打开：{}", url));
            return {};
        }
    }
    append_update_log("未找到浏览器 exe，退回系统 URL 处理器");
    return system.shell_open(url);
}

Status shell_open_url(std::string_view url) {
    using Outcome = platform::UrlHandlerRun::Outcome;
    const auto run = platform::run_url_handler(url, kHandlerWait);
    switch (run.outcome) {
        case Outcome::Exited:
            if (run.code == 0) {
                append_update_log("已打开浏览器（xdg-open=0）");
                return {};
            }
            return error(fmt::format("打开浏览器失败（xdg-open={}）", run.code));
        case Outcome::StillRunning:
            append_update_log("已打开浏览器（xdg-open 仍在运行）");
            return {};
        case Outcome::Signalled: return error(fmt::format("打开浏览器失败（xdg-open 被信号 {} 结束）", run.code));
        case Outcome::SpawnFailed:
            return error(fmt::format("打开浏览器失败（xdg-open：{}）", std::generic_category().message(run.code)));
    }
    return error("打开浏览器失败");
}

}  // namespace velk::services
