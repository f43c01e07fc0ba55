// The playback engine on the manual sound backend: start, stop, status, frame
// insertion and what the play thread writes where. The tests move the cursor
// or signal the notification events and wait for the effect.
#include <gtest/gtest.h>
#include <ostream>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "test_playback_support.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;
using sound::SNDERR_GENERIC;

constexpr char recv_quit_line[] = "ThreadAudioPlay recv quit event. \r\n";
constexpr char stop_line[] = "ThreadAudioPlay stop. \r\n ";
constexpr char timeout_line[] = "stopAudioPlay WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n";
constexpr char ring_full_line[] = "audio insert frame ret = -4. \r\n";

class PlaybackEngine : public PlaybackTest {
protected:
    // Starts play and writes the six pre-roll blocks (codes first..first+5).
    void start_and_preroll(uint8_t first = 1) {
        ASSERT_EQ(MAUD_startPlay(), 0);
        feed(codes(first, 6));
        ASSERT_TRUE(control::wait_for_calls(Op::buffer_play, 1, effect_timeout_ms));
        // The call is counted as it begins: wait for its effect, the buffer playing.
        ASSERT_TRUE(eventually([] {
            control::BufferInfo info{};
            return control::buffer_info(control::current_play_buffer(), &info) && info.running;
        }));
        ASSERT_TRUE(wait_queue(6));
    }

    // Lets the play thread take one frame and stick in its next Lock, until
    // control::reset() wakes it. Returns once it is inside the call.
    void stick_next_lock(uint8_t code) {
        const std::size_t locks = control::call_count(Op::buffer_lock);
        control::block_call(Op::buffer_lock, 1, 60000);
        insert(code);
        ASSERT_TRUE(control::wait_for_calls(Op::buffer_lock, locks + 1, effect_timeout_ms));
    }

    static void unstick() {
        control::reset();
        control::force_backend(control::BackendChoice::manual);
    }

    static void fire(int event) { ASSERT_TRUE(platform::event_set(notify_event(event))); }

    static std::vector<std::string> secondary_ops() {
        std::vector<std::string> out;
        const uint32_t id = control::current_play_buffer();
        for (const auto& call : control::journal())
            if (call.object == id && call.op != Op::buffer_add_ref && call.op != Op::buffer_release)
                out.push_back(std::string(control::op_name(call.op)) + " " + call.args);
        return out;
    }
};

TEST_F(PlaybackEngine, StatusFollowsStartAndStop) {
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    ASSERT_EQ(MAUD_startPlay(), 0);
    EXPECT_EQ(MAUD_GetPlayStatus(), 1);  // also in pre-roll
    MAUD_stopPlay();
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
}

TEST_F(PlaybackEngine, PrerollsSixBlocksThenPlaysFromTheStartLooping) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    ASSERT_TRUE(log.wait_for("ThreadAudioPlay start. \r\n"));
    EXPECT_EQ(log.lines()[0], (LogLine{6, "ThreadAudioPlay start. \r\n"}));

    feed(codes(1, 5));
    EXPECT_EQ(written(), 5u);
    std::this_thread::sleep_for(100ms);  // five blocks must not start it, however long we wait
    EXPECT_EQ(control::call_count(Op::buffer_play), 0u);

    feed({6});
    ASSERT_TRUE(control::wait_for_calls(Op::buffer_play, 1, effect_timeout_ms));
    ASSERT_TRUE(log.wait_for(play_line(6, 0)));
    EXPECT_EQ(levels_of(log, play_line(6, 0)), std::vector<unsigned>{4});

    std::vector<std::string> expected{
        "Sound::CreateSoundBuffer flags=0x181a0 bytes=64000", "SoundBuffer::QueryInterface iid=notify",
        "SoundNotify::SetNotificationPositions count=10 first=0 last=57600", "SoundBuffer::SetVolume volume=0"};
    for (uint32_t k = 0; k < 6; ++k) {
        expected.push_back("SoundBuffer::Lock offset=" + std::to_string(k * 640) +
                           " bytes=640 flags=0x0 -> len1=640 len2=0");
        expected.push_back("SoundBuffer::Unlock len1=640 len2=0");
    }
    expected.push_back("SoundBuffer::SetCurrentPosition position=0");
    expected.push_back("SoundBuffer::SetFrequency frequency=8000");
    expected.push_back("SoundBuffer::Play reserved=0 priority=0 flags=0x1");
    EXPECT_EQ(secondary_ops(), expected);

    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(code_in_block(k), static_cast<int>(k + 1)) << "block " << k;
    EXPECT_EQ(play_block(6), std::vector<int16_t>(320, 0));
    control::BufferInfo info{};
    ASSERT_TRUE(control::buffer_info(control::current_play_buffer(), &info));
    EXPECT_TRUE(info.running);
    EXPECT_TRUE(info.looping);
    EXPECT_EQ(info.frequency, 8000u);
    EXPECT_EQ(info.cursor, 0u);
}

