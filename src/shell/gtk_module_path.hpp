#pragma once
// Where the desktop window's module lives beside an executable; the loader opens it from there and
// the updater replaces it together with the executable.

#include <filesystem>
#include <vector>

namespace velk::platform {

inline constexpr const char* kGtkModuleFile = "velkscanor-gtk.so";

// In order: beside the executable, then in the installed library folder ../lib/velkscanor/.
inline std::vector<std::filesystem::path> gtk_module_candidates(const std::filesystem::path& exe_dir) {
    return {exe_dir / kGtkModuleFile, exe_dir.parent_path() / "lib" / "velkscanor" / kGtkModuleFile};
}

}  // namespace velk::platform
