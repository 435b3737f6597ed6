#pragma once
// Ending the process on purpose ("退出", the update hand-over). The program ends with _Exit, since
// its detached threads would race the static destructors, so what the desktop keeps after a
// process (a tray icon, the window it opened in another program) and what must not be cut off
// midway (the looping alarm sound) is undone here first.

#include <functional>

namespace velk {

// Runs `undo` when the process ends through end_process; from any thread.
void at_normal_end(std::function<void()> undo);

// Runs what was registered, in order, flushes the C streams and ends the process.
[[noreturn]] void end_process(int status);

// Marks the process as ending (the player chose "退出", or end_process runs): from then on nothing
// starts a program in its place.
void begin_end();
bool end_begun();

// Runs `hand_over`, which starts the program that takes this one's place (an update's restart),
// unless the process is ending; an end that comes meanwhile waits for it. False when it did not run.
bool hand_over_unless_ending(const std::function<void()>& hand_over);

}  // namespace velk
