// echo_call.h - one call through the engine on an echo path, and what the
// echo canceller made of it: far-end speech goes in through MAUD_insertFrame
// and comes back into the microphone over whatever echo path the backend
// has (the realtime backend's ZV_SOUND_ECHO, a sound server's loopback);
// the captured packets are decoded in order.
//
// Figures: the power of the capture over a window of the far-end speech
// (the echo without the canceller, what is left of it with the canceller),
// and how well a near-end talker's speech came through.
//
// Public interface only, and the host's pace from the clock it is given: the
// wall clock, or in a test the engine's own (a scaled one, say).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis.h"
#include "mulaw_frames.h"
#include "zuvaVud.h"
#include "zuvaVud_ext.h"

namespace zv::echo_call {

constexpr double rate = 8000;

// The samples of a 16-bit mono PCM WAV file; empty when it is not one.
inline std::vector<int16_t> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) return {};
    bool pcm16_mono = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = u32(at + 4);
        const std::size_t body = at + 8;
        if (std::memcmp(&b[at], "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size())
            pcm16_mono = b[body] == 1 && b[body + 1] == 0 && b[body + 2] == 1 && b[body + 3] == 0 && b[body + 14] == 16;
        if (std::memcmp(&b[at], "data", 4) == 0 && pcm16_mono) {
            const std::size_t n = std::min<std::size_t>(size, b.size() - body) / 2;
            std::vector<int16_t> s(n);
            std::memcpy(s.data(), &b[body], n * 2);
            return s;
        }
        at = body + size + (size & 1);
    }
    return {};
}

// The speech sample, looped (or reversed: another talker) to `samples`, scaled.
inline std::vector<int16_t> speech(const std::string& path, std::size_t samples, bool reversed, double gain) {
    std::vector<int16_t> clip = read_wav(path);
    if (reversed) std::reverse(clip.begin(), clip.end());
    std::vector<int16_t> out(samples);
    for (std::size_t i = 0; i < samples && !clip.empty(); ++i)
        out[i] = static_cast<int16_t>(std::clamp(std::lround(clip[i % clip.size()] * gain), -32768L, 32767L));
    return out;
}

// 8000 Hz mono 16-bit.
inline bool write_wav(const std::string& path, const std::vector<int16_t>& s) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(s.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(out);
}

