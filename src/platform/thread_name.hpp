#pragma once
// Thread names where the system shows them: ps and top on Linux; debuggers, crash dumps and the
// process's thread list on Windows.

#include <pthread.h>

namespace velk::platform {

// Names a thread of this process; the name is ASCII of at most 15 bytes.
void name_thread(pthread_t thread, const char* name);

}  // namespace velk::platform
