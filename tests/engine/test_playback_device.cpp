// The playback device on the manual sound backend: creation step by step,
// every failure and its release, and block writes.
#include <gtest/gtest.h>
#include <ostream>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "playback_device.h"
#include "test_playback_support.h"

namespace zv::test {
namespace {

using sound::SNDERR_BUFFERLOST;
using sound::SNDERR_GENERIC;

std::vector<std::string> op_sequence(const std::vector<control::Call>& calls) {
    std::vector<std::string> out;
    for (const auto& call : calls)
        if (call.op != Op::buffer_add_ref && call.op != Op::buffer_release && call.op != Op::sound_add_ref &&
            call.op != Op::sound_release)
            out.push_back(std::string(control::op_name(call.op)) + " " + call.args);
    return out;
}

class PlaybackDeviceTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        std::memset(&device, 0, sizeof device);
    }
    void TearDown() override {
        dsound_destroy(&device);
        PlaybackTest::TearDown();
    }

    void create() {
        ASSERT_EQ(dsound_create(&device), 0);
        control::reset();  // journal and counts from here on
        control::force_backend(control::BackendChoice::manual);
    }

    uint32_t secondary_id() const { return control::current_play_buffer(); }

    PlaybackDevice device;
};

TEST_F(PlaybackDeviceTest, CreateTakesEveryStepInOrderWithTheEngineFormat) {
    void* const window = choose_play_window();
#if defined(_WIN32)
    EXPECT_NE(window, nullptr);  // the foreground window, else the desktop
#else
    EXPECT_EQ(window, nullptr);
#endif
    ASSERT_EQ(dsound_create(&device), 0);
    EXPECT_TRUE(log.lines().empty());

    char cooperative[80];
    std::snprintf(cooperative, sizeof cooperative, "Sound::SetCooperativeLevel window=0x%" PRIxPTR " level=2",
                  reinterpret_cast<uintptr_t>(window));
    EXPECT_EQ(op_sequence(control::journal()), (std::vector<std::string>{
                                                   "sound_create backend=manual",
                                                   cooperative,
                                                   "Sound::CreateSoundBuffer flags=0x1 bytes=0",
                                                   "Sound::CreateSoundBuffer flags=0x181a0 bytes=64000",
                                                   "SoundBuffer::QueryInterface iid=notify",
                                                   "SoundNotify::SetNotificationPositions count=10 first=0 last=57600",
                                                   "SoundBuffer::SetFormat rate=8000 channels=1 bits=16",
                                               }));

    ASSERT_NE(device.dsound, nullptr);
    ASSERT_NE(device.primary_buffer, nullptr);
    ASSERT_NE(device.secondary_buffer, nullptr);
    ASSERT_NE(device.notify, nullptr);
    for (uint32_t i = 0; i < play_notify_count; ++i) {
        ASSERT_NE(device.notify_events[i], nullptr);
        EXPECT_EQ(device.notify_positions[i].dwOffset, i * 6400);
        EXPECT_EQ(device.notify_positions[i].hEventNotify, device.notify_events[i]);
        for (uint32_t j = 0; j < i; ++j) EXPECT_NE(device.notify_events[i], device.notify_events[j]);
    }

    control::BufferInfo secondary{};
    ASSERT_TRUE(control::buffer_info(secondary_id(), &secondary));
    EXPECT_EQ(secondary.bytes, 64000u);
    EXPECT_EQ(secondary.flags, 0x181A0u);
    EXPECT_EQ(secondary.notifications, 10u);
    EXPECT_FALSE(secondary.running);  // silent until the play thread starts it
    EXPECT_EQ(secondary.format.nSamplesPerSec, 8000u);
    EXPECT_EQ(secondary.format.nChannels, 1u);
    EXPECT_EQ(secondary.format.wBitsPerSample, 16u);
    EXPECT_EQ(secondary.format.nBlockAlign, 2u);
    EXPECT_EQ(secondary.format.nAvgBytesPerSec, 16000u);

    EXPECT_EQ(play_format.cbSize, 18u);
    int primaries = 0;
    for (const auto& info : control::buffers()) {
        if (info.kind != control::BufferKind::primary || info.refs <= 0) continue;
        ++primaries;
        EXPECT_EQ(info.format.nSamplesPerSec, 8000u);
        EXPECT_EQ(info.format.wBitsPerSample, 16u);
        EXPECT_EQ(info.format.nChannels, 1u);
    }
    EXPECT_EQ(primaries, 1);
}

