// The log in this process: formatting, level filter, sinks, long lines, threads.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "veskLog.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Line {
    unsigned level;
    std::string text;
    bool operator==(const Line&) const = default;
};

// Collects lines. Deliberately unlocked: sink calls never overlap, and
// ThreadSanitizer would see it if they did.
struct Capture {
    std::vector<Line> lines;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

void capture_sink(unsigned level, const char* line, void* user) {
    auto* capture = static_cast<Capture*>(user);
    if (capture->inside.fetch_add(1) != 0) {
        capture->overlapped.store(true);
    }
    capture->lines.push_back({level, line});
    capture->inside.fetch_sub(1);
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        vesk_set_level(6);
        vesk_set_sink(capture_sink, &capture_);
    }
    void TearDown() override {
        vesk_set_sink(nullptr, nullptr);
        vesk_set_level(VESK_LEVEL_NONE);
        EXPECT_FALSE(capture_.overlapped.load());
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Line& line : capture_.lines) {
            out.push_back(line.text);
        }
        return out;
    }

    Capture capture_;
};

// Each conversion the engine uses, over 32-bit values.
TEST_F(Log, FormatsEachConversionOverThirtyTwoBitValues) {
    struct Case {
        const char* format;
        bool as_signed;
        uint32_t bits;
        const char* expected;
    };
    const Case cases[] = {
        {"%d", true, 0, "0"},
        {"%d", true, 123, "123"},
        {"%d", true, 0xFFFFFFFFu, "-1"},
        {"%d", true, 0x80000000u, "-2147483648"},
        {"%d", true, 0x7FFFFFFFu, "2147483647"},
        {"%u", false, 0, "0"},
        {"%u", false, 513, "513"},
        {"%u", false, 0xFFFFFFFFu, "4294967295"},
        {"%x", false, 0, "0"},
        {"%x", false, 0xFF, "ff"},
        {"%x", false, 0xA1220001u, "a1220001"},
        {"%08x", false, 0, "00000000"},
        {"%08x", false, 0x57, "00000057"},
        {"%08x", false, 0x80070057u, "80070057"},
        {"%08d", true, 42, "00000042"},
        {"%08d", true, static_cast<uint32_t>(-42), "-0000042"},
        {"%08d", true, 123456789, "123456789"},
        {"%08d", true, 0x80000000u, "-2147483648"},
        {"0x%x", false, 0, "0x0"},
        {"0x%x", false, 0xFFFFFFFFu, "0xffffffff"},
        {"0x%08x", false, 1, "0x00000001"},
        {"0x%08x", false, 0x88780078u, "0x88780078"},
    };
    for (const Case& c : cases) {
        if (c.as_signed) {
            vesk_debug(4, c.format, static_cast<int32_t>(c.bits));
        } else {
            vesk_debug(4, c.format, c.bits);
        }
    }
    ASSERT_EQ(capture_.lines.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(capture_.lines[i].text, cases[i].expected)
            << cases[i].format << " of 0x" << std::hex << cases[i].bits;
    }
}

// The sink gets the text exactly as formatted: line break, blanks and all.
TEST_F(Log, DeliversTheLineExactlyAsFormatted) {
    vesk_debug(6, "ThreadAudioPlay stop. \r\n ");
    vesk_debug(5, "audio insert frame ret = %d. \r\n", -4);
    vesk_debug(4, "ThreadAudioPlay Notify [last Notify ind:%d , curNotify ind:%d ]. \r\n", 3, 5);
    vesk_debug(5, "stopAudioPlay WaitForSingleObject fail,  [ errCode:%08x ]\r\n", 6u);
    vesk_debug(1, "%s", "");
    const std::vector<Line> expected = {
        {6, "ThreadAudioPlay stop. \r\n "},
        {5, "audio insert frame ret = -4. \r\n"},
        {4, "ThreadAudioPlay Notify [last Notify ind:3 , curNotify ind:5 ]. \r\n"},
        {5, "stopAudioPlay WaitForSingleObject fail,  [ errCode:00000006 ]\r\n"},
        {1, ""},
    };
    EXPECT_EQ(capture_.lines, expected);
}

