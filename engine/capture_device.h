// capture_device.h - the engine's link to the sound card's input: one capture
// object and a looping 25600-byte capture buffer (40 blocks of 640 bytes,
// 1.6 s) with forty position notifications, one at the start of every block.
#pragma once

#include <cstdint>

#include "platform.h"
#include "sound.h"

namespace zv {

inline constexpr uint32_t capture_block_bytes = 640;
inline constexpr uint32_t capture_buffer_blocks = 40;
inline constexpr uint32_t capture_buffer_bytes = capture_block_bytes * capture_buffer_blocks;  // 25600
inline constexpr uint32_t capture_notify_count = 40;

// Every field is null or zero whenever capture is not running.
struct CaptureDevice {
    sound::SoundCapture* dscapture;
    sound::SoundCaptureBuffer* capture_buffer;  // held through its second interface alone
    sound::SoundNotify* notify;
    sound::PositionNotify notify_positions[capture_notify_count];  // entry i: offset i * 640
    platform::Event* notify_events[capture_notify_count];          // auto-reset, one per block
};

}  // namespace zv
