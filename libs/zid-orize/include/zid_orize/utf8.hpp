#pragma once
// UTF-8 helpers for texts that may hold any bytes: nothing here throws or reads past the text.

#include <cstddef>
#include <string>
#include <string_view>

namespace zid_orize {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Char {
    char32_t cp;
    std::size_t len;  // bytes taken from the text, at least 1
};

// The scalar value at byte i (i < text.size()). A malformed sequence (bad lead or continuation
// byte, overlong form, surrogate, past U+10FFFF, cut short) reads as U+FFFD of one byte, so every
// byte of any input is consumed exactly once.
Utf8Char decode_utf8_at(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// The text with each maximal ill-formed part replaced by one U+FFFD.
std::string lossy_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// Unicode's White_Space property (a short, fixed list of code points).
bool is_white_space(char32_t cp);

// A Han character: the CJK unified and compatibility ideographs, every extension included.
constexpr bool is_han(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0x20000 && cp <= 0x3134F);
}

// Lower case by the locale-neutral rules (ICU's root locale, or Windows' invariant locale).
std::string unicode_lower(std::string_view text);

}  // namespace zid_orize
