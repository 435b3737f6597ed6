/*
 * Gathers the folders that may hold the game's logs from the registry's "Personal" values, the
 * home and OneDrive environment variables and the drive roots, keeping only existing folders and
 * each folder once; document_dir_candidates builds that list a single time per process.
 * find_log_dirs_in then walks each candidate and its first- and second-level subfolders for
 * logs/Chatlogs and logs/Gamelogs. It collects canonical paths in sets, so the results come out
 * sorted and without repeats. The listing helpers hand a name filter to
 * platform::list_regular_files and sort what it returns, and failed look-ups end as empty results
 * or none.
 */
#include "rod_aru/discover.hpp"

#include "platform.hpp"
#include "text.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace rod_aru {
namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Calls `visit` for each entry of the folder; stops quietly where the listing fails.
template <class Visit>
void for_each_entry(const fs::path& folder, Visit&& visit) {
    // Both the opening and each step use the error_code forms: a folder that cannot be opened gets
    // no visits, and a listing that fails midway ends after the entries already visited.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        visit(it->path());
        it.increment(ec);
    }
}

// The sets the search fills, one per kind of log folder.
struct FoundDirs {
    // Keyed by canonical path, so two spellings of one folder are stored once, and the set's order
    // is the component-wise path order the search returns.
    std::set<fs::path> chatlogs;
    std::set<fs::path> gamelogs;
};

// Which of the two log folders the base holds in its "logs" folder (inserted as found).
struct HeldDirs {
    bool chatlogs = false;
    bool gamelogs = false;
};

// Records the base's logs/Chatlogs and logs/Gamelogs among those `wanted` and reports which it
// recorded; a kind not wanted is reported absent even when present. A base holding only
// logs/Chatlogs gives {true, false}.
HeldDirs insert_log_dirs(FoundDirs& found, const fs::path& base, HeldDirs wanted = {true, true}) {
    const fs::path logs = base / "logs";
    HeldDirs held;
    if (!is_dir(logs)) return held;  // one look for the many folders that hold neither
    if (wanted.chatlogs && is_dir(logs / "Chatlogs")) {
        found.chatlogs.insert(canonical_or_given(logs / "Chatlogs"));
        held.chatlogs = true;
    }
    if (wanted.gamelogs && is_dir(logs / "Gamelogs")) {
        found.gamelogs.insert(canonical_or_given(logs / "Gamelogs"));
        held.gamelogs = true;
    }
    return held;
}

// A set environment variable that is not empty, as a path.
std::optional<fs::path> env_path(const char* name) {
    // An empty value is treated like an unset variable, so it is not turned into a candidate path.
    std::optional<std::string> value = platform::env_var(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return text::path_from_utf8(*value);
}

// The last component of the home folder when it is an ordinary name.
std::optional<fs::path> user_name_of(const fs::path& home) {
    // Keeps the last non-empty component after the root, so a trailing separator does not hide it:
    // "/home/x/" gives "x". A home that is only a root, or that ends in "." or "..", gives none.
    fs::path last;
    for (const fs::path& part : home.relative_path()) {
        if (!part.empty()) {
            last = part;
        }
    }
    if (last.empty() || last == "." || last == "..") {
        return std::nullopt;
    }
    return last;
}

}  // namespace

namespace detail {

// Replaces each %NAME% pair with the variable's value; an unset variable, or one whose value is
// not valid UTF-8, expands to nothing and its reference is dropped. A "%" with no closing partner
// is kept with everything after it, so "50%" stays "50%", while "%A%x" with A set to "y" gives
// "yx".
std::string expand_env_refs(std::string_view raw) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = raw.find('%', pos);
        if (open == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, open - pos));
        const std::size_t close = raw.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(raw.substr(open));
            break;
        }
        const std::string name(raw.substr(open + 1, close - open - 1));
        if (std::optional<std::string> value = platform::env_var(name); value && text::is_valid_utf8(*value)) {
            out.append(*value);
        }
        pos = close + 1;
    }
    return out;
}

// Candidates are added in search order: the registry values, then the home-based Documents
// folders, then the OneDrive variables' roots, then fixed names under each drive root.
std::vector<fs::path> build_candidates(const std::vector<std::string>& registry_personal,
                                       const std::vector<fs::path>& drive_roots) {
    std::vector<fs::path> added;
    for (const std::string& raw : registry_personal) {
        std::string expanded = expand_env_refs(raw);
        if (!text::is_blank(expanded)) {
            added.push_back(text::path_from_utf8(expanded));
        }
    }

    std::optional<fs::path> home = env_path("USERPROFILE");
    // HOME is consulted only when USERPROFILE is absent altogether; a USERPROFILE set to an empty
    // value leaves no home at all.
    if (!platform::env_var("USERPROFILE")) {
        home = env_path("HOME");
    }
    const fs::path documents = "Documents";
    const fs::path onedrive = "OneDrive";
    const fs::path wendang = u8"文档";
    if (home) {
        added.push_back(*home / documents);
        added.push_back(*home / onedrive / documents);
        added.push_back(*home / onedrive / wendang);
        added.push_back(*home / wendang);
    }
    for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        if (std::optional<fs::path> root = env_path(name)) {
            added.push_back(*root / documents);
            added.push_back(*root / wendang);
        }
    }

    // The home folder's last name is reused under each drive root, which adds
    // Users/<name>/Documents, its OneDrive variant and 用户/<name>/Documents for every drive.
    const std::optional<fs::path> user = home ? user_name_of(*home) : std::nullopt;
    for (const fs::path& root : drive_roots) {
        for (const char8_t* leaf : {u8"Documents", u8"文档", u8"我的文档", u8"OneDrive", u8"EVE", u8"EVE Online"}) {
            added.push_back(root / fs::path(leaf));
        }
        if (user) {
            added.push_back(root / "Users" / *user / documents);
            added.push_back(root / "Users" / *user / onedrive / documents);
            added.push_back(root / fs::path(u8"用户") / *user / documents);
        }
    }

    std::vector<fs::path> kept;
    std::set<fs::path> seen;
    for (fs::path& candidate : added) {
        // Only existing folders are kept, and a folder reached again under another spelling is
        // dropped by its canonical form; the spelling kept is the first one added, not the
        // canonical one.
        if (is_dir(candidate) && seen.insert(canonical_or_given(candidate)).second) {
            kept.push_back(std::move(candidate));
        }
    }
    return kept;
}

