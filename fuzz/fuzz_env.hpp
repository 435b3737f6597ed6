#pragma once
// A temp folder for the harnesses that touch the per-user folders: APPDATA and XDG_DATA_HOME
// point into it, and it goes away when the harness ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace velk::fuzz {

inline const std::filesystem::path& temp_home() {
    static const std::filesystem::path root = [] {
        char dir[] = "/tmp/velk-fuzz-XXXXXX";
        if (::mkdtemp(dir) == nullptr) std::abort();
        const std::filesystem::path p(dir);
        ::setenv("APPDATA", (p / "appdata").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (p / "xdg-data").c_str(), 1);
        std::atexit([] { std::filesystem::remove_all(temp_home()); });
        return p;
    }();
    return root;
}

}  // namespace velk::fuzz
