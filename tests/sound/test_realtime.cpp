// The real-time backend and the choice of backend from the environment.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "clock_control.h"
#include "sound_fixture.h"
#include "wav_file.h"

namespace zv::sound::testing {
namespace {

using namespace std::chrono_literals;

std::string temp_path(const char* name) {
    return ::testing::TempDir() + "zv_realtime_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<int16_t> samples_of(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

namespace test_clock = platform::test_clock;

// The real-time backend on the driven clock: its cursor moves by exactly the
// time the test lets pass.
class RealtimeTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        control::force_backend(control::BackendChoice::realtime);
        test_clock::use_driven();
    }
    void TearDown() override {
        test_clock::use_system();
        SoundTest::TearDown();
    }
    // Lets `ms` pass once the buffer's thread (it runs from the buffer's
    // creation on) waits on the clock, and waits until it has moved the
    // cursor through them and waits again.
    static void pass(uint64_t ms) {
        ASSERT_TRUE(test_clock::settle(1)) << "the buffer's thread does not wait on the clock";
        test_clock::advance_ms(ms);
        ASSERT_TRUE(test_clock::settle(1)) << "the buffer's thread did not come back to its wait";
    }
    // Bytes of the engine's format in `ms`.
    static constexpr uint64_t bytes_in(uint64_t ms) { return ms * engine_format.nAvgBytesPerSec / 1000; }

    ScopedEnv play_file_{"ZV_SOUND_PLAY_FILE", std::nullopt};
    ScopedEnv capture_file_{"ZV_SOUND_CAPTURE_FILE", std::nullopt};
    ScopedEnv tone_{"ZV_SOUND_CAPTURE_TONE", std::nullopt};
};

TEST_F(RealtimeTest, PlayCursorMovesAtTheByteRate) {
    open_play();
    EXPECT_STREQ(info().backend, "realtime");
    pass(100);
    EXPECT_EQ(info().bytes_moved, 0u) << "a stopped buffer does not move";
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    pass(500);
    EXPECT_EQ(info().bytes_moved, bytes_in(500));
    uint32_t play = 0;
    uint32_t write = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), SND_OK);
    EXPECT_EQ(write, (play + 160) % play_bytes) << "one 10 ms period ahead";
    ASSERT_EQ(buffer->Stop(), SND_OK);
    pass(100);
    EXPECT_EQ(info().bytes_moved, bytes_in(500));
    release_all();
}

TEST_F(RealtimeTest, CaptureCursorMovesAtTheByteRate) {
    open_capture();
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    pass(500);
    EXPECT_EQ(info().bytes_moved, bytes_in(500));
    release_all();
}