TEST_F(Log, DeliversWhenTheLevelIsAtMostTheOneSet) {
    const unsigned line_levels[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, UINT_MAX};
    for (int set = VESK_LEVEL_NONE; set <= 7; ++set) {
        vesk_set_level(set);
        EXPECT_EQ(vesk_get_level(), set);
        for (unsigned level : line_levels) {
            capture_.lines.clear();
            vesk_debug(level, "line %u", level);
            const bool expected = set >= 0 && level <= static_cast<unsigned>(set);
            EXPECT_EQ(capture_.lines.size(), expected ? 1u : 0u) << "level " << level << " with " << set << " set";
        }
    }
}

TEST_F(Log, AnyNegativeLevelMeansNone) {
    for (int level : {-2, -100, INT_MIN}) {
        vesk_set_level(level);
        EXPECT_EQ(vesk_get_level(), VESK_LEVEL_NONE);
        vesk_debug(0, "never");
    }
    vesk_set_level(INT_MAX);
    EXPECT_EQ(vesk_get_level(), INT_MAX);
    vesk_debug(UINT_MAX, "above every level set");
    vesk_debug(1000, "within");
    EXPECT_EQ(texts(), std::vector<std::string>{"within"});
}

TEST_F(Log, NullFormatIsIgnored) {
    // Through a plain pointer, so that no compiler checks the missing format.
    void (*const debug)(unsigned, const char*, ...) = vesk_debug;
    debug(1, nullptr);
    EXPECT_TRUE(capture_.lines.empty());
}

TEST_F(Log, ANewSinkReceivesTheLinesFromThenOn) {
    Capture other;
    vesk_debug(4, "first");
    vesk_set_sink(capture_sink, &other);
    vesk_debug(4, "second");
    vesk_set_sink(capture_sink, &capture_);
    vesk_debug(4, "third");
    EXPECT_EQ(texts(), (std::vector<std::string>{"first", "third"}));
    ASSERT_EQ(other.lines.size(), 1u);
    EXPECT_EQ(other.lines[0].text, "second");
}

// The default output this restores is checked by the tests that start a probe.
TEST_F(Log, RemovingTheSinkStopsItsCalls) {
    vesk_set_sink(nullptr, nullptr);
    vesk_debug(4, "log test: a line for stderr, not for the removed sink\r\n");
    vesk_set_sink(capture_sink, &capture_);
    vesk_debug(4, "back");
    EXPECT_EQ(texts(), std::vector<std::string>{"back"});
}

// Lines longer than the buffer are cut to VESK_LINE_MAX - 1 bytes and still
// delivered; AddressSanitizer sees any write past the buffer.
TEST_F(Log, CutsOverLongLinesAndStillDeliversThem) {
    const std::size_t longest = VESK_LINE_MAX - 1;
    for (std::size_t length : {longest - 1, longest, longest + 1, std::size_t{5000}}) {
        capture_.lines.clear();
        const std::string text(length, 'x');
        vesk_debug(4, "%s", text.c_str());
        ASSERT_EQ(capture_.lines.size(), 1u);
        EXPECT_EQ(capture_.lines[0].text, text.substr(0, longest)) << "length " << length;
    }
}

template <std::size_t... I>
void log_many_arguments(const char* format, std::index_sequence<I...>) {
    vesk_debug(4, format, (static_cast<void>(I), INT32_MIN)...);
}

TEST_F(Log, CutsALongArgumentListWithoutOverflow) {
    constexpr std::size_t count = 120;  // 12 bytes each: well past the buffer
    std::string format;
    std::string expansion;
    for (std::size_t i = 0; i < count; ++i) {
        format += "%d ";
        expansion += "-2147483648 ";
    }
    log_many_arguments(format.c_str(), std::make_index_sequence<count>{});
    ASSERT_EQ(capture_.lines.size(), 1u);
    EXPECT_EQ(capture_.lines[0].text, expansion.substr(0, VESK_LINE_MAX - 1));
}

TEST_F(Log, SinkReceivesItsUserPointerAndTheLevel) {
    struct Seen {
        unsigned level = 0;
        void* user = nullptr;
    } seen;
    auto sink = [](unsigned level, const char*, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->level = level;
        s->user = user;
    };
    vesk_set_sink(sink, &seen);
    vesk_debug(5, "x");
    EXPECT_EQ(seen.level, 5u);
    EXPECT_EQ(seen.user, &seen);
}

