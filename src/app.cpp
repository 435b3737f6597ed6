#include "app.hpp"

#include "dispatch.hpp"
#include "failure_hook.hpp"
#include "paths.hpp"
#include "platform/sound.hpp"
#include "process_end.hpp"
#include "shell/assets.hpp"
#include "shell/shell_browser.hpp"
#include "shell/shell_gtk_module.hpp"
#include "state.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace velk {

namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// The reverse-domain identifier the desktop knows the application by.
constexpr std::string_view kIdentifier = "app.velkscanor.desktop";

bool display_present() {
#ifdef _WIN32
    // The Windows window is the browser shell's page in Edge's app mode (see shell_browser.cpp).
    return false;
#endif
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Builds the configuration on a thread of its own with an 8 MiB stack, and waits for it; the
// embedded front end is unpacked there.
platform::AppConfig config_on_big_stack() {
    struct Slot {
        std::optional<platform::AppConfig> config;
    } slot;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kConfigStackBytes);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                ensure_signal_stack();
                auto made = make_app_config();
                if (!made) {
                    std::fprintf(stderr, "failed to create the application configuration: %s\n", made.error().c_str());
                    std::fflush(stderr);
                    std::_Exit(101);
                }
                static_cast<Slot*>(p)->config = std::move(*made);
                return nullptr;
            },
            &slot);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) fatal_failure("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    return std::move(*slot.config);
}

void show_and_focus(platform::Window& window) {
    (void)window.show();
    (void)window.set_focus();
}

}  // namespace

Result<platform::AppConfig> make_app_config() {
    platform::AppConfig config;
    config.product_title = std::string(kProductTitle);
    config.version = std::string(kVersion);
    config.identifier = std::string(kIdentifier);
    config.window = platform::WindowConfig{"main", "index.html", std::string(kProductTitle), 1180, 760, 960, 620};
    auto frontend = assets::load_assets(assets::embedded_files());
    if (!frontend) return std::move(frontend).take_error();
    config.frontend = std::move(*frontend);
    for (const assets::EmbeddedFile& icon : assets::bundle_icons()) {
        auto bytes = assets::brotli_decompress({icon.data, icon.size}, icon.raw_size);
        if (!bytes) return error(std::string(icon.path) + ": " + bytes.error());
        config.bundle_icons.push_back(std::move(*bytes));
    }
    return config;
}

platform::Window* main_window(platform::Shell& app) { return app.window("main"); }

Status setup_app(platform::Shell& app) {
    if (auto res = app.resource_dir()) {
        std::error_code ec;
        const auto datas = *res / "datas";
        if (std::filesystem::is_directory(datas, ec)) set_datas_dir_cell(datas);
    }
    append_update_log("应用启动");

    platform::TrayConfig tray;
    tray.id = "main";
    tray.menu = {{"show", "显示主窗口", true}, {"quit", "退出", true}};
    tray.tooltip = std::string(kProductTitle);
    tray.menu_on_left_click = false;
    tray.on_menu = [](platform::Shell& shell, std::string_view id) { on_tray_menu_event(shell, id); };
    tray.on_icon = [](platform::Shell& shell, const platform::TrayIconEvent& ev) { on_tray_icon_event(shell, ev); };
    auto icon = app.default_window_icon();
    if (!icon) return error("缺少窗口图标");
    tray.icon = std::move(*icon);
    return app.create_tray(std::move(tray));
}

void on_tray_menu_event(platform::Shell& app, std::string_view id) {
    if (id == "show") {
        if (auto* w = main_window(app)) show_and_focus(*w);
    } else if (id == "quit") {
        // An update that finishes after this must not start the program the player has just quit.
        begin_end();
        app.exit(0);
    }
}

void on_tray_icon_event(platform::Shell& app, const platform::TrayIconEvent& event) {
    using Kind = platform::TrayIconEvent::Kind;
    if (event.kind != Kind::Click || event.button != platform::MouseButton::Left ||
        event.state != platform::ButtonState::Up)
        return;
    auto* w = main_window(app);
    if (!w) return;
    const auto visible = w->is_visible();
    if (visible && *visible) (void)w->hide();
    else show_and_focus(*w);
}

void on_main_window_event(platform::Window& window, platform::WindowEvent& event) {
    if (event.kind != platform::WindowEventKind::CloseRequested) return;
    // Closing only hides: the watch and the tray stay alive until "退出".
    event.prevent_close = true;
    (void)window.hide();
}

void run(const RunOptions& options) {
    install_failure_hook();
    // The alarm's loop is not left to be cut off by the end, and no alarm starts once it has begun.
    at_normal_end(platform::end_sound);

    // The shell's services (toasts, autostart; the updater comes with its own commands) are the
    // shell's AppHandle, built with it below.
    platform::ShellHooks hooks;
    hooks.setup = setup_app;
    hooks.on_window_event = on_main_window_event;

    Scanor state = start_state();
    hooks.on_command = [state](CommandCall call) { return dispatch_command(state, std::move(call)); };

    const platform::AppConfig config = config_on_big_stack();

    const platform::GtkModule* gtk = nullptr;
    if (options.shell == ShellChoice::Auto && display_present()) {
        if (auto module = platform::load_gtk_module()) {
            if ((*module)->available()) gtk = *module;
        } else {
            const std::string text = "桌面窗口无法加载（" + module.error() + "），改用浏览器模式";
            std::fprintf(stderr, "velkscanor: %s\n", text.c_str());
            append_update_log(text);
        }
    }
    const platform::RunOutcome outcome = gtk ? gtk->run(config, std::move(hooks))
                                             : platform::run_browser(config, std::move(hooks), options.browser);
    switch (outcome.kind) {
        case platform::RunOutcome::Kind::SetupFailed:
            fatal_failure(outcome.error);
        case platform::RunOutcome::Kind::StartFailed:
            fatal_failure("运行Velkscanor失败: " + outcome.error);
        case platform::RunOutcome::Kind::Exited:
            break;
    }
    // The watch threads end with the process; nothing else needs an orderly shutdown.
    end_process(outcome.status);
}

}  // namespace velk
