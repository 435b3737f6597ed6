#pragma once
// A strict reader on top of nlohmann::json: whole documents with duplicate keys refused, and typed
// reading of values and records with reasons in the "invalid type: ..., expected ..." form.

#include "result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace velk {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Nesting deeper than this is refused rather than followed.
inline constexpr int kJsonDepthLimit = 128;

// Parses one whole JSON document: a byte-order mark, a repeated key in any object, invalid UTF-8,
// nesting beyond the depth limit or anything but whitespace after the value is an error.
Result<Json> parse_json_strict(std::string_view text);

// Writes JSON compactly; text that is not valid UTF-8 is replaced rather than failing.
std::string dump_compact(const OrderedJson& value);
std::string dump_compact(const Json& value);

// How a value shows up in a reason text: "boolean `true`", "integer `5`", "string \"a\"", "map"...
std::string describe_found(const Json& value);
Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);

Result<bool> read_bool(const Json& value);
Result<std::string> read_string(const Json& value);

namespace detail {
template <class T>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}
}  // namespace detail

// Integers only: a fraction or exponent (a float in the parsed tree) is a type error, a value
// outside T's range an invalid value.
template <class T>
Result<T> read_int(const Json& value) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    constexpr auto name = detail::int_name<T>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(value, name);
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                return invalid_value(value, name);
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                return invalid_value(value, name);
        }
        return static_cast<T>(v);
    }
    return invalid_type(value, name);
}

// One key of a record: its name, whether it must be present, and how its value is read into it.
template <class Rec, class Ctx>
struct FieldSpec {
    std::string_view key;
    bool required;
    Status (*read)(const Json& value, Rec& out, const Ctx& ctx);
};

// Reads a record given as an object (unknown keys skipped, required keys checked; repeated keys
// were already refused by the parser) or as an array
// of its values in key order (may stop early after the required ones, never longer than the keys).
// `what` names the record in reasons, e.g. "struct Options".
template <class Rec, class Ctx, std::size_t N>
Status read_record(const Json& value, const std::array<FieldSpec<Rec, Ctx>, N>& fields,
                   std::string_view what, Rec& out, const Ctx& ctx) {
    if (value.is_object()) {
        std::array<bool, N> seen{};
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != key) continue;
                seen[i] = true;
                if (auto st = fields[i].read(member, out, ctx); !st) return st;
                break;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].required && !seen[i]) return error("missing field `" + std::string(fields[i].key) + "`");
        }
        return {};
    }
    if (value.is_array()) {
        const std::size_t count = value.size();
        if (count > N) {
            return error("invalid length " + std::to_string(count) + ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (i < count) {
                if (auto st = fields[i].read(value[i], out, ctx); !st) return st;
            } else if (fields[i].required) {
                return error("invalid length " + std::to_string(count) + ", expected " + std::string(what) +
                             " with " + std::to_string(N) + " elements");
            }
        }
        return {};
    }
    return invalid_type(value, what);
}

}  // namespace velk