// What a sink logs is dropped and a sink change from inside it is ignored:
// neither may deadlock or recurse.
TEST_F(Log, SinkMayNotLogOrReplaceItself) {
    struct Reentrant {
        Capture* capture;
        int calls = 0;
    } state{&capture_};
    auto sink = [](unsigned level, const char* line, void* user) {
        auto* s = static_cast<Reentrant*>(user);
        ++s->calls;
        vesk_debug(level, "from inside: %s", line);
        vesk_set_sink(capture_sink, s->capture);
    };
    vesk_set_sink(sink, &state);
    vesk_debug(4, "one");
    vesk_debug(4, "two");
    EXPECT_EQ(state.calls, 2);
    EXPECT_TRUE(capture_.lines.empty());
}

// A library that would wait for a host callback asks first whether it runs
// inside a sink: on the thread in the sink, and only there.
TEST_F(Log, InSinkHoldsOnlyOnTheThreadInsideTheSink) {
    struct Seen {
        std::vector<int> inside;
        std::atomic<int> other_thread{-1};
    } seen;
    auto sink = [](unsigned, const char*, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->inside.push_back(vesk_in_sink());
        std::thread([s] { s->other_thread = vesk_in_sink(); }).join();
    };
    EXPECT_EQ(vesk_in_sink(), 0);
    vesk_set_sink(sink, &seen);
    vesk_debug(4, "one");
    EXPECT_EQ(vesk_in_sink(), 0);
    EXPECT_EQ(seen.inside, std::vector<int>{1});
    EXPECT_EQ(seen.other_thread.load(), 0);
}

TEST_F(Log, ThrowingSinkDoesNotThrowThroughTheLog) {
    auto sink = [](unsigned, const char*, void* user) {
        ++*static_cast<int*>(user);
        throw std::runtime_error("sink failed");
    };
    int calls = 0;
    vesk_set_sink(sink, &calls);
    EXPECT_NO_THROW(vesk_debug(4, "a"));
    EXPECT_NO_THROW(vesk_debug(4, "b"));
    EXPECT_EQ(calls, 2);
}

