// e2e_loopback.cpp - a call through a jittery, lossy network: no pause once
// playback runs, and every frame accounted for.
#include "e2e_support.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;

TEST_F(EndToEnd, LoopbackThroughJitterAndLossNeverPausesAndAccountsForEveryFrame) {
    Session::Options options;
    options.play = options.capture = options.loopback = true;
    options.network = talk::NetworkConfig{20, 60, 2, 7};
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;
    session.run_until(Clock::now() + 10s);
    session.finish();
    const talk::SessionStats st = session.stats();
    session.stop();

    const zv_counters& c = st.counters;
    const uint64_t captured = session.packet_count();
    std::printf(
        "captured %llu, lost %llu, inserted %llu, refused %llu; blocks %llu, doubled %llu, dropped %llu, "
        "pauses %llu (%llu while fed)\n",
        static_cast<unsigned long long>(captured), static_cast<unsigned long long>(session.network().lost()),
        static_cast<unsigned long long>(st.inserted), static_cast<unsigned long long>(st.refused),
        static_cast<unsigned long long>(c.play_blocks_written), static_cast<unsigned long long>(c.play_frames_doubled),
        static_cast<unsigned long long>(c.play_frames_dropped), static_cast<unsigned long long>(c.play_pauses),
        static_cast<unsigned long long>(st.pauses_while_fed));
    EXPECT_GE(captured, 240u);
    EXPECT_GE(session.network().lost(), 1u);
    EXPECT_EQ(st.pauses_while_fed, 0u) << "playback paused while frames kept coming";
    // Every packet captured was sent, and every one sent was lost or inserted.
    EXPECT_EQ(c.capture_packets_sent, captured);
    EXPECT_EQ(session.network().sent(), captured);
    EXPECT_EQ(session.network().lost() + st.inserted + st.refused, captured);
    EXPECT_EQ(st.refused, 0u);
    // Every frame inserted was taken, and written once, twice or not at all.
    EXPECT_TRUE(st.drained);
    EXPECT_EQ(talk::frames_taken(c), st.inserted);
}

}  // namespace
}  // namespace zv::alsa_test