struct RepeatCase {
    const char* name;
    uint8_t frames_before;  // written once each, from block 0
    bool notification;      // then one notification step: 10 blocks played
    int repeat;             // times the next frame is written
};
void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.name; }

class PlaybackRepeat : public PlaybackEngine, public testing::WithParamInterface<RepeatCase> {};

TEST_P(PlaybackRepeat, NextFrameIsWrittenAsOftenAsTheQueueSays) {
    const RepeatCase& c = GetParam();
    start_and_preroll();
    feed(codes(7, c.frames_before - 6u));
    ASSERT_TRUE(wait_queue(c.frames_before));
    if (c.notification) {
        ASSERT_EQ(control::advance(control::current_play_buffer(), 6400), 6400);
        ASSERT_TRUE(wait_queue(c.frames_before - 10));
    }
    const uint64_t written_before = written();
    const uint64_t dropped_before = counter(engine_counters.play_frames_dropped);

    feed({200});
    EXPECT_EQ(written() - written_before, static_cast<uint64_t>(c.repeat));
    EXPECT_EQ(counter(engine_counters.play_frames_dropped) - dropped_before, c.repeat == 0 ? 1u : 0u);
    EXPECT_EQ(counter(engine_counters.play_frames_doubled), c.repeat == 2 ? 1u : 0u);
    for (int k = 0; k < 3; ++k) {
        const uint32_t block = c.frames_before + static_cast<uint32_t>(k);
        if (k < c.repeat)
            EXPECT_EQ(code_in_block(block), 200) << "block " << block;
        else
            EXPECT_EQ(play_block(block), std::vector<int16_t>(320, 0)) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Queue, PlaybackRepeat,
                         testing::Values(RepeatCase{"queue1_twice", 11, true, 2},
                                         RepeatCase{"queue3_twice", 13, true, 2},
                                         RepeatCase{"queue4_once", 14, true, 1},
                                         RepeatCase{"queue36_once", 36, false, 1},
                                         RepeatCase{"queue37_dropped", 37, false, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlaybackEngine, DryQueuePausesAndTheFrameOfThatPassOpensTheNewPreroll) {
    start_and_preroll();
    feed({7, 8, 9});
    const uint32_t buffer = control::current_play_buffer();

    // The tenth block is being written when playback passes two notifications
    // and another frame arrives: the next pass finds the queue empty.
    stick_next_lock(10);
    ASSERT_EQ(control::advance(buffer, 12800), 12800);
    insert(11);
    unstick();

    ASSERT_TRUE(log.wait_for(pause_line(10, 10)));
    ASSERT_TRUE(wait_taken(11));
    EXPECT_EQ(written(), 11u);
    EXPECT_EQ(counter(engine_counters.play_frames_dropped), 0u);
    EXPECT_EQ(counter(engine_counters.play_pauses), 1u);
    ASSERT_TRUE(control::wait_for_calls(Op::buffer_stop, 1, effect_timeout_ms));
    EXPECT_EQ(play_calls(Op::buffer_stop).size(), 1u);
    control::BufferInfo info{};
    ASSERT_TRUE(control::buffer_info(buffer, &info));
    EXPECT_FALSE(info.running);
    // The second notification was forgotten with the pause.
    EXPECT_EQ(platform::wait_event(notify_event(2), 0), platform::WaitResult::timed_out);

    // The frame taken in the pause's pass is block 0 of the new pre-roll.
    feed(codes(21, 5));
    ASSERT_TRUE(log.wait_for(play_line(6, 0)));
    EXPECT_EQ(code_in_block(0), 11);
    for (uint32_t k = 1; k < 6; ++k) EXPECT_EQ(code_in_block(k), static_cast<int>(20 + k)) << "block " << k;
    // What was left beyond the pre-roll has been played: silence now.
    for (uint32_t k = 6; k < play_buffer_blocks; ++k) EXPECT_EQ(code_in_block(k), silence_code) << "block " << k;
    EXPECT_EQ(play_calls(Op::buffer_set_current_position).back().args, "position=0");
    EXPECT_EQ(play_calls(Op::buffer_play).size(), 1u);  // since the journal restarted
    ASSERT_TRUE(wait_queue(6));

    // Playback restarted from offset 0, so the count starts over with it: the
    // first notification after the restart is one step of ten blocks, not a
    // jump, and the queue stays the true one.
    feed(codes(27, 6));
    ASSERT_TRUE(wait_queue(12));
    ASSERT_EQ(control::advance(buffer, 6400), 6400);
    ASSERT_TRUE(wait_queue(2));
    feed({33});  // queue 2: written twice
    EXPECT_EQ(code_in_block(12), 33);
    EXPECT_EQ(code_in_block(13), 33);
    EXPECT_EQ(counter(engine_counters.play_notify_jumps), 0u);
    EXPECT_EQ(log.count(pause_line(10, 10)), 1u);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.rfind("ThreadAudioPlay pause", 0) == 0, line.text == pause_line(10, 10)) << line.text;
}

TEST_F(PlaybackEngine, NotificationStepsCountTenAndJumpsAreLoggedOnly) {
    start_and_preroll();
    feed(codes(7, 30));
    ASSERT_TRUE(wait_queue(36));

    fire(8);  // 0 to 8: a jump
    ASSERT_TRUE(log.wait_for(notify_line(0, 8)));
    fire(0);  // two at once: the lower index first, each a jump
    fire(9);
    ASSERT_TRUE(log.wait_for(notify_line(0, 9)));
    fire(0);  // 9 to 0 is one step
    ASSERT_TRUE(wait_queue(26));
    fire(3);
    ASSERT_TRUE(log.wait_for(notify_line(0, 3)));
    fire(4);
    ASSERT_TRUE(wait_queue(16));
    fire(5);
    ASSERT_TRUE(wait_queue(6));

    std::vector<LogLine> jumps;
    for (const auto& line : log.lines())
        if (line.text.rfind("ThreadAudioPlay Notify", 0) == 0) jumps.push_back(line);
    EXPECT_EQ(jumps,
              (std::vector<LogLine>{
                  {4, notify_line(0, 8)}, {4, notify_line(8, 0)}, {4, notify_line(0, 9)}, {4, notify_line(0, 3)}}));
    EXPECT_EQ(counter(engine_counters.play_notify_jumps), 4u);
}

TEST_F(PlaybackEngine, BlockNumbersWrapAtOneHundred) {
    start_and_preroll();
    const uint32_t buffer = control::current_play_buffer();
    uint32_t fed = 6;
    int64_t played = 0;
    while (fed < 137) {
        const uint32_t n = std::min(10u, 137 - fed);
        feed(codes(static_cast<uint8_t>(fed + 1), n));
        fed += n;
        if (fed < 137) {
            ASSERT_EQ(control::advance(buffer, 6400), 6400);  // ten blocks played, one notification
            played += 10;
            ASSERT_TRUE(wait_queue(fed - played));
        }
    }
    EXPECT_EQ(written(), 137u);
    auto locks = play_calls(Op::buffer_lock);
    // Block writes only; each notification also silences the ten blocks it ends.
    std::erase_if(locks, [](const auto& call) { return call.args.find("bytes=640 ") == std::string::npos; });
    ASSERT_EQ(locks.size(), 137u);
    EXPECT_EQ(locks.back().args, "offset=23040 bytes=640 flags=0x0 -> len1=640 len2=0");
    EXPECT_EQ(code_in_block(36), 137);
    // Block 37 held frame 38 of the first round, played since: silence.
    EXPECT_EQ(code_in_block(37), silence_code);
}

TEST_F(PlaybackEngine, FailedWriteIsNotCountedAndTheNextGoesToTheSameBlock) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    control::fail_call(Op::buffer_lock, 1, SNDERR_GENERIC);
    feed({1});
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(log.count("dsound_write_in_data lock fail, [ lock err, pos:00000000, p1:00000000, len1:00000000 ]\r\n"),
              1u);
    feed({2, 3});
    EXPECT_EQ(written(), 2u);
    EXPECT_EQ(code_in_block(0), 2);
    EXPECT_EQ(code_in_block(1), 3);
}

TEST_F(PlaybackEngine, PayloadsOfAnyAcceptedLengthPlay320Codes) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    const std::size_t lengths[] = {0, 100, 320, 512};
    std::vector<std::vector<char>> payloads;
    for (std::size_t length : lengths) {
        std::vector<char> bytes(length);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 13 + 5) & 0xFF);
        const uint32_t nth = ring().write_cnt + 1;
        char nothing = 0x55;  // a valid pointer to no payload
        ASSERT_EQ(MAUD_insertFrame(length == 0 ? &nothing : bytes.data(), static_cast<unsigned>(length), 0), 0);
        ASSERT_TRUE(wait_taken(nth));
        payloads.push_back(bytes);
    }
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(play_block(k), decoded(payloads[k])) << "length " << lengths[k];
    EXPECT_EQ(play_block(0), decoded_code(0x00));
    EXPECT_EQ(decoded_code(0x00)[0], -32124);
}

