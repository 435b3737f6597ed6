#pragma once
// The running program's own file.

#include <filesystem>

namespace velk::platform {

// Absolute path of the running executable; empty when the system cannot tell.
std::filesystem::path executable_path();

}  // namespace velk::platform
