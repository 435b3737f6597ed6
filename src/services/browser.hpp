#pragma once
// Sending the user to an address in a web browser: the default browser when its executable is at a
// known place, else a known browser, else the system's URL handler. Each outcome is one line in
// update.log.

#include "result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::services {

// What the launch needs of the system. Off Windows there is no registry and none of the Windows
// browser paths exists, so only the URL handler is left.
struct BrowserSystem {
    // The ProgId chosen for https addresses, if it can be read.
    std::function<std::optional<std::string>()> https_prog_id;
    std::function<bool(const std::string& path)> is_file;
    // Starts the executable with the address as its only argument, without waiting for it.
    std::function<bool(const std::string& exe, std::string_view url)> start;
    std::function<Status(std::string_view url)> shell_open;
};

BrowserSystem platform_browser_system();

Status open_in_browser(std::string_view url);
Status open_in_browser_with(const BrowserSystem& system, std::string_view url);

// The system's URL handler. Success is logged; a failure is only returned.
Status shell_open_url(std::string_view url);

}  // namespace velk::services
