// platform_win32.cpp - the operating-system services on the Win32 kernel.
//
// An Event* is the event's own HANDLE, so arrays of them go to
// WaitForMultipleObjects and to the sound interfaces unchanged. A Lock is a
// critical section. A Thread carries, besides its handle, an "ended" event
// that the thread sets as the very last thing it does, from kernel32 and not
// from our code: a stop that runs while the loader lock is held (DllMain)
// still sees the thread end, and unmapping the DLL right after cannot pull
// code out from under it. The last error is kept per thread here: the C
// runtime's own thread calls clear GetLastError behind our back.
#include <windows.h>

#include <atomic>
#include <new>

#include "clock_internal.h"
#include "faults.h"
#include "platform.h"
#include "platform_win32.h"

namespace zv::platform {

struct Lock {
    CRITICAL_SECTION section;
};

namespace {

std::atomic<unsigned> g_live_threads{0};

// Waits on the handles for timeout_ms of the engine clock: in one wait on the
// system clock, or in slices while a test clock is installed.
DWORD wait_handles(DWORD count, const HANDLE* handles, uint32_t timeout_ms) {
    if (timeout_ms == 0 || clock_detail::waits_on_system_clock())
        return WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
    const uint64_t deadline = clock_detail::deadline_after_ms(timeout_ms);
    const clock_detail::ClockWaiter waiter(deadline);
    for (;;) {
        const uint32_t slice = clock_detail::next_slice_ms(deadline);
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, slice);
        if (r != WAIT_TIMEOUT || slice == 0) return r;
    }
}

// The system's thread slots: the per-thread values, then the last error.
// Allocated at first use (racing allocations keep one and free the other)
// and given back at unload.
constexpr unsigned slot_count = static_cast<unsigned>(ThreadSlot::count_) + 1;
constexpr unsigned last_error_slot = slot_count - 1;
constinit std::atomic<DWORD> g_slots[slot_count] = {TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES, TLS_OUT_OF_INDEXES,
                                                    TLS_OUT_OF_INDEXES};
static_assert(slot_count == 4, "one initialiser per slot");

DWORD slot_index(unsigned slot) {
    DWORD index = g_slots[slot].load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES) return index;
    const DWORD fresh = TlsAlloc();
    if (fresh == TLS_OUT_OF_INDEXES) return fresh;
    if (g_slots[slot].compare_exchange_strong(index, fresh, std::memory_order_acq_rel)) return fresh;
    TlsFree(fresh);
    return index;
}

// Both leave the caller's GetLastError as it was (TlsGetValue sets it).
void* slot_get(unsigned slot) {
    const DWORD saved = GetLastError();
    const DWORD index = slot_index(slot);
    void* const value = index == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(index);
    SetLastError(saved);
    return value;
}

void slot_set(unsigned slot, void* value) {
    const DWORD saved = GetLastError();
    const DWORD index = slot_index(slot);
    if (index != TLS_OUT_OF_INDEXES) TlsSetValue(index, value);
    SetLastError(saved);
}

// Records the system's error of the call that just failed.
void keep_system_error() { set_last_error(static_cast<uint32_t>(GetLastError())); }

HANDLE handle_of(Event* event) { return reinterpret_cast<HANDLE>(event); }

}  // namespace

// Shared by the handle side and the thread; whichever lets go last frees it.
struct ThreadControl {
    ThreadFunction function = nullptr;
    void* argument = nullptr;
    HANDLE ended_for_thread = nullptr;  // the thread's own handle of the ended event
    std::atomic<int> owners{2};
};

struct Thread {
    HANDLE handle = nullptr;
    HANDLE ended = nullptr;
    ThreadControl* control = nullptr;
};

