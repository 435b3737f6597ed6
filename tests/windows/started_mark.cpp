// Linked into every Windows suite: before anything else of the program runs, it creates the file
// VELK_STARTED_MARK names (a Unix path, which Wine maps to drive Z:). scripts/wine-run looks for
// that file to tell a suite that ran and failed from a start Wine gave up on before the program
// ran at all, which it makes once more.

#include "env_file.hpp"

namespace {

struct StartedMark {
    StartedMark() {
        const auto path = velk::testing::env_file(L"VELK_STARTED_MARK");
        if (!path) return;
        const HANDLE file = CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

const StartedMark started_mark;

}  // namespace
