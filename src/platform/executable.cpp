/*
 * Finds the running executable's path from the Windows module file name or the /proc/self/exe
 * link, giving an empty path on failure.
 */
#include "platform/executable.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <system_error>

namespace velk::platform {

std::filesystem::path executable_path() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD len = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (len == 0) return {};
        // A length equal to the buffer size means the name was truncated, so the buffer doubles
        // and the call repeats.
        if (len < buffer.size()) {
            buffer.resize(len);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
#endif
}

}  // namespace velk::platform
