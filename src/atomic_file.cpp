/*
 * Replaces a file by writing a hidden temporary sibling, flushing it to disk and renaming it over
 * the target, with one body for Windows and one for POSIX. It also reads a file whole, sweeps away
 * temporary files an interrupted replace left, and saves an unreadable file's text beside it under
 * a time-stamped name. The temporary name is "." + target name + "." + a random part of
 * kTempSuffixLength characters. remove_leftover_temp_files recognises exactly that shape, so the
 * name format and the length must change together. keep_unusable_copy writes its copy through
 * write_file_atomically.
 */
#include "atomic_file.hpp"

#ifdef _WIN32
#include "platform/win_text.hpp"

#include <sodium.h>

#include <algorithm>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace velk {
namespace {

// The random part of a temporary file's name: what mkostemp adds, or 16 hex digits on Windows.
#ifdef _WIN32
constexpr std::size_t kTempSuffixLength = 16;
#else
constexpr std::size_t kTempSuffixLength = 6;
#endif

}  // namespace

#ifdef _WIN32
// Windows files carry no mode bits: the file inherits its folder's access rules.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t) {
    // Eight random bytes become the sixteen hex digits, two per byte with the high nibble first.
    unsigned char noise[kTempSuffixLength / 2];
    randombytes_buf(noise, sizeof noise);
    std::wstring suffix = L".";
    for (const unsigned char b : noise) {
        suffix += L"0123456789abcdef"[b >> 4];
        suffix += L"0123456789abcdef"[b & 15];
    }
    // The temporary file sits in the target's own folder, and the leading dot gives it the shape
    // the leftover sweep looks for.
    const std::filesystem::path temp = path.parent_path() / (L"." + path.filename().native() + suffix);
    // CREATE_NEW fails instead of reusing an existing name, and share mode 0 keeps other openers
    // out until the handle closes.
    const HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return error(platform::win::error_text(GetLastError()));
    // After creation, every failure closes and deletes the temporary file, so the target stays as
    // it was.
    const auto fail = [&](DWORD code) -> Status {
        CloseHandle(file);
        DeleteFileW(temp.c_str());
        return error(platform::win::error_text(code));
    };
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // Each call writes at most 1 GiB because WriteFile takes a 32-bit count; a short write
        // simply continues from where it stopped.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, data, want, &wrote, nullptr)) return fail(GetLastError());
        data += wrote;
        left -= wrote;
    }
    if (!FlushFileBuffers(file)) return fail(GetLastError());
    CloseHandle(file);
    // One step that replaces the old file, written through to the disk.
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temp.c_str());
        return error(platform::win::error_text(code));
    }
    return {};
}
#else
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    // Closes now and reports the close's own failure (a deferred write error shows up here).
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp rewrites the X characters in place, so it needs a writable NUL-terminated buffer;
    // afterwards name holds the real temporary path used by unlink and rename.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return error(errno_text(errno));

    auto fail = [&](int err) -> Status {
        fd.close();
        ::unlink(name.data());
        return error(errno_text(err));
    };
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // Loops because write may take fewer bytes than asked; on EINTR the same remaining bytes are
    // tried again.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The mode is set on the open descriptor before the rename makes the file visible under the
    // target's name.
    if (::fchmod(fd.get(), mode) != 0) return fail(errno);
    if (::fsync(fd.get()) != 0) return fail(errno);
    // close is checked apart from fail, which would close the descriptor a second time; the
    // temporary file is still unlinked.
    if (fd.close() != 0) {
        const int err = errno;
        ::unlink(name.data());
        return error(errno_text(err));
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(name.data());
        return error(errno_text(err));
    }
    // Make the rename itself durable; a failure here no longer endangers the content.
    Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}
#endif

// Binary mode avoids newline translation; bad() catches a read error partway through, while simply
// reaching the end of the file is not a failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

void remove_leftover_temp_files(const std::filesystem::path& folder) {
    std::error_code ec;
    // An error opening or advancing the iterator ends the sweep quietly.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A replace's temporary file: "." + the target's name + "." + the random part.
        const std::string name = it->path().filename().string();
        const std::size_t dot = name.rfind('.');
        // For example ".config.json.a1B2c3" has size 19 and its last dot at 12, and 12 + 1 + 6 =
        // 19, so it matches on POSIX.
        if (name.size() < kTempSuffixLength + 3 || name[0] != '.' || dot == 0 || dot + 1 + kTempSuffixLength != name.size())
            continue;
        std::error_code rm;
        // Only regular files are removed, so a folder with the same name shape stays.
        if (it->is_regular_file(rm)) std::filesystem::remove(it->path(), rm);
    }
}

std::optional<std::filesystem::path> keep_unusable_copy(const std::filesystem::path& path, std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    auto copy = path;
    copy += std::string(".unusable-") + stamp;
    std::error_code ec;
    // The stamp has one-second resolution, so a second copy within the same second returns none
    // instead of overwriting the first.
    if (std::filesystem::exists(copy, ec)) return std::nullopt;
    if (!write_file_atomically(copy, text)) return std::nullopt;
    return copy;
}

}  // namespace velk
