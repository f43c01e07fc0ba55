// test_alsa_recovery.cpp - the ALSA backend when the device misbehaves: an
// xrun is recovered and counted with nothing played lost; a server that dies
// is logged, the cursor runs on the clock and the device is opened again once
// it is back; a server that hangs is a stall that keeps the streams; closing
// and opening never wait on it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <string>
#include <thread>

#include "alsa_buffers.h"
#include "alsa_pcm.h"
#include "device_counters.h"
#include "log_capture.h"
#include "pcm_signal.h"
#include "real_time.h"
#include "sandbox.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sound::alsa::close_wait;
using sound::alsa::probe_timeout;
using zv::test::elapsed_since;
using zv::test::load_slack;
using zv::test::LogCapture;

// Between notifications while the cursor runs: a play buffer's ten
// positions, a capture buffer's 640-byte blocks.
constexpr auto play_notify_interval = 400ms;
constexpr auto capture_notify_interval = 40ms;

// Lines at level 4 that contain `part`.
std::size_t lines_with(const LogCapture& log, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.level == 4 && line.text.find(part) != std::string::npos;
    return n;
}

std::string dump(const LogCapture& log) {
    std::string all;
    for (const auto& line : log.lines()) all += std::to_string(line.level) + ": " + line.text;
    return all;
}

class AlsaRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_SANDBOX();
        reset_device_counters();
    }
    void TearDown() override {
        // Whatever a test did to the server, the next one finds it up.
        if (const pid_t pid = server_pid(); pid > 0) ::kill(pid, SIGCONT);
        if (!sandbox_reachable()) {
            EXPECT_TRUE(start_server());
        }
        // Opens and closes given up on finish once the server answers.
        EXPECT_TRUE(eventually([] { return sound::alsa::pcm_threads_busy() == 0; }));
    }
    // True once `n` notifications have fired, counted across all events,
    // within the time they take at `interval` and the machine's slack.
    static bool notified(const Events& events, std::size_t n, std::chrono::milliseconds interval) {
        std::size_t seen = 0;
        const auto end = Clock::now() + interval * n + load_slack;
        while (seen < n && Clock::now() < end) {
            seen += events.take().size();
            std::this_thread::sleep_for(10ms);
        }
        return seen >= n;
    }

    ScopedEnv backend_{"ZV_SOUND_BACKEND", "alsa"};
    LogCapture log_;
};

