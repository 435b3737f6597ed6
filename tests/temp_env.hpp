#pragma once
// A fresh temp folder per test with APPDATA and XDG_DATA_HOME pointed into it; the previous
// environment comes back afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace velk::testing {

class TempEnv {
public:
    TempEnv() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "velk-core-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        set("APPDATA", (root_ / "appdata").string());
        set("XDG_DATA_HOME", (root_ / "xdg-data").string());
    }
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;
    ~TempEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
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
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }

    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace velk::testing
