// The capture device on the manual backend: creation step by step,
// release of every partial state, and block reads gated by the end-of-block
// notifications.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_device.h"
#include "log_capture.h"
#include "test_control.h"

namespace zv {
namespace {

namespace control = sound::control;
using control::Op;
using test::LogCapture;
using test::LogLine;

// Field by field: padding is not part of the record's state.
bool record_is_empty(const CaptureDevice& device) {
    // A single interface pointer that is still set is enough to call the record not empty, so a
    // partly released record fails here before the forty slots are looked at.
    if (device.dscapture != nullptr || device.capture_buffer != nullptr || device.notify != nullptr) return false;
    for (uint32_t i = 0; i < capture_notify_count; ++i) {
        // The handle has to be checked beside the offset, because position 0 has offset 0 even in
        // a fully created record (0 * 640); for that slot the offset alone would prove nothing.
        if (device.notify_positions[i].dwOffset != 0 || device.notify_positions[i].hEventNotify != nullptr ||
            device.notify_events[i] != nullptr)
            return false;
    }
    return true;
}

// Gives each test an empty record on the manual backend and checks afterwards that the number of
// live objects is back where it was. A test may leave the record full, partial or already
// destroyed, since the tear-down destroys it once more in each case.
class CaptureDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        control::reset();
        control::force_backend(control::BackendChoice::manual);
        // Taken before the test creates anything. The tear-down compares against this count and
        // not against zero, so objects that were alive earlier are not blamed on the test.
        live_before_ = control::live_objects();
    }
    void TearDown() override {
        // Tests that destroy the record themselves arrive here with an empty one, so this call
        // relies on destroy clearing what it releases: a second pass must find nothing left to
        // release.
        dscapture_destroy(&device_);
        EXPECT_TRUE(record_is_empty(device_));
        EXPECT_EQ(control::live_objects(), live_before_);
        control::reset();
    }

    // A created device whose buffer captures, as the capture thread runs it.
    uint32_t create_and_start() {
        // EXPECT and not ASSERT, as the fatal macros return without a value and so cannot be used
        // in a function that returns one.
        EXPECT_EQ(dscapture_create(&device_), 0);
        // Looping matters for the tests that go past 25600 bytes: the device then wraps to offset
        // 0 and fires the same notifications again.
        EXPECT_EQ(device_.capture_buffer->Start(sound::SNDCBSTART_LOOPING), sound::SND_OK);
        return control::current_capture_buffer();
    }

    LogCapture log_;
    CaptureDevice device_{};
    std::size_t live_before_ = 0;
};

// Makes a block that differs from that of another seed at every index: the seed shifts the whole
// run by 31 per step, modulo 256, and 31 is odd. Seed 1 begins 31, 38, 45 and seed 2 begins 62,
// 69, 76, so a stale or misplaced block cannot pass for the expected one.
std::array<uint8_t, 640> pattern(uint8_t seed) {
    std::array<uint8_t, 640> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return bytes;
}

