// The history reader. The history can hold 400 snapshots of a few thousand systems each and is
// read while the shared state is locked, so it has a reader of its own: one pass over the text,
// as strict as the general JSON reader (valid UTF-8, no repeated key in any object, nesting
// bounded, nothing after the value), without building a document tree.

#include "services/heat.hpp"
#include "services/heat_history.hpp"

#include "json_read.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace velk::services::detail {
namespace {

// Remembers the keys of one object to refuse a repeated one. Decimal keys of up to ten digits,
// nearly all of them, go into a flat table without allocating; anything else into a set.
class KeySet {
public:
    void clear() {
        ++generation_;
        count_ = 0;
        others_.clear();
    }
    // False when the key was there already.
    bool insert(std::string_view key) {
        if (const auto code = encode(key)) return insert_code(*code);
        return others_.emplace(key).second;
    }
    // The same for a decimal key of `length` digits (1 to 10) and that value.
    bool insert_decimal(std::uint64_t value, std::size_t length) { return insert_code((value << 4) | length); }

private:
    static std::optional<std::uint64_t> encode(std::string_view key) {
        if (key.empty() || key.size() > 10) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : key) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // The length tells "01" from "1".
        return (value << 4) | key.size();
    }
    bool insert_code(std::uint64_t code) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        std::size_t mask = slots_.size() - 1;
        std::size_t i = hash(code) & mask;
        while (slots_[i].generation == generation_) {
            if (slots_[i].code == code) return false;
            i = (i + 1) & mask;
        }
        slots_[i] = {code, generation_};
        ++count_;
        return true;
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.generation != generation_) continue;
            std::size_t i = hash(s.code) & mask;
            while (slots_[i].generation == generation_) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    static std::size_t hash(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }

    struct Slot {
        std::uint64_t code = 0;
        std::uint64_t generation = 0;
    };
    std::vector<Slot> slots_;
    std::uint64_t generation_ = 1;
    std::size_t count_ = 0;
    std::unordered_set<std::string> others_;
};

