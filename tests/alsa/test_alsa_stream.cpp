// test_alsa_stream.cpp - the sound layer on the ALSA backend against the
// sandbox server: what is played reaches the speaker sample for sample, what
// the microphone hears lands in the capture buffer, and notifications keep
// the device's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "alsa_buffers.h"
#include "device_counters.h"
#include "pcm_signal.h"
#include "sandbox.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AlsaStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_SANDBOX();
        reset_device_counters();
    }
    ScopedEnv backend_{"ZV_SOUND_BACKEND", "alsa"};
};

// Waits until the play cursor has passed `offset` (it starts at 0).
bool cursor_passes(const PlayBuffer& play, uint32_t offset, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (play.cursor() >= offset) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(AlsaStreamTest, PlayedSignalReachesTheSpeakerBitExactAndInOrder) {
    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    ASSERT_TRUE(recorder.wait_ready());

    PlayBuffer play;
    ASSERT_EQ(play.result(), SND_OK);
    ASSERT_EQ(play_backend(), "alsa");
    const std::vector<int16_t> signal = nonzero_noise(16000, 1);  // 2 s, the rest of the buffer silent
    ASSERT_TRUE(play.write(0, as_bytes(signal)));
    ASSERT_EQ(play.buffer()->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_TRUE(cursor_passes(play, 32000 + 8000, 10s));
    play.buffer()->Stop();
    std::this_thread::sleep_for(300ms);  // the device's own buffer drains
    const std::vector<int16_t> recording = recorder.finish();

    const Stripped heard = strip_silence(recording);
    ASSERT_EQ(heard.samples.size(), signal.size()) << "samples lost or added";
    EXPECT_TRUE(heard.samples == signal) << "the speaker did not get the signal sample for sample";
    // A silent gap inside the signal is an underrun; each must have been counted.
    EXPECT_LE(heard.gaps, device_counters().play_underruns);
}

TEST_F(AlsaStreamTest, MicrophoneSignalLandsInTheCaptureBufferBitExact) {
    CaptureBuffer capture;
    ASSERT_EQ(capture.result(), SND_OK);
    ASSERT_EQ(capture_backend(), "alsa");
    ASSERT_EQ(capture.buffer()->Start(SNDCBSTART_LOOPING), SND_OK);

    std::vector<int16_t> captured;
    capture.read_blocks(200ms, &captured);                        // capture is under way before the signal starts
    const std::vector<int16_t> signal = nonzero_noise(12000, 2);  // 1.5 s
    MicFeeder feeder(scratch_path("mic.raw"), signal);
    capture.read_blocks(2500ms, &captured);
    EXPECT_TRUE(feeder.wait_done(10s));
    capture.read_blocks(300ms, &captured);

    const Stripped got = strip_silence(captured);
    EXPECT_EQ(device_counters().capture_overruns, 0u);
    ASSERT_EQ(got.samples.size(), signal.size()) << "samples lost or added";
    EXPECT_EQ(got.gaps, 0u);
    EXPECT_TRUE(got.samples == signal) << "the capture buffer did not get the signal sample for sample";
}

// The intervals the buffers' geometry sets: ten notifications round the play
// buffer, one per capture block.
constexpr double play_notify_ms = 1000.0 * testing::play_step / testing::engine_format.nAvgBytesPerSec;
constexpr double capture_notify_ms = 1000.0 * testing::block / testing::engine_format.nAvgBytesPerSec;
// The first or last notification may be seen late on a busy machine, which
// moves the mean over a few seconds by up to a tenth of an interval.
constexpr double pace_slack = 0.1;

// Mean interval between consecutive entries, in ms.
double mean_interval_ms(const std::vector<Clock::time_point>& times) {
    if (times.size() < 2) return 0;
    return std::chrono::duration<double, std::milli>(times.back() - times.front()).count() /
           static_cast<double>(times.size() - 1);
}

// Waits for the notifications of `events` in turn, from index `first`, for
// `duration`; the times each was seen.
std::vector<Clock::time_point> notification_times(const Events& events, std::size_t first,
                                                  std::chrono::milliseconds duration) {
    std::vector<Clock::time_point> times;
    const auto end = Clock::now() + duration;
    std::size_t next = first;
    while (Clock::now() < end) {
        if (platform::wait_event(events[next], 50) != platform::WaitResult::signalled) continue;
        times.push_back(Clock::now());
        next = (next + 1) % events.size();
    }
    return times;
}

TEST_F(AlsaStreamTest, PlayNotificationsComeEveryTenBlocks) {
    PlayBuffer play;
    ASSERT_EQ(play.result(), SND_OK);
    ASSERT_EQ(play.buffer()->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    const auto times = notification_times(play.events(), 1, 4500ms);
    ASSERT_GE(times.size(), 8u);
    EXPECT_NEAR(mean_interval_ms(times), play_notify_ms, play_notify_ms * pace_slack);
}

TEST_F(AlsaStreamTest, CaptureNotificationsComeEveryBlock) {
    CaptureBuffer capture;
    ASSERT_EQ(capture.result(), SND_OK);
    ASSERT_EQ(capture.buffer()->Start(SNDCBSTART_LOOPING), SND_OK);
    const auto times = notification_times(capture.events(), 1, 2000ms);
    ASSERT_GE(times.size(), 40u);
    EXPECT_NEAR(mean_interval_ms(times), capture_notify_ms, capture_notify_ms * pace_slack);
}

TEST_F(AlsaStreamTest, StoppedBuffersNeitherMoveNorNotify) {
    PlayBuffer play;
    CaptureBuffer capture;
    ASSERT_EQ(play.result(), SND_OK);
    ASSERT_EQ(capture.result(), SND_OK);
    std::this_thread::sleep_for(300ms);  // both streams run on the device meanwhile
    EXPECT_EQ(play.cursor(), 0u);
    uint32_t at = 1;
    capture.buffer()->GetCurrentPosition(&at, nullptr);
    EXPECT_EQ(at, 0u);
    EXPECT_TRUE(play.events().take().empty());
    EXPECT_TRUE(capture.events().take().empty());
}

}  // namespace
}  // namespace zv::alsa_test
