// The capture path on the realtime backend (a 440 Hz tone at the
// device's own pace): the capture thread's CPU time per second of audio, the
// allocations it makes while it runs, and the delay from the end of a block
// (its notification firing) to its packet reaching the callback.
//
// BM_ProcessingPerBlock runs the capture processing alone on 40 ms blocks,
// as the capture thread would, with the flags given as its argument, a
// far-end reference fed through the play tap and its echo in the microphone:
// counters cpu_us_per_block and cpu_pct_of_core (the thread's CPU time over
// the 40 ms of audio each block holds), worst_block_us.
//
// Each benchmark captures for the seconds given as its argument; the figures
// are counters: cpu_pct_of_core, allocs, delay_p50_ms, delay_p99_ms,
// delay_max_ms. Build with the release preset for figures worth quoting.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "capture_processing.h"
#include "module.h"
#include "play_tap.h"
#include "test_control.h"
#include "zuvaVud.h"
#include "zuvaVud_ext.h"

namespace {

namespace control = zv::sound::control;
using Clock = std::chrono::steady_clock;

// ---- allocations made by the capture thread ----

std::atomic<uint64_t> capture_thread_allocs{0};
thread_local bool counting_allocs = false;

}  // namespace

// A counting replacement of the global allocation functions, on malloc and
// free. GCC's check that pairs allocation and release cannot see that both
// halves are replaced together.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    if (counting_allocs) capture_thread_allocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// What the callback sees, filled on the capture thread. The vectors are
// sized before capture starts.
struct Run {
    uint32_t packets_wanted = 0;
    std::atomic<uint32_t> packets{0};
    uint64_t cpu_first_ns = 0;
    uint64_t cpu_last_ns = 0;
    uint64_t allocs_at_first = 0;
    uint64_t allocs_at_last = 0;
    std::vector<Clock::time_point> arrivals;  // by sequence - 1
};

Run* run = nullptr;

void ZUVAVUD_CALLBACK on_packet(unsigned, char* packet, unsigned) {
    const auto now = Clock::now();
    const uint32_t n = run->packets.load(std::memory_order_relaxed);
    if (n >= run->packets_wanted) return;
    const auto sequence = static_cast<uint16_t>(static_cast<uint8_t>(packet[6]) | static_cast<uint8_t>(packet[7]) << 8);
    if (sequence >= 1 && sequence <= run->arrivals.size()) run->arrivals[sequence - 1u] = now;
    // From the first packet on, everything the thread does is one pass after
    // another: the time and the allocations between first and last packet are
    // what capture costs while it runs.
    if (n == 0) {
        counting_allocs = true;
        run->cpu_first_ns = thread_cpu_ns();
        run->allocs_at_first = capture_thread_allocs.load(std::memory_order_relaxed);
    }
    run->cpu_last_ns = thread_cpu_ns();
    run->allocs_at_last = capture_thread_allocs.load(std::memory_order_relaxed);
    run->packets.store(n + 1, std::memory_order_release);
}

