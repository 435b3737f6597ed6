// The real velkscanor started as the end-to-end tests start it: --browser --no-open, with a temp
// APPDATA. It prints one url line once it answers and honours --port; the command line's other
// forms (--version, --help, a bad port, an unknown argument) answer with their text and status.
// Browser mode maps no GTK or WebKit code, and is what the program falls back to when the window's
// module is missing or cannot be loaded.

#include "process.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using velk::testing::Running;

const std::regex kUrlLine(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");

// The lines of a running process's memory map that belong to GTK, WebKit or the window's module
// (none on Windows, whose program has no such code).
std::vector<std::string> gtk_mappings([[maybe_unused]] int pid) {
#ifdef _WIN32
    return {};
#else
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> found;
    for (std::string line; std::getline(maps, line);) {
        for (const char* lib : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "velkscanor-gtk"}) {
            if (line.find(lib) != std::string::npos) found.push_back(line);
        }
    }
    return found;
#endif
}

// A loopback port that was free a moment ago.
int free_port() {
    const auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
#ifdef _WIN32
    ::closesocket(fd);  // the HTTP library has started Winsock already
#else
    ::close(fd);
#endif
    return ntohs(addr.sin_port);
}

// Standard error as Linux writes it: the Windows C runtime writes a line feed as CR LF there.
std::string lf_lines(std::string text) {
    std::erase(text, '\r');
    return text;
}

TEST(AppEntry, BrowserModePrintsTheAddressAndAnswersAtIt) {
    velk::testing::TempEnv env;
    env.set("HOME", env.root().string());
    const int port = free_port();
    Running app({VELKSCANOR_BIN, "--browser", "--no-open", "--port", std::to_string(port)});
    ASSERT_GT(app.pid(), 0);
    const std::string line = app.read_line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kUrlLine)) << line;
    EXPECT_EQ(std::stoi(m[1]), port);

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto reply = client.Post("/ipc/snapshot", {{"X-Velk-Token", m[2].str()}}, "{}", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(nlohmann::json::parse(reply->body)["value"]["desc"], "未加载词典");
    EXPECT_NE(velk::testing::TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log").find("应用启动"),
              std::string::npos);
    EXPECT_EQ(gtk_mappings(app.pid()), std::vector<std::string>{});
}

// A display is named, but the window's module is not beside the executable, or is no module: the
// program says so and serves the page in browser mode, with no GTK or WebKit mapped.
TEST(AppEntry, FallsBackToBrowserModeWithoutTheWindowModule) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows program has no window module to fall back from";
#endif
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"no module", nullptr},
        {"a broken module", "not a shared object"},
    };
    for (const auto& [what, module_text] : cases) {
        velk::testing::TempEnv env;
        env.set("HOME", env.root().string());
        env.set("DISPLAY", ":97");
        env.unset("WAYLAND_DISPLAY");
        const std::filesystem::path bin = env.root() / "bin" / "velkscanor";
        std::filesystem::create_directories(bin.parent_path());
        std::filesystem::copy_file(VELKSCANOR_BIN, bin);
        if (module_text) std::ofstream(bin.parent_path() / "velkscanor-gtk.so") << module_text;
        const std::filesystem::path err = env.root() / "stderr.txt";

        {
            Running app({bin.string(), "--no-open", "--port", "0"}, {}, err);
            ASSERT_GT(app.pid(), 0) << what;
            const std::string line = app.read_line();
            EXPECT_TRUE(std::regex_match(line, kUrlLine)) << what << ": " << line;
            EXPECT_EQ(gtk_mappings(app.pid()), std::vector<std::string>{}) << what;
        }
        const std::string said = velk::testing::TempEnv::read_file(err);
        for (const char* part : {"桌面窗口无法加载", "velkscanor-gtk.so", "改用浏览器模式"}) {
            EXPECT_NE(said.find(part), std::string::npos) << what << ": " << said;
        }
        EXPECT_NE(velk::testing::TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log")
                      .find("改用浏览器模式"),
                  std::string::npos)
            << what;
    }
}

// The command line: what each form prints, where, and the exit status.
TEST(AppEntry, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_prefix;  // standard output starts with this
        std::string err_part;    // standard error holds this ("" = stays empty)
    };
    const std::string usage = "usage: velkscanor [--browser] [--port N] [--no-open]\n";
    const std::vector<Case> cases = {
        {{"--version"}, 0, "velkscanor " VELK_PROJECT_VERSION "\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"--browser", "--help"}, 0, usage, ""},
        {{"--bogus"}, 2, "", "unknown argument \"--bogus\"\n" + usage},
        {{"--browser", "extra"}, 2, "", usage},
        {{"--port"}, 2, "", usage},
        {{"--port", "-1"}, 2, "", "--port wants a number from 0 to 65535"},
        {{"--port", "65536"}, 2, "", "--port wants a number"},
        {{"--port", "80a"}, 2, "", "--port wants a number"},
        {{"--port", ""}, 2, "", "--port wants a number"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {VELKSCANOR_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto done = velk::testing::run_process(args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(done.status, c.status) << what;
        EXPECT_EQ(done.out.rfind(c.out_prefix, 0), 0u) << what << ": " << done.out;
        if (c.out_prefix.empty()) {
            EXPECT_EQ(done.out, "") << what;
        }
        if (c.err_part.empty()) {
            EXPECT_EQ(done.err, "") << what;
        } else {
            EXPECT_NE(lf_lines(done.err).find(c.err_part), std::string::npos) << what << ": " << done.err;
        }
    }
}

}  // namespace
