// test_network_analysis.cpp - the simulated network keeps order, delays
// within its bounds and loses what its seed says; the analysis finds a known
// lag and tells exact, shifted and coded output apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "analysis.h"
#include "mulaw_frames.h"
#include "network.h"

namespace zv::talk {
namespace {

using namespace std::chrono_literals;

std::vector<bool> loss_pattern(const NetworkConfig& config, int packets) {
    SimulatedNetwork net(config);
    std::vector<bool> lost;
    Packet p;
    p.sent = Clock::now();
    for (int i = 0; i < packets; ++i) lost.push_back(!net.send(p));
    return lost;
}

TEST(SimulatedNetwork, LossFollowsTheSeedAndTheRate) {
    const NetworkConfig a{20, 60, 5, 42};
    NetworkConfig b = a;
    b.seed = 43;
    const auto first = loss_pattern(a, 20000);
    EXPECT_EQ(first, loss_pattern(a, 20000));
    EXPECT_NE(first, loss_pattern(b, 20000));
    const auto lost = static_cast<double>(std::count(first.begin(), first.end(), true));
    EXPECT_NEAR(lost / 20000 * 100, 5.0, 1.0);
    const auto lossless = loss_pattern({20, 0, 0, 1}, 1000);
    EXPECT_EQ(std::count(lossless.begin(), lossless.end(), true), 0);
}

TEST(SimulatedNetwork, DelaysWithinTheJitterAndNeverReorders) {
    SimulatedNetwork net({20, 60, 0, 7});
    const Clock::time_point t0 = Clock::now();
    for (uint16_t i = 0; i < 500; ++i) {
        Packet p;
        p.sequence = i;
        p.sent = t0 + 40ms * i;
        ASSERT_TRUE(net.send(p));
    }
    uint16_t expected = 0;
    Clock::time_point last_due{};
    while (auto p = net.receive(t0 + 1h)) {
        EXPECT_EQ(p->sequence, expected++);
        EXPECT_GE(p->due, p->sent + 20ms);
        EXPECT_GE(p->due, last_due);
        // Late only by its own jitter, or by waiting behind the one before.
        EXPECT_TRUE(p->due <= p->sent + 80ms || p->due == last_due);
        last_due = p->due;
    }
    EXPECT_EQ(expected, 500);
    EXPECT_FALSE(net.receive(t0 + 1h).has_value());
}

TEST(SimulatedNetwork, ReordersAndDuplicatesAtTheirRatesLeavingLossAndJitterAsTheSeedHasThem) {
    const NetworkConfig plain{20, 30, 5, 11};
    NetworkConfig config = plain;
    config.reorder_pct = 10;
    config.duplicate_pct = 5;
    EXPECT_EQ(loss_pattern(plain, 5000), loss_pattern(config, 5000));

    SimulatedNetwork net(config);
    const Clock::time_point t0 = Clock::now();
    constexpr int packets = 5000;
    int through = 0;
    for (int i = 0; i < packets; ++i) {
        Packet p;
        p.sequence = static_cast<uint16_t>(i);
        p.sent = t0 + 40ms * i;
        if (net.send(p)) ++through;
    }
    std::vector<int> arrivals(packets, 0);
    int copies = 0;
    int overtaken = 0;
    int newest = -1;
    Clock::time_point last_due{};
    while (auto p = net.receive(t0 + 1000h)) {
        EXPECT_GE(p->due, last_due);  // handed over in the order due
        last_due = p->due;
        ++arrivals[p->sequence];
        if (p->copy) {
            ++copies;
            EXPECT_LE(p->due, p->sent + 20ms + 30ms + std::chrono::milliseconds(int(reorder_hold_max_ms)) +
                                  std::chrono::milliseconds(int(duplicate_after_max_ms)) + 1ms);
            continue;
        }
        if (p->sequence < newest)
            ++overtaken;
        else
            newest = p->sequence;
    }
    EXPECT_EQ(copies, static_cast<int>(net.duplicated()));
    EXPECT_EQ(overtaken, static_cast<int>(net.reordered()));
    EXPECT_EQ(std::count_if(arrivals.begin(), arrivals.end(), [](int n) { return n > 0; }), through);
    EXPECT_EQ(std::count_if(arrivals.begin(), arrivals.end(), [](int n) { return n > 2; }), 0);
    EXPECT_NEAR(100.0 * copies / through, 5.0, 1.5);
    // A held packet is overtaken by the next one at least: with a 40 ms pace
    // and 30 ms of jitter, nearly every one held.
    EXPECT_NEAR(100.0 * overtaken / through, 10.0, 2.0);
}

TEST(SimulatedNetwork, HoldsAPacketUntilItIsDue) {
    SimulatedNetwork net({100, 0, 0, 1});
    Packet p;
    p.sent = Clock::now();
    ASSERT_TRUE(net.send(p));
    EXPECT_FALSE(net.receive(p.sent + 99ms).has_value());
    EXPECT_TRUE(net.receive(p.sent + 100ms).has_value());
}

std::vector<int16_t> noise(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0, 4000);
    std::vector<int16_t> out(n);
    for (auto& s : out) s = static_cast<int16_t>(std::clamp(d(rng), -32000.0, 32000.0));
    return out;
}

TEST(Analysis, FindsTheLagAtWhichTheOutputRepeatsTheInput) {
    const std::vector<int16_t> in = noise(16000, 1);
    for (const std::size_t lag : {0u, 1u, 777u, 4000u}) {
        std::vector<int16_t> out(lag, 0);
        out.insert(out.end(), in.begin(), in.end());
        const auto a = align(in, out, 8000);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->lag, lag);
        EXPECT_NEAR(a->correlation, 1.0, 1e-6);
    }
}

