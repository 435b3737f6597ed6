// Start at log-on through the user's Run key: HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
// value "velkscanor" holding the quoted executable path.
#include "platform/autostart.hpp"
#include "platform/executable.hpp"
#include "platform/win_text.hpp"

#include <fmt/format.h>

namespace velk::platform {

namespace {

// Opened under HKEY_CURRENT_USER, so the entry starts the program for this user only.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"velkscanor";

}  // namespace

std::optional<std::filesystem::path> autostart_file() {
    return std::nullopt;  // the registry holds the entry; there is no file
}

Status autostart_register() {
    const std::filesystem::path exe = executable_path();
    if (exe.empty()) return error("无法确定程序路径");
    // The Run value is read as a command line, so the path is quoted to stay one argument even
    // with spaces.
    const std::wstring command = win::quote_argument(exe.native());
    // The data size is in bytes and includes the terminating null character.
    const LSTATUS rc = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue, REG_SZ, command.c_str(),
                                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return error(fmt::format("无法设置开机自启：{}", win::error_text(rc)));
    return {};
}

Status autostart_remove() {
    const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValue);
    // A value that is already absent counts as removed, so removing twice succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        return error(fmt::format("无法取消开机自启：{}", win::error_text(rc)));
    }
    return {};
}

Result<bool> autostart_registered() {
    // With no output buffers the call only checks that a string value exists; a value of another
    // type comes back as an error, not as true.
    const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    return error(fmt::format("无法读取开机自启设置：{}", win::error_text(rc)));
}

}  // namespace velk::platform
