// Threads, thread ids, the last error, sleep and the thread-start fail hook.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "eventually.h"
#include "faults.h"
#include "platform.h"
#include "real_time.h"

namespace zv::platform {
namespace {

using test::elapsed_since;
using test::eventually;

// Hands a thread what it needs and gets back what it saw.
struct Probe {
    Event* release = nullptr;   // the thread waits for it before it ends
    Event* finished = nullptr;  // the thread sets it just before it returns
    uint32_t seen_id = 0;
    int result = 0;  // written last, read after the thread's end
};

uint32_t wait_then_finish(void* argument) {
    auto* probe = static_cast<Probe*>(argument);
    probe->seen_id = current_thread_id();
    if (probe->release != nullptr) {
        wait_event(probe->release, 10000);
    }
    if (probe->finished != nullptr) {
        event_set(probe->finished);
    }
    probe->result = 42;
    return 0;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        test_fail_next_thread_starts(0, error_none);
        baseline_ = test_live_thread_count();
        probe_.release = event_create(true, false);
        probe_.finished = event_create(true, false);
        ASSERT_NE(probe_.release, nullptr);
        ASSERT_NE(probe_.finished, nullptr);
    }
    void TearDown() override {
        // Every thread of a test has ended and freed its record by now.
        EXPECT_TRUE(eventually([this] { return test_live_thread_count() == baseline_; }));
        event_close(probe_.release);
        event_close(probe_.finished);
    }

    Probe probe_;
    unsigned baseline_ = 0;
};

TEST_F(Threads, StartPassesTheArgumentAndReportsTheThreadId) {
    event_set(probe_.release);
    uint32_t id = 0;
    Thread* thread = thread_start(wait_then_finish, &probe_, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    EXPECT_EQ(probe_.result, 42);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(probe_.seen_id, id);
    EXPECT_NE(id, current_thread_id());
    thread_close(thread);
}

TEST_F(Threads, StartAcceptsANullIdPointer) {
    event_set(probe_.release);
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    thread_close(thread);
}

// The end is reported only once the function has returned: the value it
// writes last is visible (and, under ThreadSanitizer, ordered) after the wait.
TEST_F(Threads, EndIsReportedOnlyAfterTheFunctionReturned) {
    auto slow = [](void* argument) -> uint32_t {
        sleep_ms(50);
        *static_cast<int*>(argument) = 7;
        return 0;
    };
    int written = 0;
    Thread* thread = thread_start(slow, &written, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(wait_thread(thread, 0), WaitResult::signalled);  // stays ended
    thread_close(thread);
}

TEST_F(Threads, WaitTimesOutWhileTheThreadIsBlockedThenSeesItsEnd) {
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);

    EXPECT_EQ(wait_thread(thread, 0), WaitResult::timed_out);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait_thread(thread, 60), WaitResult::timed_out);
    EXPECT_GE(elapsed_since(start).count(), 55);

    event_set(probe_.release);
    EXPECT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    EXPECT_EQ(probe_.result, 42);
    thread_close(thread);
}

TEST_F(Threads, SeveralThreadsMayWaitForTheSameThread) {
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    std::atomic<int> seen_end{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (wait_thread(thread, 10000) == WaitResult::signalled) {
                seen_end.fetch_add(1);
            }
        });
    }
    event_set(probe_.release);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(seen_end.load(), 3);
    thread_close(thread);
}

// Closing the handle of a running thread lets it run to its end; its record
// is freed then (the fixture checks the live count returns to its baseline).
TEST_F(Threads, CloseWhileRunningLetsTheThreadFinishOnItsOwn) {
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(test_live_thread_count(), baseline_ + 1);
    thread_close(thread);
    EXPECT_EQ(wait_event(probe_.finished, 0), WaitResult::timed_out);  // still blocked
    event_set(probe_.release);
    EXPECT_EQ(wait_event(probe_.finished, 10000), WaitResult::signalled);
}

TEST_F(Threads, CloseAfterTheEndFreesTheRecord) {
    event_set(probe_.release);
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    EXPECT_EQ(test_live_thread_count(), baseline_ + 1);  // the open handle keeps it
    thread_close(thread);
    EXPECT_EQ(test_live_thread_count(), baseline_);
}

// A thread may close its own handle (the one thing join could not do).
TEST_F(Threads, ThreadMayCloseItsOwnHandle) {
    struct Self {
        std::atomic<Thread*> handle{nullptr};
        Event* done = nullptr;
    } self;
    self.done = probe_.finished;
    auto body = [](void* argument) -> uint32_t {
        auto* s = static_cast<Self*>(argument);
        Thread* own = nullptr;
        while ((own = s->handle.load()) == nullptr) {
            sleep_ms(1);
        }
        thread_close(own);
        event_set(s->done);
        return 0;
    };
    Thread* thread = thread_start(body, &self, nullptr);
    ASSERT_NE(thread, nullptr);
    self.handle.store(thread);
    EXPECT_EQ(wait_event(probe_.finished, 10000), WaitResult::signalled);
}

