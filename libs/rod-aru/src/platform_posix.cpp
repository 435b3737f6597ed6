// POSIX side of the chat-log library's platform services: no registry, no drive letters, and
// plain descriptors (POSIX never stops a writer from renaming or deleting an open file).

#include "platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rod_aru::platform {
namespace {

// Builds the text from errno, so it has to run right after the failing call, before anything else
// can overwrite errno.
std::string last_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

// POSIX has no registry, so there is never a value to return.
std::vector<std::string> registry_personal_values() {
    return {};
}

// POSIX paths have no drive letters, so there are no roots to offer.
std::vector<std::filesystem::path> drive_roots() {
    return {};
}

// A name that is empty or holds '=' cannot name a variable and is refused before getenv. The value
// comes back as raw bytes and is not checked to be UTF-8.
std::optional<std::string> env_var(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos) {
        return std::nullopt;
    }
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool list_regular_files(const std::filesystem::path& folder,
                        const std::function<bool(const std::filesystem::path::string_type& name)>& wanted, std::vector<ListedFile>& out) {
    // c_str gives the native narrow path, so names are passed through as bytes with no conversion.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    const int fd = ::dirfd(dir);
    std::string name;
    for (;;) {
        // Clearing errno would let a null readdir tell an error from the end, but this loop treats
        // both as the end and still reports success.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // the end, or a listing that broke down and cannot be resumed
        // Only entries already typed as directories are skipped here. Links and entries of unknown
        // type fall through to fstatat, which follows links (flag 0) and decides.
        if (entry->d_type == DT_DIR) continue;
        name.assign(entry->d_name);
        if (!wanted(name)) continue;
        // Measured relative to the open folder: no walk of the whole path per file.
        struct stat st {};
        // An entry that vanished since the listing, or that is not a regular file once links are
        // followed, is dropped silently.
        if (::fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        // stat's size is exact here, so every entry this side lists carries a length.
        out.push_back(ListedFile{name, static_cast<std::uint64_t>(st.st_size)});
    }
    ::closedir(dir);
    return true;
}

std::optional<std::int64_t> folder_changed_at(const std::filesystem::path& folder) {
    struct stat st {};
    // Seconds and nanoseconds are folded into one count: 10 s and 5 ns give 10000000005.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
    std::error_code ec;
    // canonical fails when nothing exists at the path, which yields none.
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return canonical;
}

// The moved-from object keeps -1, so its destructor closes nothing.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), position_(std::exchange(other.position_, 0)) {}

// The self-move check keeps the handle from being closed and then taken back.
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = std::exchange(other.handle_, -1);
        position_ = std::exchange(other.position_, 0);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::optional<std::string> ReadOnlyFile::open(const std::filesystem::path& path) {
    int fd = -1;
    do {
        // An open interrupted by a signal is retried.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return last_error("open");
    }
    *this = ReadOnlyFile();
    // The assignment just before closes any handle already held and zeroes the position, so a
    // reopened file reads from its start.
    handle_ = fd;
    return std::nullopt;
}

std::optional<std::string> ReadOnlyFile::size(std::uint64_t& out) const {
    struct stat st {};
    // Measured through the descriptor, so a rename or replacement of the name since opening does
    // not change the answer.
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        return last_error("fstat");
    }
    out = static_cast<std::uint64_t>(st.st_size);
    return std::nullopt;
}

// Reads name their own position (pread), which spares the watch a system call per file and pass.
std::optional<std::string> ReadOnlyFile::seek(std::uint64_t offset) {
    // Only the range is checked, and no system call is made. An offset off_t cannot hold is
    // refused with EINVAL under the label "lseek".
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return last_error("lseek");
    }
    position_ = offset;
    return std::nullopt;
}

std::optional<std::string> ReadOnlyFile::read(std::string& out, std::optional<std::size_t> limit) {
    constexpr std::size_t block = 64 * 1024;
    // With no limit, the largest size_t lets only the end of the file stop the loop.
    std::size_t left = limit.value_or(static_cast<std::size_t>(-1));
    while (left > 0) {
        const std::size_t want = left < block ? left : block;
        const std::size_t old = out.size();
        // The string is grown before the read and cut back to what actually arrived, so on return
        // it holds only real bytes.
        out.resize(old + want);
        const ssize_t got = ::pread(static_cast<int>(handle_), out.data() + old, want, static_cast<off_t>(position_));
        if (got < 0) {
            out.resize(old);
            // An interrupted read is retried at the same position, with nothing appended.
            if (errno == EINTR) {
                continue;
            }
            return last_error("read");
        }
        out.resize(old + static_cast<std::size_t>(got));
        // Zero bytes means the end of the file, so a limit beyond what remains returns what there
        // was, with no error.
        if (got == 0) {
            break;
        }
        // Advancing the position lets the next block, or the next read call, continue where this
        // one stopped.
        position_ += static_cast<std::uint64_t>(got);
        left -= static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

}  // namespace rod_aru::platform
