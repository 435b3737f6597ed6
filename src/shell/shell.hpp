#pragma once
// The desktop shell: one window showing the embedded front end, a tray icon, and the transport
// that carries the page's commands to the host and events back. Two back ends share this
// interface: gtk (a GTK window with WebKitGTK) and browser (a loopback HTTP server for any browser).

#include "app_handle.hpp"
#include "dispatch.hpp"
#include "shell/assets.hpp"
#include "platform/autostart.hpp"
#include "platform/notify.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

struct WindowConfig {
    std::string label;
    std::string page;  // entry page of the embedded front end
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

// The application configuration, fixed at build time.
struct AppConfig {
    std::string product_title;
    std::string version;
    std::string identifier;
    WindowConfig window;
    assets::AssetTable frontend;
    // Encoded images (PNG, ICO); the default window icon comes from them.
    std::vector<std::string> bundle_icons;
};

// An encoded image.
struct Image {
    std::string bytes;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Result<bool> is_visible() const = 0;
};

enum class WindowEventKind { CloseRequested, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    // Set by the handler to keep the window open on a close request.
    bool prevent_close = false;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

class Shell;

struct TrayConfig {
    std::string id;
    std::vector<MenuItem> menu;
    std::string tooltip;
    bool menu_on_left_click = false;
    std::function<void(Shell&, std::string_view item_id)> on_menu;
    std::function<void(Shell&, const TrayIconEvent&)> on_icon;
    Image icon;
};

// What the host's code sees of a running shell. Window and tray calls belong on the event-loop
// thread; emit, notify and exit may come from any thread.
class Shell : public AppHandle {
public:
    // The window with this label, or none.
    virtual Window* window(std::string_view label) = 0;
    // The folder the shipped resources sit in (next to the executable).
    virtual Result<std::filesystem::path> resource_dir() const;
    // The application's default window icon, none when the build carries no usable icon.
    virtual std::optional<Image> default_window_icon() const = 0;
    virtual Status create_tray(TrayConfig tray) = 0;

    Status notify(std::string_view title, std::string_view body) override { return show_notification(title, body); }
    Status autostart_enable() override { return autostart_register(); }
    Status autostart_disable() override { return autostart_remove(); }
    Result<bool> autostart_is_enabled() override { return autostart_registered(); }
};

// The hooks the application registers before the shell starts.
struct ShellHooks {
    // Runs once on the loop thread when the loop is ready; an error aborts start-up.
    std::function<Status(Shell&)> setup;
    std::function<void(Window&, WindowEvent&)> on_window_event;
    // Answers a page command; false leaves the call unanswered and the shell answers
    // "Command {name} not found".
    std::function<bool(CommandCall)> on_command;
};

// How a shell's run ended.
struct RunOutcome {
    enum class Kind { Exited, SetupFailed, StartFailed };
    Kind kind = Kind::Exited;
    int status = 0;  // for Exited
    std::string error;  // for the failures
};

// The shell's own command for the page: the application version.
inline constexpr std::string_view kVersionCommand = "plugin:app|version";

struct BrowserOptions {
    std::uint16_t port = 0;  // 0: any free port
    bool open_browser = true;
};

// Runs the browser back end on this thread until exit.
RunOutcome run_browser(const AppConfig& config, ShellHooks hooks, BrowserOptions options);

}  // namespace velk::platform
