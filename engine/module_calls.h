// module_calls.h - what the module's state (module.cpp) shares with its
// set-up and tear-down (lifecycle.cpp): whether the module is open, the
// exported calls in progress, how the process is ending and the tear-down's
// budget on the system clock. Included by those two units only.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::module_detail {

// Constant-initialised and trivially destructible: the tear-down at process
// exit runs after the library's C++ static destructors.
extern constinit std::atomic<bool> module_open;
extern constinit std::atomic<int> calls_in_flight;
extern constinit std::atomic<bool> process_exiting;
extern constinit std::atomic<bool> other_threads_gone;

// The tear-down's waits run on the system's clock (module_deinit holds a
// RealTimeScope): a test may drive the engine's time, and the budget of an
// exiting process is the host's wall time.
inline constexpr int64_t no_deadline = INT64_MAX;
extern constinit std::atomic<int64_t> teardown_deadline_ns;

int64_t real_now_ns();
// What is left of the tear-down's budget, at most `wanted_ms`.
uint32_t budget_left_ms(uint32_t wanted_ms);

}  // namespace zv::module_detail