TEST_F(PlaybackEngine, InsertFillsTheSlotByteForByteAndThePlayThreadClearsIt) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    stick_next_lock(1);

    std::vector<char> big(512);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251 + 1);
    std::vector<char> small = payload(0x42, 100);
    ASSERT_EQ(MAUD_insertFrame(big.data(), 512, 0xCAFEF00Du), 0);
    ASSERT_EQ(MAUD_insertFrame(small.data(), 100, 7), 0);

    const PlaySlot& one = ring().slots[1];
    const uint8_t header[4] = {0x00, 0x01, 0xA0, 0x00};
    EXPECT_EQ(std::memcmp(one.frame, header, 4), 0);
    EXPECT_EQ(std::memcmp(one.frame + 4, big.data(), 508), 0);  // bytes after the 508th are not kept
    EXPECT_EQ(one.frame_len, 512u);
    EXPECT_EQ(one.user_value, 0xCAFEF00Du);
    EXPECT_EQ(one.ready_flag.load(), 1u);
    EXPECT_EQ(one.free_flag.load(), 0u);

    const PlaySlot& two = ring().slots[2];
    EXPECT_EQ(std::memcmp(two.frame, header, 4), 0);
    EXPECT_EQ(std::memcmp(two.frame + 4, small.data(), 100), 0);
    EXPECT_EQ(std::vector<uint8_t>(two.frame + 104, two.frame + 512), std::vector<uint8_t>(408, 0));
    EXPECT_EQ(two.frame_len, 100u);
    EXPECT_EQ(two.user_value, 7u);
    EXPECT_EQ(ring().write_cnt, 3u);

    unstick();
    ASSERT_TRUE(wait_taken(3));
    for (const PlaySlot* slot : {&one, &two}) {
        EXPECT_EQ(std::vector<uint8_t>(slot->frame, slot->frame + 512), std::vector<uint8_t>(512, 0));
        EXPECT_EQ(slot->frame_len, 0u);
        EXPECT_EQ(slot->user_value, 0u);
        EXPECT_EQ(slot->ready_flag.load(), 0u);
    }
    EXPECT_EQ(play_block(1), decoded(std::vector<char>(big.begin(), big.begin() + 320)));
}

