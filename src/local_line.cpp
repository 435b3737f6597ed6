/*
 * Recognises the game's own notice, in a Local channel, that the character has entered another
 * system, in each client language. read_local_change first checks the channel and the speaker,
 * then tries each form with name_in. A form matches when its stem opens the trimmed line and an
 * ASCII or full-width colon follows after optional white space. name_in then cuts the form's tail
 * when present and drop_stars removes trailing stars. A name listed in kNoSystem gives a change
 * with no system.
 */
#include "local_line.hpp"

#include <zid_orize/dict.hpp>
#include <zid_orize/parse.hpp>

#include <algorithm>
#include <array>

namespace velk {

namespace {

// The words before the colon, and what some clients write after the name.
struct ChangeForm {
    std::string_view stem;
    std::string_view tail;
};

// Tried in order, and the first form whose stem and colon match decides the result, even when its
// name turns out empty.
constexpr std::array<ChangeForm, 8> kForms{{
    {"Channel changed to Local", ""},
    {"频道更换为本地", ""},
    {"Chatkanal geändert zu Lokal", ""},
    {"Canal changé en Local", ""},
    {"Канал изменен на Локальный", ""},
    {"El canal ha cambiado a Local", "."},
    {"チャンネル名が ローカル", "に変更されました"},
    {"지역", "채널로 변경"},
}};

constexpr std::array<std::string_view, 6> kLocalChannels{"Local", "本地", "Lokal", "Локальный", "ローカル", "지역"};

// What the clients write for abyssal space, which is no system of the map.
constexpr std::array<std::string_view, 2> kNoSystem{"Unknown", "Inconnu"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The name after "stem, white space, colon" when the text is that form's line.
std::optional<std::string_view> name_in(std::string_view text, const ChangeForm& form) {
    // For "Channel changed to Local : Jita*" the rest is trimmed to ": Jita*", the colon goes, and
    // drop_stars yields "Jita".
    if (!text.starts_with(form.stem)) return std::nullopt;
    std::string_view rest = zid_orize::trim_unicode_space(text.substr(form.stem.size()));
    if (rest.starts_with(":")) {
        rest.remove_prefix(1);
    } else if (rest.starts_with("：")) {
        rest.remove_prefix(std::string_view("：").size());
    } else {
        return std::nullopt;
    }
    // The tail is cut only when the text ends with it; otherwise the whole remainder is kept as
    // the name.
    if (!form.tail.empty() && rest.ends_with(form.tail)) rest.remove_suffix(form.tail.size());
    return drop_stars(zid_orize::trim_unicode_space(rest));
}

}  // namespace

// Stars are removed only from the very end before trimming, so "Jita **" gives "Jita"; name_in
// trims its input first.
std::string_view drop_stars(std::string_view text) {
    while (!text.empty() && text.back() == '*') text.remove_suffix(1);
    return zid_orize::trim_unicode_space(text);
}

bool is_local_channel(std::string_view channel) {
    return is_one_of(zid_orize::trim_unicode_space(channel), kLocalChannels);
}

std::optional<LocalChange> read_local_change(std::string_view channel, std::string_view speaker, std::string_view text) {
    if (!is_local_channel(channel) || !zid_orize::is_game_speaker(speaker)) {
        return std::nullopt;
    }
    const std::string_view line = zid_orize::trim_unicode_space(text);
    for (const ChangeForm& form : kForms) {
        const std::optional<std::string_view> name = name_in(line, form);
        if (!name) continue;
        // A matched form with nothing after the colon announces no change at all, which is not the
        // same as abyssal space.
        if (name->empty()) return std::nullopt;
        if (is_one_of(*name, kNoSystem)) return LocalChange{std::nullopt};
        return LocalChange{std::string(*name)};
    }
    return std::nullopt;
}

}  // namespace velk
