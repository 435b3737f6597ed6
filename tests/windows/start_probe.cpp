// Stands in for a test suite in the test of scripts/wine-run's second starts. Each start appends
// its arguments and an empty line to the file VELK_PROBE_RECORD names. Arguments: the status to
// end with, then "unmarked" (the mark of its start is removed again, as if Wine had given up on
// the start before the program ran) and "slow" (it takes 100 ms first), in any order. It writes
// the mark's name on its standard output. With VELK_PROBE_END_AT_START set, its library ends it
// before main (start_probe_library.cpp).

#include "env_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

// Writes this start down (start_probe_library.cpp).
bool record_start();

int main(int argc, char** argv) {
    if (argc < 2 || !record_start()) return 100;
    if (const char* mark = std::getenv("VELK_STARTED_MARK")) std::printf("%s\n", mark);
    std::fflush(stdout);
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "slow") Sleep(100);
        if (word == "unmarked") {
            const auto mark = velk::testing::env_file(L"VELK_STARTED_MARK");
            if (!mark) return 101;
            if (!DeleteFileW(mark->c_str())) return 102;
        }
    }
    return std::atoi(argv[1]);
}
