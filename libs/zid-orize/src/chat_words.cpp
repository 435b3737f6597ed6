#include "zid_orize/chat_words.hpp"

#include "zid_orize/parse.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_set>

namespace zid_orize {
namespace {

// Common words of the game's chat besides the parser's own: ship and activity slang and the
// short English words that prefixes of system names happen to spell.
constexpr std::string_view kCommonChatWords[] = {
    "gate",   "gates",  "sun",    "pod",    "pods",   "podded", "rat",    "rats",   "ratting",
    "frig",   "frigs",  "loss",   "dead",   "dock",   "docks",  "undock", "cyno",   "cynos",
    "camp",   "camps",  "local",  "intel",  "scout",  "kill",   "kills",  "lost",   "nuke",
    "dread",  "dreads", "titan",  "titans", "super",  "supers", "cap",    "caps",   "warp",
    "jump",   "jumps",  "spot",   "cov",    "covo",   "ansi",   "stay",   "pass",   "time",
    "cost",   "hard",   "deep",   "role",   "turn",   "such",   "also",   "any",    "for",
    "you",    "out",    "can",    "too",    "day",    "war",    "min",    "msg",    "non",
    "far",    "pay",    "cut",    "her",    "app",    "bot",    "url",    "arm",    "fat",
    "mail",   "fyi",    "lol",    "now",    "the",    "and",    "not",    "all",    "one",
    "two",    "off",    "here",
};

// Side, clear and activity words of English intel, as players write them after a system's name:
// first the jargon of intel, then the words that ordinary English uses too.
constexpr std::string_view kJargonWords[] = {
    "reds",    "hostile", "hostiles", "neut", "neuts",   "nv",      "clr",    "gatecamp",
    "bubbled", "cloaky",  "cyno",     "tackled", "blues",
};
constexpr std::string_view kPlainReportWords[] = {
    "red",     "clear",   "blue",   "gate",    "camp",  "camping", "bubble", "bubbles",
    "inbound", "incoming", "moving", "roaming", "spike", "status",
};

// The Han characters that begin a Chinese report: a side (红 白 蓝 绿 敌 友), a clear (清 安 没),
// presence (有) or an activity (堵 蹲 跳 往 去 进 走 满).
constexpr char32_t kReportHan[] = {U'红', U'白', U'蓝', U'绿', U'敌', U'友', U'清', U'安', U'没',
                                   U'有', U'堵', U'蹲', U'跳', U'往', U'去', U'进', U'走', U'满'};

const std::unordered_set<std::string>& chat_words() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> set;
        for (const auto word : kCommonChatWords) set.emplace(word);
        for (auto& word : parser_english_words()) set.insert(std::move(word));
        return set;
    }();
    return words;
}

}  // namespace

bool is_chat_word(std::string_view word) { return chat_words().contains(std::string(word)); }

bool is_intel_jargon(std::string_view word) {
    return std::find(std::begin(kJargonWords), std::end(kJargonWords), word) != std::end(kJargonWords);
}

bool is_report_word(std::string_view word) {
    return is_intel_jargon(word) ||
           std::find(std::begin(kPlainReportWords), std::end(kPlainReportWords), word) != std::end(kPlainReportWords);
}

bool is_report_han(char32_t c) {
    return std::find(std::begin(kReportHan), std::end(kReportHan), c) != std::end(kReportHan);
}

}  // namespace zid_orize
