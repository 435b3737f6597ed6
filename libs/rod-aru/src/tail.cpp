/*
 * Decodes chat and game log text and follows logs that are still growing. The encoding is sniffed
 * from a file's start (byte-order marks, where the NUL bytes fall, then UTF-8 validity), and
 * GB18030 is the fallback. read_new_lines reads on from a TrackedLog's saved offset, keeps
 * unfinished trailing bytes in its pending buffer, and hands cleaned lines to a callback.
 * read_lines_backwards walks earlier lines in pieces, newest first, from a given end. parse_stamp
 * and parse_chat_line turn lines into messages, and the name parsers take the channel, start time
 * and character id from the file stem. A TrackedLog's offset, pending bytes and encoding carry
 * over between calls, so each follow-up read must get the same object.
 */
#include "rod_aru/tail.hpp"

#include "lines.hpp"
#include "platform.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>
#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/ucnv.h>
#endif

namespace rod_aru {
namespace fs = std::filesystem;

namespace {

// The bytes from a file's start that encoding detection looks at; opening reads exactly this much.
constexpr std::size_t sniff_limit = 4096;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";
constexpr std::string_view utf16le_bom = "\xFF\xFE";
constexpr std::string_view utf16be_bom = "\xFE\xFF";
// U+FFFD encoded as UTF-8, written for every undecodable unit.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// A high surrogate followed by a low one becomes one code point, and any lone half becomes U+FFFD.
// For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string utf16_units_to_utf8(const std::u16string& units) {
    std::string out;
    out.reserve(units.size() * 3 / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.append(replacement);
        } else {
            text::append_utf8(out, u);
        }
    }
    return out;
}

#ifdef _WIN32
// Windows' own GB18030 code page. The bytes are split into sequences here, so that each malformed
// one becomes U+FFFD and the byte after it is read again, whatever the code page does with errors.
// Wine lacks code page 54936; there the two-byte (GBK) part still decodes through code page 936,
// four-byte sequences beyond the BMP by their fixed arithmetic, and the BMP's four-byte ones
// (which need the standard's range table) become U+FFFD.
std::size_t gb18030_sequence(std::string_view bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    if (lead == 0x80 || lead == 0xFF || i + 1 >= bytes.size()) return 0;
    const unsigned char second = at(i + 1);
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) return 2;
    // A four-byte sequence runs digit, 0x81–0xFE, digit after its lead.
    if (second >= 0x30 && second <= 0x39 && i + 3 < bytes.size() && at(i + 2) >= 0x81 && at(i + 2) <= 0xFE &&
        at(i + 3) >= 0x30 && at(i + 3) <= 0x39) {
        return 4;
    }
    return 0;
}

// GetCPInfo fails for a code page the system does not have installed.
bool code_page_present(UINT cp) {
    CPINFO info;
    return GetCPInfo(cp, &info) != 0;
}

// Appends the code page's reading of one run of well-formed sequences; false when it refuses.
bool append_code_page(std::u16string& units, UINT cp, std::string_view run) {
    if (run.empty()) return true;
    // MB_ERR_INVALID_CHARS makes one unmappable byte fail the whole run, which sends the caller to
    // its one-sequence-at-a-time fallback.
    const int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, run.data(), static_cast<int>(run.size()), nullptr, 0);
    if (n <= 0) return false;
    const std::size_t old = units.size();
    units.resize(old + static_cast<std::size_t>(n));
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, run.data(), static_cast<int>(run.size()),
                        reinterpret_cast<wchar_t*>(units.data() + old), n);
    return true;
}

