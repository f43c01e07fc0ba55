// faults.h - failures a test asks of the platform layer.
//
// Both platform files ask take_fault before the calls below. Test builds link
// faults.cpp, where the test_fail_next_* switches set what it answers; the
// shipped library links faults_none.cpp, where it never fails a call, and has
// no switches at all.
#pragma once

#include <cstdint>

namespace zv::platform {

// Makes the next `count` calls of thread_start fail with `error_code`.
void test_fail_next_thread_starts(unsigned count, uint32_t error_code);
// Makes the next `count` calls of wait_thread on a valid thread report failed,
// with `error_code` as the last error, without waiting.
void test_fail_next_thread_waits(unsigned count, uint32_t error_code);
// Makes `count` calls of event_create fail with `error_code`, after letting
// the next `skip` through.
void test_fail_next_event_creates(unsigned count, uint32_t error_code, unsigned skip = 0);

namespace detail {

enum class Fault { thread_start, thread_wait, event_create };

// True when this call is to fail, with *code as its error.
bool take_fault(Fault fault, uint32_t* code);

}  // namespace detail
}  // namespace zv::platform
