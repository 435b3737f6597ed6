/*
 * Tests chat-log discovery: the process-wide list of candidate document folders, how that list is
 * built from environment variables, registry values and drive roots, the expansion of %VAR%
 * references, the two-level search for logs/Chatlogs folders, and the listing of .txt files in one
 * folder. Because document_dir_candidates builds its list once per process, a global test
 * environment points the home and OneDrive variables into one temp tree before any test runs.
 * ScopedEnv changes a variable for a single test and puts it back afterwards. The ChatlogDirs
 * fixture empties every candidate folder after each test, so folders one test makes are not seen
 * by the next.
 */
#include "rod_aru/discover.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace rod_aru {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    // The previous value is recorded before the change; when the variable was unset, old_ stays
    // empty and the destructor unsets it again.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        apply(value);
    }
    // Copying is disabled so that two objects can never restore the same variable, one overwriting
    // the other's restore.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        testing::set_env(name_, value);
    }
    std::string name_;
    std::optional<std::string> old_;
};

void make_dirs(const fs::path& p) {
    fs::create_directories(p);
}

// The process's candidate list is built once, so the home and OneDrive variables point into one
// temp tree for the whole test program, set before any test runs.
class UserTree : public ::testing::Environment {
public:
    // Home gets Documents, 文档 and OneDrive/Documents; onedrive gets 文档 and a Documents link back
    // to home/Documents; commercial gets Documents; HOME points at a separate tree under
    // root/other.
    void SetUp() override {
        dir_.emplace();
        root = dir_->path();
        home = root / "home" / "pilot";
        onedrive = root / "od";
        commercial = root / "odc";
        make_dirs(home / "Documents");
        make_dirs(home / u8"文档");
        make_dirs(home / "OneDrive" / "Documents");
        make_dirs(root / "other" / "Documents");
        make_dirs(onedrive / u8"文档");
        // The link makes onedrive/Documents a second name for home/Documents, so the candidate
        // test can check that a folder reached twice is listed only once.
        fs::create_directory_symlink(home / "Documents", onedrive / "Documents");
        make_dirs(commercial / "Documents");
        testing::set_env("USERPROFILE", testing::path_text(home));
        // A Documents folder also exists under root/other, so if HOME were used instead of
        // USERPROFILE, that folder would show up among the candidates.
        testing::set_env("HOME", testing::path_text(root / "other"));  // USERPROFILE wins over HOME
        testing::set_env("OneDrive", testing::path_text(onedrive));
        testing::set_env("OneDriveConsumer", std::nullopt);
        testing::set_env("OneDriveCommercial", testing::path_text(commercial));
    }
    void TearDown() override { dir_.reset(); }

    fs::path root, home, onedrive, commercial;

private:
    std::optional<TempDir> dir_;
};

// Registration runs during static initialisation, before any test. Google Test takes ownership of
// the object; the pointer is kept so tests can read the paths.
UserTree* const tree = static_cast<UserTree*>(::testing::AddGlobalTestEnvironment(new UserTree));

TEST(DocumentDirCandidates, ComesFromHomeAndOneDriveOnceEach) {
    const std::vector<fs::path> want = {
        tree->home / "Documents",
        tree->home / "OneDrive" / "Documents",
        tree->home / u8"文档",
        // OneDrive/Documents links to home/Documents and is dropped; OneDrive/文档 is kept.
        tree->onedrive / u8"文档",
        tree->commercial / "Documents",
    };
    // Expected order: the entries under home come first, then the OneDrive folder's, then the
    // commercial one's.
    EXPECT_EQ(document_dir_candidates(), want);

    // Eight threads ask for the list at once; every returned address must match, so the list is
    // built once and shared.
    std::vector<const std::vector<fs::path>*> seen(8);
    {
        // The jthreads join when this block ends, so every slot has been written before the loop
        // below reads it.
        std::vector<std::jthread> threads;
        for (auto& slot : seen) {
            threads.emplace_back([&slot] { slot = &document_dir_candidates(); });
        }
    }
    for (const auto* list : seen) {
        EXPECT_EQ(list, &document_dir_candidates()) << "one list for the whole process";
    }
}

