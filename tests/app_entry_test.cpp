// The real velkscanor started as the end-to-end tests start it: --browser --no-open, with a temp
// APPDATA. It prints one url line once it answers, honours --port and refuses a bad one.

#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Started {
    pid_t pid = -1;
    int out = -1;  // the program's standard output
};

Started start(std::vector<std::string> args) {
    args.insert(args.begin(), VELKSCANOR_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    Started s;
    if (posix_spawn(&s.pid, VELKSCANOR_BIN, &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    s.out = pipe_fds[0];
    return s;
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

void stop(const Started& s) {
    ::kill(s.pid, SIGTERM);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    ::close(s.out);
}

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
    const Started app = start({"--browser", "--no-open", "--port", std::to_string(port)});
    ASSERT_GT(app.pid, 0);
    const std::string line = read_line(app.out);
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
    stop(app);
}

TEST(AppEntry, RefusesABadPort) {
    for (const char* bad : {"-1", "65536", "80a", ""}) {
        const Started app = start({"--browser", "--no-open", "--port", bad});
        ASSERT_GT(app.pid, 0);
        int status = 0;
        ::waitpid(app.pid, &status, 0);
        ::close(app.out);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
}

}  // namespace
