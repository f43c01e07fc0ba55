// Calls that come back in from the host's own code while the engine waits:
// the capture callback and the log sink replacing each other, a callback
// slower than a block while the host replaces it, and a start from a sink on
// an engine thread that another thread is stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "detached_threads.h"
#include "engine_fixture.h"
#include "eventually.h"
#include "module.h"
#include "platform.h"
#include "test_control.h"
#include "veskLog.h"
#include "zuvaVud.h"

namespace zv {
namespace {

namespace control = sound::control;
using control::Op;
using test::eventually;
using namespace std::chrono_literals;

class EngineReentry : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        vesk_set_level(6);
    }
    void TearDown() override {
        vesk_set_sink(nullptr, nullptr);
        MAUD_setAudioCaptureCB(nullptr);
        MAUD_stopPlay();
        MAUD_stopCapture();
        EXPECT_TRUE(detached_threads_wait(10000));
        vesk_set_level(VESK_LEVEL_NONE);
        test::EngineTest::TearDown();
    }

    // Starts capture and waits until its buffer runs.
    static uint32_t start_capture() {
        EXPECT_EQ(MAUD_startCapture(1), 0);
        EXPECT_TRUE(control::wait_for_calls(Op::capture_buffer_start, 1, 5000));
        const uint32_t buffer = control::current_capture_buffer();
        EXPECT_TRUE(eventually([&] {
            control::BufferInfo info{};
            return control::buffer_info(buffer, &info) && info.running;
        }));
        return buffer;
    }
    static void fill_blocks(uint32_t buffer, uint32_t blocks) {
        const std::vector<int16_t> silence(blocks * 320, 0);
        ASSERT_EQ(control::advance_capture(buffer, silence.data(), blocks * 640), blocks * 640);
    }
};

// A deadlock here keeps both threads for good: give up on the process loudly.
void or_abort(bool done, const char* what) {
    if (done) return;
    std::fprintf(stderr, "deadlocked: %s\n", what);
    std::abort();
}

// ---- the log sink and the capture callback, each set from inside the other ----

std::atomic<bool> sink_waiting{false};
std::atomic<bool> callback_waiting{false};
std::atomic<bool> sink_set_callback{false};
std::atomic<bool> callback_set_sink{false};
std::atomic<int> first_calls{0};
std::atomic<int> second_calls{0};
std::atomic<int> plain_lines{0};
const char* const cue = "host line";

void plain_sink(unsigned, const char*, void*) { ++plain_lines; }

void ZUVAVUD_CALLBACK second_callback(unsigned, char*, unsigned) { ++second_calls; }

// The host's sink, on the host thread that logged the cue: it sets the
// capture callback while the capture thread is inside the callback.
void setting_sink(unsigned, const char* line, void*) {
    if (std::string(line) != cue) return;
    sink_waiting = true;
    or_abort(eventually([] { return callback_waiting.load(); }, 20s), "the callback never came");
    MAUD_setAudioCaptureCB(second_callback);
    sink_set_callback = true;
}

// The first packet's callback replaces the sink while the host's thread is
// inside it.
void ZUVAVUD_CALLBACK first_callback(unsigned, char*, unsigned) {
    if (first_calls.fetch_add(1) != 0) return;
    callback_waiting = true;
    or_abort(eventually([] { return sink_waiting.load(); }, 20s), "the sink never came");
    vesk_set_sink(plain_sink, nullptr);
    callback_set_sink = true;
}

TEST_F(EngineReentry, SinkAndCallbackEachSetFromInsideTheOtherBothTakeEffect) {
    vesk_set_sink(setting_sink, nullptr);
    MAUD_setAudioCaptureCB(first_callback);
    const uint32_t buffer = start_capture();
    std::thread host([] { vesk_debug(6, "%s", cue); });
    fill_blocks(buffer, 1);

    // The sink's setter returns without waiting for the callback, which
    // waits for the sink: both changes are made.
    or_abort(eventually([] { return sink_set_callback.load() && callback_set_sink.load(); }, 30s),
             "the sink and the capture callback wait for each other");
    host.join();

    // From the next packet on, the callback the sink set gets the packets.
    fill_blocks(buffer, 2);
    EXPECT_TRUE(eventually([] { return second_calls.load() >= 2; }));
    EXPECT_EQ(first_calls.load(), 1);
    // And the sink the callback set gets the lines.
    const int before = plain_lines.load();
    vesk_debug(6, "after");
    EXPECT_EQ(plain_lines.load(), before + 1);
}

// ---- a callback slower than a block while the host replaces or clears it ----

