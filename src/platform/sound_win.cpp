// The looping alarm through PlaySoundW, straight from the WAV bytes in memory.
#include "platform/sound.hpp"

#include <windows.h>

#include <mmsystem.h>

#include <cstdlib>
#include <mutex>

namespace velk::platform {

namespace {

// The end of the process kills the thread PlaySoundW plays on wherever it is, and that may be deep
// in the sound system (opening the device takes a second under load) with its locks held: under
// Wine a lock of the C library, which the process's own end then waits on until Wine kills it.
// So the loop is stopped before the process ends (end_sound, which the program's own end calls),
// and none starts after that.
struct Player {
    std::mutex mutex;  // orders the starts and stops, the last one included
    bool requested = false;
    bool ended = false;
};

Player& player() {
    // Never destroyed: the watch thread may start an alarm while the process ends.
    static Player* const p = new Player;
    return *p;
}

// Returns once the playing thread is done with the sound, as PlaySoundW does when it stops one.
void stop_locked(Player& p) {
    p.requested = false;
    PlaySoundW(nullptr, nullptr, 0);
}

}  // namespace

void play_wav_loop(std::span<const std::uint8_t> wav) {
    // An end through exit (a test's return from main); the program's own ends skip exit's handlers.
    static std::once_flag at_exit;
    std::call_once(at_exit, [] { std::atexit(end_sound); });
    Player& p = player();
    std::lock_guard lock(p.mutex);
    if (p.ended) return;
    p.requested = true;
    // SND_MEMORY reads the bytes in place (they outlive the loop); a new sound replaces the old.
    PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, SND_MEMORY | SND_ASYNC | SND_LOOP | SND_NODEFAULT);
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
    if (p.requested) stop_locked(p);  // a loop stopped before has already let go of the sound
}

bool sound_loop_requested() {
    Player& p = player();
    std::lock_guard lock(p.mutex);
    return p.requested;
}

}  // namespace velk::platform
