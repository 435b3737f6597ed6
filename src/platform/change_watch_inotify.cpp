#include "platform/change_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

namespace velk::platform {

namespace {

// A file written, truncated, created or moved in; and the folder itself going away, after which its
// path has to be watched again. Reading and listing (the watch's own doing) are not among them.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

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
        if (wd < 0) return;  // asked again on the next pass
        watched_[key] = wd;
    }

    bool wait(std::chrono::milliseconds longest) override {
        pollfd p{fd_, POLLIN, 0};
        int rc = 0;
        do {
            rc = ::poll(&p, 1, static_cast<int>(longest.count()));
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
        drain();
        return true;
    }

private:
    // Reads every queued event, so that a burst of writes ends one wait only; a folder whose watch
    // ended is forgotten so that the next pass watches it again.
    void drain() {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                if (ev->mask & IN_MOVE_SELF) ::inotify_rm_watch(fd_, ev->wd);
                if (ev->mask & (IN_IGNORED | IN_MOVE_SELF)) forget(ev->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
    }

    // Two paths of one folder share its watch, so every path with it is forgotten.
    void forget(int wd) { std::erase_if(watched_, [wd](const auto& entry) { return entry.second == wd; }); }

    int fd_;
    std::unordered_map<std::string, int> watched_;  // folder path → its watch
};

}  // namespace

std::unique_ptr<ChangeWatch> make_change_watch() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return make_sleep_watch();
    return std::make_unique<InotifyWatch>(fd);
}

}  // namespace velk::platform
