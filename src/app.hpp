#pragma once
// The application's entry and the shell hooks: start-up order, the window, the tray and the
// close-to-tray rule.

#include "shell/shell.hpp"
#include "result.hpp"
#include "version.hpp"

#include <string_view>

namespace velk {

inline constexpr std::string_view kProductTitle = "Velkscanor";

enum class ShellChoice {
    Auto,  // gtk when a display is there, the browser otherwise
    Browser,
};

struct RunOptions {
    ShellChoice shell = ShellChoice::Auto;
    platform::BrowserOptions browser;
};

// Starts everything and runs the event loop; the process ends from inside (the tray's quit item,
// or a fatal failure), so this does not return.
[[noreturn]] void run(const RunOptions& options);

// The configuration fixed at build time: titles, the window, the embedded front end and icons.
Result<platform::AppConfig> make_app_config();

// Runs once when the shell's loop is ready: data-folder cell, start-up log line, tray.
Status setup_app(platform::Shell& app);

platform::Window* main_window(platform::Shell& app);
void on_tray_menu_event(platform::Shell& app, std::string_view id);
void on_tray_icon_event(platform::Shell& app, const platform::TrayIconEvent& event);
void on_main_window_event(platform::Window& window, platform::WindowEvent& event);

}  // namespace velk