TEST_F(CaptureDeviceTest, CreateBuildsFortyBlocksWithANotificationAtTheStartOfEach) {
    ASSERT_EQ(dscapture_create(&device_), 0);
    EXPECT_TRUE(log_.lines().empty());
    ASSERT_NE(device_.dscapture, nullptr);
    ASSERT_NE(device_.capture_buffer, nullptr);
    ASSERT_NE(device_.notify, nullptr);
    for (uint32_t i = 0; i < capture_notify_count; ++i) {
        // Block i starts at i * 640, so the last position is 39 * 640 = 24960. The start of one
        // block is also the end of the one before it, which is what the reads wait for.
        EXPECT_EQ(device_.notify_positions[i].dwOffset, i * 640) << i;
        ASSERT_NE(device_.notify_events[i], nullptr) << i;
        EXPECT_EQ(device_.notify_positions[i].hEventNotify, device_.notify_events[i]) << i;
        // Auto-reset: one signal lets one wait through.
        platform::event_set(device_.notify_events[i]);
        EXPECT_EQ(platform::wait_event(device_.notify_events[i], 0), platform::WaitResult::signalled);
        // A manual-reset event would still be signalled here, and a block could then be read again
        // and again after one notification.
        EXPECT_EQ(platform::wait_event(device_.notify_events[i], 0), platform::WaitResult::timed_out);
    }

    control::BufferInfo info;
    ASSERT_TRUE(control::buffer_info(control::current_capture_buffer(), &info));
    // Forty blocks of 640 bytes. At 8000 samples a second and 2 bytes a sample, a block lasts 40
    // ms and the whole buffer 1.6 s.
    EXPECT_EQ(info.bytes, 25600u);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.notifications, 40u);
    EXPECT_FALSE(info.running);  // the capture thread starts it
    EXPECT_EQ(info.format.wFormatTag, 1);
    EXPECT_EQ(info.format.nChannels, 1);
    EXPECT_EQ(info.format.nSamplesPerSec, 8000u);
    EXPECT_EQ(info.format.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(info.format.nBlockAlign, 2);
    EXPECT_EQ(info.format.wBitsPerSample, 16);
    EXPECT_EQ(info.format.cbSize, 18);
    // Held through the second interface and the notify interface alone: the
    // reference CreateCaptureBuffer handed out is gone.
    EXPECT_EQ(info.refs, 2);

    std::vector<Op> ops;
    for (const auto& call : control::journal()) ops.push_back(call.op);
    // The order carries the ownership: the second interface is queried before the first reference
    // is released, because releasing the sole reference first would destroy the buffer.
    // Notification positions come last, as they need the notify interface from the second query.
    EXPECT_EQ(ops, (std::vector<Op>{Op::sound_capture_create, Op::capture_create_capture_buffer,
                                    Op::capture_buffer_query_interface, Op::capture_buffer_release,
                                    Op::capture_buffer_query_interface, Op::notify_set_notification_positions}));
    const auto queries = control::journal(Op::capture_buffer_query_interface);
    // Fatal, because the two lines below index the vector.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].args, "iid=capture_buffer8");
    EXPECT_EQ(queries[1].args, "iid=notify");
    EXPECT_EQ(control::journal(Op::capture_create_capture_buffer)[0].args, "flags=0x0 bytes=25600");
    EXPECT_EQ(control::journal(Op::notify_set_notification_positions)[0].args, "count=40 first=0 last=24960");
}

struct CreateFailure {
    const char* name;
    Op op;
    // Counted from 1 among calls of the same op. The buffer is queried twice, so 1 fails the query
    // for the second buffer interface and 2 the one for the notify interface.
    uint32_t nth;
    int32_t result;
    const char* format;  // the line, with the result as its one argument
    // Tells failure_line whether the format takes an unsigned value for %x or a signed one for %d;
    // it has to agree with the conversion written in format.
    bool hex;
    std::size_t calls;  // layer calls made, the failing one included
};
void PrintTo(const CreateFailure& c, std::ostream* out) { *out << c.name; }

// The calls of a successful creation, in order.
const Op create_calls[] = {Op::sound_capture_create,           Op::capture_create_capture_buffer,
                           Op::capture_buffer_query_interface, Op::capture_buffer_release,
                           Op::capture_buffer_query_interface, Op::notify_set_notification_positions};

// The calls column is mostly the position of the failing call in create_calls. The exception is
// buffer8_interface: its query is the third call, but the release that follows is still made,
// which gives 4.
const CreateFailure create_failures[] = {
    {"capture_object", Op::sound_capture_create, 1, sound::SNDERR_NODRIVER,
     "dscapture_create DirectSoundCaptureCreate8 fail [ hr==%d ]\r\n", false, 1},
    {"capture_buffer", Op::capture_create_capture_buffer, 1, sound::SNDERR_OUTOFMEMORY,
     "CreateCaptureBuffer fail [ hr==%d ]\r\n", false, 2},
    {"buffer8_interface", Op::capture_buffer_query_interface, 1, sound::SNDERR_NOINTERFACE,
     // The reference CreateCaptureBuffer handed out goes even so.
     "dscapture_create IID_IDirectSoundCaptureBuffer8 fail [ hr==0x%x ]\r\n", true, 4},
    {"notify_interface", Op::capture_buffer_query_interface, 2, sound::SNDERR_NOINTERFACE,
     "dscapture_create IID_IDirectSoundNotify fail [ hr==0x%x ]\r\n", true, 5},
    {"notification_positions", Op::notify_set_notification_positions, 1, sound::SNDERR_INVALIDPARAM,
     "dscapture_create SetNotificationPositions fail [ hr==0x%x ]\r\n", true, 6},
};

// Builds the expected log line with the argument type its conversion needs. A negative result
// prints as its two's complement bits under %x and with a minus sign under %d: the code shown as
// 80004005 in hex would be -2147467259 in decimal.
std::string failure_line(const CreateFailure& failure) {
    char line[256];
    if (failure.hex)
        std::snprintf(line, sizeof line, failure.format, static_cast<unsigned>(failure.result));
    else
        std::snprintf(line, sizeof line, failure.format, static_cast<int>(failure.result));
    // The array is copied into the returned string, so nothing refers to the local buffer after
    // the return.
    return line;
}