namespace {

void let_go(ThreadControl* control) {
    if (control->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete control;
        g_live_threads.fetch_sub(1, std::memory_order_acq_rel);
    }
}

// Sets `ended`, closes it and ends the thread, each call returning straight
// into the next: SetEvent returns into CloseHandle, which returns into
// ExitThread. Once the event is set no instruction of this module runs on the
// thread again, so whoever waits for it may unload us at once.
[[noreturn]] void end_thread_signalled(HANDLE ended, DWORD code) {
    void* const set_event = reinterpret_cast<void*>(&SetEvent);
    void* const close_handle = reinterpret_cast<void*>(&CloseHandle);
    void* const exit_thread = reinterpret_cast<void*>(&ExitThread);
    asm volatile(
        "pushl %[code]\n\t"   // ExitThread's argument
        "pushl $0\n\t"        // ExitThread never returns
        "pushl %[ended]\n\t"  // CloseHandle's argument
        "pushl %[exit]\n\t"   // CloseHandle returns into ExitThread
        "pushl %[ended]\n\t"  // SetEvent's argument
        "pushl %[close]\n\t"  // SetEvent returns into CloseHandle
        "jmp *%[set]\n\t"
        :
        : [code] "r"(code), [ended] "r"(ended), [exit] "r"(exit_thread), [close] "r"(close_handle), [set] "r"(set_event)
        : "memory");
    __builtin_unreachable();
}

DWORD WINAPI run_thread(void* argument) {
    auto* const control = static_cast<ThreadControl*>(argument);
    const uint32_t code = control->function(control->argument);
    HANDLE const ended = control->ended_for_thread;
    let_go(control);
    end_thread_signalled(ended, code);
}

}  // namespace

// ---- events ----

Event* event_create(bool manual_reset, bool initially_signalled) {
    uint32_t injected = error_none;
    if (detail::take_fault(detail::Fault::event_create, &injected)) {
        set_last_error(injected);
        return nullptr;
    }
    HANDLE event = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_signalled ? TRUE : FALSE, nullptr);
    if (event == nullptr) {
        keep_system_error();
        return nullptr;
    }
    return reinterpret_cast<Event*>(event);
}

bool event_set(Event* event) {
    if (event == nullptr) {
        set_last_error(error_invalid_handle);
        return false;
    }
    if (!SetEvent(handle_of(event))) {
        keep_system_error();
        return false;
    }
    return true;
}

bool event_reset(Event* event) {
    if (event == nullptr) {
        set_last_error(error_invalid_handle);
        return false;
    }
    if (!ResetEvent(handle_of(event))) {
        keep_system_error();
        return false;
    }
    return true;
}

void event_close(Event* event) {
    if (event != nullptr) CloseHandle(handle_of(event));
}

WaitResult wait_event(Event* event, uint32_t timeout_ms) {
    if (event == nullptr) {
        set_last_error(error_invalid_handle);
        return WaitResult::failed;
    }
    const HANDLE handle = handle_of(event);
    switch (wait_handles(1, &handle, timeout_ms)) {
    case WAIT_OBJECT_0: return WaitResult::signalled;
    case WAIT_TIMEOUT: return WaitResult::timed_out;
    default: keep_system_error(); return WaitResult::failed;
    }
}

int wait_any_now(Event* const* events, std::size_t count) {
    if (events == nullptr || count == 0 || count > max_wait_events) {
        set_last_error(error_invalid_parameter);
        return -2;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            set_last_error(error_invalid_handle);
            return -2;
        }
    }
    static_assert(sizeof(Event*) == sizeof(HANDLE));
    const DWORD r =
        WaitForMultipleObjects(static_cast<DWORD>(count), reinterpret_cast<const HANDLE*>(events), FALSE, 0);
    if (r < WAIT_OBJECT_0 + count) return static_cast<int>(r - WAIT_OBJECT_0);
    if (r == WAIT_TIMEOUT) return -1;
    keep_system_error();
    return -2;
}

// ---- re-entrant locks ----

Lock* lock_create() {
    auto* lock = new (std::nothrow) Lock;
    if (lock == nullptr) {
        set_last_error(error_not_enough_memory);
        return nullptr;
    }
    InitializeCriticalSection(&lock->section);
    return lock;
}

void lock_enter(Lock* lock) {
    if (lock != nullptr) EnterCriticalSection(&lock->section);
}

bool lock_try_enter(Lock* lock) { return lock == nullptr || TryEnterCriticalSection(&lock->section) != FALSE; }

