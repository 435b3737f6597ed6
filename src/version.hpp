#pragma once
// The application's own version, as the updater compares it and the page shows it.

#include <string_view>

namespace velk {

inline constexpr std::string_view kVersion = "1.0.25";

}  // namespace velk
