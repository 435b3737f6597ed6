/*
 * Byte-level UTF-8 helpers built around next_utf8, which decodes one sequence at an offset and
 * reports it as valid, invalid or cut off by the buffer's end. Validation, tail cutting, lossy
 * repair and white-space trimming all walk the input forward with it, advancing by the reported
 * length. Other helpers encode code points, build paths from UTF-8 bytes and match a txt
 * extension.
 */
#include "text.hpp"

#include <zid_orize/utf8.hpp>

namespace rod_aru::text {

// Requires pos < bytes.size(). On failure len counts only the bytes before the offending one, so
// the caller resumes at that byte; Truncated arises only when the buffer ends mid-sequence.
// Example: E2 82 AC builds code 2, then 0x82, then 0x20AC, with len 3.
Utf8Unit next_utf8(std::string_view bytes, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x80) {
        return {Utf8Step::Valid, 1, lead};
    }
    std::size_t need = 0;
    char32_t code = 0;
    // The allowed range of the second byte rules out overlong forms, surrogates and > U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // Leads 0x80 to 0xC1 and above 0xF4 reach the invalid branch with len 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, code = lead & 0x0F;
        lo = lead == 0xE0 ? 0xA0 : 0x80;
        hi = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, code = lead & 0x07;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {Utf8Step::Invalid, 1, 0};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= bytes.size()) {
            return {Utf8Step::Truncated, k, 0};
        }
        const unsigned char b = at(pos + k);
        if (b < lo || b > hi) {
            return {Utf8Step::Invalid, k, 0};
        }
        // Only the first continuation byte has a narrowed range; later ones accept any
        // continuation value.
        lo = 0x80, hi = 0xBF;
        code = (code << 6) | (b & 0x3F);
    }
    return {Utf8Step::Valid, need + 1, code};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Unit u = next_utf8(bytes, i);
        if (u.step != Utf8Step::Valid) {
            return false;
        }
        i += u.len;
    }
    return true;
}

// Only Truncated stops the scan, so invalid bytes earlier in the input are kept and only an
// incomplete final sequence is cut off.
std::size_t without_truncated_tail(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Unit u = next_utf8(bytes, i);
        if (u.step == Utf8Step::Truncated) {
            return i;
        }
        i += u.len;
    }
    return bytes.size();
}

// Each invalid or truncated unit becomes one three-byte replacement sequence. Since an invalid
// unit's len stops before the bad byte, E2 41 yields a replacement followed by 'A'.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Unit u = next_utf8(bytes, i);
        if (u.step == Utf8Step::Valid) {
            out.append(bytes.substr(i, u.len));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += u.len;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return zid_orize::is_white_space(c);
}

namespace {

// Length of the white space at the start.
std::size_t leading_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Unit u = next_utf8(s, i);
        if (u.step != Utf8Step::Valid || !is_white_space(u.code)) {
            break;
        }
        i += u.len;
    }
    return i;
}

// Where the white space at the end begins.
std::size_t trailing_space_start(std::string_view s) {
    // Moves end past each unit that is not valid white space, so invalid bytes are kept and
    // all-space input gives 0.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Unit u = next_utf8(s, i);
        i += u.len;
        if (u.step != Utf8Step::Valid || !is_white_space(u.code)) {
            end = i;
        }
    }
    return end;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
    return s.substr(leading_space(s));
}

std::string_view trim(std::string_view s) {
    s = trim_start(s);
    // The trailing offset is computed on the view left after the leading trim, so it indexes that
    // view.
    return s.substr(0, trailing_space_start(s));
}

bool is_blank(std::string_view s) {
    // Empty input is blank; an invalid byte stops leading_space early and so makes the input
    // non-blank.
    return leading_space(s) == s.size();
}

// Chooses 1 to 4 bytes by magnitude; 0x20AC takes the three-byte branch, giving 0xE0|2, 0x80|2,
// 0x80|0x2C, that is E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::filesystem::path path_from_utf8(std::string_view s) {
    // Copying into std::u8string makes the path constructor read the bytes as UTF-8 rather than
    // the narrow native encoding.
    std::u8string u8;
    u8.reserve(s.size());
    for (const char c : s) {
        u8.push_back(static_cast<char8_t>(c));
    }
    return std::filesystem::path(u8);
}

bool equals_ascii_nocase(std::filesystem::path::string_type::const_iterator first,
                         std::filesystem::path::string_type::const_iterator last, std::string_view lower) {
    // lower must already be lowercase; only A to Z in the path are folded, and a length mismatch
    // returns false before comparing.
    if (static_cast<std::size_t>(last - first) != lower.size()) return false;
    for (const char want : lower) {
        auto c = *first++;
        if (c >= 'A' && c <= 'Z') c = static_cast<std::filesystem::path::value_type>(c - 'A' + 'a');
        if (c != static_cast<std::filesystem::path::value_type>(want)) return false;
    }
    return true;
}

bool equals_ascii_nocase(const std::filesystem::path::string_type& name, std::string_view lower) {
    return equals_ascii_nocase(name.begin(), name.end(), lower);
}

bool is_txt_name(const std::filesystem::path& p) {
    const std::filesystem::path::string_type name = p.filename().native();
    const auto dot = name.rfind(static_cast<std::filesystem::path::value_type>('.'));
    // No dot, or a dot that starts the name as in .txt, means no extension; a.TXT matches while
    // a.txt.gz and a. do not.
    if (dot == std::filesystem::path::string_type::npos || dot == 0) return false;
    return equals_ascii_nocase(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(), "txt");
}

}  // namespace rod_aru::text