// Stops this whole process for `ms` from outside, so that the device runs dry
// (playback) or overflows (capture) while no thread of ours can run. The
// child makes only async-signal-safe calls, as it must after a fork from a
// threaded process.
void freeze_process(int ms) {
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::kill(self, SIGSTOP);
        const timespec pause{ms / 1000, (ms % 1000) * 1'000'000L};
        ::nanosleep(&pause, nullptr);
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

TEST_F(AlsaRecoveryTest, UnderrunIsRecoveredCountedAndLosesNothingPlayed) {
    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    ASSERT_TRUE(recorder.wait_ready());
    PlayBuffer play;
    ASSERT_EQ(play.result(), SND_OK);
    const std::vector<int16_t> signal = nonzero_noise(16000, 3);
    ASSERT_TRUE(play.write(0, as_bytes(signal)));
    ASSERT_EQ(play.buffer()->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_TRUE(eventually([&] { return play.cursor() >= 8000; }));
    freeze_process(800);  // longer than a device may stay silent before it counts as gone
    ASSERT_TRUE(eventually([&] { return play.cursor() >= 40000; }));
    play.buffer()->Stop();
    std::this_thread::sleep_for(300ms);
    const Stripped heard = strip_silence(recorder.finish());

    EXPECT_GE(device_counters().play_underruns, 1u);
    EXPECT_GE(lines_with(log_, "alsa playback underrun on [ default ], recovered"), 1u) << dump(log_);
    EXPECT_EQ(lines_with(log_, "unavailable"), 0u) << dump(log_);
    EXPECT_EQ(device_counters().play_reopens, 0u);
    // The underrun shows as silence inside the signal, and only as that.
    EXPECT_GE(heard.gaps, 1u);
    EXPECT_LE(heard.gaps, device_counters().play_underruns);
    ASSERT_EQ(heard.samples.size(), signal.size());
    EXPECT_TRUE(heard.samples == signal);
}

// Through the sound server a stalled reader gets the backlog afterwards: no
// overrun, no sample lost, and the stall is not taken for a lost device.
TEST_F(AlsaRecoveryTest, CaptureCatchesUpAfterTheProcessStalls) {
    CaptureBuffer capture;
    ASSERT_EQ(capture.result(), SND_OK);
    ASSERT_EQ(capture.buffer()->Start(SNDCBSTART_LOOPING), SND_OK);
    std::vector<int16_t> captured;
    ASSERT_GE(capture.read_blocks(200ms, &captured), 2u);
    const std::vector<int16_t> signal = nonzero_noise(16000, 4);
    MicFeeder feeder(scratch_path("mic.raw"), signal);
    capture.read_blocks(700ms, &captured);
    freeze_process(1000);  // past the stall limit, and well inside the capture ring
    capture.read_blocks(2000ms, &captured);
    const Stripped got = strip_silence(captured);

    EXPECT_EQ(lines_with(log_, "unavailable"), 0u) << dump(log_);
    EXPECT_EQ(device_counters().capture_reopens, 0u);
    EXPECT_EQ(got.gaps, 0u);
    ASSERT_EQ(got.samples.size(), signal.size());
    EXPECT_TRUE(got.samples == signal);
}

// Sends SIGCONT to a stopped server when the scope ends, whatever happened.
struct ResumeServer {
    pid_t pid;
    ~ResumeServer() {
        if (pid > 0) ::kill(pid, SIGCONT);
    }
};

TEST_F(AlsaRecoveryTest, KilledServerIsLoggedRunsOnTheClockAndIsReopenedWhenBack) {
    PlayBuffer play;
    CaptureBuffer capture;
    ASSERT_EQ(play.result(), SND_OK);
    ASSERT_EQ(capture.result(), SND_OK);
    const std::vector<int16_t> looped = nonzero_noise(testing::play_bytes / 2, 5);
    ASSERT_TRUE(play.write(0, as_bytes(looped)));
    ASSERT_EQ(play.buffer()->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_EQ(capture.buffer()->Start(SNDCBSTART_LOOPING), SND_OK);
    ASSERT_TRUE(notified(play.events(), 1, play_notify_interval));

    const pid_t pid = server_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        return lines_with(log_, "alsa playback device [ default ] unavailable") == 1 &&
               lines_with(log_, "alsa capture device [ default ] unavailable") == 1;
    })) << dump(log_);
    // The clock keeps the pace while the device is away.
    play.events().take();
    EXPECT_TRUE(notified(play.events(), 1, play_notify_interval));
    capture.events().take();
    EXPECT_TRUE(notified(capture.events(), 5, capture_notify_interval));

    ASSERT_TRUE(start_server());
    ASSERT_TRUE(eventually([&] {
        const DeviceCounters c = device_counters();
        return c.play_reopens == 1 && c.capture_reopens == 1;
    })) << dump(log_);
    EXPECT_EQ(lines_with(log_, "alsa playback device [ default ] open again after"), 1u) << dump(log_);
    EXPECT_EQ(lines_with(log_, "alsa capture device [ default ] open again after"), 1u) << dump(log_);

    // Both carry on through the new server, sample for sample.
    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    ASSERT_TRUE(recorder.wait_ready());
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(follows_cyclically(strip_silence(recorder.finish()).samples, looped));

    // What the microphone hears lands in the ring, sample for sample.
    const std::vector<int16_t> spoken = nonzero_noise(4000, 6);
    MicFeeder feeder(scratch_path("mic.raw"), spoken);
    EXPECT_TRUE(feeder.wait_done(10s));
    std::this_thread::sleep_for(300ms);
    std::vector<int16_t> ring = capture.snapshot();
    ring.insert(ring.end(), ring.begin(), ring.end());  // the signal may wrap round the end
    EXPECT_TRUE(find_exact(ring, spoken).has_value());

    const Clock::time_point t0 = Clock::now();
    play.release();
    capture.release();
    EXPECT_LT(elapsed_since(t0), 2 * close_wait + load_slack);
}

// A server that hangs reports no error: the streams stay open and the cursors
// run on the clock until it answers again, when both carry on with the same
// streams. The time on the clock is counted.
TEST_F(AlsaRecoveryTest, HungServerIsAStallTheStreamsStayOpenAndCarryOn) {
    PlayBuffer play;
    CaptureBuffer capture;
    ASSERT_EQ(play.result(), SND_OK);
    ASSERT_EQ(capture.result(), SND_OK);
    const std::vector<int16_t> looped = nonzero_noise(testing::play_bytes / 2, 7);
    ASSERT_TRUE(play.write(0, as_bytes(looped)));
    ASSERT_EQ(play.buffer()->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_EQ(capture.buffer()->Start(SNDCBSTART_LOOPING), SND_OK);
    ASSERT_TRUE(notified(capture.events(), 5, capture_notify_interval));

    constexpr auto hang = 5000ms;
    {
        const ResumeServer resume{server_pid()};
        ASSERT_GT(resume.pid, 0);
        ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
        const Clock::time_point hung = Clock::now();
        ASSERT_TRUE(eventually([&] {
            return lines_with(log_, "alsa playback device [ default ] moved nothing for") == 1 &&
                   lines_with(log_, "alsa capture device [ default ] moved nothing for") == 1;
        })) << dump(log_);
        // The clock keeps the pace while the server hangs.
        play.events().take();
        EXPECT_TRUE(notified(play.events(), 1, play_notify_interval));
        capture.events().take();
        EXPECT_TRUE(notified(capture.events(), 5, capture_notify_interval));
        std::this_thread::sleep_for(hang - (Clock::now() - hung));
    }
    ASSERT_TRUE(eventually([&] {
        return lines_with(log_, "alsa playback device [ default ] moving again after") == 1 &&
               lines_with(log_, "alsa capture device [ default ] moving again after") == 1;
    })) << dump(log_);
    EXPECT_EQ(lines_with(log_, "unavailable"), 0u) << dump(log_);
    const DeviceCounters c = device_counters();
    EXPECT_EQ(c.play_reopens, 0u);
    EXPECT_EQ(c.capture_reopens, 0u);
    // Counted from the stall's start, a quarter of a second into the hang,
    // to the device's first movement after it; the server takes its time
    // to answer again.
    const auto away_least = std::chrono::nanoseconds(hang - 500ms).count();
    const auto away_most = std::chrono::nanoseconds(hang + hang).count();
    EXPECT_GE(c.play_away_ns, away_least);
    EXPECT_GE(c.capture_away_ns, away_least);
    EXPECT_LT(c.play_away_ns, away_most);
    EXPECT_LT(c.capture_away_ns, away_most);

    // The same streams carry on, sample for sample.
    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    ASSERT_TRUE(recorder.wait_ready());
    std::this_thread::sleep_for(1000ms);
    EXPECT_TRUE(follows_cyclically(strip_silence(recorder.finish()).samples, looped));
    const std::vector<int16_t> spoken = nonzero_noise(4000, 8);
    MicFeeder feeder(scratch_path("mic.raw"), spoken);
    EXPECT_TRUE(feeder.wait_done(10s));
    std::this_thread::sleep_for(300ms);
    std::vector<int16_t> ring = capture.snapshot();
    ring.insert(ring.end(), ring.begin(), ring.end());  // the signal may wrap round the end
    EXPECT_TRUE(find_exact(ring, spoken).has_value());
    EXPECT_EQ(device_counters().play_away_ns, c.play_away_ns) << "the clock ran after the device moved again";
}

// While the server hangs, neither closing a stream nor asking for a new
// device waits on it for as long as a second.
TEST_F(AlsaRecoveryTest, HungServerNeverHoldsUpACloseOrAnOpen) {
    PlayBuffer play;
    CaptureBuffer capture;
    ASSERT_EQ(play.result(), SND_OK);
    ASSERT_EQ(capture.result(), SND_OK);
    ASSERT_EQ(play.buffer()->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_EQ(capture.buffer()->Start(SNDCBSTART_LOOPING), SND_OK);
    ASSERT_TRUE(notified(capture.events(), 5, capture_notify_interval));

    // The server stays stopped to the end of the test: a step that waited
    // on it would never end.
    const ResumeServer resume{server_pid()};
    ASSERT_GT(resume.pid, 0);
    ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] {
        return lines_with(log_, "alsa playback device [ default ] moved nothing for") == 1 &&
               lines_with(log_, "alsa capture device [ default ] moved nothing for") == 1;
    })) << dump(log_);

    Clock::time_point t0 = Clock::now();
    play.release();
    EXPECT_LT(elapsed_since(t0), close_wait + load_slack);
    t0 = Clock::now();
    capture.release();
    EXPECT_LT(elapsed_since(t0), close_wait + load_slack);

    // Asking for a new device does not hang either: it is refused in time.
    for (int round = 0; round < 2; ++round) {
        t0 = Clock::now();
        PlayBuffer again;
        EXPECT_EQ(again.result(), SNDERR_NODRIVER);
        EXPECT_LT(elapsed_since(t0), probe_timeout + load_slack);
    }
    EXPECT_EQ(lines_with(log_, "sound ALSA playback device unavailable [ default: snd_pcm_open: no answer"), 2u)
        << dump(log_);

    ::kill(resume.pid, SIGCONT);
    // The attempts given up end once the server answers, and close what they opened.
    EXPECT_TRUE(eventually([] { return sound::alsa::pcm_threads_busy() == 0; }));
}

}  // namespace
}  // namespace zv::alsa_test
