// esi.json of any bytes: read by its rules or refused with a reason, never thrown on.
#include "services/esi_config.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cfg = velk::services::parse_esi_cfg(text);
    if (!cfg && cfg.error().empty()) std::abort();
    return 0;
}
