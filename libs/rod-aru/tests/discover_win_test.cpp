// Chat-log discovery on Windows, through the system's real registry, drives and file sharing.

#include "rod_aru/discover.hpp"

#include "../src/platform.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>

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

    // A game folder under Documents is found by the whole search.
    const fs::path game = documents / ("EVE-rod-aru-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(game / "logs" / "Chatlogs");
    EXPECT_TRUE(contains(find_chatlog_dirs(), game / "logs" / "Chatlogs"));
    fs::remove_all(game);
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
