#pragma once
// What the host's code may ask of the desktop shell: events to the page and the shell's services.
// The shell back ends implement it; command bodies, the watch thread and the fuel watch hold it.

#include "result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velk {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Pushes an event to every page; never blocks on the page. Safe from any thread.
    virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;

    // Desktop toast; a failure is returned (callers ignore it).
    virtual Status notify(std::string_view title, std::string_view body) = 0;

    // Start at log-on.
    virtual Status autostart_enable() = 0;
    virtual Status autostart_disable() = 0;
    virtual Result<bool> autostart_is_enabled() = 0;

    // Ends the process with the given status after the event loop winds down.
    virtual void exit(int status) = 0;
};

}  // namespace velk
