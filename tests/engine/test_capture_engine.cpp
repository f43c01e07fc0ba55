// The capture engine on the manual backend: the test fills the
// capture buffer block by block and watches the packets the callback gets.
#include <gtest/gtest.h>
#include <ostream>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_engine.h"
#include "clock_control.h"
#include "codec_glue.h"
#include "detached_threads.h"
#include "engine_fixture.h"
#include "eventually.h"
#include "faults.h"
#include "hi_voice.h"
#include "log_capture.h"
#include "module.h"
#include "test_control.h"
#include "zuvaVud.h"
#include "zuvaVud_counters.h"

namespace zv {
namespace {

namespace control = sound::control;
using control::Op;
using test::EngineTest;
using test::eventually;
using test::LogCapture;
using test::LogLine;
using namespace std::chrono_literals;

// Compared as whole lines, so the blank and the line ending belong to the expected text.
const std::string start_line = "ThreadAudioCapture start. \r\n";
const std::string stop_line = "ThreadAudioCapture stop. \r\n";
const std::string timeout_line = "stopAudioCapture WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n";

using Samples = std::array<int16_t, 320>;

// Distinct, full-range samples for every tag.
Samples samples_for(uint32_t tag) {
    // A pure function of the tag: the test fills the device with these samples and later rebuilds
    // the same ones to work out the packet it expects, with no need to keep them.
    Samples s{};
    for (uint32_t i = 0; i < s.size(); ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the mixing relies on; with signed values
        // the overflow would be undefined.
        uint32_t x = tag * 0x9E3779B9u + i * 0x85EBCA6Bu;
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        // Bits 8 to 23 of the mixed word become the sample. Going through uint16_t keeps all 16 of
        // them, so values from 0x8000 up turn into negative samples.
        s[i] = static_cast<int16_t>(static_cast<uint16_t>(x >> 8));
    }
    return s;
}

// The packet the engine must send for these samples, built from the codec's
// own output.
std::vector<uint8_t> expected_packet(uint16_t sequence, const Samples& samples) {
    // Room for the largest frame the codec may write, although a mu-law frame needs less; the
    // excess is cut off below.
    std::vector<uint8_t> packet(12 + HI_VOICE_MAX_FRAME_BYTES, 0);
    // Only bytes 6 and 7 vary. They hold the sequence with the low byte first, so 300 (0x012C) is
    // stored as 2C 01.
    const uint8_t header[12] = {
        0x24, 0x00, 0x4C, 0x01, 0x80, 0x80, static_cast<uint8_t>(sequence & 0xFF), static_cast<uint8_t>(sequence >> 8),
        0,    0,    0,    0};
    std::memcpy(packet.data(), header, sizeof header);
    // A fresh state for each packet still gives the engine's bytes, because G.711 encodes each
    // sample by itself and carries nothing over from earlier blocks.
    EngineCodecState state{};
    EXPECT_EQ(HI_VOICE_EncReset(&state, VOICE_TYPE_G711U), 0);
    EXPECT_EQ(HI_VOICE_EncodeFrame(&state, samples.data(), packet.data() + 12, 320), 0);
    // 12 header bytes, 4 bytes of frame head and one mu-law byte for each of the 320 samples.
    packet.resize(336);
    return packet;
}

struct Packet {
    unsigned user;
    unsigned length;
    std::vector<uint8_t> bytes;
};

// The bytes are unsigned, so a low byte of 0x80 or more does not spread its sign over the high
// one: 2C 01 gives 300.
uint16_t sequence_of(const Packet& packet) { return static_cast<uint16_t>(packet.bytes[6] | packet.bytes[7] << 8); }

// What one callback received.
class PacketLog {
public:
    // Runs on the capture thread. It copies the packet, so the tests can look at the bytes long
    // after the callback has returned.
    void add(unsigned user, const char* packet, unsigned length) {
        {
            std::lock_guard guard(lock_);
            const auto* bytes = reinterpret_cast<const uint8_t*>(packet);
            packets_.push_back({user, length, std::vector<uint8_t>(bytes, bytes + length)});
        }
        // Signalled after the lock is released, so a woken waiter does not run straight into it.
        changed_.notify_all();
    }
    // Returns true at once if n packets are already there, and false after the timeout. It means
    // at least n; tests that need an exact number check size() as well.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return packets_.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard guard(lock_);
        return packets_.size();
    }
    // Hands out a copy, so a test can walk through it while the capture thread goes on adding
    // packets.
    std::vector<Packet> all() {
        std::lock_guard guard(lock_);
        return packets_;
    }
    void clear() {
        std::lock_guard guard(lock_);
        packets_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Packet> packets_;
};

// Global because a callback is a plain function that is given just the user value and the packet.
// Two logs let a test see which of two callbacks got a packet.
PacketLog packet_logs[2];

// Each N yields its own function, and so a distinct callback pointer with its own log.
template <int N>
void ZUVAVUD_CALLBACK record(unsigned user, char* packet, unsigned length) {
    packet_logs[N].add(user, packet, length);
}

// Holds the callbacks that reach it until the test opens it.
class Gate {
public:
    // The gate is global as well, so it has to be closed and its count cleared before the next
    // test uses it.
    void reset() {
        std::lock_guard guard(lock_);
        open_ = false;
        entered_ = 0;
    }
    // Announces the arrival first and then waits, so a test that returns from wait_entered knows
    // that the callback is inside and held. If the gate is already open, it passes straight
    // through.
    void pass() {
        std::unique_lock guard(lock_);
        ++entered_;
        // Tests waiting for an arrival and callbacks waiting for the opening share this condition
        // variable, so everyone is woken and checks its own condition.
        changed_.notify_all();
        // Bounded, so that a failing test cannot hang the run.
        changed_.wait_for(guard, 20s, [&] { return open_; });
    }
    bool wait_entered(int n) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 5s, [&] { return entered_ >= n; });
    }
    // The gate stays open until reset, so callbacks that arrive later are not held either.
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
    int entered_ = 0;
};

Gate gate;

void ZUVAVUD_CALLBACK blocking_callback(unsigned user, char* packet, unsigned length) {
    // Recorded before the wait, so the packet can be counted while its callback is still blocked.
    packet_logs[0].add(user, packet, length);
    gate.pass();
}

