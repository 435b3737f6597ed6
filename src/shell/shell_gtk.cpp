// The gtk back end: a GtkWindow holding a WebKitWebView. The page's files come from the custom
// scheme velk:// (registered secure and CORS-enabled, so module scripts load); the page posts
// {id, cmd, args} to the script message handler "velk"; answers and events go back by evaluating
// window.__velk_resolve(id, ok, value) and window.__velk_emit(name, payload).

#include "shell/shell_gtk_module.hpp"

#include "app.hpp"
#include "json_read.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

namespace velk::platform {

namespace {

// The scheme name the page's files are served under; together with kPageOrigin it also decides
// which page may post messages to the host.
constexpr const char* kScheme = "velk";
constexpr const char* kMessageHandler = "velk";
// Prefix that on_script_message requires of the view's current URI before it accepts a call, and
// the base that run joins with the configured page to load.
constexpr const char* kPageOrigin = "velk://localhost/";

// Deleter for GPtr: drops one GObject reference and tolerates null, so an empty GPtr can be
// returned and destroyed freely.
template <class T>
struct GObjectUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

// Runs a function on the loop thread (at once when already there).
void on_loop(std::function<void()> fn) {
    // The function is moved to the heap because GLib holds only a void pointer; the destroy
    // callback below deletes it once the source is done, whether it ran at once or was queued.
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            // Removing the source makes each queued function run exactly once.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A render node the web process could draw with.
bool gpu_present() {
    // The error_code overload keeps a missing or unreadable /dev/dri from throwing; the loop then
    // sees no entries and the function reports no GPU.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        // rfind with position 0 is a prefix test: "renderD128" matches, "card0" does not.
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

// Returns null when the loader rejects the bytes at write or close, or yields no pixbuf, so
// callers can skip unreadable images.
GPtr<GdkPixbuf> decode_image(const std::string& bytes) {
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                 nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return nullptr;
    GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pix) return nullptr;
    // The pixbuf belongs to the loader, which is unreferenced when this function returns; the
    // extra reference keeps it alive inside the returned GPtr.
    g_object_ref(pix);
    return GPtr<GdkPixbuf>(pix);
}

class GtkShell;

// Wraps the shell's toplevel without owning it; every call acts directly on that GtkWindow.
class GtkMainWindow final : public Window {
public:
    GtkMainWindow(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}
    std::string_view label() const override { return label_; }
    Status show() override {
        gtk_widget_show(GTK_WIDGET(window_));
        return {};
    }
    Status hide() override {
        gtk_widget_hide(GTK_WIDGET(window_));
        return {};
    }
    Status set_focus() override {
        gtk_window_present(window_);
        return {};
    }
    Result<bool> is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

private:
    std::string label_;
    GtkWindow* window_;
};

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
public:
    // Only a reference to the configuration is kept, so it must outlive the shell; serve_asset
    // hands out its asset bytes without copying.
    GtkShell(const AppConfig& config, ShellHooks hooks) : config_(config), hooks_(std::move(hooks)) {}

    // Releases the reference each status icon was created with in create_tray.
    ~GtkShell() override {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        for (GtkStatusIcon* icon : tray_icons_) g_object_unref(icon);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // Order matters: icons first so the window picks up the default icon list, the scheme and
    // message handler before the view loads the page, the setup hook after the window is shown,
    // and gtk_main last, blocking until exit quits it.
    RunOutcome run() {
        for (const std::string& bytes : config_.bundle_icons) {
            if (auto pix = decode_image(bytes)) icons_.push_back(std::move(pix));
        }
        // Largest first: the default window icon is the sharpest one.
        std::sort(icons_.begin(), icons_.end(), [](const auto& a, const auto& b) {
            // Sorted by width descending, e.g. widths 16, 256, 48 become 256, 48, 16, so front()
            // in default_window_icon is the 256-wide one.
            return gdk_pixbuf_get_width(a.get()) > gdk_pixbuf_get_width(b.get());
        });
        if (!icons_.empty()) {
            GList* list = nullptr;
            // The list only borrows the pixbufs held in icons_; g_list_free below frees the list
            // nodes, not the images.
            for (auto& pix : icons_) list = g_list_append(list, pix.get());
            gtk_window_set_default_icon_list(list);
            g_list_free(list);
        }

        WebKitWebContext* context = webkit_web_context_get_default();
        // One page that never navigates: the smallest cache model.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // The shell is passed as a raw pointer with no destroy function, so requests reaching
        // serve_asset rely on this shell still existing.
        webkit_web_context_register_uri_scheme(context, kScheme, &GtkShell::serve_asset, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Connected on the detailed signal for the "velk" handler; if registration then fails, the
        // content manager is dropped and run ends before any window exists.
        g_signal_connect(content, "script-message-received::velk", G_CALLBACK(&GtkShell::on_script_message), this);
        if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
            g_object_unref(content);
            return {RunOutcome::Kind::StartFailed, 0, "cannot register the page's message handler"};
        }

        const WindowConfig& wc = config_.window;
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window_, wc.title.c_str());
        gtk_window_set_default_size(window_, wc.width, wc.height);
        // Only the minimum size is applied; the other hint fields are ignored because the mask
        // names GDK_HINT_MIN_SIZE alone.
        GdkGeometry hints{};
        hints.min_width = wc.min_width;
        hints.min_height = wc.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
        main_window_ = std::make_unique<GtkMainWindow>(wc.label, window_);

        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
        g_object_unref(content);  // the view holds it
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        // No back-forward cache for a page that is never left; without a GPU, compositing in
        // software costs memory and gains nothing.
        webkit_settings_set_enable_page_cache(settings, FALSE);
        if (!gpu_present())
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        const std::string page = kPageOrigin + wc.page;
        webkit_web_view_load_uri(view_, page.c_str());
        gtk_widget_show_all(GTK_WIDGET(window_));

        // A failing setup hook ends run with SetupFailed before gtk_main is entered.
        if (hooks_.setup) {
            if (Status s = hooks_.setup(*this); !s) return {RunOutcome::Kind::SetupFailed, 0, s.error()};
        }
        gtk_main();
        // exit_status_ holds the status given to the exit call that quit the loop.
        return {RunOutcome::Kind::Exited, exit_status_, {}};
    }

    // The name is encoded as a JSON string, and the guard makes the script a no-op while the page
    // has not yet defined window.__velk_emit.
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::string js = "window.__velk_emit&&window.__velk_emit(" + dump_compact(Json(std::string(name))) + "," +
                         dump_compact(payload) + ")";
        // The script is evaluated later on the loop thread; the weak pointer turns it into a no-op
        // if the shell is gone by then.
        std::weak_ptr<GtkShell> weak = weak_from_this();
        on_loop([weak, js = std::move(js)] {
            if (auto self = weak.lock()) self->evaluate(js);
        });
    }

