// Change notification on Windows: one FindFirstChangeNotification handle per folder, waited on
// together (up to the system's limit of handles per wait).
#include "platform/change_watch.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace velk::platform {

namespace {

class FolderChangeWatch final : public ChangeWatch {
public:
    ~FolderChangeWatch() override {
        for (const Entry& e : entries_) {
            if (e.handle != INVALID_HANDLE_VALUE) FindCloseChangeNotification(e.handle);
        }
    }

    void watch_folder(const std::filesystem::path& dir) override {
        for (Entry& e : entries_) {
            if (e.dir != dir) continue;
            if (e.handle == INVALID_HANDLE_VALUE) e.handle = open(dir);
            return;
        }
        if (entries_.size() >= MAXIMUM_WAIT_OBJECTS) return;  // the others are still read each pass
        entries_.push_back({dir, open(dir)});
    }

    bool wait(std::chrono::milliseconds longest) override {
        std::vector<HANDLE> handles;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].handle != INVALID_HANDLE_VALUE) {
                handles.push_back(entries_[i].handle);
                which.push_back(i);
            }
        }
        const DWORD ms = static_cast<DWORD>(std::clamp<long long>(longest.count(), 0, 0x7FFFFFFF));
        if (handles.empty()) {
            Sleep(ms);
            return false;
        }
        const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
        if (rc >= WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + handles.size()) {
            // Re-arm every signalled handle, so that the next wait sees only later changes.
            for (std::size_t k = 0; k < handles.size(); ++k) {
                if (WaitForSingleObject(handles[k], 0) != WAIT_OBJECT_0) continue;
                Entry& e = entries_[which[k]];
                if (!FindNextChangeNotification(e.handle)) {
                    FindCloseChangeNotification(e.handle);
                    e.handle = INVALID_HANDLE_VALUE;  // gone; tried again by watch_folder
                }
            }
            return true;
        }
        if (rc == WAIT_FAILED) Sleep(ms);
        return false;
    }

private:
    struct Entry {
        std::filesystem::path dir;
        HANDLE handle;
    };

    static HANDLE open(const std::filesystem::path& dir) {
        return FindFirstChangeNotificationW(
            dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    }

    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<ChangeWatch> make_change_watch() {
    return std::make_unique<FolderChangeWatch>();
}

}  // namespace velk::platform