TEST(Analysis, PathSnrIsExactForACopyAndFollowsAFrameWrittenTwice) {
    const std::vector<int16_t> in = noise(320 * 20, 2);
    std::vector<int16_t> out(500, 0);
    out.insert(out.end(), in.begin(), in.begin() + 320 * 10);
    out.insert(out.end(), in.begin() + 320 * 9, in.end());  // block 9 played twice
    const auto snr = path_snr(in, out, 500);
    ASSERT_TRUE(snr.has_value());
    EXPECT_TRUE(std::isinf(snr->snr_db));
    EXPECT_EQ(snr->blocks, 21u);
}

// The track follows the output as frames go missing, come twice or out of
// order, and counts apart what came from no input stretch.
TEST(Analysis, PathSnrFollowsTheOutputBlockByBlock) {
    const std::vector<int16_t> in = noise(320 * 60, 4);
    const std::vector<int16_t> stranger = noise(320, 99);
    auto blk = [&](int k) { return std::vector<int16_t>(in.begin() + 320 * k, in.begin() + 320 * (k + 1)); };
    struct Case {
        const char* what;
        std::vector<int> blocks;  // input block numbers in output order; -1: a block from elsewhere,
                                  // -2: a pause of 137 samples of silence
        std::size_t start;        // where the output begins
        std::size_t lag_min, lag_median, lag_max, unmatched;
    };
    // Every fourth block missing: 14 blocks ahead by the end, beyond the slack.
    std::vector<int> skips;
    for (int k = 0; k < 60; ++k)
        if (k % 4 != 3) skips.push_back(k);
    std::vector<int> swapped;
    for (int k = 0; k < 40; ++k) swapped.push_back(k);
    std::swap(swapped[10], swapped[11]);
    std::vector<int> foreign = swapped;
    foreign[20] = foreign[30] = -1;
    std::vector<int> paused;
    for (int k = 0; k < 20; ++k) paused.push_back(k);
    paused.insert(paused.begin() + 10, -2);
    const Case cases[] = {
        {"a pause that moves the frames off the block grid", paused, 500, 500, 637, 637, 0},
        {"blocks skipped, more in all than the slack", skips, 6900, 6900 - 14 * 320, 6900 - 7 * 320, 6900, 0},
        {"a pair swapped", swapped, 500, 500 - 320, 500, 500 + 320, 0},
        {"two blocks from no input", foreign, 500, 500 - 320, 500, 500 + 320, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> out(c.start, 0);
        std::size_t frames = 0;
        for (const int k : c.blocks) {
            const std::vector<int16_t> b = k == -2 ? std::vector<int16_t>(137, 0) : k < 0 ? stranger : blk(k);
            out.insert(out.end(), b.begin(), b.end());
            if (k != -2) ++frames;
        }
        const auto snr = path_snr(in, out, c.start);
        ASSERT_TRUE(snr.has_value());
        EXPECT_TRUE(std::isinf(snr->snr_db));
        EXPECT_EQ(snr->blocks + snr->unmatched, frames);
        EXPECT_EQ(snr->unmatched, c.unmatched);
        EXPECT_EQ(snr->lag_min, c.lag_min);
        EXPECT_EQ(snr->lag_median, c.lag_median);
        EXPECT_EQ(snr->lag_max, c.lag_max);
    }
}

TEST(Analysis, MuLawPathSnrIsTheCodecs) {
    const std::vector<int16_t> in = noise(320 * 25, 3);
    std::vector<int16_t> out;
    for (std::size_t at = 0; at < in.size(); at += 320) {
        Payload p;
        Block b;
        ASSERT_TRUE(encode_block(std::span<const int16_t, block_samples>(&in[at], block_samples), &p));
        ASSERT_TRUE(decode_payload(p, &b));
        out.insert(out.end(), b.begin(), b.end());
    }
    const auto snr = path_snr(in, out, 0);
    ASSERT_TRUE(snr.has_value());
    EXPECT_GT(snr->snr_db, 30.0);  // G.711 keeps about 38 dB on a loud signal
    EXPECT_LT(snr->snr_db, 45.0);
}

TEST(Analysis, IntervalStatistics) {
    const IntervalStats s = interval_stats({0, 40, 80, 130, 160});
    EXPECT_EQ(s.count, 4u);
    EXPECT_DOUBLE_EQ(s.mean_ms, 40.0);
    EXPECT_DOUBLE_EQ(s.min_ms, 30.0);
    EXPECT_DOUBLE_EQ(s.max_ms, 50.0);
    EXPECT_NEAR(s.sd_ms, std::sqrt(50.0), 1e-9);
    EXPECT_EQ(interval_stats({5}).count, 0u);
}

}  // namespace
}  // namespace zv::talk
