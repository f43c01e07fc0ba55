// real_time.h - limits that stay on the real clock.
//
// A step the product bounds (a stop's wait for its thread, an open against a
// hung server) is checked against that budget plus load_slack, never against
// the budget alone: on a loaded two-core or sanitized machine the thread
// that ends the step, or the test that times it, may wait that long for a
// core. A test that a step does not wait on something hung keeps it hung
// for longer than the budget and the slack together, so that waiting on it
// still fails.
#pragma once

#include <chrono>

namespace zv::test {

// A sleeper under four busy processes on two cores woke within 5 ms here;
// sanitizers slow the work between waits many times over, and a compiler
// beside the suite takes the cores for longer.
inline constexpr std::chrono::milliseconds load_slack{2000};

// A timed wait may end up to this much early by another clock's reckoning
// (Windows' waits run on a coarse tick): a lower limit is the budget less it.
inline constexpr std::chrono::milliseconds early_slack{100};

inline std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace zv::test
