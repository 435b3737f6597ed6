#pragma once
// Ending the process on purpose ("退出", the update hand-over). The program ends with _Exit, since
// its detached threads would race the static destructors, so what the desktop keeps after a
// process (a tray icon, the window it opened in another program) is undone here first.

#include <functional>

namespace velk {

// Runs `undo` when the process ends through end_process; from any thread.
void at_normal_end(std::function<void()> undo);

// Runs what was registered, in order, flushes the C streams and ends the process.
[[noreturn]] void end_process(int status);

}  // namespace velk