TEST_F(Threads, NullThreadAndNullFunctionFail) {
    set_last_error(error_none);
    EXPECT_EQ(wait_thread(nullptr, 0), WaitResult::failed);
    EXPECT_EQ(last_error(), error_invalid_handle);
    thread_close(nullptr);  // accepted

    set_last_error(error_none);
    uint32_t id = 99;
    EXPECT_EQ(thread_start(nullptr, nullptr, &id), nullptr);
    EXPECT_EQ(last_error(), error_invalid_parameter);
    EXPECT_EQ(id, 99u);
}

TEST_F(Threads, FailHookFailsExactlyTheNextCountStarts) {
    event_set(probe_.release);
    test_fail_next_thread_starts(2, error_not_enough_memory);
    for (int i = 0; i < 2; ++i) {
        set_last_error(error_none);
        uint32_t id = 99;
        EXPECT_EQ(thread_start(wait_then_finish, &probe_, &id), nullptr);
        EXPECT_EQ(last_error(), error_not_enough_memory);
        EXPECT_EQ(id, 99u);
    }
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    thread_close(thread);
}

TEST_F(Threads, WaitFailHookFailsExactlyTheNextCountWaits) {
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    test_fail_next_thread_waits(2, 0x1F);
    for (int i = 0; i < 2; ++i) {
        set_last_error(error_none);
        EXPECT_EQ(wait_thread(thread, 10000), WaitResult::failed);
        EXPECT_EQ(last_error(), 0x1Fu);
    }
    event_set(probe_.release);
    EXPECT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    thread_close(thread);
}

TEST_F(Threads, FailHookCountsAcrossConcurrentStarts) {
    event_set(probe_.release);
    constexpr unsigned starters = 8;
    constexpr unsigned to_fail = 5;
    test_fail_next_thread_starts(to_fail, 1234);
    std::atomic<unsigned> failed{0};
    std::atomic<unsigned> wrong_code{0};
    std::vector<std::thread> callers;
    std::vector<Probe> probes(starters, Probe{probe_.release, nullptr, 0, 0});
    for (unsigned i = 0; i < starters; ++i) {
        callers.emplace_back([&, i] {
            Thread* thread = thread_start(wait_then_finish, &probes[i], nullptr);
            if (thread == nullptr) {
                failed.fetch_add(1);
                if (last_error() != 1234) {
                    wrong_code.fetch_add(1);
                }
                return;
            }
            wait_thread(thread, 10000);
            thread_close(thread);
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(failed.load(), to_fail);
    EXPECT_EQ(wrong_code.load(), 0u);
}

TEST_F(Threads, FailHookWithZeroCountClearsIt) {
    event_set(probe_.release);
    test_fail_next_thread_starts(3, error_not_enough_memory);
    test_fail_next_thread_starts(0, error_none);
    Thread* thread = thread_start(wait_then_finish, &probe_, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(wait_thread(thread, 10000), WaitResult::signalled);
    thread_close(thread);
}

TEST_F(Threads, IdsAreNonZeroStableAndDistinctAmongRunningThreads) {
    const uint32_t main_id = current_thread_id();
    EXPECT_NE(main_id, 0u);
    EXPECT_EQ(current_thread_id(), main_id);

    constexpr int count = 6;
    std::vector<Probe> probes(count, Probe{probe_.release, nullptr, 0, 0});
    std::vector<Thread*> threads;
    std::vector<uint32_t> reported;
    for (Probe& probe : probes) {
        uint32_t id = 0;
        threads.push_back(thread_start(wait_then_finish, &probe, &id));
        ASSERT_NE(threads.back(), nullptr);
        reported.push_back(id);
    }
    // Threads that did not come from thread_start get an id too.
    uint32_t foreign_id = 0;
    std::thread foreign([&] { foreign_id = current_thread_id(); });
    foreign.join();

    event_set(probe_.release);
    std::set<uint32_t> ids{main_id, foreign_id};
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(wait_thread(threads[i], 10000), WaitResult::signalled);
        EXPECT_EQ(probes[i].seen_id, reported[i]);
        ids.insert(reported[i]);
        thread_close(threads[i]);
    }
    EXPECT_EQ(ids.count(0u), 0u);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count + 2));
}

TEST(LastError, IsKeptPerThread) {
    set_last_error(error_invalid_parameter);
    uint32_t seen_at_start = 1;
    uint32_t seen_after_set = 0;
    std::thread other([&] {
        seen_at_start = last_error();
        set_last_error(error_invalid_handle);
        seen_after_set = last_error();
    });
    other.join();
    EXPECT_EQ(seen_at_start, error_none);
    EXPECT_EQ(seen_after_set, error_invalid_handle);
    EXPECT_EQ(last_error(), error_invalid_parameter);
}

TEST(LastError, SurvivesSuccessfulCalls) {
    set_last_error(error_invalid_handle);
    Event* event = event_create(false, true);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(wait_event(event, 0), WaitResult::signalled);
    event_close(event);
    EXPECT_EQ(last_error(), error_invalid_handle);
}

TEST(Sleep, LastsAtLeastItsTime) {
    const auto start = std::chrono::steady_clock::now();
    sleep_ms(30);
    EXPECT_GE(elapsed_since(start).count(), 30);
    sleep_ms(0);  // returns
}

}  // namespace
}  // namespace zv::platform
