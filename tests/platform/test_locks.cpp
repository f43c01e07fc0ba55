// Re-entrant locks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "eventually.h"
#include "faults.h"
#include "platform.h"
#include "real_time.h"

namespace zv::platform {
namespace {

using test::eventually;

class Locks : public ::testing::Test {
protected:
    void SetUp() override {
        lock_ = lock_create();
        ASSERT_NE(lock_, nullptr);
    }
    void TearDown() override { lock_delete(lock_); }

    Lock* lock_ = nullptr;
};

// The owner may enter again; others get the lock only after the last leave.
TEST_F(Locks, OwnerReentersAndOthersWaitForTheLastLeave) {
    lock_enter(lock_);
    lock_enter(lock_);
    lock_enter(lock_);

    std::atomic<bool> other_has_it{false};
    std::thread other([&] {
        lock_enter(lock_);
        other_has_it.store(true);
        lock_leave(lock_);
    });

    lock_leave(lock_);
    lock_leave(lock_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(other_has_it.load()) << "lock taken while still held once";

    lock_leave(lock_);
    EXPECT_TRUE(eventually([&] { return other_has_it.load(); }));
    other.join();
}

TEST_F(Locks, ExcludesOtherThreads) {
    constexpr int threads = 6;
    constexpr int rounds = 5000;
    long counter = 0;  // deliberately plain: the lock alone guards it
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                lock_enter(lock_);
                lock_enter(lock_);  // nested, as a caller holding it may call in again
                ++counter;
                lock_leave(lock_);
                lock_leave(lock_);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
}

// Records holding lock handles are cleared to zero; null must be harmless.
TEST(LockHandles, NullIsIgnored) {
    lock_enter(nullptr);
    lock_leave(nullptr);
    lock_delete(nullptr);
}

}  // namespace
}  // namespace zv::platform

namespace {

// A function with several exits leaves the lock on each; try-enter sees
// another thread's hold.
TEST(LockGuard, LeavesOnEveryExitAndTryEnterSeesOtherHolders) {
    using namespace zv::platform;
    Lock* lock = lock_create();
    ASSERT_NE(lock, nullptr);
    auto exits = [lock](int way) {
        const LockGuard guard(lock);
        if (way == 0) return 0;
        if (way == 1) return 1;
        return 2;
    };
    for (int way = 0; way < 3; ++way) {
        EXPECT_EQ(exits(way), way);
        bool free_elsewhere = false;
        std::thread other([&] {
            free_elsewhere = lock_try_enter(lock);
            if (free_elsewhere) lock_leave(lock);
        });
        other.join();
        EXPECT_TRUE(free_elsewhere) << "exit " << way;
    }

    lock_enter(lock);
    {
        const LockGuard adopted(lock, adopt_lock);  // leaves the hold taken above
        bool entered = true;
        std::thread other([&] { entered = lock_try_enter(lock); });
        other.join();
        EXPECT_FALSE(entered);
        EXPECT_TRUE(lock_try_enter(lock));  // re-entrant for its holder
        lock_leave(lock);
    }
    bool entered = false;
    std::thread other([&] {
        entered = lock_try_enter(lock);
        if (entered) lock_leave(lock);
    });
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(lock_try_enter(nullptr));
    lock_delete(lock);
}

TEST(EventCreateHook, FailsTheCallsAskedForAfterTheSkippedOnes) {
    using namespace zv::platform;
    test_fail_next_event_creates(2, error_not_enough_memory, 1);
    Event* first = event_create(false, false);
    EXPECT_NE(first, nullptr);
    set_last_error(error_none);
    EXPECT_EQ(event_create(false, false), nullptr);
    EXPECT_EQ(last_error(), error_not_enough_memory);
    EXPECT_EQ(event_create(true, false), nullptr);
    Event* after = event_create(true, false);
    EXPECT_NE(after, nullptr);
    event_close(first);
    event_close(after);
}

}  // namespace
