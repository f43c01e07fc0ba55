// Frames with sequence numbers on a driven clock: order, copies, lateness and
// restarts, and the concealment of frames that never come.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <ostream>
#include <random>

#include "test_playback_support.h"
#include "zuvaVud_ext.h"

namespace zv::test {
namespace {

constexpr int plain = 1 << 20;  // in a tick's list: this sequence, sent with MAUD_insertFrame

// The code of the frame with sequence s: constant within a frame, different
// from its neighbours', never silent.
uint8_t seq_code(int s) { return static_cast<uint8_t>(1 + (s & 0xFFFF) % 120); }

class PlayOrderTest : public PlaybackTest {
protected:
    void SetUp() override {
        platform::test_clock::use_driven();
        PlaybackTest::SetUp();
        for (int code = 1; code <= 120; ++code) code_of_[decoded_code(static_cast<uint8_t>(code))[0]] = code;
        ASSERT_EQ(MAUD_startPlay(), 0);
        ASSERT_TRUE(platform::test_clock::settle(1));
    }
    void TearDown() override {
        zv_set_play_concealment(0);
        platform::test_clock::use_system();
        PlaybackTest::TearDown();
    }

    // One tick: the host sends these frames (with their sequence numbers, or
    // plain), 40 ms pass and the device plays a block.
    void tick(const std::vector<int>& frames) {
        for (int f : frames) {
            if ((f & plain) != 0) {
                insert(seq_code(f & ~plain));
            } else {
                std::vector<unsigned char> bytes(320, seq_code(f));
                ASSERT_EQ(zv_insert_frame_seq(bytes.data(), 320, static_cast<unsigned>(f)), 0);
            }
        }
        std::vector<uint8_t> out;
        ASSERT_TRUE(driven_tick(&out));
        if (out.size() != 640) return;
        const std::size_t at = played_.size();
        played_.resize(at + 320);
        std::memcpy(played_.data() + at, out.data(), 640);
    }

    void silence(int ticks) {
        for (int k = 0; k < ticks && !HasFatalFailure(); ++k) tick({});
    }

    // The codes heard, block by block: -1 for silence, 0 for anything that is
    // not one whole frame; a frame written twice counts once.
    std::vector<int> blocks() const {
        std::vector<int> out;
        for (std::size_t at = 0; at + 320 <= played_.size(); at += 320) {
            const int16_t first = played_[at];
            const bool constant = std::all_of(played_.begin() + static_cast<std::ptrdiff_t>(at),
                                              played_.begin() + static_cast<std::ptrdiff_t>(at + 320),
                                              [first](int16_t v) { return v == first; });
            const auto it = code_of_.find(first);
            out.push_back(!constant ? 0 : first == 0 ? -1 : it == code_of_.end() ? 0 : it->second);
        }
        return out;
    }
    std::vector<int> frames_heard() const {
        std::vector<int> out;
        int last = -1;
        for (int b : blocks()) {
            if (b > 0 && b != last) out.push_back(b);
            last = b;
        }
        return out;
    }