// A sink change waits for a call of the old sink that is under way.
TEST_F(Log, SinkChangeWaitsForTheRunningCallOfTheOldSink) {
    struct Blocking {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
    } blocking;
    auto sink = [](unsigned, const char*, void* user) {
        auto* b = static_cast<Blocking*>(user);
        b->entered.store(true);
        while (!b->release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    vesk_set_sink(sink, &blocking);
    std::thread logger([] { vesk_debug(4, "held"); });
    while (!blocking.entered.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::atomic<bool> changed{false};
    std::thread changer([&] {
        vesk_set_sink(capture_sink, &capture_);
        changed.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(changed.load()) << "sink changed while the old one still ran";
    blocking.release.store(true);
    changer.join();
    logger.join();
    EXPECT_TRUE(changed.load());
    vesk_debug(4, "after");
    EXPECT_EQ(texts(), std::vector<std::string>{"after"});
}

// Threads log all the time while sinks come and go; each replaced sink's
// state is destroyed at once. Every line reaches exactly one sink, and no
// sink is called after its replacement returned (AddressSanitizer and
// ThreadSanitizer see a late call).
TEST_F(Log, ReplacedSinkStateMayBeDestroyedAtOnceWhileThreadsLog) {
    struct Counter {
        long lines = 0;  // plain: written only inside sink calls
    };
    auto count_sink = [](unsigned, const char*, void* user) { ++static_cast<Counter*>(user)->lines; };

    constexpr int loggers = 4;
    constexpr int lines_each = 3000;
    std::atomic<int> running{loggers};
    std::vector<std::thread> threads;
    auto* current = new Counter;
    vesk_set_sink(count_sink, current);
    for (int t = 0; t < loggers; ++t) {
        threads.emplace_back([&running] {
            for (int i = 0; i < lines_each; ++i) {
                vesk_debug(4, "line %d", i);
            }
            running.fetch_sub(1);
        });
    }
    long delivered = 0;
    int swaps = 0;
    while (running.load() > 0 || swaps < 10) {
        auto* next = new Counter;
        vesk_set_sink(count_sink, next);
        delivered += current->lines;
        delete current;
        current = next;
        ++swaps;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    vesk_set_sink(capture_sink, &capture_);
    delivered += current->lines;
    delete current;
    EXPECT_EQ(delivered, static_cast<long>(loggers) * lines_each);
}

// Many threads log into one sink: every line arrives whole, each thread's
// lines in their order, and the sink's calls never overlap.
TEST_F(Log, ConcurrentLinesArriveWholeAndInOrderPerThread) {
    constexpr unsigned loggers = 8;
    constexpr unsigned lines_each = 2000;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < loggers; ++t) {
        threads.emplace_back([t] {
            for (unsigned i = 0; i < lines_each; ++i) {
                vesk_debug(4, "thread %u line %u \r\n", t, i);
            }
        });
    }
    // Level changes at the same time must be safe too; 6 and 5 both let level 4 through.
    std::thread level_changer([] {
        for (int i = 0; i < 2000; ++i) {
            vesk_set_level(i % 2 == 0 ? 5 : 6);
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    level_changer.join();

    ASSERT_EQ(capture_.lines.size(), static_cast<std::size_t>(loggers) * lines_each);
    std::vector<unsigned> next(loggers, 0);
    for (const Line& line : capture_.lines) {
        unsigned t = 0;
        unsigned i = 0;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "thread %u line %u", &t, &i), 2) << line.text;
        ASSERT_LT(t, loggers);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        EXPECT_EQ(line.text, "thread " + std::to_string(t) + " line " + std::to_string(i) + " \r\n");
        next[t] = i + 1;
    }
}

}  // namespace

namespace {

// Holds the first line it gets until released; the lines after it pass.
struct HoldingSink {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::vector<std::string> lines;  // sink calls never overlap
};

void holding_sink(unsigned, const char* line, void* user) {
    auto* sink = static_cast<HoldingSink*>(user);
    sink->lines.emplace_back(line);
    if (sink->lines.size() == 1) {
        sink->holding = true;
        while (!sink->release) {
            std::this_thread::yield();
        }
    }
}

// A sink that waits for something the logging thread holds (a sink calling
// back into a library that logs while it holds its own lock): the logging
// thread must not wait for the sink, or neither ever goes on.
TEST(LogDelivery, ALineLoggedWhileAnotherThreadIsInTheSinkDoesNotWaitForTheSink) {
    HoldingSink sink;
    vesk_set_level(6);
    vesk_set_sink(holding_sink, &sink);

    std::thread first([] { vesk_debug(4, "first \r\n"); });
    while (!sink.holding) {
        std::this_thread::yield();
    }
    std::atomic<bool> returned{false};
    std::thread second([&] {
        vesk_debug(5, "second %d \r\n", 2);
        vesk_debug(5, "third \r\n");
        returned = true;
    });
    // Returns although the sink never does until the lines are out.
    second.join();
    EXPECT_TRUE(returned.load());
    sink.release = true;
    first.join();

    vesk_set_sink(nullptr, nullptr);
    vesk_set_level(VESK_LEVEL_NONE);
    // The held thread delivered the others' lines before it let go, in order.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"first \r\n", "second 2 \r\n", "third \r\n"}));
}

// In the child of a fork only the forking thread exists: a line logged there
// while a thread of the parent was inside the sink is delivered in the child
// at once, neither queued for a thread that is not there nor lost.
TEST(LogDelivery, AForkedChildDeliversItsOwnLinesWhileTheParentIsInTheSink) {
    HoldingSink sink;
    vesk_set_level(6);
    vesk_set_sink(holding_sink, &sink);
    std::thread first([] { vesk_debug(4, "first \r\n"); });
    while (!sink.holding) {
        std::this_thread::yield();
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vesk_debug(4, "in the child \r\n");
        const bool delivered = sink.lines.size() == 2 && sink.lines[1] == "in the child \r\n";
        _exit(delivered ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    sink.release = true;
    first.join();
    vesk_debug(4, "after \r\n");
    vesk_set_sink(nullptr, nullptr);
    vesk_set_level(VESK_LEVEL_NONE);
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"first \r\n", "after \r\n"}));
}

}  // namespace
