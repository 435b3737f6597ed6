// The real velkscanor started as the end-to-end tests start it: --browser --no-open, with a temp
// APPDATA. It prints one url line once it answers and honours --port; the command line's other
// forms (--version, --help, a bad port, an unknown argument) answer with their text and status.

#include "process.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using velk::testing::Running;

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(AppEntry, BrowserModePrintsTheAddressAndAnswersAtIt) {
    velk::testing::TempEnv env;
    env.set("HOME", env.root().string());
    const int port = free_port();
    Running app({VELKSCANOR_BIN, "--browser", "--no-open", "--port", std::to_string(port)});
    ASSERT_GT(app.pid(), 0);
    const std::string line = app.read_line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(url: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
        << line;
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
            EXPECT_NE(done.err.find(c.err_part), std::string::npos) << what << ": " << done.err;
        }
    }
}

}  // namespace
