/*
 * Tests the path helpers: where the app data folder and options file lie, how the update log is
 * written, and in what order a data folder is searched for. The app folder comes from APPDATA,
 * else XDG_CONFIG_HOME, else HOME/.config, and there is none when all three are unset. Each test
 * works in a fresh temporary root. The fixture saves the working directory and the three variables
 * the tests change, and puts them back after each test.
 */
#include "paths.hpp"
#include "platform/executable.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using velk::testing::set_env;
using velk::testing::unset_env;

namespace {

// Binary mode keeps the bytes exactly as written, so the log's line feeds are compared unchanged.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PathsTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = velk::testing::make_temp_dir("velk_paths_");
        old_cwd_ = fs::current_path();
        // Each saved value is nullopt when the variable was unset, so TearDown can unset it again
        // rather than set it empty.
        for (const char* v : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) saved_.emplace_back(v, velk::testing::get_env(v));
    }
    void TearDown() override {
        // The working directory is moved back before root_ is removed, since several tests leave
        // it inside root_.
        fs::current_path(old_cwd_);
        for (const auto& [k, v] : saved_) velk::testing::restore_env(k, v);
        fs::remove_all(root_);
    }
    fs::path root_;
    fs::path old_cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(PathsTest, AppDataFolderAndItsStandIns) {
    set_env("APPDATA", (root_ / "roaming").string());
    set_env("XDG_CONFIG_HOME", (root_ / "xdg").string());
    EXPECT_EQ(velk::app_data_dir(), root_ / "roaming" / "eve-scanor");
    EXPECT_EQ(velk::options_path(), root_ / "roaming" / "eve-scanor" / "options.json");
    unset_env("APPDATA");
    EXPECT_EQ(velk::app_data_dir(), root_ / "xdg" / "eve-scanor");
    // An empty APPDATA counts as unset, so XDG_CONFIG_HOME still decides.
    set_env("APPDATA", "");
    EXPECT_EQ(velk::app_data_dir(), root_ / "xdg" / "eve-scanor");
    unset_env("XDG_CONFIG_HOME");
    set_env("HOME", (root_ / "home").string());
    EXPECT_EQ(velk::app_data_dir(), root_ / "home" / ".config" / "eve-scanor");
    unset_env("HOME");
    EXPECT_EQ(velk::app_data_dir(), std::nullopt);
    EXPECT_EQ(velk::options_path(), std::nullopt);
}

TEST_F(PathsTest, LogEntriesAreAppendedWithTheLocalTime) {
    set_env("APPDATA", (root_ / "roaming").string());
    // One entry has the form "[YYYY-MM-DD HH:MM:SS] text" and a line feed, and non-ASCII text is
    // kept byte for byte.
    velk::append_update_log("应用启动");
    const fs::path log = root_ / "roaming" / "eve-scanor" / "update.log";
    const std::string first = read_file(log);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 应用启动\n)"))) << first;

    velk::append_update_log("PANIC: boom\nat line 2");
    const std::string both = read_file(log);
    // rfind(first, 0) == 0 means the file still starts with the first entry, so the second call
    // appended and did not truncate.
    EXPECT_EQ(both.rfind(first, 0), 0u);
    const std::string second = both.substr(first.size());
    // A line feed inside the message is written as is, with one more line feed added at the end.
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(\[[^\]]+\] PANIC: boom\nat line 2\n)"))) << second;
}

TEST_F(PathsTest, ConcurrentEntriesNeverInterleave) {
    set_env("APPDATA", (root_ / "roaming").string());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Four threads write 200 entries each, every entry 100 copies of one letter. Exactly
            // 800 lines, each holding a single letter repeated 100 times, shows that no two writes
            // mixed and none was lost.
            for (int i = 0; i < 200; ++i) velk::append_update_log(std::string(100, static_cast<char>('a' + t)));
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream in(read_file(root_ / "roaming" / "eve-scanor" / "update.log"));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_TRUE(std::regex_match(line, std::regex(R"(\[[^\]]+\] (a{100}|b{100}|c{100}|d{100}))"))) << line;
    }
    EXPECT_EQ(lines, 800);
}

TEST_F(PathsTest, NoFolderMeansNoLog) {
    unset_env("APPDATA");
    unset_env("XDG_CONFIG_HOME");
    unset_env("HOME");
    // The working directory is inside root_, so a fallback write relative to it would show up
    // there, and an empty root_ shows that nothing was written.
    fs::current_path(root_);
    velk::append_update_log("lost");
    EXPECT_TRUE(fs::is_empty(root_));

    // A folder that cannot be created loses the entry and nothing else.
    std::ofstream(root_ / "blocker") << "a file where the folder should be";
    // APPDATA names a plain file, so no folder can be made beneath it. The entry is dropped and
    // the file keeps its content.
    set_env("APPDATA", (root_ / "blocker").string());
    velk::append_update_log("lost too");
    EXPECT_EQ(read_file(root_ / "blocker"), "a file where the folder should be");
}

TEST_F(PathsTest, DataFolderSearchOrder) {
    // The test binary's own folder holds no data folder, so the working directory decides.
    const fs::path exe_dir = velk::platform::executable_path().parent_path();
    // A datas folder beside the binary would win over every working-directory case below.
    ASSERT_FALSE(fs::exists(exe_dir / "datas"));

    const fs::path deep = root_ / "proj" / "a" / "b" / "c";  // "../../../datas" is root_/proj/datas
    fs::create_directories(deep);
    fs::create_directories(root_ / "proj" / "datas");
    fs::current_path(deep);
    EXPECT_EQ(velk::find_datas_dir(), root_ / "proj" / "datas");

    // A file named datas is passed over.
    std::ofstream(deep / "datas") << "not a folder";
    fs::create_directories(deep / "resources" / "datas");
    // The file named deep/datas is skipped, and the parent's datas folder ranks above
    // deep/resources/datas.
    EXPECT_EQ(velk::find_datas_dir(), root_ / "proj" / "datas");
    fs::remove_all(root_ / "proj" / "datas");
    EXPECT_EQ(velk::find_datas_dir(), deep / "resources" / "datas");

    // Beside the executable wins over the working directory.
    fs::create_directories(exe_dir / "datas");
    const auto beside = velk::find_datas_dir();
    // The folder is removed before the check, so a failing expectation cannot leave it beside the
    // binary.
    fs::remove(exe_dir / "datas");
    EXPECT_EQ(beside, exe_dir / "datas");

    // The cell, once set to a folder, wins over both; it is set once only.
    fs::create_directories(root_ / "res" / "datas");
    velk::set_datas_dir_cell(root_ / "res" / "datas");
    velk::set_datas_dir_cell(root_ / "elsewhere");
    // The second set_datas_dir_cell call is ignored.
    EXPECT_EQ(velk::find_datas_dir(), root_ / "res" / "datas");
    fs::remove_all(root_ / "res");
    // Once the cell's folder is gone, the cell no longer wins and the working-directory search
    // decides again.
    EXPECT_EQ(velk::find_datas_dir(), deep / "resources" / "datas");
    // Deep enough that no parent the search looks at lies outside this test's folder.
    const fs::path empty = root_ / "q" / "r" / "s" / "t";
    fs::create_directories(empty);
    fs::current_path(empty);
    EXPECT_EQ(velk::find_datas_dir(), std::nullopt);
}
