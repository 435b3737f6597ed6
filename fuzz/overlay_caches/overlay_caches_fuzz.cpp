// The overlay caches and the kill history of any bytes: sov.json's and heat_<tag>.json's heads and
// heat_hist_<tag>.json read or refused, never thrown on; a history that reads is written back to
// a text that reads the same, and the trends over it come out without failing.
#include "services/heat.hpp"
#include "services/sov.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)velk::services::read_sov_cache_updated(text);
    (void)velk::services::read_heat_cache_head(text);
    auto history = velk::services::parse_heat_history(text);
    if (!history) return 0;
    const std::string again = velk::services::write_heat_history(*history);
    auto reread = velk::services::parse_heat_history(again);
    if (!reread || reread->size() != history->size()) std::abort();
    for (std::size_t i = 0; i < history->size(); ++i)
        if ((*reread)[i].t != (*history)[i].t || (*reread)[i].s != (*history)[i].s) std::abort();
    (void)velk::services::heat_trends_from(text, 3600, [](std::uint32_t id) { return std::to_string(id); });
    return 0;
}
