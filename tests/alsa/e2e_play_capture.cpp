// e2e_play_capture.cpp - what the host inserts is what the speaker plays, and
// what the microphone hears is what the host's packets carry.
#include <thread>

#include "e2e_support.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;

TEST_F(EndToEnd, InsertedFramesReachTheSpeakerExactlyAsDecodedAndInOrder) {
    const Frames frames = to_frames(loud_noise(5 * 8000, 11));  // 125 frames
    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    ASSERT_TRUE(recorder.wait_ready());
    const Clock::time_point recording_from = Clock::now();

    Session::Options options;
    options.play = true;
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;
    const Clock::time_point first = Clock::now();
    for (std::size_t k = 0; k < frames.payloads.size(); ++k) {
        session.run_until(first + 40ms * k);
        session.insert(frames.payloads[k].data(), static_cast<uint16_t>(k + 1));
    }
    session.finish();
    run_until_played_out(session);
    std::this_thread::sleep_for(200ms);
    const talk::SessionStats st = session.stats();
    session.stop();
    const std::vector<int16_t> recording = recorder.finish();

    EXPECT_EQ(st.inserted, frames.payloads.size());
    EXPECT_EQ(st.counters.play_frames_doubled, 0u);
    EXPECT_EQ(st.counters.play_frames_dropped, 0u);
    EXPECT_EQ(st.pauses_while_fed, 0u);
    // Silence an underrun put in is allowed only when it was counted.
    const Stripped heard = strip_silence(recording);
    const auto at = find_exact(heard.samples, frames.decoded);
    ASSERT_TRUE(at.has_value()) << "the decoded frames are not in the recording, in order, sample for sample";
    const auto in_raw = find_exact(recording, frames.decoded);
    if (!in_raw) {
        EXPECT_GE(st.counters.play_underruns, 1u) << "silence inside the signal without an underrun";
    } else {
        const double delay_ms = static_cast<double>(*in_raw) / 8.0 - ms_between(recording_from, first);
        std::printf("insert-to-sink delay: %.0f ms (first frame inserted to its first sample at the sink)\n", delay_ms);
        ::testing::Test::RecordProperty("insert_to_sink_ms", static_cast<int>(delay_ms));
    }
}

TEST_F(EndToEnd, MicrophoneSignalComesBackAsItsMuLawCodesBlockAfterBlockEvery40Ms) {
    const std::vector<int16_t> spoken = loud_noise(4 * 8000, 12);
    const std::vector<uint8_t> expected = codes_of(spoken);

    Session::Options options;
    options.capture = true;
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;
    session.run_until(Clock::now() + 1s);
    MicFeeder feeder(scratch_path("mic.raw"), spoken);
    session.run_until(Clock::now() + 9s);
    EXPECT_TRUE(feeder.wait_done(5s));
    session.stop();

    const std::vector<talk::CapturedPacket> packets = session.packets();
    ASSERT_GE(packets.size(), 240u);
    std::vector<uint8_t> codes;
    std::vector<double> times;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].sequence, static_cast<uint16_t>(i + 1)) << "packet " << i;
        codes.insert(codes.end(), packets[i].payload.begin(), packets[i].payload.end());
        times.push_back(packets[i].t_ms);
    }
    // Contiguous and exact: no block missing, stale or repeated while it spoke.
    EXPECT_TRUE(find_exact(codes, expected).has_value());
    const talk::IntervalStats iv = talk::interval_stats(times);
    // The first and last packet's times may each be a scheduling delay off;
    // over ten seconds of packets that moves the mean by up to this.
    constexpr double pace_slack_ms = 1.0;
    EXPECT_NEAR(iv.mean_ms, ms_of(packet_interval), pace_slack_ms);
    std::printf("capture packet interval over %.1f s: mean %.2f ms, sd %.2f ms, min %.1f, max %.1f\n",
                (times.back() - times.front()) / 1000, iv.mean_ms, iv.sd_ms, iv.min_ms, iv.max_ms);
}

}  // namespace
}  // namespace zv::alsa_test
