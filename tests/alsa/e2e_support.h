// e2e_support.h - the engine end to end on the ALSA backend and the sandbox
// server: signals as the engine's frames, and a fixture that puts the
// engine on the sound card.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis.h"
#include "mulaw_frames.h"
#include "pcm_signal.h"
#include "real_time.h"
#include "sandbox.h"
#include "session.h"

namespace zv::alsa_test {

using talk::Block;
using talk::Clock;
using talk::Payload;
using talk::Session;

// A signal cut into 40 ms frames: the payloads to insert, and the samples
// that decoding them gives back.
struct Frames {
    std::vector<Payload> payloads;
    std::vector<int16_t> decoded;
};

inline Frames to_frames(const std::vector<int16_t>& signal) {
    Frames f;
    for (std::size_t at = 0; at + talk::block_samples <= signal.size(); at += talk::block_samples) {
        Payload p;
        Block b;
        EXPECT_TRUE(
            talk::encode_block(std::span<const int16_t, talk::block_samples>(&signal[at], talk::block_samples), &p));
        EXPECT_TRUE(talk::decode_payload(p, &b));
        f.payloads.push_back(p);
        f.decoded.insert(f.decoded.end(), b.begin(), b.end());
    }
    return f;
}

// The mu-law codes of a signal, sample for sample.
inline std::vector<uint8_t> codes_of(const std::vector<int16_t>& signal) {
    std::vector<uint8_t> codes;
    for (const Payload& p : to_frames(signal).payloads) codes.insert(codes.end(), p.begin(), p.end());
    return codes;
}

inline double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double ms_of(std::chrono::milliseconds d) { return static_cast<double>(d.count()); }

// No call of the host's waits a second on a sound server that hangs or has
// gone: a start's open of a new device is bounded below it, and a stop's
// wait for its thread (500 ms) and its device's close (500 ms) come to it.
// Checked on the real clock against this and zv::test::load_slack.
inline constexpr std::chrono::milliseconds host_call_budget{1000};
// The engine hands over a capture packet this often.
inline constexpr std::chrono::milliseconds packet_interval{40};

// Runs the session until the engine pauses on its empty queue, everything it
// was given played out, or for `timeout`.
inline void run_until_played_out(Session& session, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto until = Clock::now() + timeout;
    while (session.stats().counters.play_pauses == 0 && Clock::now() < until)
        session.run_until(Clock::now() + std::chrono::milliseconds(20));
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_SANDBOX();
        ::setenv("ZV_SOUND_BACKEND", "alsa", 1);
    }
    void TearDown() override { ::unsetenv("ZV_SOUND_BACKEND"); }
};

}  // namespace zv::alsa_test