TEST_F(PlaybackEngine, RingHoldsTwoHundredFramesAndRefusesMoreUntilASlotIsFree) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    stick_next_lock(1);  // the first frame is taken; 199 more fill the ring
    for (int i = 2; i <= 200; ++i) insert(static_cast<uint8_t>(i));

    std::vector<char> bytes = payload(0x11);
    EXPECT_EQ(MAUD_insertFrame(bytes.data(), 320, 0), -4);
    EXPECT_EQ(MAUD_insertFrame(bytes.data(), 320, 0), -4);
    EXPECT_EQ(levels_of(log, ring_full_line), (std::vector<unsigned>{5, 5}));
    EXPECT_EQ(counter(engine_counters.play_ring_full), 2u);
    EXPECT_EQ(ring().write_cnt, 200u);

    unstick();
    ASSERT_TRUE(wait_taken(1));
    EXPECT_EQ(MAUD_insertFrame(bytes.data(), 320, 0), 0);
}

struct BadInsert {
    const char* name;
    bool null;
    unsigned length;
    const char* line;
};
void PrintTo(const BadInsert& c, std::ostream* out) { *out << c.name; }

class PlaybackBadInsert : public PlaybackEngine, public testing::WithParamInterface<BadInsert> {};

TEST_P(PlaybackBadInsert, IsRefusedWithMinusOneAndLoggedAtLevelOne) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    ASSERT_TRUE(log.wait_for("ThreadAudioPlay start. \r\n"));
    log.clear();
    std::vector<char> bytes(1024, 1);
    EXPECT_EQ(MAUD_insertFrame(GetParam().null ? nullptr : bytes.data(), GetParam().length, 0), -1);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{1, GetParam().line}}));
    EXPECT_EQ(ring().write_cnt, 0u);
}

