// The failure hook: every kind of unrecoverable failure leaves one "PANIC: " entry and ends the
// process, with nothing on standard error. Each case runs in a child process.

#include "failure_hook.hpp"
#include "temp_env.hpp"
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk {
namespace {

using testing::TempEnv;

// How a fatal fault ends the process and what it logs: a signal on Linux, the unhandled-exception
// filter with the failure status on Windows.
#ifdef _WIN32
const ::testing::ExitedWithCode kFaultEnd(101);
const std::string kFaultEntry = "PANIC: fatal exception 0xC0000005";
const std::string kOverflowEntry = "PANIC: fatal exception 0xC00000FD";
void fault() { RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr); }
// Wine's ntdll names itself with this export.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
void reread_time_zone() { _tzset(); }
#else
const ::testing::KilledBySignal kFaultEnd(SIGSEGV);
const std::string kFaultEntry = "PANIC: fatal signal SIGSEGV (Segmentation fault)";
const std::string kOverflowEntry = kFaultEntry;
void fault() { std::raise(SIGSEGV); }
bool under_wine() { return false; }
void reread_time_zone() { ::tzset(); }
#endif

std::vector<std::string> log_lines(const TempEnv& env) {
    std::istringstream in(TempEnv::read_file(env.root() / "appdata" / "eve-scanor" / "update.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The one entry the child left, without its time stamp.
std::string only_panic_entry(const TempEnv& env) {
    auto lines = log_lines(env);
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return "";
    const auto pos = lines[0].find("] ");
    EXPECT_EQ(lines[0].front(), '[');
    return pos == std::string::npos ? lines[0] : lines[0].substr(pos + 2);
}

// Recurses until the stack runs out; the limit only keeps the compiler from calling it endless.
[[gnu::noinline]] int recurse(long long depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth > (1LL << 40)) return pad[0];
    return recurse(depth + 1) + pad[0];
}

class FailureHookTest : public ::testing::Test {
protected:
    // Windows starts each death test's child afresh, fixture and all; the child takes its parent's
    // folder, which reaches it through the environment.
    FailureHookTest() { env.set("VELK_DEATH_TEST_ROOT", env.root().string()); }
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    TempEnv env = made_by_parent() ? TempEnv(*made_by_parent()) : TempEnv();

    static std::optional<std::filesystem::path> made_by_parent() {
        const auto root = testing::get_env("VELK_DEATH_TEST_ROOT");
        return root ? std::optional<std::filesystem::path>(*root) : std::nullopt;
    }
};

TEST_F(FailureHookTest, UncaughtExceptionInAnyThread) {
    EXPECT_EXIT(
        {
            install_failure_hook();
            std::thread([] { throw std::runtime_error("boom"); }).join();
        },
        ::testing::ExitedWithCode(101), "^$");
    EXPECT_EQ(only_panic_entry(env), "PANIC: uncaught exception: boom");
}

// The handler stamps its entry without the C library's time-zone code; the stamp must still be the
// local time, here in a zone eight hours east of UTC.
TEST_F(FailureHookTest, FatalSignal) {
    const auto old_tz = testing::get_env("TZ");
    testing::set_env("TZ", "CST-8");
    reread_time_zone();
    const std::time_t before = std::time(nullptr);
    EXPECT_EXIT(
        {
            install_failure_hook();
            fault();
        },
        kFaultEnd, "^$");
    const std::time_t after = std::time(nullptr);
    const auto lines = log_lines(env);
    ASSERT_EQ(lines.size(), 1u);
    std::tm stamp{};
    std::istringstream in(lines[0]);
    in >> std::get_time(&stamp, "[%Y-%m-%d %H:%M:%S]");
    ASSERT_FALSE(in.fail()) << lines[0];
    stamp.tm_isdst = 0;
    const std::time_t logged = std::mktime(&stamp);
    testing::restore_env("TZ", old_tz);
    reread_time_zone();
    EXPECT_GE(logged, before - 1) << lines[0];
    EXPECT_LE(logged, after + 1) << lines[0];
    EXPECT_EQ(only_panic_entry(env), kFaultEntry);
}

TEST_F(FailureHookTest, StackOverflowOnTheMainThreadAndOnAWorker) {
    // Wine does not keep the guaranteed stack for the handler: the overflowing process hangs.
    if (under_wine()) GTEST_SKIP() << "Wine hangs on a stack overflow instead of running the exception filter";
    EXPECT_EXIT(
        {
            install_failure_hook();
            recurse(0);
        },
        kFaultEnd, "^$");
    EXPECT_EQ(only_panic_entry(env), kOverflowEntry);

    std::filesystem::remove(env.root() / "appdata" / "eve-scanor" / "update.log");
    EXPECT_EXIT(
        {
            install_failure_hook();
            WorkerPool pool(1);
            pool.submit([] { return recurse(0); }).get();
        },
        kFaultEnd, "^$");
    EXPECT_EQ(only_panic_entry(env), kOverflowEntry);
}

TEST_F(FailureHookTest, FatalFailureWithItsMessage) {
    EXPECT_EXIT(fatal_failure("运行Velkscanor失败: 缺少窗口图标"), ::testing::ExitedWithCode(101), "^$");
    const std::string entry = only_panic_entry(env);
    EXPECT_TRUE(entry.starts_with("PANIC: 运行Velkscanor失败: 缺少窗口图标 (at ")) << entry;
    EXPECT_NE(entry.find("failure_hook_test.cpp:"), std::string::npos) << entry;
}

}  // namespace
}  // namespace velk
