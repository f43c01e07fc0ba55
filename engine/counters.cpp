#include "counters.h"

#include <initializer_list>

#include "device_counters.h"
#include "zuvaVud_counters.h"

namespace zv {

EngineCounters engine_counters;

}  // namespace zv

using zv::engine_counters;

extern "C" int zv_get_counters(zv_counters* out) {
    if (out == nullptr) return -1;
    constexpr auto relaxed = std::memory_order_relaxed;
    *out = zv_counters{};
    out->play_blocks_written = engine_counters.play_blocks_written.load(relaxed);
    out->play_frames_doubled = engine_counters.play_frames_doubled.load(relaxed);
    out->play_frames_dropped = engine_counters.play_frames_dropped.load(relaxed);
    out->play_pauses = engine_counters.play_pauses.load(relaxed);
    out->play_notify_jumps = engine_counters.play_notify_jumps.load(relaxed);
    out->play_ring_full = engine_counters.play_ring_full.load(relaxed);
    out->play_queue_blocks = engine_counters.play_queue_blocks.load(relaxed);
    out->capture_packets_sent = engine_counters.capture_packets_sent.load(relaxed);
    out->capture_blocks_lost = engine_counters.capture_blocks_lost.load(relaxed);
    out->capture_callback_ns = engine_counters.capture_callback_ns.load(relaxed);
    out->capture_callback_max_ns = engine_counters.capture_callback_max_ns.load(relaxed);
    const zv::sound::DeviceCounters device = zv::sound::device_counters();
    out->play_underruns = device.play_underruns;
    out->play_reopens = device.play_reopens;
    out->capture_overruns = device.capture_overruns;
    out->capture_reopens = device.capture_reopens;
    out->play_device_away_ms = device.play_away_ns / 1'000'000;
    out->capture_device_away_ms = device.capture_away_ns / 1'000'000;
    out->play_frames_discarded = engine_counters.play_frames_discarded.load(relaxed);
    out->play_short_prerolls = engine_counters.play_short_prerolls.load(relaxed);
    out->play_frames_late = engine_counters.play_frames_late.load(relaxed);
    out->play_frames_duplicate = engine_counters.play_frames_duplicate.load(relaxed);
    out->play_frames_reordered = engine_counters.play_frames_reordered.load(relaxed);
    out->play_frames_skipped = engine_counters.play_frames_skipped.load(relaxed);
    out->play_frames_concealed = engine_counters.play_frames_concealed.load(relaxed);
    return 0;
}

extern "C" void zv_reset_counters(void) {
    constexpr auto relaxed = std::memory_order_relaxed;
    for (auto* counter :
         {&engine_counters.play_blocks_written, &engine_counters.play_frames_doubled,
          &engine_counters.play_frames_dropped, &engine_counters.play_pauses, &engine_counters.play_notify_jumps,
          &engine_counters.play_ring_full, &engine_counters.capture_packets_sent, &engine_counters.capture_blocks_lost,
          &engine_counters.capture_callback_ns, &engine_counters.capture_callback_max_ns,
          &engine_counters.play_frames_discarded, &engine_counters.play_short_prerolls,
          &engine_counters.play_frames_late, &engine_counters.play_frames_duplicate,
          &engine_counters.play_frames_reordered, &engine_counters.play_frames_skipped,
          &engine_counters.play_frames_concealed})
        counter->store(0, relaxed);
    zv::sound::reset_device_counters();
}
