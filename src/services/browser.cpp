/*
 * Opens an address in a browser by trying three things in order: the executable that matches the
 * registry's https ProgId, then a fixed list of install paths, then the system URL handler. Every
 * system call goes through a BrowserSystem of callbacks, so open_in_browser_with works with
 * whatever functions it is given. platform_browser_system supplies the Windows calls, or elsewhere
 * functions that leave only the handler. Each success writes one line to the update log.
 */
#include "services/browser.hpp"

#include "paths.hpp"
#include "platform/url_handler.hpp"

#include <zid_orize/utf8.hpp>

#include <fmt/format.h>
#ifdef _WIN32
#include "platform/win_text.hpp"
#endif

#include <array>
#include <chrono>
#include <system_error>

namespace velk::services {
namespace {

// word is matched as a substring, so any ProgId that contains it selects this entry; executables
// are tried in array order.
struct KnownBrowser {
    std::string_view word;  // looked for in the lowered ProgId
    std::array<std::string_view, 2> executables;
};

constexpr std::string_view kEdgeX86 = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr std::string_view kEdge = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr std::string_view kChrome = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
constexpr std::string_view kChromeX86 = "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe";

// The first entry whose word occurs in the lowered ProgId and that has an existing executable is
// used.
constexpr std::array kDefaultBrowsers{
    KnownBrowser{"msedge", {kEdgeX86, kEdge}},
    KnownBrowser{"chrome", {kChrome, kChromeX86}},
    KnownBrowser{"firefox",
                 {"C:\\Program Files\\Mozilla Firefox\\firefox.exe",
                  "C:\\Program Files (x86)\\Mozilla Firefox\\firefox.exe"}},
};

// Tried whether or not a ProgId was read; the first path that both exists and starts is used.
constexpr std::array kFallbackBrowsers{kEdgeX86, kEdge, kChrome, kChromeX86};

// The handler normally hands the address on and ends at once; one still running after this is
// logged as such. The wait is the handler's own thread's, never the caller's.
constexpr std::chrono::milliseconds kHandlerWait{2000};

}  // namespace

#ifdef _WIN32
// The registry's choice for https addresses, the browsers' own files, and the shell's "open".
BrowserSystem platform_browser_system() {
    return BrowserSystem{
        .https_prog_id =
            [] {
                // Holds 256 wide characters; a longer ProgId makes RegGetValueW fail, and the
                // search then goes on to the fallback list.
                wchar_t value[256];
                // RegGetValueW takes the buffer size in bytes, not characters, so this is 512.
                DWORD bytes = sizeof value;
                const LSTATUS rc = RegGetValueW(
                    HKEY_CURRENT_USER,
                    L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice",
                    L"ProgId", RRF_RT_REG_SZ, nullptr, value, &bytes);
                if (rc != ERROR_SUCCESS) return std::optional<std::string>();
                // RRF_RT_REG_SZ makes the value null-terminated, so narrow reads up to that
                // terminator.
                return std::optional<std::string>(platform::win::narrow(value));
            },
        .is_file =
            [](const std::string& path) {
                const DWORD attributes = GetFileAttributesW(platform::win::widen(path).c_str());
                // A directory at the path is not accepted as the executable.
                return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
            },
        .start =
            [](const std::string& exe, std::string_view url) {
                const std::wstring program = platform::win::widen(exe);
                // Both parts are quoted so that the child's C runtime splits them back into
                // exactly two arguments, even when the address has spaces or quotes.
                std::wstring command =
                    platform::win::quote_argument(program) + L" " + platform::win::quote_argument(platform::win::widen(url));
                STARTUPINFOW si{};
                si.cb = sizeof si;
                PROCESS_INFORMATION pi{};
                // The program is named directly, so no search path is consulted, and FALSE keeps
                // the host's handles out of the child.
                if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                    &pi)) {
                    return false;
                }
                // Closing the handles does not end the child; the browser runs on unwatched.
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
                return true;
            },
        .shell_open = shell_open_url,
    };
}
#else
// No ProgId is read and no file is ever found here, so open_in_browser_with always falls through
// to shell_open.
BrowserSystem platform_browser_system() {
    return BrowserSystem{
        .https_prog_id = [] { return std::optional<std::string>(); },
        .is_file = [](const std::string&) { return false; },
        .start = [](const std::string&, std::string_view) { return false; },
        .shell_open = shell_open_url,
    };
}
#endif

Status open_in_browser(std::string_view url) { return open_in_browser_with(platform_browser_system(), url); }

Status open_in_browser_with(const BrowserSystem& system, std::string_view url) {
    if (const auto prog_id = system.https_prog_id()) {
        // The ProgId is lowered before matching, so the case of the registry value does not
        // matter.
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
            // A matched browser with none of its files lets a later entry match the same ProgId.
            if (!found) continue;
            // One that exists but does not start sends us to the known browsers.
            if (system.start(*found, url)) {
                append_update_log(fmt::format("已用默认浏览器打开：{}", url));
                return {};
            }
            // Leaving the loop means no later entry is tried for this ProgId; the fallback list
            // may try the same path again.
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
    // On the non-Windows side this is always reached, because is_file always answers false.
    return system.shell_open(url);
}

#ifdef _WIN32
Status shell_open_url(std::string_view url) {
    return platform::open_with_shell(url);
}
#else
namespace {

using Outcome = platform::UrlHandlerRun::Outcome;

// The handler's end as a failure text, or nothing when it opened the address.
std::optional<std::string> handler_failure(const platform::UrlHandlerRun& run) {
    switch (run.outcome) {
        case Outcome::Exited:
            // Only exit status 0 counts as opened; status 3, for example, gives the failure text
            // with xdg-open=3.
            if (run.code == 0) return std::nullopt;
            return fmt::format("打开浏览器失败（xdg-open={}）", run.code);
        case Outcome::Signalled: return fmt::format("打开浏览器失败（xdg-open 被信号 {} 结束）", run.code);
        case Outcome::SpawnFailed:
            // The spawn's errno is turned into the C library's message for it.
            return fmt::format("打开浏览器失败（xdg-open：{}）", std::generic_category().message(run.code));
        case Outcome::StillRunning:
        // Neither outcome is a failure: the handler is still running or has been started.
        case Outcome::Started: return std::nullopt;
    }
    // Reached only for a value outside the enumerators.
    return std::string("打开浏览器失败");
}

void log_handler_end(const platform::UrlHandlerRun& run) {
    // A handler that is still running is logged as a success with its own text.
    if (run.outcome == Outcome::StillRunning) return append_update_log("已打开浏览器（xdg-open 仍在运行）");
    if (auto failed = handler_failure(run)) return append_update_log(*failed);
    append_update_log(fmt::format("已打开浏览器（xdg-open={}）", run.code));
}

}  // namespace

Status shell_open_url(std::string_view url) {
    // Only the start is waited for; the end is logged when it comes, on the handler's own thread.
    const auto run = platform::run_url_handler(url, kHandlerWait, log_handler_end);
    // A Started run returns success at once; log_handler_end reports its end later.
    if (run.outcome == Outcome::Started) return {};
    if (auto failed = handler_failure(run)) return error(std::move(*failed));
    // The end was already known when run_url_handler returned, so the callback will not run and
    // the success is logged here.
    log_handler_end(run);
    return {};
}
#endif

}  // namespace velk::services
