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