// Eight ASCII digits in a little-endian word, first digit in the lowest byte.
bool eight_digits(std::uint64_t x) {
    return (x & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL &&
           ((x + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) == 0x3030303030303030ULL;
}

std::uint64_t eight_digit_value(std::uint64_t x) {
    x -= 0x3030303030303030ULL;
    x = (x * 10) + (x >> 8);
    x = (((x & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((x >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return x;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()), begin_(text.data()) {}

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    void seek(std::size_t offset) { p_ = begin_ + offset; }

    void skip_ws() {
        while (p_ < end_ && is_ws(*p_)) ++p_;
    }
    bool at_end() const { return p_ == end_; }
    bool eat(char c) {
        skip_ws();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skip_ws();
        return p_ < end_ && *p_ == c;
    }

    // One "digits":digits member as written compactly, the common case, read in a single tight
    // pass; false, with nothing consumed, for anything else, which the general path then reads.
    // With `ordered` set the keys are not remembered but must rise: `last` holds the previous
    // key's (length, value), and a key that does not rise is left to the caller, which then reads
    // the object again remembering every key. Files this program writes keep their keys in order.
    template <class OnEntry>
    bool compact_count(KeySet& keys, OnEntry& on_entry, bool ordered, std::uint64_t& last) {
        const char* q = p_;
        if (q >= end_ || *q != '"') return false;
        const char* key = ++q;
        std::uint64_t id = 0;
        // System ids have eight digits: those are read eight at a time.
        std::uint64_t eight = 0;
        if (end_ - q > 8 && q[8] == '"' && (std::memcpy(&eight, q, 8), eight_digits(eight))) {
            id = eight_digit_value(eight);
            q += 8;
        }
        while (q < end_ && static_cast<unsigned>(*q - '0') < 10) id = id * 10 + static_cast<unsigned>(*q++ - '0');
        const auto key_length = static_cast<std::size_t>(q - key);
        if (key_length == 0 || key_length > 10 || end_ - q < 3 || q[0] != '"' || q[1] != ':') return false;
        q += 2;
        const char* digits = q;
        std::uint64_t value = 0;
        if (end_ - q >= 2 && static_cast<unsigned>(q[0] - '0') < 10 && (q[1] == ',' || q[1] == '}')) {
            value = static_cast<unsigned>(*q++ - '0');  // one digit, the most common count
        } else {
            while (q < end_ && static_cast<unsigned>(*q - '0') < 10 && q - digits < 11)
                value = value * 10 + static_cast<unsigned>(*q++ - '0');
        }
        const auto value_length = q - digits;
        if (value_length == 0 || value_length > 10 || (value_length > 1 && *digits == '0') ||
            value > std::numeric_limits<std::uint32_t>::max() || q >= end_ || (*q != ',' && *q != '}'))
            return false;
        if (ordered) {
            const std::uint64_t rank = (static_cast<std::uint64_t>(key_length) << 40) | id;
            if (rank <= last) return false;
            last = rank;
        } else if (!keys.insert_decimal(id, key_length)) {
            return false;  // the general path refuses it too
        }
        on_entry(std::string_view(key, key_length), static_cast<std::uint32_t>(value));
        p_ = q;
        return true;
    }

    // A string's decoded text: a view into the input when it has no escape and no multi-byte
    // character (the usual case), else decoded into `buf`; false for anything but a valid string.
    bool string(std::string_view& text, std::string& buf) {
        skip_ws();
        if (p_ >= end_ || *p_ != '"') return false;
        ++p_;
        const char* run = p_;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                text = std::string_view(run, static_cast<std::size_t>(p_ - run));
                ++p_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) break;
            ++p_;
        }
        buf.assign(run, p_);
        while (true) {
            if (p_ >= end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                text = buf;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8_sequence(buf)) return false;
            } else if (c == '\\') {
                if (!escape(buf)) return false;
            } else {
                buf += static_cast<char>(c);
                ++p_;
            }
        }
    }

    enum class Number { Invalid, Integer, Fraction };
    // A number; an integer's value (when it fits) in `value`, `fits` telling whether it did.
    Number number(std::int64_t& value, bool& fits) {
        skip_ws();
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) return Number::Invalid;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return Number::Invalid;
        }
        const char* int_end = p_;
        bool fraction = false;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return Number::Invalid;
            fraction = true;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return Number::Invalid;
            fraction = true;
        }
        if (fraction) return Number::Fraction;
        const auto [ptr, ec] = std::from_chars(start, int_end, value);
        fits = ec == std::errc() && ptr == int_end;
        return Number::Integer;
    }

    // Any value, checked and thrown away.
    bool skip_value(int depth) {
        if (depth > kJsonDepthLimit) return false;
        skip_ws();
        if (p_ >= end_) return false;
        switch (*p_) {
            case '"': return string(view_, scratch_);
            case '{': {
                ++p_;
                std::unordered_set<std::string> keys;
                if (eat('}')) return true;
                do {
                    if (!string(view_, scratch_) || !keys.emplace(view_).second || !eat(':') || !skip_value(depth + 1))
                        return false;
                } while (eat(','));
                return eat('}');
            }
            case '[': {
                ++p_;
                if (eat(']')) return true;
                do {
                    if (!skip_value(depth + 1)) return false;
                } while (eat(','));
                return eat(']');
            }
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return word("null");
            default: {
                std::int64_t v = 0;
                bool fits = false;
                return number(v, fits) != Number::Invalid;
            }
        }
    }

private:
    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }
    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    bool utf8_sequence(std::string& out) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        std::size_t n = 0;
        char32_t cp = 0;
        if (s[0] >= 0xC2 && s[0] <= 0xDF) n = 2, cp = s[0] & 0x1F;
        else if (s[0] >= 0xE0 && s[0] <= 0xEF) n = 3, cp = s[0] & 0x0F;
        else if (s[0] >= 0xF0 && s[0] <= 0xF4) n = 4, cp = s[0] & 0x07;
        else return false;
        if (left < n) return false;
        for (std::size_t i = 1; i < n; ++i) {
            if ((s[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        out.append(p_, n);
        p_ += n;
        return true;
    }
    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    bool escape(std::string& out) {
        ++p_;  // the backslash
        if (p_ >= end_) return false;
        const char c = *p_++;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    const char* p_;
    const char* end_;
    const char* begin_;
    std::string scratch_;
    std::string_view view_;
};

// The `s` object at the reader: every member a key and an unsigned 32-bit count.
template <class OnEntry>
bool read_counts(Reader& in, KeySet& keys, std::string& buf, OnEntry&& on_entry) {
    std::string_view key;
    if (!in.eat('{')) return false;
    const std::size_t start = in.offset();
    // First on the assumption that the keys rise, which files this program writes keep; entries
    // already handed on are not handed on again if the object has to be read a second time.
    std::size_t delivered = 0;
    const bool ordered = [&] {
        std::uint64_t last = 0;
        if (in.eat('}')) return true;
        do {
            in.skip_ws();
            if (!in.compact_count(keys, on_entry, true, last)) return false;
            ++delivered;
        } while (in.eat(','));
        return in.eat('}');
    }();
    if (ordered) return true;
    // Keys out of order, or not written compactly: read it again from its start, remembering them.
    in.seek(start);
    keys.clear();
    std::size_t seen = 0;
    auto hand_on = [&](std::string_view k, std::uint32_t v) {
        if (seen++ >= delivered) on_entry(k, v);
    };
    std::uint64_t unused = 0;
    if (in.eat('}')) return true;
    do {
        in.skip_ws();
        if (in.compact_count(keys, hand_on, false, unused)) continue;
        if (!in.string(key, buf) || !keys.insert(key) || !in.eat(':')) return false;
        std::int64_t value = 0;
        bool fits = false;
        if (in.number(value, fits) != Reader::Number::Integer || !fits || value < 0 ||
            value > std::numeric_limits<std::uint32_t>::max())
            return false;
        hand_on(key, static_cast<std::uint32_t>(value));
    } while (in.eat(','));
    return in.eat('}');
}

}  // namespace

bool scan_history(std::string_view text, std::vector<SnapSpan>& spans, const SnapSink& sink) {
    // A byte-order mark is refused like any other stray byte before the value.
    Reader in(text);
    KeySet keys;
    std::string buf;
    std::string_view key;
    spans.clear();
    if (!in.eat('[')) return false;
    if (!in.eat(']')) {
        do {
            if (!in.eat('{')) return false;
            SnapSpan span;
            bool have_t = false, have_s = false;
            std::unordered_set<std::string> members;
            if (!in.peek('}')) {
                do {
                    if (!in.string(key, buf) || !members.emplace(key).second || !in.eat(':')) return false;
                    if (key == "t") {
                        bool fits = false;
                        if (in.number(span.t, fits) != Reader::Number::Integer || !fits) return false;
                        have_t = true;
                    } else if (key == "s") {
                        in.skip_ws();
                        span.begin = in.offset();
                        const std::size_t index = spans.size();
                        if (!read_counts(in, keys, buf, [&](std::string_view k, std::uint32_t v) {
                                if (sink) sink(index, k, v);
                            }))
                            return false;
                        span.end = in.offset();
                        have_s = true;
                    } else if (!in.skip_value(3)) {
                        return false;
                    }
                } while (in.eat(','));
            }
            if (!in.eat('}') || !have_t || !have_s) return false;
            spans.push_back(span);
        } while (in.eat(','));
        if (!in.eat(']')) return false;
    }
    in.skip_ws();
    return in.at_end();
}

bool read_snapshot_counts(std::string_view text, const SnapSpan& span,
                          const std::function<void(std::string_view, std::uint32_t)>& on_entry) {
    Reader in(text.substr(0, span.end));
    in.seek(span.begin);
    KeySet keys;
    std::string buf;
    return read_counts(in, keys, buf, on_entry);
}

}  // namespace velk::services::detail
