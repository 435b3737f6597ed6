// Stands in for Edge in the tests on Windows: put where the program looks for msedge.exe, it opens
// one window titled as Edge titles an app window, with the page's title, and keeps it until it is
// closed. Each start appends its arguments, a line each (UTF-8), and then an empty line to the file
// VELK_FAKE_EDGE_RECORD names.

#include "record_arguments.hpp"

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main() {
    if (!velk::testing::record_arguments(L"VELK_FAKE_EDGE_RECORD", true)) return 2;
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Chrome_WidgetWin_1";
    RegisterClassW(&wc);
    const HWND window = CreateWindowExW(0, wc.lpszClassName, L"Velkscanor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, 1180, 760, nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return 3;
    ShowWindow(window, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
