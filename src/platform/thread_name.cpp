#include "platform/thread_name.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace velk::platform {

void name_thread(pthread_t thread, const char* name) {
#ifdef _WIN32
    // winpthreads keeps a name to itself; the system's name is the thread's description, which
    // Windows 10 has since version 1607 (looked up, so that older ones still start the program).
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description == nullptr) return;
    wchar_t wide[16] = {};
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) wide[i] = static_cast<unsigned char>(name[i]);
    set_description(pthread_gethandle(thread), wide);
#else
    ::pthread_setname_np(thread, name);
#endif
}

}  // namespace velk::platform