// What playing `signal` through the engine's mu-law frames gives.
inline std::vector<int16_t> to_decoded(const std::vector<int16_t>& signal) {
    std::vector<int16_t> out;
    for (std::size_t at = 0; at + talk::block_samples <= signal.size(); at += talk::block_samples) {
        talk::Payload p;
        talk::Block b;
        talk::encode_block(std::span<const int16_t, talk::block_samples>(&signal[at], talk::block_samples), &p);
        if (!talk::decode_payload(p, &b)) b.fill(0);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The host's time: nanoseconds from any fixed point, and a pause.
struct HostClock {
    std::function<int64_t()> now_ns;
    std::function<void(uint32_t ms)> sleep_ms;
};

struct Call {
    std::vector<int16_t> captured;  // decoded packets, in order
    // Where the first far-end frame went in, as an index into `captured`.
    std::size_t far_start = 0;
    bool started = false;
};

namespace detail {
// The capture callback carries no pointer: the one call that captures.
inline std::mutex captured_lock;
inline std::vector<int16_t> captured;
constexpr std::size_t packet_payload_offset = 16;  // the packet's header, then the frame's

inline void ZUVAVUD_CALLBACK on_packet(unsigned int, char* packet, unsigned int length) {
    if (length < packet_payload_offset + talk::payload_bytes) return;
    talk::Payload p;
    std::memcpy(p.data(), packet + packet_payload_offset, p.size());
    talk::Block b;
    if (!talk::decode_payload(p, &b)) b.fill(0);
    const std::lock_guard<std::mutex> guard(captured_lock);
    captured.insert(captured.end(), b.begin(), b.end());
}
}  // namespace detail

// Plays `far` (from 500 ms after the start) while capturing; `at_far_start`
// runs as the first far-end frame goes in (a near-end feeder, say).
inline Call call(unsigned flags, const std::vector<int16_t>& far, const HostClock& clock,
                 const std::function<void()>& at_far_start = {}) {
    Call c;
    if (zv_set_capture_processing(flags) != 0) return c;
    {
        const std::lock_guard<std::mutex> guard(detail::captured_lock);
        detail::captured.clear();
    }
    MAUD_setAudioCaptureCB(&detail::on_packet);
    if (MAUD_startPlay() != 0 || MAUD_startCapture(0) != 0) {
        MAUD_stopCapture();
        MAUD_stopPlay();
        MAUD_setAudioCaptureCB(nullptr);
        zv_set_capture_processing(0);
        return c;
    }
    auto wait_until = [&](int64_t t) {
        while (clock.now_ns() < t) clock.sleep_ms(2);
    };
    const int64_t first = clock.now_ns() + 500'000'000;  // capture runs before the far end speaks
    wait_until(first);
    {
        const std::lock_guard<std::mutex> guard(detail::captured_lock);
        c.far_start = detail::captured.size();
    }
    if (at_far_start) at_far_start();
    std::size_t k = 0;
    for (std::size_t at = 0; at + talk::block_samples <= far.size(); at += talk::block_samples, ++k) {
        wait_until(first + static_cast<int64_t>(k) * 40'000'000);
        talk::Payload p;
        talk::encode_block(std::span<const int16_t, talk::block_samples>(&far[at], talk::block_samples), &p);
        MAUD_insertFrame(reinterpret_cast<char*>(p.data()), static_cast<unsigned>(p.size()),
                         static_cast<unsigned>(k + 1));
    }
    wait_until(clock.now_ns() + 1'000'000'000);
    MAUD_stopCapture();
    MAUD_stopPlay();
    MAUD_setAudioCaptureCB(nullptr);
    zv_set_capture_processing(0);
    const std::lock_guard<std::mutex> guard(detail::captured_lock);
    c.captured = detail::captured;
    c.started = !c.captured.empty();
    return c;
}

// Mean square over [from, to) seconds after the far end began.
inline double power(const Call& c, double from_s, double to_s) {
    const auto from = std::min(c.captured.size(), c.far_start + static_cast<std::size_t>(from_s * rate));
    const auto to = std::min(c.captured.size(), c.far_start + static_cast<std::size_t>(to_s * rate));
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(c.captured[i]) * c.captured[i];
    return to > from ? sum / static_cast<double>(to - from) : 0;
}

inline double dbfs(double mean_square) { return 10 * std::log10(std::max(mean_square, 1e-3) / (32768.0 * 32768.0)); }

// The near-end source against the capture, over its talk windows (40 ms
// windows where the source speaks): the correlation, and the capture's
// level against the source's.
struct NearKept {
    double correlation = 0;
    double level_db = 0;
    std::size_t windows = 0;
};

inline std::optional<NearKept> near_kept(const std::vector<int16_t>& near, const Call& c, std::size_t search_from) {
    if (c.captured.size() < search_from + near.size()) return std::nullopt;
    const std::vector<int16_t> tail(c.captured.begin() + static_cast<std::ptrdiff_t>(search_from), c.captured.end());
    const auto found = talk::align(near, tail, 8000);
    if (!found || found->lag + near.size() > tail.size()) return std::nullopt;
    double dot = 0, nn = 0, cc = 0;
    NearKept k;
    for (std::size_t w = 0; w + 320 <= near.size(); w += 320) {
        double a = 0, b = 0, d = 0;
        for (std::size_t i = w; i < w + 320; ++i) {
            const double x = near[i];
            const double y = tail[i + found->lag];
            d += x * y;
            a += x * x;
            b += y * y;
        }
        if (a / 320 < 1e5) continue;  // a pause
        dot += d;
        nn += a;
        cc += b;
        ++k.windows;
    }
    if (k.windows == 0 || nn <= 0 || cc <= 0) return std::nullopt;
    k.correlation = dot / std::sqrt(nn * cc);
    k.level_db = 10 * std::log10(cc / nn);
    return k;
}

// An impulse response of a room whose reverberation falls by 60 dB in
// `rt60_s`: the direct sound, then decaying noise (a fixed generator: every
// run hears the same room), `taps` long; the peak is 1. With the default
// `reverb` at RT60 0.3 s the reverberation carries about as much energy as
// the direct sound, as in a small furnished room a metre from the speaker.
inline std::vector<double> room_response(double rt60_s, std::size_t taps, double reverb = 0.08) {
    std::vector<double> h(taps);
    uint32_t state = 12345;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2 - 1;
    };
    h[0] = 1.0;
    for (std::size_t n = 8; n < taps; ++n) {
        const double t = static_cast<double>(n) / rate;
        h[n] = reverb * noise() * std::pow(10.0, -3.0 * t / rt60_s);
    }
    return h;
}

}  // namespace zv::echo_call
