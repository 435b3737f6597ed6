// options.json of any bytes: read by the file's rules; whatever reads back is written again and
// reads back the same, secrets included.
#include "../fuzz_env.hpp"

#include "options.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velk::fuzz::temp_home();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto options = velk::parse_options_file(text);
    if (!options) {
        if (options.error().empty()) std::abort();
        return 0;
    }
    velk::apply_load_adjustments(*options);
    auto written = velk::options_file_text(*options);
    if (!written) return 0;
    auto again = velk::parse_options_file(*written);
    if (!again || !(*again == *options)) std::abort();
    (void)velk::write_options(*options);
    return 0;
}