LogDirs find_log_dirs_in(const std::vector<fs::path>& candidates) {
    // std::filesystem::path orders component by component, which is the order we promise. The
    // two kinds are searched alike in one walk: below a first-level folder, each kind is looked
    // for only when that folder holds none of its own.
    FoundDirs found;
    for (const fs::path& candidate : candidates) {
        insert_log_dirs(found, candidate);
        for_each_entry(candidate, [&](const fs::path& first) {
            if (!is_dir(first)) {
                return;
            }
            const HeldDirs held = insert_log_dirs(found, first);
            if (held.chatlogs && held.gamelogs) {
                return;
            }
            // A first-level folder holding logs/Chatlogs but no logs/Gamelogs has its subfolders
            // searched for Gamelogs only, so a Chatlogs folder one level deeper is not taken as
            // well.
            const HeldDirs wanted{!held.chatlogs, !held.gamelogs};
            for_each_entry(first, [&](const fs::path& second) { insert_log_dirs(found, second, wanted); });
        });
    }
    // The sets' order carries over into the returned vectors.
    return LogDirs{{found.chatlogs.begin(), found.chatlogs.end()}, {found.gamelogs.begin(), found.gamelogs.end()}};
}

std::vector<fs::path> find_chatlog_dirs_in(const std::vector<fs::path>& candidates) {
    return find_log_dirs_in(candidates).chatlogs;
}

}  // namespace detail

// A function-local static is initialised once even when first calls run concurrently, so every
// caller shares one read-only list.
const std::vector<fs::path>& document_dir_candidates() {
    static const std::vector<fs::path> candidates =
        detail::build_candidates(platform::registry_personal_values(), platform::drive_roots());
    return candidates;
}

fs::path canonical_or_given(const fs::path& path) {
    return platform::final_path(path).value_or(path);
}

std::vector<fs::path> find_chatlog_dirs() {
    return detail::find_chatlog_dirs_in(document_dir_candidates());
}

LogDirs find_log_dirs() {
    return detail::find_log_dirs_in(document_dir_candidates());
}

std::optional<fs::path> gamelog_dir_beside(const fs::path& chatlog_dir) {
    // The name is compared in any ASCII letter case; a path ending in a separator has an empty
    // file name and so gives none.
    if (!text::equals_ascii_nocase(chatlog_dir.filename().native(), "chatlogs")) return std::nullopt;
    const fs::path beside = chatlog_dir.parent_path() / "Gamelogs";
    if (!is_dir(beside)) return std::nullopt;
    return canonical_or_given(beside);
}

// The path is taken before advancing, so it is still checked when the advance fails. After a
// failure the listing is set to its end, so this call may still return that path but the next
// returns none. An entry whose type cannot be read counts as no regular file.
std::optional<fs::path> next_txt_file(fs::directory_iterator& listing) {
    const fs::directory_iterator end;
    while (listing != end) {
        fs::path path = listing->path();
        std::error_code ec;
        listing.increment(ec);
        if (ec) {
            listing = end;  // a listing that broke down cannot be resumed
        }
        std::error_code type_ec;
        if (text::is_txt_name(path) && fs::is_regular_file(path, type_ec)) {
            return path;
        }
    }
    return std::nullopt;
}

// Gives none only when the platform listing fails, which is different from an empty folder giving
// an empty vector. The stable sort orders the files by full path, whatever order the platform
// listed them in.
std::optional<std::vector<ChatlogFile>> detail::list_files_measured(
    const fs::path& folder, const std::function<bool(const fs::path::string_type&)>& wanted) {
    std::vector<platform::ListedFile> listed;
    if (!platform::list_regular_files(folder, wanted, listed)) return std::nullopt;
    std::vector<ChatlogFile> files;
    files.reserve(listed.size());
    for (platform::ListedFile& entry : listed) files.push_back(ChatlogFile{folder / entry.name, entry.length});
    std::stable_sort(files.begin(), files.end(),
                     [](const ChatlogFile& a, const ChatlogFile& b) { return a.path < b.path; });
    return files;
}

std::vector<ChatlogFile> list_chatlog_files_measured(const fs::path& folder) {
    // A failed listing becomes an empty vector here, which cannot be told apart from an empty
    // folder.
    return detail::list_files_measured(folder, [](const fs::path::string_type& name) {
               return text::is_txt_name(fs::path(name));
           }).value_or(std::vector<ChatlogFile>{});
}

std::vector<fs::path> list_chatlog_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (ChatlogFile& file : list_chatlog_files_measured(folder)) files.push_back(std::move(file.path));
    return files;
}

std::optional<std::int64_t> folder_changed_at(const fs::path& folder) {
    return platform::folder_changed_at(folder);
}

std::optional<ChatlogFile> chatlog_file(const fs::path& path) {
    // The name is checked first, so a file not named .txt costs no look-up of its length.
    if (!text::is_txt_name(path)) return std::nullopt;
    const std::optional<std::uint64_t> length = platform::regular_file_length(path);
    if (!length) return std::nullopt;
    return ChatlogFile{path, length};
}

}  // namespace rod_aru
