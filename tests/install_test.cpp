// The program as a user gets it: `cmake --install` into a temp prefix and the Debian package made
// with CPack. Both lay out the same files; the installed program, started in browser mode from an
// unrelated folder over a temp home, finds the shipped map relative to its executable and registers
// itself, by its installed path, for start at log-on.

#include "process.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velk::testing::run_process;
using velk::testing::TempEnv;

namespace {

// Every regular file of the install, relative to the prefix.
std::set<std::string> expected_files() {
    std::set<std::string> files = {
        "bin/velkscanor",
        "lib/velkscanor/velkscanor-gtk.so",
        "share/applications/velkscanor.desktop",
        "share/doc/velkscanor/changelog.gz",
        "share/doc/velkscanor/copyright",
        "share/icons/hicolor/32x32/apps/velkscanor.png",
        "share/icons/hicolor/128x128/apps/velkscanor.png",
        "share/icons/hicolor/256x256/apps/velkscanor.png",
    };
    for (const auto& entry : fs::directory_iterator(fs::path(VELK_SOURCE_DIR) / "datas"))
        files.insert("share/velkscanor/datas/" + entry.path().filename().string());
    return files;
}

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).generic_string());
    return files;
}

// The width and height in a PNG's header.
std::pair<int, int> png_size(const fs::path& file) {
    const std::string bytes = TempEnv::read_file(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktop_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(TempEnv::read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && line[0] != '#') keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// A program started in browser mode from `cwd`, called over the browser protocol.
class BrowserHost {
public:
    BrowserHost(const std::string& exe, const fs::path& cwd) : app_({exe, "--browser", "--no-open", "--port", "0"}, cwd) {
        const std::string line = app_.pid() > 0 ? app_.read_line() : "";
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) {
            failure_ = "no url line: " + line;
            return;
        }
        token_ = m[2].str();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
        client_->set_read_timeout(60, 0);
    }

    // The reply object of a command, or {"error": why} when the host did not answer.
    nlohmann::json call(const std::string& command, const std::string& args) {
        if (!client_) return {{"error", failure_}};
        const auto reply = client_->Post("/ipc/" + command, {{"X-Velk-Token", token_}}, args, "application/json");
        if (!reply || reply->status != 200) return {{"error", command + " did not answer"}};
        return nlohmann::json::parse(reply->body);
    }

private:
    velk::testing::Running app_;
    std::string failure_;
    std::string token_;
    std::unique_ptr<httplib::Client> client_;
};

void expect_map_found(const nlohmann::json& reply, const std::string& what) {
    ASSERT_EQ(reply.value("ok", false), true) << what << ": " << reply.dump();
    const auto& value = reply["value"];
    EXPECT_NE(value["desc"].get<std::string>().find("星系"), std::string::npos) << what << ": " << value["desc"];
    ASSERT_FALSE(value["servers"].empty()) << what;
    for (const auto& server : value["servers"]) EXPECT_TRUE(server["available"].get<bool>()) << what << ": " << server;
}

class Installed : public testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", (env_.root() / "home").string());
        env_.unset("XDG_CONFIG_HOME");
        fs::create_directories(env_.root() / "home");
        // Deep enough that none of the working-folder candidates reaches outside the temp folder.
        elsewhere_ = env_.root() / "a" / "b" / "c" / "d";
        fs::create_directories(elsewhere_);
    }
    TempEnv env_;
    fs::path elsewhere_;
};