TEST_F(RealtimeTest, NotificationsFireAsPlaybackPassesThem) {
    open_play();
    Events events(10);
    SoundNotify* notify = play_notify();
    const auto positions = events.positions(play_step);
    ASSERT_EQ(notify->SetNotificationPositions(10, positions.data()), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    const uint64_t step_ms = play_step * 1000 / engine_format.nAvgBytesPerSec;
    pass(step_ms - 20);
    EXPECT_EQ(events.take(), std::vector<std::size_t>{}) << "nothing passed yet";
    pass(20);
    EXPECT_EQ(events.take(), std::vector<std::size_t>{1});
    pass(step_ms);
    EXPECT_EQ(events.take(), std::vector<std::size_t>{2});
    ASSERT_EQ(buffer->Stop(), SND_OK);
    notify->Release();
    release_all();
}

TEST_F(RealtimeTest, PlayFileReceivesWhatIsPlayed) {
    const std::string path = temp_path("play.wav");
    ScopedEnv file("ZV_SOUND_PLAY_FILE", path);
    open_play();
    const std::vector<uint8_t> data = ramp_bytes(play_bytes);
    void* p1 = nullptr;
    uint32_t len1 = 0;
    ASSERT_EQ(buffer->Lock(0, play_bytes, &p1, &len1, nullptr, nullptr, 0), SND_OK);
    std::memcpy(p1, data.data(), len1);
    ASSERT_EQ(buffer->Unlock(p1, len1, nullptr, 0), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    pass(500);
    ASSERT_EQ(buffer->Stop(), SND_OK);
    pass(100);
    const uint64_t moved = info().bytes_moved;
    ASSERT_EQ(moved, bytes_in(500));
    release_all();  // closes the file

    WavClip clip;
    ASSERT_TRUE(wav_read(path, &clip));
    EXPECT_EQ(std::memcmp(&clip.format, &engine_format, 16), 0);
    // Silence until Play, then the buffer from offset 0, then silence again.
    std::size_t start = 0;
    while (start < clip.data.size() && clip.data[start] == 0) ++start;
    ASSERT_LE(start + moved, clip.data.size());
    EXPECT_EQ(start % 2, 0u);
    for (uint64_t k = 0; k < moved; ++k)
        ASSERT_EQ(clip.data[start + static_cast<std::size_t>(k)], data[static_cast<std::size_t>(k % play_bytes)])
            << "byte " << k << " played";
    EXPECT_TRUE(std::all_of(clip.data.begin() + static_cast<std::ptrdiff_t>(start + moved), clip.data.end(),
                            [](uint8_t b) { return b == 0; }));
    std::remove(path.c_str());
}

TEST_F(RealtimeTest, CaptureFileIsRecordedFromItsStartInALoop) {
    const std::string path = temp_path("capture.wav");
    const std::vector<uint8_t> clip = ramp_bytes(2000, 3);  // 1000 samples, 125 ms
    {
        WavWriter w;
        ASSERT_TRUE(w.open(path, engine_format));
        ASSERT_TRUE(w.write(clip.data(), clip.size()));
    }
    ScopedEnv file("ZV_SOUND_CAPTURE_FILE", path);
    open_capture();
    pass(100);  // stopped: the file does not run on
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    pass(400);
    ASSERT_EQ(capture_buffer->Stop(), SND_OK);
    const uint64_t moved = info().bytes_moved;
    const auto filled = static_cast<uint32_t>(std::min<uint64_t>(moved, capture_bytes));
    std::vector<uint8_t> got(filled);
    ASSERT_TRUE(control::read_buffer(id, 0, filled, got.data()));
    for (uint32_t p = 0; p < filled; ++p) {
        // The byte of the stream last stored at p, should capture have gone round.
        const uint64_t k = p + uint64_t{capture_bytes} * ((moved - 1 - p) / capture_bytes);
        ASSERT_EQ(got[p], clip[static_cast<std::size_t>(k % clip.size())]) << "byte " << p;
    }
    release_all();
    std::remove(path.c_str());
}

TEST_F(RealtimeTest, CaptureToneIsASineOfTheGivenFrequency) {
    ScopedEnv tone("ZV_SOUND_CAPTURE_TONE", "1000");
    open_capture();
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    pass(500);
    ASSERT_EQ(capture_buffer->Stop(), SND_OK);
    std::vector<uint8_t> got(8000);
    ASSERT_TRUE(control::read_buffer(id, 0, 8000, got.data()));
    const std::vector<int16_t> s = samples_of(got);
    int peak = 0;
    int crossings = 0;
    int last_sign = 0;
    for (int16_t v : s) {
        peak = std::max(peak, std::abs(int{v}));
        const int sign = (v > 0) - (v < 0);
        if (sign != 0 && last_sign != 0 && sign != last_sign) ++crossings;
        if (sign != 0) last_sign = sign;
    }
    EXPECT_NEAR(peak, 8192, 100);
    EXPECT_NEAR(crossings, 1000, 20);  // two per cycle, 500 cycles in 0.5 s
    release_all();
}

TEST_F(RealtimeTest, CaptureRecordsSilenceWithoutASource) {
    open_capture();
    const std::vector<uint8_t> old = ramp_bytes(1280);
    ASSERT_TRUE(control::write_buffer(id, 0, 1280, old.data()));
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    pass(80);
    ASSERT_EQ(capture_buffer->Stop(), SND_OK);
    std::vector<uint8_t> got(1280);
    ASSERT_TRUE(control::read_buffer(id, 0, 1280, got.data()));
    EXPECT_EQ(got, std::vector<uint8_t>(1280, 0));
    release_all();
}

TEST_F(RealtimeTest, UnusableFilesFailTheCreation) {
    {
        ScopedEnv file("ZV_SOUND_PLAY_FILE", "/nonexistent-dir/zv/play.wav");
        ASSERT_EQ(sound_create(&sound), SND_OK);
        const BufferDesc d = play_desc();
        EXPECT_EQ(sound->CreateSoundBuffer(&d, &buffer), SNDERR_NODRIVER);
        EXPECT_EQ(buffer, nullptr);
        release_all();
    }
    {
        ScopedEnv file("ZV_SOUND_CAPTURE_FILE", temp_path("missing.wav"));
        EXPECT_EQ(sound_capture_create(&capture), SNDERR_NODRIVER);
        EXPECT_EQ(capture, nullptr);
    }
    const std::string stereo = temp_path("stereo.wav");
    {
        WavWriter w;
        const WaveFormat f{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
        ASSERT_TRUE(w.open(stereo, f));
        const std::vector<uint8_t> d(400, 1);
        ASSERT_TRUE(w.write(d.data(), d.size()));
    }
    {
        ScopedEnv file("ZV_SOUND_CAPTURE_FILE", stereo);
        ASSERT_EQ(sound_capture_create(&capture), SND_OK);
        const CaptureBufferDesc d = capture_desc();
        EXPECT_EQ(capture->CreateCaptureBuffer(&d, &capture_buffer), SNDERR_BADFORMAT);
        EXPECT_EQ(capture_buffer, nullptr);
        release_all();
    }
    std::remove(stereo.c_str());
}

TEST_F(RealtimeTest, CaptureFilesAboveFiveMinutesAreRefusedUnread) {
    struct Case {
        const char* name;
        uint32_t seconds;  // of engine-format audio; 0: the path is not a file
        int32_t expected;
    };
    const Case cases[] = {
        {"five_minutes", 300, SND_OK}, {"one_second_more", 301, SNDERR_NODRIVER}, {"/dev/zero", 0, SNDERR_NODRIVER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.name;
        if (c.seconds != 0) {
            path = temp_path((std::string(c.name) + ".wav").c_str());
            WavWriter w;
            ASSERT_TRUE(w.open(path, engine_format));
            const std::vector<uint8_t> second(16000, 0);
            for (uint32_t k = 0; k < c.seconds; ++k) ASSERT_TRUE(w.write(second.data(), second.size()));
        }
        ScopedEnv file("ZV_SOUND_CAPTURE_FILE", path);
        EXPECT_EQ(sound_capture_create(&capture), c.expected);
        release_all();
        if (c.seconds != 0) std::remove(path.c_str());
    }
}

// Backend names and tone values from the environment.
class BackendChoiceTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        control::force_backend(control::BackendChoice::environment);
    }
    ScopedEnv backend_{"ZV_SOUND_BACKEND", std::nullopt};
    ScopedEnv play_file_{"ZV_SOUND_PLAY_FILE", std::nullopt};
    ScopedEnv capture_file_{"ZV_SOUND_CAPTURE_FILE", std::nullopt};
    ScopedEnv tone_{"ZV_SOUND_CAPTURE_TONE", std::nullopt};
};

TEST_F(BackendChoiceTest, BackendIsReadAtEachDeviceCreation) {
    struct Case {
        std::optional<std::string> value;
        int32_t expected;
        const char* backend;
    };
    const Case cases[] = {
#if defined(_WIN32)
        // DirectSound is the sound card here; the test control sees no buffer of its objects.
        {std::nullopt, SND_OK, "dsound"},
        {"", SND_OK, "dsound"},
        {"auto", SND_OK, "dsound"},
        {"dsound", SND_OK, "dsound"},
#else
        // Unset means the sound card, which this machine has not: no silent fallback.
        {std::nullopt, SNDERR_NODRIVER, ""},
        {"", SNDERR_NODRIVER, ""},
        {"auto", SND_OK, "realtime"},
        {"dsound", SNDERR_NODRIVER, ""},
#endif
        {"realtime", SND_OK, "realtime"},
        {"manual", SND_OK, "manual"},
        {"virtual", SND_OK, "manual"},  // the older name
        {"alsa", SNDERR_NODRIVER, ""},
        {"Manual", SNDERR_NODRIVER, ""},
        {"pulse", SNDERR_NODRIVER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        ScopedEnv env("ZV_SOUND_BACKEND", c.value);
        EXPECT_EQ(sound_create(&sound), c.expected);
        EXPECT_EQ(sound_capture_create(&capture), c.expected);
        if (c.expected == SND_OK) {
            const BufferDesc pd = play_desc();
            const CaptureBufferDesc cd = capture_desc();
            ASSERT_EQ(sound->CreateSoundBuffer(&pd, &buffer), SND_OK);
            ASSERT_EQ(capture->CreateCaptureBuffer(&cd, &capture_buffer), SND_OK);
            control::BufferInfo p;
            control::BufferInfo k;
            if (std::string(c.backend) == "dsound") {
                EXPECT_FALSE(control::buffer_info(control::current_play_buffer(), &p));
                EXPECT_FALSE(control::buffer_info(control::current_capture_buffer(), &k));
                release_all();
                continue;
            }
            ASSERT_TRUE(control::buffer_info(control::current_play_buffer(), &p));
            ASSERT_TRUE(control::buffer_info(control::current_capture_buffer(), &k));
            EXPECT_STREQ(p.backend, c.backend);
            EXPECT_STREQ(k.backend, c.backend);
        } else {
            EXPECT_EQ(sound, nullptr);
            EXPECT_EQ(capture, nullptr);
        }
        release_all();
    }
}

TEST_F(BackendChoiceTest, ForcedBackendWinsOverTheEnvironment) {
    ScopedEnv env("ZV_SOUND_BACKEND", "bogus");
    control::force_backend(control::BackendChoice::manual);
    open_play();
    EXPECT_STREQ(info().backend, "manual");
    release_all();
    control::reset();
    EXPECT_EQ(control::forced_backend(), control::BackendChoice::environment);
    EXPECT_EQ(sound_create(&sound), SNDERR_NODRIVER);
}

TEST_F(BackendChoiceTest, ToneMustBeAWholeNumberOfHertzInRange) {
    ScopedEnv env("ZV_SOUND_BACKEND", "realtime");
    struct Case {
        const char* value;
        int32_t expected;
    };
    const Case cases[] = {{"1", SND_OK},
                          {"20000", SND_OK},
                          {"440", SND_OK},
                          {"", SND_OK},
                          {"0", SNDERR_NODRIVER},
                          {"20001", SNDERR_NODRIVER},
                          {"-5", SNDERR_NODRIVER},
                          {"1k", SNDERR_NODRIVER},
                          {"99999999999", SNDERR_NODRIVER}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv tone("ZV_SOUND_CAPTURE_TONE", c.value);
        EXPECT_EQ(sound_capture_create(&capture), c.expected);
        release_all();
    }
    // The tone concerns capture only.
    ScopedEnv tone("ZV_SOUND_CAPTURE_TONE", "bad");
    EXPECT_EQ(sound_create(&sound), SND_OK);
    release_all();
}

}  // namespace
}  // namespace zv::sound::testing
