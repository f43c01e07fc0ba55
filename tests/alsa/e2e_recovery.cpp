// e2e_recovery.cpp - the sound server dies while the engine plays: the
// device's trouble is logged, play goes on without a pause, the device comes
// back with the server, and stopping stays bounded.
#include <signal.h>

#include <atomic>
#include <thread>

#include "e2e_support.h"
#include "log_capture.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;
using zv::test::LogCapture;

std::size_t lines_with(const LogCapture& log, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.level == 4 && line.text.find(part) != std::string::npos;
    return n;
}

TEST_F(EndToEnd, ServerKilledDuringPlaybackIsRecoveredAndPlayGoesOn) {
    LogCapture log;
    const Frames frames = to_frames(loud_noise(80 * 320, 13));  // 3.2 s, played round and round
    Session::Options options;
    options.play = true;
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;

    // The host keeps inserting a frame every 40 ms throughout.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        const Clock::time_point first = Clock::now();
        for (std::size_t k = 0; feeding.load(); ++k) {
            session.run_until(first + 40ms * k);
            session.insert(frames.payloads[k % frames.payloads.size()].data(), static_cast<uint16_t>(k + 1));
        }
    });
    auto counters = [] {
        zv_counters c{};
        zv_get_counters_ex(&c, sizeof c);
        return c;
    };
    std::this_thread::sleep_for(1500ms);
    const pid_t pid = server_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return lines_with(log, "alsa playback device [ default ] unavailable") == 1; }));
    std::this_thread::sleep_for(1000ms);  // the cursor runs on the clock meanwhile
    EXPECT_TRUE(start_server());
    EXPECT_TRUE(eventually([&] { return counters().play_reopens == 1; }));

    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    EXPECT_TRUE(recorder.wait_ready());
    std::this_thread::sleep_for(1500ms);
    const std::vector<int16_t> heard = strip_silence(recorder.finish()).samples;
    feeding.store(false);
    feeder.join();
    const zv_counters c = counters();
    const Clock::time_point t0 = Clock::now();
    session.stop();
    const double stop_ms = ms_between(t0, Clock::now());

    EXPECT_EQ(c.play_pauses, 0u) << "play paused while the device was away";
    EXPECT_EQ(lines_with(log, "alsa playback device [ default ] open again after"), 1u);
    EXPECT_TRUE(follows_cyclically(heard, frames.decoded, 8000));
    EXPECT_LT(stop_ms, ms_of(host_call_budget + zv::test::load_slack));
}

}  // namespace
}  // namespace zv::alsa_test
