// test_playback_support.h - fixture and helpers of the playback tests: the
// module around each test, the manual sound backend, a log sink at level 6,
// and waits for what the play thread does.
#pragma once

#include <gtest/gtest.h>
#include <ostream>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clock_control.h"
#include "counters.h"
#include "detached_threads.h"
#include "engine_fixture.h"
#include "eventually.h"
#include "faults.h"
#include "hi_voice.h"
#include "log_capture.h"
#include "module.h"
#include "play_test_hooks.h"
#include "playback_engine.h"
#include "real_time.h"
#include "test_control.h"
#include "zuvaVud.h"
#include "zuvaVud_counters.h"

namespace zv::test {

namespace control = zv::sound::control;
using control::Op;

// effect_timeout (eventually.h) for the waits that count in milliseconds.
inline constexpr int effect_timeout_ms = static_cast<int>(effect_timeout.count());

inline uint64_t counter(const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); }

// A payload of `length` bytes, all `code`.
inline std::vector<char> payload(uint8_t code, std::size_t length = 320) {
    return std::vector<char>(length, static_cast<char>(code));
}

// The samples the decoder makes of 320 codes (the payload, then code 0x00).
inline std::vector<int16_t> decoded(const std::vector<char>& codes) {
    unsigned char frame[4 + 320] = {0x00, 0x01, 0xA0, 0x00};
    if (!codes.empty()) std::memcpy(frame + 4, codes.data(), std::min<std::size_t>(codes.size(), 320));
    unsigned char state[8];
    HI_VOICE_DecReset(state, VOICE_TYPE_G711U);
    std::vector<int16_t> pcm(320);
    int16_t count = 0;
    EXPECT_EQ(HI_VOICE_DecodeFrame(state, frame, pcm.data(), &count), 0);
    EXPECT_EQ(count, 320);
    return pcm;
}

inline std::vector<int16_t> decoded_code(uint8_t code) { return decoded(payload(code)); }

// Every field null or zero (padding aside).
inline bool record_empty(const PlaybackDevice& d) {
    bool empty =
        d.dsound == nullptr && d.primary_buffer == nullptr && d.secondary_buffer == nullptr && d.notify == nullptr;
    for (uint32_t i = 0; i < play_notify_count; ++i)
        empty = empty && d.notify_events[i] == nullptr && d.notify_positions[i].dwOffset == 0 &&
                d.notify_positions[i].hEventNotify == nullptr;
    return empty;
}

// Block k (0-99) of the current play buffer.
inline std::vector<int16_t> play_block(uint32_t k) {
    std::vector<int16_t> pcm(320);
    EXPECT_TRUE(control::read_buffer(control::current_play_buffer(), k * 640, 640, pcm.data()));
    return pcm;
}

// Which of the 256 mu-law codes block k holds throughout, or -1 for none.
// What code_in_block finds in a silent block: 0x7F is the first code that decodes to 0.
inline constexpr int silence_code = 0x7F;

inline int code_in_block(uint32_t k) {
    const std::vector<int16_t> pcm = play_block(k);
    for (int code = 0; code < 256; ++code)
        if (pcm == decoded_code(static_cast<uint8_t>(code))) return code;
    return -1;
}

class PlaybackTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        zv_reset_counters();
        log.clear();
    }

    void TearDown() override {
        play_ring_allocator = &play_ring_allocate_default;
        platform::test_fail_next_thread_starts(0, 0);
        EngineTest::TearDown();
    }

    // Inserts a 320-byte payload of `code`, expecting it stored.
    static void insert(uint8_t code) {
        std::vector<char> bytes = payload(code);
        ASSERT_EQ(MAUD_insertFrame(bytes.data(), 320, code), 0);
    }

    static PlayRing& ring() { return *module_state.play.buff_play; }

    // Waits until the slot the n-th insert went to (1-based) has been taken and freed.
    static bool wait_taken(uint32_t nth) {
        PlaySlot& slot = ring().slots[(nth - 1) % play_ring_slots];
        return eventually([&] { return slot.free_flag.load(std::memory_order_acquire) == 1; });
    }

    // Inserts frames with the given codes (at most a ringful) and waits until
    // the play thread has taken the last of them, and so all.
    static void feed(const std::vector<uint8_t>& codes) {
        for (uint8_t code : codes) insert(code);
        const uint32_t last = ring().write_cnt;
        ASSERT_TRUE(wait_taken(last)) << "frame " << last << " not taken";
    }

    static std::vector<uint8_t> codes(uint8_t first, std::size_t n) {
        std::vector<uint8_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
        return out;
    }

    static uint64_t written() { return counter(engine_counters.play_blocks_written); }
    static int64_t queue() { return engine_counters.play_queue_blocks.load(std::memory_order_relaxed); }

    static bool wait_queue(int64_t q) {
        return eventually([&] { return queue() == q; });
    }

    static platform::Event* notify_event(int i) { return module_state.play.playback_device.notify_events[i]; }

    // Journal entries of one op on the current play buffer.
    static std::vector<control::Call> play_calls(Op op) {
        std::vector<control::Call> out;
        const uint32_t id = control::current_play_buffer();
        for (auto& call : control::journal(op))
            if (call.object == id) out.push_back(call);
        return out;
    }

    LogCapture log;
};

