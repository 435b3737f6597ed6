/*
 * Finds the shell's default resource folder: the executable's own folder, or an error when the
 * executable's path is unknown.
 */
#include "shell/shell.hpp"

#include "platform/executable.hpp"

#include <system_error>

namespace velk::platform {

Result<std::filesystem::path> Shell::resource_dir() const {
    const auto exe = executable_path();
    if (exe.empty()) return error("cannot find the executable");
    return exe.parent_path();
}

}  // namespace velk::platform
