#include "shell/shell_gtk_module.hpp"

#include "app.hpp"
#include "platform/executable.hpp"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <string>
#include <system_error>

namespace velk::platform {

Result<const GtkModule*> load_gtk_module() {
#ifdef _WIN32
    return error("Windows 上没有 gtk 窗口");
#else
    std::error_code ec;
    const auto exe = executable_path();
    if (exe.empty()) return error("cannot find the executable");
    std::string tried;
    for (const std::filesystem::path& path : gtk_module_candidates(exe.parent_path())) {
        if (!std::filesystem::exists(path, ec)) {
            tried += (tried.empty() ? "" : ", ") + path.string();
            continue;
        }
        // Every symbol is bound now, so that a missing library shows here rather than mid-run.
        // The module is never closed: GTK cannot be unloaded once it ran.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return error(::dlerror());
        using Entry = const GtkModule* (*)();
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, kGtkModuleEntry));
        const GtkModule* module = entry ? entry() : nullptr;
        if (!module || module->abi != kGtkModuleAbi || !module->version || module->version != kVersion ||
            !module->available || !module->run)
            return error(path.string() + " 与本程序版本不符");
        return module;
    }
    return error("找不到 " + std::string(kGtkModuleFile) + "（查找了 " + tried + "）");
#endif
}

}  // namespace velk::platform