// Given drive roots, build_candidates adds 我的文档 and EVE directly under each root, plus
// Users/<name>/Documents and 用户/<name>/Documents, where the name is the home folder's last
// component, here "pilot".
TEST(BuildCandidates, FollowsTheEnvironmentRegistryAndDriveRoots) {
    TempDir dir;
    const fs::path home = dir.path() / "Users" / "pilot";
    make_dirs(home / "Documents");
    make_dirs(home / u8"文档");
    const fs::path link = dir.path() / "docs-link";
    fs::create_directory_symlink(home / "Documents", link);
    const fs::path drive = dir.path() / "drive";
    make_dirs(drive / "EVE");
    make_dirs(drive / u8"我的文档");
    make_dirs(drive / "Users" / "pilot" / "Documents");
    make_dirs(drive / u8"用户" / "pilot" / "Documents");

    // With both OneDrive variables cleared, only home, the registry values and the drive roots
    // contribute candidates.
    ScopedEnv no_onedrive("OneDrive", std::nullopt);
    ScopedEnv no_commercial("OneDriveCommercial", std::nullopt);
    {
        ScopedEnv no_profile("USERPROFILE", std::nullopt);
        ScopedEnv home_env("HOME", home.string());
        EXPECT_EQ(detail::build_candidates({}, {}), (std::vector{home / "Documents", home / u8"文档"}))
            << "HOME stands in when USERPROFILE is unset";
        EXPECT_EQ(detail::build_candidates({}, {drive}),
                  (std::vector{home / "Documents", home / u8"文档", drive / u8"我的文档", drive / "EVE",
                               drive / "Users" / "pilot" / "Documents", drive / u8"用户" / "pilot" / "Documents"}));
    }
    {
        ScopedEnv no_profile("USERPROFILE", std::nullopt);
        ScopedEnv no_home("HOME", std::nullopt);
        EXPECT_EQ(detail::build_candidates({}, {drive}), (std::vector{drive / u8"我的文档", drive / "EVE"}))
            << "without a home there is no user name, but the drive roots are still tried";
    }
    {
        ScopedEnv profile("USERPROFILE", home.string());
        ScopedEnv link_env("ROD_ARU_DOCS", link.string());
        // The registry's value names home/Documents through a link: it is kept, as written and at
        // the registry's place, and the home-based entry for the same folder is dropped.
        const std::vector<std::string> registry = {"%ROD_ARU_DOCS%", "   ", "%ROD_ARU_NO_SUCH_VAR%",
                                                   "%USERPROFILE%/Documents"};
        // The blank value and the one naming an unset variable give no candidate, and the last
        // value is the same folder as the link, so only two entries remain.
        EXPECT_EQ(detail::build_candidates(registry, {}), (std::vector{link, home / u8"文档"}));
    }
}

// An unset reference becomes empty text. A "%" with no closing partner stays literal, as in
// "C:\100%" and the trailing "b%c". "%%" is an empty name and is removed. A variable whose value
// ROD_ARU_NOT_TEXT holds is dropped just like an unset one.
TEST(ExpandEnvRefs, ReplacesSetVariablesAndDropsUnsetOnes) {
    ScopedEnv profile("USERPROFILE", "C:\\Users\\Pilot");
    ScopedEnv unset("NOSUCHVAR", std::nullopt);
    ScopedEnv bad("ROD_ARU_NOT_TEXT", "\xFF\xFE");
    const std::pair<const char*, const char*> cases[] = {
        {"%USERPROFILE%\\Documents", "C:\\Users\\Pilot\\Documents"},
        {"%NOSUCHVAR%\\Documents", "\\Documents"},
        {"C:\\100%", "C:\\100%"},
        {"a%USERPROFILE%b%c", "aC:\\Users\\Pilotb%c"},
        {"%%x", "x"},
        {"%ROD_ARU_NOT_TEXT%x", "x"},
        {"no refs", "no refs"},
    };
    for (const auto& [raw, want] : cases) {
        EXPECT_EQ(detail::expand_env_refs(raw), want) << raw;
    }
}

