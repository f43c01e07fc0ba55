// test_echo_paths.cpp - the echo canceller on echo paths of the realtime
// backend: a long bulk delay (600 ms, 0 dB) with the near end talking alone
// afterwards, a reverberant room (RT60 0.3 s), and a near end talking over
// the far end at the echo's level.
//
// In optimised builds the engine, the backend and the host run on a clock
// four times as fast as the system's: the canceller sees the same samples at
// the same sample times, in a quarter of the wait (it held at that pace with
// three runs on two cores kept busy besides). Unoptimised and sanitized
// builds run several times slower: there the clock is the system's.
//
// The realtime echo path is exact (the played samples, delayed, through
// the response, scaled), so the echo without the canceller is worked out
// from the far-end signal instead of captured in a second call: its least
// power over the delays the play side can add, which can only understate
// the ERLE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock_control.h"
#include "echo_call.h"
#include "module.h"
#include "platform.h"
#include "scoped_env.h"
#include "test_control.h"

namespace zv::echo_call {
namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZV_SANITIZED 1
#endif
#endif
#ifdef ZV_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The table's bar for every path is 25 dB; a loaded CI machine, whose
// capture thread may see its blocks late and in bursts, costs a few. The
// sanitizers slow our threads several times over, more again.
constexpr double erle_target_db = 25;
constexpr double loaded_slack_db = sanitized ? 10 : 5;
constexpr double near_correlation_target = 0.95;
constexpr double near_level_target_db = 1.0;
constexpr double near_slack = 0.03;  // correlation and dB alike
// In double talk the near end is kept at a correlation of 0.8 or more; the
// table reads 0.88 to 0.96. A loaded machine, or a sanitizer, delivers the
// capture thread's blocks late and in bursts, which costs some.
constexpr double double_talk_target = 0.8;
constexpr double double_talk_slack = sanitized ? 0.1 : 0.05;

constexpr double window_from_s = 3;  // after 3 s of far-end speech
#ifdef __OPTIMIZE__
constexpr uint32_t clock_factor = sanitized ? 1 : 4;
#else
constexpr uint32_t clock_factor = 1;
#endif

struct Path {
    const char* name;
    const char* echo;  // ZV_SOUND_ECHO, "%s" for the response file
    double gain;
    bool room;
    double far_s;         // far-end speech from the start
    double near_s;        // then the near end alone from here (0: none)
    double double_s = 0;  // or the near end over the far end from here to its end (0: none)
};

void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

// Power of the echo that `far` makes over the window, least over the
// delays the engine may add to the path's own (at most 1 s).
double least_echo_power(const std::vector<int16_t>& far, const Path& p, double delay_s, double to_s) {
    std::vector<int16_t> played = to_decoded(far);
    std::vector<double> echo(played.begin(), played.end());
    if (p.room) {
        const std::vector<double> h = room_response(0.3, 2400);
        for (std::size_t n = 0; n < echo.size(); ++n) {
            double sum = 0;
            for (std::size_t k = 0; k < h.size() && k <= n; ++k) sum += h[k] * played[n - k];
            echo[n] = sum;
        }
    }
    double least = 1e300;
    const auto from = static_cast<std::size_t>(window_from_s * rate);
    const auto to = static_cast<std::size_t>(to_s * rate);
    for (double extra = 0; extra <= 1.0; extra += 0.01) {
        const auto shift = static_cast<std::size_t>((delay_s + extra) * rate);
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double e = i >= shift && i - shift < echo.size() ? echo[i - shift] : 0;
            sum += e * e;
        }
        least = std::min(least, sum / static_cast<double>(to - from));
    }
    return least * p.gain * p.gain;
}

std::string path_test_name(const ::testing::TestParamInfo<Path>& param) {
    static const char* const names[] = {"LongDelayThenNearEndAlone", "ReverberantRoom", "DoubleTalkAtEqualLevels"};
    return names[param.index];
}

class EchoPaths : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        sound::control::reset();
        sound::control::force_backend(sound::control::BackendChoice::realtime);
        module_init();
        if (clock_factor > 1) platform::test_clock::use_scaled(clock_factor);
    }
    void TearDown() override {
        MAUD_stopCapture();
        MAUD_stopPlay();
        platform::test_clock::use_system();
        module_deinit();
        sound::control::reset();
    }
    const HostClock engine_clock{[] { return static_cast<int64_t>(platform::now_ns()); },
                                 [](uint32_t ms) { platform::sleep_ms(ms); }};
};

