// The test control: journal, failure / block / short-lock rules, the buffer
// registry and reference counting down to a full release.
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "eventually.h"
#include "sound_fixture.h"

namespace zv::sound::testing {
namespace {

using control::Op;
using Clock = std::chrono::steady_clock;

class ControlTest : public SoundTest {};

// The engine's device creation and teardown, in its order.
struct EngineDevice {
    Sound* sound = nullptr;
    SoundBuffer* primary = nullptr;
    SoundBuffer* secondary = nullptr;
    SoundNotify* notify = nullptr;
    Events events{10};

    int32_t create() {
        int32_t hr = sound_create(&sound);
        if (hr != SND_OK) return hr;
        if ((hr = sound->SetCooperativeLevel(nullptr, SNDSCL_PRIORITY)) != SND_OK) return hr;
        const BufferDesc pd = primary_desc();
        if ((hr = sound->CreateSoundBuffer(&pd, &primary)) != SND_OK) return hr;
        const BufferDesc sd = play_desc();
        if ((hr = sound->CreateSoundBuffer(&sd, &secondary)) != SND_OK) return hr;
        void* p = nullptr;
        if ((hr = secondary->QueryInterface(IID_SoundNotify, &p)) != SND_OK) return hr;
        notify = static_cast<SoundNotify*>(p);
        const auto positions = events.positions(play_step);
        if ((hr = notify->SetNotificationPositions(10, positions.data())) != SND_OK) return hr;
        return primary->SetFormat(&engine_format);
    }
    void destroy() {
        if (notify != nullptr) notify->Release();
        if (secondary != nullptr) secondary->Release();
        if (primary != nullptr) {
            primary->Stop();
            primary->Release();
        }
        if (sound != nullptr) sound->Release();
        notify = nullptr;
        secondary = nullptr;
        primary = nullptr;
        sound = nullptr;
    }
};

std::vector<Op> ops_of(const std::vector<control::Call>& calls) {
    std::vector<Op> ops;
    for (const auto& c : calls) ops.push_back(c.op);
    return ops;
}

TEST_F(ControlTest, JournalRecordsEveryCallInOrderWithArgumentsAndResult) {
    EngineDevice d;
    ASSERT_EQ(d.create(), SND_OK);
    void* p1 = nullptr;
    uint32_t len1 = 0;
    ASSERT_EQ(d.secondary->Lock(6400, 640, &p1, &len1, nullptr, nullptr, 0), SND_OK);
    ASSERT_EQ(d.secondary->Unlock(p1, len1, nullptr, 0), SND_OK);
    EXPECT_EQ(d.secondary->SetCurrentPosition(play_bytes), SNDERR_INVALIDPARAM);
    d.destroy();

    const auto calls = control::journal();
    const std::vector<Op> want = {Op::sound_create,
                                  Op::sound_set_cooperative_level,
                                  Op::sound_create_sound_buffer,
                                  Op::sound_create_sound_buffer,
                                  Op::buffer_query_interface,
                                  Op::notify_set_notification_positions,
                                  Op::buffer_set_format,
                                  Op::buffer_lock,
                                  Op::buffer_unlock,
                                  Op::buffer_set_current_position,
                                  Op::buffer_release,
                                  Op::buffer_release,
                                  Op::buffer_stop,
                                  Op::buffer_release,
                                  Op::sound_release};
    ASSERT_EQ(ops_of(calls), want);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].seq, calls[i - 1].seq);
    EXPECT_EQ(calls[0].args, "backend=manual");
    EXPECT_NE(calls[0].object, 0u);
    EXPECT_EQ(calls[1].args, "window=0x0 level=2");
    EXPECT_EQ(calls[3].args, "flags=0x181a0 bytes=64000");
    EXPECT_EQ(calls[4].args, "iid=notify");
    EXPECT_EQ(calls[5].args, "count=10 first=0 last=57600");
    EXPECT_EQ(calls[6].args, "rate=8000 channels=1 bits=16");
    EXPECT_EQ(calls[7].args, "offset=6400 bytes=640 flags=0x0 -> len1=640 len2=0");
    EXPECT_EQ(calls[7].object, calls[3].object) << "the lock is on the secondary buffer made";
    EXPECT_EQ(calls[9].result, SNDERR_INVALIDPARAM);
    EXPECT_EQ(calls[10].args, "-> refs=1") << "the notify reference goes first";
    EXPECT_EQ(calls[11].args, "-> refs=0");
    EXPECT_EQ(control::journal(Op::buffer_release).size(), 3u);
}

