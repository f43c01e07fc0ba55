// test_alsa_fallback.cpp - which backend a device gets when the sound card
// cannot be had: unset and `alsa` fail (the engine then reports that it has
// no device), only an explicit `auto` falls back to the real-time backend and
// says why once. Nothing of libasound's own reaches stderr. No sound server
// is needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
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

TEST_F(NoServer, ExplicitAutoFallsBackToRealtimeAndSaysWhyOncePerDirection) {
    const ScopedEnv backend("ZV_SOUND_BACKEND", "auto");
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

TEST_F(NoServer, UnsetOrAlsaFailsWithNoDriverAndSaysWhyEachTime) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("alsa")}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        log_.clear();
        const ScopedEnv backend("ZV_SOUND_BACKEND", value);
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
}

// libasound's complaints about the missing card or server land in the log at
// level 6, and not one byte of them on stderr.
TEST_F(NoServer, LibraryMessagesGoToTheLogNotToStderr) {
    const ScopedEnv backend("ZV_SOUND_BACKEND", std::nullopt);
    vesk_set_level(6);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), STDERR_FILENO);
    Sound* sound = nullptr;
    SoundCapture* capture = nullptr;
    const int32_t play_result = sound_create(&sound);
    const int32_t capture_result = sound_capture_create(&capture);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fseek(sink, 0, SEEK_END);
    const long written = std::ftell(sink);
    std::fclose(sink);

    EXPECT_EQ(play_result, SNDERR_NODRIVER);
    EXPECT_EQ(capture_result, SNDERR_NODRIVER);
    EXPECT_EQ(written, 0) << "bytes written to stderr";
    std::size_t library = 0;
    for (const auto& line : log_.lines()) library += line.level == 6 && line.text.rfind("alsa lib ", 0) == 0;
    EXPECT_GE(library, 2u);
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
