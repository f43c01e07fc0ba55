// Play path: the cost of MAUD_insertFrame, and the play thread's CPU time and
// heap use while it plays a steady stream in real time.
//
// Built on the static library so that the play thread's end hook can read the
// thread's own CPU clock (CLOCK_THREAD_CPUTIME_ID) on the thread itself.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

#include "counters.h"
#include "module.h"
#include "play_test_hooks.h"
#include "playback_engine.h"
#include "test_control.h"
#include "zuvaVud.h"

// Every heap allocation of the process, to show that playing allocates nothing.
namespace {
std::atomic<uint64_t> heap_allocations{0};
}

// None of these is inlined, so that the compiler never sees malloc paired
// with delete or new with free.
[[gnu::noinline]] void* operator new(std::size_t bytes) {
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(bytes == 0 ? 1 : bytes);
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace control = zv::sound::control;
using clock_type = std::chrono::steady_clock;

std::atomic<int64_t> play_thread_cpu_ns{-1};

void read_play_thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    play_thread_cpu_ns.store(int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec);
}

// The module around one benchmark, on the chosen sound backend.
struct Module {
    explicit Module(control::BackendChoice backend) {
        control::force_backend(backend);
        zv::module_init();
    }
    ~Module() { zv::module_deinit(); }
};

// Waits until the play thread has taken the last frame inserted.
void wait_drained() {
    const zv::PlayRing& ring = *zv::module_state.play.buff_play;
    const zv::PlaySlot& last = ring.slots[(ring.write_cnt + zv::play_ring_slots - 1) % zv::play_ring_slots];
    while (last.free_flag.load(std::memory_order_acquire) != 1) std::this_thread::yield();
}

// Inserts in batches that fit the ring while the play thread takes them on
// the manual backend (decode and write, or decode and drop once the queue is
// long). Only the inserts are timed.
void BM_InsertFrame(benchmark::State& state) {
    Module module(control::BackendChoice::manual);
    if (MAUD_startPlay() != 0) {
        state.SkipWithError("MAUD_startPlay failed");
        return;
    }
    constexpr int batch = 150;
    std::vector<char> payload(320, 0x55);
    uint64_t inserts = 0;
    uint64_t refused = 0;
    std::chrono::nanoseconds total{0};
    for (auto _ : state) {
        wait_drained();
        const auto t0 = clock_type::now();
        for (int i = 0; i < batch; ++i) refused += MAUD_insertFrame(payload.data(), 320, 0) != 0;
        const auto took = clock_type::now() - t0;
        total += took;
        inserts += batch;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    MAUD_stopPlay();
    state.counters["ns_per_insert"] = double(total.count()) / double(inserts);
    state.counters["refused"] = double(refused);
    state.SetItemsProcessed(int64_t(inserts));
}
// Few iterations: between batches the thread may sleep its 20 ms idle wait.
BENCHMARK(BM_InsertFrame)->UseManualTime()->Iterations(400);

void BM_InsertFrame_Stopped(benchmark::State& state) {
    Module module(control::BackendChoice::manual);
    std::vector<char> payload(320, 0x55);
    for (auto _ : state) benchmark::DoNotOptimize(MAUD_insertFrame(payload.data(), 320, 0));
}
BENCHMARK(BM_InsertFrame_Stopped);

// Plays `seconds` of audio on the real-time backend (the cursor moves with the
// clock, output discarded), fed one frame per 40 ms as a host would, or not
// fed at all (the thread only polls). Reports the play thread's CPU time over
// the whole run, from its start to its end, per second of wall time.
void play_thread_cpu(benchmark::State& state, bool feed) {
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        Module module(control::BackendChoice::realtime);
        zv::play_thread_end_hook = &read_play_thread_cpu;
        play_thread_cpu_ns = -1;
        const uint64_t pauses_before = zv::engine_counters.play_pauses.load();
        const uint64_t written_before = zv::engine_counters.play_blocks_written.load();

        std::vector<char> payload(320, 0x55);
        const auto t0 = clock_type::now();
        if (MAUD_startPlay() != 0) {
            state.SkipWithError("MAUD_startPlay failed");
            break;
        }
        const uint64_t heap_before = heap_allocations.load();
        const int frames = seconds * 25;
        for (int k = 0; k < frames; ++k) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * k));
            if (feed) MAUD_insertFrame(payload.data(), 320, 0);
        }
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * frames));
        const uint64_t heap_during = heap_allocations.load() - heap_before;
        MAUD_stopPlay();
        const double wall_ns =
            double(std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - t0).count());
        zv::play_thread_end_hook = nullptr;

        const double cpu_ns = double(play_thread_cpu_ns.load());
        state.SetIterationTime(wall_ns / 1e9);
        state.counters["cpu_pct_of_core"] = 100.0 * cpu_ns / wall_ns;
        state.counters["cpu_us_per_audio_s"] = cpu_ns / 1000.0 / (wall_ns / 1e9);
        state.counters["heap_allocs_while_playing"] = double(heap_during);
        state.counters["blocks_written"] = double(zv::engine_counters.play_blocks_written.load() - written_before);
        state.counters["pauses"] = double(zv::engine_counters.play_pauses.load() - pauses_before);
    }
}

void BM_PlayThreadCpu_Stream(benchmark::State& state) { play_thread_cpu(state, true); }
void BM_PlayThreadCpu_Idle(benchmark::State& state) { play_thread_cpu(state, false); }
BENCHMARK(BM_PlayThreadCpu_Stream)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayThreadCpu_Idle)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