// One 40 ms tick of a driven clock (platform::test_clock::use_driven): two
// steps of the play thread's 20 ms pace, each let settle, then one block of
// the device, whose bytes go to *played if it runs. False when the thread
// does not settle or the buffer is gone.
inline bool driven_tick(std::vector<uint8_t>* played) {
    for (int step = 0; step < 2; ++step) {
        platform::test_clock::advance_ms(20);
        if (!platform::test_clock::settle(1)) return false;
    }
    played->clear();
    return control::advance(control::current_play_buffer(), 640, played) >= 0;
}

// The levels `text` was logged at, in order.
inline std::vector<unsigned> levels_of(const LogCapture& log, const std::string& text) {
    std::vector<unsigned> out;
    for (const auto& line : log.lines())
        if (line.text == text) out.push_back(line.level);
    return out;
}

inline std::string notify_line(int last, int current) {
    return "ThreadAudioPlay Notify [last Notify ind:" + std::to_string(last) +
           " , curNotify ind:" + std::to_string(current) + " ]. \r\n";
}

inline std::string play_line(int inset, int played) {
    return "ThreadAudioPlay play,  [total_inset_frame_cnt:" + std::to_string(inset) +
           " , total_played_frame_cnt:" + std::to_string(played) + " ]. \r\n";
}

inline std::string pause_line(int inset, int played) {
    return "ThreadAudioPlay pause,  [total_inset_frame_cnt:" + std::to_string(inset) +
           " , total_played_frame_cnt:" + std::to_string(played) + " ]. \r\n";
}

// dsound_create failing at one step: the op, which call of it, what fails it,
// the result and line expected, and how much of the record it leaves filled.
struct CreateFailure {
    const char* name;
    Op op;
    uint32_t nth;
    int32_t hr;
    int result;
    const char* line;
    int objects_left;  // device, primary, secondary, notify, in that order
    bool events_left;
};
inline void PrintTo(const CreateFailure& c, std::ostream* out) { *out << c.name; }

inline const CreateFailure create_failures[] = {
    {"DirectSoundCreate8", Op::sound_create, 1, static_cast<int32_t>(0x88780078u), -1,
     "dsound_create DirectSoundCreate8 fail [ hr==-2005401480 ]\r\n", 0, false},
    {"SetCooperativeLevel", Op::sound_set_cooperative_level, 1, static_cast<int32_t>(0x80070057u), -2,
     "dsound_create SetCooperativeLevel fail [ hr==-2147024809 ]\r\n", 1, false},
    {"PrimaryBuffer", Op::sound_create_sound_buffer, 1, static_cast<int32_t>(0x8007000Eu), -3,
     "MAUD dsound_create CreateSoundBuffer primary fail [ hr==-2147024882 ]\r\n", 1, false},
    {"SecondaryBuffer", Op::sound_create_sound_buffer, 2, static_cast<int32_t>(0x88780064u), -1,
     "dsound_create CreateSoundBuffer fail [ hr==-2005401500 ]\r\n", 2, false},
    {"NotifyInterface", Op::buffer_query_interface, 1, static_cast<int32_t>(0x80004002u), -1,
     "MAUD dsound_create IID_IDirectSoundNotify8 fail [ hr==80004002 ]\r\n", 3, false},
    {"SetNotificationPositions", Op::notify_set_notification_positions, 1, static_cast<int32_t>(0x88780032u), -1,
     "dsound_create SetNotificationPositions fail [ hr==0x88780032 ]\r\n", 4, true},
    {"SetFormat", Op::buffer_set_format, 1, static_cast<int32_t>(0x88780046u), -1,
     "dsound_create SetFormat failed, [hr==0x88780046] \r\n", 4, true},
};

}  // namespace zv::test
