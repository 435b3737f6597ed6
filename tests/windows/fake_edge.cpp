// Stands in for Edge in the tests on Windows: put where the program looks for msedge.exe, it opens
// one window titled as Edge titles an app window, with the page's title, and keeps it until it is
// closed. The window holds the address it was given (--app=) as the text of its one child, where a
// test reads it. Like Edge, a start with a profile (--user-data-dir=) that a running stand-in
// already has hands its command line over to that one, which opens the window, and ends; a
// stand-in ends with its last window.
//
// Each start appends its arguments, a line each (UTF-8), and then an empty line to the file
// VELK_FAKE_EDGE_RECORD names. While the file VELK_FAKE_EDGE_GATE names exists, a start waits
// before it does anything more (an Edge slow to start). --fake-refuse-close: the window ignores
// WM_CLOSE (a hung Edge).

#include "record_arguments.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Edge's own, which a second start looks for; the profile folder is its name.
constexpr wchar_t kSingletonClass[] = L"Chrome_MessageWindow";
constexpr wchar_t kAppClass[] = L"Chrome_WidgetWin_1";
constexpr ULONG_PTR kHandOver = 1;

int g_windows = 0;
HWND g_singleton = nullptr;

struct Start {
    std::wstring profile;
    std::wstring address;
    bool refuse_close = false;
};

Start parse(const wchar_t* command_line) {
    Start start;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(command_line, &argc);
    if (argv == nullptr) return start;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view arg(argv[i]);
        if (arg.starts_with(L"--user-data-dir=")) start.profile = arg.substr(16);
        else if (arg.starts_with(L"--app=")) start.address = arg.substr(6);
        else if (arg == L"--fake-refuse-close") start.refuse_close = true;
    }
    LocalFree(argv);
    return start;
}

bool open_window(const Start& start) {
    const HWND window = CreateWindowExW(0, kAppClass, L"Velkscanor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 1180, 760, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return false;
    SetWindowLongPtrW(window, GWLP_USERDATA, start.refuse_close ? 1 : 0);
    CreateWindowExW(0, L"STATIC", start.address.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 1180, 20, window, nullptr,
                    GetModuleHandleW(nullptr), nullptr);
    ++g_windows;
    ShowWindow(window, SW_SHOWNORMAL);
    return true;
}

LRESULT CALLBACK app_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE && GetWindowLongPtrW(window, GWLP_USERDATA) == 1) return 0;
    if (message == WM_DESTROY && --g_windows == 0) {
        // Gone before the process ends, so that no start hands over to a stand-in on its way out.
        if (g_singleton != nullptr) DestroyWindow(g_singleton);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK singleton_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data->dwData != kHandOver || data->cbData % sizeof(wchar_t) != 0) return FALSE;
        const std::wstring line(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
        return open_window(parse(line.c_str())) ? TRUE : FALSE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Hands the start over to a running stand-in with this profile; false when there is none.
bool hand_over(const std::wstring& profile) {
    const HWND running = FindWindowExW(HWND_MESSAGE, nullptr, kSingletonClass, profile.c_str());
    if (running == nullptr) return false;
    const std::wstring line = GetCommandLineW();
    COPYDATASTRUCT data{kHandOver, static_cast<DWORD>(line.size() * sizeof(wchar_t)),
                        const_cast<wchar_t*>(line.data())};
    DWORD_PTR result = FALSE;
    return SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                               &result) != 0 &&
           result == TRUE;
}

}  // namespace

int main() {
    if (!velk::testing::record_arguments(L"VELK_FAKE_EDGE_RECORD", true)) return 2;
    if (const wchar_t* gate = _wgetenv(L"VELK_FAKE_EDGE_GATE")) {
        std::error_code ec;
        while (std::filesystem::exists(gate, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Start start = parse(GetCommandLineW());
    // One start of a profile at a time finds the running stand-in or becomes it.
    const HANDLE starting = CreateMutexW(nullptr, FALSE, L"velk-fake-edge-starting");
    if (starting != nullptr) WaitForSingleObject(starting, INFINITE);
    if (!start.profile.empty() && hand_over(start.profile)) return 0;

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW app{};
    app.lpfnWndProc = app_proc;
    app.hInstance = instance;
    app.lpszClassName = kAppClass;
    RegisterClassW(&app);
    if (!start.profile.empty()) {
        WNDCLASSW singleton{};
        singleton.lpfnWndProc = singleton_proc;
        singleton.hInstance = instance;
        singleton.lpszClassName = kSingletonClass;
        RegisterClassW(&singleton);
        g_singleton = CreateWindowExW(0, kSingletonClass, start.profile.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
    }
    const bool opened = open_window(start);
    if (starting != nullptr) ReleaseMutex(starting);
    if (!opened) return 3;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
