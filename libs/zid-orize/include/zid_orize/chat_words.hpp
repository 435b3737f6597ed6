#pragma once
// Words of ordinary game chat. A short prefix alias equal to one of them would name a system in
// every message that merely uses the word ("gate camp" is no report about Gateway), so the
// dictionary never makes such an alias; full names are not affected.

#include <string_view>

namespace zid_orize {

// Whether the lower-case word is one the intel parser reads (any word of its keyword tables and
// expressions) or one of the common chat words players write.
bool is_chat_word(std::string_view word);

}  // namespace zid_orize
