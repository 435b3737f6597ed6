#include "zid_orize/chat_words.hpp"

#include "zid_orize/parse.hpp"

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

}  // namespace zid_orize
