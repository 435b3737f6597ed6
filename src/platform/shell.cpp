/*
 * Locates resources beside the running executable, found by reading the /proc/self/exe link; a
 * failed read is an error.
 */
#include "platform/shell.hpp"

#include <system_error>

namespace velk::platform {

Result<std::filesystem::path> Shell::resource_dir() const {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return error("cannot find the executable: " + ec.message());
    return exe.parent_path();
}

}  // namespace velk::platform
