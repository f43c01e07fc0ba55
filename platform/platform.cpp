// platform.cpp - the operating-system services on the C++ standard library.
//
// Each handle is a heap object owned by whoever created it. Threads keep their
// bookkeeping in a control block shared between the handle and the running
// thread, so a handle closed while the thread runs leaves the block to the
// thread, which frees it when it ends.
#include "platform.h"

#include "clock_internal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "faults.h"

namespace zv::platform {

struct Event {
    std::mutex mutex;
    std::condition_variable changed;
    bool manual_reset = false;
    bool signalled = false;
};

struct Lock {
    std::recursive_mutex mutex;
};

namespace {

thread_local uint32_t t_last_error = error_none;
thread_local uint32_t t_thread_id = 0;
thread_local void* t_slots[static_cast<unsigned>(ThreadSlot::count_)] = {};

std::atomic<uint32_t> g_next_thread_id{1};
std::atomic<unsigned> g_live_threads{0};

uint32_t next_thread_id() {
    uint32_t id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    while (id == 0) {  // after a wrap: 0 means "no thread"
        id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

// Waits on `changed` until `done()` or until timeout_ms have passed on the
// engine clock: in one wait on the system clock, or in slices while a test
// clock is installed.
template <class Done>
bool wait_for_ms(std::unique_lock<std::mutex>& guard, std::condition_variable& changed, uint32_t timeout_ms,
                 Done done) {
    if (clock_detail::waits_on_system_clock())
        return changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), done);
    const uint64_t deadline = clock_detail::deadline_after_ms(timeout_ms);
    const clock_detail::ClockWaiter waiter(deadline);
    for (;;) {
        const uint32_t slice = clock_detail::next_slice_us(deadline);
        if (slice == 0) return done();
        if (changed.wait_for(guard, std::chrono::microseconds(slice), done)) return true;
    }
}

// Takes the signal if there is one; an auto-reset event is consumed by it.
// Called with the event's mutex held.
bool take_signal(Event& event) {
    if (!event.signalled) {
        return false;
    }
    if (!event.manual_reset) {
        event.signalled = false;
    }
    return true;
}

}  // namespace

// Shared by the handle and the thread; whichever lets go last frees it.
struct ThreadControl {
    ThreadControl(ThreadFunction function_in, void* argument_in, uint32_t id_in)
        : function(function_in), argument(argument_in), id(id_in) {
        g_live_threads.fetch_add(1, std::memory_order_relaxed);
    }
    ~ThreadControl() { g_live_threads.fetch_sub(1, std::memory_order_acq_rel); }
    ThreadControl(const ThreadControl&) = delete;
    ThreadControl& operator=(const ThreadControl&) = delete;

    const ThreadFunction function;
    void* const argument;
    const uint32_t id;

