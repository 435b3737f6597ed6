#pragma once
// What chat logs and game logs share: reading a file's header, the complete lines added to a
// tracked file, and the "[date time]" stamp that starts each of their entries.

#include "rod_aru/tail.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rod_aru::detail {

// Hands each non-blank complete line added since the last call to `each` (carriage returns at its
// end and byte-order marks at its start removed) and advances the log; the failure's description
// when the file could not be read, the log then unchanged but for a reset to its start when the
// file was found shorter.
std::optional<std::string> read_new_lines(TrackedLog& log, const std::function<void(std::string_view)>& each);

// Hands the complete lines that end at or before byte `end` of the file to `each`, newest first and
// cleaned as read_new_lines cleans them, reading backwards from there in pieces through at most
// `limit` bytes, until `each` returns false; the encoding is the one the file's start shows. The
// failure's description when the file could not be read.
std::optional<std::string> read_lines_backwards(const std::filesystem::path& path, std::uint64_t end,
                                                std::uint64_t limit, const std::function<bool(std::string_view)>& each);

// The file's first `bytes` decoded in the encoding they show; empty when it cannot be read.
std::string read_head_text(const std::filesystem::path& path, std::size_t bytes);

struct Stamped {
    std::chrono::year_month_day date;
    ChatTime time;
    std::string_view rest;  // everything after the "]"
};

// Unix seconds of a date and time of day in UTC.
std::int64_t unix_seconds(const std::chrono::year_month_day& date, unsigned h, unsigned m, unsigned s);

// The "[yyyy.MM.dd HH:mm:ss]" a line starts with (blanks may stand inside the brackets).
std::optional<Stamped> parse_stamp(std::string_view line);

}  // namespace rod_aru::detail
