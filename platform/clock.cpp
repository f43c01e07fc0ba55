// clock.cpp - the engine's clock: the system's, or a test clock in its place.
#include <algorithm>
#include <atomic>

#include "clock_internal.h"
#include "platform.h"

namespace zv::platform {

namespace clock_detail {

std::atomic<int> g_mode{mode_system};
std::atomic<int64_t> g_offset{0};
std::atomic<int64_t> g_driven{0};
std::atomic<int64_t> g_anchor_engine{0};
std::atomic<int64_t> g_anchor_system{0};
std::atomic<uint32_t> g_factor{1};
std::atomic<uint64_t> g_waiter_deadlines[max_clock_waiters];

ClockWaiter::ClockWaiter(uint64_t deadline) {
    for (unsigned i = 0; i < max_clock_waiters; ++i) {
        uint64_t free = 0;
        if (g_waiter_deadlines[i].compare_exchange_strong(free, std::max<uint64_t>(deadline, 1))) {
            index_ = i;
            return;
        }
    }
}

ClockWaiter::~ClockWaiter() {
    if (index_ < max_clock_waiters) g_waiter_deadlines[index_].store(0, std::memory_order_release);
}

int64_t engine_now(int mode) {
    switch (mode) {
    case mode_driven: return g_driven.load(std::memory_order_acquire);
    case mode_scaled: {
        const int64_t anchor = g_anchor_engine.load(std::memory_order_acquire);
        const int64_t since = system_now() - g_anchor_system.load(std::memory_order_acquire);
        return anchor + since * static_cast<int64_t>(g_factor.load(std::memory_order_acquire));
    }
    default: return system_now() + g_offset.load(std::memory_order_acquire);
    }
}

}  // namespace clock_detail

namespace {

// The RealTimeScopes open on the calling thread, kept in its thread slot.
uintptr_t real_time_scopes() { return reinterpret_cast<uintptr_t>(thread_slot_get(ThreadSlot::real_time_scopes)); }

void set_real_time_scopes(uintptr_t n) { thread_slot_set(ThreadSlot::real_time_scopes, reinterpret_cast<void*>(n)); }

}  // namespace

using namespace clock_detail;

uint64_t now_ns() {
    // With no test clock nobody opens a scope: the slot is not even read.
    int mode = g_mode.load(std::memory_order_acquire);
    if (mode != mode_system && real_time_scopes() > 0) mode = mode_system;
    return static_cast<uint64_t>(engine_now(mode));
}

RealTimeScope::RealTimeScope() { set_real_time_scopes(real_time_scopes() + 1); }
RealTimeScope::~RealTimeScope() { set_real_time_scopes(real_time_scopes() - 1); }

namespace clock_detail {

bool waits_on_system_clock() { return g_mode.load(std::memory_order_acquire) == mode_system || real_time_scopes() > 0; }

uint64_t deadline_after_ms(uint32_t timeout_ms) { return now_ns() + uint64_t{timeout_ms} * 1'000'000; }

uint32_t next_slice_us(uint64_t deadline) {
    const uint64_t now = now_ns();
    if (now >= deadline) return 0;
    // A driven clock may move at any moment: look again soon. A scaled one
    // reaches the deadline after the left time over the factor.
    if (g_mode.load(std::memory_order_acquire) != mode_scaled) return 200;
    const uint64_t factor = std::max<uint32_t>(1, g_factor.load(std::memory_order_acquire));
    const uint64_t us = ((deadline - now) / factor + 999) / 1000;
    return static_cast<uint32_t>(std::clamp<uint64_t>(us, 1, 20'000));
}

}  // namespace clock_detail

}  // namespace zv::platform
