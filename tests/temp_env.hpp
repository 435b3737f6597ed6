#pragma once
// A fresh temp folder per test with APPDATA and XDG_DATA_HOME pointed into it; the previous
// environment comes back afterwards. Also the few process-level helpers the suites share on Linux
// and Windows: environment variables and fresh temp folders.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// Skips the rest of a case on Windows, where the behaviour it checks does not exist; the reason
// shows in the test's output.
#ifdef _WIN32
#define VELK_SKIP_ON_WINDOWS(why) GTEST_SKIP() << (why)
#else
#define VELK_SKIP_ON_WINDOWS(why) static_cast<void>(why)
#endif

namespace velk::testing {

#ifdef _WIN32
namespace detail {
inline std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}
}  // namespace detail
#endif

// Sets a variable of this process's environment. On Windows both copies change: the C runtime's
// (getenv) and the system's (GetEnvironmentVariableW, child processes).
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
    const std::wstring wname = detail::widen(name), wvalue = detail::widen(value);
    SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
    _wputenv_s(wname.c_str(), wvalue.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
    const std::wstring wname = detail::widen(name);
    SetEnvironmentVariableW(wname.c_str(), nullptr);
    _wputenv_s(wname.c_str(), L"");  // an empty value removes it
#else
    ::unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Puts a variable back the way get_env saw it.
inline void restore_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) set_env(name, *value);
    else unset_env(name);
}

// A new, empty folder under the system's temp folder, named `prefix` and a random suffix.
inline std::filesystem::path make_temp_dir(const std::string& prefix) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path dir = base / (prefix + std::to_string(random() % 1000000000000ULL));
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

#ifdef _WIN32
// One of the registry's predefined roots made this process's own: a key of the real
// HKEY_CURRENT_USER takes its place (RegOverridePredefKey) until the end, so what the process
// reads there is what the test wrote, whatever else the Wine prefix holds.
class OwnRegistryRoot {
public:
    OwnRegistryRoot(HKEY root, const std::wstring& tag)
        : root_(root), name_(L"Software\\velkscanor-tests\\" + tag + L"-" + std::to_wstring(GetCurrentProcessId())) {
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());  // left by an earlier process of this id
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr) == ERROR_SUCCESS &&
              RegOverridePredefKey(root_, key_) == ERROR_SUCCESS;
    }
    OwnRegistryRoot(const OwnRegistryRoot&) = delete;
    OwnRegistryRoot& operator=(const OwnRegistryRoot&) = delete;
    ~OwnRegistryRoot() {
        RegOverridePredefKey(root_, nullptr);
        if (key_ != nullptr) RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }

    bool ok() const { return ok_; }
    // Sets a text value of a key below the root, making the key when needed.
    bool set(const std::wstring& subkey, const wchar_t* value_name, const std::wstring& text) const {
        return RegSetKeyValueW(key_, subkey.c_str(), value_name, REG_SZ, text.c_str(),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    HKEY root_;
    std::wstring name_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};
#endif

class TempEnv {
public:
    TempEnv() : TempEnv(make_temp_dir("velk-core-")) {}
    // The environment over a folder made earlier (by the process that started this one).
    explicit TempEnv(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_);
        set("APPDATA", (root_ / "appdata").string());
        set("XDG_DATA_HOME", (root_ / "xdg-data").string());
#ifdef _WIN32
        set("LOCALAPPDATA", (root_ / "local-appdata").string());  // where the Linux form's key is looked for
#endif
    }
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;
    ~TempEnv() {
        for (const auto& [name, value] : saved_) restore_env(name, value);
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        set_env(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        unset_env(name);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path options_file() const { return root_ / "appdata" / "eve-scanor" / "options.json"; }

    void write_options_file(const std::string& text) const {
        std::filesystem::create_directories(options_file().parent_path());
        std::ofstream(options_file(), std::ios::binary) << text;
    }
    std::string read_options_file() const { return read_file(options_file()); }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    void remember(const std::string& name) {
        if (!saved_.count(name)) saved_[name] = get_env(name);
    }

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velk::testing