TEST_F(Installed, LaysOutTheFilesAndFindsTheShippedMapFromAnyFolder) {
    const fs::path prefix = env_.root() / "prefix";
    const auto install = run_process({VELK_CMAKE, "--install", VELK_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(files_below(prefix), expected_files());
    EXPECT_TRUE((fs::status(prefix / "bin" / "velkscanor").permissions() & fs::perms::owner_exec) != fs::perms::none);
    for (const auto& [size, px] : std::vector<std::pair<std::string, int>>{{"32x32", 32}, {"128x128", 128}, {"256x256", 256}})
        EXPECT_EQ(png_size(prefix / "share/icons/hicolor" / size / "apps/velkscanor.png"), std::make_pair(px, px)) << size;

    const fs::path entry = prefix / "share/applications/velkscanor.desktop";
    const auto validate = run_process({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validate.status, 0) << validate.out << validate.err;
    EXPECT_EQ(validate.out.find("error:"), std::string::npos) << validate.out;
    const auto keys = desktop_keys(entry);
    for (const char* key : {"Name", "Name[zh_CN]", "Comment", "Comment[zh_CN]"})
        EXPECT_FALSE(keys.count(key) == 0 || keys.at(key).empty()) << key;
    EXPECT_EQ(keys.at("Exec"), "velkscanor");
    EXPECT_EQ(keys.at("Icon"), "velkscanor");
    EXPECT_EQ(keys.at("Categories"), "Game;Utility;");
    EXPECT_EQ(keys.at("StartupWMClass"), "Velkscanor");

    // The installed copy and the build tree's program, neither started from its own folder.
    const std::string installed = (prefix / "bin" / "velkscanor").string();
    {
        BrowserHost host(installed, elsewhere_);
        expect_map_found(host.call("bootstrap", R"({"sde":null})"), "installed");
        // Start at log-on starts the installed copy.
        const auto enabled = host.call("set_autostart", R"({"enabled":true})");
        EXPECT_EQ(enabled, nlohmann::json({{"ok", true}, {"value", true}}));
        const fs::path autostart = env_.root() / "home/.config/autostart/velkscanor.desktop";
        EXPECT_EQ(desktop_keys(autostart)["Exec"], "\"" + installed + "\"");
        const auto check = run_process({"desktop-file-validate", autostart.string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    BrowserHost build_tree(VELKSCANOR_BIN, elsewhere_);
    expect_map_found(build_tree.call("bootstrap", R"({"sde":null})"), "build tree");

    // With a display named, the installed program opens its window module from lib/velkscanor
    // (the display cannot be opened here, so it goes on in browser mode, without complaint).
    env_.set("DISPLAY", ":97");
    env_.unset("WAYLAND_DISPLAY");
    const fs::path err = env_.root() / "stderr.txt";
    {
        velk::testing::Running app({installed, "--no-open", "--port", "0"}, elsewhere_, err);
        ASSERT_GT(app.pid(), 0);
        EXPECT_EQ(app.read_line().rfind("url: ", 0), 0u);
        const std::string maps = TempEnv::read_file("/proc/" + std::to_string(app.pid()) + "/maps");
        EXPECT_NE(maps.find((prefix / "lib/velkscanor/velkscanor-gtk.so").string()), std::string::npos);
    }
    EXPECT_EQ(TempEnv::read_file(err).find("桌面窗口无法加载"), std::string::npos) << TempEnv::read_file(err);
}

// The fields and file list of a built package, one test so that the package is built once.
TEST_F(Installed, DebianPackage) {
    const fs::path out = env_.root() / "package";
    const auto cpack = run_process({VELK_CPACK, "--config", VELK_BUILD_DIR "/CPackConfig.cmake", "-B", out.string()});
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    const fs::path deb = out / ("velkscanor_" VELK_PROJECT_VERSION "_amd64.deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << cpack.out;

    const auto fields = run_process({"dpkg-deb", "--field", deb.string()});
    ASSERT_EQ(fields.status, 0) << fields.err;
    std::map<std::string, std::string> control;
    std::istringstream in(fields.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line[0] != ' ') control[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(control["Package"], "velkscanor");
    EXPECT_EQ(control["Version"], VELK_PROJECT_VERSION);
    EXPECT_EQ(control["Architecture"], "amd64");
    EXPECT_EQ(control["Section"], "utils");
    EXPECT_FALSE(control["Maintainer"].empty());
    EXPECT_FALSE(control["Description"].empty());
    // Depends is worked out from the linked libraries, with their minimum versions.
    for (const char* lib : {"libc6 (>=", "libsqlite3-0 (>=", "libsodium23 (>=", "libwebkit2gtk-4.1-0 (>=", "libicu"})
        EXPECT_NE(control["Depends"].find(lib), std::string::npos) << lib << " in " << control["Depends"];

    // The install layout below /usr, owned by root, with the usual modes.
    const auto contents = run_process({"dpkg-deb", "--contents", deb.string()});
    ASSERT_EQ(contents.status, 0) << contents.err;
    std::set<std::string> files;
    std::istringstream list(contents.out);
    while (std::getline(list, line)) {
        std::istringstream row(line);
        std::string mode, owner, size, date, time, path;
        row >> mode >> owner >> size >> date >> time >> path;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] == 'd') continue;
        ASSERT_EQ(path.rfind("./usr/", 0), 0u) << line;
        path = path.substr(6);
        EXPECT_EQ(mode, path == "bin/velkscanor" ? "-rwxr-xr-x" : "-rw-r--r--") << line;
        files.insert(path);
    }
    EXPECT_EQ(files, expected_files());

    const auto lintian = run_process({"lintian", "--fail-on", "error", deb.string()});
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    EXPECT_EQ(("\n" + lintian.out).find("\nE: "), std::string::npos) << lintian.out;
}

}  // namespace
