#pragma once
// The sovereignty layer: who holds each system of a server, with alliance names, both asked of that
// server's own ESI and datasource, kept for six hours in that server's cache file.

#include "result.hpp"
#include "services/overlay_io.hpp"

#include <eve_sde/star_map.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::services {

inline constexpr std::int64_t kSovFreshSecs = 21599;
inline constexpr std::size_t kNameBatch = 1000;

// sov.json for tq (the name the file had while the layer was tq's alone), sov_{key}.json for the others.
std::optional<std::filesystem::path> sov_cache_path(eve_sde::Server server);

// The `updated` of a valid sov.json text, or nothing when the text is not a whole, well-typed record.
std::optional<std::int64_t> read_sov_cache_updated(std::string_view text);

// The server's cache text when fresh (and not forced), else a fresh record fetched, stored and
// returned. A server that answers with no rows at all has no sovereignty to show: that is an error,
// and nothing is stored.
Result<std::string> sov_map(eve_sde::Server server, bool force, const UnixClock& now = unix_now);

}  // namespace velk::services
