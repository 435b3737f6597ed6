// Feed rows and their de-duplication, alert events and toasts, intel-channel names and the alarm.

#include "alerts.hpp"
#include "platform/sound.hpp"
#include "temp_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace velk {
namespace {

FeedEntry entry(std::string at, std::uint32_t system, std::string text = "Jita 5 reds") {
    FeedEntry e;
    e.at = std::move(at);
    e.channel = "Intel.Alpha";
    e.speaker = "Pilot";
    e.text = std::move(text);
    e.system = "Jita";
    e.systemId = system;
    e.action = "未分类";
    e.confidence = 0.78f;
    return e;
}

TEST(FeedWriter, KeysInOrderNullsAndShortestFloats) {
    FeedEntry full = entry("12:00:01", 30000142, "Jita 5 \"reds\"");
    full.count = 5;
    full.hostile = true;
    full.jumps = 3;
    FeedEntry bare = entry("23:59:59", 1);
    bare.confidence = 0.1f;
    EXPECT_EQ(write_feed_entries({full, bare}),
              R"([{"at":"12:00:01","channel":"Intel.Alpha","speaker":"Pilot","text":"Jita 5 \"reds\"","system":"Jita",)"
              R"("systemId":30000142,"count":5,"hostile":true,"action":"未分类","confidence":0.78,"jumps":3},)"
              R"({"at":"23:59:59","channel":"Intel.Alpha","speaker":"Pilot","text":"Jita 5 reds","system":"Jita",)"
              R"("systemId":1,"count":null,"hostile":null,"action":"未分类","confidence":0.1,"jumps":null}])");
    EXPECT_EQ(write_feed_entries({}), "[]");

