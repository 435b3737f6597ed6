#pragma once
// The gtk back end is a module of its own (velkscanor-gtk.so), opened only when a window is to be
// shown, so that the browser back end never maps GTK or WebKit. The module resolves the host's
// code from the executable, which exports its symbols for it; the two are built together, and a
// module from another build is refused by its ABI number and version.

#include "shell/gtk_module_path.hpp"
#include "shell/shell.hpp"
#include "result.hpp"

#include <filesystem>
#include <vector>

namespace velk::platform {

// Raised whenever the types the module shares with the host change shape.
inline constexpr int kGtkModuleAbi = 1;
inline constexpr const char* kGtkModuleEntry = "velk_gtk_module";

struct GtkModule {
    int abi = 0;
    const char* version = nullptr;
    // Whether GTK can open the display (also initialises GTK for run).
    bool (*available)() = nullptr;
    // Runs the gtk back end on this thread until exit; available must have answered true.
    RunOutcome (*run)(const AppConfig& config, ShellHooks hooks) = nullptr;
};

// Opens the module and checks that it belongs to this build; the error says what was missing
// (the module itself, or one of GTK's or WebKit's libraries).
Result<const GtkModule*> load_gtk_module();

}  // namespace velk::platform

extern "C" const velk::platform::GtkModule* velk_gtk_module();
