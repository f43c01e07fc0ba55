// eventually.h - waiting for an effect another thread causes, without tight timing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zv::test {

// Generous: a loaded or sanitised machine is slow, but a correct run never
// waits this long.
inline constexpr std::chrono::milliseconds effect_timeout = std::chrono::seconds(10);

// Polls `done` every 2 ms until it holds or `timeout` passes; returns its
// last value.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = effect_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zv::test
