#pragma once
// Words of ordinary game chat. A short prefix alias equal to one of them would name a system in
// every message that merely uses the word ("gate camp" is no report about Gateway), so the
// dictionary never makes such an alias; full names are not affected. And the words of intel that,
// right after a name that is also an ordinary English word, make the message a report about it.

#include <string_view>

namespace zid_orize {

// Whether the lower-case word is one the intel parser reads (any word of its keyword tables and
// expressions) or one of the common chat words players write.
bool is_chat_word(std::string_view word);

// Whether the lower-case word tells of hostiles, friends, a clear or what pilots do ("reds",
// "clr", "camp", "nv"), as intel says it right after the system's name.
bool is_report_word(std::string_view word);

// The report words that only intel uses ("reds", "neuts", "clr"), not ordinary English ("red").
bool is_intel_jargon(std::string_view word);

// The same for a Han character right after the name (红 of "Half 红", 清 of "Exit 清了").
bool is_report_han(char32_t c);

}  // namespace zid_orize
