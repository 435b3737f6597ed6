// Chat-log discovery on Windows, through the system's real registry, drives and file sharing.

#include "rod_aru/discover.hpp"

#include "../src/platform.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <functional>

namespace rod_aru {
namespace {

namespace fs = std::filesystem;

// The user's Documents folder as the shell reports it, independent of the registry reads.
fs::path shell_documents() {
    wchar_t* raw = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &raw))) return {};
    fs::path out(raw);
    CoTaskMemFree(raw);
    return out;
}

bool contains(const std::vector<fs::path>& list, const fs::path& want) {
    return std::any_of(list.begin(), list.end(), [&](const fs::path& p) {
        std::error_code ec;
        return fs::equivalent(p, want, ec);
    });
}

// How many entries of the list name the folder. Not by fs::equivalent, which with this C library
// does not match a "\\?\" path to the folder's plain name.
std::ptrdiff_t count_of(const std::vector<fs::path>& list, const fs::path& want) {
    const fs::path final_path = canonical_or_given(want);
    return std::count_if(list.begin(), list.end(), [&](const fs::path& p) { return canonical_or_given(p) == final_path; });
}

std::string joined(const std::vector<fs::path>& list) {
    std::string out;
    for (const fs::path& p : list) out += (out.empty() ? "" : " | ") + p.string();
    return out;
}

fs::path upper_case(const fs::path& p) {
    std::wstring text = p.native();
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Starts a program and waits, at most 10 s, until `done` holds. (Under Wine a Unix program's process
// cannot be waited for.)
void run_until(const wchar_t* program, std::wstring command, const std::function<bool()>& done) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int i = 0; i < 1000 && !done(); ++i) Sleep(10);
}

// Wine makes neither junctions nor symbolic links, but a link on the Unix side is one to it, and
// it starts Unix programs: the folder's Unix name, or none when this is not Wine.
std::optional<std::wstring> unix_name(const fs::path& p) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto get = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (get == nullptr) return std::nullopt;
    char* name = get(p.c_str());
    if (name == nullptr) return std::nullopt;
    const std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return fs::path(text).wstring();
}

// A second name for a folder: a junction, or under Wine a Unix link. Removed at the end, the link
// itself and never what it leads to, before the folder it is in.
class FolderLink {
public:
    FolderLink(fs::path link, const fs::path& target) : link_(std::move(link)) {
        const auto made = [&] { return fs::is_directory(link_); };
        if (const auto target_name = unix_name(target)) {
            if (const auto folder_name = unix_name(link_.parent_path())) {  // the link itself is not there yet
                run_until(L"Z:\\bin\\ln", L"ln -s \"" + *target_name + L"\" \"" + *folder_name + L"/" +
                                                  link_.filename().native() + L"\"", made);
            }
        } else {
            run_until(nullptr, L"cmd.exe /c mklink /J \"" + link_.native() + L"\" \"" + target.native() + L"\"", made);
        }
    }
    FolderLink(const FolderLink&) = delete;
    FolderLink& operator=(const FolderLink&) = delete;
    ~FolderLink() {
        const auto gone = [&] { return !fs::exists(link_); };
        if (const auto name = unix_name(link_)) run_until(L"Z:\\bin\\rm", L"rm \"" + *name + L"\"", gone);
        else RemoveDirectoryW(link_.c_str());
    }
    const fs::path& path() const { return link_; }

private:
    fs::path link_;
};

TEST(WindowsDiscovery, FindsTheDocumentsFolderThroughTheRegistryAndTheDriveRoots) {
    const fs::path documents = shell_documents();
    ASSERT_FALSE(documents.empty());
    fs::create_directories(documents);

    const std::vector<std::string> registry = platform::registry_personal_values();
    ASSERT_FALSE(registry.empty()) << "no Personal value under the shell-folder keys";
    const std::string expanded = detail::expand_env_refs(registry.front());
    EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(expanded.begin(), expanded.end())), documents)) << registry.front();

    const std::vector<fs::path> roots = platform::drive_roots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), fs::path(L"C:\\"));
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));

    EXPECT_TRUE(contains(detail::build_candidates(registry, {}), documents));
    EXPECT_TRUE(contains(document_dir_candidates(), documents));

    // A game folder under Documents is found by the whole search, once, though the candidates
    // name Documents twice: through the profile's folder (Wine's C:\users\<name>) and the drive
    // root's Users\<name> (C:\Users\<name>).
    const fs::path game = documents / ("EVE-rod-aru-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(game / "logs" / "Chatlogs");
    const std::vector<fs::path> found = find_chatlog_dirs();
    EXPECT_EQ(count_of(found, game / "logs" / "Chatlogs"), 1) << joined(found);
    const std::optional<std::string> profile = platform::env_var("USERPROFILE");
    ASSERT_TRUE(profile);
    const fs::path in_profile = game.lexically_relative(fs::path(std::u8string(profile->begin(), profile->end())));
    ASSERT_FALSE(in_profile.empty()) << game;
    const fs::path user = fs::path(std::u8string(profile->begin(), profile->end())).filename();
    const fs::path as_users = fs::path(L"C:\\Users") / user / in_profile / "logs" / "Chatlogs";
    const fs::path as_lower_users = fs::path(L"C:\\users") / user / in_profile / "logs" / "Chatlogs";
    EXPECT_EQ(canonical_or_given(as_users), canonical_or_given(as_lower_users)) << as_users << " " << as_lower_users;
    fs::remove_all(game);
}

