// Linked into every Windows suite: before anything else of the program runs, it creates the file
// VELK_STARTED_MARK names (a Unix path, which Wine maps to drive Z:). scripts/wine-run looks for
// that file to tell a suite that ran and failed from a start Wine gave up on before the program
// ran at all, which it makes once more.

#include <windows.h>

#include <string>

namespace {

struct StartedMark {
    StartedMark() {
        wchar_t name[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"VELK_STARTED_MARK", name, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return;
        const std::wstring path = name[0] == L'/' ? L"Z:" + std::wstring(name) : std::wstring(name);
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

const StartedMark started_mark;

}  // namespace
