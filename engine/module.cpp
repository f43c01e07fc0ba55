// module.cpp - the module's state and the guard of every exported call. Its
// set-up and tear-down, which run both engines, are in lifecycle.cpp above
// them.
#include "module.h"

#include <atomic>
#include <cstdint>

#include "detached_threads.h"
#include "module_calls.h"
#include "platform.h"

namespace zv {

ModuleState module_state;

namespace module_detail {

constinit std::atomic<bool> module_open{false};
constinit std::atomic<int> calls_in_flight{0};
constinit std::atomic<bool> process_exiting{false};
constinit std::atomic<bool> other_threads_gone{false};
constinit std::atomic<int64_t> teardown_deadline_ns{no_deadline};

int64_t real_now_ns() {
    const platform::RealTimeScope real_time;  // also for a stop on a host thread meanwhile
    return static_cast<int64_t>(platform::now_ns());
}

uint32_t budget_left_ms(uint32_t wanted_ms) {
    const int64_t deadline = teardown_deadline_ns.load();
    if (deadline == no_deadline) return wanted_ms;
    const int64_t left_ns = deadline - real_now_ns();
    if (left_ns <= 0) return 0;
    const int64_t left_ms = (left_ns + 999'999) / 1'000'000;
    return left_ms < wanted_ms ? static_cast<uint32_t>(left_ms) : wanted_ms;
}

}  // namespace module_detail

using namespace module_detail;

void (*module_start_hook)() = nullptr;

EngineCall::EngineCall() {
    calls_in_flight.fetch_add(1);
    open_ = module_open.load();
    if (!open_) calls_in_flight.fetch_sub(1);
}

EngineCall::~EngineCall() {
    if (open_) calls_in_flight.fetch_sub(1);
}

void module_process_exiting() { process_exiting.store(true); }

void module_other_threads_gone() {
    other_threads_gone.store(true);
    detached_threads_others_gone();
}

uint32_t module_stop_wait_ms(uint32_t wanted_ms) { return budget_left_ms(wanted_ms); }

}  // namespace zv

CZuvaVud::CZuvaVud() = default;

CZuvaVud& CZuvaVud::operator=(const CZuvaVud&) { return *this; }