// Adds the parameter through WithParamInterface, since the fixture already derives from
// testing::Test and TestWithParam would bring in that base a second time.
class CaptureDeviceCreateFailure : public CaptureDeviceTest, public testing::WithParamInterface<CreateFailure> {};

TEST_P(CaptureDeviceCreateFailure, LogsItsStepAndLeavesAPartialRecordThatDestroyReleasesFully) {
    const CreateFailure& failure = GetParam();
    // Has to be armed before the creation, whose calls are the ones counted.
    control::fail_call(failure.op, failure.nth, failure.result);
    EXPECT_EQ(dscapture_create(&device_), -1);
    EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{4, failure_line(failure)}}));
    std::vector<Op> ops;
    for (const auto& call : control::journal()) ops.push_back(call.op);
    // The expected list is the first failure.calls entries of the successful sequence. For
    // capture_buffer that is two entries, so any further call after the failure, a release
    // included, would show up as an extra op.
    EXPECT_EQ(ops, std::vector<Op>(create_calls, create_calls + failure.calls));

    // Only the last step can fail with all three interfaces and all events in place, so this is
    // the one case where the record can be checked for being complete.
    if (failure.op == Op::notify_set_notification_positions) {
        // Everything up to the last step stays for the destroy.
        EXPECT_NE(device_.dscapture, nullptr);
        EXPECT_NE(device_.capture_buffer, nullptr);
        EXPECT_NE(device_.notify, nullptr);
        for (uint32_t i = 0; i < capture_notify_count; ++i) EXPECT_NE(device_.notify_events[i], nullptr) << i;
    }
    // Destroying here, and not just in the tear-down, shows that one call is enough for a partial
    // record. The tear-down then repeats it on the emptied one.
    dscapture_destroy(&device_);
    EXPECT_TRUE(record_is_empty(device_));
    EXPECT_EQ(control::live_objects(), live_before_);
}

// The row names become part of the test names, for which the framework accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Steps, CaptureDeviceCreateFailure, testing::ValuesIn(create_failures),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(CaptureDeviceTest, DestroyOfAnEmptyRecordReleasesNothing) {
    dscapture_destroy(&device_);
    EXPECT_TRUE(record_is_empty(device_));
    // An empty journal means that destroy tests each pointer before using it and makes no backend
    // call for a null one.
    EXPECT_TRUE(control::journal().empty());
}

TEST_F(CaptureDeviceTest, DestroyReleasesEveryReference) {
    ASSERT_EQ(dscapture_create(&device_), 0);
    // Shows that creation really raises the count; without this the equality below would also hold
    // if nothing had been counted.
    EXPECT_GT(control::live_objects(), live_before_);
    dscapture_destroy(&device_);
    EXPECT_TRUE(record_is_empty(device_));
    EXPECT_EQ(control::live_objects(), live_before_);
}

TEST_F(CaptureDeviceTest, ABlockIsReadOnceAfterTheNotificationAtItsEnd) {
    const uint32_t id = create_and_start();
    const auto first = pattern(1);
    std::array<uint8_t, 640> pcm;
    // A known filler lets the check below tell untouched bytes from written ones.
    pcm.fill(0xEE);

    // One byte short of the end of block 0: not ready, nothing logged or written.
    ASSERT_EQ(control::advance_capture(id, first.data(), 639), 639);
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), -1);
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b == 0xEE; }));
    // The event is tested before the buffer is locked, so a block that is not ready costs no
    // backend call.
    EXPECT_EQ(control::call_count(Op::capture_buffer_lock), 0u);

    // The 640th byte brings the device to offset 640, the position of notification 1. Reading
    // block 0 therefore depends on event 1 and not on event 0.
    ASSERT_EQ(control::advance_capture(id, first.data() + 639, 1), 1);
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), 0);
    EXPECT_EQ(pcm, first);
    // A block-aligned lock never crosses the end of the buffer, so it comes back as one piece and
    // the second length is 0.
    EXPECT_EQ(control::journal(Op::capture_buffer_lock).back().args, "offset=0 bytes=640 flags=0x0 -> len1=640 len2=0");
    EXPECT_EQ(control::call_count(Op::capture_buffer_unlock), 1u);

    // The notification was consumed: no second read until the next round.
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), -1);
    // The remaining 24960 bytes fill blocks 1 to 39 and bring the device back to offset 0. That
    // fires notification 0, which marks the end of block 39, so block 0 stays unreadable until it
    // has been filled again.
    std::vector<uint8_t> rest(25600 - 640, 0);
    ASSERT_EQ(control::advance_capture(id, rest.data(), static_cast<uint32_t>(rest.size())), 25600 - 640);
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), -1);
    const auto second = pattern(2);
    ASSERT_EQ(control::advance_capture(id, second.data(), 640), 640);
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), 0);
    EXPECT_EQ(pcm, second);
    // Reads that came too early are an ordinary result and leave no log line.
    EXPECT_TRUE(log_.lines().empty());
}

