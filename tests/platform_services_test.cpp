// The Linux desktop services: the XDG autostart entry and toasts. On Windows the entry is the Run
// key, tested apart (it is shared with the rest of the Wine prefix); toasts fail there the same
// way without the tray.

#include "platform/autostart.hpp"
#include "platform/executable.hpp"
#include "platform/notify.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk {
namespace {

using testing::TempEnv;
namespace fs = std::filesystem;
constexpr const char* kRunKey = "Windows registers autostart in the Run key, not an XDG file";

TEST(Autostart, RegisterQueryRemoveRoundTrip) {
    VELK_SKIP_ON_WINDOWS(kRunKey);
    TempEnv env;
    env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
    const fs::path file = env.root() / "config" / "autostart" / "velkscanor.desktop";
    ASSERT_EQ(platform::autostart_file(), file);

    auto before = platform::autostart_registered();
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_FALSE(*before);

    ASSERT_TRUE(platform::autostart_register().ok());
    auto after = platform::autostart_registered();
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(*after);
    const std::string text = TempEnv::read_file(file);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    const fs::path exe = platform::executable_path();
    EXPECT_NE(text.find("\nExec=\"" + exe.string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

    // Registering twice leaves one entry; removing twice is no failure.
    ASSERT_TRUE(platform::autostart_register().ok());
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    ASSERT_TRUE(platform::autostart_remove().ok());
    EXPECT_FALSE(*platform::autostart_registered());
    EXPECT_TRUE(platform::autostart_remove().ok());
}

TEST(Autostart, FallsBackToHomeConfigAndFailsWithoutAHome) {
    VELK_SKIP_ON_WINDOWS(kRunKey);
    TempEnv env;
    env.set("HOME", env.root().string());
    env.set("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
    EXPECT_EQ(platform::autostart_file(), env.root() / ".config" / "autostart" / "velkscanor.desktop");
    ASSERT_TRUE(platform::autostart_register().ok());
    EXPECT_TRUE(fs::exists(env.root() / ".config" / "autostart" / "velkscanor.desktop"));

    env.unset("XDG_CONFIG_HOME");
    env.unset("HOME");
    EXPECT_EQ(platform::autostart_file(), std::nullopt);
    EXPECT_FALSE(platform::autostart_register().ok());
    EXPECT_FALSE(platform::autostart_registered().ok());
}

TEST(Autostart, AnUnwritableFolderIsReportedAsFailure) {
    VELK_SKIP_ON_WINDOWS(kRunKey);
    TempEnv env;
    env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
    // A file where the autostart folder belongs cannot be replaced by a folder.
    fs::create_directories(env.root() / "config");
    std::ofstream(env.root() / "config" / "autostart") << "x";
    const Status status = platform::autostart_register();
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().empty());
}

TEST(Notify, WithoutANotificationServiceTheFailureIsReturned) {
    TempEnv env;
    // No session bus to reach: neither an address, nor a runtime folder holding one, nor a display.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (env.root() / "no-bus").string());
    env.set("XDG_RUNTIME_DIR", env.root().string());
    env.unset("DISPLAY");
#ifdef _WIN32
    // On Windows the service is the taskbar: the desktop suites run stand-in taskbars on the same
    // desktop, and while one is up a balloon can be shown.
    const auto taskbar_up = [] { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; };
    const bool taskbar_before = taskbar_up();
#endif
    const Status status = platform::show_notification("⚠ 敌情：马上到", "3-DMQT · 2 跳");
#ifdef _WIN32
    if (taskbar_before || taskbar_up()) GTEST_SKIP() << "a taskbar of another suite is up on this desktop";
#endif
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(status.error().empty());
}

}  // namespace
}  // namespace velk
