// test_alsa_fallback.cpp - which backend a device gets when the sound card
// cannot be had: `auto` falls back to the real-time backend and says why
// once, a forced `alsa` fails. No sound server is needed.
#include <gtest/gtest.h>

#include <string>

#include "alsa_buffers.h"
#include "log_capture.h"

namespace zv::alsa_test {
namespace {

using zv::test::LogCapture;

std::size_t lines_with(const LogCapture& log, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.level == 4 && line.text.find(part) != std::string::npos;
    return n;
}

// A server address where nothing listens.
class NoServer : public ::testing::Test {
protected:
    ScopedEnv server_{"PULSE_SERVER", "unix:/nonexistent/zv-no-sound-server"};
    LogCapture log_;
};

TEST_F(NoServer, AutomaticChoiceFallsBackToRealtimeAndSaysWhyOncePerDirection) {
    const ScopedEnv backend("ZV_SOUND_BACKEND", std::nullopt);
    for (int round = 0; round < 2; ++round) {
        PlayBuffer play;
        CaptureBuffer capture;
        ASSERT_EQ(play.result(), SND_OK);
        ASSERT_EQ(capture.result(), SND_OK);
        EXPECT_EQ(play_backend(), "realtime");
        EXPECT_EQ(capture_backend(), "realtime");
    }
    EXPECT_EQ(lines_with(log_, "sound ALSA playback device unavailable [ default: snd_pcm_open: "), 1u);
    EXPECT_EQ(lines_with(log_, "sound ALSA capture device unavailable [ default: snd_pcm_open: "), 1u);
    EXPECT_EQ(lines_with(log_, "], using the realtime backend \r\n"), 2u);
}

TEST_F(NoServer, ForcedAlsaFailsWithNoDriverAndSaysWhyEachTime) {
    const ScopedEnv backend("ZV_SOUND_BACKEND", "alsa");
    for (int round = 0; round < 2; ++round) {
        Sound* sound = reinterpret_cast<Sound*>(1);
        EXPECT_EQ(sound_create(&sound), SNDERR_NODRIVER);
        EXPECT_EQ(sound, nullptr);
        SoundCapture* capture = reinterpret_cast<SoundCapture*>(1);
        EXPECT_EQ(sound_capture_create(&capture), SNDERR_NODRIVER);
        EXPECT_EQ(capture, nullptr);
    }
    EXPECT_EQ(lines_with(log_, "sound ALSA playback device unavailable [ default: snd_pcm_open: "), 2u);
    EXPECT_EQ(lines_with(log_, "sound ALSA capture device unavailable [ default: snd_pcm_open: "), 2u);
}

TEST(AlsaDeviceNames, TheEnvironmentNamesTheDeviceEachDirectionOpens) {
    const ScopedEnv backend("ZV_SOUND_BACKEND", "alsa");
    const ScopedEnv play_device("ZV_ALSA_PLAY_DEVICE", "zv_no_such_play_device");
    const ScopedEnv capture_device("ZV_ALSA_CAPTURE_DEVICE", "zv_no_such_capture_device");
    LogCapture log;
    Sound* sound = nullptr;
    SoundCapture* capture = nullptr;
    EXPECT_EQ(sound_create(&sound), SNDERR_NODRIVER);
    EXPECT_EQ(sound_capture_create(&capture), SNDERR_NODRIVER);
    EXPECT_EQ(lines_with(log, "[ zv_no_such_play_device: snd_pcm_open: "), 1u);
    EXPECT_EQ(lines_with(log, "[ zv_no_such_capture_device: snd_pcm_open: "), 1u);
}

}  // namespace
}  // namespace zv::alsa_test
