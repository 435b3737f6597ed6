// The start probe's library, linked the way the suites link theirs. When VELK_PROBE_END_AT_START
// names a status, its static initializer writes the start down and ends the probe with that
// status before main, as a crash in a library's start-up code would.

#include "record_arguments.hpp"

#include <cstdlib>

// The probe's main calls it too, which also makes the linker take this object from the library.
bool record_start() {
    return velk::testing::record_arguments(L"VELK_PROBE_RECORD", true);
}

namespace {

struct EndAtStart {
    EndAtStart() {
        const char* status = std::getenv("VELK_PROBE_END_AT_START");
        if (status == nullptr) return;
        record_start();
        std::_Exit(std::atoi(status));
    }
};

const EndAtStart end_at_start;

}  // namespace
