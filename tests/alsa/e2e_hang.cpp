// e2e_hang.cpp - the sound server hangs for five seconds while the engine
// plays or captures: no call of the host's waits a second on it, the play
// queue comes back to where it was, capture keeps its pace and loses nothing
// after the hang, and the time without a device is counted.
#include <signal.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "e2e_support.h"
#include "zuvaVud.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;
using zv::test::load_slack;

constexpr auto hang = 5s;
// The time counted without a device runs from the stall's start to the
// device's first movement after the server goes on, which takes its time on
// a loaded machine.
constexpr auto resume_slack = 3s;

constexpr uint64_t whole_ms(std::chrono::milliseconds d) { return static_cast<uint64_t>(d.count()); }

// The median queue depth the timeline saw between two times (ms since the start).
double median_queue(const std::vector<talk::TimelinePoint>& timeline, double from_ms, double to_ms) {
    std::vector<int64_t> q;
    for (const auto& p : timeline)
        if (p.t_ms >= from_ms && p.t_ms < to_ms) q.push_back(p.queue_blocks);
    if (q.empty()) return -1;
    std::sort(q.begin(), q.end());
    return static_cast<double>(q[q.size() / 2]);
}

struct ResumeServer {
    pid_t pid;
    ~ResumeServer() {
        if (pid > 0) ::kill(pid, SIGCONT);
    }
};

TEST_F(EndToEnd, FiveSecondServerHangNeitherHoldsUpTheHostNorLeavesThePlayQueueHigher) {
    const Frames frames = to_frames(loud_noise(80 * 320, 21));
    Session::Options options;
    options.play = true;
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;

    ResumeServer resume{server_pid()};
    ASSERT_GT(resume.pid, 0);
    const Clock::time_point first = Clock::now();
    const Clock::time_point hang_at = first + 4s;
    const Clock::time_point resume_at = hang_at + hang;
    const Clock::time_point end_at = resume_at + 7s;
    bool hung = false;
    bool resumed = false;
    double longest_insert_ms = 0;
    double longest_status_ms = 0;
    std::thread capture_tried;
    int capture_result = 0;
    double capture_start_ms = 0;
    for (std::size_t k = 0;; ++k) {
        const Clock::time_point due = first + 40ms * k;
        if (due >= end_at) break;
        session.run_until(due);
        if (!hung && Clock::now() >= hang_at) {
            ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
            hung = true;
        }
        if (!resumed && Clock::now() >= resume_at) {
            ASSERT_EQ(::kill(resume.pid, SIGCONT), 0);
            resumed = true;
        }
        Clock::time_point t0 = Clock::now();
        session.insert(frames.payloads[k % frames.payloads.size()].data(), static_cast<uint16_t>(k + 1));
        longest_insert_ms = std::max(longest_insert_ms, ms_between(t0, Clock::now()));
        t0 = Clock::now();
        EXPECT_EQ(MAUD_GetPlayStatus(), 1);
        longest_status_ms = std::max(longest_status_ms, ms_between(t0, Clock::now()));
        if (hung && !resumed && !capture_tried.joinable() && Clock::now() >= hang_at + 1s) {
            // A capture start asks the hung server for a device: refused in
            // time, while the server stays hung for longer than the start's
            // limit. On a thread of its own, as the host's feeding goes on.
            capture_tried = std::thread([&] {
                const Clock::time_point t = Clock::now();
                capture_result = MAUD_startCapture(0);
                capture_start_ms = ms_between(t, Clock::now());
            });
        }
    }
    ASSERT_TRUE(capture_tried.joinable());
    capture_tried.join();
    const talk::SessionStats st = session.stats();
    const std::vector<talk::TimelinePoint> timeline = session.timeline();
    const double t_first = session.play_started_ms();
    const double before = median_queue(timeline, t_first + 2000, t_first + 4000);
    const double after = median_queue(timeline, t_first + 12000, t_first + 16000);
    const auto t0 = Clock::now();
    session.stop();
    const double stop_ms = ms_between(t0, Clock::now());
    std::printf(
        "play queue: %.0f blocks before the hang, %.0f after; longest insert %.1f ms, status %.1f ms; "
        "capture start %.0f ms; play device away %llu ms; stop %.0f ms\n",
        before, after, longest_insert_ms, longest_status_ms, capture_start_ms,
        static_cast<unsigned long long>(st.counters.play_device_away_ms), stop_ms);

    if (std::getenv("ZV_TEST_TRACE") != nullptr) {
        for (std::size_t i = 0; i < timeline.size(); i += 10)
            std::printf("%.0f q=%lld d=%llu x=%llu p=%llu\n", timeline[i].t_ms - t_first,
                        static_cast<long long>(timeline[i].queue_blocks),
                        static_cast<unsigned long long>(timeline[i].doubled),
                        static_cast<unsigned long long>(timeline[i].dropped),
                        static_cast<unsigned long long>(timeline[i].pauses));
        std::printf("jumps %llu underruns %llu\n", static_cast<unsigned long long>(st.counters.play_notify_jumps),
                    static_cast<unsigned long long>(st.counters.play_underruns));
    }
    EXPECT_EQ(capture_result, -2);
    EXPECT_LT(capture_start_ms, ms_of(host_call_budget + load_slack));
    // An insert and a status never wait on the device: what they take is the machine's.
    EXPECT_LT(longest_insert_ms, ms_of(load_slack));
    EXPECT_LT(longest_status_ms, ms_of(load_slack));
    EXPECT_LT(stop_ms, ms_of(host_call_budget + load_slack));
    ASSERT_GE(before, 0);
    EXPECT_LE(std::abs(after - before), 2.0)
        << "the queue did not come back to where it was; pauses " << st.counters.play_pauses << ", notification jumps "
        << st.counters.play_notify_jumps << ", doubled " << st.counters.play_frames_doubled << ", dropped "
        << st.counters.play_frames_dropped << ", underruns " << st.counters.play_underruns;
    EXPECT_EQ(st.counters.play_reopens, 0u) << "a hang is not a lost device";
    EXPECT_GE(st.counters.play_device_away_ms, whole_ms(hang - 500ms));
    EXPECT_LT(st.counters.play_device_away_ms, whole_ms(hang + resume_slack));
    // What the hang left behind (an open given up, a close) ends in the
    // background: give it the time a slow machine needs before the program's
    // end frees libasound's configuration.
    std::this_thread::sleep_for(3s);
}

