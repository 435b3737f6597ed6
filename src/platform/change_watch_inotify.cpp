#include "platform/change_watch.hpp"

#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velk::platform {

namespace {

// A file written, truncated, created or moved in; and the folder itself going away, after which its
// path has to be watched again. Reading and listing (the watch's own doing) are not among them.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// Whether the folder lies on a file system whose files other machines (or a user-space server)
// may write without this kernel seeing it: inotify hears nothing of those writes.
bool on_shared_file_system(const std::string& dir) {
    struct statfs fs {};
    if (::statfs(dir.c_str(), &fs) != 0) return true;  // cannot tell: do not trust the watch
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE (sshfs and the like)
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x6B414653UL:  // kAFS
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
    case 0x00C36400UL:  // Ceph
    case 0x7461636FUL:  // OCFS2
    case 0x01161970UL:  // GFS2
        return true;
    default:
        return false;
    }
}

class InotifyWatch final : public ChangeWatch {
public:
    explicit InotifyWatch(int fd) : fd_(fd) {}
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;
    ~InotifyWatch() override { ::close(fd_); }

    void watch_folder(const std::filesystem::path& dir) override {
        const std::string& key = dir.native();
        if (watched_.count(key)) return;
        const int wd = ::inotify_add_watch(fd_, key.c_str(), kEvents | IN_ONLYDIR);
        if (wd < 0) return;  // asked again on the next pass; its files are looked at meanwhile
        watched_[key] = wd;
        if (on_shared_file_system(key)) shared_.insert(key);
        else shared_.erase(key);
    }

    bool names_changes_in(const std::filesystem::path& dir) const override {
        return watched_.count(dir.native()) && !shared_.count(dir.native());
    }

    bool wait(std::chrono::milliseconds longest) override {
        pollfd p{fd_, POLLIN, 0};
        int rc = 0;
        do {
            rc = ::poll(&p, 1, static_cast<int>(longest.count()));
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        drain();
        just_drained_ = true;
        return true;
    }

    bool take_changed_files(std::vector<std::string>& files) override {
        // Right after a wait that drained the queue, what came since ends the next wait anyway.
        if (!just_drained_) drain();
        just_drained_ = false;
        return named_.take(files);
    }

private:
    // Reads every queued event, so that a burst of writes ends one wait only, and notes the files
    // they name; a folder whose watch ended is forgotten so that the next pass watches it again.
    void drain() {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            // A read that left room for the longest event found the queue empty.
            const bool more = static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 > sizeof buffer;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, ev->wd);
                if (ev->mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF | IN_Q_OVERFLOW)) {
                    // Events were dropped or the folder itself went: no name says what changed.
                    named_.lose();
                    if (!(ev->mask & IN_Q_OVERFLOW)) forget(ev->wd);
                } else if (ev->len > 0) {
                    note(ev->wd, std::string_view(ev->name, ::strnlen(ev->name, ev->len)));
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
            if (!more) return;
        }
    }

    // Notes the folder's path and the name joined as std::filesystem::path's "/" joins them. The
    // same file may be noted more than once.
    void note(int wd, std::string_view name) {
        for (const auto& [dir, watch] : watched_) {
            if (watch != wd) continue;
            std::string* path = named_.add();
            if (path == nullptr) return;
            path->assign(dir);
            if (!path->empty() && path->back() != '/') *path += '/';
            *path += name;
        }
    }

    // Two paths of one folder share its watch, so every path with it is forgotten.
    void forget(int wd) { std::erase_if(watched_, [wd](const auto& entry) { return entry.second == wd; }); }

    int fd_;
    std::unordered_map<std::string, int> watched_;  // folder path → its watch
    NamedChanges named_;                              // files named since the last take
    std::unordered_set<std::string> shared_;          // watched folders that others may write unheard
    bool just_drained_ = false;                       // the last wait drained the queue
};

}  // namespace

std::unique_ptr<ChangeWatch> make_change_watch() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return make_sleep_watch();
    return std::make_unique<InotifyWatch>(fd);
}

}  // namespace velk::platform
