#pragma once
// The desktop window on Windows: the page in Edge's app mode (a window without tabs or address
// bar), with a profile of our own under the settings folder.

#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velk::platform {

// Hands work to the shell's loop thread.
using PostToLoop = std::function<void(std::function<void()>)>;

// The window "main" for the page at `url`. Made on the loop thread before anything is shown: it
// first closes the windows an earlier run left in our profile (waiting a couple of seconds for
// them to go), so that none of them is ever taken for this run's. A show that has to wait for
// Edge's window does so off the loop and finishes through `post`.
std::unique_ptr<Window> make_edge_window(std::string url, const std::string& title, PostToLoop post);

}  // namespace velk::platform