INSTANTIATE_TEST_SUITE_P(Arguments, PlaybackBadInsert,
                         testing::Values(BadInsert{"null", true, 320, "MAUD_insertFrame fail, [buff == NULL].\r\n"},
                                         BadInsert{"len513", false, 513, "MAUD_insertFrame fail, [len = 513]. \r\n"},
                                         BadInsert{"len_max", false, 0xFFFFFFFFu,
                                                   "MAUD_insertFrame fail, [len = -1]. \r\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlaybackEngine, InsertWhileStoppedIsDroppedSilently) {
    std::vector<char> bytes = payload(0x33);
    EXPECT_EQ(MAUD_insertFrame(bytes.data(), 320, 0), 0);
    EXPECT_EQ(MAUD_insertFrame(nullptr, 320, 0), -1);  // the checks still come first
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{1, "MAUD_insertFrame fail, [buff == NULL].\r\n"}}));
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    EXPECT_TRUE(control::journal().empty());
}

TEST_F(PlaybackEngine, StartWhileRunningChangesNothing) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    feed({1, 2});
    platform::Thread* const thread = module_state.play.play_thread;
    PlayRing* const block = module_state.play.buff_play;
    const std::size_t creates = control::call_count(Op::sound_create);
    const std::size_t lines = log.lines().size();

    EXPECT_EQ(MAUD_startPlay(), 0);
    EXPECT_EQ(module_state.play.play_thread, thread);
    EXPECT_EQ(module_state.play.buff_play, block);
    EXPECT_EQ(ring().write_cnt, 2u);
    EXPECT_EQ(control::call_count(Op::sound_create), creates);
    EXPECT_EQ(log.lines().size(), lines);
    feed({3});
    EXPECT_EQ(code_in_block(2), 3);
}

TEST_F(PlaybackEngine, StopWhileStoppedDoesNothing) {
    MAUD_stopPlay();
    stopAudioPlay();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(control::journal().empty());
}

std::atomic<int> ring_allocations{0};

void* counting_allocator(std::size_t bytes) {
    ring_allocations.fetch_add(1);
    EXPECT_EQ(bytes, sizeof(PlayRing));
    return play_ring_allocate_default(bytes);
}

TEST_F(PlaybackEngine, StopEndsTheThreadReleasesEverythingAndTheNextStartIsFresh) {
    ring_allocations = 0;
    play_ring_allocator = &counting_allocator;
    start_and_preroll();
    feed({7, 8});
    const uint32_t first_buffer = control::current_play_buffer();
    log.clear();

    MAUD_stopPlay();
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{6, recv_quit_line}, {6, stop_line}}));
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(module_state.play.play_thread, nullptr);
    EXPECT_EQ(module_state.play.play_thread_id, 0u);
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    EXPECT_TRUE(record_empty(module_state.play.playback_device));
    EXPECT_EQ(control::live_objects(), live_before());
    EXPECT_EQ(platform::wait_event(module_state.play.play_quit_event, 0), platform::WaitResult::signalled);
    // The play buffer is released as it plays; only the primary is stopped.
    for (const auto& call : control::journal(Op::buffer_stop)) EXPECT_NE(call.object, first_buffer);
    EXPECT_EQ(queue(), 0);

    ASSERT_EQ(MAUD_startPlay(), 0);
    EXPECT_EQ(platform::wait_event(module_state.play.play_quit_event, 0), platform::WaitResult::timed_out);
    EXPECT_NE(control::current_play_buffer(), first_buffer);
    EXPECT_EQ(ring().write_cnt, 0u);
    feed(codes(31, 6));
    ASSERT_TRUE(log.wait_for(play_line(6, 0)));
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(code_in_block(k), static_cast<int>(31 + k));
    EXPECT_EQ(ring_allocations.load(), 2);
}

