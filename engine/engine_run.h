// engine_run.h - what one start of play or capture hands its thread.
//
// Each start makes one run: the device record it opened, the quit event that
// tells its thread to end, the codec state the thread works on and, for play,
// the ring. The stop and the thread each own the run once; whichever lets go
// last releases it. A stop that cannot wait for its thread (the thread is in
// a device call, the host's callback or a log sink) therefore simply lets go
// and leaves the rest to the thread, and the thread never reads module
// fields that a later start fills again.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace zv {

struct EngineCodecState;

template <typename Device>
struct EngineRun {
    std::atomic<uint32_t> owners{2};             // the stop and the thread
    std::atomic<bool> stopping{false};           // a stop holds the engine lock and waits for the thread
    std::atomic<bool> stopped_elsewhere{false};  // that stop runs on another thread: this one starts nothing
    Device device{};                             // the record the start filled, copied
    platform::Event* quit_event = nullptr;       // manual reset, this run's alone
    EngineCodecState* codec = nullptr;           // the module's record for this direction
};

// Lets go of one ownership; the last one out calls release().
template <typename Device, typename Release>
void run_let_go(EngineRun<Device>& run, Release release) {
    if (run.owners.fetch_sub(1, std::memory_order_acq_rel) == 1) release();
}

// Outcome of a stop's bounded wait for its thread.
enum class StopWait { ended, left_running };

// The common part of both stops, run under the engine's lock: tells the thread
// to end, waits up to wait_ms for it (not when the caller is that thread) and
// logs a failed or timed-out wait with the engine's own lines. A thread that
// did not end is parked (detached_threads.h) and keeps its run.
StopWait stop_thread(platform::Thread* thread, uint32_t thread_id, platform::Event* quit_event,
                     std::atomic<bool>& stopping, std::atomic<bool>& stopped_elsewhere, uint32_t wait_ms,
                     const char* failed_line, const char* timeout_line);

// Enters an engine lock from one of the engine's own threads (a log sink or the
// capture callback calling back in). A stop holding the lock waits for this
// very thread, so instead of waiting for it the call gives up once `stopping`
// is set. Returns true with the lock entered.
bool enter_from_engine_thread(platform::Lock* lock, const std::atomic<bool>& stopping);

// Enters an engine lock for a start made on one of the engine's own threads
// (a log sink or the capture callback). A thread that a stop on another
// thread is ending starts nothing: false at once, while that stop waits for
// it and after the stop has given up on it. A thread that stopped itself (a
// callback stopping and restarting capture) starts as any other does.
bool enter_for_start_from_engine_thread(platform::Lock* lock, const std::atomic<bool>& stopped_elsewhere);

}  // namespace zv