    std::vector<int16_t> played_;
    std::map<int16_t, int> code_of_;
};

using Ticks = std::vector<std::vector<int>>;

Ticks one_a_tick(std::initializer_list<int> seqs) {
    Ticks out;
    for (int s : seqs) out.push_back({s});
    return out;
}

Ticks range(int first, int n, int flags = 0) {
    Ticks out;
    for (int k = 0; k < n; ++k) out.push_back({(first + k) | flags});
    return out;
}

Ticks operator+(Ticks a, const Ticks& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Ticks quiet(int n) { return Ticks(static_cast<std::size_t>(n)); }

struct OrderCase {
    const char* name;
    Ticks ticks;
    std::vector<int> heard;  // sequence numbers, in the order heard
    uint64_t late, duplicate, reordered, skipped;
};
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

std::vector<int> seqs(int first, int n) {
    std::vector<int> out;
    for (int k = 0; k < n; ++k) out.push_back(first + k);
    return out;
}
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const OrderCase order_cases[] = {
    {"in_order", range(1, 14), seqs(1, 14), 0, 0, 0, 0},
    {"swapped_pair", one_a_tick({1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11, 12}), seqs(1, 12), 0, 0, 1, 0},
    {"two_in_one_tick_reversed", range(1, 8) + Ticks{{10, 9}} + range(11, 4), seqs(1, 14), 0, 0, 1, 0},
    // 9 comes after its turn has been given up: skipped, then dropped as late.
    {"late", range(1, 8) + range(10, 8) + Ticks{{9}} + range(18, 3), seqs(1, 8) + seqs(10, 11), 1, 0, 0, 1},
    {"duplicate", range(1, 6) + Ticks{{6}} + range(7, 6) + Ticks{{3}}, seqs(1, 12), 0, 2, 0, 0},
    {"wrap_around", range(65530, 6) + range(0, 8), seqs(65530, 6) + seqs(0, 8), 0, 0, 0, 0},
    // 3 never comes: the frames behind it complete the pre-roll without it.
    {"gap_at_preroll", one_a_tick({1, 2, 4, 5, 6, 7, 8, 9, 10, 11}), seqs(1, 2) + seqs(4, 8), 0, 0, 0, 1},
    // 11 never comes; the device has paused before 12 does.
    {"gap_at_pause", range(1, 10) + quiet(25) + range(12, 9), seqs(1, 10) + seqs(12, 9), 0, 0, 0, 1},
    // A peer that starts over at 1 after 3000: nothing after the step is lost.
    {"restart", range(3000, 8) + range(1, 8), seqs(3000, 8) + seqs(1, 8), 0, 0, 0, 0},
    // MAUD_insertFrame after sequenced frames takes the next sequence.
    {"plain_after_sequenced", range(1, 6) + range(7, 6, plain), seqs(1, 12), 0, 0, 0, 0},
};

class PlayOrder : public PlayOrderTest, public testing::WithParamInterface<OrderCase> {};

TEST_P(PlayOrder, PlaysInSequenceOrderAndCountsWhatItDrops) {
    const OrderCase& c = GetParam();
    for (const auto& frames : c.ticks) {
        tick(frames);
        ASSERT_FALSE(HasFatalFailure());
    }
    silence(40);
    std::vector<int> expected;
    for (int s : c.heard) expected.push_back(seq_code(s));
    EXPECT_EQ(frames_heard(), expected);
    const std::vector<int> heard_blocks = blocks();
    EXPECT_EQ(std::count(heard_blocks.begin(), heard_blocks.end(), 0), 0) << "a block that is no whole frame";
    EXPECT_EQ(counter(engine_counters.play_frames_late), c.late);
    EXPECT_EQ(counter(engine_counters.play_frames_duplicate), c.duplicate);
    EXPECT_EQ(counter(engine_counters.play_frames_reordered), c.reordered);
    EXPECT_EQ(counter(engine_counters.play_frames_skipped), c.skipped);
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayOrder, testing::ValuesIn(order_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- concealment ----

// Speech-like enough for the pitch search: a 200 Hz tone with a harmonic,
// 40 samples a period, mu-law coded per frame. With `breath`, low-passed
// seeded noise of that level rides on it, so that the waveform never repeats
// exactly, as a voice's does not.
std::vector<unsigned char> tone_frame(int index, double breath = 0) {
    static std::vector<double> noise;  // the same for every frame index and run
    if (noise.empty()) {
        std::mt19937 rng(7);
        std::normal_distribution<double> white(0, 1);
        double low = 0;
        for (int i = 0; i < 64 * 320; ++i) noise.push_back(low = 0.97 * low + 0.243 * white(rng));
    }
    int16_t pcm[320];
    for (int i = 0; i < 320; ++i) {
        const int n = index * 320 + i;
        const double t = n / 8000.0;
        pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * std::numbers::pi * 200 * t) +
                                      2000 * std::sin(2 * std::numbers::pi * 400 * t + 0.5) +
                                      breath * noise[static_cast<std::size_t>(n) % noise.size()]);
    }
    unsigned char state[8];
    HI_VOICE_EncReset(state, VOICE_TYPE_G711U);
    unsigned char frame[4 + 320];
    EXPECT_EQ(HI_VOICE_EncodeFrame(state, pcm, frame, 320), 0);
    return std::vector<unsigned char>(frame + 4, frame + 4 + 320);
}

int largest_step(const std::vector<int16_t>& pcm, std::size_t from, std::size_t to) {
    int step = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < pcm.size(); ++i)
        step = std::max(step, std::abs(pcm[i] - pcm[i - 1]));
    return step;
}

double rms(const std::vector<int16_t>& pcm, std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
    return std::sqrt(sum / static_cast<double>(n));
}

class Concealment : public PlayOrderTest {
protected:
    // Tone frames 0..n-1 one a tick, leaving out those in `missing`.
    void send_tone(int n, std::initializer_list<int> missing, double breath = 0) {
        for (int k = 0; k < n && !HasFatalFailure(); ++k) {
            if (std::find(missing.begin(), missing.end(), k) == missing.end()) {
                const std::vector<unsigned char> bytes = tone_frame(k, breath);
                ASSERT_EQ(zv_insert_frame_seq(bytes.data(), 320, static_cast<unsigned>(k)), 0);
            }
            tick({});
        }
        silence(20);
    }
    // Where the tone begins in what was played.
    std::size_t tone_start() const {
        std::size_t i = 0;
        while (i < played_.size() && played_[i] == 0) ++i;
        return i;
    }
};

TEST_F(Concealment, AMissingFrameIsFilledAndSplicedWithoutAClick) {
    ASSERT_EQ(zv_set_play_concealment(1), 0);
    send_tone(20, {10});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), 1u);
    EXPECT_EQ(counter(engine_counters.play_frames_skipped), 0u);
    const std::size_t start = tone_start();
    ASSERT_LT(start + 20 * 320, played_.size() + 1);
    const std::size_t lost = start + 10 * 320;
    // The tone's own largest step, away from the loss.
    const int own = largest_step(played_, start + 320, start + 9 * 320);
    // Concealed at about the tone's level, and no step at either splice much
    // beyond the tone's own.
    EXPECT_GT(rms(played_, lost, 320), 0.5 * rms(played_, start + 320, 8 * 320));
    EXPECT_LT(largest_step(played_, lost - 40, lost + 40), own * 3 / 2);
    EXPECT_LT(largest_step(played_, lost + 320 - 40, lost + 320 + 80), own * 3 / 2);
    std::printf("tone's largest step %d, at the splices %d and %d\n", own, largest_step(played_, lost - 40, lost + 40),
                largest_step(played_, lost + 320 - 40, lost + 320 + 80));
}