    const std::vector<std::pair<float, std::string>> floats = {
        {0.53f, "0.53"}, {1.0f, "1.0"}, {0.0f, "0.0"}, {0.95f, "0.95"}, {1e-5f, "1e-05"},
        {16777216.0f, "16777216.0"}, {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"}};
    for (const auto& [value, text] : floats) {
        EXPECT_EQ(float_json(value).dump(), text) << value;
        if (std::isfinite(value)) {
            EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        }
    }
}

// The desktop shell takes the numeric locale from the environment; a comma decimal sign there
// must not change the feed's numbers.
TEST(FeedWriter, FloatsDoNotDependOnTheNumericLocale) {
#ifdef _WIN32
    // Windows has its locales built in.
    const bool made = std::setlocale(LC_NUMERIC, "German_Germany.1252") != nullptr;
#else
    const std::filesystem::path dir = testing::make_temp_dir("velk-locale-");
    const std::string build = "localedef -i de_DE -f UTF-8 " + dir.string() + "/de_DE.UTF-8 >/dev/null 2>&1";
    testing::set_env("LOCPATH", dir.string());
    const bool made = std::system(build.c_str()) == 0 && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
#endif
    if (made) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
        EXPECT_EQ(float_json(0.78f).dump(), "0.78");
        EXPECT_EQ(float_json(0.5f).dump(), "0.5");
    }
    std::setlocale(LC_NUMERIC, "C");
#ifndef _WIN32
    testing::unset_env("LOCPATH");
    std::filesystem::remove_all(dir);
#endif
    if (!made) GTEST_SKIP() << "no de_DE locale can be built here";
}

TEST(FeedDedup, WithinThePassAndAgainstTheNewest40) {
    std::vector<FeedEntry> feed;
    FeedEntry first = entry("12:00:01", 7);
    feed.push_back(first);

    // Differing only in fields outside the key makes the same entry; another system does not.
    FeedEntry same = first;
    same.count = 9;
    same.hostile = false;
    same.action = "堵门";
    same.confidence = 0.5f;
    same.jumps = 4;
    FeedEntry other_system = entry("12:00:01", 8);
    FeedEntry fresh = entry("12:00:02", 7);
    const std::vector<FeedEntry> kept = dedup_feed_entries({same, other_system, fresh, fresh}, feed);
    EXPECT_EQ(kept, (std::vector<FeedEntry>{other_system, fresh}));

    // Once 40 newer entries are stored the old one is no longer compared.
    for (int i = 0; i < 39; ++i) feed.push_back(entry("13:00:00", 1000 + i));
    EXPECT_TRUE(feed_seen_recently(feed, feed_key(first)));
    feed.push_back(entry("13:00:00", 2000));
    EXPECT_FALSE(feed_seen_recently(feed, feed_key(first)));
    EXPECT_EQ(dedup_feed_entries({first}, feed), std::vector<FeedEntry>{first});

    FeedKeySet seen;
    EXPECT_FALSE(insert_feed_key(seen, feed_key(first)));
    EXPECT_TRUE(insert_feed_key(seen, feed_key(same)));
}

TEST(FeedDedup, FeedKeepsTheNewest300) {
    Feed feed;
    std::vector<FeedEntry> rows;
    for (std::uint32_t i = 0; i < 300; ++i) rows.push_back(entry("10:00:00", i));
    feed.append(rows);
    feed.append({entry("10:00:00", 300)});
    ASSERT_EQ(feed.rows().size(), 300u);
    EXPECT_EQ(feed.rows().front().systemId, 1u);
    EXPECT_EQ(feed.rows().back().systemId, 300u);
}

// Whatever changes the rows moves the version on, a cut included; a pass without rows does not. Two
// feeds (two runs) start far apart, within what a page's numbers hold exactly.
TEST(FeedVersion, MovesWithEveryChangeOnly) {
    Feed feed;
    const std::uint64_t start = feed.version();
    EXPECT_GT(start, 0u);
    EXPECT_LT(start, std::uint64_t{1} << 53);
    EXPECT_NE(Feed().version(), start);

    feed.append({});
    EXPECT_EQ(feed.version(), start);
    feed.append({entry("10:00:00", 1)});
    const std::uint64_t one_row = feed.version();
    EXPECT_NE(one_row, start);
    for (std::uint32_t i = 0; i < kFeedLimit; ++i) feed.append({entry("10:00:01", i)});
    const std::uint64_t full = feed.version();
    feed.append({entry("10:00:02", 1)});
    EXPECT_NE(feed.version(), full) << "a full feed that drops its oldest row has changed";
    const std::uint64_t before_clear = feed.version();
    feed.clear();
    EXPECT_NE(feed.version(), before_clear);
    EXPECT_TRUE(feed.rows().empty());
}

TEST(AlertOutputs, EventJsonAndToastTexts) {
    const AlertEvent critical{"情报", "3-DMQT", 30001, 30, 2, "critical", "3-DMQT 30红", std::nullopt};
    EXPECT_EQ(alert_event_json(critical).dump(),
              R"({"channel":"情报","system":"3-DMQT","systemId":30001,"count":30,"jumps":2,"level":"critical","text":"3-DMQT 30红"})");
    EXPECT_EQ(alert_toast_title(critical), "⚠ 敌情：马上到");
    EXPECT_EQ(alert_toast_body(critical), "3-DMQT · 2 跳 · 30 人（紧急）");

    const AlertEvent warn{"情报", "3-DMQT", 30001, std::nullopt, 5, "warn", "3-DMQT", std::nullopt};
    EXPECT_EQ(alert_event_json(warn)["count"].dump(), "null");
    EXPECT_EQ(alert_toast_title(warn), "敌情：附近有红");
    EXPECT_EQ(alert_toast_body(warn), "3-DMQT · 5 跳");

    // With several characters counting, from whom.
    const AlertEvent from{"情报", "T5ZI-S", 30002, 10, 1, "critical", "T5ZI-S 10 reds", "Ratter"};
    EXPECT_EQ(alert_event_json(from).dump(),
              R"({"channel":"情报","system":"T5ZI-S","systemId":30002,"count":10,"jumps":1,"from":"Ratter","level":"critical","text":"T5ZI-S 10 reds"})");
    EXPECT_EQ(alert_toast_body(from), "T5ZI-S · 距 Ratter 1 跳 · 10 人（紧急）");
}

TEST(IntelChannelName, KeywordsAfterUnicodeLowering) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Intel.Alpha", true},  {"北方侦察频道", true}, {"Watchtower", true}, {"Local", false},
        {"ÜBER-HOSTILE", true}, {"SCOUTS", true},       {"堵门队", true},     {"Corp", false},
        {"ｉｎｔｅｌ", false},  {"", false},           {"In tel", false},    {"\xff" "INTEL", true},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(is_intel_channel_name(name), want) << name;
}

std::uint32_t u32_at(std::size_t at) {
    return static_cast<std::uint32_t>(ALARM_WAV[at]) | ALARM_WAV[at + 1] << 8 | ALARM_WAV[at + 2] << 16 |
           static_cast<std::uint32_t>(ALARM_WAV[at + 3]) << 24;
}
std::uint16_t u16_at(std::size_t at) {
    return static_cast<std::uint16_t>(ALARM_WAV[at] | ALARM_WAV[at + 1] << 8);
}
std::string tag_at(std::size_t at) {
    return std::string(reinterpret_cast<const char*>(ALARM_WAV.data()) + at, 4);
}

// The largest sample magnitude in [from, to) seconds, as a share of full scale.
double peak(double from, double to) {
    int best = 0;
    for (auto i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>(to * 44100); ++i) {
        best = std::max(best, std::abs(static_cast<int>(static_cast<std::int16_t>(u16_at(44 + 2 * i)))));
    }
    return best / 32767.0;
}

