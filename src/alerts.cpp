/*
 * Builds a looping two-tone alarm as an in-memory WAV at startup, turns feed entries and alert
 * events into ordered JSON, drops repeated feed entries, formats toast text, and spots intel
 * channels by keyword. Playing and stopping the alarm share the atomic generation counter: each
 * play raises it and starts a detached timer thread. The timer stops the sound only if no newer
 * play has raised the counter since, so an older timer cannot cut a newer alarm short.
 */
#include "alerts.hpp"

#include "failure_hook.hpp"
#include "json_read.hpp"
#include "paths.hpp"
#include "platform/sound.hpp"

#include <fmt/format.h>
#include <zid_orize/utf8.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <span>
#include <system_error>
#include <thread>

namespace velk {

namespace {

using OJson = nlohmann::ordered_json;

// Empty optionals become JSON null rather than dropping the key.
OJson optional_json(const auto& value) {
    return value ? OJson(*value) : OJson(nullptr);
}

// Raised once per play; a stop thread compares it with the value its own play produced.
std::atomic<std::uint64_t> g_alarm_generation{0};

constexpr std::uint32_t kSampleRate = 44100;
// At 44100 Hz this is 0.62 s, which covers the second tone ending at 0.58 s plus a short silence.
constexpr std::size_t kAlarmSamples = 27342;

// WAV fields are little-endian, so the low byte goes first.
void put_u16(std::array<std::uint8_t, kAlarmWavSize>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::array<std::uint8_t, kAlarmWavSize>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

void put_tag(std::array<std::uint8_t, kAlarmWavSize>& out, std::size_t at, std::string_view tag) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(tag[i]);
}

// The amplitude (share of full scale) of the alarm at sample i, and its tone; 0 Hz for silence.
struct Tone {
    double frequency;
    double amplitude;
};

// The 950 Hz tone runs from 0 to 0.22 s, then 40 ms of silence, then 680 Hz from 0.26 to 0.58 s;
// for example at t = 0.11 s the first tone's level is 0.48 × (1 − 0.375) = 0.30.
Tone alarm_tone(std::size_t i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // A 3 ms taper at the end of each tone keeps the cut from clicking.
    const auto taper = [](double left) { return std::min(1.0, left / 0.003); };
    if (t < 0.22) {
        const double fade = 0.48 * (1.0 - 0.75 * t / 0.22);  // 48 % down to a quarter of that
        return {950.0, fade * taper(0.22 - t)};
    }
    if (t >= 0.26 && t < 0.58) {
        const double u = t - 0.26;
        // A 20 ms rise to 0.45, then a fall toward 0.1125 at 0.58 s, where the taper brings it to
        // zero.
        const double level = u < 0.02 ? 0.45 * u / 0.02 : 0.45 * (1.0 - 0.75 * (u - 0.02) / 0.30);
        return {680.0, level * taper(0.58 - t)};
    }
    return {0.0, 0.0};
}

// The 44-byte header is followed by 16-bit samples at byte 44 + 2i, so kAlarmWavSize must be at
// least 44 + 54684 bytes; the RIFF size field is 36 + 54684 = 54720.
std::array<std::uint8_t, kAlarmWavSize> build_alarm_wav() {
    std::array<std::uint8_t, kAlarmWavSize> out{};
    constexpr std::uint32_t data_bytes = kAlarmSamples * 2;
    put_tag(out, 0, "RIFF");
    put_u32(out, 4, 36 + data_bytes);
    put_tag(out, 8, "WAVE");
    put_tag(out, 12, "fmt ");
    put_u32(out, 16, 16);
    put_u16(out, 20, 1);  // PCM
    put_u16(out, 22, 1);  // mono
    put_u32(out, 24, kSampleRate);
    // Byte rate and block align follow from mono 16-bit: two bytes per sample.
    put_u32(out, 28, kSampleRate * 2);
    put_u16(out, 32, 2);
    put_u16(out, 34, 16);
    put_tag(out, 36, "data");
    put_u32(out, 40, data_bytes);
    for (std::size_t i = 0; i < kAlarmSamples; ++i) {
        const Tone tone = alarm_tone(i);
        double value = 0.0;
        if (tone.frequency > 0.0) {
            // Each tone starts at phase 0 so that it begins without a click.
            const double start = tone.frequency == 950.0 ? 0.0 : 0.26;
            const double t = static_cast<double>(i) / kSampleRate - start;
            value = tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.frequency * t);
        }
        // Amplitudes never exceed 0.48, so value × 32767 stays well inside the int16 range.
        const auto sample = static_cast<std::int16_t>(std::lround(value * 32767.0));
        put_u16(out, 44 + 2 * i, static_cast<std::uint16_t>(sample));
    }
    return out;
}

// A hash-combine step; the order of the calls changes the result.
void hash_mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

// Built once during static initialisation and then only read.
const std::array<std::uint8_t, kAlarmWavSize> ALARM_WAV = build_alarm_wav();

// NaN and infinities have no JSON form and become null; for example 0.1f is written as 0.1, not as
// 0.100000001490116.
OJson float_json(float value) {
    if (!std::isfinite(value)) return OJson(nullptr);
    // The shortest text that reads back as this float, held as the double it names, which the
    // JSON writer gives back in that same short form. Read back without the C locale's help: the
    // desktop shell sets it from the user's environment, where the decimal sign may be a comma.
    const std::string text = fmt::format("{}", value);
    double number = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return OJson(number);
}

// Missing count, hostile and jumps are written as null, but a missing "from" leaves the key out
// entirely.
OJson feed_entry_json(const FeedEntry& e) {
    OJson out = OJson::object();
    out["at"] = e.at;
    out["channel"] = e.channel;
    out["speaker"] = e.speaker;
    out["text"] = e.text;
    out["system"] = e.system;
    out["systemId"] = e.systemId;
    out["count"] = optional_json(e.count);
    out["hostile"] = optional_json(e.hostile);
    out["action"] = e.action;
    out["confidence"] = float_json(e.confidence);
    out["jumps"] = e.jumps ? OJson(static_cast<unsigned>(*e.jumps)) : OJson(nullptr);
    if (e.from) out["from"] = *e.from;
    return out;
}

OJson feed_entries_json(const std::vector<FeedEntry>& entries) {
    OJson out = OJson::array();
    for (const FeedEntry& e : entries) out.push_back(feed_entry_json(e));
    return out;
}

std::string write_feed_entries(const std::vector<FeedEntry>& entries) {
    return dump_compact(feed_entries_json(entries));
}

// Uses the same five fields that feed_seen_recently compares.
FeedKey feed_key(const FeedEntry& e) {
    return FeedKey{e.at, e.channel, e.speaker, e.systemId, e.text};
}

std::size_t FeedKeyHash::operator()(const FeedKey& key) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(key.at);
    hash_mix(seed, h(key.channel));
    hash_mix(seed, h(key.speaker));
    hash_mix(seed, std::hash<std::uint32_t>{}(key.systemId));
    hash_mix(seed, h(key.text));
    return seed;
}

