/*
 * Checks, decodes, encodes, repairs and lowercases UTF-8 text. The checks and decoding run through
 * well_formed_len, which tests one character against the strict byte ranges: decode_utf8_at builds
 * a code point from it, is_valid_utf8 walks the whole text with it, and lossy_utf8 copies
 * well-formed characters and writes one replacement character for each maximal ill-formed part.
 * Lowercasing uses the Windows API on Windows and ICU elsewhere, each with a locale-neutral
 * mapping.
 */
#include "zid_orize/utf8.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

namespace zid_orize {

namespace {

// Length of the well-formed character at i, or 0 when it is ill-formed; `valid_prefix` is then the
// number of bytes that still looked like the start of a character (its maximal ill-formed part).
std::size_t well_formed_len(std::string_view s, std::size_t i, std::size_t& valid_prefix) {
    const auto c = static_cast<unsigned char>(s[i]);
    valid_prefix = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong two-byte forms, so they fall to the else branch with F5
    // to FF and bare continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // Only the first continuation byte gets the narrowed lo..hi range; later ones take 80..BF. For
    // ED A0 80, A0 is above 9F, so the call returns 0 with valid_prefix 1, and each of the three
    // bytes becomes its own replacement.
    for (std::size_t k = 1; k <= need; ++k) {
        // Running off the end still leaves valid_prefix counting the bytes that fitted: for "a" E6
        // 96 at i=1, valid_prefix reaches 2 before the end, so lossy_utf8 skips both bytes under
        // one replacement.
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        valid_prefix = k + 1;
    }
    return need + 1;
}

}  // namespace

Utf8Char decode_utf8_at(std::string_view text, std::size_t i) {
    std::size_t prefix = 0;
    const std::size_t len = well_formed_len(text, i, prefix);
    // An ill-formed start always steps one byte, unlike lossy_utf8, which skips the whole
    // ill-formed prefix.
    if (len == 0) return {kReplacementChar, 1};
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (len == 1) return {b0, 1};
    // 0x7F >> len keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. E4 B8 80 gives 4, then 0x138, then 0x4E00.
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {cp, len};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0, prefix = 0; i < text.size();) {
        const std::size_t len = well_formed_len(text, i, prefix);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0, prefix = 0; i < text.size();) {
        const std::size_t len = well_formed_len(text, i, prefix);
        if (len) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            append_utf8(out, kReplacementChar);
            // prefix is at least 1, so the loop always advances.
            i += prefix;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// These are the code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string unicode_lower(std::string_view text) {
    std::string lowered;
#ifdef _WIN32
    const int len = static_cast<int>(text.size());
    // Called with no buffer, this returns the UTF-16 length needed; if that is not positive, the
    // input is returned unchanged.
    const int wide_len = MultiByteToWideChar(CP_UTF8, 0, text.data(), len, nullptr, 0);
    if (wide_len <= 0) return std::string(text);
    std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), len, wide.data(), wide_len);
    std::wstring lower(wide.size(), L'\0');
    // The lowercase mapping writes into a buffer of the same UTF-16 length, and only the n units
    // it reports are converted back.
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), wide_len, lower.data(),
                                wide_len, nullptr, nullptr, 0);
    if (n <= 0) return std::string(text);
    const int out_len = WideCharToMultiByte(CP_UTF8, 0, lower.data(), n, nullptr, 0, nullptr, nullptr);
    lowered.resize(static_cast<std::size_t>(out_len));
    WideCharToMultiByte(CP_UTF8, 0, lower.data(), n, lowered.data(), out_len, nullptr, nullptr);
#else
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
#endif
    return lowered;
}

}  // namespace zid_orize
