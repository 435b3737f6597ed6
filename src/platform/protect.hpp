#pragma once
// Protection of secrets at rest for the current user: libsodium secretbox under a random per-user
// key kept in a 0600 file outside the application-data folder. The stored form is "enc1:" followed
// by Base64 of the nonce and the box, so it can be told apart from a plain value.

#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

inline constexpr std::string_view kProtectedPrefix = "enc1:";
// Windows seals with the system's user-scope data protection (CryptProtectData) instead; its
// stored form is this prefix and Base64 of the system's blob. Both forms count as protected.
inline constexpr std::string_view kWindowsProtectedPrefix = "dpapi1:";

// $XDG_DATA_HOME/velkscanor/protect.key, else ~/.local/share/velkscanor/protect.key; on Windows
// %LOCALAPPDATA%\velkscanor\protect.key, where a key brought from Linux opens its "enc1:" values.
std::optional<std::filesystem::path> protect_key_path();

bool is_protected(std::string_view stored);

// Seals a secret, creating the key file on first use.
Result<std::string> protect_secret(std::string_view plain);

// Opens a stored "enc1:" value; fails (without echoing anything of the value) for a damaged value,
// another user's key or a lost key file. Never creates a key.
Result<std::string> unprotect_secret(std::string_view stored);

}  // namespace velk
