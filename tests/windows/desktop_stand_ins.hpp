#pragma once
// The Windows desktop around the program, for the tests under Wine: a stand-in taskbar that keeps
// the notification-area messages the program sends it, and the look-up of the windows and
// processes of the stand-in Edge (velk_fake_edge.exe).

#include "platform/win_text.hpp"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velk::testing {

// One notification-area message as the taskbar got it.
struct IconMessage {
    DWORD message = 0;  // NIM_ADD, NIM_MODIFY, NIM_DELETE, …
    HWND owner = nullptr;
    UINT id = 0;
    UINT callback = 0;  // the message the icon's clicks come back as (with NIF_MESSAGE)
    DWORD pid = 0;      // the owner's process, when the message came
};

// A window of the class Shell_NotifyIcon sends to, on a thread of its own, for as long as it
// lives: its end and a new one are what an Explorer restart looks like to a program. Wine's
// shell hands it WM_COPYDATA with the NIM_ code as dwData and a record that starts with the
// owner window, the icon id, the flags and the callback message.
class StandInTaskbar {
public:
    StandInTaskbar() {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { run(); });
        ready_.wait(lock, [&] { return started_; });
    }
    StandInTaskbar(const StandInTaskbar&) = delete;
    StandInTaskbar& operator=(const StandInTaskbar&) = delete;
    ~StandInTaskbar() {
        if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    bool ok() const { return window_ != nullptr; }

    // The messages from the windows of this process, in order.
    std::vector<IconMessage> from(DWORD pid) const {
        std::lock_guard lock(mutex_);
        std::vector<IconMessage> out;
        for (const auto& m : messages_)
            if (m.pid == pid) out.push_back(m);
        return out;
    }
    // Waits until the messages from this process make `done` true.
    bool wait_for(DWORD pid, const std::function<bool(const std::vector<IconMessage>&)>& done,
                  std::chrono::seconds limit = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done(from(pid))) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // A left click on the icon, as the taskbar tells it: the callback message with the button's
    // release. Answers once the program's window has taken it.
    static void click(const IconMessage& added) {
        SendMessageW(added.owner, added.callback, added.id, WM_LBUTTONUP);
    }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<StandInTaskbar*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self != nullptr) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data->cbData < 4 * sizeof(DWORD)) return FALSE;
            const auto* fields = static_cast<const DWORD*>(data->lpData);
            IconMessage m;
            m.message = static_cast<DWORD>(data->dwData);
            m.owner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(static_cast<LONG>(fields[0])));
            m.id = fields[1];
            if (fields[2] & NIF_MESSAGE) m.callback = fields[3];
            GetWindowThreadProcessId(m.owner, &m.pid);
            std::lock_guard lock(self->mutex_);
            self->messages_.push_back(m);
            return TRUE;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Shell_TrayWnd";
        RegisterClassW(&wc);  // fails harmlessly for the second taskbar of a process
        const HWND window =
            CreateWindowExW(0, wc.lpszClassName, nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
        if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            started_ = true;
        }
        ready_.notify_all();
        if (window == nullptr) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    HWND window_ = nullptr;
    std::vector<IconMessage> messages_;
    std::thread thread_;
};

// What Explorer sends every top-level window when its taskbar has (re)started.
inline void broadcast_taskbar_created() {
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
}

inline std::optional<std::filesystem::path> process_image(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    wchar_t image[MAX_PATH * 2];
    DWORD len = MAX_PATH * 2;
    const bool known = QueryFullProcessImageNameW(process, 0, image, &len) != FALSE;
    CloseHandle(process);
    return known ? std::optional<std::filesystem::path>(std::wstring(image, len)) : std::nullopt;
}

inline bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// The running processes whose program is `exe`.
inline std::vector<DWORD> processes_of(const std::filesystem::path& exe) {
    std::vector<DWORD> found;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, exe.filename().c_str()) != 0) continue;
        if (const auto image = process_image(entry.th32ProcessID); image && same_file(*image, exe))
            found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

// The top-level windows, shown or hidden, of the processes that `owned` picks.
inline std::vector<HWND> windows_of(const std::function<bool(DWORD pid)>& owned) {
    struct Search {
        const std::function<bool(DWORD)>& owned;
        std::vector<HWND> found;
    } search{owned, {}};
    EnumWindows(
        [](HWND window, LPARAM arg) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(arg);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            wchar_t text[64];
            // Every thread with windows has a hidden one of the input method; it is not ours.
            if (GetClassNameW(window, text, 64) > 0 && std::wstring(text) == L"IME") return TRUE;
            if (s.owned(pid)) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::string window_text(HWND window) {
    wchar_t text[512];
    const int n = GetWindowTextW(window, text, 512);
    return platform::win::narrow(std::wstring_view(text, static_cast<std::size_t>(n > 0 ? n : 0)));
}

// The texts of a window and of all its children: a dialog's title, labels and buttons.
inline std::vector<std::string> window_texts(HWND window) {
    std::vector<std::string> texts{window_text(window)};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM arg) -> BOOL {
            reinterpret_cast<std::vector<std::string>*>(arg)->push_back(window_text(child));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// Polls `done` for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace velk::testing
