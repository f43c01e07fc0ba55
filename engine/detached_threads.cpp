#include "detached_threads.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace zv {
namespace {

std::mutex parked_lock;
std::vector<platform::Thread*> parked;  // grows only on the rare timed-out stop

void reap_locked()
{
    for (auto it = parked.begin(); it != parked.end();) {
        if (platform::wait_thread(*it, 0) == platform::WaitResult::signalled) {
            platform::thread_close(*it);
            it = parked.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void detached_thread_park(platform::Thread* thread)
{
    if (thread == nullptr)
        return;
    std::lock_guard guard(parked_lock);
    reap_locked();
    parked.push_back(thread);
}

void detached_threads_reap()
{
    std::lock_guard guard(parked_lock);
    reap_locked();
}

bool detached_threads_wait(uint32_t timeout_ms)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    std::lock_guard guard(parked_lock);
    for (platform::Thread* thread : parked) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        platform::wait_thread(thread, left > 0 ? static_cast<uint32_t>(left) : 0);
    }
    reap_locked();
    return parked.empty();
}

unsigned detached_threads_count()
{
    std::lock_guard guard(parked_lock);
    return static_cast<unsigned>(parked.size());
}

}  // namespace zv
