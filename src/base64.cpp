/*
 * Wraps libsodium's Base64 routines, mapping the two alphabets to sodium variants and sizing the
 * output buffers for them.
 */
#include "base64.hpp"

#include <sodium.h>

namespace velk {
namespace {

int sodium_variant(Base64 variant) {
    return variant == Base64::Standard ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_URLSAFE_NO_PADDING;
}

}  // namespace

std::string base64_encode(std::string_view bytes, Base64 variant) {
    const int v = sodium_variant(variant);
    // The length sodium reports includes room for its NUL; for example, 3 bytes in the standard
    // variant give 4 characters plus 1.
    std::string out(sodium_base64_encoded_len(bytes.size(), v), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), v);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64 variant) {
    // Each 4 characters decode to at most 3 bytes, and the extra 3 covers an unpadded tail; for
    // example, 6 characters get 6 bytes of room for the 4 they decode to.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // Comparing end with the text's end rejects input where sodium stopped early, such as trailing
    // spaces, instead of returning a decoded prefix.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_variant(variant)) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

}  // namespace velk