class ChatlogDirs : public ::testing::Test {
protected:
    // Removes every entry inside each candidate folder, including links made there. remove_all
    // deletes a link itself and not its target; the folders UserTree made are left in place.
    void TearDown() override {
        for (const fs::path& candidate : document_dir_candidates()) {
            for (const auto& entry : fs::directory_iterator(candidate)) {
                fs::remove_all(entry.path());
            }
        }
    }
};

// Results are canonical, each folder appears once, and they are sorted by path components. So EVE
// comes before EVE-2, and docs' own logs/Chatlogs comes after X because "l" sorts after upper-case
// "X". Candidates are visited in their own order, so docs comes before 文档.
TEST_F(ChatlogDirs, SearchesTwoLevelsAndReportsEachFolderOnceInComponentOrder) {
    const fs::path docs = tree->home / "Documents";
    const fs::path chat = fs::path("logs") / "Chatlogs";
    // Nothing has been created under the candidates yet, so the search finds no folder.
    EXPECT_TRUE(find_chatlog_dirs().empty());

    make_dirs(docs / chat);
    make_dirs(docs / "EVE" / chat);
    make_dirs(docs / "EVE-2" / chat);                     // raw text order would put it before EVE
    make_dirs(docs / "Games" / "EVE" / chat);             // two levels below
    make_dirs(docs / "X" / chat);
    make_dirs(docs / "X" / "Y" / chat);                   // X has its own, so not searched below
    make_dirs(docs / "A" / "B" / "C" / chat);             // too deep
    make_dirs(docs / "Z" / "logs");                       // no Chatlogs
    write_file(docs / "notes.txt", "x");
    // A dangling link and a plain file sit among the folders; the expected result shows the search
    // skips both without failing.
    fs::create_symlink(docs / "missing", docs / "dangling");
    const fs::path wendang = tree->onedrive / u8"文档";
    fs::create_directory_symlink(docs / "EVE", wendang / "EVE-link");  // the same folder again
    make_dirs(wendang / "Sub" / "EVE" / chat);

    // The expected paths are canonical because the search reports each folder by its canonical
    // path.
    const fs::path real_docs = fs::canonical(docs);
    const fs::path real_wendang = fs::canonical(wendang);
    const std::vector<fs::path> want = {
        real_docs / "EVE" / chat, real_docs / "EVE-2" / chat, real_docs / "Games" / "EVE" / chat,
        real_docs / "X" / chat,   real_docs / chat,            real_wendang / "Sub" / "EVE" / chat,
    };
    EXPECT_EQ(find_chatlog_dirs(), want);
}

// Only entries that resolve to regular files and whose extension is txt in any case are listed.
// ".txt" has no extension because its name starts with the dot, "a.txt.bak" ends in bak, d.txt is
// a folder and dangling.txt has no target. The list is in byte order, so "A.TXT" comes before
// "b.txt".
TEST(ListChatlogFiles, ListsTxtFilesOnly) {
    TempDir dir;
    const fs::path d = dir.path();
    for (const char* name : {"b.txt", "A.TXT", "c.log", "a.txt.bak", "a.text", ".txt", "x.tXt"}) {
        write_file(d / name, "x");
    }
    make_dirs(d / "d.txt");
    fs::create_symlink(d / "b.txt", d / "link.txt");
    fs::create_symlink(d / "gone", d / "dangling.txt");
    EXPECT_EQ(list_chatlog_files(d), (std::vector{d / "A.TXT", d / "b.txt", d / "link.txt", d / "x.tXt"}));
    // A missing folder, or a path naming a file, gives an empty list rather than an error.
    EXPECT_TRUE(list_chatlog_files(d / "missing").empty());
    EXPECT_TRUE(list_chatlog_files(d / "b.txt").empty());

    // next_txt_file advances an iterator the caller owns and returns the next match; once the four
    // matches are used up, it keeps returning no value.
    fs::directory_iterator listing(d);
    int found = 0;
    while (next_txt_file(listing)) {
        ++found;
    }
    EXPECT_EQ(found, 4);
    EXPECT_FALSE(next_txt_file(listing).has_value()) << "an exhausted listing stays exhausted";
}

}  // namespace
}  // namespace rod_aru