    void exit(int status) override {
        std::weak_ptr<GtkShell> weak = weak_from_this();
        // exiting_ ensures only the first exit call sets the status and quits the loop; later
        // calls are ignored.
        on_loop([weak, status] {
            auto self = weak.lock();
            if (!self || self->exiting_) return;
            self->exiting_ = true;
            self->exit_status_ = status;
            gtk_main_quit();
        });
    }

    // Only the main window is known: any other label, or any label before run creates the window,
    // gives null.
    Window* window(std::string_view label) override {
        return main_window_ && main_window_->label() == label ? main_window_.get() : nullptr;
    }

    // Encodes the largest decoded icon as PNG on each call; nullopt when no bundle icon decoded or
    // encoding fails.
    std::optional<Image> default_window_icon() const override {
        if (icons_.empty()) return std::nullopt;
        gchar* buf = nullptr;
        gsize len = 0;
        if (!gdk_pixbuf_save_to_buffer(icons_.front().get(), &buf, &len, "png", nullptr, nullptr)) return std::nullopt;
        Image img{std::string(buf, len)};
        g_free(buf);
        return img;
    }

    // An unreadable icon fails the call before any menu or status icon is created.
    Status create_tray(TrayConfig tray) override {
        auto pix = decode_image(tray.icon.bytes);
        if (!pix) return error("tray icon image cannot be read");
        auto entry = std::make_unique<Tray>();
        entry->shell = this;
        entry->config = std::move(tray);
        entry->menu = GTK_MENU(gtk_menu_new());
        for (const MenuItem& item : entry->config.menu) {
            GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(w, item.enabled);
            // Each item carries its own id string, freed by GLib together with the widget, for
            // on_menu_item to read back.
            g_object_set_data_full(G_OBJECT(w), "velk-id", g_strdup(item.id.c_str()), g_free);
            // entry.get() stays valid after the move into trays_ because the Tray lives on the
            // heap, not inside the vector.
            g_signal_connect(w, "activate", G_CALLBACK(&GtkShell::on_menu_item), entry.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(entry->menu), w);
        }
        gtk_widget_show_all(GTK_WIDGET(entry->menu));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pix.get());
        gtk_status_icon_set_tooltip_text(icon, entry->config.tooltip.c_str());
        gtk_status_icon_set_title(icon, entry->config.tooltip.c_str());
        gtk_status_icon_set_name(icon, entry->config.id.c_str());
        gtk_status_icon_set_visible(icon, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_signal_connect(icon, "button-press-event", G_CALLBACK(&GtkShell::on_tray_button), entry.get());
        g_signal_connect(icon, "button-release-event", G_CALLBACK(&GtkShell::on_tray_button), entry.get());
        g_signal_connect(icon, "popup-menu", G_CALLBACK(&GtkShell::on_tray_popup), entry.get());
        tray_icons_.push_back(icon);
        trays_.push_back(std::move(entry));
        return {};
    }

private:
    // Per-tray user data for the menu and icon signal handlers; shell is the owning GtkShell, so
    // handlers can pass it to the tray's callbacks.
    struct Tray {
        GtkShell* shell = nullptr;
        TrayConfig config;
        GtkMenu* menu = nullptr;
    };

