// Talk spurts on the manual backend: the host sends one frame per 40 ms tick
// and the device plays one block per tick, then the host falls silent for a
// while. What the speaker hears is checked block by block.
#include <algorithm>
#include <cstdio>
#include <map>

#include "test_playback_support.h"

namespace zv::test {
namespace {

constexpr uint32_t block_bytes = 640;

// Which frame code a played block holds; silence; or something else.
constexpr int heard_silence = -1;
constexpr int heard_unknown = -2;

class TalkSpurts : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        for (int code = 0; code < 256; ++code)
            if (code != 0x7F && code != 0xFF)  // both decode to silence
                codes_of_.emplace(decoded_code(static_cast<uint8_t>(code)), code);
        ASSERT_EQ(MAUD_startPlay(), 0);
    }

    // The code of the n-th frame the host sends: 1..120, never a silent one.
    static uint8_t frame_code(uint32_t n) { return static_cast<uint8_t>(1 + n % 120); }

    void send_frame() {
        const uint64_t before = written();
        const uint8_t code = frame_code(sent_++);
        insert(code);
        sent_codes_.push_back(code);
        ASSERT_TRUE(wait_taken(ring().write_cnt));
        // Queue 6 to 36 in these spurts: each frame is written once.
        ASSERT_TRUE(eventually([&] { return written() == before + 1; }));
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
            ASSERT_TRUE(wait_queue(true_queue)) << "engine queue " << queue() << ", true " << true_queue;
        } else {
            ++pauses_seen_;
            ASSERT_TRUE(eventually([&] { return counter(engine_counters.play_pauses) == pauses_seen_; }))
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
    const uint32_t spurts[] = {150, 37, 80, 23};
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
    ASSERT_TRUE(wait_queue(6));

    // A burst: written once up to a queue of 37, dropped from there.
    const uint64_t written_before = written();
    const uint64_t dropped_before = counter(engine_counters.play_frames_dropped);
    std::vector<uint8_t> burst;
    for (uint32_t k = 0; k < 40; ++k) burst.push_back(frame_code(sent_++));
    feed(burst);
    EXPECT_EQ(written() - written_before, static_cast<uint64_t>(play_drop_from - 6));
    EXPECT_EQ(counter(engine_counters.play_frames_dropped) - dropped_before, 40u - (play_drop_from - 6));
    EXPECT_TRUE(wait_queue(play_drop_from));
}

}  // namespace
}  // namespace zv::test
