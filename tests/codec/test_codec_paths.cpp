// Every instruction-set path against the plain one: the same bytes out for
// every G.711 input and code, and for long seeded streams of the coders with
// state, the state included; nothing written beyond what the plain path writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "adpcm.h"
#include "codec_path.h"
#include "codec_test_support.h"
#include "g711.h"
#include "g726.h"
#include "g726w.h"
#include "hi_voice.h"
#include "speech_signal.h"

namespace {

using namespace zv::test;
using zv::CodecPath;

constexpr int16_t g711_types[] = {VOICE_TYPE_G711A, VOICE_TYPE_G711U, VOICE_TYPE_G711A_SWAP, VOICE_TYPE_G711U_SWAP};

// The faster paths this machine and build can run; each is compared with plain.
// The avx512 path runs the single-stream coders' AVX2 code, compared here once.
std::vector<CodecPath> vector_paths() {
    std::vector<CodecPath> out;
    for (CodecPath p : {CodecPath::sse2, CodecPath::avx2}) {
        if (zv::codec_path_available(p)) out.push_back(p);
    }
    return out;
}

std::string name(CodecPath p) { return zv::codec_path_name(p); }

TEST(CodecPath, PlainIsAlwaysThereAndTheChoiceIsAvailable) {
    EXPECT_TRUE(zv::codec_path_available(CodecPath::plain));
    EXPECT_TRUE(zv::codec_path_available(zv::codec_path()));
    const zv::CodecPathRequest request = zv::codec_path_request();
    EXPECT_TRUE(request.ok) << request.message;
    EXPECT_EQ(request.path, zv::codec_path());
    // A forced path is the one in use.
    if (const char* wanted = std::getenv("ZV_CODEC_PATH"); wanted != nullptr && *wanted != '\0') {
        EXPECT_EQ(name(zv::codec_path()), wanted);
    }
#if defined(ZV_CODEC_PLAIN_ONLY)
    EXPECT_EQ(zv::codec_path(), CodecPath::plain);
    EXPECT_TRUE(vector_paths().empty());
#endif
}

// Every 16-bit input, in frames of every length 1..481 in turn so that each
// vector width meets every tail, each into a sentinel-filled buffer.
TEST(CodecPathG711, EncodeGivesThePlainBytesForEveryInputAndLength) {
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
    for (CodecPath path : vector_paths()) {
        for (int16_t type : g711_types) {
            std::size_t start = 0;
            for (int n = 1; start < all.size(); n = n == HI_VOICE_MAX_SAMPLES ? 1 : n + 1) {
                const int count =
                    static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), all.size() - start));
                std::vector<uint8_t> plain(HI_VOICE_MAX_FRAME_BYTES + 32, byte_sentinel);
                std::vector<uint8_t> fast(plain);
                zv::g711_encode_frame_on(CodecPath::plain, all.data() + start, plain.data(), count, type);
                zv::g711_encode_frame_on(path, all.data() + start, fast.data(), count, type);
                ASSERT_EQ(fast, plain) << name(path) << ", type " << type << ", n " << count << ", from " << start;
                ASSERT_EQ(plain[frame_size(static_cast<unsigned>(count / 2))], byte_sentinel);
                start += static_cast<std::size_t>(count);
            }
        }
    }
}

// Every code at every position of every accepted length, and nothing
// written past the 2w samples.
TEST(CodecPathG711, DecodeGivesThePlainSamplesForEveryCode) {
    for (CodecPath path : vector_paths()) {
        for (int16_t type : g711_types) {
            for (unsigned w = 40; w <= 240; w += 40) {
                for (unsigned shift = 0; shift < 256; shift += 37) {
                    std::vector<uint8_t> frame = make_frame(w);
                    for (unsigned i = 0; i < 2 * w; ++i) frame[4 + i] = static_cast<uint8_t>(i + shift);
                    std::vector<int16_t> plain(HI_VOICE_MAX_SAMPLES + 16, sample_sentinel);
                    std::vector<int16_t> fast(plain);
                    zv::g711_decode_frame_on(CodecPath::plain, frame.data(), plain.data(), type);
                    zv::g711_decode_frame_on(path, frame.data(), fast.data(), type);
                    ASSERT_EQ(fast, plain) << name(path) << ", type " << type << ", w " << w;
                    ASSERT_EQ(plain[2 * w], sample_sentinel);
                }
            }
        }
    }
}

