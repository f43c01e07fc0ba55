// clock_control.cpp - test clocks; linked into test programs only.
#include "clock_control.h"

#include <algorithm>

#include "clock_internal.h"
#include "platform.h"

namespace zv::platform {

namespace test_clock {

using namespace clock_detail;

namespace {

// Freezes the engine time of the current mode into the new mode's terms.
void switch_to(int mode, uint32_t factor) {
    const int64_t now = engine_now(g_mode.load(std::memory_order_acquire));
    const int64_t system = system_now();
    g_driven.store(now, std::memory_order_release);
    g_anchor_engine.store(now, std::memory_order_release);
    g_anchor_system.store(system, std::memory_order_release);
    g_factor.store(std::max<uint32_t>(1, factor), std::memory_order_release);
    // Back on the system clock, engine time keeps its lead (or lag).
    g_offset.store(now - system, std::memory_order_release);
    g_mode.store(mode, std::memory_order_release);
}

}  // namespace

void use_system() { switch_to(mode_system, 1); }
void use_driven() { switch_to(mode_driven, 1); }
void use_scaled(uint32_t factor) { switch_to(mode_scaled, factor); }
void advance_ns(uint64_t ns) { g_driven.fetch_add(static_cast<int64_t>(ns), std::memory_order_acq_rel); }

bool settle(unsigned waiters, uint32_t timeout_ms) {
    const int64_t give_up = system_now() + int64_t{timeout_ms} * 1'000'000;
    for (;;) {
        const auto now = static_cast<uint64_t>(engine_now(g_mode.load(std::memory_order_acquire)));
        unsigned count = 0;
        bool due = false;
        for (const auto& entry : g_waiter_deadlines) {
            const uint64_t deadline = entry.load(std::memory_order_acquire);
            if (deadline == 0) continue;
            ++count;
            due = due || deadline <= now;
        }
        if (count == waiters && !due) return true;
        if (system_now() >= give_up) return false;
        clock_detail::pause_briefly();
    }
}

}  // namespace test_clock

}  // namespace zv::platform
