#pragma once
// Replacing a whole file so that a reader, or a crash at any moment, meets either the old or the new
// content and never a part of it; and reading one whole.

#include "result.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// Writes the bytes to a temporary file in the same folder, syncs it, gives it `mode` and renames it
// over `path`, then syncs the folder. On failure the old file is untouched and no temporary file is
// left; the error is the system's text.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600);

// The whole content of a file; none when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Keeps the content of a file that could not be read beside it, as "<name>.unusable-<local time>",
// before a save replaces it; the copy's path, or none when the text is blank, a copy of that
// second exists already or it could not be written.
std::optional<std::filesystem::path> keep_unusable_copy(const std::filesystem::path& path, std::string_view text);

// Removes the temporary files that writers killed in the middle of a replace left in the folder
// (".<name>.XXXXXX"). Only for a moment when no write to the folder is under way, as at start-up.
void remove_leftover_temp_files(const std::filesystem::path& folder);

}  // namespace velk