// Code streams of every kind: random, loud (driving both chains into their
// limits), silent (index pinned at 0), and runs that switch between them, in
// blocks of every length from random states; samples and state must agree.
TEST(CodecPathAdpcm, DecodeGivesThePlainSamplesAndState) {
    std::mt19937 rng(14);  // 32-bit results
    for (CodecPath path : vector_paths()) {
        for (int round = 0; round < 3000; ++round) {
            const int n = round < 2000 ? 1 + round % 600 : static_cast<int>(rng() % 2000);
            // Exactly the bytes the codes take, so that a read past them shows under ASan.
            std::vector<uint8_t> codes(static_cast<std::size_t>(n + 1) / 2);
            const auto kind = static_cast<unsigned>(rng() % 4);
            for (auto& b : codes) {
                const unsigned k = kind == 3 ? static_cast<unsigned>(rng() % 3) : kind;
                b = static_cast<uint8_t>(k == 0 ? rng() : k == 1 ? (rng() & 0x88) | 0x77 : (rng() & 0x88));
            }
            zv::AdpcmState start{static_cast<int16_t>(rng()), static_cast<int8_t>(rng() % 89)};
            for (bool low_first : {false, true}) {
                zv::AdpcmState plain_state = start, fast_state = start;
                std::vector<int16_t> plain(static_cast<std::size_t>(n) + 8, sample_sentinel), fast(plain);
                zv::adpcm_decode_on(CodecPath::plain, codes.data(), plain.data(), n, &plain_state, low_first);
                zv::adpcm_decode_on(path, codes.data(), fast.data(), n, &fast_state, low_first);
                ASSERT_EQ(fast, plain) << name(path) << ", round " << round << ", n " << n;
                ASSERT_EQ(fast_state.predictor, plain_state.predictor) << name(path) << ", round " << round;
                ASSERT_EQ(fast_state.step_index, plain_state.step_index) << name(path) << ", round " << round;
            }
        }
    }
}

// Seeded signals of several kinds in 320-sample blocks, from a reset and
// from arbitrary record bytes; codes, samples and every state byte must agree
// after every block.
std::vector<int16_t> signal_of_kind(int kind, std::size_t n, uint32_t seed) {
    switch (kind) {
    case 0: return zv::speech_like_signal(n, seed);
    case 1: return random_samples(n, seed);
    case 2: {  // full-scale square wave: the predictor sums leave 16 bits
        std::vector<int16_t> out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = (i / 9) % 2 ? int16_t{-32768} : int16_t{32767};
        return out;
    }
    default: return std::vector<int16_t>(n, 0);
    }
}

zv::G726State state_from_bytes(std::mt19937& rng, int bits) {
    zv::G726State s;
    std::vector<uint8_t> bytes(sizeof s);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    std::memcpy(&s, bytes.data(), sizeof s);
    s.code_bits = bits;
    return s;
}