struct SlowCase {
    const char* name;
    int callback_ms;
    AudioCaptureCB replacement;
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

std::atomic<int> slow_begun{0};
std::atomic<int> slow_ms{0};
std::atomic<int> replacement_calls{0};

void ZUVAVUD_CALLBACK slow_callback(unsigned, char*, unsigned) {
    ++slow_begun;
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms.load()));
}

void ZUVAVUD_CALLBACK replacement_callback(unsigned, char*, unsigned) { ++replacement_calls; }

class SlowCallback : public EngineReentry, public testing::WithParamInterface<SlowCase> {};

TEST_P(SlowCallback, SettingWaitsForTheCallInProgressOnly) {
    slow_begun = 0;
    replacement_calls = 0;
    slow_ms = GetParam().callback_ms;
    MAUD_setAudioCaptureCB(slow_callback);
    const uint32_t buffer = start_capture();
    // A backlog: the capture thread always finds the next block ready and
    // goes from one slow call straight into the next.
    fill_blocks(buffer, 30);
    ASSERT_TRUE(eventually([] { return slow_begun.load() >= 2; }));

    const int begun_before_set = slow_begun.load();
    MAUD_setAudioCaptureCB(GetParam().replacement);
    const int begun_at_return = slow_begun.load();

    // Only the call in progress as the set began ran on: no call of the old
    // callback began while the set waited, nor after it.
    EXPECT_LE(begun_at_return, begun_before_set + 1);
    // Packets go on to the new callback (after a clear, to one set later).
    if (GetParam().replacement == nullptr) MAUD_setAudioCaptureCB(replacement_callback);
    fill_blocks(buffer, 3);
    EXPECT_TRUE(eventually([] { return replacement_calls.load() >= 2; }));
    EXPECT_EQ(slow_begun.load(), begun_at_return);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowCallback,
                         testing::Values(SlowCase{"Replaced45ms", 45, replacement_callback},
                                         SlowCase{"Cleared100ms", 100, nullptr}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- a start from a sink on an engine thread that another thread stops ----

struct StopCase {
    const char* name;
    const char* thread_stop_line;  // logged by the engine thread once told to end
    const char* timeout_line;
    int (*start)();
    void (*stop)();
    int (*status)();
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

int start_play() { return MAUD_startPlay(); }
int start_capture_from_sink() { return MAUD_startCapture(2); }
int play_status() { return MAUD_GetPlayStatus(); }
int capture_status() { return MAUD_GetCpatureStatus(nullptr); }

constexpr int no_result = 1000;  // no start returns it
std::atomic<int> start_in_sink{no_result};
std::atomic<int> timeouts{0};
const StopCase* sink_case = nullptr;

void starting_sink(unsigned, const char* line, void*) {
    const std::string text(line);
    if (text == sink_case->timeout_line) ++timeouts;
    if (text == sink_case->thread_stop_line) start_in_sink = sink_case->start();
}

class StartWhileStopped : public EngineReentry, public testing::WithParamInterface<StopCase> {};

TEST_P(StartWhileStopped, FromASinkOnTheStoppedThreadIsRefusedAtOnce) {
    const StopCase& c = GetParam();
    sink_case = &c;
    start_in_sink = no_result;
    timeouts = 0;
    const unsigned threads_before = platform::test_live_thread_count();
    ASSERT_EQ(c.start(), 0);
    ASSERT_EQ(c.status(), 1);
    vesk_set_sink(starting_sink, nullptr);

    c.stop();  // the thread logs its last line, and the sink starts again there

    EXPECT_EQ(start_in_sink.load(), -1);
    EXPECT_EQ(timeouts.load(), 0);  // the stop never waited for the sink
    EXPECT_EQ(c.status(), 0);
    EXPECT_TRUE(detached_threads_wait(5000));
    EXPECT_TRUE(eventually([&] { return platform::test_live_thread_count() == threads_before; }));
    // A start from the host's own thread still works.
    vesk_set_sink(nullptr, nullptr);
    EXPECT_EQ(c.start(), 0);
    EXPECT_EQ(c.status(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartWhileStopped,
                         testing::Values(StopCase{"Play", "ThreadAudioPlay stop. \r\n ",
                                                  "stopAudioPlay WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n",
                                                  start_play, MAUD_stopPlay, play_status},
                                         StopCase{"Capture", "ThreadAudioCapture stop. \r\n",
                                                  "stopAudioCapture WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n",
                                                  start_capture_from_sink, MAUD_stopCapture, capture_status}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zv
