// counters.h - the engine's side of zv_get_counters.
//
// Relaxed atomics: the threads bump them in their loops without a lock, and a
// reader sees each value whole. The sound backends keep their own device
// counters, which zv_get_counters adds in.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv {

struct EngineCounters {
    std::atomic<uint64_t> play_blocks_written{0};
    std::atomic<uint64_t> play_frames_doubled{0};
    std::atomic<uint64_t> play_frames_dropped{0};
    std::atomic<uint64_t> play_pauses{0};
    std::atomic<uint64_t> play_notify_jumps{0};
    std::atomic<uint64_t> play_ring_full{0};
    std::atomic<uint64_t> play_frames_discarded{0};
    std::atomic<uint64_t> play_short_prerolls{0};
    std::atomic<uint64_t> play_frames_late{0};
    std::atomic<uint64_t> play_frames_duplicate{0};
    std::atomic<uint64_t> play_frames_reordered{0};
    std::atomic<uint64_t> play_frames_skipped{0};
    std::atomic<uint64_t> play_frames_concealed{0};
    std::atomic<int64_t> play_queue_blocks{0};
    std::atomic<uint64_t> capture_packets_sent{0};
    std::atomic<uint64_t> capture_blocks_lost{0};
    std::atomic<uint64_t> capture_callback_ns{0};
    std::atomic<uint64_t> capture_callback_max_ns{0};
    std::atomic<uint64_t> capture_early_signals{0};
};

extern EngineCounters engine_counters;

inline void count(std::atomic<uint64_t>& counter, uint64_t by = 1) { counter.fetch_add(by, std::memory_order_relaxed); }

}  // namespace zv
