// The Windows side of the platform layer: data protection (and the libsodium form written on
// Linux), the Run key, the atomic options write and folder change notification.

#include "options.hpp"
#include "paths.hpp"
#include "platform/autostart.hpp"
#include "platform/change_watch.hpp"
#include "platform/executable.hpp"
#include "platform/protect.hpp"
#include "platform/win_text.hpp"
#include "services/browser.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace velk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder under the temp folder, with a Chinese name, removed at the end.
class TempDir {
public:
    // Draws a new random suffix until create_directory succeeds; it returns false when the folder
    // already exists, so a clash with an existing name just tries again.
    TempDir() {
        do {
            path_ = fs::temp_directory_path() / (L"velk-\u6587\u6863-" + std::to_wstring(std::random_device{}()));
        } while (!fs::create_directory(path_));
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Points an environment variable elsewhere for one scope.
class ScopedEnv {
public:
    // Saves the current value before overwriting it. The destructor puts that value back, or
    // deletes the variable (nullptr) when it was unset. Only the pointer name_ is kept, so the
    // name must outlive the object, as the literals used here do.
    ScopedEnv(const wchar_t* name, const fs::path& value) : name_(name), old_(platform::win::env_path(name)) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<fs::path> old_;
};

std::string read_all(const fs::path& path) {
    // Binary mode keeps the bytes as written, so a check for "\n" sees no CRLF translation.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WindowsProtect, SealsWithTheSystemAndOpensAgain) {
    // The second secret is built with an explicit length of 8 so the embedded zero byte and the
    // "x" after it stay part of the secret; a plain C-string constructor would stop at the zero.
    for (const std::string& plain : {std::string("s3cret"), std::string("中文\0x", 8)}) {
        const auto sealed = protect_secret(plain);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_TRUE(sealed->starts_with(kWindowsProtectedPrefix)) << *sealed;
        EXPECT_TRUE(is_protected(*sealed));
        // The sealed text must not carry the secret in the clear.
        EXPECT_EQ(sealed->find(plain), std::string::npos);
        const auto back = unprotect_secret(*sealed);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, plain);
    }
    // Three bad forms after the prefix must all fail: nothing at all, characters outside Base64,
    // and valid Base64 that is no sealed blob.
    for (const std::string& bad : {std::string("dpapi1:"), std::string("dpapi1:!!"), std::string("dpapi1:AAAA")}) {
        EXPECT_FALSE(unprotect_secret(bad)) << bad;
    }
}

TEST(WindowsProtect, OpensTheLinuxFormWithItsKeyFile) {
    ASSERT_GE(sodium_init(), 0);
    TempDir dir;
    // Pointing LOCALAPPDATA at the temp folder puts the key file there, as the next check
    // confirms.
    ScopedEnv local(L"LOCALAPPDATA", dir.path());
    const auto key_path = protect_key_path();
    ASSERT_TRUE(key_path);
    EXPECT_EQ(*key_path, dir.path() / "velkscanor" / "protect.key");

    // What the Linux build stores: "enc1:" + Base64(nonce, secretbox) under the key file's key.
    unsigned char key[crypto_secretbox_KEYBYTES];
    randombytes_buf(key, sizeof key);
    const std::string plain = "refresh-token";
    // The layout is nonce, then MAC plus ciphertext. crypto_secretbox_easy writes just after the
    // nonce, e.g. 24 + 16 + 13 = 53 bytes for "refresh-token".
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key);
    // The encoded length counts a terminating NUL, which is why c_str() is used below to cut the
    // string there.
    std::string b64(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), nonce, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    const std::string stored = "enc1:" + std::string(b64.c_str());

    // Without the key file the Linux form cannot be opened.
    EXPECT_FALSE(unprotect_secret(stored)) << "no key file yet";
    fs::create_directories(key_path->parent_path());
    std::ofstream(*key_path, std::ios::binary).write(reinterpret_cast<const char*>(key), sizeof key);
    const auto back = unprotect_secret(stored);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, plain);

    // One extra byte makes the file longer than a key, and it must then be refused.
    std::ofstream(*key_path, std::ios::binary | std::ios::app).put('x');
    EXPECT_FALSE(unprotect_secret(stored)) << "a damaged key file opens nothing";
}

