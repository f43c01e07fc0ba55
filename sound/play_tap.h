// play_tap.h - a listener for what play buffers hand their devices.
//
// The echo canceller's reference: the bytes a play buffer renders are the
// bytes the play path wrote into it, taken at the moment they leave for the
// device. Called on the backend's thread under the buffer's lock, so a tap
// only copies; only 16-bit mono output is passed on.
#pragma once

#include <cstdint>

#include "sound.h"

namespace zv::sound {

// `bytes` holds `samples` 16-bit samples in host order, not necessarily aligned.
using PlayTap = void (*)(const uint8_t* bytes, uint32_t samples);

// Null turns the tap off. The previous tap may still be running when this
// returns; a tap must stay callable for the life of the process.
void set_play_tap(PlayTap tap);

// The render path's side.
void play_tap_feed(const uint8_t* bytes, uint32_t count, const WaveFormat& format);

}  // namespace zv::sound