std::string decode_gb18030(std::string_view bytes) {
    // Static, so the check is made once per process.
    static const bool full = code_page_present(54936);
    const UINT cp = full ? 54936 : 936;
    std::u16string units;
    units.reserve(bytes.size());
    std::size_t run_start = 0;
    // Decodes the well-formed bytes gathered since run_start. Runs are cut only at sequence
    // boundaries, so the fallback finds a nonzero length at every step.
    const auto flush = [&](std::size_t end) {
        const std::string_view run = bytes.substr(run_start, end - run_start);
        if (!append_code_page(units, cp, run)) {
            // Sequences the code page does not map, one at a time.
            for (std::size_t i = 0; i < run.size();) {
                const std::size_t len = gb18030_sequence(run, i);
                if (!append_code_page(units, cp, run.substr(i, len))) units.push_back(u'\uFFFD');
                i += len;
            }
        }
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = gb18030_sequence(bytes, i);
        // The bytes gathered so far are decoded, then U+FFFD is written and the very next byte is
        // read again. For example, 0x81 followed by a space gives U+FFFD and then the space.
        if (len == 0) {
            flush(i);
            units.push_back(u'\uFFFD');
            run_start = ++i;
        } else if (len == 4 && !full) {
            flush(i);
            const auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
            // The second and fourth bytes take 10 values each and the third takes 126, hence the
            // weights 12600 and 1260. So 90 30 81 30 gives index 0, which is U+10000 (D800 DC00),
            // and E3 32 9A 35 gives 1048575, the last index accepted.
            const unsigned index = (at(i) - 0x90) * 12600 + (at(i + 1) - 0x30) * 1260 + (at(i + 2) - 0x81) * 10 +
                                   (at(i + 3) - 0x30);
            // A four-byte sequence led below 0x90 needs the standard's range table, and one led
            // above 0xE3 falls outside Unicode; both become U+FFFD.
            if (at(i) >= 0x90 && at(i) <= 0xE3 && index < 0x100000) {
                units.push_back(static_cast<char16_t>(0xD800 + (index >> 10)));
                units.push_back(static_cast<char16_t>(0xDC00 + (index & 0x3FF)));
            } else {
                units.push_back(u'\uFFFD');
            }
            // A new run starts after the four bytes just decoded.
            run_start = i += 4;
        } else {
            i += len;
        }
    }
    // The final flush decodes whatever run is still open at the end.
    flush(bytes.size());
    return utf16_units_to_utf8(units);
}

#else
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string decode_gb18030(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    // The unique_ptr closes the converter on every path out.
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("GB18030", &status));
    if (U_FAILURE(status)) {
        return text::utf8_lossy(bytes);  // ICU always has GB18030; this only keeps decoding total
    }
    // ICU's default substitution turns each malformed GB18030 sequence into U+FFFD.
    // Converted in blocks so that a chunk of any size fits ICU's 32-bit lengths.
    std::u16string units;
    units.reserve(bytes.size());
    // The fixed block keeps each call's target well inside ICU's 32-bit lengths, however large the
    // chunk.
    std::u16string block(64 * 1024, u'\0');
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    do {
        status = U_ZERO_ERROR;
        UChar* target = reinterpret_cast<UChar*>(block.data());
        // flush is true, so a sequence left unfinished at the end is substituted rather than held
        // back. Source and target both advance; an overflow means the block filled, and the loop
        // goes on.
        ucnv_toUnicode(conv.get(), &target, target + block.size(), &source, source_end, nullptr, true, &status);
        units.append(block.data(), static_cast<std::size_t>(target - reinterpret_cast<UChar*>(block.data())));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    // A failure other than a full block gives up on GB18030, and the whole input is decoded as
    // lossy UTF-8 instead.
    if (U_FAILURE(status)) {
        return text::utf8_lossy(bytes);
    }
    return utf16_units_to_utf8(units);
}

