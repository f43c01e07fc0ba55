// Re-entrant locks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform.h"
#include "poll.h"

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