    // Nothing happens before run creates the view; the script's result and errors are discarded
    // because no callback is given.
    void evaluate(const std::string& js) {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // A request with no path is looked up as "/"; an unknown path is finished with a not-found GIO
    // error.
    static void serve_asset(WebKitURISchemeRequest* request, gpointer user) {
        auto* self = static_cast<GtkShell*>(user);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const assets::Asset* asset = self->config_.frontend.find(path ? path : "/");
        if (!asset) {
            GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        // The table lives as long as the shell's configuration, past every request.
        GPtr<GInputStream> stream(g_memory_input_stream_new_from_data(asset->body.data(),
                                                                      static_cast<gssize>(asset->body.size()), nullptr));
        GPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->body.size())));
        // Copied into a std::string to get a NUL-terminated string for the C call.
        const std::string type(asset->content_type);
        webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // Every malformed message is dropped without an answer, since without a valid integer id there
    // is nothing to resolve on the page.
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user) {
        auto* self = static_cast<GtkShell*>(user);
        // Only our own page may call the host; a page the view was navigated to elsewhere may not.
        const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
        if (!uri || !g_str_has_prefix(uri, kPageOrigin)) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // jsc_value_to_json returns null for a value it cannot serialize, which also drops the
        // message.
        gchar* text = jsc_value_to_json(value, 0);
        if (!text) return;
        auto parsed = parse_json_strict(text);
        g_free(text);
        if (!parsed || !parsed->is_object()) return;
        const Json& msg = *parsed;
        const auto id_it = msg.find("id");
        const auto cmd_it = msg.find("cmd");
        if (id_it == msg.end() || !id_it->is_number_integer() || cmd_it == msg.end() || !cmd_it->is_string()) return;
        // A message without "args" gets an empty object as its arguments.
        self->handle_call(id_it->get<std::int64_t>(), cmd_it->get<std::string>(), msg.value("args", Json::object()));
    }