#endif

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The digit-count bounds come first. Callers allow at most four digits, so the value stays far
// below unsigned's limit.
std::optional<unsigned> parse_number(std::string_view s, std::size_t min_digits, std::size_t max_digits) {
    if (s.size() < min_digits || s.size() > max_digits) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Splits "a<sep>b<sep>c" into exactly three fields.
std::optional<std::array<std::string_view, 3>> three_fields(std::string_view s, char sep) {
    const std::size_t a = s.find(sep);
    if (a == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t b = s.find(sep, a + 1);
    if (b == std::string_view::npos) {
        return std::nullopt;
    }
    return std::array<std::string_view, 3>{s.substr(0, a), s.substr(a + 1, b - a - 1), s.substr(b + 1)};
}

std::optional<std::chrono::year_month_day> parse_date(std::string_view s) {
    const auto fields = three_fields(s, '.');
    if (!fields) {
        return std::nullopt;
    }
    const auto y = parse_number((*fields)[0], 4, 4);
    const auto m = parse_number((*fields)[1], 1, 2);
    const auto d = parse_number((*fields)[2], 1, 2);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    // ok() rejects a month of 13 or a day past the month's end, leap years included. The year must
    // be exactly four digits.
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m),
                                           std::chrono::day(*d)};
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

std::optional<ChatTime> parse_time(std::string_view s) {
    const auto fields = three_fields(s, ':');
    if (!fields) {
        return std::nullopt;
    }
    const auto h = parse_number((*fields)[0], 1, 2);
    const auto m = parse_number((*fields)[1], 1, 2);
    const auto sec = parse_number((*fields)[2], 1, 2);
    // Hour 0–23, minute and second 0–59; a leap second of 60 is refused.
    if (!h || !m || !sec || *h > 23 || *m > 59 || *sec > 59) {
        return std::nullopt;
    }
    return ChatTime{static_cast<std::uint8_t>(*h), static_cast<std::uint8_t>(*m), static_cast<std::uint8_t>(*sec)};
}

// The file name without its extension as UTF-8 bytes; none for a name that is not text.
std::optional<std::string> stem_text(const fs::path& path) {
    try {
        // Converting a name that is not valid text throws, and the throw becomes none below.
        const std::u8string u8 = path.stem().u8string();
        return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
    } catch (...) {
        return std::nullopt;
    }
}

// A line as the readers hand it on: without the carriage returns at its end and the byte-order
// marks at its start.
std::string_view clean_line(std::string_view line) {
    // Every trailing carriage return goes, and every leading UTF-8 mark goes, not just one of
    // each.
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    while (starts_with(line, utf8_bom)) {
        line.remove_prefix(utf8_bom.size());
    }
    return line;
}

std::string describe(std::string_view what, const fs::path& path, const std::string& why) {
    std::string message(what);
    message.append(" ");
    try {
        // A path that cannot be shown as UTF-8 still leaves the message readable, through the
        // fallback below.
        message.append(reinterpret_cast<const char*>(path.u8string().c_str()));
    } catch (...) {
        message.append("(a file name that is not text)");  // the failure itself still gets reported
    }
    message.append(": ");
    message.append(why);
    return message;
}

}  // namespace

TextEncoding sniff_encoding(std::string_view b) {
    const std::size_t n = b.size();
    // Byte-order marks win outright, UTF-8's first, before any counting.
    if (n >= 3 && starts_with(b, utf8_bom)) {
        return TextEncoding::Utf8Bom;
    }
    if (n >= 2 && starts_with(b, utf16le_bom)) {
        return TextEncoding::Utf16Le;
    }
    if (n >= 2 && starts_with(b, utf16be_bom)) {
        return TextEncoding::Utf16Be;
    }
    // Only the first 4096 bytes are counted. At that size, UTF-16LE needs over 512 NULs at odd
    // places and fewer than 102 at even ones, since ASCII text in UTF-16LE has its zero byte
    // second.
    if (n >= 8) {
        const std::size_t m = std::min(n, sniff_limit);
        std::size_t zero_odd = 0;
        std::size_t zero_even = 0;
        for (std::size_t i = 0; i < m; ++i) {
            if (b[i] == '\0') {
                ++(i % 2 == 1 ? zero_odd : zero_even);
            }
        }
        if (zero_odd > m / 8 && zero_even < m / 40) {
            return TextEncoding::Utf16Le;
        }
        if (zero_even > m / 8 && zero_odd < m / 40) {
            return TextEncoding::Utf16Be;
        }
    }
    // Callers cut the bytes at a fixed size, which may fall inside a character: a sequence that is
    // only unfinished at the very end still counts as UTF-8, so the cut never decides the encoding.
    return text::is_valid_utf8(b.substr(0, text::without_truncated_tail(b))) ? TextEncoding::Utf8
                                                                             : TextEncoding::Legacy;
}

