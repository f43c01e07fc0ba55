#include "engine_run.h"

#include "detached_threads.h"
#include "log_levels.h"
#include "module.h"
#include "veskLog.h"

namespace zv {

// The lines are each engine's own fixed texts, handed to the log as its format.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

StopWait stop_thread(platform::Thread* thread, uint32_t thread_id, platform::Event* quit_event,
                     std::atomic<bool>& stopping, std::atomic<bool>& stopped_elsewhere, uint32_t wait_ms,
                     const char* failed_line, const char* timeout_line) {
    const bool from_elsewhere = platform::current_thread_id() != thread_id;
    if (from_elsewhere) stopped_elsewhere.store(true, std::memory_order_release);
    stopping.store(true, std::memory_order_release);
    platform::event_set(quit_event);

    // From the thread itself (its callback or a log sink) the thread cannot
    // end while its stop waits: it is told to end and left to finish.
    if (from_elsewhere) {
        switch (platform::wait_thread(thread, module_stop_wait_ms(wait_ms))) {
        case platform::WaitResult::signalled: platform::thread_close(thread); return StopWait::ended;
        case platform::WaitResult::failed: vesk_debug(log_timeout, failed_line, platform::last_error()); break;
        case platform::WaitResult::timed_out: vesk_debug(log_timeout, timeout_line); break;
        }
    }
    detached_thread_park(thread);
    return StopWait::left_running;
}

#pragma GCC diagnostic pop

bool enter_from_engine_thread(platform::Lock* lock, const std::atomic<bool>& stopping) {
    // It waits for another thread to let go, not for engine time: a driven
    // clock that nobody moves must not keep it.
    const platform::RealTimeScope real_time;
    while (!platform::lock_try_enter(lock)) {
        if (stopping.load(std::memory_order_acquire)) return false;
        platform::sleep_ms(1);
    }
    return true;
}

bool enter_for_start_from_engine_thread(platform::Lock* lock, const std::atomic<bool>& stopped_elsewhere) {
    if (!enter_from_engine_thread(lock, stopped_elsewhere)) return false;
    if (!stopped_elsewhere.load(std::memory_order_acquire)) return true;
    platform::lock_leave(lock);
    return false;
}

}  // namespace zv
