// Test signals for the codec tools and benchmarks: a steady tone and a
// speech-like signal (seeded noise plus a few sines under a syllable-rate
// envelope), 8000 Hz, 16-bit. Deterministic for a given seed.
#ifndef ZV_TOOLS_SPEECH_SIGNAL_H
#define ZV_TOOLS_SPEECH_SIGNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace zv {

inline constexpr double signal_sample_rate = 8000.0;

inline std::vector<int16_t> tone_signal(std::size_t n, double frequency, double amplitude) {
    constexpr double two_pi = 6.283185307179586;
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / signal_sample_rate;
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(two_pi * frequency * t)));
    }
    return out;
}

inline std::vector<int16_t> speech_like_signal(std::size_t n, uint32_t seed = 1) {
    constexpr double two_pi = 6.283185307179586;
    // Formant-like partials over a wandering pitch, voiced and unvoiced stretches.
    constexpr double partials[][2] = {{140.0, 0.30}, {420.0, 0.22}, {980.0, 0.12}, {2300.0, 0.05}};
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.08);
    std::vector<int16_t> out(n);
    double low = 0.0;  // one-pole low-pass on the noise: breathier, less white
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / signal_sample_rate;
        const double pitch = 1.0 + 0.08 * std::sin(two_pi * 0.7 * t);
        double voiced = 0.0;
        for (const auto& p : partials) voiced += p[1] * std::sin(two_pi * p[0] * pitch * t);
        low = 0.7 * low + 0.3 * noise(rng);
        // Syllables at about 4 Hz, with pauses between phrases.
        const double syllable = std::pow(std::max(0.0, std::sin(two_pi * 4.1 * t)), 2.0);
        const double phrase = 0.55 + 0.45 * std::sin(two_pi * 0.31 * t);
        const double v = (voiced * syllable + low * (1.2 - syllable)) * phrase;
        out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 26000.0));
    }
    return out;
}

}  // namespace zv

#endif  // ZV_TOOLS_SPEECH_SIGNAL_H
