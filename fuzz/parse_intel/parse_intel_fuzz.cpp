// Intel messages of any bytes against a small map: parse_intel never fails, its reports are
// sound, and the fast matcher finds exactly what the straightforward one finds.
#include <zid_orize/dict.hpp>
#include <zid_orize/parse.hpp>
#include <zid_orize/utf8.hpp>

#include "../../libs/zid-orize/tests/reference_match.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

// Built once, on the first call, and reused for every later input, so each run pays only for
// matching. The names mix ones with and without a Chinese name, an empty English name, a non-ASCII
// name, names that contain or overlap one another, and a second list of words.
const zid_orize::Dictionary& dictionary() {
    static const zid_orize::BuiltDictionary built = zid_orize::build_dictionary({
        {30000142, "Jita", std::string("吉他")},
        {30002187, "Amarr", std::nullopt},
        {30004759, "3-DMQT", std::nullopt},
        {30004760, "J5A-IX", std::nullopt},
        {30001000, "Perimeter", std::string("边境")},
        {30001001, "Old Man Star", std::string("老人星")},
        {30001002, "", std::string("空名")},
        {30001003, "Ärr", std::nullopt},
        {30001004, "EX-EX", std::nullopt},
        {30001005, "aa", std::nullopt},
        {30001006, "aaa", std::nullopt},
        {30001007, "T5ZI-S", std::nullopt},
        {30001008, "Half", std::nullopt},
        {30001009, "Saidusairos", std::nullopt},
        {30001010, "18-GZM", std::nullopt},
        {30001011, "GZM-KB", std::nullopt},
        {30001012, "313I-B", std::nullopt},
    }, {"half", "said", "old", "old man star"});
    // A reference into the function-local static, which lives until the program exits.
    return built.dictionary;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto& dict = dictionary();
    // The two result vectors are compared whole, so the hits must agree in content and order on
    // every input.
    if (zid_orize::match_systems(dict, text) != zid_orize::reference::match_systems(dict, text)) std::abort();
    (void)zid_orize::is_noise_message("Pilot", text);
    // Every report's text must equal this one normalized string, which must itself be valid UTF-8
    // whatever bytes came in.
    const std::string normalized = zid_orize::normalize_intel_text(text);
    if (!zid_orize::is_valid_utf8(normalized)) std::abort();
    for (const auto& report : zid_orize::parse_intel(text, dict)) {
        // Each report must keep confidence within 0.40 to 1.0, carry the normalized text and give
        // a count of no more than 2000.
        if (report.confidence < 0.40f || report.confidence > 1.0f) std::abort();
        if (report.text != normalized) std::abort();
        if (report.count && *report.count > 2000) std::abort();
    }
    return 0;
}