    void handle_call(std::int64_t id, std::string name, Json args) {
        std::weak_ptr<GtkShell> weak = weak_from_this();
        // The answer script has the form
        // window.__velk_resolve&&window.__velk_resolve(7,true,<value>) for id 7; json is inserted
        // as-is, so the responder must pass JSON text.
        Responder responder([weak, id](bool ok, std::string json) {
            std::string js = "window.__velk_resolve&&window.__velk_resolve(" + std::to_string(id) + "," +
                             (ok ? "true" : "false") + "," + json + ")";
            on_loop([weak, js = std::move(js)] {
                if (auto self = weak.lock()) self->evaluate(js);
            });
        });
        // The version command is answered here without reaching the command hook.
        if (name == kVersionCommand) {
            responder.resolve(OrderedJson(config_.version));
            return;
        }
        // The call holds a strong reference to the shell while the command runs, whereas the
        // responder holds only a weak one.
        CommandCall call{name, Json::object(), responder, shared_from_this()};
        // Args that are present but not an object, such as an array, reach the hook as RawBytes
        // instead.
        if (args.is_object()) call.args = std::move(args);
        else call.args = RawBytes{};
        // Without a command hook, or when the hook returns false, the page receives a not-found
        // rejection.
        if (!hooks_.on_command || !hooks_.on_command(std::move(call))) responder.reject(command_not_found_text(name));
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user) {
        auto* self = static_cast<GtkShell*>(user);
        WindowEvent ev{WindowEventKind::CloseRequested, false};
        if (self->hooks_.on_window_event && self->main_window_) self->hooks_.on_window_event(*self->main_window_, ev);
        // Returning TRUE keeps GTK from destroying the window; with no hook prevent_close stays
        // false and the close goes ahead.
        return ev.prevent_close ? TRUE : FALSE;
    }

    static void on_menu_item(GtkMenuItem* item, gpointer user) {
        auto* tray = static_cast<Tray*>(user);
        const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velk-id"));
        if (tray->config.on_menu && id) tray->config.on_menu(*tray->shell, id);
    }

    static gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer user) {
        auto* tray = static_cast<Tray*>(user);
        TrayIconEvent ev;
        // GDK sends two ordinary presses before a double-click press, so on_icon also sees Click
        // events for each press of a double-click.
        ev.kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
        // Button 1 maps to Left, 3 to Right, and every other number, such as 2 or 8, to Middle.
        ev.button = event->button == 1   ? MouseButton::Left
                    : event->button == 3 ? MouseButton::Right
                                         : MouseButton::Middle;
        ev.state = event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
        if (tray->config.on_icon) tray->config.on_icon(*tray->shell, ev);
        // The menu opens on the left button's release only when the tray asks for it.
        if (tray->config.menu_on_left_click && ev.button == MouseButton::Left && ev.state == ButtonState::Up)
            gtk_menu_popup_at_pointer(tray->menu, reinterpret_cast<GdkEvent*>(event));
        // Returning FALSE leaves the event to other handlers, so popup-menu can still fire.
        return FALSE;
    }

    static void on_tray_popup(GtkStatusIcon*, guint, guint, gpointer user) {
        auto* tray = static_cast<Tray*>(user);
        // No triggering event is available here, so the menu is placed at the current pointer.
        gtk_menu_popup_at_pointer(tray->menu, nullptr);
    }

    const AppConfig& config_;
    ShellHooks hooks_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<GtkMainWindow> main_window_;
    std::vector<GPtr<GdkPixbuf>> icons_;
    std::vector<std::unique_ptr<Tray>> trays_;
    // Owned references released in the destructor; the trays_ entries are not destroyed there.
    std::vector<GtkStatusIcon*> tray_icons_;
    bool exiting_ = false;
    int exit_status_ = 0;
};

bool gtk_available() {
    // The window class would follow the name the program was started by; the desktop entry's
    // StartupWMClass names this one.
    g_set_prgname("velkscanor");
    gdk_set_program_class("Velkscanor");
    // Returns false when GTK cannot initialize, such as when no display can be opened.
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

RunOutcome run_gtk(const AppConfig& config, ShellHooks hooks) {
    // The shell must be owned by a shared_ptr because emit, exit and handle_call take weak and
    // shared references to it.
    auto shell = std::make_shared<GtkShell>(config, std::move(hooks));
    return shell->run();
}

}  // namespace

}  // namespace velk::platform

// Exported with a plain C name and default visibility so the symbol can be found by name in the
// built library; the function-local static is built once and stays valid for the whole program.
extern "C" __attribute__((visibility("default"))) const velk::platform::GtkModule* velk_gtk_module() {
    static const velk::platform::GtkModule module{velk::platform::kGtkModuleAbi, velk::kVersion.data(),
                                                  &velk::platform::gtk_available, &velk::platform::run_gtk};
    return &module;
}