// Looks at the module's shared state field by field: a stopped capture has no device, events,
// thread, quit event or user value. It stays true while a detached thread still runs, since that
// thread no longer uses these fields.
bool capture_part_is_stopped() {
    const CapturePart& capture = module_state.capture;
    const CaptureDevice& device = capture.capture_device;
    bool empty = device.dscapture == nullptr && device.capture_buffer == nullptr && device.notify == nullptr;
    for (uint32_t i = 0; i < capture_notify_count; ++i)
        empty = empty && device.notify_positions[i].dwOffset == 0 &&
                device.notify_positions[i].hEventNotify == nullptr && device.notify_events[i] == nullptr;
    return empty && capture.capture_thread_handle == nullptr && capture.capture_thread_id == 0 &&
           capture.capture_quit_event == nullptr && capture.capture_user == 0;
}

// The stop clears the device record as a whole.
bool device_record_is_zero() {
    // Static storage is zeroed before it is initialised, padding included, so the byte comparison
    // asks for more than the field-by-field check above.
    static const CaptureDevice zero{};
    return std::memcmp(&module_state.capture.capture_device, &zero, sizeof zero) == 0;
}

zv_counters counters() {
    zv_counters c{};
    zv_get_counters_ex(&c, sizeof c);
    return c;
}

class CaptureEngine : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        log_.clear();
        for (auto& packets : packet_logs) packets.clear();
        gate.reset();
    }
    void TearDown() override {
        capture_run_allocator = &capture_run_allocate_default;
        gate.open();
        MAUD_stopCapture();
        platform::test_clock::use_system();
        EngineTest::TearDown();
    }

    // Starts capture and waits until the thread has started its buffer.
    uint32_t start(unsigned user, std::size_t starts_so_far = 0) {
        // The thread runs on its own, so a return value of 0 does not mean that the buffer
        // captures yet. Filling it before that would not be seen as captured data, which is why
        // two waits follow.
        EXPECT_EQ(MAUD_startCapture(user), 0);
        // The count of starts covers the whole test. A second start in the same test passes 1 here
        // and so waits for the second call instead of being satisfied by the first.
        EXPECT_TRUE(control::wait_for_calls(Op::capture_buffer_start, starts_so_far + 1, 5000));
        const uint32_t buffer = control::current_capture_buffer();
        EXPECT_TRUE(wait_capturing(buffer));
        return buffer;
    }

    // The call is counted as it begins: wait for its effect, the buffer capturing.
    static bool wait_capturing(uint32_t buffer) {
        // Polls until it holds or the helper gives up. A buffer that no longer exists counts as
        // not running.
        return eventually([&] {
            control::BufferInfo info{};
            return control::buffer_info(buffer, &info) && info.running;
        });
    }

    // On the driven clock (installed before the start): lets `ms` pass once
    // the capture thread waits on it, and waits until the thread has looked
    // at the device, sent what there was, and waits again.
    static void pass(uint64_t ms) {
        ASSERT_TRUE(platform::test_clock::settle(1)) << "the capture thread does not wait";
        platform::test_clock::advance_ms(ms);
        ASSERT_TRUE(platform::test_clock::settle(1)) << "the capture thread did not come back to its wait";
    }

    // The device fills the next block with the samples of `tag`.
    static void fill(uint32_t buffer, uint32_t tag) {
        // 320 samples of 2 bytes fill exactly one block, so each call ends on a block boundary and
        // fires one notification.
        const Samples s = samples_for(tag);
        ASSERT_EQ(control::advance_capture(buffer, s.data(), 640), 640);
    }

    // The device fills several blocks at once, one tag each.
    static void fill_blocks(uint32_t buffer, uint32_t first_tag, uint32_t blocks) {
        // Joins the blocks and hands them over in one call: first tag 2 with 2 blocks gives tags 2
        // and 3 in 1280 bytes. The callers stay far below the 40 blocks of a round, so no block is
        // overwritten within a call.
        std::vector<int16_t> all;
        for (uint32_t k = 0; k < blocks; ++k) {
            const Samples s = samples_for(first_tag + k);
            all.insert(all.end(), s.begin(), s.end());
        }
        ASSERT_EQ(control::advance_capture(buffer, all.data(), blocks * 640), blocks * 640);
    }

    LogCapture log_;
};

TEST_F(CaptureEngine, StartRunsTheThreadAndStopReleasesEverything) {
    start(5);
    EXPECT_TRUE(log_.wait_for(start_line));
    EXPECT_EQ(control::journal(Op::capture_buffer_start).at(0).args, "flags=0x1");
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 1);
    EXPECT_NE(module_state.capture.capture_thread_handle, nullptr);
    EXPECT_NE(module_state.capture.capture_quit_event, nullptr);
    EXPECT_NE(module_state.capture.capture_device.dscapture, nullptr);
    EXPECT_GT(control::live_objects(), live_before());

    MAUD_stopCapture();
    EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{6, start_line}, {6, stop_line}}));
    EXPECT_EQ(control::call_count(Op::capture_buffer_stop), 1u);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    EXPECT_TRUE(capture_part_is_stopped());
    EXPECT_TRUE(device_record_is_zero());
    EXPECT_EQ(control::live_objects(), live_before());
    EXPECT_EQ(detached_threads_count(), 0u);

    // A stop while stopped does nothing at all.
    const std::size_t calls = control::journal().size();
    MAUD_stopCapture();
    EXPECT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(control::journal().size(), calls);
}

TEST_F(CaptureEngine, APacketCarriesTheHeaderTheSequenceAndTheEncodedBlock) {
    const zv_counters before = counters();
    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t buffer = start(0xCAFE);
    fill(buffer, 11);
    ASSERT_TRUE(packet_logs[0].wait_for(1));

    const Packet packet = packet_logs[0].all().at(0);
    EXPECT_EQ(packet.user, 0xCAFEu);
    EXPECT_EQ(packet.length, 336u);
    const std::vector<uint8_t> head(packet.bytes.begin(), packet.bytes.begin() + 16);
    // The first packet has sequence 1, not 0. In the frame head A0 00 is 160, a length in 16-bit
    // units, which makes 320 bytes of mu-law data.
    EXPECT_EQ(head, (std::vector<uint8_t>{0x24, 0x00, 0x4C, 0x01, 0x80, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x01, 0xA0, 0x00}));
    EXPECT_EQ(packet.bytes, expected_packet(1, samples_for(11)));
    // Counted once the callback is back.
    EXPECT_TRUE(eventually([&] { return counters().capture_packets_sent - before.capture_packets_sent == 1; }));
}

