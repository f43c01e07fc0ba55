// playback_device.h - the engine's link to the sound card's output: one device
// object, its primary buffer and a looping 64000-byte secondary buffer (100
// blocks of 640 bytes, 4 s) with ten position notifications, one every 6400
// bytes.
#pragma once

#include <cstdint>

#include "platform.h"
#include "sound.h"

namespace zv {

inline constexpr uint32_t play_block_bytes = 640;
inline constexpr uint32_t play_buffer_blocks = 100;
inline constexpr uint32_t play_buffer_bytes = play_block_bytes * play_buffer_blocks;  // 64000
inline constexpr uint32_t play_notify_count = 10;
inline constexpr uint32_t play_notify_step = 6400;

// Every field is null or zero whenever play is not running.
struct PlaybackDevice {
    sound::Sound* dsound;
    sound::SoundBuffer* primary_buffer;
    sound::SoundBuffer* secondary_buffer;
    sound::SoundNotify* notify;
    sound::PositionNotify notify_positions[play_notify_count];  // entry i: offset i * 6400
    platform::Event* notify_events[play_notify_count];          // auto-reset, one per position
};

}  // namespace zv
