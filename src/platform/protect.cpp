/*
 * Seals and opens per-user secrets. On Linux a random secretbox key lives in a file created on
 * first sealing; protect_secret loads or creates it and stores a random nonce, the MAC and the
 * ciphertext as Base64 after the enc1: prefix, while unprotect_secret reverses this and never
 * creates a key. On Windows sealing goes through CryptProtectData under the dpapi1: prefix, and
 * enc1: values still open with a key file that is only read. KeyHolder wipes each key copy when it
 * goes out of scope.
 */
#include "platform/protect.hpp"

#include <sodium.h>

#include "base64.hpp"

#ifdef _WIN32
#include "platform/win_text.hpp"

#include <dpapi.h>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace velk {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
    Key key{};
    KeyHolder() = default;
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

#ifndef _WIN32
// Owns a POSIX file descriptor and closes it on scope exit unless release() has handed it over.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

std::string errno_text(int err) { return std::generic_category().message(err); }
#endif

bool sodium_ready() {
    // sodium_init runs once in a thread-safe static initialiser; its result is remembered, so a
    // failure makes every later call report false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Error key_error(std::string_view what) { return error("无法使用加密密钥：" + std::string(what)); }

#ifdef _WIN32
// Only reads: Windows seals new values with DPAPI, so the key file is never made here.
Status load_key(Key& key, bool create) {
    if (!sodium_ready()) return key_error("libsodium");
    if (create) return key_error("Windows 不创建密钥文件");
    auto path = protect_key_path();
    if (!path) return key_error("找不到用户数据目录");
    std::ifstream in(*path, std::ios::binary);
    if (!in) return key_error("密钥文件无法打开");
    in.read(reinterpret_cast<char*>(key.data()), static_cast<std::streamsize>(key.size()));
    // The file must hold exactly the key's bytes: a short read, or any byte after them (e.g. 33
    // bytes for a 32-byte key), counts as damaged.
    if (in.gcount() != static_cast<std::streamsize>(key.size()) || in.peek() != std::ifstream::traits_type::eof()) {
        return key_error("密钥文件已损坏");
    }
    return {};
}
#else
// Reads exactly the key's length from an open key file; anything else is a damaged key.
Status read_key(int fd, Key& key) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return key_error(errno_text(errno));
    // fstat checks type and size first, so a directory, device or file of the wrong length is
    // rejected before anything is read.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.size())) return key_error("密钥文件已损坏");
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return key_error(n < 0 ? errno_text(errno) : "密钥文件已损坏");
        got += static_cast<std::size_t>(n);
    }
    return {};
}

Status write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(errno_text(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// Makes a fresh key file. It is written under a temporary name and linked into place, so another
// process starting at the same moment either sees no key or a whole one, and exactly one key wins.
Status create_key(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return key_error(ec.message());

    std::string tmpl = (path.parent_path() / "protect.key.XXXXXX").string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));  // mkostemp creates the file 0600
    if (fd.get() < 0) return key_error(errno_text(errno));

    KeyHolder fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    Status written = write_all(fd.get(), fresh.key.data(), fresh.key.size());
    // fsync before linking, so the published name never points at a key that a crash could leave
    // unwritten.
    if (written && ::fsync(fd.get()) != 0) written = error(errno_text(errno));
    ::close(fd.release());
    // A failed write or sync removes the temporary, so no partial key file is left behind.
    if (!written) {
        ::unlink(name.data());
        return key_error(written.error());
    }
    // link fails with EEXIST when another process published a key first; that key wins, this one
    // is discarded, and the caller reopens the path to read whichever key is in place.
    const int linked = ::link(name.data(), path.c_str());
    const int link_err = errno;
    ::unlink(name.data());
    if (linked != 0 && link_err != EEXIST) return key_error(errno_text(link_err));
    return {};
}

