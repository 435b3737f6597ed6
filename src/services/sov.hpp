#pragma once
// The sovereignty layer: who holds each system of the global server, with alliance names, kept for
// six hours in sov.json. Always the tq server's ESI and datasource, whatever server is selected.

#include "result.hpp"
#include "services/overlay_io.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::services {

inline constexpr std::int64_t kSovFreshSecs = 21599;
inline constexpr std::size_t kNameBatch = 1000;

std::optional<std::filesystem::path> sov_cache_path();

// The `updated` of a valid sov.json text, or nothing when the text is not a whole, well-typed record.
std::optional<std::int64_t> read_sov_cache_updated(std::string_view text);

// The cache's text when fresh (and not forced), else a fresh record fetched, stored and returned.
Result<std::string> sov_map(bool force, const UnixClock& now = unix_now);

}  // namespace velk::services
