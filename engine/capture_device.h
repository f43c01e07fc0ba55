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

// Opens the default capture device into an empty record: the capture object,
// the buffer (not started) and the forty notifications. 0 on success, -1 on
// failure with the failing step logged; whatever was made stays in the record
// for dscapture_destroy, which the caller runs after any failure.
int dscapture_create(CaptureDevice* device);

// Releases whatever the record holds, full, partly filled or empty, and
// leaves every field null or zero. The buffer must no longer be in use.
void dscapture_destroy(CaptureDevice* device);

// How a read of one block went.
enum class BlockRead {
    copied,
    not_ready,  // the notification at its end has not fired: nothing consumed, nothing logged
    failed,     // its notification was consumed but the copy failed (logged): this round's block is gone
};

// Copies block `block` (0 to 39) into the 640 bytes at `pcm` once the
// notification at its end has fired, consuming that notification. Runs only
// on the capture thread.
BlockRead read_block(CaptureDevice* device, void* pcm, uint32_t block);

// read_block as 0 when the block was copied, -1 when it is not ready yet
// (silently) or the read failed (logged).
int get_pcm_from_device(CaptureDevice* device, void* pcm, uint32_t block);

}  // namespace zv
