#pragma once
// What the tests' stand-in programs do first: write down the arguments they were started with.

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace velk::testing {

// Appends this program's arguments, a line each (UTF-8), to the file the environment variable
// names, and then an empty line when `mark_the_end`; false when that cannot be done.
inline bool record_arguments(const wchar_t* variable, bool mark_the_end) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const wchar_t* record = _wgetenv(variable);
    if (argv == nullptr || record == nullptr) return false;
    FILE* out = _wfopen(record, L"ab");
    if (out == nullptr) return false;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text.data(), n, nullptr, nullptr);
        std::fputs(text.c_str(), out);
        std::fputc('\n', out);
    }
    if (mark_the_end) std::fputc('\n', out);
    std::fclose(out);
    LocalFree(argv);
    return true;
}

}  // namespace velk::testing