TEST(CodecPathG726, BlocksGiveThePlainCodesSamplesAndState) {
    std::mt19937 rng(726);
    constexpr int block_samples = 320;
    constexpr int block_count = 40;
    for (CodecPath path : vector_paths()) {
        for (int bits = 2; bits <= 5; ++bits) {
            for (int kind = 0; kind < 4; ++kind) {
                for (bool reset : {true, false}) {
                    zv::G726State plain, fast;
                    if (reset) {
                        zv::g726_state_reset(&plain, bits);
                    } else {
                        plain = state_from_bytes(rng, bits);
                    }
                    fast = plain;
                    zv::G726State plain_dec = plain, fast_dec = plain;
                    const std::vector<int16_t> signal = signal_of_kind(kind, std::size_t{block_samples} * block_count,
                                                                       static_cast<uint32_t>(bits * 10 + kind));
                    const auto bytes = static_cast<int16_t>(block_samples * bits / 8);
                    for (int b = 0; b < block_count; ++b) {
                        const std::string where = name(path) + ", bits " + std::to_string(bits) + ", kind " +
                                                  std::to_string(kind) + ", block " + std::to_string(b);
                        std::vector<uint8_t> plain_codes(block_samples, byte_sentinel),
                            fast_codes(block_samples, byte_sentinel);
                        zv::g726_encode_block_on(CodecPath::plain, &plain, signal.data() + b * block_samples,
                                                 plain_codes.data(), block_samples);
                        zv::g726_encode_block_on(path, &fast, signal.data() + b * block_samples, fast_codes.data(),
                                                 block_samples);
                        ASSERT_EQ(fast_codes, plain_codes) << where;
                        ASSERT_EQ(std::memcmp(&fast, &plain, sizeof plain), 0) << where;

                        // Decode the codes, and every fourth block codes of no encoder at all.
                        std::vector<uint8_t> codes = plain_codes;
                        if (b % 4 == 3) {
                            for (auto& c : codes) c = static_cast<uint8_t>(rng());
                        }
                        std::vector<int16_t> plain_out(block_samples + 8, sample_sentinel), fast_out(plain_out);
                        zv::g726_decode_block_on(CodecPath::plain, &plain_dec, codes.data(), plain_out.data(), bytes);
                        zv::g726_decode_block_on(path, &fast_dec, codes.data(), fast_out.data(), bytes);
                        ASSERT_EQ(fast_out, plain_out) << where;
                        ASSERT_EQ(std::memcmp(&fast_dec, &plain_dec, sizeof plain_dec), 0) << where;
                    }
                }
            }
        }
    }
}

// The word-packed coder, compiled once per path from the same source: codes,
// samples and every state byte after every block, from a reset and from
// arbitrary record bytes, on the signal kinds above and on random codes.
TEST(CodecPathG726Word, BlocksGiveThePlainCodesSamplesAndState) {
    std::mt19937 rng(68);
    constexpr int block_samples = 320;
    constexpr int block_count = 40;
    for (CodecPath path : vector_paths()) {
        for (int kind = 0; kind < 4; ++kind) {
            for (bool reset : {true, false}) {
                zv::G726WordState plain;
                if (reset) {
                    zv::g726w_state_reset(&plain);
                } else {
                    std::vector<uint8_t> bytes(sizeof plain);
                    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
                    std::memcpy(&plain, bytes.data(), sizeof plain);
                }
                zv::G726WordState fast = plain, plain_dec = plain, fast_dec = plain;
                const std::vector<int16_t> signal =
                    signal_of_kind(kind, std::size_t{block_samples} * block_count, static_cast<uint32_t>(68 + kind));
                for (int b = 0; b < block_count; ++b) {
                    const std::string where =
                        name(path) + ", kind " + std::to_string(kind) + ", block " + std::to_string(b);
                    std::vector<uint8_t> plain_codes(block_samples + 8, byte_sentinel), fast_codes(plain_codes);
                    zv::g726w_encode_on(CodecPath::plain, signal.data() + b * block_samples, plain_codes.data(),
                                        block_samples, &plain);
                    zv::g726w_encode_on(path, signal.data() + b * block_samples, fast_codes.data(), block_samples,
                                        &fast);
                    ASSERT_EQ(fast_codes, plain_codes) << where;
                    ASSERT_EQ(std::memcmp(&fast, &plain, sizeof plain), 0) << where;

                    std::vector<uint8_t> codes = plain_codes;
                    if (b % 4 == 3) {
                        for (auto& c : codes) c = static_cast<uint8_t>(rng());
                    }
                    std::vector<int16_t> plain_out(block_samples + 8, sample_sentinel), fast_out(plain_out);
                    zv::g726w_decode_on(CodecPath::plain, codes.data(), plain_out.data(), block_samples, &plain_dec);
                    zv::g726w_decode_on(path, codes.data(), fast_out.data(), block_samples, &fast_dec);
                    ASSERT_EQ(fast_out, plain_out) << where;
                    ASSERT_EQ(std::memcmp(&fast_dec, &plain_dec, sizeof plain_dec), 0) << where;
                }
            }
        }
    }
}

}  // namespace
