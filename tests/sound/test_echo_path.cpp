// The real-time backend's echo: what a play stream played comes back into
// capture, also when the play stream's thread runs behind the capture's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "echo_path.h"
#include "wave_format.h"

namespace zv::sound::testing {
namespace {

using namespace std::chrono_literals;

WaveFormat mono16() {
    WaveFormat f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 16000;
    return f;
}

std::vector<uint8_t> samples(std::size_t n, int16_t value) {
    std::vector<uint8_t> b(n * 2);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&b[i * 2], &value, 2);
    return b;
}

std::vector<int16_t> values(const std::vector<uint8_t>& b) {
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), b.size());
    return v;
}

class EchoPathTest : public ::testing::Test {
protected:
    const WaveFormat format = mono16();
    const EchoSetting echo{10, 1.0};  // 80 frames later, 0 dB down
    static constexpr uint64_t delay = 80;
};

TEST_F(EchoPathTest, CaptureWaitsForARunningPlayStreamThatIsBehind) {
    const uint64_t first = 10'000'000;
    echo_play_begin(first);
    // The play thread stores its frames only after the capture asked for them.
    std::thread late_play([&] {
        std::this_thread::sleep_for(60ms);
        const std::vector<uint8_t> played = samples(160, 1000);
        echo_played(played.data(), static_cast<uint32_t>(played.size()), format, first);
    });
    std::vector<uint8_t> captured = samples(80, 5);
    echo_add(captured.data(), static_cast<uint32_t>(captured.size()), format, first + delay, echo);
    late_play.join();
    echo_play_end();
    for (const int16_t v : values(captured)) ASSERT_EQ(v, 1005);
}

TEST_F(EchoPathTest, WhatNoPlayStreamPlayedAddsNothing) {
    const uint64_t first = 20'000'000;
    std::vector<uint8_t> captured = samples(80, 5);
    echo_add(captured.data(), static_cast<uint32_t>(captured.size()), format, first + delay, echo);
    for (const int16_t v : values(captured)) ASSERT_EQ(v, 5);

    // A play stream that stalls for good holds the capture only so long.
    echo_play_begin(first + delay);
    echo_add(captured.data(), static_cast<uint32_t>(captured.size()), format, first + 3 * delay, echo);
    echo_play_end();
    for (const int16_t v : values(captured)) ASSERT_EQ(v, 5);
}

TEST_F(EchoPathTest, EchoSaturatesAndStaysOnItsFrames) {
    const uint64_t first = 30'000'000;
    echo_play_begin(first);
    std::vector<uint8_t> played = samples(80, 30000);
    std::memcpy(&played[2], "\x00\x80", 2);  // frame 1: -32768
    echo_played(played.data(), static_cast<uint32_t>(played.size()), format, first);
    echo_play_end();
    std::vector<uint8_t> captured = samples(80, 30000);
    echo_add(captured.data(), static_cast<uint32_t>(captured.size()), format, first + delay, echo);
    const std::vector<int16_t> v = values(captured);
    EXPECT_EQ(v[0], INT16_MAX);
    EXPECT_EQ(v[1], 30000 - 32768);
    EXPECT_EQ(v[79], INT16_MAX);
}

}  // namespace
}  // namespace zv::sound::testing