// A last odd byte is never read, because the loop needs two bytes per unit.
std::string decode_utf16_text(std::string_view bytes, ByteOrder order) {
    // Straight to UTF-8, byte-order marks anywhere dropped before surrogates are paired.
    std::string out;
    out.reserve(bytes.size() / 2);
    std::optional<char16_t> high;  // a high surrogate waiting for its low half
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        const auto unit = static_cast<char16_t>(order == ByteOrder::LittleEndian ? first | (second << 8)
                                                                                 : (first << 8) | second);
        // ASCII is copied as is; a high surrogate still waiting before it becomes U+FFFD.
        if (unit < 0x80) {
            if (high) {
                out.append(replacement);
                high.reset();
            }
            out.push_back(static_cast<char>(unit));
            continue;
        }
        // Byte-order marks are skipped wherever they fall, so they neither reach the text nor
        // split a surrogate pair.
        if (unit == 0xFEFF) {
            continue;
        }
        // A waiting high surrogate joins only a low one; anything else writes U+FFFD and is then
        // handled on its own.
        if (high) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((static_cast<char32_t>(*high) - 0xD800) << 10) + (unit - 0xDC00));
                high.reset();
                continue;
            }
            out.append(replacement);
            high.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append(replacement);
        } else {
            text::append_utf8(out, unit);
        }
    }
    // A high surrogate at the very end has no partner and becomes U+FFFD.
    if (high) {
        out.append(replacement);
    }
    return out;
}

// Text sniffed as UTF-8 that is no longer valid, for example a later chunk, goes through the
// Legacy path: marks first, then GB18030.
std::string decode_text(std::string_view b, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        if (text::is_valid_utf8(b)) {
            return std::string(b);
        }
        return decode_text(b, TextEncoding::Legacy);
    case TextEncoding::Utf8Bom:
        if (b.size() >= 3 && starts_with(b, utf8_bom)) {
            b.remove_prefix(3);
        }
        return text::utf8_lossy(b);
    case TextEncoding::Utf16Le:
        if (starts_with(b, utf16le_bom)) {
            b.remove_prefix(2);
        }
        return decode_utf16_text(b, ByteOrder::LittleEndian);
    case TextEncoding::Utf16Be:
        if (starts_with(b, utf16be_bom)) {
            b.remove_prefix(2);
        }
        return decode_utf16_text(b, ByteOrder::BigEndian);
    case TextEncoding::Legacy:
        break;
    }
    // Legacy still honours a byte-order mark found at the start of these bytes.
    if (starts_with(b, utf8_bom)) {
        return text::utf8_lossy(b.substr(3));
    }
    if (starts_with(b, utf16le_bom)) {
        return decode_utf16_text(b.substr(2), ByteOrder::LittleEndian);
    }
    if (starts_with(b, utf16be_bom)) {
        return decode_utf16_text(b.substr(2), ByteOrder::BigEndian);
    }
    return decode_gb18030(b);
}

// The offset starts at the current length, so only lines written after opening are read. The head
// is read just for sniffing. An empty file leaves the encoding unset, and the first read that
// finds bytes sniffs them.
Result<TrackedLog> open_tracked_log(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    if (ec) {
        return Result<TrackedLog>::failure(describe("cannot measure", path, ec.message()));
    }
    platform::ReadOnlyFile file;
    if (auto err = file.open(path)) {
        return Result<TrackedLog>::failure(describe("cannot open", path, *err));
    }
    std::string head;
    if (auto err = file.read(head, sniff_limit)) {
        return Result<TrackedLog>::failure(describe("cannot read", path, *err));
    }
    TrackedLog log;
    log.path = path;
    log.offset = static_cast<std::uint64_t>(length);
    if (!head.empty()) {
        log.encoding = sniff_encoding(head);
    }
    return log;
}

// Makes no file access. sniff_head asks the first read_new_lines to take the encoding from the
// file's start.
TrackedLog track_log_at(fs::path path, std::uint64_t length) {
    TrackedLog log;
    log.path = std::move(path);
    log.offset = length;
    log.sniff_head = true;
    return log;
}

namespace detail {

std::string read_head_text(const fs::path& path, std::size_t bytes) {
    std::string head;
    platform::ReadOnlyFile file;
    // An open or read failure leaves an empty head, which is what gets decoded.
    if (file.open(path) || file.read(head, bytes)) {
        head.clear();
    }
    const TextEncoding encoding = sniff_encoding(head);
    if (encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom) {
        head.resize(text::without_truncated_tail(head));  // the read may have cut a character
    }
    return decode_text(head, encoding);
}

}  // namespace detail

