#pragma once
// Reading chat-log files while the game writes them: encoding detection, decoding, remembering
// how far each file was read, the channel name in the header and the message lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace rod_aru {

enum class TextEncoding : std::uint8_t {
    Utf8 = 0,     // UTF-8 without a byte-order mark
    Utf8Bom = 1,  // UTF-8 starting with EF BB BF
    Utf16Le = 2,
    Utf16Be = 3,
    Legacy = 4,   // GB18030 unless a byte-order mark says otherwise
};

enum class ByteOrder : std::uint8_t { LittleEndian, BigEndian };

// A value, or the text saying why there is none.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    static Result failure(std::string message) { return Result(Failure{std::move(message)}); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(state_).message; }

private:
    struct Failure {
        std::string message;
    };
    explicit Result(Failure failure) : state_(std::move(failure)) {}
    std::variant<T, Failure> state_;
};

struct ChatTime {
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;

    friend bool operator==(const ChatTime&, const ChatTime&) = default;
};

struct ChatLine {
    std::string speaker;  // trimmed
    std::string text;     // everything after the separator, as written
    std::chrono::year_month_day date;
    ChatTime time;

    friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

// The reading state of one chat-log file; owned by the thread that tails it.
struct TrackedLog {
    std::filesystem::path path;
    std::string pending;       // bytes read but not decoded yet
    std::uint64_t offset = 0;  // bytes of the file already read
    std::optional<TextEncoding> encoding;  // fixed once known
    // The encoding is still to be taken from the file's first bytes, at its first read.
    bool sniff_head = false;
};

// Guesses the encoding from the first bytes of a file or chunk.
TextEncoding sniff_encoding(std::string_view bytes);

// Decodes to UTF-8; what does not decode becomes U+FFFD.
std::string decode_text(std::string_view bytes, TextEncoding encoding);
std::string decode_utf16_text(std::string_view bytes, ByteOrder order);

// Starts tracking a file at its current end.
Result<TrackedLog> open_tracked_log(const std::filesystem::path& path);

// Starts tracking a file at a length already measured (from its folder's listing), without
// opening it: the encoding is taken from the file's first bytes when it is first read with new
// bytes, which is what open_tracked_log finds there, as a chat log only grows. Tracking thousands
// of old logs then costs no file opened.
TrackedLog track_log_at(std::filesystem::path path, std::uint64_t length);

// How much of a file's start the channel name is read from.
inline constexpr std::size_t kChannelHeaderBytes = 8192;

// The channel name from the file's header (its first kChannelHeaderBytes), else the part of the
// file name before its first "_".
std::string read_channel_name(const std::filesystem::path& path);

// What a chat log's header says about it, read once from its first kChannelHeaderBytes.
struct ChatHeader {
    std::string channel;   // as read_channel_name gives it
    std::string listener;  // the character whose log it is; empty when the header names none
    std::optional<std::uint64_t> character_id;  // from the file name, as log_character_id gives it

    friend bool operator==(const ChatHeader&, const ChatHeader&) = default;
};
ChatHeader read_chat_header(const std::filesystem::path& path);

// The character id at the end of a log's file name ("…_<yyyyMMdd>_<HHmmss>_<id>.txt", a chat
// log's or a game log's); none for a name without one, as older clients write.
std::optional<std::uint64_t> log_character_id(const std::filesystem::path& path);

// What a chat log's file name tells: "<channel>_<yyyyMMdd>_<HHmmss>_<characterID>.txt", or without
// the character part as older clients write it.
struct ChatLogName {
    std::string channel;       // the name's part before the date, as written
    std::int64_t started = 0;  // the session's start in Unix seconds (the name is in the game's time, UTC)
    std::optional<std::uint64_t> character_id;

    friend bool operator==(const ChatLogName&, const ChatLogName&) = default;
};
std::optional<ChatLogName> parse_chat_log_name(const std::filesystem::path& file);

// No session outlives a day (the servers restart daily), so a log whose session started more than
// this long ago (or as long ahead, for a clock set wrong) is an older session's.
inline constexpr std::int64_t kSessionSecs = 24 * 3600;
bool is_current_session(std::int64_t started, std::int64_t now);

// At most this many new bytes are read per call, so a file that grew by gigabytes is taken in
// bounded pieces over several calls, nothing skipped.
inline constexpr std::size_t kReadPieceBytes = std::size_t{8} << 20;
// An unfinished line that grows past this is handed on as it stands instead of being held until
// its end arrives; no chat message comes near it.
inline constexpr std::size_t kMaxPendingBytes = std::size_t{16} << 20;

// The message lines added since the last call (at most kReadPieceBytes of them), in file order;
// advances the log.
Result<std::vector<ChatLine>> read_new_messages(TrackedLog& log);

// How far back from where a log is read from its latest lines are looked for.
inline constexpr std::uint64_t kReadBackBytes = std::uint64_t{4} << 20;

// The messages of the complete lines that end at or before byte `end` of a log, newest first, read
// backwards from there through at most kReadBackBytes, for as long as `more` asks for the next one;
// the number handed. Nothing after `end` is read, so what a log tracked from `end` reads is never
// handed twice.
Result<std::size_t> read_messages_backwards(const std::filesystem::path& path, std::uint64_t end,
                                            const std::function<bool(const ChatLine&)>& more);

// A "[date time] speaker > text" line, or none.
std::optional<ChatLine> parse_chat_line(std::string_view line);

}  // namespace rod_aru
