/*
 * Converts text to and from percent-encoding and pulls one value out of "&"-separated key=value
 * text. query_param turns "+" into spaces and then hands the value to url_decode, which rebuilds
 * the raw bytes before one UTF-8 repair.
 */
#include "services/url.hpp"

#include <zid_orize/utf8.hpp>

namespace velk::services {
namespace {

// Gives the value of a hex digit in either case, or -1 for a non-digit. For example, 'b' gives 11.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high nibble comes first, then the low one, so a space (0x20) gives "%20".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string url_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%'. A trailing "%4" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const auto a = static_cast<unsigned char>(text[i + 1]);
            const int low = hex_value(static_cast<unsigned char>(text[i + 2]));
            const int high = a == '+' ? 0 : hex_value(a);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    // The repair runs once over all the bytes, since one character may span several escapes.
    return zid_orize::lossy_utf8(bytes);
}

std::optional<std::string> query_param(std::string_view params, std::string_view key) {
    while (true) {
        const auto amp = params.find('&');
        const std::string_view piece = params.substr(0, amp);
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            const std::string_view value = piece.substr(eq + 1);
            // A piece without '=', or with an empty value, is passed over, so a later piece with
            // the same key can still match.
            if (piece.substr(0, eq) == key && !value.empty()) {
                std::string spaced(value);
                for (char& c : spaced) {
                    // This runs before decoding, so an encoded "%2B" still comes out as '+'. For
                    // example, "b=x+y%21" gives "x y!".
                    if (c == '+') c = ' ';
                }
                return url_decode(spaced);
            }
        }
        if (amp == std::string_view::npos) return std::nullopt;
        params.remove_prefix(amp + 1);
    }
}

}  // namespace velk::services
