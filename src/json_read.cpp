#include "json_read.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace velk {
namespace {

struct ParseRefused {
    std::string reason;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    // nlohmann skips a leading byte-order mark on its own; a settings text with one is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return error("expected value at line 1 column 1");
    // nlohmann takes a NUL byte for the end of the input and would accept whatever follows it;
    // JSON text never holds a raw NUL, so it is refused outright.
    if (text.find('\0') != std::string_view::npos) return error("unexpected NUL byte");

    // One set of keys per open object; arrays push an empty marker so depth stays in step.
    std::vector<std::vector<std::string>> open;
    auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (depth >= kJsonDepthLimit) throw ParseRefused{"recursion limit exceeded"};
            open.emplace_back();
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!open.empty()) open.pop_back();
            break;
        case Json::parse_event_t::key: {
            auto key = parsed.get<std::string>();
            auto& keys = open.back();
            for (const auto& k : keys) {
                if (k == key) throw ParseRefused{"duplicate key `" + key + "`"};
            }
            keys.push_back(std::move(key));
            break;
        }
        case Json::parse_event_t::value:
            break;
        }
        return true;
    };

    try {
        return Json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true);
    } catch (const ParseRefused& refused) {
        return error(refused.reason);
    } catch (const Json::exception& e) {
        return error(e.what());
    }
}

namespace {

// The library's writer, except for fractional numbers: its float printing is not always the
// shortest text that reads back (0.64717036 comes out as 0.6471703599999999), so those are
// written with std::to_chars, keeping its ".0" for whole values. Text that is not UTF-8 is
// replaced rather than thrown on.
template <class J>
void write_compact(const J& value, std::string& out) {
    switch (value.type()) {
    case nlohmann::detail::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            out += J(it.key()).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
            out.push_back(':');
            write_compact(it.value(), out);
        }
        out.push_back('}');
        break;
    }
    case nlohmann::detail::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : value) {
            if (!first) out.push_back(',');
            first = false;
            write_compact(item, out);
        }
        out.push_back(']');
        break;
    }
    case nlohmann::detail::value_t::number_float: {
        const double d = value.template get<double>();
        if (!std::isfinite(d)) {
            out += "null";
            break;
        }
        char buf[32];
        const auto written = std::to_chars(buf, buf + sizeof buf, d);
        const std::string_view text(buf, static_cast<std::size_t>(written.ptr - buf));
        out += text;
        if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
        break;
    }
    default:
        out += value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
}

}  // namespace

std::string dump_compact(const OrderedJson& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

std::string dump_compact(const Json& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

std::string describe_found(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + dump_compact(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

Error invalid_type(const Json& found, std::string_view expected) {
    return error("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
    return error("invalid value: " + describe_found(found) + ", expected " + std::string(expected));
}

Result<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

Result<std::string> read_string(const Json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

}  // namespace velk
