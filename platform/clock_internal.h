// clock_internal.h - what the two platform files share of the clock.
//
// The clock's state lives in clock.cpp; each platform file supplies the
// system's monotonic clock and waits in slices of it while a test clock is
// installed, so that a wait ends when the test clock passes its deadline.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::platform::clock_detail {

// The system's monotonic clock, in nanoseconds. Defined by each platform file.
uint64_t system_now_ns();

// Engine time is, by mode: system time + offset; the driven value; or the
// anchor plus the system time since the anchor, times the factor. Written by
// the test clock's switches (clock_control.cpp), read by now_ns().
enum Mode : int { mode_system, mode_driven, mode_scaled };
extern std::atomic<int> g_mode;
extern std::atomic<int64_t> g_offset;
extern std::atomic<int64_t> g_driven;
extern std::atomic<int64_t> g_anchor_engine;
extern std::atomic<int64_t> g_anchor_system;
extern std::atomic<uint32_t> g_factor;

// Threads in a sliced wait, by deadline (0: a free entry), so that a test can
// tell when every thread has gone back to waiting after it moved the clock.
inline constexpr unsigned max_clock_waiters = 64;
extern std::atomic<uint64_t> g_waiter_deadlines[max_clock_waiters];

class ClockWaiter {
public:
    explicit ClockWaiter(uint64_t deadline);
    ~ClockWaiter();
    ClockWaiter(const ClockWaiter&) = delete;
    ClockWaiter& operator=(const ClockWaiter&) = delete;

private:
    unsigned index_ = max_clock_waiters;
};

// Sleeps a fraction of a millisecond of the system's (a whole one on Win32).
void pause_briefly();

// Engine time in the given mode.
int64_t engine_now(int mode);
inline int64_t system_now() { return static_cast<int64_t>(system_now_ns()); }

// True when the caller's waits may block on the system clock for their whole
// time-out: no test clock is installed, or the caller is in a RealTimeScope.
bool waits_on_system_clock();

// The deadline of a wait of timeout_ms that begins now, on the engine clock.
uint64_t deadline_after_ms(uint32_t timeout_ms);

// How many system microseconds a wait ending at `deadline` blocks next before
// it looks at the clock again; 0 once the deadline has passed.
uint32_t next_slice_us(uint64_t deadline);
// The same in whole milliseconds, at least 1 while the deadline is ahead.
inline uint32_t next_slice_ms(uint64_t deadline) {
    const uint32_t us = next_slice_us(deadline);
    return us == 0 ? 0 : (us + 999) / 1000;
}

}  // namespace zv::platform::clock_detail