ChatHeader read_chat_header(const fs::path& path) {
    // Decodes only the first kChannelHeaderBytes, so keys past them are not seen.
    const std::string decoded = detail::read_head_text(path, kChannelHeaderBytes);

    ChatHeader header;
    const std::string_view channel_key = "Channel Name:";
    const std::string_view listener_key = "Listener:";
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Trimming the end cannot reach into the key, so only a line that starts with it is
        // trimmed whole.
        line = text::trim_start(line);
        // A later line with the same key replaces an earlier one; the value is trimmed on both
        // ends.
        if (starts_with(line, channel_key)) {
            header.channel = std::string(text::trim(line.substr(channel_key.size())));
        } else if (starts_with(line, listener_key)) {
            header.listener = std::string(text::trim(line.substr(listener_key.size())));
        }
    }
    // The character id comes from the file name whether or not the header named a channel.
    header.character_id = log_character_id(path);
    if (!header.channel.empty()) {
        return header;
    }

    try {
        const std::u8string stem = path.stem().u8string();
        const std::string_view stem_bytes(reinterpret_cast<const char*>(stem.data()), stem.size());
        const std::size_t underscore = stem_bytes.find('_');
        // With no channel line, the name is the stem's part before its first underscore, "Trade_x"
        // giving "Trade". A stem that is not valid UTF-8, or has no underscore, leaves the channel
        // empty.
        if (text::is_valid_utf8(stem_bytes) && underscore != std::string_view::npos) {
            header.channel = std::string(stem_bytes.substr(0, underscore));
        }
    } catch (...) {
        // A file name that does not convert to text has no stem-based name.
    }
    return header;
}

std::string read_channel_name(const fs::path& path) { return read_chat_header(path).channel; }

std::optional<ChatLogName> parse_chat_log_name(const fs::path& file) {
    // Only names is_txt_name accepts are parsed; anything else is not a chat log name.
    if (!text::is_txt_name(file)) return std::nullopt;
    const std::optional<std::string> name = stem_text(file);
    if (!name) return std::nullopt;
    const std::string_view stem = *name;
    const auto all_digits = [](std::string_view part, std::size_t size) {
        return part.size() == size && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto number = [](std::string_view part, std::size_t from, std::size_t count) {
        unsigned value = 0;
        for (const char c : part.substr(from, count)) value = value * 10 + static_cast<unsigned>(c - '0');
        return value;
    };
    // "channel_date_time" ends the name, or comes before "_id".
    for (const bool with_id : {true, false}) {
        std::string_view rest = stem;
        std::optional<std::uint64_t> id;
        if (with_id) {
            const std::size_t cut = rest.rfind('_');
            if (cut == std::string_view::npos) continue;
            id = log_character_id(file);
            // The id must satisfy log_character_id, which checks the date and time before it too.
            if (!id) continue;
            rest = rest.substr(0, cut);
        }
        const std::size_t time_cut = rest.rfind('_');
        // A cut at place 0 would leave an empty channel or date; it also keeps time_cut - 1 from
        // wrapping around.
        if (time_cut == std::string_view::npos || time_cut == 0) continue;
        const std::size_t date_cut = rest.rfind('_', time_cut - 1);
        if (date_cut == std::string_view::npos || date_cut == 0) continue;
        const std::string_view date = rest.substr(date_cut + 1, time_cut - date_cut - 1);
        const std::string_view time = rest.substr(time_cut + 1);
        // The date must be exactly eight digits (yyyyMMdd) and the time six (HHmmss).
        if (!all_digits(date, 8) || !all_digits(time, 6)) continue;
        const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(number(date, 0, 4))),
                                              std::chrono::month(number(date, 4, 2)), std::chrono::day(number(date, 6, 2))};
        const unsigned h = number(time, 0, 2);
        const unsigned m = number(time, 2, 2);
        const unsigned sec = number(time, 4, 2);
        if (!day.ok() || h > 23 || m > 59 || sec > 59) continue;
        // The channel is everything before the date, underscores included, and the start time is
        // read as UTC.
        return ChatLogName{std::string(rest.substr(0, date_cut)), detail::unix_seconds(day, h, m, sec), id};
    }
    return std::nullopt;
}

