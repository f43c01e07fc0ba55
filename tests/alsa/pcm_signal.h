// pcm_signal.h - test signals that stand out from silence, and how to find
// them again in what a device played or captured.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace zv::alsa_test {

// Noise whose every sample is non-zero, so that silence (zeros) around and
// inside it is told apart from the signal itself.
inline std::vector<int16_t> nonzero_noise(std::size_t samples, uint32_t seed) {
    std::vector<int16_t> out(samples);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& s : out) {
        x = x * 1664525u + 1013904223u;
        int v = static_cast<int>(x >> 17) - 16384;  // -16384..16383
        if (v == 0) v = 1;
        s = static_cast<int16_t>(v);
    }
    return out;
}

inline std::vector<uint8_t> as_bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out(samples.size() * 2);
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

inline std::vector<int16_t> as_samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Where `needle` first occurs whole in `haystack`.
template <typename T>
std::optional<std::size_t> find_exact(const std::vector<T>& haystack, const std::vector<T>& needle) {
    if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
        if (haystack[i] == needle[0] && std::memcmp(&haystack[i], needle.data(), needle.size() * sizeof(T)) == 0)
            return i;
    return std::nullopt;
}

// Noise whose every sample is at least `floor` away from zero: its mu-law
// codes never stand for silence, and neither do the samples they decode to.
inline std::vector<int16_t> loud_noise(std::size_t samples, uint32_t seed, int floor = 256) {
    std::vector<int16_t> out = nonzero_noise(samples, seed);
    for (auto& s : out) {
        const int magnitude = floor + (s < 0 ? -s : s) % (16384 - floor);
        s = static_cast<int16_t>(s < 0 ? -magnitude : magnitude);
    }
    return out;
}

// The samples of `heard` follow each other in `looped`, played round and round.
inline ::testing::AssertionResult follows_cyclically(const std::vector<int16_t>& heard,
                                                     const std::vector<int16_t>& looped, std::size_t at_least = 800) {
    if (heard.size() < at_least) return ::testing::AssertionFailure() << "only " << heard.size() << " samples heard";
    const std::vector<int16_t> head(heard.begin(), heard.begin() + 100);
    std::vector<int16_t> twice = looped;
    twice.insert(twice.end(), looped.begin(), looped.end());
    const auto at = find_exact(twice, head);
    if (!at) return ::testing::AssertionFailure() << "the first samples heard were never played";
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (heard[i] != looped[(*at + i) % looped.size()])
            return ::testing::AssertionFailure() << "sample " << i << " of " << heard.size() << " differs";
    return ::testing::AssertionSuccess();
}

// What a recording holds between its first and last non-zero sample, with
// the silent gaps inside taken out and counted.
struct Stripped {
    std::vector<int16_t> samples;
    std::size_t gaps = 0;   // runs of zeros between non-zero samples
    std::size_t first = 0;  // index of the first non-zero sample
};

inline Stripped strip_silence(const std::vector<int16_t>& recording) {
    Stripped s;
    bool started = false;
    bool in_gap = false;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        if (recording[i] == 0) {
            if (started) in_gap = true;
            continue;
        }
        if (!started) s.first = i;
        if (in_gap) ++s.gaps;
        started = true;
        in_gap = false;
        s.samples.push_back(recording[i]);
    }
    return s;
}

}  // namespace zv::alsa_test
