// Toasts as balloons of the program's notification-area icon (Shell_NotifyIcon), and the icon's
// menu and clicks. The icon belongs to a hidden window on a thread of its own, made on first use.
#include "platform/notify.hpp"
#include "shell/tray_win.hpp"
#include "platform/win_text.hpp"

#include <shellapi.h>

#include <algorithm>
#include <mutex>

namespace velk::platform {

namespace {

constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 1;

struct TrayState {
    std::mutex mutex;
    std::vector<MenuItem> menu;
    std::function<void(const std::string&)> on_menu;
    std::function<void()> on_click;
    std::string tooltip = "Velkscanor";
    bool wanted = false;      // the program asked for the icon
    bool icon_added = false;  // the taskbar has it
    bool ended = false;       // taken off for good: the process is ending
};

TrayState g_tray;

template <std::size_t N>
void copy_text(wchar_t (&to)[N], std::string_view text) {
    const std::wstring wide = win::widen(text);
    const std::size_t n = std::min(wide.size(), N - 1);
    std::copy_n(wide.data(), n, to);
    to[n] = L'\0';
}

// Shown as the menu was when it opened; the chosen item (1-based) comes back as WM_COMMAND.
void show_menu(HWND window) {
    std::vector<MenuItem> menu;
    {
        std::lock_guard lock(g_tray.mutex);
        menu = g_tray.menu;
    }
    if (menu.empty()) return;
    HMENU popup = CreatePopupMenu();
    for (std::size_t i = 0; i < menu.size(); ++i) {
        AppendMenuW(popup, MF_STRING | (menu[i].enabled ? 0 : MF_GRAYED), i + 1, win::widen(menu[i].text).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while our window is in front, and the
    // message after it lets it close properly the next time too.
    SetForegroundWindow(window);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(popup);
}

void run_menu_item(WPARAM command) {
    std::string id;
    std::function<void(const std::string&)> on_menu;
    {
        std::lock_guard lock(g_tray.mutex);
        const std::size_t chosen = LOWORD(command);
        if (chosen < 1 || chosen > g_tray.menu.size()) return;
        id = g_tray.menu[chosen - 1].id;
        on_menu = g_tray.on_menu;
    }
    if (on_menu) on_menu(id);
}

bool ensure_icon(HWND window);

// Explorer sends this to every top-level window when its taskbar (re)starts.
UINT taskbar_created_message() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

LRESULT CALLBACK icon_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created_message() && message != 0) {
        // A new taskbar knows none of the icons of the old one.
        std::lock_guard lock(g_tray.mutex);
        g_tray.icon_added = false;
        if (g_tray.wanted) ensure_icon(window);
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        run_menu_item(wparam);
        return 0;
    }
    if (message == kIconMessage) {
        const UINT event = LOWORD(lparam);
        if (event == WM_LBUTTONUP) {
            std::function<void()> on_click;
            {
                std::lock_guard lock(g_tray.mutex);
                on_click = g_tray.on_click;
            }
            if (on_click) on_click();
        } else if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) {
            show_menu(window);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class IconWindow {
public:
    // The hidden window, or null when none could be made (no desktop).
    HWND window() {
        std::call_once(started_, [this] { start(); });
        return window_;
    }

private:
    void start() {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const HANDLE thread = CreateThread(nullptr, 0, &IconWindow::run, this, 0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(ready_, 5000);
            CloseHandle(thread);
        }
        CloseHandle(ready_);
    }

    static DWORD WINAPI run(void* arg) {
        auto* self = static_cast<IconWindow*>(arg);
        WNDCLASSW wc{};
        wc.lpfnWndProc = icon_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"velkscanor-tray";
        RegisterClassW(&wc);
        taskbar_created_message();
        self->window_ = CreateWindowExW(0, wc.lpszClassName, L"velkscanor", 0, 0, 0, 0, 0, nullptr, nullptr,
                                        wc.hInstance, nullptr);
        const bool made = self->window_ != nullptr;
        SetEvent(self->ready_);
        if (!made) return 0;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return 0;
    }

    std::once_flag started_;
    HANDLE ready_ = nullptr;
    HWND window_ = nullptr;
};

IconWindow g_icon_window;

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return data;
}

// Adds the icon unless the taskbar has it; the caller holds the tray's mutex.
bool ensure_icon(HWND window) {
    if (g_tray.icon_added) return true;
    if (g_tray.ended) return false;
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));  // the program's own icon
    if (data.hIcon == nullptr) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    copy_text(data.szTip, g_tray.tooltip);
    g_tray.icon_added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return g_tray.icon_added;
}

}  // namespace

Status add_tray_icon(const std::string& tooltip, std::vector<MenuItem> menu,
                     std::function<void(const std::string& item_id)> on_menu, std::function<void()> on_click) {
    const HWND window = g_icon_window.window();
    if (window == nullptr) return error("无法显示托盘图标");
    std::lock_guard lock(g_tray.mutex);
    g_tray.menu = std::move(menu);
    g_tray.on_menu = std::move(on_menu);
    g_tray.on_click = std::move(on_click);
    if (!tooltip.empty()) g_tray.tooltip = tooltip;
    g_tray.wanted = true;
    if (!ensure_icon(window)) return error("无法显示托盘图标");
    return {};
}

void remove_tray_icon() {
    std::lock_guard lock(g_tray.mutex);
    g_tray.ended = true;
    g_tray.wanted = false;
    if (!g_tray.icon_added) return;
    NOTIFYICONDATAW data = icon_data(g_icon_window.window());
    Shell_NotifyIconW(NIM_DELETE, &data);
    g_tray.icon_added = false;
}

Status show_notification(std::string_view title, std::string_view body) {
    const HWND window = g_icon_window.window();
    if (window == nullptr) return error("通知服务不可用");
    std::lock_guard lock(g_tray.mutex);
    // The balloon needs an icon to come from; it stays, and comes back with a new taskbar.
    if (!g_tray.ended) g_tray.wanted = true;
    if (!ensure_icon(window)) return error("通知服务不可用");
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_text(data.szInfoTitle, title);
    copy_text(data.szInfo, body);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) return error("通知服务不可用");
    return {};
}

}  // namespace velk::platform
