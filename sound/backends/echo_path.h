// echo_path.h - an acoustic echo for the real-time backend: what its play
// streams play comes back into its capture streams some milliseconds later,
// some decibels down (ZV_SOUND_ECHO=MS:DB), so that echo cancellation can be
// tried without a sound card.
//
// Streams meet on one clock: a frame's index counts frames at the stream's
// rate since the first stream of the process started. Play streams store
// what they play by index; capture streams add, to the frame of index n,
// the frame played at n - delay, scaled (with saturation). A frame not
// played (no play stream then) adds nothing. The streams' threads run
// apart: when a play stream is running but its thread has not yet reached a
// frame a capture stream needs (a busy machine), the capture waits for it,
// up to a quarter of a second, so that the echo does not depend on how the
// threads were scheduled. Lock-free: each stored frame carries its index,
// so a reader never takes a stale one. 16-bit mono only.
#pragma once

#include <chrono>
#include <cstdint>

#include "sound.h"

#include "platform.h"

namespace zv::sound {

struct EchoSetting {
    uint32_t delay_ms = 0;
    double gain = 0;  // 0: no echo
};

// ZV_SOUND_ECHO: MS (1 to 2000) and DB (0 to 120), whole numbers, "MS:DB".
// Unset or empty: no echo. False for anything else.
bool echo_from_environment(EchoSetting* out);

// The index of the frame due at `when` at `rate` frames per second.
uint64_t echo_frame_at(platform::Clock::time_point when, uint32_t rate);

// A play stream's thread starts at clock frame `first_frame`, and ends.
void echo_play_begin(uint64_t first_frame);
void echo_play_end();

void echo_played(const uint8_t* bytes, uint32_t count, const WaveFormat& format, uint64_t first_frame);
void echo_add(uint8_t* bytes, uint32_t count, const WaveFormat& format, uint64_t first_frame, const EchoSetting& echo);

}  // namespace zv::sound