// Zero crossings per second in [from, to): twice the tone's frequency.
double crossings_per_second(double from, double to) {
    int crossings = 0;
    int previous = 0;
    for (auto i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>(to * 44100); ++i) {
        const int s = static_cast<std::int16_t>(u16_at(44 + 2 * i));
        if (s != 0) {
            if (previous != 0 && (s > 0) != (previous > 0)) ++crossings;
            previous = s;
        }
    }
    return crossings / (to - from);
}

TEST(AlarmWav, FormatAndToneOutline) {
    ASSERT_EQ(ALARM_WAV.size(), 54728u);
    EXPECT_EQ(tag_at(0), "RIFF");
    EXPECT_EQ(u32_at(4), 54720u);
    EXPECT_EQ(tag_at(8), "WAVE");
    EXPECT_EQ(tag_at(12), "fmt ");
    EXPECT_EQ(u32_at(16), 16u);
    EXPECT_EQ(u16_at(20), 1u);
    EXPECT_EQ(u16_at(22), 1u);
    EXPECT_EQ(u32_at(24), 44100u);
    EXPECT_EQ(u32_at(28), 88200u);
    EXPECT_EQ(u16_at(32), 2u);
    EXPECT_EQ(u16_at(34), 16u);
    EXPECT_EQ(tag_at(36), "data");
    EXPECT_EQ(u32_at(40), 54684u);

    EXPECT_NEAR(peak(0.0, 0.01), 0.48, 0.02);
    EXPECT_NEAR(peak(0.212, 0.216), 0.13, 0.02);
    EXPECT_EQ(peak(0.2205, 0.2595), 0.0);
    EXPECT_LT(peak(0.26, 0.265), 0.2);
    EXPECT_NEAR(peak(0.279, 0.285), 0.45, 0.02);
    EXPECT_LT(peak(0.50, 0.55), peak(0.30, 0.35));
    EXPECT_EQ(peak(0.5805, 0.62), 0.0);
    EXPECT_NEAR(crossings_per_second(0.0, 0.2), 2 * 950.0, 20.0);
    EXPECT_NEAR(crossings_per_second(0.27, 0.57), 2 * 680.0, 20.0);
}

// ALSA reads its configuration from this file; an empty one defines no device at all. Windows
// plays through the system's own sound service and takes no notice of it.
class AlsaConfig {
public:
    explicit AlsaConfig(const std::string& text) : dir_(testing::make_temp_dir("velk-alsa-")) {
        const std::filesystem::path file = dir_ / "asound.conf";
        std::ofstream(file) << text;
        testing::set_env("ALSA_CONFIG_PATH", file.string());
    }
    ~AlsaConfig() {
        testing::unset_env("ALSA_CONFIG_PATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
};

TEST(AlarmSound, StopsOnlyForTheLatestAlarm) {
    AlsaConfig no_device("");
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    play_alarm_sound();
    const std::uint64_t first = alarm_generation();
    play_alarm_sound();
    const std::uint64_t second = alarm_generation();
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(platform::sound_loop_requested());

    // The first alarm's stop finds a newer alarm and leaves the sound alone.
    EXPECT_FALSE(stop_alarm_if_current(first));
    EXPECT_TRUE(platform::sound_loop_requested());
    EXPECT_TRUE(stop_alarm_if_current(second));
    EXPECT_FALSE(platform::sound_loop_requested());
    // Without a device nothing waited for one, and nothing was said about it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(AlarmSound, StopThreadEndsTheLoopAfterSixSeconds) {
    AlsaConfig no_device("");
    play_alarm_sound();
    const std::uint64_t generation = alarm_generation();
    const auto started = std::chrono::steady_clock::now();
    stop_alarm_after_delay(generation);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::seconds(kAlarmStopDelaySecs));
    EXPECT_FALSE(platform::sound_loop_requested());
}

TEST(AlarmSound, LoopsOnADeviceUntilStopped) {
    // The null device accepts samples like a sound card would.
    AlsaConfig null_device("pcm.!default { type null }\n");
    // A new alarm, so that the stop threads of earlier ones leave this one alone.
    play_alarm_sound();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(platform::sound_loop_requested());
    const auto started = std::chrono::steady_clock::now();
    platform::stop_sound();
    // A stop that waited for the loop would not return at all; how quickly it returns is for the
    // latency benchmark, and on a loaded machine Wine's own stop alone takes over a second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(platform::sound_loop_requested());
}

// What the process's end calls: the loop stops, and no alarm after it starts another. In a process
// of its own, since the end is never taken back; started afresh, so that no other test's thread
// holds the sound's lock in it.
TEST(AlarmSound, NoLoopStartsOnceTheSoundHasEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AlsaConfig null_device("pcm.!default { type null }\n");
    EXPECT_EXIT(
        {
            play_alarm_sound();
            const bool played = platform::sound_loop_requested();
            platform::end_sound();
            const bool stopped = !platform::sound_loop_requested();
            play_alarm_sound();
            std::_Exit(played && stopped && !platform::sound_loop_requested() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velk