TEST_F(CaptureEngine, EveryBlockIsSentOnceAfterItsEndInCaptureOrder) {
    platform::test_clock::use_driven();  // each look of the thread's is one idle period passed
    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t buffer = start(1);

    // Not before the notification at the end of block 0.
    const Samples first = samples_for(0);
    ASSERT_EQ(control::advance_capture(buffer, first.data(), 639), 639);
    pass(capture_idle_ms);
    EXPECT_EQ(packet_logs[0].size(), 0u);
    EXPECT_EQ(control::call_count(Op::capture_buffer_lock), 0u);
    ASSERT_EQ(control::advance_capture(buffer, reinterpret_cast<const uint8_t*>(first.data()) + 639, 1), 1);
    pass(capture_idle_ms);
    ASSERT_TRUE(packet_logs[0].wait_for(1));

    // More than a round, one block at a time: packet k holds the k-th block.
    constexpr uint32_t blocks = 45;
    for (uint32_t k = 1; k < blocks; ++k) {
        if (k == 40) {
            // The round is complete; nothing more may come until block 0 is refilled.
            pass(capture_idle_ms);
            ASSERT_EQ(packet_logs[0].size(), 40u);
        }
        fill(buffer, k);
        pass(capture_idle_ms);
        ASSERT_TRUE(packet_logs[0].wait_for(k + 1)) << k;
        ASSERT_EQ(packet_logs[0].size(), k + 1) << k;
    }

    const auto packets = packet_logs[0].all();
    for (uint32_t k = 0; k < blocks; ++k)
        EXPECT_EQ(packets[k].bytes, expected_packet(static_cast<uint16_t>(k + 1), samples_for(k))) << k;
    EXPECT_EQ(control::call_count(Op::capture_buffer_lock), blocks);
    EXPECT_EQ(control::journal(Op::capture_buffer_lock).at(40).args, "offset=0 bytes=640 flags=0x0 -> len1=640 len2=0");
}

// A device that signals the notification at offset 0 as it starts (as one
// does): the signal says block 39 is filled a round too early. Block 39 is
// read once the device has filled it, whether its data begins at once or
// after a while, and nothing is taken for a lap.
struct EarlyStartCase {
    const char* what;
    std::chrono::milliseconds data_after;
};

void PrintTo(const EarlyStartCase& c, std::ostream* out) { *out << c.what; }

class CaptureEarlySignal : public CaptureEngine, public testing::WithParamInterface<EarlyStartCase> {};

TEST_P(CaptureEarlySignal, TheLastBlockIsReadOnlyOnceFilled) {
    platform::test_clock::use_driven();
    MAUD_setAudioCaptureCB(record<0>);
    const zv_counters before = counters();
    const uint32_t buffer = start(1);
    platform::event_set(module_state.capture.capture_device.notify_events[0]);
    pass(static_cast<uint64_t>(GetParam().data_after.count()));

    fill_blocks(buffer, 0, 39);
    pass(capture_idle_ms);
    ASSERT_TRUE(packet_logs[0].wait_for(39));
    // Block 39 a quarter filled: its signal is there, its data is not.
    const Samples last = samples_for(39);
    const auto* bytes = reinterpret_cast<const uint8_t*>(last.data());
    ASSERT_EQ(control::advance_capture(buffer, bytes, 160), 160);
    pass(capture_idle_ms);
    EXPECT_EQ(counters().capture_early_signals - before.capture_early_signals, 1u);
    EXPECT_EQ(packet_logs[0].size(), 39u);
    ASSERT_EQ(control::advance_capture(buffer, bytes + 160, 480), 480);
    fill_blocks(buffer, 40, 2);  // into the next round
    pass(capture_idle_ms);

    ASSERT_TRUE(packet_logs[0].wait_for(42));
    const auto packets = packet_logs[0].all();
    ASSERT_EQ(packets.size(), 42u);
    for (uint32_t k = 0; k < 42; ++k)
        EXPECT_EQ(packets[k].bytes, expected_packet(static_cast<uint16_t>(k + 1), samples_for(k))) << k;
    EXPECT_EQ(counters().capture_blocks_lost, before.capture_blocks_lost);
    EXPECT_EQ(counters().capture_early_signals - before.capture_early_signals, 1u);
}

INSTANTIATE_TEST_SUITE_P(Starts, CaptureEarlySignal,
                         testing::Values(EarlyStartCase{"data at once", 0ms},
                                         EarlyStartCase{"data after 0.9 s", 900ms}));

// Sequence numbers only: 65540 packets would be too much to keep whole.
struct SequenceLog {
    // Written by the capture thread alone and read by the test. It also publishes the entries of
    // sequences: everything below the count is complete.
    std::atomic<uint32_t> count{0};
    std::vector<uint16_t> sequences = std::vector<uint16_t>(70000);
} sequence_log;

void ZUVAVUD_CALLBACK record_sequence(unsigned, char* packet, unsigned) {
    const uint32_t n = sequence_log.count.load(std::memory_order_relaxed);
    // Packets past the end of the vector are counted but not stored. The test needs 65540 entries
    // and the vector has 70000.
    if (n < sequence_log.sequences.size())
        sequence_log.sequences[n] =
            static_cast<uint16_t>(static_cast<uint8_t>(packet[6]) | static_cast<uint8_t>(packet[7]) << 8);
    // The release store comes after the entry is written and pairs with the acquire loads in the
    // test, which may then read that entry.
    sequence_log.count.store(n + 1, std::memory_order_release);
}

