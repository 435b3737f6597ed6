// Change notification on Windows: one overlapped ReadDirectoryChangesW per folder, which names the
// files written, created or renamed in, waited on together (up to the system's limit of handles
// per wait). A folder renamed away keeps its handle and tells nothing of it, so each folder's
// identity is kept as well and looked at while waiting, one folder twice a second, the folders in
// turn: another folder (or none) under the watched name ends the wait, and that name is watched
// afresh by the next watch_folder.
#include "platform/change_watch.hpp"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velk::platform {

namespace {

using FolderId = std::tuple<DWORD, DWORD, DWORD>;  // volume serial, file index high and low

constexpr auto kIdentityCheck = std::chrono::milliseconds(500);
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
// Room for the changes of one burst; more than fit are reported as an overflow (a full look).
constexpr DWORD kBufferBytes = 64 * 1024;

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

// Whether the folder lies on a share: other machines' writes to it reach no notification here.
bool on_network_drive(const std::filesystem::path& dir) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(dir.c_str(), root, MAX_PATH)) return true;  // cannot tell: do not trust it
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

class FolderChangeWatch final : public ChangeWatch {
public:
    FolderChangeWatch() = default;
    FolderChangeWatch(const FolderChangeWatch&) = delete;
    FolderChangeWatch& operator=(const FolderChangeWatch&) = delete;
    ~FolderChangeWatch() override {
        for (auto& e : entries_) close(*e);
    }

    void watch_folder(const std::filesystem::path& dir) override {
        for (auto& e : entries_) {
            if (e->dir != dir) continue;
            if (e->handle == INVALID_HANDLE_VALUE) open(*e);
            return;
        }
        if (entries_.size() >= MAXIMUM_WAIT_OBJECTS) return;  // its files are looked at every pass
        auto& e = entries_.emplace_back(std::make_unique<Entry>());
        e->dir = dir;
        open(*e);
    }

    bool names_changes_in(const std::filesystem::path& dir) const override {
        return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) {
            return e->dir == dir && e->handle != INVALID_HANDLE_VALUE && !e->remote;
        });
    }

    bool wait(std::chrono::milliseconds longest) override {
        if (report()) return true;  // changes that came before the call
        std::vector<Entry*> armed;
        for (auto& e : entries_) {
            if (e->handle != INVALID_HANDLE_VALUE) armed.push_back(e.get());
        }
        const DWORD ms = static_cast<DWORD>(std::clamp<long long>(longest.count(), 0, 0x7FFFFFFF));
        if (armed.empty()) {
            Sleep(ms);
            return false;
        }
        std::vector<HANDLE> events;
        for (const Entry* e : armed) events.push_back(e->overlapped.hEvent);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const auto slice = std::clamp(left, std::chrono::milliseconds(0), kIdentityCheck);
            const DWORD rc = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                                                    static_cast<DWORD>(slice.count()));
            if (rc >= WAIT_OBJECT_0 && rc < WAIT_OBJECT_0 + events.size()) {
                if (report()) return true;
                continue;
            }
            if (rc == WAIT_FAILED) {
                Sleep(static_cast<DWORD>(slice.count()));
            }
            // One folder per look keeps the cost of the looks that of one folder however many are
            // watched (under Wine each look is several round trips to its server); a folder moved
            // away is noticed within as many half seconds as there are folders.
            Entry* e = armed[next_look_++ % armed.size()];
            if (e->handle != INVALID_HANDLE_VALUE && folder_id(e->dir) != e->id) {
                close(*e);
                named_.lose();
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

    bool take_changed_files(std::vector<std::filesystem::path::string_type>& files) override {
        report();
        return named_.take(files);
    }

private:
    struct Entry {
        std::filesystem::path dir;
        HANDLE handle = INVALID_HANDLE_VALUE;  // the folder, opened for overlapped reads of its changes
        OVERLAPPED overlapped{};
        std::unique_ptr<DWORD[]> buffer = std::make_unique<DWORD[]>(kBufferBytes / sizeof(DWORD));
        std::optional<FolderId> id;
        bool remote = false;
        bool reading = false;  // a read of changes is in flight
    };

    // Whether a change came that no wait or take has reported yet; it is reported now.
    bool report() {
        collect();
        return std::exchange(pending_, false);
    }

    // Takes every completed read of changes, notes what it names and asks for the next ones.
    void collect() {
        for (auto& e : entries_) {
            if (e->handle == INVALID_HANDLE_VALUE || WaitForSingleObject(e->overlapped.hEvent, 0) != WAIT_OBJECT_0) continue;
            DWORD bytes = 0;
            const bool ok = GetOverlappedResult(e->handle, &e->overlapped, &bytes, FALSE) != 0;
            e->reading = false;
            pending_ = true;
            if (!ok || bytes == 0) {
                // More changes than the buffer holds, or the folder went: no name says what changed.
                named_.lose();
            } else {
                note(*e, bytes);
            }
            if (!ok && GetLastError() != ERROR_NOTIFY_ENUM_DIR) {
                close(*e);  // gone; tried again by watch_folder
                continue;
            }
            if (!arm(*e)) {
                named_.lose();
                close(*e);
            }
        }
    }

    void note(const Entry& e, DWORD bytes) {
        const auto* base = reinterpret_cast<const unsigned char*>(e.buffer.get());
        for (DWORD at = 0; at < bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
            if (std::wstring* path = named_.add()) {
                *path = (e.dir / std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t))).native();
            }
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }

    static bool arm(Entry& e) {
        ResetEvent(e.overlapped.hEvent);
        e.reading = ReadDirectoryChangesW(e.handle, e.buffer.get(), kBufferBytes, FALSE, kFilter, nullptr,
                                          &e.overlapped, nullptr) != 0;
        return e.reading;
    }

    static void open(Entry& e) {
        e.id = folder_id(e.dir);
        e.remote = on_network_drive(e.dir);
        e.handle = CreateFileW(e.dir.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (e.handle == INVALID_HANDLE_VALUE) return;
        if (e.overlapped.hEvent == nullptr) e.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (e.overlapped.hEvent == nullptr || !arm(e)) close(e);
    }

    static void close(Entry& e) {
        if (e.handle != INVALID_HANDLE_VALUE) {
            if (e.reading && CancelIoEx(e.handle, &e.overlapped)) {
                // The cancelled read completes at once; only then is the buffer free.
                WaitForSingleObject(e.overlapped.hEvent, 5000);
            }
            e.reading = false;
            CloseHandle(e.handle);
        }
        e.handle = INVALID_HANDLE_VALUE;
        if (e.overlapped.hEvent != nullptr) {
            CloseHandle(e.overlapped.hEvent);
            e.overlapped.hEvent = nullptr;
        }
    }

    std::vector<std::unique_ptr<Entry>> entries_;  // each at a fixed place: a read in flight writes to it
    NamedChanges named_;                             // files named since the last take
    bool pending_ = false;  // a change came since the last take
    std::size_t next_look_ = 0;  // which folder's identity the next look checks
};

}  // namespace

std::unique_ptr<ChangeWatch> make_change_watch() {
    return std::make_unique<FolderChangeWatch>();
}

}  // namespace velk::platform
