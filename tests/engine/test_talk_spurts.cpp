// Talk spurts on the manual backend: the host sends one frame per 40 ms tick
// and the device plays one block per tick, then the host falls silent for a
// while. What the speaker hears is checked block by block.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "test_playback_support.h"

namespace zv::test {
namespace {

constexpr uint32_t block_bytes = 640;

// Which frame code a played block holds; silence; or something else.
constexpr int heard_silence = -1;
constexpr int heard_unknown = -2;

// The play thread's 20 ms pace is what these spurts wait for. It runs on a
// driven clock that moves only while the host waits for an effect, one pace at
// a time, each let settle: the clock cannot run ahead of a loaded machine's
// host (a scaled one could, past the short pre-roll's wait among others).
class TalkSpurts : public PlaybackTest {
protected:
    void SetUp() override {
        platform::test_clock::use_driven();
        PlaybackTest::SetUp();
        for (int code = 0; code < 256; ++code)
            if (code != 0x7F && code != 0xFF)  // both decode to silence
                codes_of_.emplace(decoded_code(static_cast<uint8_t>(code)), code);
        ASSERT_EQ(MAUD_startPlay(), 0);
        ASSERT_TRUE(platform::test_clock::settle(1));
    }

    // Lets the play thread's paces pass, one at a time, until `done` holds.
    static bool paced(const std::function<bool()>& done, int paces = 100) {
        for (int k = 0; k < paces; ++k) {
            if (done()) return true;
            platform::test_clock::advance_ms(20);
            if (!platform::test_clock::settle(1)) return false;
        }
        return done();
    }

    void TearDown() override {
        platform::test_clock::use_system();  // the stop's waits and the thread's pace run on the system clock again
        PlaybackTest::TearDown();
    }

    // The code of the n-th frame the host sends: 1..120, never a silent one.
    static uint8_t frame_code(uint32_t n) { return static_cast<uint8_t>(1 + n % 120); }

    void send_frame() {
        const uint64_t before = written();
        const uint8_t code = frame_code(sent_++);
        insert(code);
        sent_codes_.push_back(code);
        PlaySlot& slot = ring().slots[(ring().write_cnt - 1) % play_ring_slots];
        ASSERT_TRUE(paced([&] { return slot.free_flag.load(std::memory_order_acquire) == 1; }));
        // Queue 6 to 36 in these spurts: each frame is written once.
        ASSERT_TRUE(paced([&] { return written() == before + 1; }));
        ++written_since_restart_;
    }

    // One tick of the device: plays one block if it runs, and lets the play
    // thread see a notification passed before the next tick.
    void tick() {
        const uint32_t buffer = control::current_play_buffer();
        std::vector<uint8_t> out;
        const int64_t moved = control::advance(buffer, block_bytes, &out);
        ASSERT_GE(moved, 0);
        if (moved == 0) return;  // stopped: pre-roll or pause, the speaker is quiet
        ASSERT_EQ(moved, block_bytes);
        heard_.push_back(identify(out));
        ++played_since_restart_;
        if (played_since_restart_ % play_blocks_per_notify != 0) return;

        const int64_t true_queue = written_since_restart_ - played_since_restart_;
        if (true_queue > 0) {
            // The engine's queue is the true one, after every pause too.
            ASSERT_TRUE(paced([&] { return queue() == true_queue; }))
                << "engine queue " << queue() << ", true " << true_queue;
        } else {
            ++pauses_seen_;
            ASSERT_TRUE(paced([&] { return counter(engine_counters.play_pauses) == pauses_seen_; }))
                << "no pause with a true queue of " << true_queue;
            ASSERT_TRUE(log.wait_for(
                pause_line(static_cast<int>(written_since_restart_), static_cast<int>(played_since_restart_))));
            written_since_restart_ = 0;
            played_since_restart_ = 0;
        }
    }

    // A spurt of n frames: the pre-roll, then one frame and one block a tick.
    void spurt(uint32_t n) {
        spurt_starts_.push_back(heard_.size());
        for (uint32_t k = 0; k < play_preroll_blocks; ++k) send_frame();
        for (uint32_t k = play_preroll_blocks; k < n && !HasFatalFailure(); ++k) {
            send_frame();
            tick();
        }
    }

    // The host is silent for n ticks; the device plays on until the pause.
    void gap(uint32_t n) {
        for (uint32_t k = 0; k < n && !HasFatalFailure(); ++k) tick();
    }