// Where, after the longest run of silence in `codes` (the clock standing in
// for a hang), the stream starts that runs on unbroken, sample for sample,
// to the end of `spoken`; and where that silence ends. Nullopt when the end
// of `spoken` is not there whole.
struct Resumption {
    std::size_t silence_end;
    std::size_t unbroken_from;
};

std::optional<Resumption> resumption(const std::vector<uint8_t>& codes, const std::vector<uint8_t>& spoken) {
    std::size_t run = 0;
    std::size_t longest = 0;
    std::size_t silence_end = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        run = (codes[i] & 0x7F) == 0x7F ? run + 1 : 0;  // mu-law 0 and -1; loud noise has neither
        if (run > longest) {
            longest = run;
            silence_end = i + 1;
        }
    }
    const std::vector<uint8_t> tail(spoken.end() - std::min<std::size_t>(spoken.size(), 8000), spoken.end());
    const std::optional<std::size_t> at = find_exact(codes, tail);
    if (!at) return std::nullopt;
    std::size_t from = *at;
    std::size_t in_spoken = spoken.size() - tail.size();
    while (from > 0 && in_spoken > 0 && codes[from - 1] == spoken[in_spoken - 1]) {
        --from;
        --in_spoken;
    }
    return Resumption{silence_end, from};
}