// Two paths are one folder when the file system's final paths are equal: whatever the letter
// case, the dots, a closing separator or a link, the name is the one the folder was made with.
TEST(WindowsDiscovery, EveryNameOfAFolderGivesItsFinalPath) {
    testing::TempDir dir;
    const fs::path game = dir.path() / "EVE" / "logs" / "Chatlogs";
    fs::create_directories(game);
    const FolderLink folder_link(dir.path() / "EVE-link", dir.path() / "EVE");
    const fs::path& link = folder_link.path();
    ASSERT_TRUE(fs::is_directory(link / "logs" / "Chatlogs")) << "no link made";

    const fs::path final_path = canonical_or_given(game);
    EXPECT_TRUE(final_path.native().starts_with(L"\\\\?\\")) << final_path;
    for (const fs::path& name : {game, upper_case(game), dir.path() / "EVE" / "logs" / ".." / "logs" / "Chatlogs",
                                 fs::path(game.native() + L"\\"), link / "logs" / "Chatlogs", final_path}) {
        EXPECT_EQ(canonical_or_given(name), final_path) << name;
    }
    const fs::path missing = dir.path() / "none" / "Chatlogs";
    EXPECT_EQ(canonical_or_given(missing), missing);

    // The search lists the folder once, however many names reach it.
    EXPECT_EQ(detail::find_chatlog_dirs_in({dir.path(), upper_case(dir.path()), link}),
              (std::vector<fs::path>{final_path}));
}

TEST(WindowsDiscovery, EnvironmentIsReadAsUtf8) {
    SetEnvironmentVariableW(L"ROD_ARU_TEXT", L"\u6587\u6863 docs");
    EXPECT_EQ(platform::env_var("ROD_ARU_TEXT"), std::optional<std::string>("文档 docs"));
    SetEnvironmentVariableW(L"ROD_ARU_TEXT", L"");
    EXPECT_EQ(platform::env_var("ROD_ARU_TEXT"), std::optional<std::string>(""));
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
    SetEnvironmentVariableW(L"ROD_ARU_TEXT", lone);
    EXPECT_EQ(platform::env_var("ROD_ARU_TEXT"), std::nullopt) << "not valid text";
    SetEnvironmentVariableW(L"ROD_ARU_TEXT", nullptr);
    EXPECT_EQ(platform::env_var("ROD_ARU_TEXT"), std::nullopt);
    EXPECT_EQ(platform::env_var("A=B"), std::nullopt);
}

TEST(WindowsReadOnlyFile, LeavesTheWriterFreeToRenameAndDelete) {
    testing::TempDir dir;
    const fs::path log = dir.path() / "Local_20240105_183000.txt";
    testing::write_file(log, "first");
    platform::ReadOnlyFile file;
    ASSERT_EQ(file.open(log), std::nullopt);

    testing::append_file(log, " second");
    std::uint64_t size = 0;
    ASSERT_EQ(file.size(size), std::nullopt);
    EXPECT_EQ(size, 12u);
    ASSERT_EQ(file.seek(6), std::nullopt);
    std::string got;
    ASSERT_EQ(file.read(got, std::nullopt), std::nullopt);
    EXPECT_EQ(got, "second");

    std::error_code ec;
    fs::rename(log, dir.path() / "moved.txt", ec);
    EXPECT_FALSE(ec) << ec.message();
    fs::remove(dir.path() / "moved.txt", ec);
    EXPECT_FALSE(ec) << ec.message();

    platform::ReadOnlyFile missing;
    EXPECT_NE(missing.open(dir.path() / "none.txt"), std::nullopt);
}

}  // namespace
}  // namespace rod_aru
