// faults.cpp - the failures tests ask for, counted per kind of call.
//
// Atomics only: a thread start may ask from under the loader lock on Windows.
#include "faults.h"

#include <atomic>

#include "platform.h"

namespace zv::platform {
namespace {

// The next `count` calls fail with `code`, after `skip` calls let through.
struct Failures {
    std::atomic<unsigned> count{0};
    std::atomic<uint32_t> code{error_none};
    std::atomic<unsigned> skip{0};
};

Failures g_failures[3];  // by detail::Fault

Failures& failures_of(detail::Fault fault) { return g_failures[static_cast<int>(fault)]; }

void arm(detail::Fault fault, unsigned count, uint32_t code, unsigned skip) {
    Failures& f = failures_of(fault);
    f.count.store(0);
    f.code.store(code);
    f.skip.store(skip);
    f.count.store(count);
}

}  // namespace

bool detail::take_fault(Fault fault, uint32_t* code) {
    Failures& f = failures_of(fault);
    if (f.count.load() == 0) return false;
    unsigned skip = f.skip.load();
    while (skip > 0) {
        if (f.skip.compare_exchange_weak(skip, skip - 1)) return false;
    }
    unsigned n = f.count.load();
    while (n > 0) {
        if (f.count.compare_exchange_weak(n, n - 1)) {
            *code = f.code.load();
            return true;
        }
    }
    return false;
}

void test_fail_next_thread_starts(unsigned count, uint32_t error_code) {
    arm(detail::Fault::thread_start, count, error_code, 0);
}

void test_fail_next_thread_waits(unsigned count, uint32_t error_code) {
    arm(detail::Fault::thread_wait, count, error_code, 0);
}

void test_fail_next_event_creates(unsigned count, uint32_t error_code, unsigned skip) {
    arm(detail::Fault::event_create, count, error_code, skip);
}

}  // namespace zv::platform