// Capture through the same hang, with the microphone speaking all along:
// packets keep their pace while it lasts, the backlog the server hands over
// afterwards is not sent on top of the time the clock stood in for, and what
// the microphone says comes back unbroken right after the hang.
TEST_F(EndToEnd, FiveSecondServerHangKeepsCapturePacketsOnTimeAndComplete) {
    Session::Options options;
    options.capture = true;
    Session session(options);
    const char* what = "";
    ASSERT_EQ(session.start(&what), 0) << what;
    // 1.7 s before the hang and 3.3 s after it.
    const std::vector<int16_t> spoken = loud_noise(5 * 8000, 22);
    MicFeeder mic(scratch_path("mic.raw"), spoken);
    const Clock::time_point started = Clock::now();
    session.run_until(started + 2s);
    const double hang_ms = session.now_ms();
    {
        ResumeServer resume{server_pid()};
        ASSERT_GT(resume.pid, 0);
        ASSERT_EQ(::kill(resume.pid, SIGSTOP), 0);
        session.run_until(Clock::now() + hang);
    }
    const double resume_ms = session.now_ms();
    EXPECT_TRUE(mic.wait_done(10s));
    session.run_until(Clock::now() + 1s);
    const double elapsed_ms = ms_between(started, Clock::now());
    const talk::SessionStats st = session.stats();
    session.stop();

    const std::vector<talk::CapturedPacket> packets = session.packets();
    ASSERT_FALSE(packets.empty());
    std::vector<uint8_t> codes;
    std::size_t out_of_sequence = 0;
    double longest_gap_ms = 0;
    // How many packets ahead of the wall clock the stream runs, before the
    // hang and once the device has settled after it: the hang adds none.
    std::vector<double> ahead_before;
    std::vector<double> ahead_after;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const talk::CapturedPacket& p = packets[i];
        out_of_sequence += p.sequence != static_cast<uint16_t>(i + 1);
        if (i > 0) longest_gap_ms = std::max(longest_gap_ms, p.t_ms - packets[i - 1].t_ms);
        codes.insert(codes.end(), p.payload.begin(), p.payload.end());
        const double ahead = static_cast<double>(i) - p.t_ms / 40;
        if (p.t_ms >= hang_ms - 1200 && p.t_ms < hang_ms - 100) ahead_before.push_back(ahead);
        if (p.t_ms >= resume_ms + 2000 && p.t_ms < resume_ms + 3000) ahead_after.push_back(ahead);
    }
    ASSERT_FALSE(ahead_before.empty());
    ASSERT_FALSE(ahead_after.empty());
    std::sort(ahead_before.begin(), ahead_before.end());
    std::sort(ahead_after.begin(), ahead_after.end());
    const double added = ahead_after[ahead_after.size() / 2] - ahead_before[ahead_before.size() / 2];
    const std::optional<Resumption> back = resumption(codes, codes_of(spoken));
    const double unbroken_after_ms =
        back ? (static_cast<double>(back->unbroken_from) - static_cast<double>(back->silence_end)) / 8 : -1;
    std::printf(
        "capture through a 5 s hang: %zu packets in %.0f ms (%.0f on the clock), %+.1f packets over the hang's "
        "time, the microphone unbroken from %.0f ms after the clock's silence, longest gap %.0f ms, capture "
        "device away %llu ms\n",
        packets.size(), elapsed_ms, elapsed_ms / 40, added, unbroken_after_ms, longest_gap_ms,
        static_cast<unsigned long long>(st.counters.capture_device_away_ms));
    EXPECT_EQ(out_of_sequence, 0u);
    EXPECT_EQ(st.counters.capture_blocks_lost, 0u);
    EXPECT_LT(longest_gap_ms, ms_of(packet_interval + load_slack)) << "packets stopped while the server hung";
    // The packets cover the time once: the clock's stand-in and the backlog do not overlap.
    EXPECT_LE(std::abs(added), 2.0);
    // Whatever the server's own restart leaves at the edge (a moment of its
    // player running dry), the microphone runs on unbroken within 200 ms:
    // no backlog in front of it, nothing cut out of it.
    ASSERT_TRUE(back.has_value()) << "the microphone did not come back whole";
    EXPECT_GE(back->unbroken_from, back->silence_end);
    EXPECT_LE(unbroken_after_ms, 200.0);
    EXPECT_EQ(st.counters.capture_reopens, 0u);
    EXPECT_GE(st.counters.capture_device_away_ms, whole_ms(hang - 500ms));
    std::this_thread::sleep_for(3s);  // as above
}

}  // namespace
}  // namespace zv::alsa_test
