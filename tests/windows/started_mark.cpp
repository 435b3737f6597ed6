// Linked into every Windows suite: before anything else of the program runs, it creates the file
// VELK_STARTED_MARK names (a Unix path, which Wine maps to drive Z:). scripts/wine-run looks for
// that file to tell a suite that ran and failed from a start Wine gave up on before the program
// ran at all, which it makes once more.

#include "env_file.hpp"

namespace {

// Priority 101, the first one a program may take. MinGW runs the default-priority initializers in
// the reverse of the link order, so those of the static libraries (libstdc++, gtest, the HTTP
// library, ours) would all come before a mark of default priority, and a crash in one would look
// like a start Wine gave up on. Only the runtime's own frame registration comes before this one.
[[gnu::constructor(101)]] void mark_started() {
    const auto path = velk::testing::env_file(L"VELK_STARTED_MARK");
    if (!path) return;
    const HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace
