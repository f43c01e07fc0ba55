// Fault sweep over the starts: the 1st, 2nd, 3rd ... sound layer call a start
// makes fails, whatever its kind, until a start runs with no call failed.
// Each failed start returns its code, logs the line of the step that failed
// and leaves nothing alive; the step lists below are written out on purpose,
// so that a new call in a start shows up here.
#include <gtest/gtest.h>
#include <ostream>

#include <cstdio>
#include <string>
#include <vector>

#include "detached_threads.h"
#include "engine_fixture.h"
#include "log_capture.h"
#include "module.h"
#include "platform.h"
#include "test_control.h"
#include "zuvaVud.h"

namespace zv {
namespace {

namespace control = sound::control;
using control::Op;
using test::LogCapture;
using test::LogLine;

constexpr int32_t fault = sound::SNDERR_GENERIC;

struct Step {
    Op op;
    const char* line;  // printf format of the line, with the fault's code
};

const Step play_steps[] = {
    {Op::sound_create, "dsound_create DirectSoundCreate8 fail [ hr==%d ]\r\n"},
    {Op::sound_set_cooperative_level, "dsound_create SetCooperativeLevel fail [ hr==%d ]\r\n"},
    {Op::sound_create_sound_buffer, "MAUD dsound_create CreateSoundBuffer primary fail [ hr==%d ]\r\n"},
    {Op::sound_create_sound_buffer, "dsound_create CreateSoundBuffer fail [ hr==%d ]\r\n"},
    {Op::buffer_query_interface, "MAUD dsound_create IID_IDirectSoundNotify8 fail [ hr==%x ]\r\n"},
    {Op::notify_set_notification_positions, "dsound_create SetNotificationPositions fail [ hr==0x%x ]\r\n"},
    {Op::buffer_set_format, "dsound_create SetFormat failed, [hr==0x%08x] \r\n"},
};

const Step capture_steps[] = {
    {Op::sound_capture_create, "dscapture_create DirectSoundCaptureCreate8 fail [ hr==%d ]\r\n"},
    {Op::capture_create_capture_buffer, "CreateCaptureBuffer fail [ hr==%d ]\r\n"},
    {Op::capture_buffer_query_interface, "dscapture_create IID_IDirectSoundCaptureBuffer8 fail [ hr==0x%x ]\r\n"},
    {Op::capture_buffer_query_interface, "dscapture_create IID_IDirectSoundNotify fail [ hr==0x%x ]\r\n"},
    {Op::notify_set_notification_positions, "dscapture_create SetNotificationPositions fail [ hr==0x%x ]\r\n"},
};

std::string line_of(const Step& step) {
    char line[256];
    std::snprintf(line, sizeof line, step.line, fault);
    return line;
}

// The op of the one call that a rule failed, from the journal.
Op failed_op() {
    for (const auto& call : control::journal())
        if (call.result == fault) return call.op;
    return Op::count_;
}

struct Direction {
    const char* name;
    int (*start)();
    void (*stop)();
    int (*status)();
    std::vector<Step> steps;
    std::vector<LogLine> (*expected_log)(const Step& step);
};
void PrintTo(const Direction& d, std::ostream* out) { *out << d.name; }

const Direction directions[] = {
    {"play",
     [] { return MAUD_startPlay(); },
     [] { MAUD_stopPlay(); },
     [] { return MAUD_GetPlayStatus(); },
     {std::begin(play_steps), std::end(play_steps)},
     [](const Step& step) {
         return std::vector<LogLine>{{4, line_of(step)}, {4, "MAUD_init dsound create fail. \r\n"}};
     }},
    {"capture",
     [] { return MAUD_startCapture(7); },
     [] { MAUD_stopCapture(); },
     [] { return MAUD_GetCpatureStatus(nullptr); },
     {std::begin(capture_steps), std::end(capture_steps)},
     [](const Step& step) {
         return std::vector<LogLine>{{4, line_of(step)}};
     }},
};

class StartFaultSweep : public test::EngineFixture<testing::TestWithParam<Direction>> {
protected:
    void SetUp() override {
        threads_before_ = platform::test_live_thread_count();
        EngineFixture::SetUp();
    }

    LogCapture log_;
    unsigned threads_before_ = 0;
};

TEST_P(StartFaultSweep, EachFailedCallEndsTheStartWithItsCodeAndLineAndNothingAlive) {
    const Direction& d = GetParam();
    std::size_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        control::reset();
        control::force_backend(control::BackendChoice::manual);
        log_.clear();
        control::fail_any_call(static_cast<uint32_t>(n), fault);
        const int result = d.start();
        if (control::faults_injected() == 0) {
            // The start made fewer than n calls: it ran with no fault.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(d.status(), 1);
            d.stop();
            break;
        }
        ASSERT_LE(n, d.steps.size()) << "a start makes more calls than the steps listed";
        const Step& step = d.steps[n - 1];
        EXPECT_EQ(result, -2);
        EXPECT_EQ(failed_op(), step.op) << control::op_name(failed_op());
        EXPECT_EQ(log_.lines(), d.expected_log(step));
        EXPECT_EQ(d.status(), 0);
        EXPECT_EQ(control::live_objects(), live_before());
        EXPECT_EQ(platform::test_live_thread_count(), threads_before_);
    }
    EXPECT_EQ(n, d.steps.size() + 1);
    EXPECT_EQ(control::live_objects(), live_before());
}

INSTANTIATE_TEST_SUITE_P(Starts, StartFaultSweep, testing::ValuesIn(directions),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zv
