#pragma once
// Reads an RFC 3339 date-time ("2026-12-20T10:00:00.5+08:00"), as ESI writes fuel expiries.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velk::services {

// The instant in whole Unix seconds (offset applied, fraction dropped), or nothing for any text
// that is not one whole date-time: full date, "T", "t" or a blank, time with an optional fraction,
// then "Z", "z" or a numeric offset. Any text is safe to give it.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace velk::services
