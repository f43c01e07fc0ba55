// The counters as a host reads them: every field where its header puts it,
// and never a byte past the struct the host was built with.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "counters.h"
#include "device_counters.h"
#include "zuvaVud_counters.h"

namespace zv {
namespace {

constexpr unsigned char sentinel = 0xA5;
// The struct of the first released header ends with capture_reopens.
constexpr std::size_t first_release_bytes = 15 * sizeof(uint64_t);

class Counters : public testing::Test {
protected:
    // A distinct value in every field, each read from where the engine and
    // the sound layer keep it.
    void SetUp() override {
        zv_reset_counters();
        uint64_t n = 1;
        for (auto* counter : {&engine_counters.play_blocks_written, &engine_counters.play_frames_doubled,
                              &engine_counters.play_frames_dropped, &engine_counters.play_pauses,
                              &engine_counters.play_notify_jumps, &engine_counters.play_ring_full,
                              &engine_counters.capture_packets_sent, &engine_counters.capture_blocks_lost,
                              &engine_counters.capture_callback_ns, &engine_counters.capture_callback_max_ns,
                              &engine_counters.play_frames_discarded, &engine_counters.play_short_prerolls,
                              &engine_counters.play_frames_late, &engine_counters.play_frames_duplicate,
                              &engine_counters.play_frames_reordered, &engine_counters.play_frames_skipped,
                              &engine_counters.play_frames_concealed, &engine_counters.capture_early_signals})
            count(*counter, n++);
        engine_counters.play_queue_blocks.store(-3);
        for (int i = 0; i < 2; ++i) sound::count_device_event(sound::DeviceEvent::play_underrun);
        for (int i = 0; i < 3; ++i) sound::count_device_event(sound::DeviceEvent::play_reopen);
        for (int i = 0; i < 4; ++i) sound::count_device_event(sound::DeviceEvent::capture_overrun);
        for (int i = 0; i < 5; ++i) sound::count_device_event(sound::DeviceEvent::capture_reopen);
        sound::add_device_away(sound::DeviceAway::play, 6'000'000);
        sound::add_device_away(sound::DeviceAway::capture, 7'000'000);
    }
    void TearDown() override {
        engine_counters.play_queue_blocks.store(0);
        zv_reset_counters();
    }
};

TEST_F(Counters, EveryFieldIsWhereTheHeaderPutsIt) {
    zv_counters c{};
    ASSERT_EQ(zv_get_counters_ex(&c, sizeof c), 0);
    const uint64_t engine[] = {
        c.play_blocks_written,   c.play_frames_doubled,     c.play_frames_dropped,   c.play_pauses,
        c.play_notify_jumps,     c.play_ring_full,          c.capture_packets_sent,  c.capture_blocks_lost,
        c.capture_callback_ns,   c.capture_callback_max_ns, c.play_frames_discarded, c.play_short_prerolls,
        c.play_frames_late,      c.play_frames_duplicate,   c.play_frames_reordered, c.play_frames_skipped,
        c.play_frames_concealed, c.capture_early_signals};
    for (std::size_t i = 0; i < std::size(engine); ++i) EXPECT_EQ(engine[i], i + 1) << i;
    EXPECT_EQ(c.play_queue_blocks, -3);
    EXPECT_EQ(c.play_underruns, 2u);
    EXPECT_EQ(c.play_reopens, 3u);
    EXPECT_EQ(c.capture_overruns, 4u);
    EXPECT_EQ(c.capture_reopens, 5u);
    EXPECT_EQ(c.play_device_away_ms, 6u);
    EXPECT_EQ(c.capture_device_away_ms, 7u);

    EXPECT_EQ(zv_get_counters_ex(nullptr, sizeof c), -1);
    EXPECT_EQ(zv_get_counters(nullptr), -1);
}

// Hosts built against older headers (shorter), this one, and later ones
// (longer): the first `size` bytes are written, the fields this library
// lacks as 0, and nothing after them.
TEST_F(Counters, AReadWritesExactlyTheSizeItIsGiven) {
    zv_counters all{};
    ASSERT_EQ(zv_get_counters_ex(&all, sizeof all), 0);
    const auto* known = reinterpret_cast<const unsigned char*>(&all);

    struct Case {
        const char* name;
        std::size_t size;
        bool sized;  // zv_get_counters_ex; else zv_get_counters
    };
    const Case cases[] = {
        {"nothing", 0, true},
        {"part_of_a_field", 3, true},
        {"first_release", first_release_bytes, true},
        {"this_header", sizeof(zv_counters), true},
        {"a_later_header", sizeof(zv_counters) + 24, true},
        {"unsized", first_release_bytes, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<unsigned char> buffer(sizeof(zv_counters) + 64, sentinel);
        auto* out = reinterpret_cast<zv_counters*>(buffer.data());
        ASSERT_EQ(k.sized ? zv_get_counters_ex(out, k.size) : zv_get_counters(out), 0);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const int expected = i >= k.size ? sentinel : i < sizeof all ? known[i] : 0;
            ASSERT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace zv