// Watches the capture buffer's cursor and notes when each block end was
// passed. The backend signals a notification in the same step that moves the
// cursor, so a block's end is seen at most one poll later than it fired:
// the delays measured err on the long side by up to a poll.
void watch_block_ends(std::vector<Clock::time_point>& ends, const std::atomic<bool>& stop) {
    uint32_t buffer = 0;
    std::size_t seen = 0;
    while (!stop.load(std::memory_order_relaxed) && seen < ends.size()) {
        if (buffer == 0) buffer = control::current_capture_buffer();
        control::BufferInfo info;
        if (buffer != 0 && control::buffer_info(buffer, &info)) {
            const auto now = Clock::now();
            const std::size_t done = std::min<std::size_t>(info.bytes_moved / 640, ends.size());
            for (; seen < done; ++seen) ends[seen] = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Captures for `seconds` of audio and fills the counters.
void capture_for(benchmark::State& state, bool watch) {
    const auto seconds = static_cast<uint32_t>(state.range(0));
    Run r;
    r.packets_wanted = seconds * 25;
    r.arrivals.resize(r.packets_wanted);
    run = &r;
    std::vector<Clock::time_point> ends(r.packets_wanted);
    std::atomic<bool> stop_watch{false};

    zv::module_init();
    MAUD_setAudioCaptureCB(on_packet);
    std::thread watcher;
    if (watch) watcher = std::thread(watch_block_ends, std::ref(ends), std::cref(stop_watch));
    if (MAUD_startCapture(1) != 0) {
        state.SkipWithError("capture did not start");
    } else {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds * 2 + 5);
        while (r.packets.load(std::memory_order_acquire) < r.packets_wanted && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    MAUD_stopCapture();
    stop_watch = true;
    if (watcher.joinable()) watcher.join();
    MAUD_setAudioCaptureCB(nullptr);
    zv::module_deinit();

    const uint32_t packets = r.packets.load(std::memory_order_acquire);
    state.counters["packets"] = packets;
    if (packets < 2) {
        state.SkipWithError("too few packets");
        return;
    }
    // Packets 1 .. n span n - 1 blocks of 40 ms of audio.
    const double audio_ns = (packets - 1) * 40e6;
    state.counters["cpu_pct_of_core"] = 100.0 * static_cast<double>(r.cpu_last_ns - r.cpu_first_ns) / audio_ns;
    state.counters["allocs"] = static_cast<double>(r.allocs_at_last - r.allocs_at_first);
    if (watch) {
        std::vector<double> delays;
        for (uint32_t k = 0; k < packets; ++k) {
            if (ends[k] == Clock::time_point{} || r.arrivals[k] == Clock::time_point{}) continue;
            delays.push_back(std::chrono::duration<double, std::milli>(r.arrivals[k] - ends[k]).count());
        }
        state.counters["delay_p50_ms"] = percentile(delays, 0.50);
        state.counters["delay_p99_ms"] = percentile(delays, 0.99);
        state.counters["delay_max_ms"] = percentile(delays, 1.0);
        state.counters["delays"] = static_cast<double>(delays.size());
    }
}

void BM_CaptureThreadCpu(benchmark::State& state) {
    for (auto _ : state) capture_for(state, false);
}
BENCHMARK(BM_CaptureThreadCpu)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void BM_ProcessingPerBlock(benchmark::State& state) {
    const auto flags = static_cast<unsigned>(state.range(0));
    if (zv_set_capture_processing(flags) != 0) {
        state.SkipWithError("this build has no capture processing");
        return;
    }
    constexpr zv::sound::WaveFormat format{zv::sound::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 18};
    constexpr std::size_t block = 320;
    constexpr std::size_t echo_delay = 800;  // 100 ms
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
    };
    std::vector<int16_t> far(1 << 16);
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = static_cast<int16_t>(noise() * (((i / 2000) % 2) != 0 ? 1 : 0));
    std::vector<int16_t> mic(block);
    double total_us = 0;
    double worst_us = 0;
    uint64_t blocks = 0;
    std::size_t at = echo_delay;
    for (auto _ : state) {
        if (at + block > far.size()) at = echo_delay;
        zv::sound::play_tap_feed(reinterpret_cast<const uint8_t*>(&far[at]), block * 2, format);
        for (std::size_t i = 0; i < block; ++i)
            mic[i] = static_cast<int16_t>(far[at + i - echo_delay] / 2 + noise() / 16);
        const double begin = thread_cpu_us();
        zv::processing_run(mic.data(), block);
        const double took = thread_cpu_us() - begin;
        benchmark::DoNotOptimize(mic.data());
        total_us += took;
        worst_us = std::max(worst_us, took);
        ++blocks;
        at += block;
    }
    zv_set_capture_processing(0);
    zv::processing_run(mic.data(), block);  // the capture thread lets go of the libraries
    const double per_block = total_us / static_cast<double>(std::max<uint64_t>(blocks, 1));
    state.counters["cpu_us_per_block"] = per_block;
    state.counters["cpu_pct_of_core"] = 100.0 * per_block / 40000.0;
    state.counters["worst_block_us"] = worst_us;
}
// 1 echo, 2 noise, 4 level, 7 all three; 1000 blocks are 40 s of audio.
BENCHMARK(BM_ProcessingPerBlock)->Arg(1)->Arg(2)->Arg(4)->Arg(7)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_CaptureThreadCpuAllProcessing(benchmark::State& state) {
    if (zv_set_capture_processing(ZV_PROCESS_ECHO | ZV_PROCESS_NOISE | ZV_PROCESS_LEVEL) != 0) {
        state.SkipWithError("this build has no capture processing");
        return;
    }
    for (auto _ : state) capture_for(state, false);
    zv_set_capture_processing(0);
}
BENCHMARK(BM_CaptureThreadCpuAllProcessing)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockEndToPacket(benchmark::State& state) {
    for (auto _ : state) capture_for(state, true);
}
BENCHMARK(BM_BlockEndToPacket)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // A tone at the device's own pace; nothing touches the sound card.
    setenv("ZV_SOUND_CAPTURE_TONE", "440", 1);
    control::force_backend(control::BackendChoice::realtime);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
