#pragma once
// The files the test programs under Wine are told of through their environment.

#include <windows.h>

#include <optional>
#include <string>

namespace velk::testing {

// The path the environment variable holds; nothing when it is unset (or longer than a path). A
// Unix path is taken as Wine maps it: the Unix root is drive Z:.
inline std::optional<std::wstring> env_file(const wchar_t* variable) {
    wchar_t name[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(variable, name, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    const std::wstring path(name, n);
    return path.front() == L'/' ? L"Z:" + path : path;
}

}  // namespace velk::testing