// Inclusive on both sides: a start up to kSessionSecs before or after now counts.
bool is_current_session(std::int64_t started, std::int64_t now) {
    return started >= now - kSessionSecs && started <= now + kSessionSecs;
}

// Reads the stem from the right as id, time of day and date.
std::optional<std::uint64_t> log_character_id(const fs::path& path) {
    const std::optional<std::string> name = stem_text(path);
    if (!name) return std::nullopt;
    const std::string_view stem = *name;
    // "…_<yyyyMMdd>_<HHmmss>_<id>": the id is digits, after a date and a time of day.
    const auto all_digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::string_view rest = stem;
    std::array<std::string_view, 3> parts;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t cut = rest.rfind('_');
        // The date may open the name (a game log's) or follow the channel.
        parts[i] = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
        if (cut == std::string_view::npos) {
            // Only the date may lack an underscore before it, so a stem with fewer than two
            // underscores has no id.
            if (i != 2) return std::nullopt;
        } else {
            rest = rest.substr(0, cut);
        }
    }
    const std::string_view id = parts[0];
    // At most 19 digits, so the value always fits in 64 bits.
    if (!all_digits(id) || id.size() > 19 || parts[1].size() != 6 || !all_digits(parts[1]) || parts[2].size() != 8 ||
        !all_digits(parts[2])) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : id) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // An id of all zeros counts as no id.
    if (value == 0) return std::nullopt;
    return value;
}