TEST_F(PlaybackDeviceTest, NotificationsFireEvery6400BytesOfPlayAndAreAutoReset) {
    create();
    ASSERT_EQ(device.secondary_buffer->Play(0, 0, sound::SNDBPLAY_LOOPING), 0);

    auto signalled = [&] {
        std::vector<int> out;
        for (int i = 0; i < 10; ++i)
            if (platform::wait_event(device.notify_events[i], 0) == platform::WaitResult::signalled) out.push_back(i);
        return out;
    };
    ASSERT_EQ(control::advance(secondary_id(), 6399), 6399);
    EXPECT_TRUE(signalled().empty());
    ASSERT_EQ(control::advance(secondary_id(), 1), 1);
    EXPECT_EQ(signalled(), std::vector<int>{1});
    EXPECT_TRUE(signalled().empty());  // consumed by the look

    // The rest of the round: 2 to 9, then 0 as the cursor wraps.
    ASSERT_EQ(control::advance(secondary_id(), 64000 - 6400), 64000 - 6400);
    EXPECT_EQ(signalled(), (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(PlaybackDeviceTest, DestroyReleasesEverythingAndStopsOnlyThePrimary) {
    ASSERT_EQ(dsound_create(&device), 0);
    const uint32_t secondary = secondary_id();
    control::reset();
    control::force_backend(control::BackendChoice::manual);

    dsound_destroy(&device);
    EXPECT_TRUE(record_empty(device));
    EXPECT_EQ(control::live_objects(), live_before());
    ASSERT_EQ(control::journal(Op::buffer_stop).size(), 1u);
    EXPECT_NE(control::journal(Op::buffer_stop)[0].object, secondary);
    EXPECT_EQ(control::journal(Op::sound_release).size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlaybackDeviceTest, DestroyOfAnEmptyRecordCallsNothing) {
    dsound_destroy(&device);
    EXPECT_TRUE(record_empty(device));
    EXPECT_TRUE(control::journal().empty());
}

class PlaybackDeviceCreateFailure : public PlaybackDeviceTest, public testing::WithParamInterface<CreateFailure> {};

TEST_P(PlaybackDeviceCreateFailure, ReturnsItsCodeLogsItsLineAndLeavesWhatWasMade) {
    const CreateFailure& f = GetParam();
    control::fail_call(f.op, f.nth, f.hr);

    EXPECT_EQ(dsound_create(&device), f.result);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{4, f.line}}));

    sound::SoundNotify* const notify_or_null = device.notify;
    const void* made[] = {device.dsound, device.primary_buffer, device.secondary_buffer, notify_or_null};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(made[i] != nullptr, i < f.objects_left) << "object " << i;
    for (uint32_t i = 0; i < play_notify_count; ++i)
        EXPECT_EQ(device.notify_events[i] != nullptr, f.events_left) << "event " << i;

    dsound_destroy(&device);
    EXPECT_TRUE(record_empty(device));
    EXPECT_EQ(control::live_objects(), live_before());
}

INSTANTIATE_TEST_SUITE_P(Steps, PlaybackDeviceCreateFailure, testing::ValuesIn(create_failures),
                         [](const auto& p) { return std::string(p.param.name); });

struct BlockCase {
    uint32_t block;
    uint32_t offset;
};
void PrintTo(const BlockCase& c, std::ostream* out) { *out << "block " << c.block << " at " << c.offset; }

class PlaybackDeviceWrite : public PlaybackDeviceTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(PlaybackDeviceWrite, WritesOneBlockAtItsOffset) {
    create();
    std::vector<uint8_t> pcm(640);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + 1);

    EXPECT_EQ(dsound_write_in_data(&device, pcm.data(), GetParam().block), 0);

    std::vector<uint8_t> stored(640);
    ASSERT_TRUE(control::read_buffer(secondary_id(), GetParam().offset, 640, stored.data()));
    EXPECT_EQ(stored, pcm);
    const auto locks = control::journal(Op::buffer_lock);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].args, "offset=" + std::to_string(GetParam().offset) + " bytes=640 flags=0x0 -> len1=640 len2=0");
    ASSERT_EQ(control::journal(Op::buffer_unlock).size(), 1u);
    EXPECT_EQ(control::journal(Op::buffer_unlock)[0].args, "len1=640 len2=0");
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Blocks, PlaybackDeviceWrite,
                         testing::Values(BlockCase{0, 0}, BlockCase{99, 63360}, BlockCase{100, 0},
                                         BlockCase{137, 23680}, BlockCase{0xFFFFFFFFu, 60800}),
                         [](const auto& p) { return "block" + std::to_string(p.param.block); });

