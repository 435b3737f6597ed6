#pragma once
// Percent-encoding and parameter lookup for the addresses the sign-on sends the browser back to.

#include <optional>
#include <string>
#include <string_view>

namespace velk::services {

// Every byte but A-Z, a-z, 0-9 and "-._~" becomes "%XX" (uppercase hex).
std::string url_encode(std::string_view text);

// "%XX" becomes its byte (either case; "%+X" reads as one digit); anything else, a lone or short
// "%" included, is copied. "+" stays "+". Invalid UTF-8 in the result becomes U+FFFD.
std::string url_decode(std::string_view text);

// The first "key=value" piece of an "&"-separated text whose key matches exactly and whose value
// is not empty; "+" in the value reads as a space, then it is decoded.
std::optional<std::string> query_param(std::string_view params, std::string_view key);

}  // namespace velk::services