TEST_F(ControlTest, JournalCanBeTurnedOffWhileCallsAreStillCounted) {
    control::set_journal(false);
    ASSERT_EQ(sound_create(&sound), SND_OK);
    EXPECT_TRUE(control::journal().empty());
    EXPECT_EQ(control::call_count(Op::sound_create), 1u);
    control::set_journal(true);
    sound->Release();
    sound = nullptr;
    EXPECT_EQ(ops_of(control::journal()), std::vector<Op>{Op::sound_release});
}

// Each step of the engine's device creation can be made to fail on its first
// call with the result the engine then logs.
TEST_F(ControlTest, EachCreationStepFailsWhenTold) {
    const Op steps[] = {
        Op::sound_create,           Op::sound_set_cooperative_level,       Op::sound_create_sound_buffer,
        Op::buffer_query_interface, Op::notify_set_notification_positions, Op::buffer_set_format};
    const std::size_t base = control::live_objects();
    for (Op op : steps) {
        SCOPED_TRACE(control::op_name(op));
        control::reset();
        control::force_backend(control::BackendChoice::manual);
        control::fail_call(op, 1, SNDERR_GENERIC);
        EngineDevice d;
        EXPECT_EQ(d.create(), SNDERR_GENERIC);
        const auto failed = control::journal(op);
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed[0].result, SNDERR_GENERIC);
        d.destroy();
        EXPECT_EQ(control::live_objects(), base) << "a failed creation leaves what it made to release";
    }
}

TEST_F(ControlTest, NthCallFailsForCountCallsThenWorksAgain) {
    open_play();
    control::fail_call(Op::buffer_lock, 2, SNDERR_BUFFERLOST, 2);
    std::vector<int32_t> results;
    for (int i = 0; i < 5; ++i) {
        void* p1 = &sound;
        uint32_t len1 = 5;
        const int32_t hr = buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0);
        results.push_back(hr);
        if (hr == SND_OK) {
            buffer->Unlock(p1, len1, nullptr, 0);
        } else {
            EXPECT_EQ(p1, nullptr);
            EXPECT_EQ(len1, 0u);
        }
    }
    EXPECT_EQ(results, (std::vector<int32_t>{SND_OK, SNDERR_BUFFERLOST, SNDERR_BUFFERLOST, SND_OK, SND_OK}));
    // A failed Restore with a failing lock: the engine's restore-and-retry path.
    control::fail_call(Op::buffer_restore, 1, SNDERR_GENERIC);
    EXPECT_EQ(buffer->Restore(), SNDERR_GENERIC);
    EXPECT_EQ(buffer->Restore(), SND_OK);
    release_all();
}

TEST_F(ControlTest, AnyCallRuleCountsEveryOpOnTheCallingThreadOnly) {
    open_play();
    control::fail_any_call(3, SNDERR_GENERIC);
    // Another thread's calls neither count nor fail.
    std::thread([&] {
        uint32_t status = 0;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer->GetStatus(&status), SND_OK);
    }).join();
    uint32_t play = 0;
    EXPECT_EQ(buffer->GetCurrentPosition(&play, nullptr), SND_OK);  // 1st
    EXPECT_EQ(buffer->AddRef(), 2);                                 // references are not counted
    EXPECT_EQ(buffer->Release(), 1);
    EXPECT_EQ(buffer->SetCurrentPosition(0), SND_OK);                 // 2nd
    EXPECT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SNDERR_GENERIC);  // 3rd: fails, does nothing
    EXPECT_FALSE(info().running);
    EXPECT_EQ(control::faults_injected(), 1u);
    EXPECT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);  // the rule is spent
    EXPECT_EQ(control::faults_injected(), 1u);
    release_all();
}

