#pragma once
// The Windows program's notification-area icon: its menu and clicks, and the toasts shown as its
// balloons. The icon belongs to a hidden window on a thread of its own.

#include "shell/shell.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velk::platform {

// Shows the icon with this menu; a later call replaces the menu and the handlers. The handlers run
// on the icon's thread. Fails where there is no desktop to show it on. A taskbar that starts
// later, or starts again (Explorer restarted), gets the icon back.
Status add_tray_icon(const std::string& tooltip, std::vector<MenuItem> menu,
                     std::function<void(const std::string& item_id)> on_menu, std::function<void()> on_click);

// Takes the icon off the taskbar for good; the process is ending. From any thread.
void remove_tray_icon();

}  // namespace velk::platform
