// test_echo_canceller.cpp - the echo canceller on its own, sample-exact:
// far-end speech through an echo path into the microphone, with and without
// a near-end talker, run through it 10 ms at a time (no engine, no clock).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "echo_call.h"
#include "echo_canceller.h"
#include "fft.h"

namespace zv {
namespace {

TEST(Fft, MatchesTheDefinitionAndInvertsItself) {
    for (std::size_t n : {2u, 8u, 256u}) {
        std::vector<std::complex<float>> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = {static_cast<float>(std::sin(0.7 * static_cast<double>(i * i) + 1)),
                    static_cast<float>(std::cos(1.3 * static_cast<double>(i)))};
        std::vector<std::complex<float>> y = x;
        const Fft fft(n);
        fft.forward(y.data());
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> sum = 0;
            for (std::size_t i = 0; i < n; ++i)
                sum += std::complex<double>(x[i]) *
                       std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * i) / static_cast<double>(n));
            EXPECT_NEAR(y[k].real(), sum.real(), 1e-3) << "n " << n << " bin " << k;
            EXPECT_NEAR(y[k].imag(), sum.imag(), 1e-3) << "n " << n << " bin " << k;
        }
        fft.inverse(y.data());
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(y[i].real(), x[i].real(), 1e-5) << "n " << n << " sample " << i;
            EXPECT_NEAR(y[i].imag(), x[i].imag(), 1e-5) << "n " << n << " sample " << i;
        }
    }
}

constexpr std::size_t rate = 8000;
constexpr std::size_t frame = EchoCanceller::frame;

struct Path {
    const char* name;
    std::size_t lead;  // samples from the reference to its echo
    double gain;
    bool room;  // through a room of RT60 0.3 s
};

void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

// The echo of `far` on the path.
std::vector<double> echo_of(const std::vector<int16_t>& far, const Path& p) {
    const std::vector<double> h = p.room ? echo_call::room_response(0.3, 2400) : std::vector<double>{1.0};
    std::vector<double> echo(far.size(), 0);
    for (std::size_t n = p.lead; n < far.size(); ++n) {
        double sum = 0;
        for (std::size_t k = 0; k < h.size() && k + p.lead <= n; ++k) sum += h[k] * far[n - p.lead - k];
        echo[n] = p.gain * sum;
    }
    return echo;
}

std::vector<int16_t> mix(const std::vector<double>& echo, const std::vector<int16_t>& near) {
    std::vector<int16_t> mic(echo.size());
    for (std::size_t i = 0; i < mic.size(); ++i)
        mic[i] =
            static_cast<int16_t>(std::clamp(std::lround(echo[i] + (i < near.size() ? near[i] : 0)), -32768L, 32767L));
    return mic;
}

// The canceller's output, moved back by its latency.
std::vector<int16_t> cancel(std::vector<int16_t> mic, const std::vector<int16_t>& ref) {
    EchoCanceller canceller;
    for (std::size_t at = 0; at + frame <= mic.size(); at += frame) canceller.process(&mic[at], &ref[at]);
    mic.erase(mic.begin(), mic.begin() + EchoCanceller::latency);
    mic.resize(ref.size(), 0);
    return mic;
}

double mean_square(const std::vector<int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return sum / static_cast<double>(to - from);
}

// The near end's correlation with the output over its talk windows (40 ms
// where it speaks), from `from` on.
double kept(const std::vector<int16_t>& near, const std::vector<int16_t>& out, std::size_t from) {
    double dot = 0, nn = 0, oo = 0;
    for (std::size_t w = from; w + 320 <= near.size(); w += 320) {
        double a = 0, b = 0, d = 0;
        for (std::size_t i = w; i < w + 320; ++i) {
            a += static_cast<double>(near[i]) * near[i];
            b += static_cast<double>(out[i]) * out[i];
            d += static_cast<double>(near[i]) * out[i];
        }
        if (a / 320 < 1e5) continue;  // a pause
        dot += d;
        nn += a;
        oo += b;
    }
    return dot / std::sqrt(nn * oo);
}