TEST_F(ControlTest, AlwaysFailingRuleLastsUntilReset) {
    open_capture();
    control::fail_call(Op::capture_buffer_start, 1, SNDERR_NODRIVER, control::always);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SNDERR_NODRIVER);
    EXPECT_FALSE(info().running) << "a failed call does nothing";
    control::reset();
    EXPECT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    release_all();
}

TEST_F(ControlTest, FailedCreationsHandOutNothing) {
    control::fail_call(Op::sound_create, 1, SNDERR_NODRIVER);
    Sound* s = reinterpret_cast<Sound*>(&sound);
    EXPECT_EQ(sound_create(&s), SNDERR_NODRIVER);
    EXPECT_EQ(s, nullptr);
    control::fail_call(Op::sound_capture_create, 1, SNDERR_OUTOFMEMORY);
    SoundCapture* c = reinterpret_cast<SoundCapture*>(&sound);
    EXPECT_EQ(sound_capture_create(&c), SNDERR_OUTOFMEMORY);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(sound_capture_create(&capture), SND_OK);
    control::fail_call(Op::capture_create_capture_buffer, 1, SNDERR_GENERIC);
    const CaptureBufferDesc d = capture_desc();
    SoundCaptureBuffer* b = reinterpret_cast<SoundCaptureBuffer*>(&sound);
    EXPECT_EQ(capture->CreateCaptureBuffer(&d, &b), SNDERR_GENERIC);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(control::current_capture_buffer(), 0u);
    release_all();
}

TEST_F(ControlTest, BlockedCallHoldsNoLockOfTheBuffer) {
    open_play();
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    // Blocked until reset() wakes it: what follows happens while it waits,
    // however slow the machine.
    control::block_call(Op::buffer_lock, 1, 60'000);
    std::atomic<bool> returned{false};
    int32_t hr = 1;
    std::thread engine([&] {
        void* p1 = nullptr;
        uint32_t len1 = 0;
        hr = buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0);
        if (hr == SND_OK) buffer->Unlock(p1, len1, nullptr, 0);
        returned = true;
    });
    ASSERT_TRUE(control::wait_for_calls(Op::buffer_lock, 1, 5000));
    // The cursor still moves, and the next call goes through, while the call is blocked.
    EXPECT_EQ(control::advance(id, 640), 640);
    void* p1 = nullptr;
    uint32_t len1 = 0;
    ASSERT_EQ(buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0), SND_OK);
    buffer->Unlock(p1, len1, nullptr, 0);
    EXPECT_FALSE(returned.load()) << "the blocked call did not wait";
    control::reset();
    engine.join();
    EXPECT_EQ(hr, SND_OK);
    release_all();
}

TEST_F(ControlTest, ResetWakesABlockedCall) {
    open_play();
    constexpr auto blocked_for = std::chrono::seconds(60);
    control::block_call(Op::buffer_stop, 1, static_cast<uint32_t>(std::chrono::milliseconds(blocked_for).count()));
    std::thread engine([&] { buffer->Stop(); });
    ASSERT_TRUE(control::wait_for_calls(Op::buffer_stop, 1, 5000));
    const auto start = Clock::now();
    control::reset();
    engine.join();
    // Woken at once: what it takes is the machine's, far inside the block.
    static_assert(zv::test::effect_timeout < blocked_for);
    EXPECT_LT(Clock::now() - start, zv::test::effect_timeout);
    release_all();
}

TEST_F(ControlTest, BlockAndFailCombineOnOneCall) {
    open_capture();
    control::block_call(Op::capture_buffer_lock, 1, 100);
    control::fail_call(Op::capture_buffer_lock, 1, SNDERR_GENERIC);
    void* p1 = nullptr;
    uint32_t len1 = 0;
    const auto start = Clock::now();
    EXPECT_EQ(capture_buffer->Lock(0, 640, &p1, &len1, nullptr, nullptr, 0), SNDERR_GENERIC);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
    release_all();
}

