// Edge runs the page with a profile of our own under the settings folder, so that the window is a
// browser instance of its own rather than a window of the user's Edge. The window is found again
// by its title, which is the page's, and by its profile. Not by its process: Edge hands a start
// with a profile that is already running over to the process running it, so this run's window
// may belong to a process an earlier run started. Without Edge the page goes to the default
// browser.
#include "shell/edge_window_win.hpp"

#include "paths.hpp"
#include "process_end.hpp"
#include "platform/url_handler.hpp"
#include "platform/win_text.hpp"

#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace velk::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// From the start of Edge until its window has the page's title.
constexpr auto kWindowAppears = std::chrono::seconds(10);
// How long the windows an earlier run left get to close, and their Edge to end.
constexpr auto kEarlierWindowsGo = std::chrono::seconds(2);
constexpr auto kPoll = std::chrono::milliseconds(20);

std::optional<fs::path> find_edge() {
    for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
        const auto dir = win::env_path(base);
        if (!dir) continue;
        fs::path edge = *dir / "Microsoft" / "Edge" / "Application" / "msedge.exe";
        std::error_code ec;
        if (fs::is_regular_file(edge, ec)) return edge;
    }
    return std::nullopt;
}

std::optional<fs::path> profile_dir() {
    if (const auto settings = app_data_dir()) return *settings / "edge-profile";
    return std::nullopt;
}

bool is_edge_image(HANDLE process) {
    wchar_t image[MAX_PATH * 2];
    DWORD len = MAX_PATH * 2;
    return QueryFullProcessImageNameW(process, 0, image, &len) != FALSE &&
           _wcsicmp(fs::path(std::wstring_view(image, len)).filename().c_str(), L"msedge.exe") == 0;
}

template <typename T>
bool read_remote(HANDLE process, const void* at, T& into) {
    SIZE_T got = 0;
    return ReadProcessMemory(process, at, &into, sizeof into, &got) && got == sizeof into;
}

// The command line the process was started with, from the parameters Windows keeps in the
// process's own memory (Wine does not answer the newer query for it).
std::optional<std::wstring> command_line_of(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG len = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &len) < 0) return std::nullopt;
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    if (basic.PebBaseAddress == nullptr || !read_remote(process, basic.PebBaseAddress, peb) ||
        peb.ProcessParameters == nullptr || !read_remote(process, peb.ProcessParameters, params))
        return std::nullopt;
    std::wstring line(params.CommandLine.Length / sizeof(wchar_t), L'\0');
    SIZE_T got = 0;
    if (!line.empty() && (!ReadProcessMemory(process, params.CommandLine.Buffer, line.data(),
                                             line.size() * sizeof(wchar_t), &got) ||
                          got != line.size() * sizeof(wchar_t)))
        return std::nullopt;
    return line;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    auto plain = [](const fs::path& p) {
        std::wstring s = p.lexically_normal().native();
        while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
        return s;
    };
    return _wcsicmp(plain(a).c_str(), plain(b).c_str()) == 0;
}

// Whether the process is Edge with the profile in `profile`, which its --user-data-dir names (an
// Edge without one runs the user's own profile). With no profile of ours, any Edge counts. A
// process that cannot be asked is not ours.
bool runs_profile(DWORD pid, const std::optional<fs::path>& profile) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return false;
    const bool edge = is_edge_image(process);
    const auto line = edge && profile ? command_line_of(process) : std::nullopt;
    CloseHandle(process);
    if (!edge) return false;
    if (!profile) return true;
    if (!line) return false;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line->c_str(), &argc);
    if (argv == nullptr) return false;
    bool ours = false;
    constexpr std::wstring_view kSwitch = L"--user-data-dir=";
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view arg(argv[i]);
        if (arg.starts_with(kSwitch)) ours = same_folder(fs::path(arg.substr(kSwitch.size())), *profile);
    }
    LocalFree(argv);
    return ours;
}

