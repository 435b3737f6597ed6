// The real velkscanor with its desktop window, under a virtual X server (run through xvfb-run):
// the window's title, size, minimum size and class, the page reaching the host (its bootstrap line in
// update.log), and a close request hiding the window while the process lives on.

#include "temp_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool wait_until(std::chrono::seconds limit, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string window_name(Display* dpy, Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(dpy, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

// The first window below root whose name is the given title.
std::optional<Window> find_window(Display* dpy, Window root, const std::string& title) {
    Window parent_ret = 0, root_ret = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, root, &root_ret, &parent_ret, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) {
        if (window_name(dpy, children[i]) == title) found = children[i];
        else found = find_window(dpy, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

int map_state(Display* dpy, Window w) {
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, w, &attr)) return -1;
    return attr.map_state;
}

class Process {
public:
    explicit Process(const std::string& exe) {
        std::string prog = exe;
        char* argv[] = {prog.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Process() {
        if (pid_ > 0 && alive()) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    bool alive() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

TEST(GtkShell, OpensTheWindowBootstrapsThePageAndHidesOnClose) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    velk::testing::TempEnv env;
    env.set("HOME", env.root().string());
    env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
    const auto log_file = env.root() / "appdata" / "eve-scanor" / "update.log";

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // A window that goes away mid-query is a test failure, not the end of the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Started through a link of another name: the window class must not follow it.
    const auto link = env.root() / "scanor-link";
    std::filesystem::create_symlink(VELKSCANOR_BIN, link);
    Process app(link.string());
    ASSERT_TRUE(app.started());

    std::optional<Window> win;
    ASSERT_TRUE(wait_until(std::chrono::seconds(60), [&] {
        win = find_window(dpy, DefaultRootWindow(dpy), "Velkscanor");
        return win && map_state(dpy, *win) == IsViewable;
    })) << "no visible window titled Velkscanor";

    XWindowAttributes attr{};
    ASSERT_TRUE(XGetWindowAttributes(dpy, *win, &attr));
    EXPECT_EQ(attr.width, 1180);
    EXPECT_EQ(attr.height, 760);
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(dpy, *win, &hints, &supplied));
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 960);
    EXPECT_EQ(hints.min_height, 620);

    // The desktop entry's StartupWMClass names this window's class.
    XClassHint cls{};
    ASSERT_TRUE(XGetClassHint(dpy, *win, &cls));
    const std::string res_class = cls.res_class ? cls.res_class : "";
    XFree(cls.res_name);
    XFree(cls.res_class);
    const std::string entry = velk::testing::TempEnv::read_file(VELK_SOURCE_DIR "/packaging/velkscanor.desktop");
    EXPECT_NE(entry.find("\nStartupWMClass=" + res_class + "\n"), std::string::npos) << res_class;

    // The page loaded from the embedded files, found the message handler and called bootstrap.
    EXPECT_TRUE(wait_until(std::chrono::seconds(60), [&] {
        return velk::testing::TempEnv::read_file(log_file).find("] bootstrap: ") != std::string::npos;
    })) << velk::testing::TempEnv::read_file(log_file);
    EXPECT_NE(velk::testing::TempEnv::read_file(log_file).find("] 应用启动\n"), std::string::npos);

    // What the title-bar close button sends.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *win;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, *win, False, NoEventMask, &close);
    XFlush(dpy);

    EXPECT_TRUE(wait_until(std::chrono::seconds(10), [&] { return map_state(dpy, *win) == IsUnmapped; }))
        << "the window stayed on screen";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(app.alive()) << "closing the window ended the program";
    EXPECT_NE(map_state(dpy, *win), -1) << "the window was destroyed rather than hidden";
    XCloseDisplay(dpy);
}

}  // namespace
