// Command arguments of any body: every way a command takes a key out of them answers a value or
// the full "invalid args" text, never throws.
#include "dispatch.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

template <class R>
void check(const R& result, std::string_view key) {
    if (result) return;
    const std::string& text = result.error();
    if (!text.starts_with("invalid args `" + std::string(key) + "` for command `fuzz`: ")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    velk::CommandCall call{"fuzz", velk::Json::object(), velk::Responder(nullptr), nullptr};
    // The way the browser shell reads a body.
    auto parsed = velk::parse_json_strict(body);
    if (parsed && parsed->is_object()) call.args = std::move(*parsed);
    else call.args = velk::RawBytes{std::vector<std::uint8_t>(data, data + size)};
    const velk::CommandArgs args(call);
    for (std::string_view key : {"name", "force", "jumps", "id", "options", "systemId", "server", ""}) {
        check(args.text(key), key);
        check(args.optional_text(key), key);
        check(args.boolean(key), key);
        check(args.optional_boolean(key), key);
        check(args.optional_u8(key), key);
        check(args.optional_i64(key), key);
        check(args.options(key), key);
    }
    return 0;
}
