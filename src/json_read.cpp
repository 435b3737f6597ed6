#include "json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace velk {
namespace {

// The keys seen in one open object. Most objects are small and a scan is cheapest; a large one
// (thousands of systems in a cache file) moves to a hash set so the check stays linear.
class SeenKeys {
public:
    // False when the key was seen before.
    bool insert(std::string key) {
        if (many_.empty()) {
            for (const auto& k : few_) {
                if (k == key) return false;
            }
            few_.push_back(std::move(key));
            if (few_.size() >= kScanLimit) {
                many_.reserve(few_.size() * 4);
                for (auto& k : few_) many_.insert(std::move(k));
                few_.clear();
            }
            return true;
        }
        return many_.insert(std::move(key)).second;
    }

private:
    static constexpr std::size_t kScanLimit = 16;
    std::vector<std::string> few_;
    std::unordered_set<std::string> many_;
};

// Builds the document as the library's own parser does, refusing on the way a repeated key in any
// object and nesting beyond the limit. (The library's callback parser does the same checks but
// rescans a growing object each time one of its members ends, which is quadratic.)
class StrictSax {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json result;
    std::string failure;

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) {
        if (!enter()) return false;
        open_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& k) {
        if (!open_.back().insert(k)) return refuse("duplicate key `" + k + "`");
        return dom_.key(k);
    }
    bool end_object() {
        open_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (!enter()) return false;
        open_.emplace_back();
        return dom_.start_array(n);
    }
    bool end_array() {
        open_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { return refuse(e.what()); }

private:
    bool enter() { return open_.size() < static_cast<std::size_t>(kJsonDepthLimit) || refuse("recursion limit exceeded"); }
    bool refuse(std::string why) {
        if (failure.empty()) failure = std::move(why);
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_{result, /*allow_exceptions=*/false};
    std::vector<SeenKeys> open_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    // nlohmann skips a leading byte-order mark on its own; a settings text with one is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return error("expected value at line 1 column 1");
    // nlohmann takes a NUL byte for the end of the input and would accept whatever follows it;
    // JSON text never holds a raw NUL, so it is refused outright.
    if (text.find('\0') != std::string_view::npos) return error("unexpected NUL byte");

    StrictSax sax;
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax);
    if (!ok) return error(sax.failure);
    return std::move(sax.result);
}

namespace {

// The library's writer, except for fractional numbers: its float printing is not always the
// shortest text that reads back (0.64717036 comes out as 0.6471703599999999), so those are
// written with std::to_chars, keeping its ".0" for whole values. Text that is not UTF-8 is
// replaced rather than thrown on. One writer of the library's serves the whole value: made
// afresh for each key and leaf, it cost most of the time of a large answer.
template <class J>
class CompactWriter {
public:
    explicit CompactWriter(std::string& out)
        : out_(out), library_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                              nlohmann::detail::error_handler_t::replace) {}

    void write(const J& value) {
        switch (value.type()) {
        case nlohmann::detail::value_t::object: {
            out_.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out_.push_back(',');
                first = false;
                write_key(it.key());
                out_.push_back(':');
                write(it.value());
            }
            out_.push_back('}');
            break;
        }
        case nlohmann::detail::value_t::array: {
            out_.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out_.push_back(',');
                first = false;
                write(item);
            }
            out_.push_back(']');
            break;
        }
        case nlohmann::detail::value_t::number_float: {
            const double d = value.template get<double>();
            if (!std::isfinite(d)) {
                out_ += "null";
                break;
            }
            char buf[32];
            const auto written = std::to_chars(buf, buf + sizeof buf, d);
            const std::string_view text(buf, static_cast<std::size_t>(written.ptr - buf));
            out_ += text;
            if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
            break;
        }
        default:
            library_.dump(value, false, false, 0);
        }
    }

private:
    // A key of printable ASCII without a quote or backslash stands as it is; any other goes
    // through the library's escaping.
    void write_key(const std::string& key) {
        const bool plain = std::all_of(key.begin(), key.end(), [](char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (plain) {
            out_.push_back('"');
            out_ += key;
            out_.push_back('"');
        } else {
            library_.dump(J(key), false, false, 0);
        }
    }

    std::string& out_;
    nlohmann::detail::serializer<J> library_;
};

template <class J>
void write_compact(const J& value, std::string& out) {
    CompactWriter<J>(out).write(value);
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
