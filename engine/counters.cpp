#include "counters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "device_counters.h"
#include "zuvaVud_counters.h"

namespace zv {

EngineCounters engine_counters;

}  // namespace zv

using zv::engine_counters;

namespace {

// What zv_get_counters writes: the struct as first released, which hosts built
// against that header have room for.
constexpr std::size_t first_release_bytes = offsetof(zv_counters, play_device_away_ms);
static_assert(first_release_bytes == 15 * sizeof(uint64_t));
static_assert(offsetof(zv_counters, capture_reopens) + sizeof(uint64_t) == first_release_bytes);

// Every counter, read into a whole struct of this library's own size.
void read_counters(zv_counters* out) {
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
    out->capture_early_signals = engine_counters.capture_early_signals.load(relaxed);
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
}

}  // namespace

extern "C" int zv_get_counters_ex(zv_counters* out, size_t size) {
    if (out == nullptr) return -1;
    zv_counters all;
    read_counters(&all);
    const std::size_t known = std::min(size, sizeof all);
    std::memcpy(out, &all, known);
    // A host built against a later header has fields this library lacks.
    if (size > known) std::memset(reinterpret_cast<unsigned char*>(out) + known, 0, size - known);
    return 0;
}

extern "C" int zv_get_counters(zv_counters* out) { return zv_get_counters_ex(out, first_release_bytes); }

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
          &engine_counters.play_frames_concealed, &engine_counters.capture_early_signals})
        counter->store(0, relaxed);
    zv::sound::reset_device_counters();
}
