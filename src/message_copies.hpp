#pragma once
// With several game clients running, the game writes a shared channel's message into the log of
// every character listening, with the same time stamp, speaker and text. The watch takes such a
// message once: the later copies are told apart here, over a bounded window of recent messages.

#include <rod_aru/tail.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>

namespace velk {

// Messages remembered; the copies of one message come within a pass or two of each other.
inline constexpr std::size_t kMessageCopyWindow = 4096;

class MessageCopies {
public:
    explicit MessageCopies(std::size_t window = kMessageCopyWindow) : window_(window) {}

    // Whether the message (channel, date and time, speaker, text) came lately from another log: a
    // copy. The same line twice in one log is said twice, so it is two messages.
    bool is_copy(std::string_view channel, const rod_aru::ChatLine& message, std::size_t log);

private:
    std::size_t window_;
    std::deque<std::uint64_t> order_;                    // the remembered messages, oldest first
    std::unordered_map<std::uint64_t, std::size_t> from_;  // message → the log it came from first
};

}  // namespace velk