namespace detail {

std::int64_t unix_seconds(const std::chrono::year_month_day& date, unsigned h, unsigned m, unsigned s) {
    // sys_days counts days from 1970-01-01, so the second day at 01:00:00 gives 86400 + 3600 =
    // 90000.
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400 + h * 3600 + m * 60 + s;
}

std::optional<std::string> read_new_lines(TrackedLog& log, const std::function<void(std::string_view)>& each) {
    platform::ReadOnlyFile file;
    if (auto err = file.open(log.path)) {
        return describe("cannot open", log.path, *err);
    }
    std::uint64_t length = 0;
    if (auto err = file.size(length)) {
        return describe("cannot measure", log.path, *err);
    }
    // A file shorter than the saved offset starts over from byte 0, and partial bytes held from
    // the old content are dropped.
    if (length < log.offset) {
        // Truncated or replaced by a shorter file: read it again from the start.
        log.offset = 0;
        log.pending.clear();
    }
    if (length == log.offset) {
        return std::nullopt;
    }
    // Only needed once reading starts past the start; at offset 0 the chunk itself is the start
    // and is sniffed below.
    if (log.sniff_head && !log.encoding && log.offset > 0) {
        // Tracked without a look at its start: the encoding comes from there, as at opening.
        std::string head;
        if (auto err = file.seek(0)) return describe("cannot seek in", log.path, *err);
        if (auto err = file.read(head, sniff_limit)) return describe("cannot read", log.path, *err);
        if (!head.empty()) log.encoding = sniff_encoding(head);
    }
    // Cleared after the first read, so the start is looked at once.
    log.sniff_head = false;
    if (auto err = file.seek(log.offset)) {
        return describe("cannot seek in", log.path, *err);
    }
    // Asking for what the file holds, not a whole piece, spares filling a large buffer for a few
    // bytes; what is written after the measuring is read by the next call.
    std::string chunk;
    // At most kReadPieceBytes per call; a longer backlog is read over later calls.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPieceBytes, length - log.offset));
    if (auto err = file.read(chunk, want)) {
        return describe("cannot read", log.path, *err);
    }
    if (!log.encoding) {
        // With the encoding unknown and nothing read, the call returns with the offset unchanged.
        if (chunk.empty()) {
            return std::nullopt;
        }
        log.encoding = sniff_encoding(std::string_view(chunk).substr(0, sniff_limit));
    }
    // The read may stop short of the length measured when the file shrank meanwhile; counting what
    // was actually read keeps every byte read exactly once.
    log.offset += chunk.size();

    // Bytes held from the last call go in front, so a line split across reads is joined.
    std::string buffer = std::move(log.pending);
    log.pending.clear();
    buffer.append(chunk);
    std::string decoded;
    if (*log.encoding == TextEncoding::Utf16Le || *log.encoding == TextEncoding::Utf16Be) {
        // UTF-16 is decoded in whole two-byte units, and an odd last byte waits: 7 bytes decode 6
        // and keep 1.
        const std::size_t even = buffer.size() & ~static_cast<std::size_t>(1);
        decoded = decode_text(std::string_view(buffer).substr(0, even), *log.encoding);
        log.pending = buffer.substr(even);
    } else {
        const std::size_t lf = buffer.rfind('\n');
        // With no line feed yet, the bytes wait for the rest of their line, up to
        // kMaxPendingBytes. Past that they are decoded as they stand, so pending cannot grow
        // without limit.
        if (lf == std::string::npos && buffer.size() <= kMaxPendingBytes) {
            log.pending = std::move(buffer);
            return std::nullopt;
        }
        const std::size_t end = lf == std::string::npos ? buffer.size() : lf + 1;
        // Decoding stops just after the last line feed, and what follows it waits in pending.
        decoded = decode_text(std::string_view(buffer).substr(0, end), *log.encoding);
        log.pending = buffer.substr(end);
    }

    std::string_view rest = decoded;
    // The text after the last line feed is handed on as well; after a final feed it is empty and
    // skipped as blank.
    for (bool more = true; more;) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        more = lf != std::string_view::npos;
        rest = more ? rest.substr(lf + 1) : std::string_view();
        line = clean_line(line);
        if (!text::is_blank(line)) {
            each(line);
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_lines_backwards(const fs::path& path, std::uint64_t end, std::uint64_t limit,
                                                const std::function<bool(std::string_view)>& each) {
    platform::ReadOnlyFile file;
    if (auto err = file.open(path)) {
        return describe("cannot open", path, *err);
    }
    std::uint64_t length = 0;
    if (auto err = file.size(length)) {
        return describe("cannot measure", path, *err);
    }
    std::string head;
    if (auto err = file.read(head, sniff_limit)) {
        return describe("cannot read", path, *err);
    }
    // An empty file has no lines to find.
    if (head.empty()) {
        return std::nullopt;
    }
    const TextEncoding encoding = sniff_encoding(head);
    // Line breaks are found in the bytes, so a piece may start inside a character: only a UTF-16
    // line feed's unit at an even place is one.
    const bool utf16 = encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
    const std::string_view lf = encoding == TextEncoding::Utf16Le   ? std::string_view("\n\0", 2)
                                : encoding == TextEncoding::Utf16Be ? std::string_view("\0\n", 2)
                                                                    : std::string_view("\n");
    const std::uint64_t unit = utf16 ? 2 : 1;
    // The end is clamped to the length and rounded down to a whole unit, so for UTF-16 an end of
    // 101 becomes 100.
    end = std::min(end, length) / unit * unit;
    // Nothing below floor is read. With end 100000 and limit 65536, floor is 34464, and a line
    // starting earlier is never handed on.
    const std::uint64_t floor = end > limit ? (end - limit) / unit * unit : 0;
    // The break before `before` (a place in `bytes`), aligned to a unit; npos when there is none.
    const auto break_before = [&](std::string_view bytes, std::size_t before) {
        for (std::size_t at = before; at != 0;) {
            const std::size_t found = bytes.rfind(lf, at - 1);
            if (found == std::string_view::npos || found % unit == 0) return found;
            at = found;
        }
        return std::string_view::npos;
    };

    // The bytes from `pos` up to the end of the newest line not yet handed on; what follows the
    // last break before `end` is a line still being written, and is left to the tail.
    std::string bytes;
    std::uint64_t pos = end;
    bool end_found = false;
    constexpr std::uint64_t piece = 64 * 1024;
    while (true) {
        if (end_found) {
            // Every line whose start is in the bytes, newest first.
            const std::size_t last_break = bytes.size() - lf.size();
            const std::size_t previous = break_before(bytes, last_break);
            // A line is complete once the break before it is found, or once the read has reached
            // the file's first byte.
            if (previous != std::string_view::npos || pos == 0) {
                const std::size_t from = previous == std::string_view::npos ? 0 : previous + lf.size();
                const std::string line = decode_text(std::string_view(bytes).substr(from, last_break - from), encoding);
                const std::string_view cleaned = clean_line(line);
                if (!text::is_blank(cleaned) && !each(cleaned)) return std::nullopt;
                // That was the file's first line, so there is nothing older.
                if (previous == std::string_view::npos) return std::nullopt;
                // Cut to end at the earlier break, which becomes the new last break.
                bytes.resize(previous + lf.size());
                continue;
            }
        }
        if (pos <= floor) return std::nullopt;
        const std::uint64_t n = std::min(piece, pos - floor);
        pos -= n;
        std::string chunk;
        if (auto err = file.seek(pos)) return describe("cannot seek in", path, *err);
        if (auto err = file.read(chunk, static_cast<std::size_t>(n))) return describe("cannot read", path, *err);
        // A short read means the file shrank since it was measured, and the walk stops with no
        // error.
        if (chunk.size() != n) return std::nullopt;  // shorter than measured: nothing more to find
        // The new piece goes in front, which keeps bytes in file order.
        bytes.insert(0, chunk);
        if (!end_found) {
            // Only the new piece can hold it: the bytes after it held none.
            const std::size_t last = break_before(bytes, std::min<std::size_t>(bytes.size() - lf.size() + 1, n));
            // No break yet means the bytes so far belong to the line still being written, so
            // reading goes further back.
            if (last == std::string_view::npos) continue;
            // Everything after the last complete break is dropped, leaving the unfinished line to
            // the tail.
            bytes.resize(last + lf.size());
            end_found = true;
        }
    }
}

std::optional<Stamped> parse_stamp(std::string_view line) {
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    // The first ']' closes the stamp, so the date and time cannot themselves hold one.
    const std::size_t close = line.find(']', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view stamp = text::trim(line.substr(1, close - 1));
    // The first space splits date from time. Two spaces leave a blank before the time, and
    // parse_number rejects it.
    const std::size_t space = stamp.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto date = parse_date(stamp.substr(0, space));
    const auto time = parse_time(stamp.substr(space + 1));
    if (!date || !time) {
        return std::nullopt;
    }
    // rest points into line, so it stays valid only while the caller's text does.
    return Stamped{*date, *time, line.substr(close + 1)};
}

}  // namespace detail

Result<std::size_t> read_messages_backwards(const fs::path& path, std::uint64_t end,
                                            const std::function<bool(const ChatLine&)>& more) {
    std::size_t handed = 0;
    // Lines that are not messages are skipped and the walk goes on; only `more` returning false
    // stops it early.
    if (std::optional<std::string> err = detail::read_lines_backwards(path, end, kReadBackBytes, [&](std::string_view line) {
            const std::optional<ChatLine> message = parse_chat_line(line);
            if (!message) return true;
            ++handed;
            // The count includes the message that stopped the walk.
            return more(*message);
        })) {
        return Result<std::size_t>::failure(std::move(*err));
    }
    return handed;
}

Result<std::vector<ChatLine>> read_new_messages(TrackedLog& log) {
    std::vector<ChatLine> messages;
    // read_new_lines reports every failure before it advances the log, so a failed call loses no
    // line; it may only have reset a log found shorter.
    if (std::optional<std::string> err = detail::read_new_lines(log, [&](std::string_view line) {
            if (std::optional<ChatLine> message = parse_chat_line(line)) messages.push_back(std::move(*message));
        })) {
        return Result<std::vector<ChatLine>>::failure(std::move(*err));
    }
    return messages;
}

std::optional<ChatLine> parse_chat_line(std::string_view line) {
    const std::optional<detail::Stamped> stamped = detail::parse_stamp(line);
    if (!stamped) {
        return std::nullopt;
    }
    const std::string_view body = text::trim_start(stamped->rest);
    // Only the first " > " splits, so in "Ann > a > b" the text keeps "a > b".
    const std::size_t separator = body.find(" > ");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    ChatLine message;
    // The speaker is trimmed on both ends, while the text keeps its spacing after the separator.
    message.speaker = std::string(text::trim(body.substr(0, separator)));
    message.text = std::string(body.substr(separator + 3));
    message.date = stamped->date;
    message.time = stamped->time;
    return message;
}

}  // namespace rod_aru
