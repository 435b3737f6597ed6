#pragma once
// Finding the game's chat-log and game-log folders on this machine and listing the chat-log
// files in one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rod_aru {

// Folders that may hold the game's `logs` folder, in the order they are searched. Built once per
// process on the first call (safe from any thread) and read-only afterwards.
const std::vector<std::filesystem::path>& document_dir_candidates();

// Resolves links and makes the path absolute (on Windows the final path, "\\?\" form, in the
// file system's own letter case); gives the path back unchanged when that fails. Two paths name
// one folder when these are equal.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// Every existing logs/Chatlogs folder at, one level below or (below first-level folders without
// their own) two levels below a candidate; canonical, sorted by path components, each once.
std::vector<std::filesystem::path> find_chatlog_dirs();

// Advances the listing to the next regular file whose extension is "txt" in any letter case;
// none once the listing is exhausted or can no longer be read.
std::optional<std::filesystem::path> next_txt_file(std::filesystem::directory_iterator& listing);

// The game's two log folders, found by one search.
struct LogDirs {
    std::vector<std::filesystem::path> chatlogs;  // logs/Chatlogs
    std::vector<std::filesystem::path> gamelogs;  // logs/Gamelogs, where the game logs lie
};

// find_chatlog_dirs, and the logs/Gamelogs folders found the same way, in one walk.
LogDirs find_log_dirs();

// The logs/Gamelogs folder beside a chat-log folder named Chatlogs (in any letter case),
// canonical; none when there is none.
std::optional<std::filesystem::path> gamelog_dir_beside(const std::filesystem::path& chatlog_dir);

// The .txt files directly inside the folder, sorted by path; empty when it cannot be listed.
std::vector<std::filesystem::path> list_chatlog_files(const std::filesystem::path& folder);

// A chat-log file with its length as measured while it was listed (none: measure it yourself).
struct ChatlogFile {
    std::filesystem::path path;
    std::optional<std::uint64_t> length;
};

// list_chatlog_files with each file's length, taken from the listing itself where the platform's
// listing carries it, so that a folder of thousands of old logs is measured in one go.
std::vector<ChatlogFile> list_chatlog_files_measured(const std::filesystem::path& folder);

// When the folder's entries last changed, in nanoseconds since 1970; none when it cannot be told.
std::optional<std::int64_t> folder_changed_at(const std::filesystem::path& folder);

// The file as list_chatlog_files would list it, measured; none when it is no chat log (not a
// regular file, not named .txt) or cannot be measured.
std::optional<ChatlogFile> chatlog_file(const std::filesystem::path& path);

namespace detail {

// Builds the candidate list from the environment afresh. The registry's "Personal" values and the
// drive roots are passed in so that both steps can be exercised on any platform.
std::vector<std::filesystem::path> build_candidates(const std::vector<std::string>& registry_personal,
                                                    const std::vector<std::filesystem::path>& drive_roots);

// Expands %NAME% references from the environment the way the registry's expandable strings are.
std::string expand_env_refs(std::string_view text);

// The regular files directly inside the folder whose names `wanted` accepts, sorted by path and
// measured as list_chatlog_files_measured measures; none when the folder cannot be listed.
std::optional<std::vector<ChatlogFile>> list_files_measured(
    const std::filesystem::path& folder, const std::function<bool(const std::filesystem::path::string_type&)>& wanted);

// The log folder search over a given candidate list.
LogDirs find_log_dirs_in(const std::vector<std::filesystem::path>& candidates);
std::vector<std::filesystem::path> find_chatlog_dirs_in(const std::vector<std::filesystem::path>& candidates);

}  // namespace detail
}  // namespace rod_aru