TEST(WindowsAutostart, RunKeyNamesThisProgramQuoted) {
    // Removing first gives a known starting state. value() throws if the query failed.
    ASSERT_TRUE(platform::autostart_remove());
    EXPECT_EQ(platform::autostart_registered().value(), false);
    ASSERT_TRUE(platform::autostart_register());
    EXPECT_EQ(platform::autostart_registered().value(), true);

    wchar_t value[1024];
    // The size is passed in bytes, and RRF_RT_REG_SZ accepts only a string value.
    DWORD bytes = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"velkscanor",
                           RRF_RT_REG_SZ, nullptr, value, &bytes),
              ERROR_SUCCESS);
    // The quotes keep a path with spaces as one argument when Windows runs it at logon.
    EXPECT_EQ(std::wstring(value), L"\"" + platform::executable_path().native() + L"\"");

    ASSERT_TRUE(platform::autostart_remove());
    EXPECT_EQ(platform::autostart_registered().value(), false);
    EXPECT_TRUE(platform::autostart_remove()) << "removing twice is fine";
}

TEST(WindowsPaths, AppDataAndAtomicWriteKeepUnicodeNames) {
    TempDir dir;
    ScopedEnv appdata(L"APPDATA", dir.path());
    EXPECT_EQ(app_data_dir(), dir.path() / "eve-scanor");

    // Saved twice over the old file through a temporary one that does not stay behind.
    Options options = load_options();
    options.criticalJumps = 3;
    ASSERT_TRUE(save_options(options));
    options.criticalJumps = 4;
    ASSERT_TRUE(save_options(options));
    EXPECT_EQ(load_options().criticalJumps, 4);
    const fs::path folder = dir.path() / "eve-scanor";
    // Only the options file may remain; a leftover temporary file from the atomic save would make
    // the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temp file left";

    append_update_log("第一行");
    // Each log line ends in "] " plus the text and "\n", with the UTF-8 text written unchanged.
    EXPECT_NE(read_all(folder / "update.log").find("] 第一行\n"), std::string::npos);
    EXPECT_EQ(path_to_utf8(dir.path()), platform::win::narrow(dir.path().native()));
    EXPECT_NE(path_to_utf8(dir.path()).find("文档"), std::string::npos);
}

TEST(WindowsBrowser, ReadsTheDefaultBrowserFromTheRegistry) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\https\\UserChoice";
    const services::BrowserSystem system = services::platform_browser_system();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"ProgId");
    EXPECT_EQ(system.https_prog_id(), std::nullopt);
    const std::wstring prog_id = L"ChromeHTML";
    // The size is in bytes and includes the terminating null.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"ProgId", REG_SZ, prog_id.c_str(),
                              static_cast<DWORD>((prog_id.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(system.https_prog_id(), std::optional<std::string>("ChromeHTML"));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"ProgId");

    TempDir dir;
    const fs::path exe = dir.path() / u8"浏览器.exe";
    std::ofstream(exe) << "x";
    // is_file holds only for an existing regular file; a folder or a missing path gives false, and
    // starting a missing program fails.
    EXPECT_TRUE(system.is_file(path_to_utf8(exe)));
    EXPECT_FALSE(system.is_file(path_to_utf8(dir.path())));
    EXPECT_FALSE(system.is_file(path_to_utf8(dir.path() / "none.exe")));
    EXPECT_FALSE(system.start(path_to_utf8(dir.path() / "none.exe"), "https://example.invalid/"));
}

TEST(WindowsChangeWatch, NamesANewFileAndALineAppended) {
    TempDir dir;
    auto watch = platform::make_change_watch();
    watch->watch_folder(dir.path());
    watch->watch_folder(dir.path() / "missing");
    EXPECT_FALSE(watch->wait(200ms));
    // The 100 ms delay lets wait start blocking before the file appears.
    std::jthread writer([&] {
        std::this_thread::sleep_for(100ms);
        std::ofstream(dir.path() / "Local_1.txt") << "x";
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(watch->wait(10s));
    // Returning well before the 10 s timeout shows the notification woke the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // The notification names the file, so that the watch need look at no other log.
    std::vector<std::filesystem::path::string_type> files;
    EXPECT_TRUE(watch->take_changed_files(files));
    EXPECT_NE(std::find(files.begin(), files.end(), (dir.path() / "Local_1.txt").native()), files.end());
    EXPECT_TRUE(watch->names_changes_in(dir.path()));
    EXPECT_FALSE(watch->names_changes_in(dir.path() / "missing")) << "a folder without a watch";

    // A line appended to a log is named as well, and nothing is left over to end the next wait.
    std::jthread appender([&] {
        std::this_thread::sleep_for(100ms);
        std::ofstream(dir.path() / "Local_1.txt", std::ios::app) << "more";
    });
    EXPECT_TRUE(watch->wait(10s));
    appender.join();
    // The pause lets every notification from the one append arrive before they are taken, so the
    // final 200 ms wait finds none left.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(watch->take_changed_files(files));
    EXPECT_NE(std::find(files.begin(), files.end(), (dir.path() / "Local_1.txt").native()), files.end());
    EXPECT_FALSE(watch->wait(200ms));
}

}  // namespace
}  // namespace velk
