// The platform clock: system, driven and scaled, and the waits measured on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "clock_control.h"
#include "eventually.h"
#include "platform.h"
#include "real_time.h"

namespace zv::platform {
namespace {

using test::eventually;

// Every test leaves the system clock installed.
class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { test_clock::use_system(); }
};

TEST_F(ClockTest, DrivenTimeMovesOnlyWhenAdvanced) {
    test_clock::use_driven();
    const uint64_t start = now_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(now_ns(), start);
    test_clock::advance_ms(40);
    EXPECT_EQ(now_ns(), start + 40'000'000);
    EXPECT_EQ(Clock::now().time_since_epoch(), std::chrono::nanoseconds(start + 40'000'000));
}

TEST_F(ClockTest, SwitchingNeverRunsBackwards) {
    test_clock::use_driven();
    test_clock::advance_ms(60'000);  // a minute ahead of the system
    const uint64_t ahead = now_ns();
    test_clock::use_system();
    EXPECT_GE(now_ns(), ahead);
    test_clock::use_scaled(10);
    const uint64_t scaled = now_ns();
    test_clock::use_driven();
    EXPECT_GE(now_ns(), scaled);
}

// Each timed wait, run on a thread of its own with a 100 ms time-out.
struct TimedWait {
    std::string name;
    std::function<WaitResult()> run;
};

class DrivenWaits : public ClockTest, public ::testing::WithParamInterface<int> {};

TEST_P(DrivenWaits, EndWhenTheDrivenClockPassesTheirTimeOut) {
    Event* event = event_create(true, false);
    // A thread that never ends while the test runs, to wait for.
    static std::atomic<bool> release{false};
    release = false;
    Thread* runner = thread_start(
        [](void*) -> uint32_t {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        },
        nullptr, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(runner, nullptr);
    const TimedWait waits[] = {
        {"wait_event", [event] { return wait_event(event, 100); }},
        {"wait_thread", [runner] { return wait_thread(runner, 100); }},
        {"sleep_ms",
         [] {
             sleep_ms(100);
             return WaitResult::timed_out;
         }},
    };
    const TimedWait& wait = waits[GetParam()];
    SCOPED_TRACE(wait.name);

    test_clock::use_driven();
    std::atomic<bool> done{false};
    std::atomic<WaitResult> result{WaitResult::failed};
    std::thread waiter([&] {
        result = wait.run();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // longer than the time-out, on the system clock
    EXPECT_FALSE(done);
    test_clock::advance_ms(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done);
    test_clock::advance_ms(1);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    waiter.join();
    EXPECT_EQ(result.load(), WaitResult::timed_out);

    release = true;
    test_clock::use_system();
    EXPECT_EQ(wait_thread(runner, 10'000), WaitResult::signalled);
    thread_close(runner);
    event_close(event);
}

std::string wait_name(const ::testing::TestParamInfo<int>& param) {
    static const char* const names[] = {"WaitEvent", "WaitThread", "Sleep"};
    return names[param.param];
}

INSTANTIATE_TEST_SUITE_P(EachWait, DrivenWaits, ::testing::Values(0, 1, 2), wait_name);

TEST_F(ClockTest, ASignalEndsADrivenWaitAtOnce) {
    Event* event = event_create(false, false);
    ASSERT_NE(event, nullptr);
    test_clock::use_driven();
    std::atomic<WaitResult> result{WaitResult::failed};
    std::thread waiter([&] { result = wait_event(event, 1'000); });
    event_set(event);
    waiter.join();  // no advance: the signal alone ends it
    EXPECT_EQ(result.load(), WaitResult::signalled);
    event_close(event);
}

TEST_F(ClockTest, AScaledClockShortensWaitsByItsFactor) {
    constexpr uint32_t factor = 100;
    constexpr uint32_t engine_ms = 10'000;
    test_clock::use_scaled(factor);
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t engine_begin = now_ns();
    sleep_ms(engine_ms);
    EXPECT_GE(now_ns() - engine_begin, uint64_t{engine_ms} * 1'000'000);
    // A tenth of a second of the system's, where unscaled it would be ten.
    EXPECT_LT(test::elapsed_since(begin), std::chrono::milliseconds(engine_ms / factor) + test::load_slack);
}

TEST_F(ClockTest, ARealTimeScopeWaitsOnTheSystemClockWhateverIsInstalled) {
    Event* event = event_create(true, false);
    ASSERT_NE(event, nullptr);
    test_clock::use_driven();  // and nobody moves it
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        const RealTimeScope real;
        EXPECT_EQ(wait_event(event, 50), WaitResult::timed_out);
        sleep_ms(10);
        done = true;
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    waiter.join();
    event_close(event);
}

}  // namespace
}  // namespace zv::platform