Status load_key(Key& key, bool create) {
    if (!sodium_ready()) return key_error("libsodium");
    auto path = protect_key_path();
    if (!path) return key_error("找不到用户数据目录");
    // At most two opens: the first may find no file and create one, the second reads the key that
    // won; a file missing again ends in the error below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW makes the open fail on a symbolic link at the key path instead of reading
        // through it.
        Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() >= 0) return read_key(fd.get(), key);
        // Only a missing file with create set leads to creation; any other open error, or a
        // missing file when only reading, is returned.
        if (errno != ENOENT || !create) return key_error(errno_text(errno));
        if (auto made = create_key(*path); !made) return made;
    }
    return key_error("密钥文件无法打开");
}
#endif

}  // namespace

std::optional<std::filesystem::path> protect_key_path() {
#ifdef _WIN32
    if (auto local = platform::win::env_path(L"LOCALAPPDATA"); local && !local->empty()) {
        return *local / "velkscanor" / "protect.key";
    }
    return std::nullopt;
#endif
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / "velkscanor" / "protect.key";
}

bool is_protected(std::string_view stored) {
    return stored.starts_with(kProtectedPrefix) || stored.starts_with(kWindowsProtectedPrefix);
}

#ifdef _WIN32
namespace {

// Owns a blob that CryptProtectData or CryptUnprotectData allocated: it is zeroed and then freed
// with LocalFree on scope exit.
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData != nullptr) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

DATA_BLOB blob_of(std::string_view bytes) {
    // Points at the caller's bytes without copying; the const_cast only fits the field type, and
    // the blob must not outlive the bytes.
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

Result<std::string> unprotect_windows(std::string_view stored, const Error& unreadable) {
    const auto sealed = base64_decode(stored.substr(kWindowsProtectedPrefix.size()));
    if (!sealed || sealed->empty()) return unreadable;
    DATA_BLOB in = blob_of(*sealed);
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return unreadable;
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
    DATA_BLOB in = blob_of(plain);
    LocalBlob out;
    if (!CryptProtectData(&in, L"velkscanor", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return key_error(platform::win::error_text(GetLastError()));
    }
    const std::string_view sealed(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return std::string(kWindowsProtectedPrefix) + base64_encode(sealed);
}
#else
Result<std::string> protect_secret(std::string_view plain) {
    KeyHolder holder;
    if (auto st = load_key(holder.key, /*create=*/true); !st) return std::move(st).take_error();

    // The buffer is laid out as nonce, MAC, ciphertext: 24 + 16 + n bytes, e.g. 45 bytes for a
    // 5-byte secret.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, holder.key.data());

    return std::string(kProtectedPrefix) +
           base64_encode({reinterpret_cast<const char*>(sealed.data()), sealed.size()});
}
#endif

Result<std::string> unprotect_secret(std::string_view stored) {
    // One error serves every failure, so the message never tells which check failed or shows any
    // of the value.
    const Error unreadable = error("无法解密已保存的密钥");
#ifdef _WIN32
    if (stored.starts_with(kWindowsProtectedPrefix)) return unprotect_windows(stored, unreadable);
#endif
    if (!stored.starts_with(kProtectedPrefix)) return unreadable;
    if (!sodium_ready()) return unreadable;
    const std::string_view b64 = stored.substr(kProtectedPrefix.size());
    if (b64.empty()) return unreadable;

    const auto sealed = base64_decode(b64);
    // Anything shorter than nonce plus MAC (40 bytes) cannot hold a box; an empty secret gives
    // exactly 40.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return unreadable;
    const std::size_t len = sealed->size();

    KeyHolder holder;
    // create=false: a lost key file makes the value unreadable rather than making a new key that
    // could not open it.
    if (auto st = load_key(holder.key, /*create=*/false); !st) return unreadable;

    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const std::size_t box_len = len - crypto_secretbox_NONCEBYTES;
    // Plaintext length is the box minus its MAC, e.g. 45 stored bytes leave 21 box bytes and 5 of
    // plaintext.
    std::string plain(box_len - crypto_secretbox_MACBYTES, '\0');
    // A wrong key or any altered byte fails the MAC check here and returns the generic error.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   box_len, nonce, holder.key.data()) != 0) {
        return unreadable;
    }
    return plain;
}

}  // namespace velk