TEST_F(CaptureEngine, TheSequenceWrapsToZeroAfter65535) {
    control::set_journal(false);
    sequence_log.count = 0;
    MAUD_setAudioCaptureCB(record_sequence);
    // The thread idles 10 ms each time it has caught up with the device, some
    // 3300 times here: on a clock 100 times faster that is a third of a second.
    // The device moves only when the test moves it, so it cannot lap.
    platform::test_clock::use_scaled(100);
    const uint32_t buffer = start(1);

    // Keep the device between 20 and 39 blocks ahead of the thread, so that
    // it never waits and no notification fires twice before it is taken.
    constexpr uint32_t target = 65536 + 4;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    uint64_t filled = 0;
    uint32_t sent = 0;
    while ((sent = sequence_log.count.load(std::memory_order_acquire)) < target) {
        if (filled - sent < 20) {
            ASSERT_EQ(control::advance(buffer, 20 * 640), 20 * 640);
            filled += 20;
        } else {
            std::this_thread::yield();
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sent << " packets";
    }
    MAUD_stopCapture();

    const uint32_t total = sequence_log.count.load(std::memory_order_acquire);
    ASSERT_GE(total, target);
    for (uint32_t i = 0; i < target; ++i) ASSERT_EQ(sequence_log.sequences[i], static_cast<uint16_t>(i + 1)) << i;
    EXPECT_EQ(sequence_log.sequences[65534], 65535);
    EXPECT_EQ(sequence_log.sequences[65535], 0);
    EXPECT_EQ(sequence_log.sequences[65536], 1);
}

TEST_F(CaptureEngine, WithoutACallbackPacketsAreDroppedAndTheSequenceGoesOn) {
    const zv_counters before = counters();
    const uint32_t buffer = start(3);
    // The read of the fourth block waits a while, so the callback can be set
    // once the first three packets are surely gone.
    control::block_call(Op::capture_buffer_lock, 4, 300);
    fill_blocks(buffer, 0, 4);
    // One thread handles the blocks in order, so when the fourth lock has begun, the first three
    // packets are already behind it.
    ASSERT_TRUE(control::wait_for_calls(Op::capture_buffer_lock, 4, 5000));
    MAUD_setAudioCaptureCB(record<0>);

    ASSERT_TRUE(packet_logs[0].wait_for(1));
    const Packet packet = packet_logs[0].all().at(0);
    // The three packets without a receiver used up 1 to 3, so a receiver can tell from the number
    // that it missed some.
    EXPECT_EQ(sequence_of(packet), 4);
    EXPECT_EQ(packet.bytes, expected_packet(4, samples_for(3)));
    EXPECT_TRUE(eventually([&] { return counters().capture_packets_sent - before.capture_packets_sent == 1; }));
    // A packet nobody was there to take counts neither as sent nor as lost; lost is kept for
    // blocks that never became a packet.
    EXPECT_EQ(counters().capture_blocks_lost, before.capture_blocks_lost);
}

TEST_F(CaptureEngine, ACallbackChangedOrClearedTakesEffectAtTheNextPacket) {
    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t buffer = start(1);
    fill(buffer, 0);
    ASSERT_TRUE(packet_logs[0].wait_for(1));

    // Changed while capture runs. The thread is waiting for block 1 at this point, so that block
    // already goes to the new callback.
    MAUD_setAudioCaptureCB(record<1>);
    fill(buffer, 1);
    ASSERT_TRUE(packet_logs[1].wait_for(1));
    EXPECT_EQ(sequence_of(packet_logs[1].all().at(0)), 2);

    // Cleared: the packet of block 2 goes nowhere; set again while block 3
    // is being read, the next packet arrives.
    MAUD_setAudioCaptureCB(nullptr);
    // Counted from this call on: blocks 0 and 1 have been read, the next lock is for block 2 and
    // the second from now for block 3. The wait below counts from the beginning of the test and so
    // asks for 4.
    control::block_call(Op::capture_buffer_lock, 2, 300);
    fill_blocks(buffer, 2, 2);
    ASSERT_TRUE(control::wait_for_calls(Op::capture_buffer_lock, 4, 5000));
    MAUD_setAudioCaptureCB(record<0>);
    ASSERT_TRUE(packet_logs[0].wait_for(2));

    const auto first = packet_logs[0].all();
    const auto second = packet_logs[1].all();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].bytes, expected_packet(1, samples_for(0)));
    EXPECT_EQ(second[0].bytes, expected_packet(2, samples_for(1)));
    // Sequence 3 went to the packet that nobody received, so block 3 arrives as number 4.
    EXPECT_EQ(first[1].bytes, expected_packet(4, samples_for(3)));
}

TEST_F(CaptureEngine, StartWhileRunningKeepsTheFirstValueWhichTheStatusReports) {
    // A recognisable value that must survive: the status writes to the pointer only while capture
    // runs.
    unsigned user = 42;
    EXPECT_EQ(MAUD_GetCpatureStatus(&user), 0);
    EXPECT_EQ(user, 42u);

    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t buffer = start(7);
    // A second start reports success but changes nothing; the single creation call below shows
    // that no second device was opened, and the user value stays 7.
    EXPECT_EQ(MAUD_startCapture(9), 0);
    EXPECT_EQ(control::call_count(Op::sound_capture_create), 1u);
    EXPECT_EQ(MAUD_GetCpatureStatus(&user), 1);
    EXPECT_EQ(user, 7u);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 1);

    fill(buffer, 0);
    ASSERT_TRUE(packet_logs[0].wait_for(1));
    EXPECT_EQ(packet_logs[0].all().at(0).user, 7u);
    EXPECT_EQ(log_.count(start_line), 1u);

    MAUD_stopCapture();
    // Reset to the marker because the call above had overwritten it with 7.
    user = 42;
    EXPECT_EQ(MAUD_GetCpatureStatus(&user), 0);
    EXPECT_EQ(user, 42u);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
}

TEST_F(CaptureEngine, ARestartBeginsTheSequenceAgainOnANewDevice) {
    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t first = start(1);
    fill_blocks(first, 0, 2);
    ASSERT_TRUE(packet_logs[0].wait_for(2));
    MAUD_stopCapture();

    // The second argument tells start() that one buffer start has already been counted in this
    // test.
    const uint32_t second = start(2, 1);
    EXPECT_NE(second, first);
    fill(second, 5);
    ASSERT_TRUE(packet_logs[0].wait_for(3));
    const Packet packet = packet_logs[0].all().at(2);
    EXPECT_EQ(packet.user, 2u);
    // The new thread begins at block 0 of a new buffer and at sequence 1, although the earlier run
    // had reached 2.
    EXPECT_EQ(packet.bytes, expected_packet(1, samples_for(5)));
}

struct StartFailure {
    const char* name;
    // Kept as a function and run inside the test body, because a failure armed while the table is
    // built would be wiped by the reset in SetUp.
    std::function<void()> arrange;
    // -2 for any step of the device creation, -4 for the quit event or the thread.
    int result;
    std::string line;
};
void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.name; }

// Formats the result into whichever line is given. Both %d and %x occur in the table, and each
// takes the same 32-bit value.
std::string hr_line(const char* format, int32_t hr) {
    char line[256];
    std::snprintf(line, sizeof line, format, hr);
    return line;
}

