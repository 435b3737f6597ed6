// The strict document reader under the settings and command arguments.

#include "json_read.hpp"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Gives depth opening brackets then depth closing ones, e.g. nested(3) is "[[[]]]", an array chain
// exactly depth levels deep, so kJsonDepthLimit and one level more probe both sides of the limit.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJsonStrict, RefusesWhatTheReadingRulesRefuse) {
    // Each pair is a label streamed into the failure message and a text the strict reader must
    // refuse; the NUL cases give std::string an explicit length because a literal would end at its
    // first NUL.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"repeated key", R"({"a":1,"a":1})"},
        {"repeated key in an object inside an array", R"({"l":[{"k":1},{"k":2,"k":3}]})"},
        {"repeated key deep down", R"({"a":{"b":{"c":1,"c":2}}})"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"trailing text", "{} x"},
        {"second value", "{}{}"},
        {"text after a NUL byte", std::string("{}\0x", 4)},
        {"trailing NUL byte", std::string("[1]\0", 4)},
        {"lone surrogate", R"({"a":"\ud800"})"},
        {"invalid UTF-8", "{\"a\":\"\xFF\"}"},
        {"empty", ""},
        {"too deep", nested(kJsonDepthLimit + 1)},
        {"100,000 arrays deep", nested(100000)},
        {"100,000 objects deep", [] {
             std::string t;
             // 100000 objects each opened by {"a": then one value and as many closing braces, so
             // the depth refusal is shown for objects as well as arrays.
             for (int i = 0; i < 100000; ++i) t += "{\"a\":";
             return t + "1" + std::string(100000, '}');
         }()},
    };
    for (const auto& [what, text] : refused) EXPECT_FALSE(parse_json_strict(text)) << what;

    const std::vector<std::pair<const char*, std::string>> accepted = {
        {"same key in sibling objects", R"({"a":{"k":1},"b":{"k":2},"k":3})"},
        {"whitespace around", " \r\n\t{} \n"},
        {"at the depth limit", nested(kJsonDepthLimit)},
        {"escaped text", R"(["\u4e2d\n"])"},
    };
    for (const auto& [what, text] : accepted) {
        auto parsed = parse_json_strict(text);
        // The ternary reads error() only when the parse failed, so a passing case never touches
        // the error side.
        EXPECT_TRUE(parsed) << what << ": " << (parsed ? "" : parsed.error());
    }
}

TEST(ParseJsonStrict, KeepsIntegersApartFromFloats) {
    // 2 and 2.0 stay different kinds: read_int takes only integers, so 2.0 and 1e2 are refused;
    // 18446744073709551615 is 2^64-1, which fits u64 but not i64.
    auto v = parse_json_strict(R"([2, 2.0, 1e2, -3, 18446744073709551615])");
    ASSERT_TRUE(v);
    EXPECT_EQ(read_int<std::int64_t>((*v)[0]).value(), 2);
    EXPECT_EQ(read_int<std::int64_t>((*v)[1]).error(), "invalid type: floating point `2.0`, expected i64");
    EXPECT_FALSE(read_int<std::int64_t>((*v)[2]));
    EXPECT_EQ(read_int<std::uint64_t>((*v)[3]).error(), "invalid value: integer `-3`, expected u64");
    EXPECT_EQ(read_int<std::uint64_t>((*v)[4]).value(), 18446744073709551615ull);
    EXPECT_EQ(read_int<std::int64_t>((*v)[4]).error(),
              "invalid value: integer `18446744073709551615`, expected i64");
}

}  // namespace
}  // namespace velk

TEST(DumpCompact, WritesTheShortestNumberThatReadsBack) {
    // The library's own writer gives 0.6471703599999999 for this double (a shipped system's
    // security as the float's shortest text); replies must carry the short form.
    const double security = 0.64717036;
    // Guard: the library's own dump of this double is not the short text, so the next check really
    // exercises dump_compact's number writing.
    ASSERT_NE(velk::OrderedJson(security).dump(), "0.64717036");
    const velk::OrderedJson reply = {{"b", security}, {"a", {1.0, 0.9, -0.5, 1e-07, 12}}, {"n", nullptr}};
    // Keys keep insertion order (b before a) in OrderedJson; whole doubles keep ".0" as in 1.0
    // while the integer 12 stays 12, and 1e-07 keeps the library's exponent form.
    EXPECT_EQ(velk::dump_compact(reply), R"({"b":0.64717036,"a":[1.0,0.9,-0.5,1e-07,12],"n":null})");
    // NaN has no JSON form and comes out as null.
    EXPECT_EQ(velk::dump_compact(velk::Json(std::nan(""))), "null");
    // A lone 0xFF byte in a text becomes U+FFFD, whose UTF-8 is EF BF BD.
    EXPECT_EQ(velk::dump_compact(velk::Json("\xff")), "\"\xEF\xBF\xBD\"");
}

// Everything but fractional numbers comes out as the library writes it: keys and texts that need
// escaping, that are not ASCII or not UTF-8, integers of both signs, nesting.
TEST(DumpCompact, WritesKeysAndTextsAsTheLibraryDoes) {
    const auto library = [](const velk::OrderedJson& v) {
        // The reference writer: no indent, no forced ASCII, and invalid UTF-8 replaced rather than
        // thrown.
        return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    };
    const std::vector<std::string> texts = {"plain", "", "quote \" here", "back\\slash", "tab\tand\nnewline",
                                            std::string("nul \0 byte", 10), "\x01\x1f\x7f", "星系 J5A-IX",
                                            "bad \xff\xfe byte", "cut \xe6\x98"};
    for (const std::string& text : texts) {
        velk::OrderedJson v = velk::OrderedJson::object();
        // The text serves as both key and value, so escaping of each is compared in one object;
        // "n" adds integers at both ends of the range, a boolean, null, an empty object and an
        // array holding the text again.
        v[text] = text;
        v["n"] = {-7, 0, std::uint64_t{18446744073709551615u}, true, nullptr, velk::OrderedJson::object(),
                  velk::OrderedJson::array({text})};
        EXPECT_EQ(velk::dump_compact(v), library(v)) << text;
    }
}