class CaptureDeviceBlock : public CaptureDeviceTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(CaptureDeviceBlock, ReadWaitsOnTheNextNotificationOnly) {
    const uint32_t block = GetParam();
    const uint32_t id = create_and_start();
    const auto bytes = pattern(static_cast<uint8_t>(block));
    // The bytes are put at the block's offset directly instead of advancing the device, so the one
    // event signalled in this test is the one set by hand below.
    ASSERT_TRUE(control::write_buffer(id, block * 640, 640, bytes.data()));

    // The index wraps: block 38 waits on event 39, block 39 on event 0.
    platform::event_set(device_.notify_events[(block + 1) % 40]);
    std::array<uint8_t, 640> pcm{};
    // Tries the 39 other blocks first. Each must fail, and none may use up the event that belongs
    // to the tested block, or the read after the loop would fail too.
    for (uint32_t other = 0; other < 40; ++other) {
        if (other != block) {
            EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), other), -1) << other;
        }
    }
    EXPECT_EQ(control::call_count(Op::capture_buffer_lock), 0u);
    ASSERT_EQ(get_pcm_from_device(&device_, pcm.data(), block), 0);
    EXPECT_EQ(pcm, bytes);
    EXPECT_EQ(control::journal(Op::capture_buffer_lock).back().args,
              "offset=" + std::to_string(block * 640) + " bytes=640 flags=0x0 -> len1=640 len2=0");
}

// Both ends and one block from the middle; 38 is the last block whose event index does not wrap
// and 39 the one where it does.
INSTANTIATE_TEST_SUITE_P(Blocks, CaptureDeviceBlock, testing::Values(0u, 5u, 38u, 39u));

TEST_F(CaptureDeviceTest, AFailedLockIsLoggedAndHasConsumedTheNotification) {
    const uint32_t id = create_and_start();
    ASSERT_EQ(control::advance(id, 640), 640);
    // Fails the first lock only, so the read a round later gets through.
    control::fail_call(Op::capture_buffer_lock, 1, sound::SNDERR_GENERIC);
    std::array<uint8_t, 640> pcm{};
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), -1);
    EXPECT_EQ(log_.lines(),
              (std::vector<LogLine>{{4, "MAUD get_pcm_from_device p_dscapture->Lock fail [hr:80004005] \r\n"}}));
    // Nothing was locked, so there is nothing to unlock.
    EXPECT_EQ(control::call_count(Op::capture_buffer_unlock), 0u);

    // Retried silently until the notification fires again, a round later.
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), -1);
    EXPECT_EQ(log_.lines().size(), 1u);
    // A full round from offset 640 back to 640 passes notification 1 exactly once, which makes
    // block 0 readable again.
    ASSERT_EQ(control::advance(id, 25600), 25600);
    EXPECT_EQ(get_pcm_from_device(&device_, pcm.data(), 0), 0);
}

TEST_F(CaptureDeviceTest, WithoutACaptureObjectTheReadIsLoggedAfterTheWait) {
    // A local record, so the fixture's tear-down does not see it and the event has to be closed by
    // hand at the end.
    CaptureDevice device{};
    // Auto-reset and signalled from the start: the wait for block 0 succeeds at once and the read
    // gets as far as the check of the capture object.
    platform::Event* event = platform::event_create(false, true);
    device.notify_events[1] = event;
    std::array<uint8_t, 640> pcm{};
    EXPECT_EQ(get_pcm_from_device(&device, pcm.data(), 0), -1);
    EXPECT_EQ(log_.lines(),
              (std::vector<LogLine>{{4, "MAUD get_pcm_from_device p_dscapture->lpdscapture == NULL \r\n"}}));
    EXPECT_EQ(platform::wait_event(event, 0), platform::WaitResult::timed_out);  // consumed
    platform::event_close(event);
}

