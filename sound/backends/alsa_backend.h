// alsa_backend.h - the sound card through libasound.
//
// Each buffer gets one PCM of its direction (`default`, or the device that
// ZV_ALSA_PLAY_DEVICE / ZV_ALSA_CAPTURE_DEVICE name) and one thread that moves
// 20 ms at a time between the looping buffer and the device: playback renders
// at the play cursor (silence while the buffer is stopped) and writes, capture
// reads and delivers at the capture cursor. The device keeps at most three
// such periods, so the cursor stays within about 60 ms of what is heard.
//
// Underruns and overruns are recovered, counted (device_counters.h) and
// logged at level 4. When the device goes away (a headset unplugged, the
// sound server restarted or hung) the thread logs it, keeps moving the cursor
// on the clock so that notifications keep their pace, and tries to open the
// device again about once a second. No call here waits for the device without
// a bound: opening runs on a thread that may be abandoned, and a stream closes
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "backend.h"

namespace zv::sound {

// Opens the direction's device once, within a bounded time, to see that it is
// there; the handle is kept for the first stream. On failure returns
// SNDERR_NODRIVER and writes why into `why` (when not null), e.g.
// "default: snd_pcm_open: Connection refused".
int32_t alsa_backend_create(StreamDirection direction, std::unique_ptr<Backend>* out, char* why,
                            std::size_t why_size);

}  // namespace zv::sound
