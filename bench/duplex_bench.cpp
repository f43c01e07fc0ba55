// duplex_bench.cpp - what a full-duplex call costs on the sound card path:
// play and capture on the ALSA backend, every captured packet looped back
// into play through a network of 20 ms, for 30 s (the argument). The figure
// is the process's CPU time over the wall time, in per cent of one core: the
// play and capture threads, the backend's device threads, the sound
// server's client threads in the process, and the host's own loop.
//
// Needs a sound card: with none the benchmark says so and skips. For a
// headless machine: bash scripts/audio-sandbox/start.sh, then source the
// env.sh it names.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "session.h"

namespace {

double process_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_DuplexCall(benchmark::State& state) {
    using zv::talk::Clock;
    using zv::talk::Session;
    ::setenv("ZV_SOUND_BACKEND", "alsa", 0);  // the sound card, unless told otherwise
    for (auto _ : state) {
        Session::Options options;
        options.play = options.capture = options.loopback = true;
        Session session(options);
        const char* what = "";
        if (const int r = session.start(&what); r != 0) {
            state.SkipWithError("no sound card opened: start scripts/audio-sandbox/start.sh and source its env.sh");
            return;
        }
        session.run_until(Clock::now() + std::chrono::seconds(1));  // past the pre-roll
        const double cpu0 = process_cpu_seconds();
        const Clock::time_point wall0 = Clock::now();
        session.run_until(wall0 + std::chrono::seconds(state.range(0)));
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        session.stop();
        const zv::talk::SessionStats st = session.stats();
        state.counters["cpu_percent_of_a_core"] = 100 * cpu / wall;
        state.counters["packets"] = static_cast<double>(session.packet_count());
        state.counters["frames_inserted"] = static_cast<double>(st.inserted);
        state.counters["pauses"] = static_cast<double>(st.counters.play_pauses);
        state.counters["underruns"] = static_cast<double>(st.counters.play_underruns);
    }
}
BENCHMARK(BM_DuplexCall)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