class PlaybackDeviceWriteFailure : public PlaybackDeviceTest {
protected:
    void SetUp() override {
        PlaybackDeviceTest::SetUp();
        create();
        std::vector<uint8_t> old(64000, 0x55);
        ASSERT_TRUE(control::write_buffer(secondary_id(), 0, 64000, old.data()));
    }
    bool block_untouched(uint32_t offset) {
        std::vector<uint8_t> stored(640);
        EXPECT_TRUE(control::read_buffer(secondary_id(), offset, 640, stored.data()));
        return stored == std::vector<uint8_t>(640, 0x55);
    }
    std::vector<uint8_t> pcm = std::vector<uint8_t>(640, 0xA3);
};

TEST_F(PlaybackDeviceWriteFailure, LostBufferIsRestoredAndLockedOnceMore) {
    ASSERT_TRUE(control::set_lost(secondary_id(), true));
    EXPECT_EQ(dsound_write_in_data(&device, pcm.data(), 3), 0);

    std::vector<uint8_t> stored(640);
    ASSERT_TRUE(control::read_buffer(secondary_id(), 1920, 640, stored.data()));
    EXPECT_EQ(stored, pcm);
    EXPECT_EQ(op_sequence(control::journal()),
              (std::vector<std::string>{"SoundBuffer::Lock offset=1920 bytes=640 flags=0x0 -> len1=0 len2=0",
                                        "SoundBuffer::Restore ",
                                        "SoundBuffer::Lock offset=1920 bytes=640 flags=0x0 -> len1=640 len2=0",
                                        "SoundBuffer::Unlock len1=640 len2=0"}));
    EXPECT_EQ(control::journal(Op::buffer_lock)[0].result, SNDERR_BUFFERLOST);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PlaybackDeviceWriteFailure, SecondLockFailureIsReturnedAndNothingIsWritten) {
    control::fail_call(Op::buffer_lock, 1, SNDERR_BUFFERLOST);
    control::fail_call(Op::buffer_lock, 2, SNDERR_GENERIC);

    EXPECT_EQ(dsound_write_in_data(&device, pcm.data(), 37), SNDERR_GENERIC);
    EXPECT_TRUE(block_untouched(23680));
    EXPECT_EQ(control::call_count(Op::buffer_restore), 1u);
    EXPECT_EQ(control::call_count(Op::buffer_lock), 2u);
    EXPECT_EQ(control::call_count(Op::buffer_unlock), 0u);
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{
                  {4, "dsound_write_in_data lock fail, [ lock err, pos:00005c80, p1:00000000, len1:00000000 ]\r\n"}}));
}

