// Change notification on Windows: one FindFirstChangeNotification handle per folder, waited on
// together (up to the system's limit of handles per wait). A folder renamed away keeps its handle
// and tells nothing of it, so each folder's identity is kept as well and looked at twice a second
// while waiting: another folder (or none) under the watched name ends the wait, and that name is
// watched afresh by the next watch_folder.
#include "platform/change_watch.hpp"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace velk::platform {

namespace {

using FolderId = std::tuple<DWORD, DWORD, DWORD>;  // volume serial, file index high and low

constexpr auto kIdentityCheck = std::chrono::milliseconds(500);

std::optional<FolderId> folder_id(const std::filesystem::path& dir) {
    const HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return FolderId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

class FolderChangeWatch final : public ChangeWatch {
public:
    ~FolderChangeWatch() override {
        for (Entry& e : entries_) close(e);
    }

    void watch_folder(const std::filesystem::path& dir) override {
        for (Entry& e : entries_) {
            if (e.dir != dir) continue;
            if (e.handle == INVALID_HANDLE_VALUE) open(e);
            return;
        }
        if (entries_.size() >= MAXIMUM_WAIT_OBJECTS) return;  // the others are still read each pass
        Entry& e = entries_.emplace_back();
        e.dir = dir;
        open(e);
    }

    bool wait(std::chrono::milliseconds longest) override {
        std::vector<Entry*> armed;
        for (Entry& e : entries_) {
            if (e.handle != INVALID_HANDLE_VALUE) armed.push_back(&e);
        }
        const DWORD ms = static_cast<DWORD>(std::clamp<long long>(longest.count(), 0, 0x7FFFFFFF));
        if (armed.empty()) {
            Sleep(ms);
            return false;
        }
        std::vector<HANDLE> handles;
        for (const Entry* e : armed) handles.push_back(e->handle);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const auto slice = std::clamp(left, std::chrono::milliseconds(0), kIdentityCheck);
            const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                                    static_cast<DWORD>(slice.count()));
            if (rc >= WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + handles.size()) {
                // Re-arm every signalled handle, so that the next wait sees only later changes.
                for (Entry* e : armed) {
                    if (WaitForSingleObject(e->handle, 0) == WAIT_OBJECT_0 && !FindNextChangeNotification(e->handle)) {
                        close(*e);  // gone; tried again by watch_folder
                    }
                }
                return true;
            }
            if (rc == WAIT_FAILED) {
                Sleep(static_cast<DWORD>(slice.count()));
            }
            bool moved = false;
            for (Entry* e : armed) {
                if (folder_id(e->dir) != e->id) {
                    close(*e);
                    moved = true;
                }
            }
            if (moved) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

private:
    struct Entry {
        std::filesystem::path dir;
        HANDLE handle = INVALID_HANDLE_VALUE;
        std::optional<FolderId> id;
    };

    static void open(Entry& e) {
        e.id = folder_id(e.dir);
        e.handle = FindFirstChangeNotificationW(
            e.dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    }

    static void close(Entry& e) {
        if (e.handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(e.handle);
        e.handle = INVALID_HANDLE_VALUE;
    }

    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<ChangeWatch> make_change_watch() {
    return std::make_unique<FolderChangeWatch>();
}

}  // namespace velk::platform
