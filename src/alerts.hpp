#pragma once
// How the watch reaches the user: feed rows and their de-duplication, the alert event and toast,
// the looping alarm with its automatic stop, and the test that recognises intel channels by name.

#include "app_handle.hpp"
#include "feed.hpp"
#include "result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velk {

inline constexpr std::size_t kFeedRecentWindow = 40;  // stored entries a new one is compared with

// A 32-bit float as a JSON number that writes in the float's shortest round-trip form; null when
// not finite.
nlohmann::ordered_json float_json(float value);

// One feed row as a JSON object, keys in record order.
nlohmann::ordered_json feed_entry_json(const FeedEntry& entry);
// A list of feed rows as a JSON array (the "intel" payload and the snapshot's feed).
nlohmann::ordered_json feed_entries_json(const std::vector<FeedEntry>& entries);
// The same as compact JSON text.
std::string write_feed_entries(const std::vector<FeedEntry>& entries);

FeedKey feed_key(const FeedEntry& entry);

struct FeedKeyHash {
    std::size_t operator()(const FeedKey& key) const noexcept;
};
using FeedKeySet = std::unordered_set<FeedKey, FeedKeyHash>;

// Whether the key was already in the set; adds it when it was not.
bool insert_feed_key(FeedKeySet& seen, const FeedKey& key);
// Whether one of the newest kFeedRecentWindow stored entries has this key.
bool feed_seen_recently(const std::vector<FeedEntry>& feed, const FeedKey& key);
// Drops from `fresh` the entries repeated among themselves or among the feed's newest entries,
// keeping the order of the others.
std::vector<FeedEntry> dedup_feed_entries(std::vector<FeedEntry> fresh, const std::vector<FeedEntry>& feed);

nlohmann::ordered_json alert_event_json(const AlertEvent& alert);
// Sends the alert as the event "alert".
Status emit_alert_event(AppHandle& app, const AlertEvent& alert);

inline constexpr std::string_view kCriticalToastTitle = "⚠ 敌情：马上到";
inline constexpr std::string_view kWarnToastTitle = "敌情：附近有红";

std::string alert_toast_title(const AlertEvent& alert);
// "label · N 跳" ("label · 距 某某 N 跳" when it says from whom), then " · C 人" with a count, then
// "（紧急）" when critical.
std::string alert_toast_body(const AlertEvent& alert);
// Shows the alert's toast through the shell; a failure is returned.
Status show_alert_toast(AppHandle& app, const AlertEvent& alert);

// Full Unicode lower-casing, then a substring test against the intel keywords.
bool is_intel_channel_name(std::string_view name);

// The alarm: a complete mono 16-bit 44.1 kHz WAV file, two alternating tones.
inline constexpr std::size_t kAlarmWavSize = 54728;
extern const std::array<std::uint8_t, kAlarmWavSize> ALARM_WAV;

inline constexpr unsigned kAlarmStopDelaySecs = 6;

// The number of alarms started in this process.
std::uint64_t alarm_generation();
// Starts the alarm from its beginning (replacing one that loops) and a thread that stops it 6 s
// later unless a newer alarm started meanwhile. Returns at once.
void play_alarm_sound();
// The body of the stop thread: sleeps, then stop_alarm_if_current.
void stop_alarm_after_delay(std::uint64_t generation);
// Stops the alarm when no alarm newer than `generation` was started; says whether it stopped it.
bool stop_alarm_if_current(std::uint64_t generation);

}  // namespace velk
