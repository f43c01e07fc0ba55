// Engine threads and backend threads on the same buffers at once. These
// tests assert what must hold whatever the interleaving; ThreadSanitizer
// checks that there is no data race.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "sound_fixture.h"

namespace zv::sound::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Puts engine-style calls, control calls and the running streams on the same buffers at once and
// checks only what no timing can change. The two playback tests share write_blocks, which reports
// through an atomic counter while the test thread polls the buffer or moves its cursor. Helper
// threads use the buffer pointer without a reference of their own, so stop is set and both are
// joined before the buffer is released. The capture test reads on the test thread in step with the
// events, and the last test releases buffers whose streams are still running.
class ConcurrencyTest : public SoundTest {};

// Writes whole blocks through Lock/Unlock until told to stop; every lock of a
// block must come back as one 640-byte piece.
void write_blocks(SoundBuffer* buffer, const std::atomic<bool>& stop, std::atomic<int>& bad) {
    const std::vector<uint8_t> data = ramp_bytes(block);
    // stop is looked at once per pass, so after it is set the thread finishes the block in hand,
    // and join waits for little more than one sleep.
    for (uint32_t n = 0; !stop.load(); ++n) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t len1 = 0;
        uint32_t len2 = 0;
        // The offset walks the 64000-byte buffer in 100 blocks: n = 99 gives 63360 and n = 100 is
        // back at 0. Since every offset is a multiple of 640, no block straddles the end, so a
        // second piece would be wrong.
        if (buffer->Lock((n % 100) * block, block, &p1, &len1, &p2, &len2, 0) != SND_OK || len1 != block) {
            // Counted rather than asserted, so the loop goes on and the test thread judges the
            // total after the join.
            ++bad;
            continue;
        }
        std::memcpy(p1, data.data(), block);
        buffer->Unlock(p1, len1, p2, len2);
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(ConcurrencyTest, RealtimePlaybackWhileTheEngineWritesAndControls) {
    // The backend is chosen before open_play; sound_create puts the chosen one in its journal
    // entry.
    control::force_backend(control::BackendChoice::realtime);
    ScopedEnv file("ZV_SOUND_PLAY_FILE", std::nullopt);
    open_play();
    Events events(10);
    SoundNotify* notify = play_notify();
    const auto positions = events.positions(play_step);
    ASSERT_EQ(notify->SetNotificationPositions(10, positions.data()), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer(write_blocks, buffer, std::cref(stop), std::ref(bad));
    std::thread controller([&] {
        while (!stop.load()) {
            // Each round takes the stream through a stop and a restart while the writer may hold a
            // lock and the test thread asks for the position.
            buffer->Stop();
            buffer->SetFrequency(8000);
            buffer->SetVolume(0);
            buffer->Play(0, 0, SNDBPLAY_LOOPING);
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto end = Clock::now() + 600ms;
    while (Clock::now() < end) {
        uint32_t play = 0;
        uint32_t write = 0;
        EXPECT_EQ(buffer->GetCurrentPosition(&play, &write), SND_OK);
        // The play cursor is an offset into the ring and must wrap to 0 before it reaches
        // play_bytes, also when a restart falls between two polls.
        EXPECT_LT(play, play_bytes);
        std::vector<platform::Event*> raw;
        for (std::size_t i = 0; i < events.size(); ++i) raw.push_back(events[i]);
        // -1 has to be accepted next to an index, because at a given poll no event need be set.
        EXPECT_GE(platform::wait_any_now(raw.data(), raw.size()), -1);
        (void)control::buffers();
        std::this_thread::sleep_for(2ms);
    }
    stop.store(true);
    writer.join();
    controller.join();
    EXPECT_EQ(bad.load(), 0);
    ASSERT_EQ(buffer->Stop(), SND_OK);
    notify->Release();
    release_all();
}

TEST_F(ConcurrencyTest, RealtimeCaptureWhileTheEngineReads) {
    control::force_backend(control::BackendChoice::realtime);
    ScopedEnv tone("ZV_SOUND_CAPTURE_TONE", "500");
    ScopedEnv file("ZV_SOUND_CAPTURE_FILE", std::nullopt);
    open_capture();
    Events events(40);
    SoundNotify* notify = capture_notify();
    const auto positions = events.positions(block);
    ASSERT_EQ(notify->SetNotificationPositions(40, positions.data()), SND_OK);
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    // The engine's read loop: a block once its end-of-block event has fired.
    int blocks = 0;
    // Event i sits at i * 640, the end of block i - 1. Block 1 therefore waits for event 2, and
    // block 39 would wait for event 0, at the wrap.
    uint32_t b = 1;
    std::vector<uint8_t> pcm(block);
    // The deadline keeps a stream that stops signalling from hanging the test; the count after the
    // loop then shows the shortfall.
    const auto end = Clock::now() + 10s;
    while (blocks < 8 && Clock::now() < end) {
        if (platform::wait_event(events[(b + 1) % 40], 0) != platform::WaitResult::signalled) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t len1 = 0;
        uint32_t len2 = 0;
        ASSERT_EQ(capture_buffer->Lock(b * block, block, &p1, &len1, &p2, &len2, 0), SND_OK);
        ASSERT_EQ(len1, block);
        std::memcpy(pcm.data(), p1, len1);
        capture_buffer->Unlock(p1, len1, p2, len2);
        EXPECT_NE(pcm, std::vector<uint8_t>(block, 0)) << "the tone is in the block";
        b = (b + 1) % 40;
        ++blocks;
    }
    EXPECT_EQ(blocks, 8);
    capture_buffer->Stop();
    notify->Release();
    release_all();
}

TEST_F(ConcurrencyTest, ManualCursorMovesWhileCallsAndControlRun) {
    open_play();
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer(write_blocks, buffer, std::cref(stop), std::ref(bad));
    std::thread refs([&] {
        while (!stop.load()) {
            // The pair starts with AddRef, so this thread never takes the count to zero under the
            // writer.
            buffer->AddRef();
            buffer->Release();
            (void)control::journal(control::Op::buffer_lock);
            std::this_thread::sleep_for(1ms);
        }
    });
    uint64_t moved = 0;
    for (int i = 0; i < 300; ++i) {
        // No thread here stops the buffer, so each move must be made in full: 300 * 320 = 96000
        // bytes, one and a half rounds. A -1 from advance would wrap in the cast and spoil the
        // sum.
        moved += static_cast<uint64_t>(control::advance(id, 320));
        if (i % 50 == 0) control::set_lost(id, false);
    }
    stop.store(true);
    writer.join();
    refs.join();
    EXPECT_EQ(moved, 300u * 320u);
    EXPECT_EQ(bad.load(), 0);
    release_all();
}

TEST_F(ConcurrencyTest, BuffersReleasedWhileTheirStreamsRun) {
    control::force_backend(control::BackendChoice::realtime);
    ASSERT_EQ(sound_create(&sound), SND_OK);
    ASSERT_EQ(sound_capture_create(&capture), SND_OK);
    for (int i = 0; i < 10; ++i) {
        SoundBuffer* b = nullptr;
        const BufferDesc d = play_desc();
        ASSERT_EQ(sound->CreateSoundBuffer(&d, &b), SND_OK);
        ASSERT_EQ(b->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
        SoundCaptureBuffer* c = nullptr;
        const CaptureBufferDesc cd = capture_desc();
        ASSERT_EQ(capture->CreateCaptureBuffer(&cd, &c), SND_OK);
        ASSERT_EQ(c->Start(SNDCBSTART_LOOPING), SND_OK);
        std::this_thread::sleep_for(15ms);
        // There is no Stop before this: the last reference goes while the stream still runs, and
        // Release has to cope with its thread. b and c are locals, so the test must release them
        // itself, ten times over, while the two devices stay for release_all.
        EXPECT_EQ(b->Release(), 0);
        EXPECT_EQ(c->Release(), 0);
    }
    release_all();
}

}  // namespace
}  // namespace zv::sound::testing
