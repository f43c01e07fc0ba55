// platform.h - the operating-system services the engine is written against.
//
// Events, waits, re-entrant locks, threads, the clock, sleep and the last
// error code, in the terms the engine needs. Every object is an opaque handle created and
// closed through these functions, so that a record holding handles can be
// cleared to zero and a Win32 implementation can replace platform.cpp file for
// file. Nothing here throws.
//
// The platform layer (platform/) includes the standard library only and knows
// nothing above it. It promises the same behaviour on every implementation:
// the engine and the sound layer never ask which system they run on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zv::platform {

struct Event;   // manual- or auto-reset event
struct Lock;    // re-entrant lock
struct Thread;  // a thread whose end can be waited for

enum class WaitResult { signalled, timed_out, failed };

// Error codes reported through last_error(). The numbers follow the Win32
// codes of the same meaning so that logs read the same on both platforms.
inline constexpr uint32_t error_none = 0;
inline constexpr uint32_t error_invalid_handle = 6;
inline constexpr uint32_t error_not_enough_memory = 8;
inline constexpr uint32_t error_invalid_parameter = 87;

// ---- events ----
// Returns null (and sets the last error) when the event cannot be created.
Event* event_create(bool manual_reset, bool initially_signalled);
bool event_set(Event* event);
bool event_reset(Event* event);
void event_close(Event* event);  // null is accepted and ignored

// Waits up to timeout_ms (0: just looks) for the event. An auto-reset event
// that is reported signalled is consumed. A null event fails.
WaitResult wait_event(Event* event, uint32_t timeout_ms);

// Looks, without waiting, at several events. Returns the lowest index of a
// signalled one (consuming it when it is auto-reset), -1 when none is
// signalled, -2 when the wait fails (null array, a null event, count 0 or
// above max_wait_events). A failed wait consumes nothing.
inline constexpr std::size_t max_wait_events = 64;  // the Win32 limit, kept alike
int wait_any_now(Event* const* events, std::size_t count);

// ---- re-entrant locks ----
// Returns null (and sets the last error) when the lock cannot be created.
// Entering or leaving a null lock does nothing.
Lock* lock_create();
void lock_enter(Lock* lock);
void lock_leave(Lock* lock);
void lock_delete(Lock* lock);  // null is accepted and ignored
// Enters the lock when no other thread holds it; true when entered (or null).
bool lock_try_enter(Lock* lock);

// Holds a lock for a scope, so that a function with several exits leaves it
// on each. The lock entered is the one left, whatever the scope does to the
// pointer it came from.
struct AdoptLock {};
inline constexpr AdoptLock adopt_lock{};  // the caller has entered the lock already

class LockGuard {
public:
    explicit LockGuard(Lock* lock) : lock_(lock) { lock_enter(lock_); }
    LockGuard(Lock* lock, AdoptLock) : lock_(lock) {}
    ~LockGuard() { lock_leave(lock_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock* const lock_;
};

// ---- threads ----
using ThreadFunction = uint32_t (*)(void* argument);

// Starts fn(argument) on a new thread, running at once. Returns null (and
// sets the last error) when the thread cannot be started.
Thread* thread_start(ThreadFunction fn, void* argument, uint32_t* thread_id);

// Waits up to timeout_ms for the thread to end. A null thread fails.
WaitResult wait_thread(Thread* thread, uint32_t timeout_ms);

// Closes the handle. A thread that has ended is joined; one that still runs
// goes on running on its own and its resources are freed when it ends.
void thread_close(Thread* thread);

// Identifier of the calling thread, unique while the thread runs.
uint32_t current_thread_id();

// Number of thread records not yet freed: threads whose handle is open, and
// threads still running after their handle was closed. Non-zero once every
// handle is closed means a thread that was let go still runs.
unsigned live_thread_count();

// ---- per-thread values ----
// One pointer of the calling thread's own per slot, null until the thread
// sets it. (On Windows these are the system's thread slots: the C++ runtime's
// thread-locals leave records behind at every unload of the library.)
enum class ThreadSlot : unsigned {
    play_run,
    capture_run,
    real_time_scopes,  // the clock's: RealTimeScopes open on the thread, as a number
    count_
};
void* thread_slot_get(ThreadSlot slot);
void thread_slot_set(ThreadSlot slot, void* value);

// Gives back to the system what the per-thread values and the last error
// hold, for the library's unload once no thread of ours can run any more.
// Calls after it allocate again.
void release_thread_slots();

// ---- time ----
// The one source of time of the engine and the sound layer: a monotonic clock
// in nanoseconds from an arbitrary origin. It is the system's own unless a
// test has installed a driven clock (time moves only when the test moves it)
// or a scaled one (time runs N times faster); see clock_control.h. The timed
// waits above (wait_event, wait_thread) and sleep_ms measure their time-outs
// on it, and wake when a driven clock moves past them.
uint64_t now_ns();
inline uint64_t now_ms() { return now_ns() / 1'000'000; }
void sleep_ms(uint32_t ms);

// The same clock in std::chrono terms, for code that counts in durations.
struct Clock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept { return time_point(duration(static_cast<rep>(now_ns()))); }
};

// While one lives, the calling thread's waits and sleeps run on the system's
// clock whatever clock is installed: the bounded waits of unload and process
// exit use it, so that a clock nobody moves can never hang an exit.
class RealTimeScope {
public:
    RealTimeScope();
    ~RealTimeScope();
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;
};

// ---- errors ----

// The last error code of the calling thread, set by failing calls above.
uint32_t last_error();
void set_last_error(uint32_t code);

// ---- test hooks ----
// Failures on demand: faults.h, in test builds.

// live_thread_count(), for tests that check nothing is left behind once
// every thread has ended.
inline unsigned test_live_thread_count() { return live_thread_count(); }

}  // namespace zv::platform
