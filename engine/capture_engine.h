// capture_engine.h - the capture thread, the capture packet and the capture functions.
//
// While capture runs one thread reads each 640-byte block once the device has
// filled it, encodes it as a mu-law voice frame straight into a packet on its
// stack and hands the 336-byte packet to the host's callback under
// callback_lock. The MAUD_ capture functions are declared in zuvaVud.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hi_voice.h"

namespace zv {

// What the callback receives. Multi-byte fields are little-endian byte pairs,
// so the layout holds on any host.
struct CapturePacket {
    uint8_t start;        // '$'
    uint8_t channel;      // 0
    uint8_t length[2];    // bytes after byte 3: 332
    uint8_t flags[2];     // 0x80 0x80
    uint8_t sequence[2];  // 1 for the first packet after a start, wrapping after 65535
    uint8_t reserved[4];  // 0
    uint8_t frame[324];   // voice frame: 00 01 A0 00, then 320 mu-law codes
};
static_assert(sizeof(CapturePacket) == 336);
static_assert(offsetof(CapturePacket, start) == 0);
static_assert(offsetof(CapturePacket, channel) == 1);
static_assert(offsetof(CapturePacket, length) == 2);
static_assert(offsetof(CapturePacket, flags) == 4);
static_assert(offsetof(CapturePacket, sequence) == 6);
static_assert(offsetof(CapturePacket, reserved) == 8);
static_assert(offsetof(CapturePacket, frame) == 12);

inline constexpr uint8_t capture_packet_start = 0x24;
inline constexpr uint8_t capture_packet_flag = 0x80;
inline constexpr uint16_t capture_packet_length = sizeof(CapturePacket) - 4;  // 332
inline constexpr uint32_t capture_frame_samples = 320;
inline constexpr uint32_t capture_frame_bytes = capture_frame_samples;  // one code byte per sample

// Where the packet is built: the encoder may write any frame it can make,
// so the packet has room behind it for the largest one.
struct CapturePacketBuffer {
    CapturePacket packet;
    uint8_t frame_spare[HI_VOICE_MAX_FRAME_BYTES - sizeof(CapturePacket::frame)];
};
static_assert(offsetof(CapturePacketBuffer, packet) == 0);
static_assert(sizeof(CapturePacketBuffer) >= offsetof(CapturePacket, frame) + HI_VOICE_MAX_FRAME_BYTES);

// How long a stop waits for the capture thread before leaving it to end on
// its own, and how long the thread idles when no block is ready.
inline constexpr uint32_t capture_stop_wait_ms = 500;
inline constexpr uint32_t capture_idle_ms = 10;

// Where each start's run record comes from (null: the allocation failed,
// and the start returns -1). Tests swap it; what it hands out must come from
// ::operator new, which frees it.
using CaptureRunAllocator = void* (*)(std::size_t bytes);
extern CaptureRunAllocator capture_run_allocator;
void* capture_run_allocate_default(std::size_t bytes);

// Stops capture if it runs; nothing otherwise. Run by MAUD_stopCapture and
// module_deinit. Bounded: a thread that does not end within the wait (or the
// capture thread itself, stopping from its callback) is told to end and
// releases the device itself once it is out.
void stopAudioCapture();

}  // namespace zv
