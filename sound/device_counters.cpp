// device_counters.cpp - the process-wide device counters.
#include "device_counters.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace zv::sound {
namespace {

// Adds up device events and time away in process-wide atomics, one slot per enumerator. The enum
// values are the array indices, so a new enumerator needs a larger array here and a line in
// device_counters.
std::array<std::atomic<uint64_t>, 4> counts{};
std::array<std::atomic<uint64_t>, 2> away_ns{};

std::atomic<uint64_t>& counter(DeviceEvent event) { return counts[static_cast<std::size_t>(event)]; }

}  // namespace

void count_device_event(DeviceEvent event) { counter(event).fetch_add(1, std::memory_order_relaxed); }

void add_device_away(DeviceAway direction, uint64_t ns) {
    away_ns[static_cast<std::size_t>(direction)].fetch_add(ns, std::memory_order_relaxed);
}

// Each counter is loaded on its own, so the copy may mix values from slightly different moments
// while backends are counting.
DeviceCounters device_counters() {
    constexpr auto relaxed = std::memory_order_relaxed;
    DeviceCounters c;
    c.play_underruns = counter(DeviceEvent::play_underrun).load(relaxed);
    c.play_reopens = counter(DeviceEvent::play_reopen).load(relaxed);
    c.capture_overruns = counter(DeviceEvent::capture_overrun).load(relaxed);
    c.capture_reopens = counter(DeviceEvent::capture_reopen).load(relaxed);
    c.play_away_ns = away_ns[static_cast<std::size_t>(DeviceAway::play)].load(relaxed);
    c.capture_away_ns = away_ns[static_cast<std::size_t>(DeviceAway::capture)].load(relaxed);
    return c;
}

// Not one step: an event counted meanwhile may survive in one counter while another is already
// zero.
void reset_device_counters() {
    for (auto& c : counts) c.store(0, std::memory_order_relaxed);
    for (auto& c : away_ns) c.store(0, std::memory_order_relaxed);
}

}  // namespace zv::sound
