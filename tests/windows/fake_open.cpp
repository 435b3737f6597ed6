// Stands in for the browser in the tests on Windows: the shell's "open" verb for http and https
// starts it with the address, and it appends each argument on a line of its own (UTF-8) to the
// file VELK_FAKE_OPEN_RECORD names.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const wchar_t* record = _wgetenv(L"VELK_FAKE_OPEN_RECORD");
    if (argv == nullptr || record == nullptr) return 2;
    FILE* out = _wfopen(record, L"ab");
    if (out == nullptr) return 2;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        std::fputs(text.c_str(), out);
        std::fputc('\n', out);
    }
    std::fclose(out);
    LocalFree(argv);
    return 0;
}