const StartFailure start_failures[] = {
    // Once: the next start gets its record again.
    {"run_record",
     [] {
         capture_run_allocator = [](std::size_t) -> void* {
             capture_run_allocator = &capture_run_allocate_default;
             return nullptr;
         };
     },
     -1, "MAUD_startCapture malloc fail. \r\n"},
    {"capture_object", [] { control::fail_call(Op::sound_capture_create, 1, sound::SNDERR_NODRIVER); }, -2,
     hr_line("dscapture_create DirectSoundCaptureCreate8 fail [ hr==%d ]\r\n", sound::SNDERR_NODRIVER)},
    {"capture_buffer", [] { control::fail_call(Op::capture_create_capture_buffer, 1, sound::SNDERR_BADFORMAT); }, -2,
     hr_line("CreateCaptureBuffer fail [ hr==%d ]\r\n", sound::SNDERR_BADFORMAT)},
    {"buffer8_interface", [] { control::fail_call(Op::capture_buffer_query_interface, 1, sound::SNDERR_NOINTERFACE); },
     -2, hr_line("dscapture_create IID_IDirectSoundCaptureBuffer8 fail [ hr==0x%x ]\r\n", sound::SNDERR_NOINTERFACE)},
    {"notify_interface", [] { control::fail_call(Op::capture_buffer_query_interface, 2, sound::SNDERR_NOINTERFACE); },
     -2, hr_line("dscapture_create IID_IDirectSoundNotify fail [ hr==0x%x ]\r\n", sound::SNDERR_NOINTERFACE)},
    {"notification_positions",
     [] { control::fail_call(Op::notify_set_notification_positions, 1, sound::SNDERR_INVALIDCALL); }, -2,
     hr_line("dscapture_create SetNotificationPositions fail [ hr==0x%x ]\r\n", sound::SNDERR_INVALIDCALL)},
    {"thread", [] { platform::test_fail_next_thread_starts(1, platform::error_not_enough_memory); }, -4,
     "create ThreadAudioCapture fail.\r\n"},
    // The quit event comes after the forty notification events.
    {"quit_event",
     [] { platform::test_fail_next_event_creates(1, platform::error_not_enough_memory, capture_notify_count); }, -4,
     "create capture_quit_event fail, [ errCode:00000008 ]\r\n"},
};

class CaptureStartFailure : public CaptureEngine, public testing::WithParamInterface<StartFailure> {};

TEST_P(CaptureStartFailure, ReturnsItsCodeLogsItsLineAndLeavesNothingBehind) {
    const StartFailure& failure = GetParam();
    failure.arrange();
    EXPECT_EQ(MAUD_startCapture(3), failure.result);
    EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{4, failure.line}}));
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    EXPECT_TRUE(capture_part_is_stopped());
    EXPECT_EQ(control::live_objects(), live_before());
    EXPECT_EQ(control::call_count(Op::capture_buffer_start), 0u);

    // Nothing is left in the way of the next start.
    start(4);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, CaptureStartFailure, testing::ValuesIn(start_failures),
                         [](const auto& param) { return std::string(param.param.name); });

struct DroppedBlock {
    const char* name;
    int16_t type;  // the encoder record's codec type
    // The log level expected for the line, and also what the test uses to choose its set-up: 4 for
    // the failing encode, 6 for the other length.
    unsigned level;
};
void PrintTo(const DroppedBlock& c, std::ostream* out) { *out << c.name; }

class CaptureDroppedBlock : public CaptureEngine, public testing::WithParamInterface<DroppedBlock> {};

