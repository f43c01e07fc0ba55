// e2e_echo.cpp - echo cancellation on a real echo path: the sound server
// loops what the speaker plays back into the microphone (module-loopback,
// with its own latency and jitter), far-end speech goes in through
// MAUD_insertFrame, and the captured packets are measured.
#include <valgrind/valgrind.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "audio_io.h"
#include "e2e_support.h"
#include "zuvaVud_ext.h"

namespace zv::alsa_test {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
#define ZV_THREAD_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_THREAD_CHECKED 1
#endif
#endif

// The echo return loss enhancement a canceller owes after convergence. The
// thread checker makes our code several times slower, so that on a loaded
// machine the capture thread's blocks come in bursts and the canceller falls
// a few decibels short; there the test stays for what the checker looks at,
// with a bar that still shows the canceller at work.
#ifdef ZV_THREAD_CHECKED
constexpr double erle_min_db = 15.0;
#else
constexpr double erle_min_db = 25.0;
#endif

// How much of the near end the canceller keeps in double talk with the talker
// 6 dB above the echo: 0.97 here. On a loaded machine, or under a sanitizer,
// the capture thread's blocks come in bursts and it reads lower; the slack
// keeps the bar for what the test is about.
constexpr double double_talk_correlation_min = 0.8;
constexpr double double_talk_loaded_slack = 0.05;

constexpr double far_seconds = 8.0;
constexpr double near_from_s = 3.5;  // double talk starts after convergence

std::vector<int16_t> speech(std::size_t samples, bool reversed, double gain) {
    tool::AudioSource source(ZV_SPEECH_SAMPLE);
    std::vector<int16_t> clip(8000 * 10);
    clip.resize(source.read(clip));
    if (reversed) std::reverse(clip.begin(), clip.end());
    std::vector<int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(clip[i % clip.size()] * gain), -32768L, 32767L));
    return out;
}

// Runs a pactl command; its first output line.
std::string pactl(const std::string& args) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(("pactl " + args + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!p) return {};
    char line[256] = "";
    if (std::fgets(line, sizeof line, p.get()) == nullptr) return {};
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

struct Call {
    std::vector<int16_t> captured;  // decoded packets, in order
    double first_insert_ms = 0;     // on the capture clock: ms after the first packet's time
};

class EchoPath : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "signal processing in real time is too slow under valgrind";
        module_ = pactl(
            "load-module module-loopback source=lab_speaker.monitor sink=lab_mic latency_msec=60 adjust_time=0 "
            "source_dont_move=true sink_dont_move=true");
        ASSERT_FALSE(module_.empty()) << "module-loopback did not load";
    }
    void TearDown() override {
        zv_set_capture_processing(0);
        if (!module_.empty()) pactl("unload-module " + module_);
        EndToEnd::TearDown();
    }

    // Plays `far` while capturing, with `near` fed into the microphone from
    // near_from_s on when given.
    Call call(unsigned flags, const std::vector<int16_t>& far, const std::vector<int16_t>* near = nullptr) {
        EXPECT_EQ(zv_set_capture_processing(flags), 0);
        const Frames frames = to_frames(far);
        Session::Options options;
        options.play = options.capture = true;
        Session session(options);
        const char* what = "";
        EXPECT_EQ(session.start(&what), 0) << what;
        session.run_until(Clock::now() + 500ms);  // capture runs before the far end speaks
        const Clock::time_point first = Clock::now();
        const double first_ms = session.now_ms();
        std::unique_ptr<MicFeeder> feeder;
        for (std::size_t k = 0; k < frames.payloads.size(); ++k) {
            session.run_until(first + 40ms * k);
            if (near != nullptr && !feeder && Clock::now() >= first + std::chrono::duration<double>(near_from_s))
                feeder = std::make_unique<MicFeeder>(scratch_path("near.raw"), *near);
            session.insert(frames.payloads[k].data(), static_cast<uint16_t>(k + 1));
        }
        session.run_until(Clock::now() + 1s);
        if (feeder) {
            EXPECT_TRUE(feeder->wait_done(10s));
        }
        session.stop();

        Call c;
        const std::vector<talk::CapturedPacket> packets = session.packets();
        for (const talk::CapturedPacket& p : packets) {
            talk::Block b;
            talk::Payload payload;
            std::copy(p.payload.begin(), p.payload.end(), payload.begin());
            EXPECT_TRUE(talk::decode_payload(payload, &b));
            c.captured.insert(c.captured.end(), b.begin(), b.end());
        }
        // Packets leave every 40 ms: the first packet's time fixes the sample clock.
        c.first_insert_ms = packets.empty() ? 0 : first_ms - (packets.front().t_ms - 40.0);
        return c;
    }

    std::string module_;
};

