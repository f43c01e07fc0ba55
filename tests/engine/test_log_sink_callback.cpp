// A log sink that calls back into the engine: the engine's own threads log
// while a stop holds the engine's lock and waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "detached_threads.h"
#include "module.h"
#include "test_control.h"
#include "veskLog.h"
#include "zuvaVud.h"

namespace zv {
namespace {

namespace control = sound::control;

std::atomic<int> sink_calls{0};
std::atomic<int> stop_timeouts{0};

void calling_sink(unsigned, const char* line, void*) {
    ++sink_calls;
    if (std::string(line).find("WAIT_TIMEOUT") != std::string::npos) ++stop_timeouts;
    char frame[320] = {};
    MAUD_GetPlayStatus();
    MAUD_insertFrame(frame, sizeof frame, 1);
}

void ZUVAVUD_CALLBACK quiet_callback(unsigned, char*, unsigned) {}

TEST(LogSinkCallingBack, HundredStartStopCyclesOfBothDirectionsNeverDeadlock) {
    control::reset();
    control::force_backend(control::BackendChoice::manual);
    module_init();
    vesk_set_level(6);
    vesk_set_sink(&calling_sink, nullptr);
    MAUD_setAudioCaptureCB(quiet_callback);

    std::atomic<int> cycles{0};
    std::atomic<bool> results_ok{true};
    std::thread host([&] {
        for (int k = 0; k < 100; ++k) {
            results_ok = results_ok && MAUD_startPlay() == 0 && MAUD_startCapture(3) == 0;
            char frame[320] = {};
            for (int f = 0; f < 8; ++f) MAUD_insertFrame(frame, sizeof frame, 2);
            if (const uint32_t buffer = control::current_capture_buffer()) control::advance(buffer, 1280);
            std::this_thread::sleep_for(std::chrono::milliseconds(k % 10 == 0 ? 30 : 1));
            MAUD_stopPlay();
            MAUD_stopCapture();
            ++cycles;
        }
    });

    // A deadlock would keep the host thread for good: give up on it loudly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (cycles.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (cycles.load() < 100) {
        std::fprintf(stderr, "deadlocked after %d cycles\n", cycles.load());
        std::abort();
    }
    host.join();

    EXPECT_TRUE(results_ok.load());
    EXPECT_EQ(MAUD_GetPlayStatus(), 0);
    EXPECT_EQ(MAUD_GetCpatureStatus(nullptr), 0);
    EXPECT_GE(sink_calls.load(), 400);  // each cycle starts and stops two threads
    // The sink's calls from the engine's threads never made a stop wait for them.
    EXPECT_EQ(stop_timeouts.load(), 0);
    EXPECT_TRUE(detached_threads_wait(5000));

    vesk_set_sink(nullptr, nullptr);
    vesk_set_level(VESK_LEVEL_NONE);
    MAUD_setAudioCaptureCB(nullptr);
    module_deinit();
    control::reset();
}

}  // namespace
}  // namespace zv