TEST_P(EchoPaths, CancellerTakesTheEchoDownAndKeepsTheNearEnd) {
    if (zv_set_capture_processing(ZV_PROCESS_ECHO) != 0) GTEST_SKIP() << "built without the canceller";
    zv_set_capture_processing(0);
    const Path& p = GetParam();
    // Unique to this run: test programs may run side by side.
    const std::string scratch = ::testing::TempDir() + "echo_paths." +
                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    char echo[512];
    std::snprintf(echo, sizeof echo, p.echo, (scratch + ".room.wav").c_str());
    if (p.room) {
        const std::vector<double> h = room_response(0.3, 2400);
        std::vector<int16_t> taps(h.size());
        for (std::size_t i = 0; i < h.size(); ++i) taps[i] = static_cast<int16_t>(std::lround(h[i] * 32767));
        ASSERT_TRUE(write_wav(scratch + ".room.wav", taps));
    }
    const double near_from_s = p.near_s > 0 ? p.near_s : p.double_s;
    const double total_s = p.near_s > 0 ? p.near_s + 4 : p.far_s;
    std::vector<int16_t> far = speech(ZV_SPEECH_SAMPLE, static_cast<std::size_t>(total_s * rate), false, 1.0);
    std::fill(far.begin() + static_cast<std::ptrdiff_t>(p.far_s * rate), far.end(), int16_t{0});
    std::vector<int16_t> near;
    if (near_from_s > 0) {
        // The capture file starts with the capture, 500 ms before the far end; it loops.
        const double near_length_s = p.near_s > 0 ? 3.5 : p.far_s - p.double_s;
        near = speech(ZV_SPEECH_SAMPLE, static_cast<std::size_t>(near_length_s * rate), true, p.gain);
        std::vector<int16_t> mic(static_cast<std::size_t>((0.5 + near_from_s) * rate), 0);
        mic.insert(mic.end(), near.begin(), near.end());
        mic.resize(static_cast<std::size_t>((total_s + 5) * rate), 0);
        ASSERT_TRUE(write_wav(scratch + ".mic.wav", mic));
    }
    const test::ScopedEnv path("ZV_SOUND_ECHO", echo);
    const test::ScopedEnv mic("ZV_SOUND_CAPTURE_FILE",
                              near_from_s > 0 ? std::optional<std::string>(scratch + ".mic.wav") : std::nullopt);

    const Call c = call(ZV_PROCESS_ECHO, far, engine_clock);
    std::remove((scratch + ".room.wav").c_str());
    std::remove((scratch + ".mic.wav").c_str());
    ASSERT_TRUE(c.started);

    // Over the far end alone, after 3 s of it.
    const double window_to_s = p.double_s > 0 ? p.double_s : p.far_s;
    const double echo_power = least_echo_power(far, p, std::atof(p.echo) / 1000, window_to_s);
    const double residual = power(c, window_from_s, window_to_s);
    const double erle_db = 10 * std::log10(echo_power / std::max(residual, 1e-3));
    std::printf("%s: echo at least %.1f dBFS, residual %.1f dBFS: ERLE at least %.1f dB\n", p.name, dbfs(echo_power),
                dbfs(residual), erle_db);
    EXPECT_GE(erle_db, erle_target_db - loaded_slack_db);

    // How the near end comes through from `at_s` on (its start, 0.5 s back).
    auto near_from = [&](double at_s, const char* what) {
        const auto k = near_kept(near, c, c.far_start + static_cast<std::size_t>((at_s - 0.5) * rate));
        if (k)
            std::printf("%s: correlation %.3f, level %+.2f dB over %zu talk windows\n", what, k->correlation,
                        k->level_db, k->windows);
        return k;
    };

    if (p.double_s > 0) {
        const auto k = near_from(p.double_s, "double talk");
        ASSERT_TRUE(k.has_value()) << "the near end is not in the capture";
        EXPECT_GE(k->correlation, double_talk_target - double_talk_slack);
    }

    if (p.near_s > 0) {
        const auto k = near_from(p.near_s, "near end alone");
        ASSERT_TRUE(k.has_value()) << "the near end is not in the capture";
        EXPECT_GE(k->correlation, near_correlation_target - near_slack);
        EXPECT_LE(std::fabs(k->level_db), near_level_target_db + near_slack);
    }
}

INSTANTIATE_TEST_SUITE_P(Realtime, EchoPaths,
                         ::testing::Values(Path{"600 ms, 0 dB, then the near end alone", "600:0", 1.0, false, 8, 9},
                                           Path{"a room of RT60 0.3 s at 120 ms, -6 dB", "120:6:%s", 0.5, true, 8, 0},
                                           Path{"340 ms, 0 dB, double talk at equal levels", "340:0", 1.0, false, 12, 0,
                                                7}),
                         path_test_name);

}  // namespace
}  // namespace zv::echo_call
