// The watch's change notification on real folders: what ends a wait, what must not (the watch's
// own reading and listing), and a folder that goes away and comes back.

#include "platform/change_watch.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough never to run out on a loaded machine; a wait that should end early ends at once.
constexpr auto kLong = 60s;

void write(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::app) {
    std::ofstream(path, std::ios::binary | mode) << text;
}

// A folder with one file in it, watched.
std::unique_ptr<ChangeWatch> watched_folder(const fs::path& dir) {
    fs::create_directories(dir);
    write(dir / "a.txt", "first\n");
    auto watch = make_change_watch();
    watch->watch_folder(dir);
    return watch;
}

TEST(ChangeWatch, EachKindOfChangeEndsTheWait) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>>> changes = {
        {"a line appended", [](const fs::path& dir, const fs::path&) { write(dir / "a.txt", "more\n"); }},
        {"a file created", [](const fs::path& dir, const fs::path&) { write(dir / "new.txt", ""); }},
        {"a file moved in", [](const fs::path& dir, const fs::path& outside) {
             write(outside / "moved.txt", "x");
             fs::rename(outside / "moved.txt", dir / "moved.txt");
         }},
        {"a file truncated", [](const fs::path& dir, const fs::path&) { fs::resize_file(dir / "a.txt", 0); }},
    };
    for (const auto& [what, change] : changes) {
        testing::TempEnv env;
        const fs::path dir = env.root() / "Chatlogs";
        auto watch = watched_folder(dir);
        EXPECT_FALSE(watch->wait(0ms)) << what << ": nothing changed yet";
        change(dir, env.root());
        EXPECT_TRUE(watch->wait(kLong)) << what;
        // The burst was taken in one wait.
        EXPECT_FALSE(watch->wait(0ms)) << what;
    }
}

TEST(ChangeWatch, ReadingListingAndMeasuringDoNotEndTheWait) {
    testing::TempEnv env;
    const fs::path dir = env.root() / "Chatlogs";
    auto watch = watched_folder(dir);
    watch->watch_folder(dir);  // again: harmless
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(fs::file_size(entry.path()), text.size());
    }
    EXPECT_FALSE(watch->wait(100ms));
}

TEST(ChangeWatch, AFolderMissingOrMadeAgainIsWatchedOnceItIsThere) {
    testing::TempEnv env;
    const fs::path dir = env.root() / "Chatlogs";
    auto watch = make_change_watch();
    watch->watch_folder(dir);  // not there yet
    EXPECT_FALSE(watch->wait(0ms));

    fs::create_directories(dir);
    watch->watch_folder(dir);
    write(dir / "a.txt", "x");
    EXPECT_TRUE(watch->wait(kLong));

    fs::remove_all(dir);
    EXPECT_TRUE(watch->wait(kLong)) << "the folder going away";
    fs::create_directories(dir);
    watch->watch_folder(dir);
    write(dir / "b.txt", "x");
    EXPECT_TRUE(watch->wait(kLong)) << "the folder made again";

    // A folder renamed away leaves its path to be watched afresh.
    fs::rename(dir, env.root() / "Old");
    EXPECT_TRUE(watch->wait(kLong));
    fs::create_directories(dir);
    watch->watch_folder(dir);
    write(dir / "c.txt", "x");
    EXPECT_TRUE(watch->wait(kLong)) << "a new folder under the old name";
}

#ifdef __linux__
// A file may be named once for each change to it.
std::vector<fs::path::string_type> distinct(std::vector<fs::path::string_type> files) {
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// The notification names each file written, created or moved in, so that only those need a look;
// what names no file (the folder going) asks for a look at all, and a folder without a watch says
// that its changes are not named.
TEST(ChangeWatch, NamesTheChangedFilesOrAsksForAFullLook) {
    testing::TempEnv env;
    const fs::path dir = env.root() / "Chatlogs";
    auto watch = watched_folder(dir);
    std::vector<fs::path::string_type> files;
    ASSERT_TRUE(watch->take_changed_files(files));
    EXPECT_TRUE(files.empty());

    write(dir / "a.txt", "more\n");
    write(dir / "a.txt", "and more\n");
    write(env.root() / "moved.txt", "x");
    fs::rename(env.root() / "moved.txt", dir / "moved.txt");
    ASSERT_TRUE(watch->wait(kLong));
    ASSERT_TRUE(watch->take_changed_files(files));
    EXPECT_EQ(distinct(files), (std::vector<fs::path::string_type>{(dir / "a.txt").native(), (dir / "moved.txt").native()}));
    EXPECT_FALSE(watch->wait(0ms)) << "taken changes end no wait";

    // Taken without a wait before it, too.
    write(dir / "b.txt", "x");
    ASSERT_TRUE(watch->take_changed_files(files));
    EXPECT_EQ(distinct(files), std::vector<fs::path::string_type>{(dir / "b.txt").native()});

    EXPECT_TRUE(watch->names_changes_in(dir));
    EXPECT_FALSE(watch->names_changes_in(env.root())) << "a folder never given";

    fs::remove_all(dir);
    EXPECT_TRUE(watch->wait(kLong));
    EXPECT_FALSE(watch->take_changed_files(files)) << "the folder went";
    EXPECT_TRUE(files.empty());
    watch->watch_folder(dir);  // missing: cannot be watched
    EXPECT_TRUE(watch->take_changed_files(files));
    EXPECT_FALSE(watch->names_changes_in(dir)) << "a folder without a watch is the caller's to look at";
    fs::create_directories(dir);
    watch->watch_folder(dir);
    EXPECT_TRUE(watch->take_changed_files(files));
    EXPECT_TRUE(watch->names_changes_in(dir));
}
#endif

}  // namespace
}  // namespace velk::platform