TEST_F(PlaybackEngine, FailedRingAllocationReturnsMinusOne) {
    play_ring_allocator = [](std::size_t) -> void* { return nullptr; };
    EXPECT_EQ(MAUD_startPlay(), -1);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{4, "MAUD_init malloc buff_play fail. \r\n"}}));
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    EXPECT_EQ(control::call_count(Op::sound_create), 0u);

    play_ring_allocator = &play_ring_allocate_default;
    EXPECT_EQ(MAUD_startPlay(), 0);
}

TEST_F(PlaybackEngine, FailedThreadStartReturnsMinusFourAndReleasesTheDevice) {
    struct Case {
        const char* name;
        void (*arrange)();
        const char* line;
    };
    const Case cases[] = {
        {"thread", [] { platform::test_fail_next_thread_starts(1, platform::error_not_enough_memory); },
         "create play_thread fail.\r\n"},
        // The thread's quit event comes after the ten notification events.
        {"quit_event",
         [] { platform::test_fail_next_event_creates(1, platform::error_not_enough_memory, play_notify_count); },
         "create play quit event fail, [ errCode:00000008 ]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::size_t creates = control::call_count(Op::sound_create);
        c.arrange();
        EXPECT_EQ(MAUD_startPlay(), -4);
        EXPECT_EQ(log.lines(), (std::vector<LogLine>{{4, c.line}}));
        EXPECT_EQ(MAUD_GetPlayStatus(), 0);
        EXPECT_EQ(module_state.play.buff_play, nullptr);
        EXPECT_EQ(module_state.play.play_thread_id, 0u);
        EXPECT_EQ(control::call_count(Op::sound_create), creates + 1);
        EXPECT_EQ(control::live_objects(), live_before());

        EXPECT_EQ(MAUD_startPlay(), 0);
        EXPECT_TRUE(log.wait_for("ThreadAudioPlay start. \r\n"));
        MAUD_stopPlay();
    }
}

class PlaybackStartDeviceFailure : public PlaybackEngine, public testing::WithParamInterface<CreateFailure> {};

TEST_P(PlaybackStartDeviceFailure, ReturnsMinusTwoAndReleasesWhatWasMade) {
    const CreateFailure& f = GetParam();
    control::fail_call(f.op, f.nth, f.hr);
    EXPECT_EQ(MAUD_startPlay(), -2);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{4, f.line}, {4, "MAUD_init dsound create fail. \r\n"}}));
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    EXPECT_TRUE(record_empty(module_state.play.playback_device));
    EXPECT_EQ(control::live_objects(), live_before());

    EXPECT_EQ(MAUD_startPlay(), 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, PlaybackStartDeviceFailure, testing::ValuesIn(create_failures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PlaybackEngine, StopOfAStuckThreadReturnsInBoundedTimeAndTheThreadCleansUpLater) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    feed({1, 2, 3});
    const uint32_t old_buffer = control::current_play_buffer();
    const std::size_t locks = control::call_count(Op::buffer_lock);
    // Stuck until the test wakes it below; a stop that waited for it would
    // take the whole time-out, far past the stop's budget.
    control::block_call(Op::buffer_lock, 1, effect_timeout_ms);
    insert(4);
    ASSERT_TRUE(control::wait_for_calls(Op::buffer_lock, locks + 1, effect_timeout_ms));

    const auto t0 = std::chrono::steady_clock::now();
    MAUD_stopPlay();
    const auto took = std::chrono::steady_clock::now() - t0;
    // The stop's own wait, and then no longer.
    EXPECT_GE(took, std::chrono::milliseconds(play_stop_wait_ms) - early_slack);
    EXPECT_LT(took, std::chrono::milliseconds(play_stop_wait_ms) + load_slack);
    EXPECT_EQ(levels_of(log, timeout_line), std::vector<unsigned>{5});
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    EXPECT_TRUE(record_empty(module_state.play.playback_device));
    EXPECT_EQ(detached_threads_count(), 1u);
    EXPECT_EQ(log.count(stop_line), 0u);

    // A new start gets its own device and ring while the old thread is stuck.
    ASSERT_EQ(MAUD_startPlay(), 0);
    ASSERT_NE(control::current_play_buffer(), old_buffer);
    feed(codes(60, 6));
    ASSERT_TRUE(log.wait_for(play_line(6, 0)));
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(code_in_block(k), static_cast<int>(60 + k));
    MAUD_stopPlay();
    EXPECT_EQ(log.count(timeout_line), 1u);
    EXPECT_EQ(log.count(stop_line), 1u) << "only the new thread has ended";

    // Once its call returns, the old thread finishes its block, ends and
    // releases the old device and ring itself.
    control::reset();  // wakes the stuck call
    EXPECT_TRUE(log.wait_for(stop_line, 2, effect_timeout_ms));
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    EXPECT_TRUE(eventually([] {
        detached_threads_reap();
        return detached_threads_count() == 0;
    }));
    control::BufferInfo info{};
    EXPECT_FALSE(control::buffer_info(old_buffer, &info));
}

