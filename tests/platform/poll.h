// poll.h - waiting for an effect another thread causes, without tight timing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zv::test {

// Generous: a loaded machine may be slow, but a correct run never waits this long.
inline constexpr auto effect_timeout = std::chrono::seconds(10);

// Polls `done` until it holds or `timeout` passes; returns its last value.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = effect_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

}  // namespace zv::test