class EchoCancellerPaths : public ::testing::TestWithParam<Path> {};

// After 3 s of far-end speech the echo is at least 30 dB down, and a near
// end that then talks over it at the echo's level comes through.
TEST_P(EchoCancellerPaths, TakesTheEchoDownAndKeepsTheNearEndInDoubleTalk) {
    const Path& p = GetParam();
    const std::size_t total = 10 * rate;
    const std::vector<int16_t> far = echo_call::speech(ZV_SPEECH_SAMPLE, total, false, 1.0);
    ASSERT_FALSE(far.empty() || far[rate] == 0) << "no speech sample";
    const std::vector<double> echo = echo_of(far, p);

    const std::vector<int16_t> mic = mix(echo, {});
    const std::vector<int16_t> out = cancel(mic, far);
    const double erle_db = 10 * std::log10(mean_square(mic, 3 * rate, total) / mean_square(out, 3 * rate, total));
    EXPECT_GE(erle_db, 30.0);

    const std::size_t near_from = 4 * rate;
    std::vector<int16_t> near = echo_call::speech(ZV_SPEECH_SAMPLE, total - near_from, true, p.gain);
    near.insert(near.begin(), near_from, int16_t{0});
    const double correlation = kept(near, cancel(mix(echo, near), far), near_from);
    EXPECT_GE(correlation, 0.9);
    std::printf("%s: ERLE %.1f dB, near end in double talk at correlation %.3f\n", p.name, erle_db, correlation);
}

INSTANTIATE_TEST_SUITE_P(Paths, EchoCancellerPaths,
                         ::testing::Values(Path{"Close", 80, 1.0, false}, Path{"Late", 1200, 0.5, false},
                                           Path{"Room", 80, 0.5, true}),
                         [](const ::testing::TestParamInfo<Path>& param) { return std::string(param.param.name); });

// When the reference is moved against its echo (the measured delay moved),
// the filters move with it and the echo stays down.
TEST(EchoCanceller, KeepsTheEchoDownWhenTheReferenceMoves) {
    const std::size_t total = 8 * rate;
    const std::size_t moved_at = 6 * rate;  // a block boundary
    constexpr std::size_t lead = 600;
    constexpr std::size_t moved_by = 400;  // from here on the reference leads by 200
    const std::vector<int16_t> far = echo_call::speech(ZV_SPEECH_SAMPLE, total, false, 1.0);
    const std::vector<double> echo = echo_of(far, Path{"", lead, 0.5, false});
    std::vector<int16_t> ref(far);
    for (std::size_t n = moved_at; n < total; ++n) ref[n] = far[n - moved_by];
    std::vector<int16_t> mic = mix(echo, {});
    const std::vector<int16_t> plain = mic;
    EchoCanceller canceller;
    for (std::size_t at = 0; at + frame <= total; at += frame) {
        if (at == moved_at) canceller.move_reference(static_cast<int32_t>(moved_by));
        canceller.process(&mic[at], &ref[at]);
    }
    // The half second after the move, against the echo over it.
    const std::size_t from = moved_at + EchoCanceller::latency, to = from + rate / 2;
    const double erle_db =
        10 * std::log10(mean_square(plain, from - EchoCanceller::latency, to - EchoCanceller::latency) /
                        mean_square(mic, from, to));
    std::printf("the half second after the reference moved: ERLE %.1f dB\n", erle_db);
    EXPECT_GE(erle_db, 30.0);
}

// With nothing played the microphone passes as it came, one frame late.
TEST(EchoCanceller, LeavesTheNearEndAloneWhileNothingPlays) {
    const std::vector<int16_t> near = echo_call::speech(ZV_SPEECH_SAMPLE, 3 * rate, false, 1.0);
    const std::vector<int16_t> silence(near.size(), 0);
    const std::vector<int16_t> out = cancel(near, silence);
    for (std::size_t i = 0; i + EchoCanceller::latency < near.size(); ++i)
        ASSERT_LE(std::abs(out[i] - near[i]), 1) << "sample " << i;
}

}  // namespace
}  // namespace zv
