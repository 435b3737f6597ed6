// Toasts as balloons of the program's notification-area icon (Shell_NotifyIcon). The icon belongs
// to a hidden window on a thread of its own, made on the first toast.
#include "platform/notify.hpp"
#include "platform/win_text.hpp"

#include <shellapi.h>

#include <algorithm>
#include <mutex>

namespace velk::platform {

namespace {

// The single icon's ID; NIM_ADD and NIM_MODIFY find the same icon by this window and ID pair.
constexpr UINT kIconId = 1;

// Owns the hidden window that holds the notification-area icon; the window and its message loop
// live on a thread started by the first call to window().
class NotifyIcon {
public:
    // The hidden window, or null when none could be made (no desktop).
    HWND window() {
        // call_once makes the window once even when two threads ask at the same moment; later
        // calls return the stored handle.
        std::call_once(started_, [this] { start(); });
        return window_;
    }

private:
    void start() {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &NotifyIcon::run, new std::pair<NotifyIcon*, HANDLE>(this, ready), 0, nullptr);
        // Waits up to 5000 ms for the thread to store window_ and signal; if the thread could not
        // start, window_ stays null.
        if (thread_ != nullptr) WaitForSingleObject(ready, 5000);
        CloseHandle(ready);
    }

    static DWORD WINAPI run(void* arg) {
        auto* pair = static_cast<std::pair<NotifyIcon*, HANDLE>*>(arg);
        NotifyIcon* self = pair->first;
        const HANDLE ready = pair->second;
        delete pair;
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"velkscanor-notify";
        RegisterClassW(&wc);
        // The window is made on this thread because the window's messages go to this thread's
        // queue, which only the loop below pumps.
        self->window_ = CreateWindowExW(0, wc.lpszClassName, L"velkscanor", 0, 0, 0, 0, 0, nullptr, nullptr,
                                        wc.hInstance, nullptr);
        SetEvent(ready);
        if (self->window_ == nullptr) return 0;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return 0;
    }

    std::once_flag started_;
    HANDLE thread_ = nullptr;
    HWND window_ = nullptr;
};

NotifyIcon g_icon;
std::mutex g_notify_mutex;
// Whether NIM_ADD has succeeded; guarded by g_notify_mutex, so each later toast only modifies the
// icon.
bool g_icon_added = false;

template <std::size_t N>
void copy_text(wchar_t (&to)[N], std::string_view text) {
    const std::wstring wide = win::widen(text);
    // Keeps room for the terminating null, so the 64-slot balloon title holds at most 63
    // characters and longer text is cut.
    const std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.data(), n, to);
    to[n] = L'\0';
}

}  // namespace

Status show_notification(std::string_view title, std::string_view body) {
    std::lock_guard lock(g_notify_mutex);
    const HWND window = g_icon.window();
    if (window == nullptr) return error("通知服务不可用");
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    if (!g_icon_added) {
        data.uFlags = NIF_ICON | NIF_TIP;
        data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        copy_text(data.szTip, "Velkscanor");
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return error("通知服务不可用");
        g_icon_added = true;
    }
    // The balloon goes in a separate NIM_MODIFY with only NIF_INFO set, so the icon and tooltip
    // set above stay as they are.
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_text(data.szInfoTitle, title);
    copy_text(data.szInfo, body);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return error("通知服务不可用");
    return {};
}

}  // namespace velk::platform
