#pragma once
// The wall clock as the settings, caches and tokens count it: whole Unix seconds or milliseconds (UTC).

#include <chrono>
#include <cstdint>

namespace velk {

inline std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::int64_t unix_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace velk
