#pragma once
// Base64 in its standard and URL-safe alphabets (libsodium underneath).

#include <optional>
#include <string>
#include <string_view>

namespace velk {

enum class Base64 {
    Standard,       // "+/" with "=" padding
    UrlSafeNoPad,   // "-_" without padding
};

std::string base64_encode(std::string_view bytes, Base64 variant = Base64::Standard);
// The decoded bytes, or nothing when the text is not Base64 of that alphabet (surrounding
// whitespace is not allowed).
std::optional<std::string> base64_decode(std::string_view text, Base64 variant = Base64::Standard);

}  // namespace velk
