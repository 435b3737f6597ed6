#pragma once
// A looping sound played from memory on its own thread.

#include <cstdint>
#include <span>

namespace velk::platform {

// Starts playing the WAV bytes in a loop from their beginning, replacing any sound this process was
// playing, and returns at once. The bytes must outlive the playback. Without a sound device, or
// with bytes that are no PCM WAV, nothing is heard and nothing is reported.
void play_wav_loop(std::span<const std::uint8_t> wav);

// Ends the loop; the playing thread stops at once.
void stop_sound();

// Ends the loop for good: no loop starts after this. For the end of the process, which would
// otherwise cut the playing thread off wherever it is, inside the sound system too.
void end_sound();

// Whether a loop was started and not stopped since (the device may still have been missing).
bool sound_loop_requested();

}  // namespace velk::platform
