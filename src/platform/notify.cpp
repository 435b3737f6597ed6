/*
 * Shows desktop toasts through libnotify. Each call copies the text into null-terminated strings,
 * initialises the library if needed under a process-wide mutex, builds a notification, shows it
 * and releases it, turning each failure into an error Status.
 */
#include "platform/notify.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>
#include <string>

namespace velk::platform {

namespace {

// Deleter so the notification object is released through GObject reference counting on every
// return path.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// libnotify keeps process-wide state; toasts come from the watch thread and the command thread.
std::mutex g_notify_mutex;

}  // namespace

Status show_notification(std::string_view title, std::string_view body) {
    const std::string title_text(title);
    const std::string body_text(body);
    std::lock_guard lock(g_notify_mutex);
    // notify_init runs until it first succeeds; a failed init is tried again by the next toast.
    if (!notify_is_initted() && !notify_init("velkscanor")) {
        return error("通知服务不可用");
    }
    std::unique_ptr<NotifyNotification, GObjectUnref> toast(
        notify_notification_new(title_text.c_str(), body_text.c_str(), nullptr));
    if (!toast) return error("通知服务不可用");
    GError* raw = nullptr;
    if (!notify_notification_show(toast.get(), &raw)) {
        std::unique_ptr<GError, ErrorFree> failure(raw);
        return error(failure ? std::string(failure->message) : std::string("通知服务不可用"));
    }
    return {};
}

}  // namespace velk::platform