void lock_leave(Lock* lock) {
    if (lock != nullptr) LeaveCriticalSection(&lock->section);
}

void lock_delete(Lock* lock) {
    if (lock == nullptr) return;
    DeleteCriticalSection(&lock->section);
    delete lock;
}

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
    auto* thread = new (std::nothrow) Thread;
    auto* control = new (std::nothrow) ThreadControl;
    if (thread == nullptr || control == nullptr) {
        delete thread;
        delete control;
        set_last_error(error_not_enough_memory);
        return nullptr;
    }
    control->function = fn;
    control->argument = argument;
    thread->control = control;
    thread->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE const self = GetCurrentProcess();
    if (thread->ended == nullptr ||
        !DuplicateHandle(self, thread->ended, self, &control->ended_for_thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        keep_system_error();
        if (thread->ended != nullptr) CloseHandle(thread->ended);
        delete control;
        delete thread;
        return nullptr;
    }
    g_live_threads.fetch_add(1, std::memory_order_relaxed);
    DWORD id = 0;
    thread->handle = CreateThread(nullptr, 0, run_thread, control, 0, &id);
    if (thread->handle == nullptr) {
        keep_system_error();
        CloseHandle(control->ended_for_thread);
        CloseHandle(thread->ended);
        delete control;
        delete thread;
        g_live_threads.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (thread_id != nullptr) *thread_id = static_cast<uint32_t>(id);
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
    // The handle as well: a thread killed by the system never sets `ended`.
    const HANDLE both[2] = {thread->ended, thread->handle};
    const DWORD r = wait_handles(2, both, timeout_ms);
    if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) return WaitResult::signalled;
    if (r == WAIT_TIMEOUT) return WaitResult::timed_out;
    keep_system_error();
    return WaitResult::failed;
}

void thread_close(Thread* thread) {
    if (thread == nullptr) return;
    // A running thread goes on on its own and frees its part when it ends.
    CloseHandle(thread->handle);
    CloseHandle(thread->ended);
    let_go(thread->control);
    delete thread;
}

uint32_t current_thread_id() { return static_cast<uint32_t>(GetCurrentThreadId()); }

unsigned live_thread_count() { return g_live_threads.load(std::memory_order_acquire); }

// ---- time and errors ----

namespace clock_detail {

void pause_briefly() { Sleep(1); }

uint64_t system_now_ns() {
    // Fixed at boot; cached without a guarded static (whose lock the C++
    // runtime keeps in records left behind at unload).
    static constinit std::atomic<int64_t> cached{0};
    int64_t frequency = cached.load(std::memory_order_relaxed);
    if (frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = f.QuadPart;
        cached.store(frequency, std::memory_order_relaxed);
    }
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const int64_t ticks = c.QuadPart;
    return static_cast<uint64_t>(ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency);
}

}  // namespace clock_detail

void sleep_ms(uint32_t ms) {
    if (ms == 0 || clock_detail::waits_on_system_clock()) {
        Sleep(ms);
        return;
    }
    const uint64_t deadline = clock_detail::deadline_after_ms(ms);
    const clock_detail::ClockWaiter waiter(deadline);
    for (uint32_t slice; (slice = clock_detail::next_slice_ms(deadline)) != 0;) Sleep(slice);
}

uint32_t last_error() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot_get(last_error_slot))); }

void set_last_error(uint32_t code) {
    slot_set(last_error_slot, reinterpret_cast<void*>(static_cast<uintptr_t>(code)));
    SetLastError(code);
}

// ---- per-thread values ----

void* thread_slot_get(ThreadSlot slot) { return slot_get(static_cast<unsigned>(slot)); }

void thread_slot_set(ThreadSlot slot, void* value) { slot_set(static_cast<unsigned>(slot), value); }

void release_thread_slots() {
    for (std::atomic<DWORD>& slot : g_slots) {
        const DWORD index = slot.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    }
}

// ---- Win32 only ----

void* native_event_handle(Event* event) { return handle_of(event); }

}  // namespace zv::platform