    std::mutex mutex;
    std::condition_variable ended_changed;
    bool ended = false;
};

struct Thread {
    std::shared_ptr<ThreadControl> control;
    std::thread thread;
};

namespace {

void run_thread(std::shared_ptr<ThreadControl> control) {
    t_thread_id = control->id;
    control->function(control->argument);
    {
        std::lock_guard guard(control->mutex);
        control->ended = true;
    }
    control->ended_changed.notify_all();
}

}  // namespace

// ---- events ----

Event* event_create(bool manual_reset, bool initially_signalled) {
    uint32_t injected = error_none;
    if (detail::take_fault(detail::Fault::event_create, &injected)) {
        set_last_error(injected);
        return nullptr;
    }
    Event* event = nullptr;
    try {
        event = new Event;
    } catch (...) {
        set_last_error(error_not_enough_memory);
        return nullptr;
    }
    event->manual_reset = manual_reset;
    event->signalled = initially_signalled;
    return event;
}

bool event_set(Event* event) {
    if (event == nullptr) {
        set_last_error(error_invalid_handle);
        return false;
    }
    // Notified under the lock: a waiter that returns may close the event at
    // once, so nothing of it may be touched after the lock is released.
    std::lock_guard guard(event->mutex);
    event->signalled = true;
    // An auto-reset event releases one waiter; the others stay asleep.
    if (event->manual_reset) {
        event->changed.notify_all();
    } else {
        event->changed.notify_one();
    }
    return true;
}

bool event_reset(Event* event) {
    if (event == nullptr) {
        set_last_error(error_invalid_handle);
        return false;
    }
    std::lock_guard guard(event->mutex);
    event->signalled = false;
    return true;
}

void event_close(Event* event) { delete event; }

WaitResult wait_event(Event* event, uint32_t timeout_ms) {
    if (event == nullptr) {
        set_last_error(error_invalid_handle);
        return WaitResult::failed;
    }
    std::unique_lock guard(event->mutex);
    if (take_signal(*event)) {
        return WaitResult::signalled;
    }
    if (timeout_ms == 0) {
        return WaitResult::timed_out;
    }
    const bool signalled = wait_for_ms(guard, event->changed, timeout_ms, [event] { return take_signal(*event); });
    return signalled ? WaitResult::signalled : WaitResult::timed_out;
}

int wait_any_now(Event* const* events, std::size_t count) {
    if (events == nullptr || count == 0 || count > max_wait_events) {
        set_last_error(error_invalid_parameter);
        return -2;
    }
    // Check every handle first so that a failing call consumes nothing.
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            set_last_error(error_invalid_handle);
            return -2;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::lock_guard guard(events[i]->mutex);
        if (take_signal(*events[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ---- re-entrant locks ----

Lock* lock_create() {
    try {
        return new Lock;
    } catch (...) {
        set_last_error(error_not_enough_memory);
        return nullptr;
    }
}

void lock_enter(Lock* lock) {
    if (lock != nullptr) {
        lock->mutex.lock();
    }
}

bool lock_try_enter(Lock* lock) { return lock == nullptr || lock->mutex.try_lock(); }

void lock_leave(Lock* lock) {
    if (lock != nullptr) {
        lock->mutex.unlock();
    }
}

void lock_delete(Lock* lock) { delete lock; }

// ---- threads ----

Thread* thread_start(ThreadFunction fn, void* argument, uint32_t* thread_id) {
    if (fn == nullptr) {
        set_last_error(error_invalid_parameter);
        return nullptr;
    }
    uint32_t injected = error_none;
    if (detail::take_fault(detail::Fault::thread_start, &injected)) {
        set_last_error(injected);
        return nullptr;
    }
    Thread* thread = nullptr;
    try {
        thread = new Thread;
        thread->control = std::make_shared<ThreadControl>(fn, argument, next_thread_id());
        thread->thread = std::thread(run_thread, thread->control);
    } catch (...) {
        // Out of memory or out of threads: nothing was started.
        delete thread;
        set_last_error(error_not_enough_memory);
        return nullptr;
    }
    if (thread_id != nullptr) {
        *thread_id = thread->control->id;
    }
    return thread;
}

WaitResult wait_thread(Thread* thread, uint32_t timeout_ms) {
    if (thread == nullptr) {
        set_last_error(error_invalid_handle);
        return WaitResult::failed;
    }
    uint32_t injected = error_none;
    if (detail::take_fault(detail::Fault::thread_wait, &injected)) {
        set_last_error(injected);
        return WaitResult::failed;
    }
    ThreadControl& control = *thread->control;
    std::unique_lock guard(control.mutex);
    if (control.ended) {
        return WaitResult::signalled;
    }
    if (timeout_ms == 0) {
        return WaitResult::timed_out;
    }
    const bool ended = wait_for_ms(guard, control.ended_changed, timeout_ms, [&control] { return control.ended; });
    return ended ? WaitResult::signalled : WaitResult::timed_out;
}

void thread_close(Thread* thread) {
    if (thread == nullptr) {
        return;
    }
    bool ended = false;
    {
        std::lock_guard guard(thread->control->mutex);
        ended = thread->control->ended;
    }
    // An ended thread has at most its last few instructions left; a running
    // one (the calling thread itself among them) is left to finish on its own
    // and frees the control block when it ends.
    if (ended) {
        thread->thread.join();
    } else {
        thread->thread.detach();
    }
    delete thread;
}

uint32_t current_thread_id() {
    if (t_thread_id == 0) {
        t_thread_id = next_thread_id();
    }
    return t_thread_id;
}

unsigned live_thread_count() { return g_live_threads.load(std::memory_order_acquire); }

// ---- per-thread pointers ----

void* thread_slot_get(ThreadSlot slot) { return t_slots[static_cast<unsigned>(slot)]; }

void thread_slot_set(ThreadSlot slot, void* value) { t_slots[static_cast<unsigned>(slot)] = value; }

void release_thread_slots() {}  // the runtime's thread-locals go with the threads

// ---- time and errors ----

namespace clock_detail {

void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(100)); }

uint64_t system_now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace clock_detail

void sleep_ms(uint32_t ms) {
    if (ms == 0 || clock_detail::waits_on_system_clock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    const uint64_t deadline = clock_detail::deadline_after_ms(ms);
    const clock_detail::ClockWaiter waiter(deadline);
    for (uint32_t slice; (slice = clock_detail::next_slice_us(deadline)) != 0;)
        std::this_thread::sleep_for(std::chrono::microseconds(slice));
}

uint32_t last_error() { return t_last_error; }

void set_last_error(uint32_t code) { t_last_error = code; }

}  // namespace zv::platform