TEST_F(PlaybackDeviceWriteFailure, OtherLockFailureIsNotRetried) {
    control::fail_call(Op::buffer_lock, 1, SNDERR_GENERIC);
    EXPECT_EQ(dsound_write_in_data(&device, pcm.data(), 0), SNDERR_GENERIC);
    EXPECT_EQ(control::call_count(Op::buffer_restore), 0u);
    EXPECT_EQ(control::call_count(Op::buffer_lock), 1u);
    EXPECT_TRUE(block_untouched(0));
    EXPECT_EQ(log.count("dsound_write_in_data lock fail, [ lock err, pos:00000000, p1:00000000, len1:00000000 ]\r\n"),
              1u);
}

TEST_F(PlaybackDeviceWriteFailure, ShortFirstPieceIsUnlockedUnwrittenAndRefused) {
    control::short_lock(Op::buffer_lock, 1, 100);
    EXPECT_EQ(dsound_write_in_data(&device, pcm.data(), 1), -1);

    EXPECT_TRUE(block_untouched(640));
    const auto unlocks = control::journal(Op::buffer_unlock);
    ASSERT_EQ(unlocks.size(), 1u);
    EXPECT_EQ(unlocks[0].args, "len1=100 len2=0");
    control::BufferInfo info{};
    ASSERT_TRUE(control::buffer_info(secondary_id(), &info));
    EXPECT_EQ(info.locks_open, 0u);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 4u);
    const std::string prefix = "dsound_write_in_data lock fail, [ pos:00000280, p1:";
    const std::string suffix = ", len1:00000100 ]\r\n";
    EXPECT_EQ(lines[0].text.substr(0, prefix.size()), prefix) << lines[0].text;
    ASSERT_GE(lines[0].text.size(), prefix.size() + 8 + suffix.size());
    EXPECT_EQ(lines[0].text.substr(prefix.size() + 8), suffix) << lines[0].text;
    EXPECT_NE(lines[0].text.substr(prefix.size(), 8), "00000000");  // the piece's address
}

// Silencing blocks already played: exactly the blocks asked for, or, when the
// lock fails, nothing, with the failure logged as every device failure is.
struct ClearCase {
    const char* name;
    int32_t lock_result;  // of the one lock; SND_OK: not failed
    std::vector<LogLine> lines;
};

class PlaybackDeviceClear : public PlaybackDeviceWriteFailure, public testing::WithParamInterface<ClearCase> {};

TEST_P(PlaybackDeviceClear, SilencesTheBlocksOrLogsTheFailedLock) {
    const ClearCase& c = GetParam();
    if (c.lock_result != sound::SND_OK) control::fail_call(Op::buffer_lock, 1, c.lock_result);
    dsound_clear_blocks(&device, 10, 10);

    const bool cleared = c.lock_result == sound::SND_OK;
    for (uint32_t block = 0; block < 100; ++block) {
        std::vector<uint8_t> stored(640);
        ASSERT_TRUE(control::read_buffer(secondary_id(), block * 640, 640, stored.data()));
        const bool silenced = cleared && block >= 10 && block < 20;
        EXPECT_EQ(stored, std::vector<uint8_t>(640, silenced ? 0 : 0x55)) << "block " << block;
    }
    EXPECT_EQ(control::call_count(Op::buffer_unlock), cleared ? 1u : 0u);
    EXPECT_EQ(log.lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackDeviceClear,
    testing::Values(
        ClearCase{"locked", sound::SND_OK, {}},
        ClearCase{"lock_fails",
                  SNDERR_GENERIC,
                  {{4, "dsound_clear_blocks lock fail, [ pos:00001900, len:00006400, hr:0x80004005 ]\r\n"}}},
        ClearCase{"buffer_lost",
                  SNDERR_BUFFERLOST,
                  {{4, "dsound_clear_blocks lock fail, [ pos:00001900, len:00006400, hr:0x88780096 ]\r\n"}}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zv::test
