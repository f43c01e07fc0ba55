// clock_control.h - installs a test clock in place of the system's.
//
// For tests only: the shipped library never calls these. A driven clock
// stands still until advance() moves it; a scaled one runs `factor` times
// faster than the system's. Each switch continues from the time the clock
// shows, so the clock never runs backwards. Switch only while no engine runs
// (between tests); advance at any time, from any thread.
#pragma once

#include <cstdint>

namespace zv::platform::test_clock {

void use_system();
void use_driven();
void use_scaled(uint32_t factor);
void advance_ns(uint64_t ns);
inline void advance_ms(uint64_t ms) { advance_ns(ms * 1'000'000); }

// Waits, up to timeout_ms of the system's, until exactly `waiters` threads
// wait on the clock and none of them is due: each thread the last advance
// woke has done its work and waits again. False after the time-out.
bool settle(unsigned waiters, uint32_t timeout_ms = 10'000);

}  // namespace zv::platform::test_clock
