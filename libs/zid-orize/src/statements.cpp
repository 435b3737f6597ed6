#include "zid_orize/statements.hpp"
#include "zid_orize/utf8.hpp"

#include <algorithm>
#include <array>

namespace zid_orize {
namespace {

bool is_tail_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

constexpr std::string_view kIdeographicFullStop = "。";

// The length of the sentence end at byte i, or 0. A full stop between digits (1.5) is no end; one
// inside a system's name never reaches here.
std::size_t sentence_end_at(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == '!' || c == '?' || c == ';') return 1;
    if (c == '.') {
        const bool in_number = i > 0 && i + 1 < text.size() && is_ascii_digit(text[i - 1]) && is_ascii_digit(text[i + 1]);
        return in_number ? 0 : 1;
    }
    if (text.substr(i).starts_with(kIdeographicFullStop)) return kIdeographicFullStop.size();
    return 0;
}

// Letters, digits and Han characters say something; blanks, punctuation, stars and the bytes that
// stand for masked names do not.
bool says_something(char32_t cp) {
    if (cp < 0x80) return is_ascii_digit(static_cast<char>(cp)) || is_ascii_letter(static_cast<char>(cp));
    if (cp >= 0x2000 && cp <= 0x206F) return false;  // general punctuation
    if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK punctuation
    if (cp >= 0xFF00 && cp <= 0xFF65) return false;  // full-width and half-width forms left over
    return !is_white_space(cp);
}

// One part of the line before the parts are put together, with the hits that begin in it.
struct Part {
    ByteSpan bytes;
    std::vector<std::size_t> hits;
    bool asks = false;
};

class Splitter {
public:
    Splitter(std::string_view text, const std::vector<ByteSpan>& spans) : text_(text), spans_(spans), in_name_(text.size(), 0) {
        for (const ByteSpan& s : spans_) {
            for (std::size_t b = std::min(s.begin, text.size()); b < std::min(s.end, text.size()); ++b) in_name_[b] = 1;
        }
    }

    std::vector<Part> parts() {
        std::vector<Part> out;
        std::size_t begin = 0;
        for (std::size_t i = 0; i < text_.size();) {
            const std::size_t n = in_name_[i] ? 0 : sentence_end_at(text_, i);
            if (n == 0) {
                ++i;
                continue;
            }
            // A run of ends ("?!", "...") closes one sentence.
            std::size_t end = i + n;
            while (end < text_.size() && !in_name_[end]) {
                const std::size_t more = sentence_end_at(text_, end);
                if (more == 0) break;
                end += more;
            }
            cut_at_commas(ByteSpan{begin, end}, out);
            begin = end;
            i = end;
        }
        if (begin < text_.size()) cut_at_commas(ByteSpan{begin, text_.size()}, out);
        return out;
    }

private:
    std::string_view at(ByteSpan s) const { return text_.substr(s.begin, s.end - s.begin); }

    bool names_a_system(ByteSpan s) const {
        return std::any_of(spans_.begin(), spans_.end(), [&](const ByteSpan& h) { return h.begin >= s.begin && h.begin < s.end; });
    }

    bool says_something_besides_names(ByteSpan s) const {
        for (std::size_t i = s.begin; i < s.end;) {
            const Utf8Char c = decode_utf8_at(text_, i);
            if (!in_name_[i] && says_something(c.cp)) return true;
            i += c.len;
        }
        return false;
    }

    bool name_begins_at(std::size_t i) const {
        while (i < text_.size() && text_[i] == ' ') ++i;
        return std::any_of(spans_.begin(), spans_.end(), [&](const ByteSpan& h) { return h.begin == i; });
    }

    // A sentence cut further at its commas: where the statement so far tells something about a
    // system and the clause after the comma begins with another system, or asks about none.
    void cut_at_commas(ByteSpan sentence, std::vector<Part>& out) const {
        std::size_t begin = sentence.begin;
        for (std::size_t i = sentence.begin; i < sentence.end; ++i) {
            if (text_[i] != ',' || in_name_[i]) continue;
            const ByteSpan before{begin, i};
            if (!names_a_system(before) || !says_something_besides_names(before)) continue;
            std::size_t clause_end = i + 1;
            while (clause_end < sentence.end && (text_[clause_end] != ',' || in_name_[clause_end])) ++clause_end;
            const ByteSpan clause{i + 1, clause_end};
            if (name_begins_at(i + 1) || (!names_a_system(clause) && is_question(at(clause)))) {
                add(ByteSpan{begin, i + 1}, out);
                begin = i + 1;
            }
        }
        add(ByteSpan{begin, sentence.end}, out);
    }

