// poll.h - waiting for an effect another thread causes, without tight timing.
#pragma once

#include <chrono>

#include "eventually.h"

namespace zv::test {

inline std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace zv::test
