/*
 * Registers this executable to start at log-on by writing an XDG desktop entry into the autostart
 * folder, and removes or checks for that entry. autostart_file picks the path, exec_value builds
 * the Exec value from the executable path, and autostart_register writes the entry to a temporary
 * file that is then renamed into place. Each public call reports failure as an error status rather
 * than throwing.
 */
#include "platform/autostart.hpp"

#include "platform/executable.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velk::platform {

namespace fs = std::filesystem;

namespace {

// The executable path as a quoted argument of a desktop entry's Exec key: quoting rules of the
// Exec key, then the escapes every string value gets.
std::string exec_value(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += "\\\\";
        else value += c;
    }
    return value;
}

}  // namespace

std::optional<fs::path> autostart_file() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME.
    if (config && *config && fs::path(config).is_absolute()) {
        return fs::path(config) / "autostart" / "velkscanor.desktop";
    }
    const char* home = std::getenv("HOME");
    if (home && *home && fs::path(home).is_absolute()) {
        return fs::path(home) / ".config" / "autostart" / "velkscanor.desktop";
    }
    return std::nullopt;
}

Status autostart_register() {
    const auto file = autostart_file();
    if (!file) return error("找不到用户配置目录，无法设置开机自启");
    std::error_code ec;
    const fs::path exe = executable_path();
    if (exe.empty()) return error("无法确定程序路径");
    // A desktop entry is line-based, so a newline would end the Exec key early and start a stray
    // line.
    if (exe.native().find('\n') != std::string::npos) return error("程序路径含有换行，无法设置开机自启");
    fs::create_directories(file->parent_path(), ec);
    if (ec) return error(fmt::format("无法创建自启目录：{}", ec.message()));

    const std::string text = fmt::format(
        "[Desktop Entry]\nType=Application\nName=Velkscanor\nExec={}\nTerminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec_value(exe.native()));
    // Written beside the entry and renamed over it, so a half-written entry never exists.
    fs::path temp = *file;
    // The process id keeps two processes registering at once from writing the same temporary file.
    temp += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // Checked after close, so a failed flush also counts as a failed write.
        if (!out) {
            fs::remove(temp, ec);
            return error("无法写入开机自启文件");
        }
    }
    // The rename replaces any existing entry in one step.
    fs::rename(temp, *file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return error(fmt::format("无法写入开机自启文件：{}", ec.message()));
    }
    return {};
}

Status autostart_remove() {
    const auto file = autostart_file();
    if (!file) return error("找不到用户配置目录，无法设置开机自启");
    std::error_code ec;
    // Removing a file that is not there reports no error, so an absent entry counts as removed.
    fs::remove(*file, ec);
    if (ec) return error(fmt::format("无法删除开机自启文件：{}", ec.message()));
    return {};
}

Result<bool> autostart_registered() {
    const auto file = autostart_file();
    if (!file) return error("找不到用户配置目录");
    std::error_code ec;
    const bool present = fs::is_regular_file(*file, ec);
    // A missing entry reads as not registered rather than as a failure.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return error(fmt::format("无法读取开机自启文件：{}", ec.message()));
    }
    return present;
}

}  // namespace velk::platform
