/*
 * Checks read_local_change, which takes a chat line's channel, speaker and text and gives a
 * LocalChange only when the line is the system's announcement of a move in Local. Each row pairs
 * those three inputs with the wanted result. The rows cover each client language's wording, the
 * white space and both colons tolerated around the name, trailing stars and a trailing full stop,
 * the abyssal "Unknown" names, and lines that must give nothing.
 */
#include "local_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk {
namespace {

struct Line {
    const char* channel;
    const char* speaker;
    std::string text;
    // Two levels of absence: a std::nullopt want means no change is read at all, while a
    // LocalChange whose system is std::nullopt means a change into a place with no name.
    std::optional<LocalChange> want;
};

// in() wraps a system name as a named change; kAbyssal is a change with no system, and it is
// distinct from the outer std::nullopt rows.
LocalChange in(const char* system) { return LocalChange{std::string(system)}; }
const LocalChange kAbyssal{std::nullopt};

TEST(LocalChangeLine, EveryClientLanguage) {
    // Refused rows: a speaker other than the system, announcement text that does not open the
    // line, a dash in place of the colon, a name made only of stars, and a channel other than
    // Local, even when the text names Local.
    const std::vector<Line> lines = {
        {"Local", "EVE System", "Channel changed to Local : Jita", in("Jita")},
        {"本地", "EVE系统", "频道更换为本地：撒了库瓦*", in("撒了库瓦")},
        {"本地", "EVE系统", "频道更换为本地：1DQ1-A", in("1DQ1-A")},  // NetEase, no star
        {"Lokal", "EVE-System", "Chatkanal geändert zu Lokal: Amarr*", in("Amarr")},
        {"Lokal", "EVE-System", "Chatkanal geändert zu Lokal: Old Man Star", in("Old Man Star")},
        {"Local", "Système EVE", "Canal changé en Local\u00a0: Dodixie*", in("Dodixie")},
        {"Локальный", "Система EVE", "Канал изменен на Локальный: Rens*", in("Rens")},
        {"Local", "Sistema EVE", "El canal ha cambiado a Local: Hek*.", in("Hek")},
        {"Local", "Sistema EVE", "El canal ha cambiado a Local: Old Man Star*.", in("Old Man Star")},
        {"ローカル", "EVE システム", "チャンネル名が ローカル : 1DQ1-A* に変更されました", in("1DQ1-A")},
        {"지역", "이브 시스템", "지역 : Old Man Star* 채널로 변경", in("Old Man Star")},
        // Tolerated around the colon: other white space, the other colon.
        {"Local", "EVE System", "Channel changed to Local\u3000：  Jita **", in("Jita")},
        {"本地", "EVE 系统", "频道更换为本地 : 吉他*", in("吉他")},
        // Abyssal space.
        {"Local", "EVE System", "Channel changed to Local : Unknown", kAbyssal},
        {"Local", "Système EVE", "Canal changé en Local\u00a0: Inconnu*", kAbyssal},
        {"本地", "EVE系统", "频道更换为本地：Unknown*", kAbyssal},
        {"지역", "이브 시스템", "지역 : Unknown* 채널로 변경", kAbyssal},
        // Not a position.
        {"Local", "EVE System", "Channel changed to Local : ***", std::nullopt},
        {"Local", "EVE System", "Channel changed to Local - Jita", std::nullopt},
        {"Local", "EVE System", "Jita 5 reds", std::nullopt},
        {"Local", "Some Pilot", "Channel changed to Local : Jita*", std::nullopt},
        {"Local", "EVE System", "I said Channel changed to Local : Jita", std::nullopt},
        // The other channels' own change lines, and a Local line copied into another channel.
        {"Corp", "EVE System", "Channel changed to Corp : Jita", std::nullopt},
        {"Intel.Alpha", "EVE System", "Channel changed to Local : Jita*", std::nullopt},
        {"军团", "EVE系统", "频道更换为本地：吉他*", std::nullopt},
    };
    // EXPECT_EQ compares both optional levels, so an unnamed place must come back as a change
    // without a name, never as no change.
    for (const Line& line : lines) {
        EXPECT_EQ(read_local_change(line.channel, line.speaker, line.text), line.want)
            << line.channel << " | " << line.speaker << " | " << line.text;
    }
}

}  // namespace
}  // namespace velk
