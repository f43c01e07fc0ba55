// Events: set/reset, waits with and without time-out, wait_any_now.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "eventually.h"
#include "platform.h"
#include "real_time.h"

namespace zv::platform {
namespace {

using test::elapsed_since;
using test::eventually;

// Owns a few events and closes them at the end of a test.
class Events : public ::testing::Test {
protected:
    Event* make(bool manual_reset, bool initially_signalled = false) {
        Event* event = event_create(manual_reset, initially_signalled);
        EXPECT_NE(event, nullptr);
        owned_.push_back(event);
        return event;
    }
    void TearDown() override {
        for (Event* event : owned_) {
            event_close(event);
        }
    }

private:
    std::vector<Event*> owned_;
};

TEST_F(Events, InitialStateAndConsumptionFollowTheResetKind) {
    struct Case {
        bool manual_reset;
        bool initially_signalled;
        WaitResult first;
        WaitResult second;
    };
    const Case cases[] = {
        {false, false, WaitResult::timed_out, WaitResult::timed_out},
        {false, true, WaitResult::signalled, WaitResult::timed_out},  // consumed by the first wait
        {true, false, WaitResult::timed_out, WaitResult::timed_out},
        {true, true, WaitResult::signalled, WaitResult::signalled},  // stays set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual_reset << " initial " << c.initially_signalled);
        Event* event = make(c.manual_reset, c.initially_signalled);
        EXPECT_EQ(wait_event(event, 0), c.first);
        EXPECT_EQ(wait_event(event, 0), c.second);
    }
}

TEST_F(Events, ManualResetStaysSetUntilReset) {
    Event* event = make(true);
    ASSERT_TRUE(event_set(event));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wait_event(event, 0), WaitResult::signalled);
        EXPECT_EQ(wait_event(event, 10), WaitResult::signalled);
    }
    ASSERT_TRUE(event_reset(event));
    EXPECT_EQ(wait_event(event, 0), WaitResult::timed_out);
}

TEST_F(Events, AutoResetSetTwiceWithoutWaiterIsOneSignal) {
    Event* event = make(false);
    ASSERT_TRUE(event_set(event));
    ASSERT_TRUE(event_set(event));
    EXPECT_EQ(wait_event(event, 0), WaitResult::signalled);
    EXPECT_EQ(wait_event(event, 0), WaitResult::timed_out);
}

TEST_F(Events, ResetClearsAnAutoResetEvent) {
    Event* event = make(false, true);
    ASSERT_TRUE(event_reset(event));
    EXPECT_EQ(wait_event(event, 0), WaitResult::timed_out);
}

TEST_F(Events, TimedWaitOnUnsignalledEventTimesOutNotBeforeItsTime) {
    for (bool manual_reset : {false, true}) {
        Event* event = make(manual_reset);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(wait_event(event, 60), WaitResult::timed_out);
        EXPECT_GE(elapsed_since(start).count(), 55);  // small slack for clock granularity
    }
}

TEST_F(Events, WaiterWakesWhenAnotherThreadSets) {
    for (bool manual_reset : {false, true}) {
        Event* event = make(manual_reset);
        std::thread setter([event] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            event_set(event);
        });
        EXPECT_EQ(wait_event(event, 10000), WaitResult::signalled);
        setter.join();
        // An auto-reset event was consumed by the wait; a manual one was not.
        EXPECT_EQ(wait_event(event, 0), manual_reset ? WaitResult::signalled : WaitResult::timed_out);
    }
}

