// The looping alarm through PlaySoundW, straight from the WAV bytes in memory.
#include "platform/sound.hpp"

#include <windows.h>

#include <mmsystem.h>

#include <atomic>

namespace velk::platform {

namespace {

std::atomic<bool> g_requested{false};

}  // namespace

void play_wav_loop(std::span<const std::uint8_t> wav) {
    g_requested = true;
    // SND_MEMORY reads the bytes in place (they outlive the loop); a new sound replaces the old.
    PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_LOOP | SND_NODEFAULT);
}

void stop_sound() {
    g_requested = false;
    PlaySoundW(nullptr, nullptr, 0);
}

bool sound_loop_requested() {
    return g_requested;
}

}  // namespace velk::platform
