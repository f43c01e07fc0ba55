// The real-time backend's echo: what a play stream played comes back into
// capture, also when the play stream's thread runs behind the capture's.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "echo_path.h"
#include "scoped_env.h"
#include "wav_file.h"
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
    const EchoSetting echo{10, 1.0, nullptr};  // 80 frames later, 0 dB down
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

// A WAV file of `n` samples of `value`, `channels` wide, in the test's scratch place.
std::string response_file(const std::string& name, std::size_t n, int16_t value, uint16_t channels = 1) {
    WaveFormat f = mono16();
    f.nChannels = channels;
    f.nBlockAlign = static_cast<uint16_t>(2 * channels);
    f.nAvgBytesPerSec = 8000u * f.nBlockAlign;
    const std::string path = ::testing::TempDir() + "echo_response_" + name + ".wav";
    WavWriter w;
    EXPECT_TRUE(w.open(path, f));
    const std::vector<uint8_t> data = samples(n * channels, value);
    EXPECT_TRUE(w.write(data.data(), data.size()));
    EXPECT_TRUE(w.close());
    return path;
}

TEST(EchoSettingTest, EnvironmentIsParsedWithOrWithoutAResponseFile) {
    const std::string one_tap = response_file("one", 1, 16384);
    const std::string longest = response_file("longest", echo_response_taps_max, 100);
    const std::string too_long = response_file("too_long", echo_response_taps_max + 1, 100);
    const std::string empty = response_file("empty", 0, 0);
    const std::string stereo = response_file("stereo", 4, 100, 2);
    struct Case {
        std::string value;
        bool ok;
        uint32_t ms;
        std::size_t taps;  // 0: no response
    };
    const Case cases[] = {
        {"", true, 0, 0},
        {"100:6", true, 100, 0},
        {"2000:120", true, 2000, 0},
        {"100:6:" + one_tap, true, 100, 1},
        {"100:6:" + longest, true, 100, echo_response_taps_max},
        {"100:6:" + too_long, false, 0, 0},
        {"100:6:" + empty, false, 0, 0},
        {"100:6:" + stereo, false, 0, 0},
        {"100:6:", false, 0, 0},
        {"100:6:/nonexistent/room.wav", false, 0, 0},
        {"100:6x", false, 0, 0},
        {"0:6", false, 0, 0},
        {"2001:6", false, 0, 0},
        {"100", false, 0, 0},
        {":6:" + one_tap, false, 0, 0},
    };
    for (const Case& c : cases) {
        const zv::test::ScopedEnv env("ZV_SOUND_ECHO", c.value);
        EchoSetting e;
        e.delay_ms = 999;
        EXPECT_EQ(echo_from_environment(&e), c.ok) << c.value;
        EXPECT_EQ(e.delay_ms, c.ms) << c.value;
        EXPECT_EQ(e.response ? e.response->size() : 0, c.taps) << c.value;
        if (!c.ok) {
            EXPECT_EQ(e.gain, 0) << c.value;
        }
    }
}

TEST_F(EchoPathTest, ResponseShapesTheEchoTapByTap) {
    // Taps 0.5 at the delay and 0.25 two frames after it, 6 dB down on top.
    auto h = std::make_shared<std::vector<float>>(std::vector<float>{0.5f, 0.0f, 0.25f});
    const EchoSetting room{10, 0.5, h};
    const uint64_t first = 40'000'000;
    echo_play_begin(first);
    std::vector<uint8_t> played(160 * 2);  // frame i plays i * 40
    for (std::size_t i = 0; i < 160; ++i) {
        const auto v = static_cast<int16_t>(i * 40);
        std::memcpy(&played[2 * i], &v, 2);
    }
    echo_played(played.data(), static_cast<uint32_t>(played.size()), format, first);
    echo_play_end();
    std::vector<uint8_t> captured = samples(80, 7);
    echo_add(captured.data(), static_cast<uint32_t>(captured.size()), format, first + delay + 40, room);
    const std::vector<int16_t> v = values(captured);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double now = (40.0 + static_cast<double>(i)) * 40;
        const double expected = 7 + 0.5 * (0.5 * now + 0.25 * (now - 80));
        ASSERT_EQ(v[i], std::lround(expected)) << i;
    }
}

}  // namespace
}  // namespace zv::sound::testing
