// e2e_loaded_call.cpp - a 30 s two-way call on a machine whose every core is
// busy: no captured block and no played frame is lost. Run by
// scripts/alsa-under-load.sh, which keeps the machine busy and sets
// ZV_UNDER_LOAD; skipped without it, as it proves nothing on an idle machine.
#include <cstdlib>
#include <thread>

#include "e2e_support.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;

// Where each block of `frames` occurs in `heard`, each after the one before
// (a frame written twice is found once); the first block not found, or
// frames.size() when all are there in order.
std::size_t frames_in_order(const std::vector<int16_t>& heard, const std::vector<int16_t>& decoded) {
    std::size_t at = 0;
    const std::size_t blocks = decoded.size() / talk::block_samples;
    for (std::size_t k = 0; k < blocks; ++k) {
        const int16_t* block = decoded.data() + k * talk::block_samples;
        bool found = false;
        for (; at + talk::block_samples <= heard.size(); ++at) {
            if (heard[at] == block[0] && std::equal(block, block + talk::block_samples, heard.begin() + at)) {
                at += talk::block_samples;
                found = true;
                break;
            }
        }
        if (!found) return k;
    }
    return blocks;
}

TEST_F(EndToEnd, ThirtySecondDuplexCallOnABusyMachineLosesNoBlockAndNoFrame) {
    if (std::getenv("ZV_UNDER_LOAD") == nullptr) GTEST_SKIP() << "run by scripts/alsa-under-load.sh";
    constexpr std::size_t call_frames = 750;  // 30 s
    const Frames played = to_frames(loud_noise(call_frames * talk::block_samples, 31));
    const std::vector<int16_t> spoken = loud_noise(call_frames * talk::block_samples, 32);
    const std::vector<int16_t> spoken_decoded = to_frames(spoken).decoded;

    SpeakerRecorder recorder(scratch_path("speaker.raw"));
    ASSERT_TRUE(recorder.wait_ready());
    Session::Options options;
    options.play = options.capture = true;
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;
    MicFeeder mic(scratch_path("mic.raw"), spoken);

    const Clock::time_point first = Clock::now();
    for (std::size_t k = 0; k < played.payloads.size(); ++k) {
        session.run_until(first + 40ms * k);
        session.insert(played.payloads[k].data(), static_cast<uint16_t>(k + 1));
    }
    EXPECT_TRUE(mic.wait_done(15s));
    session.run_until(Clock::now() + 1s);  // the last captured blocks arrive
    session.finish();
    run_until_played_out(session);
    std::this_thread::sleep_for(300ms);
    const talk::SessionStats st = session.stats();
    session.stop();
    const std::vector<int16_t> heard = strip_silence(recorder.finish()).samples;

    const std::vector<talk::CapturedPacket> packets = session.packets();
    std::vector<int16_t> captured;
    std::size_t out_of_sequence = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        out_of_sequence += packets[i].sequence != static_cast<uint16_t>(i + 1);
        talk::Block b;
        ASSERT_TRUE(talk::decode_payload(packets[i].payload, &b));
        captured.insert(captured.end(), b.begin(), b.end());
    }
    const zv_counters& c = st.counters;
    const std::size_t played_in_order = frames_in_order(heard, played.decoded);
    std::printf(
        "loaded call: %zu packets, %llu capture blocks lost, %zu out of sequence; %llu frames inserted, "
        "%zu of %zu heard in order, %llu doubled, %llu dropped, %llu pauses; %llu underruns, %llu overruns, "
        "%llu + %llu reopenings, %llu + %llu ms without a device\n",
        packets.size(), static_cast<unsigned long long>(c.capture_blocks_lost), out_of_sequence,
        static_cast<unsigned long long>(st.inserted), played_in_order, played.payloads.size(),
        static_cast<unsigned long long>(c.play_frames_doubled), static_cast<unsigned long long>(c.play_frames_dropped),
        static_cast<unsigned long long>(c.play_pauses), static_cast<unsigned long long>(c.play_underruns),
        static_cast<unsigned long long>(c.capture_overruns), static_cast<unsigned long long>(c.play_reopens),
        static_cast<unsigned long long>(c.capture_reopens), static_cast<unsigned long long>(c.play_device_away_ms),
        static_cast<unsigned long long>(c.capture_device_away_ms));

    // Capture: every block sent, in sequence, and the whole microphone signal
    // in them, sample for sample (silence around or inside it aside).
    EXPECT_GE(packets.size(), call_frames);
    EXPECT_EQ(c.capture_blocks_lost, 0u);
    EXPECT_EQ(out_of_sequence, 0u);
    EXPECT_TRUE(find_exact(strip_silence(captured).samples, spoken_decoded).has_value())
        << "the microphone signal did not come back whole";
    // Play: every frame taken, none dropped, and each one heard, in order.
    EXPECT_EQ(st.inserted, played.payloads.size());
    EXPECT_EQ(st.refused, 0u);
    EXPECT_TRUE(st.drained);
    EXPECT_EQ(c.play_frames_dropped, 0u);
    EXPECT_EQ(played_in_order, played.payloads.size()) << "frame " << played_in_order << " was not heard";
    // A busy machine is not a lost device.
    EXPECT_EQ(c.play_reopens, 0u);
    EXPECT_EQ(c.capture_reopens, 0u);
}

}  // namespace
}  // namespace zv::alsa_test
