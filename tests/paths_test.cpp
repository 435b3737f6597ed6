#include "paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PathsTest : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velk_paths_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        old_cwd_ = fs::current_path();
        for (const char* v : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) {
            const char* val = std::getenv(v);
            saved_.emplace_back(v, val ? std::optional<std::string>(val) : std::nullopt);
        }
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        for (const auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
        fs::remove_all(root_);
    }
    fs::path root_;
    fs::path old_cwd_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(PathsTest, AppDataFolderAndItsStandIns) {
    setenv("APPDATA", (root_ / "roaming").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
    EXPECT_EQ(velk::app_data_dir(), root_ / "roaming" / "eve-scanor");
    EXPECT_EQ(velk::options_path(), root_ / "roaming" / "eve-scanor" / "options.json");
    unsetenv("APPDATA");
    EXPECT_EQ(velk::app_data_dir(), root_ / "xdg" / "eve-scanor");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (root_ / "home").c_str(), 1);
    EXPECT_EQ(velk::app_data_dir(), root_ / "home" / ".config" / "eve-scanor");
    unsetenv("HOME");
    EXPECT_EQ(velk::app_data_dir(), std::nullopt);
    EXPECT_EQ(velk::options_path(), std::nullopt);
}

TEST_F(PathsTest, LogEntriesAreAppendedWithTheLocalTime) {
    setenv("APPDATA", (root_ / "roaming").c_str(), 1);
    velk::append_update_log("应用启动");
    const fs::path log = root_ / "roaming" / "eve-scanor" / "update.log";
    const std::string first = read_file(log);
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 应用启动\n)"))) << first;

    velk::append_update_log("PANIC: boom\nat line 2");
    const std::string both = read_file(log);
    EXPECT_EQ(both.rfind(first, 0), 0u);
    const std::string second = both.substr(first.size());
    EXPECT_TRUE(std::regex_match(second, std::regex(R"(\[[^\]]+\] PANIC: boom\nat line 2\n)"))) << second;
}

TEST_F(PathsTest, ConcurrentEntriesNeverInterleave) {
    setenv("APPDATA", (root_ / "roaming").c_str(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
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
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    fs::current_path(root_);
    velk::append_update_log("lost");
    EXPECT_TRUE(fs::is_empty(root_));

    // A folder that cannot be created loses the entry and nothing else.
    std::ofstream(root_ / "blocker") << "a file where the folder should be";
    setenv("APPDATA", (root_ / "blocker").c_str(), 1);
    velk::append_update_log("lost too");
    EXPECT_EQ(read_file(root_ / "blocker"), "a file where the folder should be");
}

TEST_F(PathsTest, DataFolderSearchOrder) {
    // The test binary's own folder holds no data folder, so the working directory decides.
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
    ASSERT_FALSE(fs::exists(exe_dir / "datas"));

    const fs::path deep = root_ / "proj" / "a" / "b" / "c";  // "../../../datas" is root_/proj/datas
    fs::create_directories(deep);
    fs::create_directories(root_ / "proj" / "datas");
    fs::current_path(deep);
    EXPECT_EQ(velk::find_datas_dir(), root_ / "proj" / "datas");

    // A file named datas is passed over.
    std::ofstream(deep / "datas") << "not a folder";
    fs::create_directories(deep / "resources" / "datas");
    EXPECT_EQ(velk::find_datas_dir(), root_ / "proj" / "datas");
    fs::remove_all(root_ / "proj" / "datas");
    EXPECT_EQ(velk::find_datas_dir(), deep / "resources" / "datas");

    // Beside the executable wins over the working directory.
    fs::create_directories(exe_dir / "datas");
    const auto beside = velk::find_datas_dir();
    fs::remove(exe_dir / "datas");
    EXPECT_EQ(beside, exe_dir / "datas");

    // The cell, once set to a folder, wins over both; it is set once only.
    fs::create_directories(root_ / "res" / "datas");
    velk::set_datas_dir_cell(root_ / "res" / "datas");
    velk::set_datas_dir_cell(root_ / "elsewhere");
    EXPECT_EQ(velk::find_datas_dir(), root_ / "res" / "datas");
    fs::remove_all(root_ / "res");
    EXPECT_EQ(velk::find_datas_dir(), deep / "resources" / "datas");
    // Deep enough that no parent the search looks at lies outside this test's folder.
    const fs::path empty = root_ / "q" / "r" / "s" / "t";
    fs::create_directories(empty);
    fs::current_path(empty);
    EXPECT_EQ(velk::find_datas_dir(), std::nullopt);
}