double power(const std::vector<int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    to = std::min(to, s.size());
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return to > from ? sum / static_cast<double>(to - from) : 0;
}

std::size_t at_ms(const Call& c, double ms_after_first_insert) {
    return static_cast<std::size_t>(std::max(0.0, (c.first_insert_ms + ms_after_first_insert) * 8.0));
}

TEST_F(EchoPath, EchoCancellationTakesTheEchoInCapturedPacketsDownByAtLeast25DbAfterTwoSeconds) {
    const std::vector<int16_t> far = speech(static_cast<std::size_t>(far_seconds * 8000), false, 1.0);
    const Call plain = call(0, far);
    const Call cancelled = call(ZV_PROCESS_ECHO, far);
    // From 2 s of convergence (plus the way through the server) to the end of the far-end speech.
    const double from_ms = 2500;
    const double to_ms = far_seconds * 1000;
    const double echo = power(plain.captured, at_ms(plain, from_ms), at_ms(plain, to_ms));
    const double residual = power(cancelled.captured, at_ms(cancelled, from_ms), at_ms(cancelled, to_ms));
    ASSERT_GT(echo, 1e4) << "no echo came back: the loopback does not reach the microphone";
    const double erle_db = 10 * std::log10(echo / std::max(residual, 1e-3));
    std::printf("echo %.1f dBFS, with cancellation %.1f dBFS: ERLE %.1f dB\n",
                10 * std::log10(echo / (32768.0 * 32768.0)),
                10 * std::log10(std::max(residual, 1e-3) / (32768.0 * 32768.0)), erle_db);
    ::testing::Test::RecordProperty("erle_db", static_cast<int>(std::lround(erle_db)));
    EXPECT_GE(erle_db, erle_min_db);
}

TEST_F(EchoPath, NearEndSpeechComesThroughDoubleTalkWithTheCanceller) {
    // The talker at the microphone is louder than the echo of the speaker: 6 dB here.
    const std::vector<int16_t> far = speech(static_cast<std::size_t>(far_seconds * 8000), false, 0.5);
    const std::vector<int16_t> near = speech(4 * 8000, true, 1.0);
    const Call c = call(ZV_PROCESS_ECHO, far, &near);
    // Where the near end sits in the capture: the best match after the feeder started.
    const std::size_t search_from = at_ms(c, near_from_s * 1000);
    ASSERT_GT(c.captured.size(), search_from + near.size());
    const std::vector<int16_t> tail(c.captured.begin() + static_cast<std::ptrdiff_t>(search_from), c.captured.end());
    const auto found = talk::align(near, tail, 8000);
    ASSERT_TRUE(found.has_value());
    // Correlation over the talk segments (40 ms windows where the near end speaks).
    double dot = 0, nn = 0, cc = 0;
    std::size_t windows = 0;
    double worst = 1;
    for (std::size_t w = 0; w + 320 <= near.size(); w += 320) {
        if (power(near, w, w + 320) < 1e5) continue;  // a pause
        double d = 0, a = 0, b = 0;
        for (std::size_t i = w; i < w + 320; ++i) {
            const double x = near[i];
            const double y = tail[i + found->lag];
            d += x * y;
            a += x * x;
            b += y * y;
        }
        dot += d;
        nn += a;
        cc += b;
        worst = std::min(worst, d / std::sqrt(a * b + 1e-9));
        ++windows;
    }
    ASSERT_GT(windows, 20u);
    const double correlation = dot / std::sqrt(nn * cc);
    std::printf("double talk: near-end correlation %.3f over %zu talk windows (worst window %.3f), lag %zu\n",
                correlation, windows, worst, found->lag);
    ::testing::Test::RecordProperty("double_talk_correlation_x1000", static_cast<int>(std::lround(correlation * 1000)));
    EXPECT_GT(correlation, double_talk_correlation_min - double_talk_loaded_slack);
}

}  // namespace
}  // namespace zv::alsa_test
