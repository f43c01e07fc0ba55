// device_counters.h - what the sound card did: xruns, reopenings and the
// time the cursor ran on the clock without it, per direction, counted by the
// backends that drive a real device.
//
// Relaxed atomics: the backend threads bump them without a lock and any
// thread reads them whole.
#pragma once

#include <cstdint>

namespace zv::sound {

struct DeviceCounters {
    uint64_t play_underruns = 0;    // the device ran out of data to play
    uint64_t play_reopens = 0;      // the play device went away and was opened again
    uint64_t capture_overruns = 0;  // captured data was not taken in time
    uint64_t capture_reopens = 0;   // the capture device went away and was opened again
    uint64_t play_away_ns = 0;      // time the play device was gone or moved nothing
    uint64_t capture_away_ns = 0;   // time the capture device was gone or moved nothing
};

enum class DeviceEvent { play_underrun, play_reopen, capture_overrun, capture_reopen };

enum class DeviceAway { play, capture };

void count_device_event(DeviceEvent event);
void add_device_away(DeviceAway direction, uint64_t ns);
DeviceCounters device_counters();
void reset_device_counters();

}  // namespace zv::sound