TEST_P(CaptureDroppedBlock, AFailedEncodeOrAFrameOfAnotherLengthDropsTheBlock) {
    const DroppedBlock& drop = GetParam();
    std::string line;
    if (drop.level == 4) {
        line = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_TYPE \r\n";
        // The type is the first field of the encoder's opaque bytes and is overwritten in place.
        // This happens before the start, while no thread uses the record, and the start leaves the
        // record as it is.
        std::memcpy(module_state.capture.enc_state.bytes, &drop.type, sizeof drop.type);
    } else {
        ASSERT_EQ(HI_VOICE_EncReset(&module_state.capture.enc_state, drop.type), 0);
        // The expected length is taken from the codec itself: the same block is encoded with a
        // second state and the length read from the frame head. Bytes 2 and 3 count 16-bit units
        // with the low byte first, so a mu-law frame would give 160 * 2 = 320.
        EngineCodecState state{};
        HI_VOICE_EncReset(&state, drop.type);
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        const Samples s = samples_for(0);
        ASSERT_EQ(HI_VOICE_EncodeFrame(&state, s.data(), frame, 320), 0);
        char text[64];
        std::snprintf(text, sizeof text, "capture_thread g711_frame_len err [%u] \r\n",
                      (frame[2] | frame[3] << 8) * 2u);
        line = text;
    }

    const zv_counters before = counters();
    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t buffer = start(1);
    fill(buffer, 0);
    ASSERT_TRUE(log_.wait_for(line));
    // Index 0 is the start line, so the drop must be the next thing logged.
    EXPECT_EQ(log_.lines().at(1), (LogLine{drop.level, line}));
    EXPECT_TRUE(eventually([&] { return counters().capture_blocks_lost - before.capture_blocks_lost == 1; }));

    // With the mu-law record back, the next block is the first packet.
    ASSERT_EQ(hi_enc_init(&module_state.capture.enc_state), 0);
    fill(buffer, 1);
    ASSERT_TRUE(packet_logs[0].wait_for(1));
    // Sequence 1 and not 2: a block dropped before it becomes a packet takes no number, unlike a
    // finished packet that finds no callback.
    EXPECT_EQ(packet_logs[0].all().at(0).bytes, expected_packet(1, samples_for(1)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDroppedBlock,
                         testing::Values(DroppedBlock{"encode_fails", 9, 4}, DroppedBlock{"adpcm_frame", 3, 6}),
                         [](const auto& param) { return std::string(param.param.name); });

// A read whose lock fails has spent the block's notification: that block is
// counted lost and reading goes on with the next one, in order, instead of
// waiting a round for the block to come again.
struct FailedRead {
    const char* name;
    uint32_t first_lock;  // the first failing lock, 1 for the first block's
    uint32_t locks;       // how many fail in a row
};

class CaptureFailedRead : public CaptureEngine, public testing::WithParamInterface<FailedRead> {};

TEST_P(CaptureFailedRead, LosesThatBlockAndGoesOnWithTheNextInOrder) {
    const FailedRead& failure = GetParam();
    constexpr uint32_t blocks = 6;
    const zv_counters before = counters();
    MAUD_setAudioCaptureCB(record<0>);
    const uint32_t buffer = start(1);
    control::fail_call(Op::capture_buffer_lock, failure.first_lock, sound::SNDERR_INVALIDCALL, failure.locks);
    fill_blocks(buffer, 0, blocks);

    const std::size_t sent = blocks - failure.locks;
    ASSERT_TRUE(packet_logs[0].wait_for(sent));
    const auto packets = packet_logs[0].all();
    ASSERT_EQ(packets.size(), sent);
    uint32_t tag = 0;
    for (std::size_t i = 0; i < sent; ++i, ++tag) {
        if (tag + 1 == failure.first_lock) tag += failure.locks;
        EXPECT_EQ(packets[i].bytes, expected_packet(static_cast<uint16_t>(i + 1), samples_for(tag))) << i;
    }
    EXPECT_EQ(counters().capture_blocks_lost - before.capture_blocks_lost, failure.locks);
    char line[96];
    std::snprintf(line, sizeof line, "MAUD get_pcm_from_device p_dscapture->Lock fail [hr:%08x] \r\n",
                  static_cast<unsigned>(sound::SNDERR_INVALIDCALL));
    EXPECT_EQ(log_.count(line), failure.locks);
    EXPECT_EQ(log_.lines().at(1), (LogLine{4, line}));

    // The next block filled is the next packet.
    fill(buffer, blocks);
    ASSERT_TRUE(packet_logs[0].wait_for(sent + 1));
    EXPECT_EQ(packet_logs[0].all().at(sent).bytes,
              expected_packet(static_cast<uint16_t>(sent + 1), samples_for(blocks)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureFailedRead,
                         testing::Values(FailedRead{"first_block", 1, 1}, FailedRead{"third_block", 3, 1},
                                         FailedRead{"two_in_a_row", 3, 2}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- a callback that blocks longer than the buffer holds ----

std::atomic<int> stalled_packets{0};

// Blocks once, in the third packet, until the gate opens.
void ZUVAVUD_CALLBACK stalling_callback(unsigned user, char* packet, unsigned length) {
    packet_logs[0].add(user, packet, length);
    // The count goes on rising, so the comparison holds for one packet only and later ones pass
    // without stopping.
    if (++stalled_packets == 3) gate.pass();
}

TEST_F(CaptureEngine, ACallbackThatBlocksPastARoundLosesTheLappedBlocksAndStaysInOrder) {
    // The frame each tag's block encodes to, to find the tag of a packet.
    std::map<std::vector<uint8_t>, uint32_t> tag_of;
    constexpr uint32_t tags = 75;
    for (uint32_t t = 0; t < tags; ++t) {
        const std::vector<uint8_t> packet = expected_packet(0, samples_for(t));
        tag_of.emplace(std::vector<uint8_t>(packet.begin() + 12, packet.end()), t);
    }

    // On the driven clock: the thread's idle waits and its reckoning of the
    // time it was away run on the time the test lets pass, 40 ms a block.
    namespace test_clock = platform::test_clock;
    test_clock::use_driven();
    stalled_packets = 0;
    const zv_counters before = counters();
    MAUD_setAudioCaptureCB(stalling_callback);
    const uint32_t buffer = start(1);
    ASSERT_TRUE(test_clock::settle(1));  // the thread waits for the first block
    fill_blocks(buffer, 0, 3);
    test_clock::advance_ms(capture_idle_ms);
    ASSERT_TRUE(gate.wait_entered(1));

    // 2.5 s of blocks while the callback blocks: the device goes round the
    // 40-block buffer one and a half times.
    for (uint32_t t = 3; t < 65; ++t) {
        fill(buffer, t);
        test_clock::advance_ms(40);
    }
    gate.open();
    for (uint32_t t = 65; t < tags; ++t) {
        ASSERT_TRUE(test_clock::settle(1)) << "block " << t;  // the thread has caught up and waits
        fill(buffer, t);
        test_clock::advance_ms(40);
    }

    // The last block filled arrives; everything before it has been decided.
    ASSERT_TRUE(eventually([&] {
        const auto all = packet_logs[0].all();
        return !all.empty() &&
               tag_of[std::vector<uint8_t>(all.back().bytes.begin() + 12, all.back().bytes.end())] == tags - 1;
    }));
    const std::vector<Packet> packets = packet_logs[0].all();
    long previous = -1;
    std::size_t out_of_order = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE("packet " + std::to_string(i + 1));
        ASSERT_EQ(packets[i].length, 336u);
        EXPECT_EQ(sequence_of(packets[i]), i + 1);  // the sequence counts packets
        const auto it = tag_of.find(std::vector<uint8_t>(packets[i].bytes.begin() + 12, packets[i].bytes.end()));
        // Exactly one block as the device filled it: 320 consecutive samples.
        ASSERT_NE(it, tag_of.end()) << "a torn block";
        out_of_order += static_cast<long>(it->second) <= previous;
        previous = static_cast<long>(it->second);
    }
    EXPECT_EQ(out_of_order, 0u);
    // Blocks 3 to 24 were filled again before the thread came back: lost, as
    // is the block the device was at when it did. Every block filled is sent
    // or counted lost.
    const uint64_t lost = counters().capture_blocks_lost - before.capture_blocks_lost;
    EXPECT_EQ(lost, 23u);
    EXPECT_EQ(lost + packets.size(), tags);
    std::printf("%zu packets, %zu out of order, %llu blocks lost\n", packets.size(), out_of_order,
                static_cast<unsigned long long>(lost));
}

// ---- stops the thread cannot simply be waited for ----

std::atomic<int> status_in_callback{-1};
constexpr int not_yet = 1000;  // no start returns it
// Set to the marker first, so the test can tell a start that has not returned from one that
// returned 0.
std::atomic<int> restart_result{not_yet};
std::atomic<int> callbacks_done{0};

void ZUVAVUD_CALLBACK stopping_callback(unsigned user, char* packet, unsigned length) {
    packet_logs[0].add(user, packet, length);
    // Runs on the capture thread itself. A stop that waited for the thread to end would wait for
    // its own caller.
    MAUD_stopCapture();
    status_in_callback = MAUD_GetCpatureStatus(nullptr);
    // Raised last, so a test that sees the count also sees the status stored before it.
    ++callbacks_done;
}

void ZUVAVUD_CALLBACK restarting_callback(unsigned user, char* packet, unsigned length) {
    packet_logs[0].add(user, packet, length);
    // Only the first packet restarts capture. The packets of the second run come through the same
    // callback and are just recorded.
    if (callbacks_done.fetch_add(1) == 0) {
        MAUD_stopCapture();
        restart_result = MAUD_startCapture(2);
    }
}

TEST_F(CaptureEngine, AStopFromTheCallbackEndsTheThreadWithoutWaitingForIt) {
    callbacks_done = 0;
    status_in_callback = -1;
    MAUD_setAudioCaptureCB(stopping_callback);
    const uint32_t buffer = start(1);
    fill(buffer, 0);
    ASSERT_TRUE(eventually([] { return callbacks_done.load() == 1; }));
    EXPECT_EQ(status_in_callback.load(), 0);

    // The thread ends once the callback is back and releases its device itself.
    ASSERT_TRUE(log_.wait_for(stop_line));
    EXPECT_TRUE(detached_threads_wait(5000));
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    EXPECT_EQ(log_.count(timeout_line), 0u);
    EXPECT_TRUE(capture_part_is_stopped());

    // And capture starts afresh.
    MAUD_setAudioCaptureCB(record<1>);
    const uint32_t next = start(2, 1);
    fill(next, 1);
    ASSERT_TRUE(packet_logs[1].wait_for(1));
    EXPECT_EQ(packet_logs[1].all().at(0).bytes, expected_packet(1, samples_for(1)));
    EXPECT_EQ(callbacks_done.load(), 1);
}

TEST_F(CaptureEngine, ACallbackMayStopAndRestartCapture) {
    callbacks_done = 0;
    restart_result = not_yet;
    MAUD_setAudioCaptureCB(restarting_callback);
    const uint32_t first = start(1);
    fill(first, 0);
    // The second buffer start belongs to the run begun inside the callback, so the test knows that
    // capture is up again before it looks for the new buffer.
    ASSERT_TRUE(control::wait_for_calls(Op::capture_buffer_start, 2, 5000));
    ASSERT_TRUE(wait_capturing(control::current_capture_buffer()));
    // The new thread may start its buffer before the callback has stored what
    // the start returned: wait for the value itself.
    ASSERT_TRUE(eventually([] { return restart_result.load() != not_yet; }));
    EXPECT_EQ(restart_result.load(), 0);
    ASSERT_TRUE(log_.wait_for(stop_line));
    EXPECT_TRUE(detached_threads_wait(5000));

    const uint32_t second = control::current_capture_buffer();
    EXPECT_NE(second, first);
    // The first buffer is gone once its information can no longer be read. The old thread releases
    // it after its callback returns, so this may come later than the restart.
    EXPECT_TRUE(eventually([&] {
        control::BufferInfo info;
        return !control::buffer_info(first, &info);
    }));
    fill(second, 1);
    ASSERT_TRUE(packet_logs[0].wait_for(2));
    const Packet packet = packet_logs[0].all().at(1);
    EXPECT_EQ(packet.user, 2u);
    // Each run counts for itself: the first packet of the second run is number 1 again, although
    // the old thread was still alive when the run began.
    EXPECT_EQ(packet.bytes, expected_packet(1, samples_for(1)));
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 1);
}

TEST_F(CaptureEngine, AStopThatTimesOutLeavesTheBlockedThreadItsResources) {
    MAUD_setAudioCaptureCB(blocking_callback);
    const uint32_t old_buffer = start(1);
    fill(old_buffer, 0);
    // The stop must find the thread inside the callback, where it cannot notice the request to
    // end.
    ASSERT_TRUE(gate.wait_entered(1));

    MAUD_stopCapture();  // returns although the callback does not
    EXPECT_EQ(log_.count(timeout_line), 1u);
    EXPECT_EQ(log_.lines().back(), (LogLine{5, timeout_line}));
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    // The module's record is empty although the thread still runs: the device now belongs to that
    // thread, and the record is free for the next start.
    EXPECT_TRUE(capture_part_is_stopped());
    // The thread that was not waited out is kept in the detached list, so that a deinitialisation
    // can still wait for it.
    EXPECT_EQ(detached_threads_count(), 1u);
    control::BufferInfo info;
    EXPECT_TRUE(control::buffer_info(old_buffer, &info));  // still the thread's

    // A new capture runs beside the old thread.
    const uint32_t new_buffer = start(2, 1);
    // The old buffer is still alive, so the new run must have got one of its own.
    EXPECT_NE(new_buffer, old_buffer);
    unsigned user = 0;
    EXPECT_EQ(MAUD_GetCpatureStatus(&user), 1);
    EXPECT_EQ(user, 2u);

    // Setting the callback waits for the one in progress.
    std::atomic<bool> set{false};
    // Needs a thread of its own, because the call cannot return before the gate opens and the test
    // is the one that opens it.
    std::thread setter([&] {
        MAUD_setAudioCaptureCB(record<1>);
        set = true;
    });
    std::this_thread::sleep_for(100ms);
    // After the setter returns, the old callback can no longer be running, so its owner may give
    // up whatever the callback uses. Returning early would break that.
    EXPECT_FALSE(set.load());
    gate.open();
    setter.join();
    EXPECT_TRUE(set.load());

    // Out of its callback, the old thread ends and releases its device.
    EXPECT_TRUE(log_.wait_for(stop_line));
    EXPECT_TRUE(detached_threads_wait(5000));
    EXPECT_TRUE(eventually([&] { return !control::buffer_info(old_buffer, &info); }));
    // The old thread delivered the packet it was holding and no other.
    EXPECT_EQ(packet_logs[0].size(), 1u);

    fill(new_buffer, 3);
    ASSERT_TRUE(packet_logs[1].wait_for(1));
    EXPECT_EQ(packet_logs[1].all().at(0).bytes, expected_packet(1, samples_for(3)));
    // The user value of the second start, so the new thread does not pick up that of the old one.
    EXPECT_EQ(packet_logs[1].all().at(0).user, 2u);
}

TEST_F(CaptureEngine, AStopThatTimesOutInABlockedReadReleasesOnceTheReadReturns) {
    const uint32_t buffer = start(1);
    control::block_call(Op::capture_buffer_lock, 1, 1500);
    fill(buffer, 0);
    ASSERT_TRUE(control::wait_for_calls(Op::capture_buffer_lock, 1, 5000));

    MAUD_stopCapture();
    EXPECT_EQ(log_.count(timeout_line), 1u);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    control::BufferInfo info;
    EXPECT_TRUE(control::buffer_info(buffer, &info));

    EXPECT_TRUE(log_.wait_for(stop_line));
    EXPECT_TRUE(detached_threads_wait(5000));
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    EXPECT_EQ(control::call_count(Op::capture_buffer_unlock), 1u);  // the read finished first
}

TEST_F(CaptureEngine, DeinitWhileTheCallbackBlocksIsBounded) {
    MAUD_setAudioCaptureCB(blocking_callback);
    const uint32_t buffer = start(1);
    fill(buffer, 0);
    ASSERT_TRUE(gate.wait_entered(1));

    std::atomic<bool> done{false};
    std::thread deinit([&] {
        module_deinit();
        done = true;
    });
    EXPECT_TRUE(log_.wait_for(timeout_line));
    // The locks stay until the thread is out of its callback.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load());
    gate.open();
    deinit.join();

    EXPECT_TRUE(log_.wait_for(stop_line));
    EXPECT_TRUE(log_.wait_for("duneAud deinit. \r\n"));
    EXPECT_EQ(module_state.capture.callback_lock, nullptr);
    EXPECT_EQ(detached_threads_count(), 0u);
    EXPECT_EQ(control::live_objects(), live_before());
    module_init();  // for the fixture's own tear-down
}

TEST_F(CaptureEngine, AFailedBufferStopStillReleasesEverything) {
    control::fail_call(Op::capture_buffer_stop, 1, sound::SNDERR_GENERIC);
    start(1);
    MAUD_stopCapture();
    EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{6, start_line}, {6, stop_line}}));
    EXPECT_EQ(control::live_objects(), live_before());
}

// ---- concurrency ----

std::atomic<uint32_t> bad_packets{0};
// Counted beside the bad ones, so the test can tell that packets were checked at all.
std::atomic<uint32_t> good_packets{0};

// Checks what every packet has in common: the length, the fixed start of the header and the frame
// head. The sequence is left out, since restarts and callback changes make it unpredictable.
void check_packet(unsigned, char* packet, unsigned length) {
    const auto* p = reinterpret_cast<const uint8_t*>(packet);
    const bool ok = length == 336 && p[0] == 0x24 && p[1] == 0 && p[2] == 0x4C && p[3] == 0x01 && p[4] == 0x80 &&
                    p[5] == 0x80 && p[12] == 0x00 && p[13] == 0x01 && p[14] == 0xA0 && p[15] == 0x00;
    // The conditional picks one of the two counters and the increment is atomic, as a detached
    // thread and a new one may both report packets.
    ++(ok ? good_packets : bad_packets);
}

// The same check under two names, so that a swap really changes the pointer the capture thread
// calls.
void ZUVAVUD_CALLBACK check_a(unsigned user, char* packet, unsigned length) { check_packet(user, packet, length); }
void ZUVAVUD_CALLBACK check_b(unsigned user, char* packet, unsigned length) { check_packet(user, packet, length); }

// Two threads start and stop capture, one swaps the callback and reads the status, and one fills
// whichever buffer is current. Their order is left to chance, so the test checks only what must
// hold in any order.
TEST_F(CaptureEngine, StartsStopsCallbackSwapsAndStatusReadsRaceSafely) {
    control::set_journal(false);
    bad_packets = 0;
    good_packets = 0;
    std::atomic<bool> finished{false};
    // Bounds the run in time, whichever comes first: 4 s or the 1500 cycles of each starter.
    const auto deadline = std::chrono::steady_clock::now() + 4s;
    constexpr int cycles = 1500;

    std::atomic<int> cycles_done{0};
    auto starter = [&](unsigned base) {
        for (int i = 0; i < cycles && std::chrono::steady_clock::now() < deadline; ++i) {
            const int result = MAUD_startCapture(base + static_cast<unsigned>(i));
            // Holds even when the other starter got there first, because a start while capture
            // runs also returns 0.
            EXPECT_EQ(result, 0);
            // Now and then long enough for the thread to come out of its idle
            // wait and send what the feeder filled.
            std::this_thread::sleep_for(std::chrono::microseconds(i % 16 == 0 ? 25000 : 20));
            // May just as well stop the capture that the other starter began; that overlap is
            // intended.
            MAUD_stopCapture();
            ++cycles_done;
        }
    };
    std::thread swapper([&] {
        const AudioCaptureCB callbacks[] = {check_a, check_b, nullptr};
        unsigned k = 0;
        while (!finished) {
            // Goes through two callbacks and null, so packets also meet the moment when no
            // callback is set.
            MAUD_setAudioCaptureCB(callbacks[k++ % 3]);
            unsigned user = 0;
            const int status = MAUD_GetCpatureStatus(&user);
            EXPECT_TRUE(status == 0 || status == 1);
            MAUD_GetCpatureStatus(nullptr);
        }
    });
    std::thread feeder([&] {
        while (!finished) {
            // An id of 0 means that there is no buffer. One that exists here may be gone by the
            // time it is advanced, so the result is not checked. 1280 bytes are two blocks.
            if (const uint32_t buffer = control::current_capture_buffer()) control::advance(buffer, 1280);
            std::this_thread::sleep_for(100us);
        }
    });
    std::thread first(starter, 1000u);
    std::thread second(starter, 100000u);
    first.join();
    second.join();
    // Set once both starters are through, so swapping and feeding go on for as long as captures
    // come and go.
    finished = true;
    swapper.join();
    feeder.join();

    // A lower limit, so that a run in which the threads mostly blocked each other does not pass as
    // a test of the race.
    EXPECT_GE(cycles_done.load(), 200);
    // Called after all helpers have ended, so the state checked below can no longer change through
    // them.
    MAUD_stopCapture();
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    EXPECT_TRUE(capture_part_is_stopped());
    EXPECT_EQ(bad_packets.load(), 0u);
    // Without this the check for bad packets would also pass if no packet had been sent.
    EXPECT_GT(good_packets.load(), 0u);
    // Every thread that announced its start also reached its end, however the starts and stops
    // overlapped.
    EXPECT_EQ(log_.count(start_line), log_.count(stop_line));
    EXPECT_TRUE(detached_threads_wait(5000));
    std::printf("%d start/stop cycles, %u packets\n", cycles_done.load(), good_packets.load());
}

}  // namespace
}  // namespace zv

namespace zv::test {
namespace {

TEST_F(CaptureEngine, AFailedWaitIsLoggedWithTheErrorCodeAndTheThreadStillCleansUp) {
    start(5);
    platform::test_fail_next_thread_waits(1, 0x1F);
    MAUD_stopCapture();
    EXPECT_EQ(log_.count("stopAudioCapture WaitForSingleObject fail,  [ errCode:0000001f ]\r\n"), 1u);
    EXPECT_EQ(log_.count(timeout_line), 0u);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    // The thread was told to end; it ends and releases the device itself.
    EXPECT_TRUE(log_.wait_for("ThreadAudioCapture stop. \r\n"));
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    EXPECT_TRUE(eventually([] {
        detached_threads_reap();
        return detached_threads_count() == 0;
    }));
}

}  // namespace
}  // namespace zv::test
