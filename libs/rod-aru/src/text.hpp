#pragma once
// UTF-8 helpers shared by the chat-log modules.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace rod_aru::text {

enum class Utf8Step : unsigned char { Valid, Invalid, Truncated };

struct Utf8Unit {
    Utf8Step step = Utf8Step::Valid;
    std::size_t len = 0;   // bytes taken: the whole sequence, or the maximal invalid subpart
    char32_t code = 0;     // the code point when valid
};

// Reads the sequence at `pos` (pos < bytes.size()). A sequence that is well-formed so far but
// runs into the end of the bytes is Truncated.
Utf8Unit next_utf8(std::string_view bytes, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// Length of the bytes without a trailing well-formed-but-unfinished sequence.
std::size_t without_truncated_tail(std::string_view bytes);

// Decodes UTF-8, each invalid sequence becoming U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_white_space(char32_t c);

// Trims Unicode white space at both ends of UTF-8 text (invalid bytes count as text).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
bool is_blank(std::string_view s);

void append_utf8(std::string& out, char32_t c);

std::filesystem::path path_from_utf8(std::string_view s);

// Whether a name equals the lower-case ASCII text `lower`, ASCII letters in either case.
bool equals_ascii_nocase(std::filesystem::path::string_type::const_iterator first,
                         std::filesystem::path::string_type::const_iterator last, std::string_view lower);
bool equals_ascii_nocase(const std::filesystem::path::string_type& name, std::string_view lower);

// Whether the file name's extension (after its last ".", the name not starting there) is "txt"
// in any letter case.
bool is_txt_name(const std::filesystem::path& p);

}  // namespace rod_aru::text
