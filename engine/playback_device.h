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

// Both buffers: 8000 Hz, 16-bit, mono PCM. cbSize 18 is what the device has
// always been given; it is ignored for PCM.
inline constexpr sound::WaveFormat play_format{sound::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 18};

// Frequency control, volume, notifications, keeps playing without focus,
// accurate play cursor: 0x181A0.
inline constexpr uint32_t play_secondary_flags = sound::SNDBCAPS_CTRLFREQUENCY | sound::SNDBCAPS_CTRLVOLUME |
                                                 sound::SNDBCAPS_CTRLPOSITIONNOTIFY | sound::SNDBCAPS_GLOBALFOCUS |
                                                 sound::SNDBCAPS_GETCURRENTPOSITION2;
static_assert(play_secondary_flags == 0x181A0);

// Every field is null or zero whenever play is not running.
struct PlaybackDevice {
    sound::Sound* dsound;
    sound::SoundBuffer* primary_buffer;
    sound::SoundBuffer* secondary_buffer;
    sound::SoundNotify* notify;
    sound::PositionNotify notify_positions[play_notify_count];  // entry i: offset i * 6400
    platform::Event* notify_events[play_notify_count];          // auto-reset, one per position
};

// The window handed to the cooperative level: the foreground window, else the
// desktop. Linux has neither, so it is null here; chosen anew at every create.
void* choose_play_window();

// Fills an empty record: device, primary buffer (format set last), secondary
// buffer, its notify interface and ten notifications. 0 on success; -1, -2 or
// -3 on failure, logged, with whatever was made left in the record for
// dsound_destroy.
int dsound_create(PlaybackDevice* device);

// Releases whatever the record holds (full, partial or empty) and leaves every
// field null or zero.
void dsound_destroy(PlaybackDevice* device);

// Writes 640 bytes of PCM into block (block mod 100). 0 when written; the
// lock's failure result; -1 when the lock did not give one 640-byte piece.
int dsound_write_in_data(PlaybackDevice* device, const void* pcm, unsigned int block);

// Fills `count` blocks from block `first` (neither wrapping past block 99)
// with silence, so that a cursor running past the last block written plays
// nothing old. A failed lock leaves the blocks as they were and is logged;
// the play thread goes on either way.
void dsound_clear_blocks(PlaybackDevice* device, uint32_t first, uint32_t count);

}  // namespace zv
