/*
 * Parses an RFC 3339 date-time by walking it once with a cursor, checking each field's range as it
 * is read, including the day against that month's length in that year. It then turns the calendar
 * date into days since the Unix epoch and adds the time of day minus the offset. A fraction must
 * have at least one digit but is otherwise dropped, and any text left over fails the parse.
 */
#include "services/rfc3339.hpp"

namespace velk::services {
namespace {

// take and take_digit advance only on a match, which lets the parser try 'T', 't' and ' ' in turn
// at the same position.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly n ASCII digits as a number.
    std::optional<int> digits(int n) {
        int value = 0;
        for (int i = 0; i < n; ++i) {
            // No caller asks for more than four digits, so value stays below 10000 and cannot
            // overflow an int.
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return std::nullopt;
            value = value * 10 + (text_[pos_++] - '0');
        }
        return value;
    }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take_digit() {
        if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
            return true;
        }
        return false;
    }
    bool done() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is already known to be 1 to 12 here, because the caller rejects other months before
    // calling this, so the index stays in range.
    return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts the leap day last. Tracing 1970-01-01: y becomes 1969, era
    // 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    Reader r(text);
    const auto year = r.digits(4);
    if (!year || !r.take('-')) return std::nullopt;
    const auto month = r.digits(2);
    if (!month || *month < 1 || *month > 12 || !r.take('-')) return std::nullopt;
    const auto day = r.digits(2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (!r.take('T') && !r.take('t') && !r.take(' ')) return std::nullopt;

    const auto hour = r.digits(2);
    if (!hour || *hour > 23 || !r.take(':')) return std::nullopt;
    const auto minute = r.digits(2);
    if (!minute || *minute > 59 || !r.take(':')) return std::nullopt;
    const auto second = r.digits(2);
    // 60 is a leap second; counted the Unix way, it is the first second of the next minute.
    if (!second || *second > 60) return std::nullopt;
    if (r.take('.')) {
        if (!r.take_digit()) return std::nullopt;
        while (r.take_digit()) {
        }
    }

    std::int64_t offset = 0;
    if (!r.take('Z') && !r.take('z')) {
        int sign = 0;
        if (r.take('+')) sign = 1;
        else if (r.take('-')) sign = -1;
        else return std::nullopt;
        const auto off_hour = r.digits(2);
        if (!off_hour || *off_hour > 23 || !r.take(':')) return std::nullopt;
        const auto off_minute = r.digits(2);
        if (!off_minute || *off_minute > 59) return std::nullopt;
        // "+08:00" gives 28800, which is subtracted below, so 10:00 local becomes 02:00 UTC.
        offset = sign * (*off_hour * 3600 + *off_minute * 60);
    }
    if (!r.done()) return std::nullopt;

    const std::int64_t days = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
    return days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace velk::services
