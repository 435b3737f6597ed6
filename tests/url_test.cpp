// Percent-encoding, decoding and parameter lookup of sign-on addresses.

#include "services/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velk::services {
namespace {

// Each case is an input and its expected encoding; letters, digits and `-._~` pass through, and
// every other byte, NUL and 0xFF included, becomes `%` plus two upper-case hex digits, so é
// appears as its two UTF-8 bytes.
TEST(UrlHelpers, Encode) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b/é", "a%20b%2F%C3%A9"},
        {"A-z.0_9~", "A-z.0_9~"},
        {"+&=?#%*", "%2B%26%3D%3F%23%25%2A"},
        {std::string("\0\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(url_encode(in), out) << in;
}

// Hex digits of either case decode, a `%` without two valid hex digits stays as written, and bytes
// that do not form valid UTF-8 come out as U+FFFD.
TEST(UrlHelpers, Decode) {
    const std::pair<std::string, std::string> cases[] = {
        {"%E4%BD%A0", "你"},
        {"%e4%bd%a0", "你"},
        {"%zz", "%zz"},
        {"abc%4", "abc%4"},
        {"%4", "%4"},
        {"%", "%"},
        {"%C3", "\xEF\xBF\xBD"},
        {"a+b", "a+b"},
        {"%+4", "\x04"},
        {"%-4", "%-4"},
        {"%4g%41", "%4gA"},
        {"%%41", "%A"},
        {"%é", "%é"},
        {"ab%2Bc", "ab+c"},
        {"\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(url_decode(in), out) << in;
}

// Keys match exactly, without decoding or case folding, and only pairs that contain `=` count.
TEST(UrlHelpers, QueryParam) {
    struct Case {
        std::string params, key;
        std::optional<std::string> found;
    };
    // An empty value is skipped for a later pair with the same key, otherwise the first match
    // wins; a value splits at its first `=` and has `+` read as a space before decoding.
    const Case cases[] = {
        {"a=1&b=&b=2", "b", "2"},
        {"x=a+b%2Bc", "x", "a b+c"},
        {"A=1", "a", std::nullopt},
        {"flag&x=1", "flag", std::nullopt},
        {"flag&x=1", "x", "1"},
        {"k=v=w", "k", "v=w"},
        {"a%3D=1", "a=", std::nullopt},
        {"a%3D=1", "a%3D", "1"},
        {"error=", "error", std::nullopt},
        {"", "a", std::nullopt},
        {"a=1&a=2", "a", "1"},
        {"=1", "", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.params, c.key), c.found) << c.params << " / " << c.key;
}

}  // namespace
}  // namespace velk::services
