// echo_call.h - one call through the engine on an echo path, and what the
// echo canceller made of it: far-end speech goes in through MAUD_insertFrame
// and comes back into the microphone over whatever echo path the backend
// has (the realtime backend's ZV_SOUND_ECHO, a sound server's loopback);
// the captured packets are decoded in order.
//
// Figures: the power of the capture over a window of the far-end speech
// (the echo without the canceller, what is left of it with the canceller),
// and how well a near-end talker's speech came through.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "audio_io.h"
#include "mulaw_frames.h"
#include "session.h"
#include "zuvaVud_ext.h"

namespace zv::echo_call {

constexpr double rate = 8000;

// The speech sample, looped (or reversed: another talker) to `samples`, scaled.
inline std::vector<int16_t> speech(const std::string& path, std::size_t samples, bool reversed, double gain) {
    tool::AudioSource source(path);
    std::vector<int16_t> clip(8000 * 20);
    clip.resize(source.read(clip));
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

struct Call {
    std::vector<int16_t> captured;  // decoded packets, in order
    // Where the first far-end frame went in, as an index into `captured`.
    std::size_t far_start = 0;
    bool started = false;
};

// Plays `far` (from 500 ms after the start) while capturing; `at_far_start`
// runs as the first far-end frame goes in (a near-end feeder, say).
inline Call call(unsigned flags, const std::vector<int16_t>& far, const std::function<void()>& at_far_start = {}) {
    using namespace std::chrono_literals;
    using talk::Clock;
    Call c;
    if (zv_set_capture_processing(flags) != 0) return c;
    talk::Session::Options options;
    options.play = options.capture = true;
    talk::Session session(options);
    const char* what = "";
    if (session.start(&what) != 0) {
        zv_set_capture_processing(0);
        return c;
    }
    session.run_until(Clock::now() + 500ms);  // capture runs before the far end speaks
    const Clock::time_point first = Clock::now();
    const double first_ms = session.now_ms();
    if (at_far_start) at_far_start();
    std::size_t k = 0;
    for (std::size_t at = 0; at + talk::block_samples <= far.size(); at += talk::block_samples, ++k) {
        session.run_until(first + 40ms * k);
        talk::Payload p;
        talk::encode_block(std::span<const int16_t, talk::block_samples>(&far[at], talk::block_samples), &p);
        session.insert(p.data(), static_cast<uint16_t>(k + 1));
    }
    session.run_until(Clock::now() + 1s);
    session.stop();
    zv_set_capture_processing(0);

    const std::vector<talk::CapturedPacket> packets = session.packets();
    for (const talk::CapturedPacket& p : packets) {
        talk::Block b;
        talk::Payload payload;
        std::copy(p.payload.begin(), p.payload.end(), payload.begin());
        if (!talk::decode_payload(payload, &b)) b.fill(0);
        c.captured.insert(c.captured.end(), b.begin(), b.end());
    }
    // Packets leave every 40 ms: the first packet's time fixes the sample clock.
    if (!packets.empty())
        c.far_start = static_cast<std::size_t>(std::max(0.0, (first_ms - (packets.front().t_ms - 40.0)) * 8.0));
    c.started = !packets.empty();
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
