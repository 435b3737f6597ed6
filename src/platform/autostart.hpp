#pragma once
// Start at log-on through the XDG autostart folder: $XDG_CONFIG_HOME/autostart/velkscanor.desktop
// (~/.config when XDG_CONFIG_HOME is unset or not absolute).

#include "result.hpp"

#include <filesystem>
#include <optional>

namespace velk::platform {

// Where the autostart entry lives; none without a usable home folder.
std::optional<std::filesystem::path> autostart_file();

// Writes the entry starting this executable.
Status autostart_register();
// Removes the entry; succeeds when there was none.
Status autostart_remove();
// Whether an entry is registered.
Result<bool> autostart_registered();

}  // namespace velk::platform