TEST_F(PlaybackEngine, DetachWhileThePlayThreadIsStuckIsBoundedAndSafe) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    feed({1});
    const std::size_t locks = control::call_count(Op::buffer_lock);
    control::block_call(Op::buffer_lock, 1, 1500);
    insert(2);
    ASSERT_TRUE(control::wait_for_calls(Op::buffer_lock, locks + 1, effect_timeout_ms));

    // The quit event is closed under the stuck thread; it must never look at it again.
    const auto t0 = std::chrono::steady_clock::now();
    module_deinit();
    EXPECT_LT(std::chrono::steady_clock::now() - t0,
              std::chrono::milliseconds(play_stop_wait_ms + detached_thread_wait_ms) + load_slack);
    EXPECT_EQ(log.count(timeout_line), 1u);
    EXPECT_TRUE(log.wait_for(stop_line, 1, effect_timeout_ms));
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    module_init();  // for the fixture's own detach
}

TEST_F(PlaybackEngine, MuLawSineComesOutOfThePlayBufferDecoded) {
    constexpr int frames = 8;
    std::vector<int16_t> sine(frames * 320);
    for (std::size_t n = 0; n < sine.size(); ++n)
        sine[n] =
            static_cast<int16_t>(std::lround(10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / 8000.0)));

    unsigned char enc[8];
    ASSERT_EQ(HI_VOICE_EncReset(enc, VOICE_TYPE_G711U), 0);
    ASSERT_EQ(MAUD_startPlay(), 0);
    std::vector<int16_t> expected;
    for (int f = 0; f < frames; ++f) {
        unsigned char frame[484];
        ASSERT_EQ(HI_VOICE_EncodeFrame(enc, &sine[f * 320], frame, 320), 0);
        ASSERT_EQ(frame[2], 160);
        ASSERT_EQ(MAUD_insertFrame(reinterpret_cast<char*>(frame + 4), 320, 0), 0);
        const std::vector<int16_t> block = decoded(std::vector<char>(frame + 4, frame + 324));
        expected.insert(expected.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(eventually([] { return written() == frames; }));

    std::vector<uint8_t> played;
    ASSERT_EQ(control::advance(control::current_play_buffer(), frames * 640, &played), frames * 640);
    std::vector<int16_t> out(played.size() / 2);
    std::memcpy(out.data(), played.data(), played.size());
    EXPECT_EQ(out, expected);
    for (std::size_t n = 0; n < sine.size(); ++n)
        ASSERT_LE(std::abs(out[n] - sine[n]), std::abs(sine[n]) / 14 + 40) << "sample " << n;
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

TEST_F(PlaybackEngine, AFailedWaitIsLoggedWithTheErrorCodeAndTheThreadStillCleansUp) {
    ASSERT_EQ(MAUD_startPlay(), 0);
    ASSERT_TRUE(log.wait_for("ThreadAudioPlay start. \r\n"));
    platform::test_fail_next_thread_waits(1, 0x1F);
    MAUD_stopPlay();
    EXPECT_EQ(levels_of(log, "stopAudioPlay WaitForSingleObject fail,  [ errCode:0000001f ]\r\n"),
              std::vector<unsigned>{5});
    EXPECT_EQ(log.count(timeout_line), 0u);
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    // The thread was told to end; it ends and releases the device and ring itself.
    EXPECT_TRUE(log.wait_for(stop_line));
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    EXPECT_TRUE(eventually([] {
        detached_threads_reap();
        return detached_threads_count() == 0;
    }));
}

}  // namespace
}  // namespace zv::test
