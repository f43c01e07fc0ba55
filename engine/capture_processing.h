// capture_processing.h - echo cancellation, noise suppression and automatic
// gain of captured blocks, and the echo reference they need.
//
// The reference is what the play buffer hands the device (sound/play_tap.h),
// kept in a ring stamped with the time of its last write. For each captured
// block the capture thread takes the reference that was leaving for the
// device when the block was captured; the rest of the delay to its echo (the
// device's latency both ways and the room) is measured by cross-correlation
// between the reference and the microphone and kept up to date.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

inline constexpr unsigned processing_echo = 1;
inline constexpr unsigned processing_noise = 2;
inline constexpr unsigned processing_level = 4;
// What this build can do.
unsigned processing_available();

// Any thread: takes effect from the next captured block.
void processing_set(unsigned flags);
unsigned processing_get();

// Capture thread: processes one block in place when any processing is on.
// No-op (the samples untouched) while it is off.
void processing_run(int16_t* pcm, std::size_t samples);

// What the echo canceller found: the echo delay measured past the reference
// tap, in samples (-1 before the first measurement), and how often it was
// measured. For tools and tests.
struct ProcessingReport {
    int32_t echo_delay_samples = -1;
    uint32_t delay_measurements = 0;
};
ProcessingReport processing_report();

}  // namespace zv
