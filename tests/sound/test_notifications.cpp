// Position notifications: which events are set as the cursor moves, in the
// engine's play and capture geometries and at the edges.
#include "sound_fixture.h"

namespace zv::sound::testing {
namespace {

using Fired = std::vector<std::size_t>;

// Puts events at known offsets, moves the cursor by exact byte counts with control::advance and
// compares the set events with those expected. Events::take returns the indices set since the last
// take and clears them, so each comparison covers just the move before it. Positions are
// registered before Play or Start, as a playing buffer refuses them. Each test releases its notify
// interface itself, before release_all.
class NotificationTest : public SoundTest {};

TEST_F(NotificationTest, PlayGeometrySignalsEachTenthBlockAsPlaybackPassesIt) {
    open_play();
    Events events(10);
    SoundNotify* notify = play_notify();
    const auto positions = events.positions(play_step);
    ASSERT_EQ(notify->SetNotificationPositions(10, positions.data()), SND_OK);
    EXPECT_EQ(info().notifications, 10u);
    ASSERT_EQ(buffer->SetCurrentPosition(0), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    // Two rounds, a block at a time: notification i fires when the cursor
    // reaches i * 6400, and offset 0 only when the buffer wraps.
    for (uint32_t b = 1; b <= 200; ++b) {
        ASSERT_EQ(control::advance(id, block), block);
        // Ten 640-byte blocks make one 6400-byte step. So b = 10 gives event 1, b = 90 gives event
        // 9, and b = 100 gives (100 / 10) % 10 = 0, the wrap. Blocks between steps must set
        // nothing.
        const Fired want = b % 10 == 0 ? Fired{(b / 10) % 10} : Fired{};
        ASSERT_EQ(events.take(), want) << "after block " << b;
    }
    notify->Release();
    release_all();
}

TEST_F(NotificationTest, CaptureGeometrySignalsTheEndOfEachBlock) {
    open_capture();
    Events events(40);
    SoundNotify* notify = capture_notify();
    const auto positions = events.positions(block);
    ASSERT_EQ(notify->SetNotificationPositions(40, positions.data()), SND_OK);
    ASSERT_EQ(capture_buffer->Start(SNDCBSTART_LOOPING), SND_OK);
    // Notification i means block i - 1 (block 39 for i = 0) is full.
    for (uint32_t b = 0; b < 80; ++b) {
        ASSERT_EQ(control::advance(id, block), block);
        // After b = 0 the cursor is at 640 and event 1 fires; after b = 39 it has come round to 0
        // and event 0 fires. With 40 blocks in the buffer, 80 moves go round twice.
        ASSERT_EQ(events.take(), Fired{(b + 1) % 40}) << "after block " << b;
    }
    notify->Release();
    release_all();
}

// A move signals offsets after its start up to and including its end. From 57000, 8000 bytes reach
// 65000 and pass 57600 and 64000, which is offset 0: events 9 and 0. The list is sorted by index,
// not by the order in which the cursor met them.
struct MoveCase {
    const char* name;
    uint32_t start;  // cursor before
    uint32_t bytes;  // moved
    Fired fired;     // of notifications at 0, 6400, ..., 57600
};

TEST_F(NotificationTest, EveryOffsetPassedInOneMoveIsSignalled) {
    // The last case runs from 1 to 70401 and meets offset 6400 twice, but an event is either set
    // or not, so it is listed once.
    const MoveCase cases[] = {
        {"short of the next offset", 0, 6398, {}},
        {"onto an offset", 0, 6400, {1}},
        {"from an offset, not back to it", 6400, 640, {}},
        {"three at once", 100, 19200, {1, 2, 3}},
        {"across the wrap", 57000, 8000, {0, 9}},
        {"onto the wrap", 57600, 6400, {0}},
        {"a whole round from an offset", 12800, play_bytes, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"more than a round", 1, play_bytes + 6400, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    open_play();
    Events events(10);
    SoundNotify* notify = play_notify();
    const auto positions = events.positions(play_step);
    ASSERT_EQ(notify->SetNotificationPositions(10, positions.data()), SND_OK);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer keeps playing through all cases; moving the cursor here makes each case
        // independent of where the last one ended.
        ASSERT_EQ(buffer->SetCurrentPosition(c.start), SND_OK);
        EXPECT_EQ(events.take(), Fired{}) << "setting the position signals nothing";
        EXPECT_EQ(control::advance(id, c.bytes), c.bytes);
        EXPECT_EQ(events.take(), c.fired);
    }
    notify->Release();
    release_all();
}

TEST_F(NotificationTest, StoppedBuffersSignalNothing) {
    open_play();
    Events events(10);
    SoundNotify* notify = play_notify();
    const auto positions = events.positions(play_step);
    ASSERT_EQ(notify->SetNotificationPositions(10, positions.data()), SND_OK);
    // A whole round would pass all ten offsets, so silence here can only come from the buffer not
    // running. The return value of 0 says the cursor did not move.
    EXPECT_EQ(control::advance(id, play_bytes), 0);
    EXPECT_EQ(events.take(), Fired{});
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    // 3200 stops halfway to the first offset after 0, so the move itself fires nothing, and
    // neither does the Stop, as no stop position is registered.
    ASSERT_EQ(control::advance(id, 3200), 3200);
    ASSERT_EQ(buffer->Stop(), SND_OK);
    EXPECT_EQ(control::advance(id, play_bytes), 0);
    EXPECT_EQ(events.take(), Fired{});
    notify->Release();
    release_all();

    open_capture();
    Events cap(40);
    // The first interface was released above, so the variable can be reused; id now names the
    // capture buffer.
    notify = capture_notify();
    const auto cpos = cap.positions(block);
    ASSERT_EQ(notify->SetNotificationPositions(40, cpos.data()), SND_OK);
    EXPECT_EQ(control::advance(id, capture_bytes), 0);
    EXPECT_EQ(cap.take(), Fired{});
    notify->Release();
    release_all();
}

TEST_F(NotificationTest, StopSignalsTheStopPositionOnlyWhenRunning) {
    open_play();
    Events events(2);
    SoundNotify* notify = play_notify();
    const PositionNotify p[] = {{0, events[0]}, {SNDBPN_OFFSETSTOP, events[1]}};
    ASSERT_EQ(notify->SetNotificationPositions(2, p), SND_OK);
    // Stopping an idle buffer succeeds but is no transition from running to stopped, so the stop
    // event stays unset.
    ASSERT_EQ(buffer->Stop(), SND_OK);
    EXPECT_EQ(events.take(), Fired{});
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    ASSERT_EQ(buffer->Stop(), SND_OK);
    // Only index 1: starting at offset 0 does not count as reaching it, so event 0 stays unset.
    EXPECT_EQ(events.take(), Fired{1});
    notify->Release();
    release_all();
}

TEST_F(NotificationTest, SetNotificationPositionsChecksItsArguments) {
    open_play();
    Events events(1);
    SoundNotify* notify = play_notify();
    struct Case {
        const char* name;
        PositionNotify position;
        int32_t expected;
    };
    // The bound is exclusive: 63999 is accepted and 64000 refused. SNDBPN_OFFSETSTOP is a marker
    // rather than an offset and is exempt from that range check.
    const Case cases[] = {
        {"last byte", {play_bytes - 1, events[0]}, SND_OK},
        {"stop position", {SNDBPN_OFFSETSTOP, events[0]}, SND_OK},
        {"past the end", {play_bytes, events[0]}, SNDERR_INVALIDPARAM},
        {"no event", {0, nullptr}, SNDERR_INVALIDPARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notify->SetNotificationPositions(1, &c.position), c.expected);
    }
    EXPECT_EQ(notify->SetNotificationPositions(3, nullptr), SNDERR_INVALIDPARAM);
    // A null array is fine when the count is 0, and the call leaves no position registered.
    EXPECT_EQ(notify->SetNotificationPositions(0, nullptr), SND_OK);
    EXPECT_EQ(info().notifications, 0u);
    ASSERT_EQ(buffer->Play(0, 0, SNDBPLAY_LOOPING), SND_OK);
    // Valid in itself, so playing is the only reason left for the refusal, which has a different
    // error from the bad arguments above.
    const PositionNotify p{0, events[0]};
    EXPECT_EQ(notify->SetNotificationPositions(1, &p), SNDERR_INVALIDCALL) << "not while playing";
    notify->Release();
    release_all();
}

}  // namespace
}  // namespace zv::sound::testing
