// echo_level.h - how loud the echo is in what a loopback captured.
//
// In a loopback with an echo path the microphone hears the near end and,
// one loop later, an echo of what it captured before: c(t) = n(t) + g c(t - L).
// The loop delay L is found by correlation in the part before the echo
// canceller was turned on; then, window by window, the echo gain g is the
// least-squares fit of c(t) on c(t - L) (L searched a few blocks either way:
// the play queue moves it by whole blocks).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "session.h"

namespace zv::talk {

struct EchoPoint {
    double t_ms = 0;
    double level_db = 0;  // echo gain, 20 log10 g
};

struct EchoTrace {
    double loop_ms = 0;             // the loop delay found
    double processing_from_ms = 0;  // when the processing was turned on (0: never)
    std::vector<EchoPoint> points;  // one per 500 ms window
    double without_db = 0;          // median before the processing
    std::optional<double> with_db;  // median from 2 s after it was turned on
};

// Nothing when no echo shows before `processing_from_ms` (or in the whole
// run when that is 0).
std::optional<EchoTrace> measure_echo(const std::vector<CapturedPacket>& packets, double processing_from_ms);

}  // namespace zv::talk
