#pragma once
// The few operating-system services the chat-log library needs. This tree carries the POSIX
// implementation (platform_posix.cpp); a Windows build supplies its own with the registry reads,
// the drive roots and share-everything file handles.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rod_aru::platform {

// The "Personal" folder values from the user's shell-folder registry keys ("User Shell Folders"
// first, then "Shell Folders") as UTF-8, NULs trimmed and multi-strings joined with line feeds,
// not yet expanded. Empty where there is no registry.
std::vector<std::string> registry_personal_values();

// Drive roots C:\ to Z:\ that exist as directories, in letter order. Empty where there are no drives.
std::vector<std::filesystem::path> drive_roots();

// The environment variable as UTF-8 text; none when unset or not valid text.
std::optional<std::string> env_var(const std::string& name);

// An entry of a folder's listing whose name the caller wanted: a regular file (links followed)
// with its length when the listing could tell it reliably.
struct ListedFile {
    std::filesystem::path::string_type name;
    std::optional<std::uint64_t> length;
};

// The regular files of a folder whose names `wanted` accepts, in listing order, each measured
// where that costs no more than the listing; false when the folder cannot be listed.
bool list_regular_files(const std::filesystem::path& folder,
                        const std::function<bool(const std::filesystem::path::string_type& name)>& wanted,
                        std::vector<ListedFile>& out);

// The length of a regular file (links followed); none when it is none or cannot be measured.
std::optional<std::uint64_t> regular_file_length(const std::filesystem::path& path);

// When the folder's entries last changed, in nanoseconds since 1970; none when it cannot be read.
// Asked of the system itself, which takes every path form the search gives (also "\\?\").
std::optional<std::int64_t> folder_changed_at(const std::filesystem::path& folder);

// The path as the file system names what it leads to: absolute, links resolved, and on Windows
// the final path in its "\\?\" form, with the letter case the names were made with, so that two
// names of one folder give one path. None when there is nothing there to name.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

// A file opened for reading only, leaving the writer free to write, rename or delete it.
// Move-only; the destructor closes the handle and never throws.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ~ReadOnlyFile();

    // Each call returns the failure's description, or none on success.
    std::optional<std::string> open(const std::filesystem::path& path);
    std::optional<std::string> size(std::uint64_t& out) const;
    std::optional<std::string> seek(std::uint64_t offset);
    // Appends up to `limit` bytes (or everything up to the end with no limit) to `out`.
    std::optional<std::string> read(std::string& out, std::optional<std::size_t> limit);

private:
    std::intptr_t handle_ = -1;
    std::uint64_t position_ = 0;  // where the next read starts, where reads name it themselves
};

}  // namespace rod_aru::platform