// Two threads wait on one auto-reset event: each set releases exactly one.
TEST_F(Events, AutoResetSetReleasesExactlyOneOfTwoWaiters) {
    Event* event = make(false);
    std::atomic<int> woken{0};
    std::atomic<int> timed_out{0};
    auto waiter = [&] {
        const WaitResult result = wait_event(event, 10000);
        (result == WaitResult::signalled ? woken : timed_out).fetch_add(1);
    };
    std::thread a(waiter);
    std::thread b(waiter);
    // Let both reach their wait; a set before that is still one signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(event_set(event));
    ASSERT_TRUE(eventually([&] { return woken.load() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(woken.load(), 1) << "one set woke both waiters";
    ASSERT_TRUE(event_set(event));
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(timed_out.load(), 0);
    EXPECT_EQ(wait_event(event, 0), WaitResult::timed_out);
}

TEST_F(Events, ManualResetSetReleasesAllWaiters) {
    Event* event = make(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (wait_event(event, 10000) == WaitResult::signalled) {
                woken.fetch_add(1);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(event_set(event));
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken.load(), 4);
}

// A waiter may close the event as soon as its wait returns, while the setter
// is still inside event_set (AddressSanitizer catches a late touch).
TEST_F(Events, WaiterMayCloseTheEventRightAfterItsWaitReturns) {
    for (int round = 0; round < 200; ++round) {
        Event* event = event_create(false, false);
        ASSERT_NE(event, nullptr);
        std::thread setter([event] { event_set(event); });
        ASSERT_EQ(wait_event(event, 10000), WaitResult::signalled);
        event_close(event);
        setter.join();
    }
}

TEST_F(Events, NullEventFailsWithInvalidHandle) {
    set_last_error(error_none);
    EXPECT_FALSE(event_set(nullptr));
    EXPECT_EQ(last_error(), error_invalid_handle);

    set_last_error(error_none);
    EXPECT_FALSE(event_reset(nullptr));
    EXPECT_EQ(last_error(), error_invalid_handle);

    for (uint32_t timeout : {0u, 10u}) {
        set_last_error(error_none);
        EXPECT_EQ(wait_event(nullptr, timeout), WaitResult::failed);
        EXPECT_EQ(last_error(), error_invalid_handle);
    }
    event_close(nullptr);  // accepted
}

// ---- wait_any_now ----

TEST_F(Events, WaitAnyNowReportsNoneWhenNothingIsSet) {
    Event* events[] = {make(false), make(true), make(false)};
    EXPECT_EQ(wait_any_now(events, 3), -1);
}

TEST_F(Events, WaitAnyNowLowestSignalledIndexWinsAndOnlyItIsConsumed) {
    Event* events[] = {make(false), make(false), make(false), make(false)};
    ASSERT_TRUE(event_set(events[3]));
    ASSERT_TRUE(event_set(events[1]));
    EXPECT_EQ(wait_any_now(events, 4), 1);
    EXPECT_EQ(wait_any_now(events, 4), 3);  // left alone by the first call
    EXPECT_EQ(wait_any_now(events, 4), -1);
}

TEST_F(Events, WaitAnyNowDoesNotConsumeManualResetEvents) {
    Event* events[] = {make(false), make(true), make(false)};
    ASSERT_TRUE(event_set(events[1]));
    ASSERT_TRUE(event_set(events[2]));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(wait_any_now(events, 3), 1);
    }
    EXPECT_EQ(wait_event(events[2], 0), WaitResult::signalled);  // never reached
}

TEST_F(Events, WaitAnyNowLooksOnlyAtTheFirstCountEvents) {
    Event* events[] = {make(false), make(false)};
    ASSERT_TRUE(event_set(events[1]));
    EXPECT_EQ(wait_any_now(events, 1), -1);
    EXPECT_EQ(wait_any_now(events, 2), 1);
}

TEST_F(Events, WaitAnyNowSeesEventsSetByAnotherThread) {
    Event* events[] = {make(false), make(false), make(false)};
    std::thread setter([&] { event_set(events[2]); });
    int seen = -1;
    EXPECT_TRUE(eventually([&] { return (seen = wait_any_now(events, 3)) != -1; }));
    setter.join();
    EXPECT_EQ(seen, 2);
}

TEST_F(Events, WaitAnyNowFailsOnBadArgumentsAndConsumesNothing) {
    Event* set_event = make(false, true);
    Event* with_null[] = {set_event, nullptr};

    set_last_error(error_none);
    EXPECT_EQ(wait_any_now(with_null, 2), -2);
    EXPECT_EQ(last_error(), error_invalid_handle);
    EXPECT_EQ(wait_event(set_event, 0), WaitResult::signalled) << "failed wait consumed an event";

    set_last_error(error_none);
    EXPECT_EQ(wait_any_now(nullptr, 1), -2);
    EXPECT_EQ(last_error(), error_invalid_parameter);

    Event* one[] = {set_event};
    set_last_error(error_none);
    EXPECT_EQ(wait_any_now(one, 0), -2);
    EXPECT_EQ(last_error(), error_invalid_parameter);
}

TEST_F(Events, WaitAnyNowAcceptsUpToTheWaitLimit) {
    std::vector<Event*> events;
    for (std::size_t i = 0; i <= max_wait_events; ++i) {
        events.push_back(make(false));
    }
    ASSERT_TRUE(event_set(events[max_wait_events - 1]));
    EXPECT_EQ(wait_any_now(events.data(), max_wait_events), static_cast<int>(max_wait_events - 1));
    set_last_error(error_none);
    EXPECT_EQ(wait_any_now(events.data(), max_wait_events + 1), -2);
    EXPECT_EQ(last_error(), error_invalid_parameter);
}

}  // namespace
}  // namespace zv::platform
