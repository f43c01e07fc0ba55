// sound_fixture.h - what the sound tests share: the engine's format and
// geometry, a fixture on the manual backend that proves every object is
// released, events, and environment overrides.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "scoped_env.h"
#include "sound.h"
#include "test_control.h"

namespace zv::sound::testing {

namespace control = zv::sound::control;

// 8000 Hz mono 16-bit, with the cbSize the engine passes.
inline constexpr WaveFormat engine_format{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 18};
// Sizes are in bytes, at 16000 per second. The play buffer lasts 4 seconds and holds ten steps of
// 0.4 seconds; the capture buffer lasts 1.6 seconds and holds 40 blocks of 40 ms.
inline constexpr uint32_t play_bytes = 64000;
inline constexpr uint32_t play_step = 6400;
inline constexpr uint32_t capture_bytes = 25600;
inline constexpr uint32_t block = 640;
inline constexpr uint32_t engine_play_flags = SNDBCAPS_CTRLFREQUENCY | SNDBCAPS_CTRLVOLUME |
                                              SNDBCAPS_CTRLPOSITIONNOTIFY | SNDBCAPS_GLOBALFOCUS |
                                              SNDBCAPS_GETCURRENTPOSITION2;
// Pins the combined value, so a changed flag constant stops the build instead of quietly altering
// the tests.
static_assert(engine_play_flags == 0x181A0);

// The descriptor keeps the pointer to the format, so a format passed in must outlive it. The
// default lives as long as the program.
inline BufferDesc play_desc(uint32_t flags = engine_play_flags, uint32_t bytes = play_bytes,
                            const WaveFormat* format = &engine_format) {
    return BufferDesc{BUFFERDESC_SIZE, flags, bytes, 0, format, GUID_NULL};
}

inline BufferDesc primary_desc() {
    return BufferDesc{BUFFERDESC_SIZE, SNDBCAPS_PRIMARYBUFFER, 0, 0, nullptr, GUID_NULL};
}

inline CaptureBufferDesc capture_desc(uint32_t bytes = capture_bytes, const WaveFormat* format = &engine_format) {
    return CaptureBufferDesc{CAPTUREBUFFERDESC_SIZE, 0, bytes, 0, format, 0, nullptr};
}

// Auto-reset events, closed at the end of the test.
class Events {
public:
    explicit Events(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) events_.push_back(platform::event_create(false, false));
    }
    ~Events() {
        for (auto* e : events_) platform::event_close(e);
    }
    // A copy would close the same events again in its destructor.
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    // Lends the event: this object still closes it, so the caller must not.
    platform::Event* operator[](std::size_t i) const { return events_[i]; }
    std::size_t size() const { return events_.size(); }
    // Positions at i * step, event i each.
    std::vector<PositionNotify> positions(uint32_t step) const {
        std::vector<PositionNotify> p;
        // With a step of 6400, events 0, 1 and 2 land at 0, 6400 and 12800.
        for (std::size_t i = 0; i < events_.size(); ++i) p.push_back({static_cast<uint32_t>(i) * step, events_[i]});
        return p;
    }
    // Indexes signalled now, consuming them.
    std::vector<std::size_t> take() const {
        std::vector<std::size_t> fired;
        // The zero time-out keeps each check from blocking, and a successful one resets its event,
        // so a second call lists only what fired since. The result is in index order, not in the
        // order of firing.
        for (std::size_t i = 0; i < events_.size(); ++i)
            if (platform::wait_event(events_[i], 0) == platform::WaitResult::signalled) fired.push_back(i);
        return fired;
    }

private:
    std::vector<platform::Event*> events_;
};

using zv::test::ScopedEnv;

// Manual backend, a clean journal, and a check that every object made in the
// test is gone at its end.
class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        control::reset();
        control::force_backend(control::BackendChoice::manual);
        // Only the difference from this count matters in TearDown, so objects left from before do
        // not count against this test.
        live_at_start_ = control::live_objects();
    }
    void TearDown() override {
        // Nothing is released here on the test's behalf: the body must have done it, usually
        // through release_all.
        EXPECT_EQ(control::live_objects(), live_at_start_) << "an object was not released";
        control::reset();
    }

    // A device at priority level with the engine's secondary buffer.
    void open_play(uint32_t flags = engine_play_flags, uint32_t bytes = play_bytes) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the remaining
        // members then stay null.
        ASSERT_EQ(sound_create(&sound), SND_OK);
        ASSERT_EQ(sound->SetCooperativeLevel(nullptr, SNDSCL_PRIORITY), SND_OK);
        const BufferDesc d = play_desc(flags, bytes);
        ASSERT_EQ(sound->CreateSoundBuffer(&d, &buffer), SND_OK);
        id = control::current_play_buffer();
        ASSERT_NE(id, 0u);
    }
    SoundNotify* play_notify() {
        // The query hands out a reference of its own. The caller must release it, as release_all
        // does not know of it.
        void* p = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_SoundNotify, &p), SND_OK);
        return static_cast<SoundNotify*>(p);
    }
    void open_capture(uint32_t bytes = capture_bytes) {
        ASSERT_EQ(sound_capture_create(&capture), SND_OK);
        const CaptureBufferDesc d = capture_desc(bytes);
        ASSERT_EQ(capture->CreateCaptureBuffer(&d, &capture_buffer), SND_OK);
        id = control::current_capture_buffer();
        ASSERT_NE(id, 0u);
    }
    SoundNotify* capture_notify() {
        void* p = nullptr;
        EXPECT_EQ(capture_buffer->QueryInterface(IID_SoundNotify, &p), SND_OK);
        return static_cast<SoundNotify*>(p);
    }
    void release_all() {
        // Null members are skipped and all are cleared below, so this works after opening only one
        // side and may be called twice. Each buffer goes before the device that made it.
        if (buffer != nullptr) buffer->Release();
        if (sound != nullptr) sound->Release();
        if (capture_buffer != nullptr) capture_buffer->Release();
        if (capture != nullptr) capture->Release();
        buffer = nullptr;
        sound = nullptr;
        capture_buffer = nullptr;
        capture = nullptr;
    }
    control::BufferInfo info() const {
        control::BufferInfo i;
        EXPECT_TRUE(control::buffer_info(id, &i));
        return i;
    }

    Sound* sound = nullptr;
    SoundBuffer* buffer = nullptr;
    SoundCapture* capture = nullptr;
    SoundCaptureBuffer* capture_buffer = nullptr;
    // Set by whichever of open_play and open_capture ran last, and info() reads that buffer.
    uint32_t id = 0;

private:
    std::size_t live_at_start_ = 0;
};

// 16-bit samples that are never 0, so they stand out from silence.
inline std::vector<uint8_t> ramp_bytes(uint32_t bytes, uint32_t seed = 0) {
    std::vector<uint8_t> out(bytes);
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        // Values run from 1 to 2000 and repeat: with seed 0, byte 0 starts sample 1, byte 2 sample
        // 2, and byte 4000 sample 1 again. Seed 7 starts at 8, so blocks with different seeds can
        // be told apart.
        const auto v = static_cast<int16_t>(((i / 2 + seed) % 2000) + 1);
        // Low byte first, as in 16-bit PCM: 300 becomes 0x2C, 0x01.
        out[i] = static_cast<uint8_t>(v & 0xFF);
        out[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    return out;
}

}  // namespace zv::sound::testing