    void add(ByteSpan s, std::vector<Part>& out) const {
        Part p{s, {}, is_question(at(s))};
        for (std::size_t h = 0; h < spans_.size(); ++h) {
            if (spans_[h].begin >= s.begin && spans_[h].begin < s.end) p.hits.push_back(h);
        }
        out.push_back(std::move(p));
    }

    std::string_view text_;
    const std::vector<ByteSpan>& spans_;
    std::vector<char> in_name_;
};

// Question words that are whole English words anywhere in the statement, and those that ask only
// as its first word ("is kbp clr", "any reds in jita").
constexpr std::array<std::string_view, 4> kAskingWords = {"status", "anyone", "anybody", "any1"};
constexpr std::array<std::string_view, 9> kAskingFirstWords = {"is", "are", "any", "did", "does", "where", "what", "how", "wat"};
constexpr std::array<std::string_view, 7> kZhAsking = {"?", "？", "吗", "什么情况", "啥情况", "有没有", "怎么样"};

bool equals_lower(std::string_view piece, std::string_view word) {
    if (piece.size() != word.size()) return false;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (l != word[i]) return false;
    }
    return true;
}

template <std::size_t N>
bool is_word_of(std::string_view piece, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equals_lower(piece, w); });
}

}  // namespace

std::vector<ByteSpan> hit_spans(std::string_view text, const std::vector<DictHit>& hits) {
    // The matcher counts a character per byte that is no continuation byte.
    std::vector<std::size_t> byte_of_char;
    byte_of_char.reserve(text.size() + 1);
    for (std::size_t b = 0; b < text.size(); ++b) {
        if (!is_tail_byte(static_cast<unsigned char>(text[b]))) byte_of_char.push_back(b);
    }
    byte_of_char.push_back(text.size());
    const std::size_t chars = byte_of_char.size() - 1;
    std::vector<ByteSpan> spans;
    spans.reserve(hits.size());
    for (const DictHit& h : hits) {
        const std::size_t first = std::min(h.start, chars);
        const std::size_t last = std::min(h.start + h.len, chars);
        spans.push_back(ByteSpan{byte_of_char[first], byte_of_char[last]});
    }
    return spans;
}

bool is_question(std::string_view statement) {
    for (const auto part : kZhAsking) {
        if (holds(statement, part)) return true;
    }
    bool first = true;
    for (std::size_t i = 0; i < statement.size();) {
        if (!is_ascii_letter(statement[i]) && !is_ascii_digit(statement[i])) {
            // Only blanks may stand before the first word; a name or a number there ends the test.
            if (statement[i] != ' ') first = false;
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < statement.size() && (is_ascii_letter(statement[i]) || is_ascii_digit(statement[i]))) ++i;
        const std::string_view word = statement.substr(start, i - start);
        if (is_word_of(word, kAskingWords)) return true;
        if (first && is_word_of(word, kAskingFirstWords)) return true;
        first = false;
    }
    return false;
}

std::vector<Statement> split_statements(std::string_view text, const std::vector<ByteSpan>& spans) {
    std::vector<Statement> out;
    std::vector<ByteSpan> leading;  // parts before the first system, waiting for it
    for (Part& part : Splitter(text, spans).parts()) {
        if (!part.hits.empty()) {
            Statement s{{}, std::move(part.hits), part.asks};
            if (out.empty()) s.pieces = std::move(leading);
            s.pieces.push_back(part.bytes);
            out.push_back(std::move(s));
        } else if (part.asks) {
            continue;
        } else if (out.empty()) {
            leading.push_back(part.bytes);
        } else if (!out.back().asks) {
            out.back().pieces.push_back(part.bytes);
        }
    }
    return out;
}

}  // namespace zid_orize