TEST_F(ControlTest, WaitForCallsTimesOut) {
    const auto start = Clock::now();
    EXPECT_FALSE(control::wait_for_calls(Op::buffer_play, 1, 50));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(45));
}

TEST_F(ControlTest, RegistryListsLiveBuffersAndTheCurrentOnes) {
    EXPECT_EQ(control::current_play_buffer(), 0u);
    EXPECT_EQ(control::current_capture_buffer(), 0u);
    open_play();
    const uint32_t first = id;
    SoundBuffer* second = nullptr;
    const BufferDesc d = play_desc(engine_play_flags, 6400);
    ASSERT_EQ(sound->CreateSoundBuffer(&d, &second), SND_OK);
    const uint32_t second_id = control::current_play_buffer();
    EXPECT_NE(second_id, first);
    open_capture();
    const auto all = control::buffers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, first);
    EXPECT_EQ(all[1].id, second_id);
    EXPECT_EQ(all[1].bytes, 6400u);
    EXPECT_EQ(all[2].kind, control::BufferKind::capture);
    EXPECT_EQ(all[0].refs, 1);
    second->Release();
    EXPECT_EQ(control::current_play_buffer(), first) << "the newest live one";
    EXPECT_EQ(control::advance(second_id, 640), -1);
    std::vector<uint8_t> two(2);
    EXPECT_FALSE(control::read_buffer(second_id, 0, 2, two.data()));
    EXPECT_FALSE(control::set_lost(control::current_capture_buffer(), true)) << "capture is never lost";
    EXPECT_EQ(control::advance_capture(first, "ab", 2), -1) << "not a capture buffer";
    std::vector<uint8_t> byte(1);
    EXPECT_FALSE(control::read_buffer(first, play_bytes, 1, byte.data()));
    EXPECT_FALSE(control::read_buffer(first, 0, play_bytes + 1, byte.data()));
    release_all();
}

TEST_F(ControlTest, EveryReferenceKeepsItsObjectAlive) {
    // The notify interface keeps its buffer, a buffer keeps its device.
    const std::size_t base = control::live_objects();
    EngineDevice d;
    ASSERT_EQ(d.create(), SND_OK);
    EXPECT_EQ(control::live_objects(), base + 3);  // device, primary, secondary
    EXPECT_EQ(d.sound->Release(), 0);
    EXPECT_EQ(d.primary->Release(), 0);
    EXPECT_EQ(control::live_objects(), base + 2) << "the secondary buffer still holds the device";
    EXPECT_EQ(d.secondary->Release(), 1);
    EXPECT_EQ(control::live_objects(), base + 2) << "the notify reference holds the buffer";
    EXPECT_EQ(d.secondary->AddRef(), 2);
    EXPECT_EQ(d.notify->Release(), 1);
    EXPECT_EQ(d.secondary->Release(), 0);
    EXPECT_EQ(control::live_objects(), base);
}

TEST_F(ControlTest, CaptureReferencesDownToAFullRelease) {
    const std::size_t base = control::live_objects();
    ASSERT_EQ(sound_capture_create(&capture), SND_OK);
    const CaptureBufferDesc d = capture_desc();
    SoundCaptureBuffer* b = nullptr;
    ASSERT_EQ(capture->CreateCaptureBuffer(&d, &b), SND_OK);
    EXPECT_EQ(capture->AddRef(), 2);
    EXPECT_EQ(capture->Release(), 1);
    EXPECT_EQ(capture->Release(), 0);
    capture = nullptr;
    EXPECT_EQ(control::live_objects(), base + 2);
    EXPECT_EQ(b->AddRef(), 2);
    EXPECT_EQ(b->Release(), 1);
    EXPECT_EQ(b->Release(), 0);
    EXPECT_EQ(control::live_objects(), base);
}

TEST_F(ControlTest, OperationNamesAreDistinct) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < control::op_count; ++i) {
        const std::string n = control::op_name(static_cast<Op>(i));
        EXPECT_NE(n, "?");
        names.insert(n);
    }
    EXPECT_EQ(names.size(), control::op_count);
}

}  // namespace
}  // namespace zv::sound::testing