// A capture buffer whose Lock hands out a first piece of any length, which
// the layer itself never does for a 640-byte lock.
class PieceBuffer final : public sound::SoundCaptureBuffer {
public:
    // Fills the storage with a fixed pattern to compare the copied bytes with. A first_len above
    // 2048 would claim more than the storage holds.
    explicit PieceBuffer(uint32_t first_len) : first_len_(first_len) {
        for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 3 + 1);
    }
    // Reference counting does nothing here, as the object lives on the test's stack and must not
    // be deleted by a release.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 0; }
    int32_t QueryInterface(const sound::Guid&, void**) override { return sound::SNDERR_NOINTERFACE; }
    // Ignores the offset and size asked for and reports first_len_ bytes, so the caller has to
    // apply its own 640-byte limit.
    int32_t Lock(uint32_t, uint32_t, void** p1, uint32_t* len1, void** p2, uint32_t* len2, uint32_t) override {
        *p1 = bytes_.data();
        *len1 = first_len_;
        *p2 = nullptr;
        *len2 = 0;
        return sound::SND_OK;
    }
    int32_t Unlock(void* p1, uint32_t len1, void*, uint32_t) override {
        // The length must be the one Lock reported, not the number of bytes copied: in the 641
        // case 640 bytes are copied but 641 must come back.
        unlocked_ = p1 == bytes_.data() && len1 == first_len_;
        return sound::SND_OK;
    }
    int32_t Start(uint32_t) override { return sound::SND_OK; }
    int32_t Stop() override { return sound::SND_OK; }
    int32_t GetCurrentPosition(uint32_t*, uint32_t*) override { return sound::SND_OK; }
    int32_t GetStatus(uint32_t*) override { return sound::SND_OK; }

    const uint8_t* data() const { return bytes_.data(); }
    bool unlocked() const { return unlocked_; }

private:
    uint32_t first_len_;
    // Stays false if Unlock is never called, so a missing unlock fails the test as well as a wrong
    // one.
    bool unlocked_ = false;
    std::array<uint8_t, 2048> bytes_;
};

// Only makes the device's capture pointer non-null, which the read checks before it locks.
// Creating a buffer through it fails.
class NullCapture final : public sound::SoundCapture {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 0; }
    int32_t CreateCaptureBuffer(const sound::CaptureBufferDesc*, sound::SoundCaptureBuffer**) override {
        return sound::SNDERR_GENERIC;
    }
};

struct PieceCase {
    uint32_t first_len;
    uint32_t copied;
};
void PrintTo(const PieceCase& c, std::ostream* out) {
    *out << "first piece " << c.first_len << ", copied " << c.copied;
}

// Needs no fixture: device, buffer and capture object are all on the stack, and the backend is not
// involved.
class CaptureDevicePiece : public testing::TestWithParam<PieceCase> {};

TEST_P(CaptureDevicePiece, CopiesThePieceButNeverMoreThanTheBlock) {
    const PieceCase piece = GetParam();
    PieceBuffer buffer(piece.first_len);
    NullCapture capture;
    CaptureDevice device{};
    device.dscapture = &capture;
    device.capture_buffer = &buffer;
    platform::Event* event = platform::event_create(false, true);
    // Block 7 waits on event 8.
    device.notify_events[8] = event;

    // The destination sits between guards that must stay untouched.
    struct {
        uint8_t pcm[640];
        uint8_t guard[1024];
    } out;
    // Fills destination and guard alike, so both a short copy and an overrun can be seen. In the
    // 641 case an unlimited copy would change the first guard byte.
    std::memset(&out, 0xEE, sizeof out);
    EXPECT_EQ(get_pcm_from_device(&device, out.pcm, 7), 0);
    EXPECT_EQ(std::memcmp(out.pcm, buffer.data(), piece.copied), 0);
    // A piece shorter than the block is still a success: with 100 bytes, positions 100 to 639 keep
    // what the caller had there.
    for (uint32_t i = piece.copied; i < 640; ++i) ASSERT_EQ(out.pcm[i], 0xEE) << i;
    for (uint8_t b : out.guard) ASSERT_EQ(b, 0xEE);
    EXPECT_TRUE(buffer.unlocked());  // with the pieces as Lock returned them
    platform::event_close(event);
}

// A short piece, an exact one, one a single byte too long, and one as long as the fake's whole
// storage.
INSTANTIATE_TEST_SUITE_P(Lengths, CaptureDevicePiece,
                         testing::Values(PieceCase{100, 100}, PieceCase{640, 640}, PieceCase{641, 640},
                                         PieceCase{2048, 640}),
                         [](const auto& param) { return "first_" + std::to_string(param.param.first_len); });

}  // namespace
}  // namespace zv
