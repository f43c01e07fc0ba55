// Host threads inserting frames while others start, stop and read the status.
// Meant for ThreadSanitizer as much as for the assertions: no race, no leak,
// no deadlock, and no frame lost beyond those the engine drops by design.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_playback_support.h"

namespace zv::test {
namespace {

using namespace std::chrono_literals;

class PlaybackStress : public PlaybackTest {};

// Frames the play thread has taken: written once, written twice, or dropped.
uint64_t frames_taken() {
    // A doubled frame adds two to the blocks and one to the doubled count, so it still counts
    // once. With 10 single, 3 doubled and 2 dropped frames this gives 16 - 3 + 2 = 15. The
    // counters are read one after another, so the sum is exact only when the play thread is idle.
    return counter(engine_counters.play_blocks_written) - counter(engine_counters.play_frames_doubled) +
           counter(engine_counters.play_frames_dropped);
}

// Four threads store 6000 frames in all. Doubling, dropping and pausing are all allowed on the
// way, but the sum of what was taken must come out even.
TEST_F(PlaybackStress, EveryStoredFrameIsTakenWhileTheCursorMoves) {
    constexpr int inserters = 4;
    constexpr int frames_each = 1500;
    ASSERT_EQ(MAUD_startPlay(), 0);
    const uint32_t buffer = control::current_play_buffer();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> refused{0};
    std::atomic<int> status_wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < inserters; ++t)
        threads.emplace_back([&, t] {
            std::vector<char> bytes = payload(static_cast<uint8_t>(t + 1));
            for (int i = 0; i < frames_each; ++i) {
                int result;
                // A full ring is tried again until the frame fits, so each frame is stored exactly
                // once and each refusal is counted for the comparison below.
                while ((result = MAUD_insertFrame(bytes.data(), 320, static_cast<unsigned>(i))) == -4) {
                    refused.fetch_add(1);
                    std::this_thread::yield();
                }
                ASSERT_EQ(result, 0);
            }
        });
    std::thread status([&] {
        while (!done.load())
            if (MAUD_GetPlayStatus() != 1) status_wrong.fetch_add(1);
    });
    std::thread cursor([&] {  // plays, fires notifications, provokes pauses
        while (!done.load()) {
            // One block per millisecond is about forty times real speed, as 320 samples at 8000 Hz
            // last 40 ms.
            control::advance(buffer, 640);
            std::this_thread::sleep_for(1ms);
        }
    });
    // The inserters end by themselves. The other two loops run until done is set, so they must be
    // joined after it.
    for (auto& t : threads) t.join();
    done = true;
    status.join();
    cursor.join();

    const uint64_t stored = uint64_t{inserters} * frames_each;
    // The ring may still hold frames when the inserters have finished, so the total is polled.
    EXPECT_TRUE(eventually([&] { return frames_taken() == stored; })) << "taken " << frames_taken() << " of " << stored;
    EXPECT_EQ(counter(engine_counters.play_ring_full), refused.load());
    EXPECT_EQ(log.count("audio insert frame ret = -4. \r\n"), refused.load());
    // The status must stay 1 during pauses too, since a dry queue does not end playback.
    EXPECT_EQ(status_wrong.load(), 0);
    MAUD_stopPlay();
    EXPECT_EQ(control::live_objects(), live_before());
}

// Nothing is promised here about which frames are heard. The test asks only for valid results, and
// for as many ended threads and released objects as were started and made.
TEST_F(PlaybackStress, StartStopStatusAndInsertsFromManyThreads) {
    constexpr auto run_for = 2s;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> inserts{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<int> bad_results{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            std::vector<char> bytes = payload(static_cast<uint8_t>(t + 1));
            while (!done.load()) {
                const int result = MAUD_insertFrame(bytes.data(), 320, 0);
                // 0 covers both a stored frame and one dropped because playback was stopped at
                // that moment, and -4 is a full ring.
                if (result != 0 && result != -4) bad_results.fetch_add(1);
                inserts.fetch_add(1);
                if (result == -4) std::this_thread::yield();
            }
        });
    for (int t = 0; t < 2; ++t)  // two togglers racing each other
        threads.emplace_back([&, t] {
            // Different starting values make the two togglers sleep in different rounds, the first
            // in its third and the second in its second, so their order keeps shifting.
            int n = t;
            while (!done.load()) {
                // A start that finds playback already running also returns 0, so losing the race
                // to the other toggler is not an error.
                if (MAUD_startPlay() != 0) bad_results.fetch_add(1);
                if (++n % 3 == 0) std::this_thread::sleep_for(1ms);
                MAUD_stopPlay();
                cycles.fetch_add(1);
            }
        });
    threads.emplace_back([&] {
        while (!done.load()) {
            const int s = MAUD_GetPlayStatus();
            if (s != 0 && s != 1) bad_results.fetch_add(1);
        }
    });

    std::this_thread::sleep_for(run_for);
    done = true;
    for (auto& t : threads) t.join();
    MAUD_stopPlay();

    EXPECT_EQ(bad_results.load(), 0);
    // These low limits only make sure that the loops really ran and the checks above mean
    // something.
    EXPECT_GT(cycles.load(), 20u);
    EXPECT_GT(inserts.load(), 1000u);
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(module_state.play.buff_play, nullptr);
    EXPECT_TRUE(eventually([&] { return control::live_objects() == live_before(); }));
    // Each play thread logs one line when it begins and one when it ends, so equal counts mean
    // that none is left running.
    EXPECT_EQ(log.count("ThreadAudioPlay start. \r\n"), log.count("ThreadAudioPlay stop. \r\n "));
    EXPECT_TRUE(eventually([] {
        detached_threads_reap();
        return detached_threads_count() == 0;
    }));
}

}  // namespace
}  // namespace zv::test
