#include "detached_threads.h"

#include <atomic>
#include <chrono>
#include <new>

namespace zv {
namespace {

struct Parked {
    platform::Thread* thread;
    Parked* next;
};

// Constant-initialised and trivially destructible (see the header), on every
// platform: a spin lock, held only to walk a list that is nearly always empty.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) platform::sleep_ms(0);
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

struct SpinGuard {
    explicit SpinGuard(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~SpinGuard() { lock_.unlock(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;
    SpinLock& lock_;
};

constinit SpinLock parked_lock;
constinit Parked* parked = nullptr;  // grows only on the rare timed-out stop

void reap_locked() {
    for (Parked** link = &parked; *link != nullptr;) {
        Parked* const entry = *link;
        if (platform::wait_thread(entry->thread, 0) == platform::WaitResult::signalled) {
            platform::thread_close(entry->thread);
            *link = entry->next;
            delete entry;
        } else {
            link = &entry->next;
        }
    }
}

}  // namespace

void detached_thread_park(platform::Thread* thread) {
    if (thread == nullptr) return;
    const SpinGuard guard(parked_lock);
    reap_locked();
    auto* const entry = new (std::nothrow) Parked{thread, parked};
    if (entry == nullptr) {
        // Without room to keep the handle, closing it lets the thread free
        // its record itself when it ends.
        platform::thread_close(thread);
        return;
    }
    parked = entry;
}

void detached_threads_reap() {
    const SpinGuard guard(parked_lock);
    reap_locked();
}

bool detached_threads_wait(uint32_t timeout_ms) {
    using clock = platform::Clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    const SpinGuard guard(parked_lock);
    for (Parked* entry = parked; entry != nullptr; entry = entry->next) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        platform::wait_thread(entry->thread, left > 0 ? static_cast<uint32_t>(left) : 0);
    }
    reap_locked();
    return parked == nullptr;
}

void detached_threads_others_gone() {
    parked_lock.unlock();
    parked = nullptr;
}

unsigned detached_threads_count() {
    const SpinGuard guard(parked_lock);
    unsigned n = 0;
    for (const Parked* entry = parked; entry != nullptr; entry = entry->next) ++n;
    return n;
}

}  // namespace zv