// Returns true when the key was already in the set, that is, when it is a repeat.
bool insert_feed_key(FeedKeySet& seen, const FeedKey& key) {
    return !seen.insert(key).second;
}

// Only the newest kFeedRecentWindow entries are checked, so a match older than that is not found.
bool feed_seen_recently(const std::vector<FeedEntry>& feed, const FeedKey& key) {
    std::size_t looked = 0;
    for (auto it = feed.rbegin(); it != feed.rend() && looked < kFeedRecentWindow; ++it, ++looked) {
        if (it->systemId == key.systemId && it->at == key.at && it->channel == key.channel &&
            it->speaker == key.speaker && it->text == key.text) {
            return true;
        }
    }
    return false;
}

// Keeps the first of any repeats within the batch, drops entries already in the recent feed, and
// preserves the batch order.
std::vector<FeedEntry> dedup_feed_entries(std::vector<FeedEntry> fresh, const std::vector<FeedEntry>& feed) {
    FeedKeySet seen;
    std::vector<FeedEntry> kept;
    kept.reserve(fresh.size());
    for (FeedEntry& entry : fresh) {
        const FeedKey key = feed_key(entry);
        if (insert_feed_key(seen, key) || feed_seen_recently(feed, key)) continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

OJson alert_event_json(const AlertEvent& a) {
    OJson out = OJson::object();
    out["channel"] = a.channel;
    out["system"] = a.system;
    out["systemId"] = a.systemId;
    out["count"] = optional_json(a.count);
    out["jumps"] = static_cast<unsigned>(a.jumps);
    if (a.from) out["from"] = *a.from;
    out["level"] = a.level;
    out["text"] = a.text;
    return out;
}

// An exception thrown by emit is turned into an error Status.
Status emit_alert_event(AppHandle& app, const AlertEvent& alert) {
    try {
        app.emit("alert", alert_event_json(alert));
    } catch (const std::exception& e) {
        return error(fmt::format("alert event: {}", e.what()));
    }
    return {};
}

std::string alert_toast_title(const AlertEvent& alert) {
    return std::string(alert.level == "critical" ? kCriticalToastTitle : kWarnToastTitle);
}

// For example, system X, from Y, 2 jumps, count 3, critical gives "X · 距 Y 2 跳 · 3 人（紧急）".
std::string alert_toast_body(const AlertEvent& alert) {
    const unsigned jumps = alert.jumps;
    std::string body = alert.from ? fmt::format("{} · 距 {} {} 跳", alert.system, *alert.from, jumps)
                                  : fmt::format("{} · {} 跳", alert.system, jumps);
    if (alert.count) body += fmt::format(" · {} 人", *alert.count);
    if (alert.level == "critical") body += "（紧急）";
    return body;
}

Status show_alert_toast(AppHandle& app, const AlertEvent& alert) {
    return app.notify(alert_toast_title(alert), alert_toast_body(alert));
}

// Names are lowercased first, so "Intel-Net" matches "intel"; any keyword appearing as a substring
// is enough.
bool is_intel_channel_name(std::string_view name) {
    static constexpr std::array<std::string_view, 12> keywords{
        "情报", "预警", "侦察", "斥候", "眼位", "报点", "防空", "堵门", "intel", "scout", "watch", "hostile"};
    const std::string lowered = zid_orize::unicode_lower(name);
    for (const std::string_view keyword : keywords) {
        if (lowered.find(keyword) != std::string::npos) return true;
    }
    return false;
}

std::uint64_t alarm_generation() {
    return g_alarm_generation.load();
}

// The generation is taken before the loop starts, so the timer thread always knows which play it
// belongs to.
void play_alarm_sound() {
    const std::uint64_t generation = g_alarm_generation.fetch_add(1) + 1;
    platform::play_wav_loop(std::span<const std::uint8_t>(ALARM_WAV));
    try {
        std::thread(stop_alarm_after_delay, generation).detach();
    } catch (const std::system_error& e) {
        // Without its stop thread the alarm would loop for ever.
        platform::stop_sound();
        append_update_log(fmt::format("alarm: no stop thread: {}", e.what()));
    }
}

// Runs on the detached thread; ensure_signal_stack is called before the sleep.
void stop_alarm_after_delay(std::uint64_t generation) {
    ensure_signal_stack();
    std::this_thread::sleep_for(std::chrono::seconds(kAlarmStopDelaySecs));
    (void)stop_alarm_if_current(generation);
}

// After plays 1 and 2, play 1's timer sees generation 2 and leaves the sound on; play 2's timer
// stops it.
bool stop_alarm_if_current(std::uint64_t generation) {
    if (g_alarm_generation.load() != generation) return false;
    platform::stop_sound();
    return true;
}

}  // namespace velk
