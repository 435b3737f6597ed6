#pragma once
// What the map overlays share: the clock they date their records by, reading a cache file whole,
// and replacing it atomically with its folder made first (failures ignored: a cache is optional).

#include "atomic_file.hpp"
#include "json_read.hpp"
#include "result.hpp"
#include "services/http.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velk::services {

// Unix seconds (UTC); tests pass their own.
using UnixClock = std::function<std::int64_t()>;
std::int64_t unix_now();

using velk::read_whole_file;
void store_file(const std::filesystem::path& path, std::string_view text);

// A request whose reply must be a JSON array: `fetch_failed` prefixes a missing answer, `parse_failed`
// a body that could not be read or is not an array.
Result<Json> fetch_json_array(const HttpClient& client, const HttpRequest& request,
                                        std::string_view fetch_failed, std::string_view parse_failed);

}  // namespace velk::services
