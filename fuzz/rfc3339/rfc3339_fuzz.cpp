// Date-times of any text: parse_rfc3339 never fails, and an instant it reads, written back in
// UTC, reads as the same instant.
#include "services/rfc3339.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto seconds = velk::services::parse_rfc3339(text);
    if (!seconds) return 0;
    const std::time_t t = static_cast<std::time_t>(*seconds);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return 0;
    const long year = utc.tm_year + 1900L;
    if (year < 0 || year > 9999) return 0;
    char back[64];
    const int n = std::snprintf(back, sizeof back, "%04ld-%02d-%02dT%02d:%02d:%02dZ", year, utc.tm_mon + 1,
                                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (velk::services::parse_rfc3339(std::string_view(back, static_cast<std::size_t>(n))) != seconds) std::abort();
    return 0;
}
