// Addresses of any bytes: url_decode and query_param never fail and always give UTF-8 text, and
// decoding what url_encode wrote gives back the text it was given.
#include "services/url.hpp"

#include <zid_orize/utf8.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!zid_orize::is_valid_utf8(velk::services::url_decode(text))) std::abort();
    if (velk::services::url_decode(velk::services::url_encode(text)) != zid_orize::lossy_utf8(text)) std::abort();
    // The first byte picks the key among a few the sign-on uses; the rest is the parameter text.
    static constexpr std::string_view kKeys[] = {"code", "state", "access_token", "error", ""};
    const std::string_view key = size == 0 ? kKeys[0] : kKeys[data[0] % 5];
    const auto value = velk::services::query_param(size == 0 ? text : text.substr(1), key);
    if (value && !zid_orize::is_valid_utf8(*value)) std::abort();
    return 0;
}
