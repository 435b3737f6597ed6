#pragma once
// What the prose benchmarks share: reading a text file line by line with terminal colour codes
// taken out, and cutting characters out of a UTF-8 text as the matcher counts them.

#include <zid_orize/utf8.hpp>

#include <fstream>
#include <functional>
#include <regex>
#include <string>

namespace velk_bench {

// Calls `line` on every line of the file; false when the file cannot be read.
inline bool for_each_line(const char* file, const std::function<void(const std::string&)>& line) {
    static const std::regex escape("\x1b\\[[0-9;]*m");
    std::ifstream in(file);
    if (!in) return false;
    for (std::string text; std::getline(in, text);) line(std::regex_replace(text, escape, ""));
    return true;
}

// The characters [start, start + len) of a UTF-8 text.
inline std::string chars(const std::string& text, std::size_t start, std::size_t len) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < start && i < text.size(); ++n) i += zid_orize::decode_utf8_at(text, i).len;
    std::size_t j = i;
    for (std::size_t n = 0; n < len && j < text.size(); ++n) j += zid_orize::decode_utf8_at(text, j).len;
    return text.substr(i, j - i);
}

}  // namespace velk_bench