// Edge's top-level windows with this title in the profile, shown or hidden.
std::vector<HWND> app_windows(const std::wstring& title, const std::optional<fs::path>& profile) {
    struct Search {
        const std::wstring& title;
        const std::optional<fs::path>& profile;
        std::vector<HWND> found;
    } search{title, profile, {}};
    EnumWindows(
        [](HWND window, LPARAM arg) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(arg);
            wchar_t text[256];
            const int n = GetWindowTextW(window, text, 256);
            if (n <= 0 || std::wstring_view(text, static_cast<std::size_t>(n)) != s.title) return TRUE;
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            if (runs_profile(pid, s.profile)) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Closes the windows an earlier run left in our profile: a crash, a "PANIC" or an end from the
// task manager leaves its window (hidden, if it was) on a page whose program is gone. Waits a
// bounded while for them and for their Edge to end, so that this run's start of Edge is not
// handed over to an Edge on its way out. Answers the windows that stayed (a hung Edge): left as
// they are, and never taken for this run's.
std::vector<HWND> close_earlier_windows(const std::wstring& title, const std::optional<fs::path>& profile) {
    // Without a profile of ours, Edge's windows are the user's own: they are left alone.
    if (!profile) return {};
    std::vector<HWND> left = app_windows(title, profile);
    if (left.empty()) return {};
    std::vector<HANDLE> processes;
    for (const HWND window : left) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) processes.push_back(process);
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    const auto until = Clock::now() + kEarlierWindowsGo;
    for (;;) {
        std::erase_if(left, [](HWND window) { return !IsWindow(window); });
        std::erase_if(processes, [](HANDLE process) {
            if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
            CloseHandle(process);
            return true;
        });
        // An Edge that keeps running without the windows (in the background) takes the next start.
        if ((left.empty() && processes.empty()) || Clock::now() >= until) break;
        std::this_thread::sleep_for(kPoll);
    }
    for (const HANDLE process : processes) CloseHandle(process);
    if (!left.empty()) append_update_log("上次运行留下的窗口未能关闭");
    return left;
}

std::vector<HWND> without(std::vector<HWND> windows, const std::vector<HWND>& earlier) {
    std::erase_if(windows, [&](HWND w) { return std::find(earlier.begin(), earlier.end(), w) != earlier.end(); });
    return windows;
}

// One window: shown again, hidden and asked about where it is, opened only when there is none.
// Everything but the wait for a starting Edge runs on the shell's loop thread.
class EdgeWindow final : public Window {
public:
    EdgeWindow(std::string url, const std::string& title, PostToLoop post)
        : url_(std::move(url)),
          title_(win::widen(title)),
          profile_(profile_dir()),
          post_(std::move(post)),
          earlier_(close_earlier_windows(title_, profile_)) {
        // A window left behind would show a dead page.
        at_normal_end([title = title_, profile = profile_, earlier = earlier_] {
            for (const HWND window : without(app_windows(title, profile), earlier))
                PostMessageW(window, WM_CLOSE, 0, 0);
        });
    }
    std::string_view label() const override { return "main"; }
    Status show() override {
        if (const HWND window = located()) {
            reveal(window);
            return {};
        }
        // Edge was started a moment ago and its window may not have its title yet: a second show
        // then waits for that window instead of opening another.
        if (opening()) {
            show_once_open();
            return {};
        }
        open();
        return {};
    }
    Status hide() override {
        const HWND window = located();
        if (window == nullptr) return error("窗口未打开");
        // Asynchronous, so that a busy Edge cannot hold up the shell's loop.
        ShowWindowAsync(window, SW_HIDE);
        return {};
    }
    Status set_focus() override {
        const HWND window = located();
        if (window == nullptr) return error("窗口未打开");
        SetForegroundWindow(window);
        return {};
    }
    Result<bool> is_visible() const override {
        const HWND window = located();
        return window != nullptr && IsWindowVisible(window) && !IsIconic(window);
    }

private:
    // This run's window, from any thread.
    HWND find() const {
        const auto windows = without(app_windows(title_, profile_), earlier_);
        return windows.empty() ? nullptr : windows.front();
    }
    HWND located() const {
        const HWND window = find();
        if (window != nullptr) opened_at_.reset();
        return window;
    }
    static void reveal(HWND window) { ShowWindowAsync(window, IsIconic(window) ? SW_RESTORE : SW_SHOW); }

    // The address is one quoted argument; no shell reads it.
    void open() {
        if (const auto edge = find_edge()) {
            std::wstring command = win::quote_argument(edge->native());
            if (profile_) command += L" " + win::quote_argument(L"--user-data-dir=" + profile_->native());
            // A profile of its own starts out new: no welcome pages in front of the page.
            command += L" --no-first-run " + win::quote_argument(L"--app=" + win::widen(url_));
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            if (CreateProcessW(edge->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &pi)) {
                CloseHandle(pi.hThread);
                CloseHandle(pi.hProcess);
                opened_at_ = Clock::now();
                return;
            }
        }
        run_url_handler(url_, std::chrono::milliseconds(0), {});
    }
    bool opening() const { return opened_at_ && Clock::now() - *opened_at_ < kWindowAppears; }

    // Watches for the window on a thread of its own, so that the loop goes on serving the page's
    // calls and the tray meanwhile, and shows it from the loop once it is there.
    void show_once_open() {
        if (waiting_) return;
        waiting_ = true;
        const auto until = *opened_at_ + kWindowAppears;
        watcher_ = std::jthread([this, until](std::stop_token stop) {
            while (!stop.stop_requested() && find() == nullptr && Clock::now() < until)
                std::this_thread::sleep_for(kPoll);
            if (!stop.stop_requested()) post_([this] { shown_once_open(); });
        });
    }
    void shown_once_open() {
        waiting_ = false;
        if (const HWND window = located()) {
            reveal(window);
            SetForegroundWindow(window);
            return;
        }
        // Edge started but never showed the page: start it again, as a first show does.
        if (!opening()) open();
    }

    std::string url_;
    std::wstring title_;
    std::optional<fs::path> profile_;
    PostToLoop post_;
    // The windows of an earlier run that would not close.
    std::vector<HWND> earlier_;
    // Set while Edge is starting: from its start until its window is first found.
    mutable std::optional<Clock::time_point> opened_at_;
    bool waiting_ = false;
    // Last, so that it ends before what it uses goes.
    std::jthread watcher_;
};

}  // namespace

std::unique_ptr<Window> make_edge_window(std::string url, const std::string& title, PostToLoop post) {
    return std::make_unique<EdgeWindow>(std::move(url), title, std::move(post));
}

}  // namespace velk::platform