// As the loss goes on the repetition reaches two and three periods back; on
// a waveform that does not repeat exactly, each of those jumps is spliced too.
// (A plain jump two periods back steps 1.4 times the signal's own largest step.)
TEST_F(Concealment, NoClickWhereTheRepetitionReachesFurtherBack) {
    ASSERT_EQ(zv_set_play_concealment(1), 0);
    send_tone(20, {10, 11}, 2000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), 2u);
    const std::size_t start = tone_start();
    ASSERT_LT(start + 20 * 320, played_.size() + 1);
    const std::size_t lost = start + 10 * 320;
    const int own = largest_step(played_, start + 320, start + 9 * 320);
    EXPECT_LT(largest_step(played_, lost - 40, lost + 2 * 320 + 80), own * 6 / 5)
        << "the signal's own largest step is " << own;
}

TEST_F(Concealment, ALongLossFadesToSilenceAfterSixtyMilliseconds) {
    ASSERT_EQ(zv_set_play_concealment(1), 0);
    send_tone(20, {8, 9, 10, 11});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), 4u);
    const std::size_t lost = tone_start() + 8 * 320;
    const double level = rms(played_, lost - 320, 320);
    // 10 ms at full level, then 20 % less per 10 ms.
    EXPECT_GT(rms(played_, lost, 80), 0.7 * level);
    EXPECT_LT(rms(played_, lost + 320, 80), 0.4 * level);
    for (std::size_t i = lost + 480; i < lost + 4 * 320; ++i) ASSERT_EQ(played_[i], 0) << "sample " << i - lost;
    // The tone comes back after the loss.
    EXPECT_GT(rms(played_, lost + 5 * 320, 320), 0.9 * level);
}

TEST_F(Concealment, OffAMissingFrameIsSkipped) {
    send_tone(20, {10});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), 0u);
    EXPECT_EQ(counter(engine_counters.play_frames_skipped), 1u);
}

// Where the queue runs short, a frame's second copy is a concealment frame:
// never the same block twice in a row (with the breath no two frames are alike).
TEST_F(Concealment, ASecondCopyIsConcealedNotRepeated) {
    ASSERT_EQ(zv_set_play_concealment(1), 0);
    for (int k = 0; k < 12; ++k) {
        const std::vector<unsigned char> bytes = tone_frame(k, 800);
        ASSERT_EQ(zv_insert_frame_seq(bytes.data(), 320, static_cast<unsigned>(k)), 0);
        tick({});
    }
    silence(4);  // the host falls behind: the queue runs short
    for (int k = 12; k < 20; ++k) {
        const std::vector<unsigned char> bytes = tone_frame(k, 800);
        ASSERT_EQ(zv_insert_frame_seq(bytes.data(), 320, static_cast<unsigned>(k)), 0);
        tick({});
    }
    silence(20);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(counter(engine_counters.play_frames_doubled), 1u);
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), counter(engine_counters.play_frames_doubled));
    for (std::size_t at = 320; at + 320 <= played_.size(); at += 320) {
        if (rms(played_, at, 320) == 0) continue;
        EXPECT_FALSE(std::equal(played_.begin() + static_cast<std::ptrdiff_t>(at - 320),
                                played_.begin() + static_cast<std::ptrdiff_t>(at),
                                played_.begin() + static_cast<std::ptrdiff_t>(at)))
            << "block " << at / 320 << " repeats the one before";
    }
}

// Without the sequenced insert, concealment on or off plays the same bytes.
TEST_F(PlayOrderTest, WithoutSequenceNumbersConcealmentChangesNoByte) {
    std::vector<int16_t> runs[2];
    for (int on = 0; on < 2; ++on) {
        ASSERT_EQ(zv_set_play_concealment(on), 0);
        played_.clear();
        Ticks ticks = range(1, 10, plain) + quiet(2) + range(11, 3, plain) + quiet(30) + range(20, 8, plain);
        for (const auto& frames : ticks) tick(frames);
        silence(40);
        runs[on] = played_;
        MAUD_stopPlay();
        ASSERT_EQ(MAUD_startPlay(), 0);
        ASSERT_TRUE(platform::test_clock::settle(1));
    }
    EXPECT_FALSE(runs[0].empty());
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(counter(engine_counters.play_frames_concealed), 0u);
}

}  // namespace
}  // namespace zv::test
