// playback_engine.h - the play ring, the play thread and the play functions.
//
// The host's threads insert frames under play_lock; one play thread takes them
// in order without any lock. A slot changes hands only through its two flags,
// each stored with release and loaded with acquire.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "concealment.h"
#include "engine_run.h"
#include "playback_device.h"

namespace zv {

inline constexpr uint32_t play_ring_slots = 200;
inline constexpr uint32_t play_frame_bytes = 512;  // what the decoder is handed
inline constexpr uint32_t play_frame_header_bytes = 4;
inline constexpr uint32_t play_payload_max = 512;                                          // largest payload accepted
inline constexpr uint32_t play_payload_kept = play_frame_bytes - play_frame_header_bytes;  // 508
// Header word 0x0100 and 160 payload words, little-endian: 320 mu-law codes.
inline constexpr uint8_t play_frame_header[play_frame_header_bytes] = {0x00, 0x01, 0xA0, 0x00};

inline constexpr int32_t play_preroll_blocks = 6;
// A shorter pre-roll starts after this long without a new frame: the last
// words of a reply are heard now, not in front of the next one.
inline constexpr uint64_t play_preroll_wait_ms = 240;
inline constexpr int32_t play_blocks_per_notify = 10;
inline constexpr int32_t play_twice_below = 4;  // queue 1..3: write twice
inline constexpr int32_t play_drop_from = 37;   // queue 37 and up: write nothing
inline constexpr uint32_t play_idle_sleep_ms = 20;
inline constexpr uint32_t play_frequency = 8000;
inline constexpr uint32_t play_stop_wait_ms = 500;

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the slot flags sit at fixed offsets and must never take a lock");

// One slot: the first 512 bytes are a voice frame as the decoder reads it.
struct PlaySlot {
    uint8_t frame[play_frame_bytes];   // header, then the payload area (zero past the payload)
    uint32_t frame_len;                // the length the host gave; not read back
    uint32_t user_value;               // the host's value; not read back
    std::atomic<uint32_t> ready_flag;  // 1: the play thread may take it
    std::atomic<uint32_t> free_flag;   // 1: an insert may fill it
};
static_assert(sizeof(PlaySlot) == 528);
static_assert(offsetof(PlaySlot, frame) == 0);
static_assert(offsetof(PlaySlot, frame_len) == 512);
static_assert(offsetof(PlaySlot, user_value) == 516);
static_assert(offsetof(PlaySlot, ready_flag) == 520);
static_assert(offsetof(PlaySlot, free_flag) == 524);

// Frames with sequence numbers (zv_insert_frame_seq) are played in sequence
// order. The thread takes them from the ring as they come and holds those
// that came early until the ones before them come, or until the missing
// one's turn has come: then it is skipped, or concealed.
inline constexpr uint32_t play_slot_has_seq = 0x10000;  // in slot_seq: the low 16 bits are a sequence
inline constexpr int32_t play_seq_jump = 100;           // a larger step either way starts the sequence over
inline constexpr uint32_t play_seq_window = 128;        // frames held at most: more than any step allowed
// Playing, a missing frame is waited for while the device has at least this
// much written ahead of it.
inline constexpr int32_t play_gap_wait_blocks = 3;

struct PlayOrder {
    struct Held {
        bool present;
        uint16_t seq;
        uint8_t frame[play_frame_bytes];
    };
    bool active;                 // a frame with a sequence number has come in this run
    bool have_next;              // next_seq is known
    uint16_t next_seq;           // the sequence of the next frame to play
    uint16_t max_seen;           // the latest sequence held so far
    uint16_t shift;              // added to what comes in, after a sequence started over
    uint32_t held_count;         // frames held, all within play_seq_jump of next_seq
    Held held[play_seq_window];  // by sequence modulo the window
    uint8_t played[65536 / 8];   // bit s: when next_seq last passed s, frame s was played
};

// One heap block per start: the ring, followed by the run (engine_run.h) that
// the stop and the thread own together. The thread plays on the run's copy of
// the device record and ends on the run's quit event.
struct PlayRing {
    PlaySlot slots[play_ring_slots];
    uint32_t read_cnt;   // only the play thread changes it
    uint32_t write_cnt;  // changed under play_lock

    EngineRun<PlaybackDevice> run;
    std::atomic<uint64_t> last_insert_ns{0};  // platform clock at the last frame stored

    // Each slot's sequence number, written before its ready flag (0: none).
    uint32_t slot_seq[play_ring_slots];
    bool seq_mode;        // under play_lock: a frame with a sequence number was stored
    uint16_t last_seq;    // under play_lock: the sequence of the last frame stored
    PlayOrder order;      // the play thread's
    Concealer concealer;  // the play thread's
};
static_assert(offsetof(PlayRing, slots) == 0);
static_assert(offsetof(PlayRing, read_cnt) == play_ring_slots * sizeof(PlaySlot));
static_assert(offsetof(PlayRing, write_cnt) == offsetof(PlayRing, read_cnt) + 4);

// Stops play if it runs; nothing otherwise. Run by MAUD_stopPlay and module_deinit.
// Returns within about 500 ms even when the play thread is stuck in a device
// call; the thread then releases the device and the ring itself when it ends.
void stopAudioPlay();

// The play thread. Its argument is the PlayRing of the start that made it.
uint32_t ThreadAudioPlay(void* ring);

// Its allocation and its thread's end go through play_seams.h.

}  // namespace zv