    int identify(const std::vector<uint8_t>& bytes) const {
        std::vector<int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), bytes.size());
        if (std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; })) return heard_silence;
        const auto it = codes_of_.find(pcm);
        return it == codes_of_.end() ? heard_unknown : it->second;
    }

    std::vector<uint8_t> frames_heard() const {
        std::vector<uint8_t> out;
        for (int h : heard_)
            if (h >= 0) out.push_back(static_cast<uint8_t>(h));
        return out;
    }

    std::map<std::vector<int16_t>, int> codes_of_;
    uint32_t sent_ = 0;
    std::vector<uint8_t> sent_codes_;
    std::vector<int> heard_;
    std::vector<std::size_t> spurt_starts_;  // index into heard_ where each spurt began
    int64_t written_since_restart_ = 0;
    int64_t played_since_restart_ = 0;
    uint64_t pauses_seen_ = 0;
};

TEST_F(TalkSpurts, AfterEachSpurtOnlySilenceAndEveryFrameOnceInOrder) {
    // The first spurt runs more than a round of the 100-block buffer, so that
    // every block holds old speech a stale cursor could replay.
    const uint32_t spurts[] = {155, 37, 80, 23};
    const uint32_t gaps[] = {20, 35, 60, 25};
    for (std::size_t s = 0; s < std::size(spurts); ++s) {
        SCOPED_TRACE("spurt " + std::to_string(s + 1));
        spurt(spurts[s]);
        gap(gaps[s]);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(counter(engine_counters.play_pauses), s + 1);
    }

    EXPECT_EQ(frames_heard(), sent_codes_);
    EXPECT_EQ(std::count(heard_.begin(), heard_.end(), heard_unknown), 0);

    // Anything heard that is not silence and not the next frame sent is old
    // audio replayed; counted per spurt (up to the next spurt's start).
    std::vector<std::size_t> stale(std::size(spurts), 0);
    std::size_t next = 0;
    std::size_t spurt_index = 0;
    for (std::size_t i = 0; i < heard_.size(); ++i) {
        while (spurt_index + 1 < spurt_starts_.size() && i >= spurt_starts_[spurt_index + 1]) ++spurt_index;
        if (heard_[i] == heard_silence) continue;
        if (next < sent_codes_.size() && heard_[i] == sent_codes_[next])
            ++next;
        else
            ++stale[spurt_index];
    }
    for (std::size_t k = 0; k < stale.size(); ++k) {
        EXPECT_EQ(stale[k], 0u) << "after spurt " << k + 1;
        std::printf("spurt %zu: %zu stale blocks heard\n", k + 1, stale[k]);
    }
    EXPECT_EQ(counter(engine_counters.play_notify_jumps), 0u);
}

TEST_F(TalkSpurts, AfterPausesTheFirstDropComesAtAQueueOf37) {
    spurt(40);
    gap(30);
    spurt(30);
    gap(30);
    ASSERT_EQ(counter(engine_counters.play_pauses), 2u);

    // Third spurt: past its first notification, the queue is the steady 6.
    spurt(play_preroll_blocks + play_blocks_per_notify);
    ASSERT_TRUE(paced([&] { return queue() == 6; }));

    // A burst: written once up to a queue of 37, dropped from there.
    const uint64_t written_before = written();
    const uint64_t dropped_before = counter(engine_counters.play_frames_dropped);
    for (uint32_t k = 0; k < 40; ++k) insert(frame_code(sent_++));
    PlaySlot& last = ring().slots[(ring().write_cnt - 1) % play_ring_slots];
    ASSERT_TRUE(paced([&] { return last.free_flag.load(std::memory_order_acquire) == 1; }));
    EXPECT_EQ(written() - written_before, static_cast<uint64_t>(play_drop_from - 6));
    EXPECT_EQ(counter(engine_counters.play_frames_dropped) - dropped_before, 40u - (play_drop_from - 6));
    EXPECT_TRUE(paced([&] { return queue() == play_drop_from; }));
}

// The same host and device on a driven clock: each tick is 40 ms of the clock,
// in two steps of the play thread's 20 ms pace, and then one block of the
// device. The thread is let settle after each step, so every interleaving the
// ticks make is the same on every run, whatever the machine's load.
class DrivenSpurts : public TalkSpurts {
protected:
    // One tick: the host sends a frame (or not), 40 ms pass, the device plays a block if it runs.
    void tick(bool send) {
        if (send) {
            const uint8_t code = frame_code(sent_++);
            insert(code);
            sent_codes_.push_back(code);
            sent_at_.push_back(ticks_);
        }
        std::vector<uint8_t> out;
        ASSERT_TRUE(driven_tick(&out)) << "tick " << ticks_;
        if (out.size() == block_bytes) {
            heard_.push_back(identify(out));
            heard_at_.push_back(ticks_);
        }
        ++ticks_;
    }

    void spurt(uint32_t n) {
        // Where the cursor stands in its notification interval when the
        // spurt begins: 9 just before a notification, 0 at one, 1 just after.
        control::BufferInfo info{};
        if (control::buffer_info(control::current_play_buffer(), &info) && info.running)
            phases_seen_.insert((info.cursor / block_bytes) % play_blocks_per_notify);
        for (uint32_t k = 0; k < n && !HasFatalFailure(); ++k) tick(true);
    }
    void gap(uint32_t n) {
        for (uint32_t k = 0; k < n && !HasFatalFailure(); ++k) tick(false);
    }

