#include "paths.hpp"

#include "platform/executable.hpp"

#ifdef _WIN32
#include "platform/win_text.hpp"

#include <chrono>
#include <mutex>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

namespace velk {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
#ifdef _WIN32
    return platform::win::env_path(platform::win::widen(name).c_str());
#else
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return fs::path(v);
#endif
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

#ifdef _WIN32
// An append-only handle appends atomically on NTFS, not on every file system (Wine's, network
// shares lose entries written at once), so this process's entries take turns. A failure report
// made while the lock is held waits only briefly, then writes anyway.
std::timed_mutex g_log_mutex;
#endif

// The data folder of the resource directory, written once by the window's setup hook.
std::atomic<const fs::path*> g_datas_cell{nullptr};

}  // namespace

std::optional<fs::path> app_data_dir() {
    // APPDATA is the Windows name; on Linux the XDG configuration folder stands in for it. An
    // empty value counts as unset, or everything would land in the working folder.
    if (auto appdata = env_path("APPDATA"); appdata && !appdata->empty()) return *appdata / "eve-scanor";
    if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return *xdg / "eve-scanor";
    if (auto home = env_path("HOME"); home && !home->empty()) return *home / ".config" / "eve-scanor";
    return std::nullopt;
}

std::optional<fs::path> options_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "options.json";
}

void append_update_log(std::string_view message) noexcept {
    try {
        const auto dir = app_data_dir();
        if (!dir) return;
        std::error_code ec;
        fs::create_directories(*dir, ec);
#ifdef _WIN32
        std::unique_lock turn(g_log_mutex, std::defer_lock);
        (void)turn.try_lock_for(std::chrono::seconds(1));
        // Append-only access keeps concurrent entries from interleaving, as O_APPEND does.
        const HANDLE file = CreateFileW((*dir / "update.log").c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
#else
        const int fd = ::open((*dir / "update.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
#endif
        std::array<char, 32> stamp{};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::size_t n = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local);
        std::string entry;
        entry.reserve(message.size() + n + 4);
        entry.append("[").append(stamp.data(), n).append("] ").append(message).append("\n");
        // One write per entry: O_APPEND keeps concurrent entries from interleaving.
#ifdef _WIN32
        DWORD written = 0;
        WriteFile(file, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
        CloseHandle(file);
#else
        [[maybe_unused]] const ssize_t written = ::write(fd, entry.data(), entry.size());
        ::close(fd);
#endif
    } catch (...) {
        // Logging never fails visibly.
    }
}

void set_datas_dir_cell(fs::path dir) {
    const fs::path* expected = nullptr;
    auto* fresh = new fs::path(std::move(dir));  // lives for the whole process
    if (!g_datas_cell.compare_exchange_strong(expected, fresh)) delete fresh;
}

std::optional<fs::path> find_datas_dir() {
    if (const fs::path* cell = g_datas_cell.load(); cell && is_dir(*cell)) return *cell;
    const fs::path exe = platform::executable_path();
    if (exe.has_parent_path()) {
        // Beside the executable (the build tree links it there), then where an install puts it:
        // <prefix>/bin/velkscanor reads <prefix>/share/velkscanor/datas.
        for (const char* rel : {"datas", "resources/datas", "../share/velkscanor/datas"}) {
            fs::path p = (exe.parent_path() / rel).lexically_normal();
            if (is_dir(p)) return p;
        }
    }
    for (const char* rel : {"datas", "../../../datas", "../../datas", "../datas", "./datas", "./resources/datas"}) {
        if (is_dir(rel)) {
            std::error_code aec;
            fs::path abs = fs::absolute(rel, aec);
            return aec ? fs::path(rel) : abs.lexically_normal();
        }
    }
    return std::nullopt;
}

std::string path_to_utf8(const fs::path& path) {
#ifdef _WIN32
    return platform::win::narrow(path.native());
#else
    return path.native();
#endif
}

}  // namespace velk
