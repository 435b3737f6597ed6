#pragma once
// The statements of a chat line. Pilots put several reports in one line ("15 reds in JEIV-E.
// 319-3D clr", "吉他 5红，皮尔米特 清了"), and a count, a side or a "clear" belongs to the systems
// of its own statement only. A line is cut at sentence ends, and at a comma where a new system
// begins its own statement or where a question without a system of its own follows; a part that
// names no system belongs to the statement before it (or, at the start, to the one after it).

#include <cstddef>
#include <string_view>
#include <vector>

#include "zid_orize/dict.hpp"

namespace zid_orize {

// A run of bytes of a text, [begin, end).
struct ByteSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// The bytes each hit covers, from the character offsets the matcher gives; the text is the one the
// hits were found in.
std::vector<ByteSpan> hit_spans(std::string_view text, const std::vector<DictHit>& hits);

struct Statement {
    std::vector<ByteSpan> pieces;   // the parts of the line it is made of, in order
    std::vector<std::size_t> hits;  // the hits it names, as indices into the line's hits, in order
    bool asks = false;              // the statement is a question

    friend bool operator==(const Statement&, const Statement&) = default;
};

// Whether a statement asks rather than tells: a question mark, 吗 and the like, "status",
// "anyone", or an English question that starts with "is", "any", "where"….
bool is_question(std::string_view statement);

// The statements of a line, in order, each with at least one hit. `spans` are the hits' bytes,
// as hit_spans gives them. A part without a system that asks is dropped, as is one that follows a
// question, so that neither lends its words to another statement.
std::vector<Statement> split_statements(std::string_view text, const std::vector<ByteSpan>& spans);

}  // namespace zid_orize
