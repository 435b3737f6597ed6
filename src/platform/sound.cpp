/*
 * Plays a WAV held in memory in an endless loop through ALSA on a jthread. play_wav_loop parses
 * the RIFF chunks and feeds the default device non-blocking chunks until a stop is requested. A
 * process-wide Player under one mutex keeps at most one such thread, and a new play, stop_sound
 * and end_sound each join the old one first.
 */
#include "platform/sound.hpp"

#include "failure_hook.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace velk::platform {

namespace {

struct PcmFormat {
    unsigned channels = 0;
    unsigned rate = 0;
    std::span<const std::uint8_t> frames;  // 16-bit little-endian samples
};

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool tag_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag) {
    return at + 4 <= b.size() && std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

// The 16-bit PCM samples of a RIFF/WAVE file; none for any other file.
std::optional<PcmFormat> read_wav(std::span<const std::uint8_t> wav) {
    if (!tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return std::nullopt;
    std::optional<PcmFormat> format;
    std::size_t at = 12;
    PcmFormat out;
    bool have_fmt = false;
    // Each chunk has a 4-byte tag and a 4-byte size, and an odd-sized body carries one pad byte,
    // e.g. a 5-byte chunk at 12 puts the next at 12+8+5+1=26.
    while (at + 8 <= wav.size()) {
        const std::uint32_t size = read_u32(wav, at + 4);
        const std::size_t body = at + 8;
        // A size running past the end rejects the whole file; the subtraction cannot underflow
        // because the loop condition keeps body within the span.
        if (size > wav.size() - body) return std::nullopt;
        if (tag_at(wav, at, "fmt ") && size >= 16) {
            // Only uncompressed PCM (format 1) with 16 bits per sample is accepted; any other fmt
            // chunk rejects the file.
            if (read_u16(wav, body) != 1 || read_u16(wav, body + 14) != 16) return std::nullopt;
            out.channels = read_u16(wav, body + 2);
            out.rate = read_u32(wav, body + 4);
            have_fmt = out.channels > 0 && out.rate > 0;
        } else if (tag_at(wav, at, "data") && have_fmt) {
            // The data is cut to whole frames, e.g. 1001 bytes of stereo keep 1000; a data chunk
            // met before fmt is skipped.
            out.frames = wav.subspan(body, size - size % (2 * out.channels));
            format = out;
            break;
        }
        at = body + size + (size & 1);
    }
    return format;
}

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};

void play_loop(std::stop_token stop, std::span<const std::uint8_t> wav) {
    ensure_signal_stack();
    const std::optional<PcmFormat> format = read_wav(wav);
    if (!format || format->frames.empty()) return;
    snd_pcm_t* raw = nullptr;
    // Non-blocking, so that a stalled device can never hold up a stop.
    if (snd_pcm_open(&raw, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return;  // no device: silence
    std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
    // A short buffer lets a stop take effect within a tenth of a second.
    if (snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format->channels,
                           format->rate, 1, 100000) < 0) {
        return;
    }
    const std::size_t frame_bytes = 2 * format->channels;
    const std::size_t total_frames = format->frames.size() / frame_bytes;
    constexpr std::size_t chunk_frames = 1024;
    std::size_t frame = 0;
    while (!stop.stop_requested()) {
        const int ready = snd_pcm_wait(pcm.get(), 100);
        if (ready < 0) {
            if (snd_pcm_recover(pcm.get(), ready, 1) < 0) return;
            continue;
        }
        if (ready == 0) continue;  // not ready yet: look at the stop request again
        // Writes at most 1024 frames and never past the end, so wrapping back to the start happens
        // only between writes.
        const std::size_t n = std::min(chunk_frames, total_frames - frame);
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm.get(), format->frames.data() + frame * frame_bytes, n);
        if (written == -EAGAIN) continue;
        if (written < 0) {
            if (snd_pcm_recover(pcm.get(), static_cast<int>(written), 1) < 0) return;
            continue;
        }
        // The modulo wraps to the start, which is what makes the sound loop, e.g. 100 frames
        // written at frame 900 of 1000 gives 0.
        frame = (frame + static_cast<std::size_t>(written)) % total_frames;
    }
    // Drops queued samples so a stop is silent at once rather than playing out the buffer.
    snd_pcm_drop(pcm.get());
}

// requested reports a loop asked for and not stopped; ended blocks every later start. Both, and
// the thread, are touched only under mutex.
struct Player {
    std::mutex mutex;
    std::jthread thread;
    bool requested = false;
    bool ended = false;
};

Player& player() {
    static Player p;
    return p;
}

// Called with the mutex held; joining under the lock makes a concurrent start wait until the old
// thread has let go of the device.
void stop_locked(Player& p) {
    p.requested = false;
    if (p.thread.joinable()) {
        p.thread.request_stop();
        p.thread.join();
    }
}

}  // namespace

void play_wav_loop(std::span<const std::uint8_t> wav) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa); });
    Player& p = player();
    std::lock_guard lock(p.mutex);
    if (p.ended) return;
    stop_locked(p);
    p.requested = true;
    try {
        // The span is copied into the thread, but not the bytes it points at, so they must outlive
        // the loop.
        p.thread = std::jthread(play_loop, wav);
    } catch (const std::system_error&) {
        p.requested = false;  // no thread, no sound
    }
}

void stop_sound() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    stop_locked(p);
}

void end_sound() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    p.ended = true;
    stop_locked(p);
}

bool sound_loop_requested() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.requested;
}

}  // namespace velk::platform
