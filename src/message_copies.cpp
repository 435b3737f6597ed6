#include "message_copies.hpp"

namespace velk {
namespace {

// 64-bit FNV-1a over the fields, each closed by a byte no UTF-8 text holds, so that fields cannot
// run into each other. A new message taken for one of the window's by its hash is a chance of
// about one in 2^52.
class MessageHash {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) mix(static_cast<unsigned char>(c));
        mix(0xFF);
    }
    void add(std::uint64_t n) {
        for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(n >> (8 * i)));
    }
    std::uint64_t value() const { return h_; }

private:
    void mix(unsigned char c) {
        h_ ^= c;
        h_ *= 1099511628211ull;
    }
    std::uint64_t h_ = 14695981039346656037ull;
};

}  // namespace

bool MessageCopies::is_copy(std::string_view channel, const rod_aru::ChatLine& message, std::size_t log) {
    MessageHash hash;
    hash.add(channel);
    hash.add(message.speaker);
    hash.add(message.text);
    const auto& d = message.date;
    hash.add((static_cast<std::uint64_t>(static_cast<int>(d.year()) & 0xFFFF) << 48) |
             (static_cast<std::uint64_t>(static_cast<unsigned>(d.month())) << 40) |
             (static_cast<std::uint64_t>(static_cast<unsigned>(d.day())) << 32) |
             (static_cast<std::uint64_t>(message.time.hour) << 16) | (static_cast<std::uint64_t>(message.time.minute) << 8) |
             message.time.second);
    const std::uint64_t key = hash.value();
    const auto [it, added] = from_.try_emplace(key, log);
    if (!added) return it->second != log;
    order_.push_back(key);
    if (order_.size() > window_) {
        from_.erase(order_.front());
        order_.pop_front();
    }
    return false;
}

}  // namespace velk
