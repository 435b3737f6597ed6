// Stands in for the browser in the tests on Windows: the shell's "open" verb for http and https
// starts it with the address, and it appends each argument on a line of its own (UTF-8) to the
// file VELK_FAKE_OPEN_RECORD names.

#include "record_arguments.hpp"

int main() { return velk::testing::record_arguments(L"VELK_FAKE_OPEN_RECORD", false) ? 0 : 2; }