    // The tick at which the k-th frame sent was heard, or -1.
    int64_t heard_tick(std::size_t k) const {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < heard_.size(); ++i)
            if (heard_[i] >= 0 && seen++ == k) return static_cast<int64_t>(heard_at_[i]);
        return -1;
    }

    uint64_t ticks_ = 0;
    std::vector<uint64_t> sent_at_;
    std::vector<uint64_t> heard_at_;
    std::set<uint32_t> phases_seen_;
};

// Gaps of every length from first to last tick, after spurts of 7 to 16
// frames, so that gaps end at every point of the notification interval.
struct GapRange {
    uint32_t first;
    uint32_t last;
    bool every_spurt_length;  // each gap after spurts of every length from 7 to 16
};

void PrintTo(const GapRange& range, std::ostream* out) {
    *out << "gaps " << range.first << " to " << range.last << (range.every_spurt_length ? ", every spurt length" : "");
}

class SpurtGaps : public DrivenSpurts, public testing::WithParamInterface<GapRange> {};

TEST_P(SpurtGaps, EveryFrameIsHeardOnceWholeAndInOrder) {
    const GapRange range = GetParam();
    for (uint32_t g = range.first; g <= range.last && !HasFatalFailure(); ++g) {
        for (uint32_t n = 7; n <= 16 && !HasFatalFailure(); ++n) {
            if (!range.every_spurt_length && n != 7 + g % 10) continue;
            spurt(n);
            gap(g);
        }
    }
    gap(60);  // the last spurt plays out
    ASSERT_FALSE(HasFatalFailure());

    // A frame written twice to catch up is heard in two blocks in a row.
    std::vector<uint8_t> once;
    uint64_t doubled = 0;
    for (std::size_t i = 0; i < heard_.size(); ++i) {
        if (heard_[i] < 0) continue;
        if (i > 0 && heard_[i] == heard_[i - 1])
            ++doubled;
        else
            once.push_back(static_cast<uint8_t>(heard_[i]));
    }
    EXPECT_EQ(once, sent_codes_);
    EXPECT_EQ(doubled, counter(engine_counters.play_frames_doubled));
    EXPECT_EQ(std::count(heard_.begin(), heard_.end(), heard_unknown), 0);
    EXPECT_EQ(counter(engine_counters.play_frames_dropped), 0u);
    EXPECT_EQ(counter(engine_counters.play_notify_jumps), 0u);
    // Short gaps end while the device still plays: at every point of its
    // notification interval, just before (9), at (0) and just after (1) one.
    if (range.every_spurt_length && range.first == 1) {
        for (uint32_t phase : {9u, 0u, 1u}) EXPECT_EQ(phases_seen_.count(phase), 1u) << "phase " << phase;
    }
    // Nothing is left to be discarded by the stop.
    platform::test_clock::use_system();
    MAUD_stopPlay();
    EXPECT_EQ(counter(engine_counters.play_frames_discarded), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ticks, SpurtGaps,
                         testing::Values(GapRange{1, 10, true}, GapRange{11, 20, true}, GapRange{21, 30, false},
                                         GapRange{31, 40, false}, GapRange{41, 50, false}, GapRange{51, 60, false},
                                         GapRange{61, 70, false}, GapRange{71, 80, false}, GapRange{81, 90, false},
                                         GapRange{91, 100, false}),
                         [](const auto& p) {
                             return "gaps_" + std::to_string(p.param.first) + "_to_" + std::to_string(p.param.last);
                         });

TEST_F(DrivenSpurts, AShortSpurtIsHeardWithinHalfASecond) {
    gap(5);
    spurt(3);
    gap(30);
    spurt(8);
    gap(40);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(frames_heard(), sent_codes_);
    // 12 ticks are 480 ms: the three frames start after the 240 ms wait,
    // long before the next spurt.
    EXPECT_LT(heard_tick(0) - static_cast<int64_t>(sent_at_[0]), 12);
    EXPECT_LT(heard_tick(2), static_cast<int64_t>(sent_at_[3]));
    EXPECT_EQ(counter(engine_counters.play_short_prerolls), 1u);
}

TEST_F(DrivenSpurts, AStopCountsTheFramesItLeavesUnheard) {
    spurt(20);                                                // 6 pre-roll, then one a tick: a queue of 6 written ahead
    for (int k = 0; k < 4; ++k) insert(frame_code(sent_++));  // and four more in the ring, not yet taken
    platform::test_clock::use_system();
    MAUD_stopPlay();
    EXPECT_EQ(counter(engine_counters.play_frames_discarded) + frames_heard().size(), sent_);
}

}  // namespace
}  // namespace zv::test
