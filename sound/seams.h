// seams.h - what a kind of build links into the sound layer.
//
// The shipped library links product_seams.cpp: the facade's objects as they
// are, the product's backends only, nothing forced. Test builds link the
// test control instead (hooks.cpp, test_control.cpp): objects that count,
// journal and fail calls on demand, the manual backend, and a backend a test
// forces. Nothing of the test control is in the shipped library.
#pragma once

#include <cstdint>
#include <vector>

#include "backend.h"

namespace zv::sound {

// Rows of backends only this kind of build has, after the product's.
std::vector<const BackendRow*> build_backend_rows();
// The backend a test forced for the devices created from now on, or null.
const BackendRow* forced_backend_row();

namespace detail {

class SoundImpl;
class SoundCaptureImpl;
class PlayBufferImpl;
class CaptureBufferImpl;

// The buffers handed out (null: no memory).
PlayBufferImpl* new_play_buffer(SoundImpl* device, Backend& backend, bool primary, uint32_t flags);
CaptureBufferImpl* new_capture_buffer(SoundCaptureImpl* device, Backend& backend, uint32_t flags);

}  // namespace detail

// sound_create and sound_capture_create (sound.h) are seams as well.

}  // namespace zv::sound
