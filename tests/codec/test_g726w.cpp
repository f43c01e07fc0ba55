// Word-packed 16 kbit/s ADPCM: known vectors, the frame layout, the record
// layout, and long runs against a plain 64-bit model of the coder.
#include "g726w.h"

#include "g726.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace zv {
namespace {

// Filling the state with 0x5A first means that a field the reset forgot would hold 0x5A5A instead
// of a zero left by chance, and the vectors or the model would then disagree with the coder.
G726WordState fresh() {
    G726WordState s;
    std::memset(&s, 0x5A, sizeof s);
    g726w_state_reset(&s);
    return s;
}

bool same_state(const G726WordState& a, const G726WordState& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;  // packed: no padding bytes
}

// Writes the fields as name=value pairs for failure messages. Each one goes to the lambda by value
// as a long, because no reference may be bound to a field of a packed struct.
std::string state_text(const G726WordState& s) {
    std::string t;
    auto add = [&t](const char* name, long v) { t += std::string(name) + "=" + std::to_string(v) + " "; };
    add("sr1", s.sr1_half);
    add("sr2", s.sr2_half);
    add("a1", s.a1);
    add("a2", s.a2);
    add("b1", s.b1);
    add("b2", s.b2);
    add("b3", s.b3);
    add("b4", s.b4);
    add("b5", s.b5);
    add("b6", s.b6);
    add("dq1", s.dq1);
    add("dq2", s.dq2);
    add("dq3", s.dq3);
    add("dq4", s.dq4);
    add("dq5", s.dq5);
    add("dq6", s.dq6);
    add("dms", s.dms);
    add("dml", s.dml);
    add("ap", s.ap);
    add("yu", s.yu);
    add("td", s.td);
    add("dqsez1", s.dqsez1);
    add("dqsez2", s.dqsez2);
    add("yl", s.yl);
    return t;
}

// Eight samples make one period at 8000 Hz, so the samples between a zero and a peak are 8000 *
// sin(45 degrees), which rounds to 5657.
constexpr int16_t tone_1khz[16] = {0, 5657, 8000, 5657, 0, -5657, -8000, -5657,
                                   0, 5657, 8000, 5657, 0, -5657, -8000, -5657};
// Codes 0 and 1 are the small and the large positive step, 3 and 2 the small and the large
// negative one. There is no code for "no change", so even a zero sample gets a signed step.
constexpr uint8_t tone_1khz_codes[16] = {0, 1, 1, 1, 3, 2, 2, 2, 0, 1, 1, 1, 3, 2, 2, 2};

// ---------------------------------------------------------------- record

TEST(G726Word, RecordLayoutAndResetValues) {
    // The 0xEE fill exposes a field that the reset leaves unwritten, since no expected value below
    // consists of those bytes.
    G726WordRecord rec;
    std::memset(&rec, 0xEE, sizeof rec);
    rec.type = 68;
    g726w_state_reset(&rec.st);

    unsigned char bytes[sizeof rec];
    // The size is 2 bytes of type, 23 fields of 16 bits and the 32-bit yl: 2 + 46 + 4 = 52.
    // Padding anywhere would change it and break records already laid out by callers.
    static_assert(sizeof bytes == 52);
    std::memcpy(bytes, &rec, sizeof rec);
    // Values are put together from single bytes, low byte first, so the test fixes the byte order
    // in memory as well as the offsets.
    auto i16 = [&bytes](int at) { return static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8)); };

    EXPECT_EQ(i16(0), 68);
    EXPECT_EQ(i16(2), 16);  // sr1_half
    EXPECT_EQ(i16(4), 16);  // sr2_half
    for (int at = 6; at < 22; at += 2) EXPECT_EQ(i16(at), 0) << "pole/zero at byte " << at;
    for (int at = 22; at < 34; at += 2) EXPECT_EQ(i16(at), 32) << "dq at byte " << at;
    EXPECT_EQ(i16(34), 0);    // dms
    EXPECT_EQ(i16(36), 0);    // dml
    EXPECT_EQ(i16(38), 0);    // ap
    EXPECT_EQ(i16(40), 544);  // yu
    EXPECT_EQ(i16(42), 0);    // td
    EXPECT_EQ(i16(44), 0);    // dqsez1
    EXPECT_EQ(i16(46), 0);    // dqsez2
    // The top byte is widened to uint32_t before the shift, because a byte of 0x80 or more shifted
    // by 24 would not fit in a signed int.
    const uint32_t yl = bytes[48] | (bytes[49] << 8) | (bytes[50] << 16) | (uint32_t{bytes[51]} << 24);
    // yl carries six more fraction bits than yu, so the reset value is 544 * 64 = 34816 and both
    // scale factors start out equal.
    EXPECT_EQ(yl, 34816u);
}

// ---------------------------------------------------------------- vectors

struct EncodeVector {
    const char* name;
    std::vector<int16_t> samples;
    // May be shorter than samples: silence20 has 20 samples but lists 16 codes, and only the
    // listed ones are compared.
    std::vector<uint8_t> codes;  // the first codes the encoder gives
    // Its length is 4 header bytes plus 2 for each whole group of 8 samples, so fewer than 8
    // samples leave just the header with a word count of 0.
    std::vector<uint8_t> frame;  // the whole frame for all samples
};

// In "extremes" the first code is 3, a step of -3. The adapted predictor then gives g = -11712 in
// units of 1/8192, so the second difference is (32767 * 8192 + 11712) >> 13 = 32768.
std::vector<EncodeVector> encode_vectors() {
    const std::vector<uint8_t> silence_codes = {0, 3, 3, 0, 3, 0, 0, 0, 3, 3, 0, 3, 3, 3, 3, 3};
    const std::vector<uint8_t> silence_frame = {0x00, 0x01, 0x02, 0x00, 0xC0, 0x3C, 0xFF, 0xF3};
    return {
        {"silence16", std::vector<int16_t>(16, 0), silence_codes, silence_frame},
        // The last four codes are not sent.
        {"silence20", std::vector<int16_t>(20, 0), silence_codes, silence_frame},
        {"tone1k",
         std::vector<int16_t>(std::begin(tone_1khz), std::end(tone_1khz)),
         std::vector<uint8_t>(std::begin(tone_1khz_codes), std::end(tone_1khz_codes)),
         {0x00, 0x01, 0x02, 0x00, 0xEA, 0x15, 0xEA, 0x15}},
        // The second difference is exactly 32768: bit 15 set, so a small negative step.
        {"extremes", {-32768, 32767}, {3, 3}, {0x00, 0x01, 0x00, 0x00}},
        {"one_sample", {1000}, {1}, {0x00, 0x01, 0x00, 0x00}},
    };
}

// Each vector runs twice from reset, once through the plain encoder and once through the frame
// encoder. The first run checks the codes, the second the packed bytes, and the two final states
// must match.
TEST(G726Word, EncodeVectors) {
    for (const EncodeVector& v : encode_vectors()) {
        SCOPED_TRACE(v.name);
        const auto n = static_cast<int16_t>(v.samples.size());

        G726WordState s = fresh();
        std::vector<uint8_t> codes(v.samples.size(), 0xEE);
        g726w_encode(v.samples.data(), codes.data(), n, &s);
        EXPECT_EQ(std::vector<uint8_t>(codes.begin(), codes.begin() + static_cast<long>(v.codes.size())), v.codes);

        G726WordState fs = fresh();
        std::array<uint8_t, 64> frame;
        frame.fill(0xEE);
        g726w_encode_frame(&fs, v.samples.data(), frame.data(), n);
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(v.frame.size())), v.frame);
        EXPECT_EQ(frame[v.frame.size()], 0xEE) << "wrote past the frame";
        // The state has run over every sample, sent or not.
        EXPECT_TRUE(same_state(s, fs)) << state_text(s) << "\n" << state_text(fs);
    }
}

struct DecodeVector {
    const char* name;
    // Listed in the order the bytes stand in the frame: 0xEA, 0x15 is the word 0x15EA, whose top
    // two bits are the first code.
    uint8_t lo0, hi0, lo1, hi1;  // the two payload words, little-endian
    std::array<int16_t, 16> samples;
};

// The first sample can be checked by hand: from reset the scale is 544 and the prediction 0, so
// code 0 has the log step 136 + 116 = 252, which is 3 in linear form, and code 1 has 136 + 365 =
// 501, which is 15.
TEST(G726Word, DecodeVectorsFromReset) {
    const DecodeVector vectors[] = {
        {"codes0", 0x00, 0x00, 0x00, 0x00, {3, 4, 5, 5, 5, 5, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6}},
        {"codes1", 0x55, 0x55, 0x55, 0x55, {15, 17, 21, 24, 28, 34, 40, 53, 70, 100, 152, 255, 419, 663, 1105, 1778}},
        {"tone1k", 0xEA, 0x15, 0xEA, 0x15, {3, 16, 19, 24, -1, -17, -27, -37, 6, 38, 65, 117, -27, -161, -281, -480}},
    };
    for (const DecodeVector& v : vectors) {
        SCOPED_TRACE(v.name);
        // Header bits other than the frame type and byte 3 play no part.
        const uint8_t frame[8] = {0x00, 0x01, 0x02, 0x00, v.lo0, v.hi0, v.lo1, v.hi1};
        // The low two bits of 0xFD are still 01, the frame type of a normal frame, and the word
        // count in byte 2 is unchanged. Everything else in the header is set to other values.
        const uint8_t noisy_frame[8] = {0xFF, 0xFD, 0x02, 0x7F, v.lo0, v.hi0, v.lo1, v.hi1};
        for (const uint8_t* f : {frame, noisy_frame}) {
            G726WordState s = fresh();
            std::array<int16_t, 17> out;
            out.fill(0x1234);
            g726w_decode_frame(&s, f, out.data());
            EXPECT_EQ((std::array<int16_t, 16>{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8],
                                               out[9], out[10], out[11], out[12], out[13], out[14], out[15]}),
                      v.samples);
            EXPECT_EQ(out[16], 0x1234) << "wrote past 8w samples";
        }
    }
}

// The state is compared as well as the samples, because a code with stray upper bits could give
// the right output and still select a wrong entry when the coder adapts.
TEST(G726Word, DecodeUsesOnlyTheLowTwoBitsOfACode) {
    uint8_t plain[16], dirty[16];
    for (int i = 0; i < 16; ++i) {
        // Multiplying by 7 and masking gives the cycle 0, 3, 2, 1, so all four codes occur.
        plain[i] = static_cast<uint8_t>((i * 7) & 3);
        dirty[i] = static_cast<uint8_t>(plain[i] | 0xFC);
    }
    G726WordState a = fresh(), b = fresh();
    int16_t out_a[16], out_b[16];
    g726w_decode(plain, out_a, 16, &a);
    g726w_decode(dirty, out_b, 16, &b);
    EXPECT_EQ(0, std::memcmp(out_a, out_b, sizeof out_a));
    EXPECT_TRUE(same_state(a, b));
}

// A count of zero or less must touch neither state, codes nor samples, but the two frame writers
// still produce a valid empty frame. For them -8 must give a word count of 0, not -1 stored as
// 255.
TEST(G726Word, NonPositiveCountsLeaveEverythingAlone) {
    for (int16_t n : {int16_t{0}, int16_t{-1}, int16_t{-8}, int16_t{-32768}}) {
        SCOPED_TRACE(n);
        const int16_t samples[8] = {100, 200, 300, 400, 500, 600, 700, 800};
        uint8_t codes[8];
        std::memset(codes, 0xEE, sizeof codes);
        G726WordState s = fresh();
        const G726WordState before = s;
        g726w_encode(samples, codes, n, &s);
        EXPECT_TRUE(same_state(s, before));
        EXPECT_EQ(codes[0], 0xEE);

        int16_t out[8] = {7, 7, 7, 7, 7, 7, 7, 7};
        g726w_decode(codes, out, n, &s);
        EXPECT_TRUE(same_state(s, before));
        EXPECT_EQ(out[0], 7);

        uint8_t frame[8];
        std::memset(frame, 0xEE, sizeof frame);
        g726w_encode_frame(&s, samples, frame, n);
        EXPECT_TRUE(same_state(s, before));
        // The fifth byte is the untouched fill, so the comparison also proves that nothing follows
        // the four header bytes.
        const uint8_t header[5] = {0x00, 0x01, 0x00, 0x00, 0xEE};
        EXPECT_EQ(0, std::memcmp(frame, header, sizeof header));

        std::memset(frame, 0xEE, sizeof frame);
        g726w_pack(codes, frame, n);
        EXPECT_EQ(0, std::memcmp(frame, header, sizeof header));
    }
}

// ---------------------------------------------------------------- tone detector

// Runs the 1 kHz tone through an encoder one sample at a time until a sample
// sets the tone flag; a pure tone drives the second pole to its limit.
TEST(G726Word, SampleAfterToneDetectionResetsPredictorAndSpeed) {
    // A decoder fed the same codes runs alongside, so the test shows that detection and reset
    // happen on the same sample on both sides without anything extra being sent.
    G726WordState enc = fresh();
    G726WordState dec = fresh();
    int i = 0;
    // One sample per call is needed to stop right after the flag is set, since the next sample
    // clears it again. The limit of 4000 ends the loop if the flag never comes.
    for (; i < 4000 && enc.td == 0; ++i) {
        uint8_t code;
        int16_t out;
        g726w_encode(&tone_1khz[i % 16], &code, 1, &enc);
        g726w_decode(&code, &out, 1, &dec);
    }
    ASSERT_EQ(enc.td, 1) << "the tone never set the tone flag";
    // The flag is set by a second pole below -11776, and that pole is still in the state here. It
    // is cleared only by the sample that follows.
    ASSERT_LT(enc.a2, -11776);
    ASSERT_TRUE(same_state(enc, dec));

    uint8_t code;
    int16_t out;
    // The loop has already advanced i, so the tone continues in phase with the next sample.
    g726w_encode(&tone_1khz[i % 16], &code, 1, &enc);
    g726w_decode(&code, &out, 1, &dec);
    for (const G726WordState* s : {&enc, &dec}) {
        EXPECT_EQ(s->a1, 0);
        EXPECT_EQ(s->a2, 0);
        EXPECT_EQ(s->b1, 0);
        EXPECT_EQ(s->b2, 0);
        EXPECT_EQ(s->b3, 0);
        EXPECT_EQ(s->b4, 0);
        EXPECT_EQ(s->b5, 0);
        EXPECT_EQ(s->b6, 0);
        // The reset puts ap at 256, not 0. That is the smallest value giving the fast scale factor
        // its full weight, so the coder can adapt quickly to whatever follows the tone.
        EXPECT_EQ(s->ap, 256);
        EXPECT_EQ(s->td, 0);
    }
}

// The same tone through the standard-shaped 16 kbit/s coder: the code streams
// agree for 22 samples and differ at the 23rd; the decoders differ at once.
TEST(G726Word, DepartsFromTheStandardShapedCoderAtTheTwentyThirdCode) {
    int16_t tone[48];
    for (int i = 0; i < 48; ++i) tone[i] = tone_1khz[i % 16];

    G726WordState word = fresh();
    uint8_t word_codes[48];
    g726w_encode(tone, word_codes, 48, &word);

    G726State standard;
    // The 2 is the number of bits per code, which makes the two code streams comparable one to
    // one.
    g726_state_reset(&standard, 2);
    uint8_t standard_codes[48];
    for (int i = 0; i < 48; ++i) standard_codes[i] = static_cast<uint8_t>(g726_encode_sample(&standard, tone[i]));

    // Compares codes 0 to 21. The 23rd code has index 22, so a change that moves the point of
    // departure in either direction fails one of these two checks.
    EXPECT_EQ(0, std::memcmp(word_codes, standard_codes, 22));
    EXPECT_NE(word_codes[22], standard_codes[22]);

    G726WordState word_dec = fresh();
    int16_t word_first;
    g726w_decode(word_codes, &word_first, 1, &word_dec);
    G726State standard_dec;
    g726_state_reset(&standard_dec, 2);
    const int16_t standard_first = g726_decode_sample(&standard_dec, standard_codes[0]);
    EXPECT_EQ(word_first, 3);
    EXPECT_NE(word_first, standard_first);
}

// ---------------------------------------------------------------- packing

TEST(G726Word, PackPlacesFirstCodeInTopBits) {
    struct Case {
        std::array<uint8_t, 8> codes;
        uint8_t lo, hi;
    };
    const Case cases[] = {
        {{3, 0, 0, 0, 0, 0, 0, 0}, 0x00, 0xC0},
        {{0, 0, 0, 3, 0, 0, 0, 0}, 0x00, 0x03},
        {{0, 0, 0, 0, 3, 0, 0, 0}, 0xC0, 0x00},
        {{0, 0, 0, 0, 0, 0, 0, 3}, 0x03, 0x00},
        {{1, 2, 3, 0, 1, 2, 3, 0}, 0x6C, 0x6C},
        {{0, 1, 1, 1, 3, 2, 2, 2}, 0xEA, 0x15},
        // Bits above a code's two do not reach its neighbours.
        {{0xFF, 0, 0xFE, 0, 0xFD, 0, 0x04, 0}, 0x40, 0xC8},
    };
    for (const Case& c : cases) {
        uint8_t frame[7];
        std::memset(frame, 0xEE, sizeof frame);
        g726w_pack(c.codes.data(), frame, 8);
        const uint8_t expected[7] = {0x00, 0x01, 0x01, 0x00, c.lo, c.hi, 0xEE};
        EXPECT_EQ(0, std::memcmp(frame, expected, sizeof expected))
            << std::hex << int{frame[4]} << " " << int{frame[5]};
    }
}

TEST(G726Word, PackWordCountTruncatesAndUnpackRoundTrips) {
    std::array<uint8_t, 484> codes;
    uint32_t seed = 12345;
    for (uint8_t& c : codes) {
        // A linear congruential generator modulo 2^32 has very short periods in its lowest bits,
        // so the codes are taken from bits 16 and 17.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<uint8_t>((seed >> 16) & 3);
    }
    for (int n : {1, 7, 8, 9, 15, 16, 80, 320, 479, 480, 481, 484}) {
        SCOPED_TRACE(n);
        // Codes that do not fill a word are dropped: 15 codes give one word and 7 give none. The
        // largest count here, 484, still gives 60 words, which is what the frame buffer is sized
        // for.
        const int w = n / 8;
        std::array<uint8_t, 4 + 2 * 60 + 1> frame;
        frame.fill(0xEE);
        g726w_pack(codes.data(), frame.data(), static_cast<int16_t>(n));
        EXPECT_EQ(frame[0], 0x00);
        EXPECT_EQ(frame[1], 0x01);
        EXPECT_EQ(frame[2], w);
        EXPECT_EQ(frame[3], 0x00);
        EXPECT_EQ(frame[static_cast<size_t>(4 + 2 * w)], 0xEE) << "wrote past 4 + 2w bytes";

        std::array<uint8_t, 485> back;
        back.fill(0xEE);
        g726w_unpack(frame.data(), back.data());
        EXPECT_EQ(0, std::memcmp(back.data(), codes.data(), static_cast<size_t>(8 * w)));
        EXPECT_EQ(back[static_cast<size_t>(8 * w)], 0xEE) << "unpacked more than 8w codes";
    }
}

TEST(G726Word, UnpackTakesWordCountFromByteTwoAlone) {
    // Byte 3 is 1 so that a 16-bit read of the count would give 257 words instead of 1. The
    // payload word is 0xE41B, whose codes from the top are 3, 2, 1, 0, 0, 1, 2, 3.
    const uint8_t frame[8] = {0x00, 0x01, 0x01, 0x01, 0x1B, 0xE4, 0xAA, 0xAA};
    uint8_t codes[10];
    std::memset(codes, 0xEE, sizeof codes);
    g726w_unpack(frame, codes);
    const uint8_t expected[9] = {3, 2, 1, 0, 0, 1, 2, 3, 0xEE};
    EXPECT_EQ(0, std::memcmp(codes, expected, sizeof expected));
}

// ---------------------------------------------------------------- signals

uint32_t next_random(uint32_t& seed) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

// Limits before rounding, because converting an out-of-range value to int16_t would not keep it at
// full scale.
int16_t to_sample(double v) { return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

// Three sines under a slow envelope plus noise of up to 1000 either way. The noise stays outside
// the envelope, so the quiet stretches still carry a signal. The sum stays within about 11500,
// well clear of the limits.
std::vector<int16_t> speech_like(int n, uint32_t seed) {
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = i / 8000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.1 * t);
        const double noise = static_cast<double>(next_random(seed) % 2001) - 1000.0;
        const double voice = 6000 * std::sin(2 * std::numbers::pi * 180 * t) +
                             3000 * std::sin(2 * std::numbers::pi * 720 * t) +
                             1500 * std::sin(2 * std::numbers::pi * 2300 * t);
        out[static_cast<size_t>(i)] = to_sample(envelope * voice + noise);
    }
    return out;
}

std::vector<int16_t> full_scale_sine(int n, double hz) {
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)] = to_sample(32767.0 * std::sin(2 * std::numbers::pi * hz * i / 8000.0));
    return out;
}

// Starts at the positive limit and changes sign every half_period samples. Each edge is a jump of
// 65535, more than a 16-bit difference can hold.
std::vector<int16_t> square_wave(int n, int half_period) {
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = (i / half_period) % 2 ? int16_t{-32768} : int16_t{32767};
    return out;
}

std::vector<int16_t> noise(int n, uint32_t seed) {
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int16_t& s : out) s = static_cast<int16_t>(static_cast<uint16_t>(next_random(seed)));
    return out;
}

std::vector<uint8_t> random_codes(int n, uint32_t seed) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (uint8_t& c : out) c = static_cast<uint8_t>(next_random(seed) & 3);
    return out;
}

// ---------------------------------------------------------------- model

// The coder written out plainly in 64-bit arithmetic: a value wraps to 16 bits
// only where the stream wraps it, and the log is found by search. Any wrap the
// coder adds or misses, and any 32-bit overflow, makes the two disagree.
class Model {
public:
    // Element 0 of b_ and dq_ is a filler, so that index i means the field numbered i in the
    // state.
    explicit Model(const G726WordState& s)
        : sr1h_(s.sr1_half),
          sr2h_(s.sr2_half),
          a1_(s.a1),
          a2_(s.a2),
          b_{0, s.b1, s.b2, s.b3, s.b4, s.b5, s.b6},
          dq_{0, s.dq1, s.dq2, s.dq3, s.dq4, s.dq5, s.dq6},
          dms_(s.dms),
          dml_(s.dml),
          ap_(s.ap),
          yu_(s.yu),
          td_(s.td),
          dqsez1_(s.dqsez1),
          dqsez2_(s.dqsez2),
          yl_(s.yl) {}

    // Quantises the difference from the prediction and then adapts from the code alone, exactly as
    // decode does. This is why encoder and decoder states stay equal.
    int encode(int64_t x) {
        predict_and_scale();
        // The subtraction comes before the shift, so rounding happens once, on the whole
        // difference. With x = 32767 and g = -11712 this gives 32768, whereas x - (g >> 13) would
        // give 32769.
        const int64_t d = (x * 8192 - g_) >> 13;
        if (d < -32768 || d > 32767) ++wide_differences;
        // The sign is bit 15 of the difference, not its true sign. A difference of 40000 therefore
        // counts as negative, with magnitude 65536 - 40000 = 25536.
        const int64_t s = (d >> 15) & 1;
        const int64_t m = low16(s ? -d : d);
        // Subtracting a quarter of the scale in the log domain divides by the step size. For a
        // first sample of 1000 the log is 1274 and the scale 544, so dln = 1274 - 136 = 1138,
        // above the threshold of 261, and the code is 1.
        const int64_t dln = w16(dl_of(m) - (y_ >> 2));
        const int64_t i = dln >= 261 ? 1 : 0;
        // Negative codes mirror the positive ones: small is 0 or 3, large is 1 or 2.
        const int code = static_cast<int>(s ? 3 - i : i);
        adapt(code);
        return code;
    }

    int64_t decode(int code) {
        predict_and_scale();
        adapt(code);
        // adapt has already changed the state, but g_ still holds this sample's prediction. Only
        // the output is limited to 16 bits; the history kept by adapt wraps instead, so the two
        // can differ on loud signals.
        const int64_t out = (g_ >> 13) + dq_now_;
        return out < -32768 ? -32768 : (out > 32767 ? 32767 : out);
    }

    // The narrowing casts lose nothing, because the values were wrapped or clamped to 16 bits when
    // they were assigned.
    G726WordState state() const {
        auto h = [](int64_t v) { return static_cast<int16_t>(v); };
        G726WordState s;
        s.sr1_half = h(sr1h_);
        s.sr2_half = h(sr2h_);
        s.a1 = h(a1_);
        s.a2 = h(a2_);
        s.b1 = h(b_[1]);
        s.b2 = h(b_[2]);
        s.b3 = h(b_[3]);
        s.b4 = h(b_[4]);
        s.b5 = h(b_[5]);
        s.b6 = h(b_[6]);
        s.dq1 = h(dq_[1]);
        s.dq2 = h(dq_[2]);
        s.dq3 = h(dq_[3]);
        s.dq4 = h(dq_[4]);
        s.dq5 = h(dq_[5]);
        s.dq6 = h(dq_[6]);
        s.dms = h(dms_);
        s.dml = h(dml_);
        s.ap = h(ap_);
        s.yu = h(yu_);
        s.td = h(td_);
        s.dqsez1 = h(dqsez1_);
        s.dqsez2 = h(dqsez2_);
        s.yl = static_cast<int32_t>(yl_);
        return s;
    }

    int64_t last_dql = 0;
    // The last prediction before scaling, kept so that expect_reachable can check that it fits in
    // 32 bits.
    int64_t last_g = 0;
    int wide_differences = 0;  // differences outside 16 bits, coded from their low bits
    // Counts only values that are wrapped on their way into the state; wraps of intermediate
    // results through w16 are not included.
    int wraps_of_stored_values = 0;

private:
    static int64_t low16(int64_t v) { return v & 0xFFFF; }
    // Reads the low 16 bits as a signed number, for example 40000 becomes -25536.
    static int64_t w16(int64_t v) {
        const int64_t low = low16(v);
        return low >= 0x8000 ? low - 0x10000 : low;
    }
    int64_t stored(int64_t v) {
        if (w16(v) != v) ++wraps_of_stored_values;
        return w16(v);
    }
    static int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static int64_t sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

    // Base-2 logarithm in units of 1/128, with a straight line between powers of two. For m = 1000
    // the power is 512, so the result is 128 * 9 + 250 - 128 = 1274. A difference of -32768 has
    // magnitude 32768, which falls outside the search and is treated like 0.
    static int64_t dl_of(int64_t m) {
        for (int64_t e = 0; e <= 14; ++e) {
            const int64_t lo = int64_t{1} << e;
            if (lo <= m && m < 2 * lo) return 128 * e + (128 * m) / lo - 128;
        }
        return -128;  // 0 and 32768
    }

    // Must run before adapt, which needs z_, g_ and y_ from the old coefficients and histories.
    void predict_and_scale() {
        z_ = 0;
        for (int i = 1; i <= 6; ++i) z_ += b_[i] * dq_[i];
        // The signal history is halved, so for a1 and a2 the value 16384 stands for one, while for
        // the b coefficients it is 8192.
        g_ = z_ + a1_ * sr1h_ + a2_ * sr2h_;
        last_g = g_;
        // ap sets the mix of the two scale factors. At 256 or more the weight is 64 and y_ is
        // exactly yu_; at 0 it is yl_ >> 6; in between y_ lies between the two.
        const int64_t al = ap_ >= 256 ? 64 : ap_ >> 2;
        y_ = (al * w16(yu_ - (yl_ >> 6)) + yl_) >> 6;
    }

    // Updates the state from the code and the values of predict_and_scale. The order matters
    // throughout: several steps need the old value of a field that a later step overwrites.
    void adapt(int code) {
        static constexpr int64_t dqln[4] = {116, 365, 365, 116};
        static constexpr int64_t wi[4] = {-22, 439, 439, -22};
        static constexpr int64_t fi[4] = {0, 7, 7, 0};
        const bool s = code == 2 || code == 3;

        const int64_t dql = w16((y_ >> 2) + dqln[code]);
        last_dql = dql;
        // Turns the log step back into a linear one: the low 7 bits are the fraction, the rest the
        // exponent. For 252 this is (124 + 128) << 7 = 32256, shifted right by 13, which gives 3.
        // For the largest value, 1645, it gives 7584.
        const int64_t mag = (((dql & 127) + 128) << 7) >> (14 - (dql >> 7));
        const int64_t dq = s ? -mag : mag;
        dq_now_ = dq;

        dms_ = stored(dms_ + (w16(fi[code] * 512 - dms_) >> 5));
        dml_ = stored(dml_ + (w16(fi[code] * 2048 - dml_) >> 7));
        // The fast scale moves 1/32 of the way to its target. From 544, a large step gives 544 +
        // (13504 >> 5) = 966, while a small one would give 505 and is held at the lower limit.
        yu_ = clamp(stored(y_ + (w16(wi[code] * 32 - y_) >> 5)), 544, 5120);
        const int64_t yl0 = yl_;
        yl_ = yl_ + yu_ - (yl_ >> 6);
        // The test uses yl from before this sample's update. Within the ranges checked by
        // expect_reachable the product is always the larger side, as even 252 * 7147 exceeds
        // 327743, so a set flag alone leads to the reset.
        const bool tr = td_ == 1 && dql * 7147 > yl0;

        const int64_t dqsez = (z_ >> 13) + dq;
        const int64_t p1 = dqsez1_, p2 = dqsez2_;
        dqsez2_ = p1;
        dqsez1_ = stored(dqsez);
        // Taken from the wrapped value, so an overflow flips the sign here just as in the coder. A
        // zero gives 0, and then neither pole gets a step.
        const int64_t sg = sign(dqsez1_);

        sr2h_ = sr1h_;
        sr1h_ = stored(((g_ >> 13) + dq) >> 1);

        const int64_t a1l = clamp(a1_, -8192, 8192);
        const int64_t base = p2 < 0 ? -4096 : 4096;
        const int64_t e = p1 >= 0 ? base - a1l : base + a1l;
        // The second pole is settled first, because the limit of the first one depends on it: with
        // a2p = -12288, a1 may reach 27648.
        const int64_t a2p = clamp(stored(a2_ - (a2_ >> 7) + (w16(e * sg) >> 5)), -12288, 12288);

        const int64_t a1t = stored(a1_ - (a1_ >> 8) + sg * (p1 < 0 ? -192 : 192));
        const int64_t a1p = clamp(a1t, -(15360 - a2p), 15360 - a2p);
        a2_ = tr ? 0 : a2p;
        a1_ = tr ? 0 : a1p;

        const bool tdp = a2p < -11776;
        td_ = tr ? 0 : (tdp ? 1 : 0);

        // dml averages the same input at four times the scale of dms, so dms is multiplied by 4
        // before the two are compared.
        const int64_t spread = 4 * dms_ - dml_;
        const bool ax = (spread < 0 ? -spread : spread) >= (dml_ >> 3) || y_ < 1536 || tdp;
        // Rises towards 512 while the signal is changing, quiet or a tone, and otherwise decays
        // towards 0. At 512 the loss of ap >> 4 equals the gain of 32, so it stops there.
        ap_ = tr ? 256 : stored(ap_ - (ap_ >> 4) + 32 * (ax ? 1 : 0));

        const int64_t step = sign(w16(dq)) * 64;
        // A coefficient goes up when the new difference and its old one have the same sign, and
        // down otherwise. This must come before the shift of dq_ below, which would pair each
        // coefficient with the wrong difference.
        for (int i = 1; i <= 6; ++i) b_[i] = tr ? 0 : stored(b_[i] - (b_[i] >> 8) + (dq_[i] >= 0 ? step : -step));

        for (int i = 6; i > 1; --i) dq_[i] = dq_[i - 1];
        dq_[1] = stored(dq);
    }

    int64_t sr1h_, sr2h_, a1_, a2_;
    int64_t b_[7], dq_[7];
    int64_t dms_, dml_, ap_, yu_, td_, dqsez1_, dqsez2_, yl_;
    // Working values of the current sample. They are not part of state() and are computed anew for
    // each sample.
    int64_t z_ = 0, g_ = 0, y_ = 0, dq_now_ = 0;
};

// What must hold in every state the coder reaches.
void expect_reachable(const G726WordState& s, const Model& m, size_t at) {
    // The limits follow from those of the scale: 544 / 4 + 116 = 252 and 5120 / 4 + 365 = 1645.
    // The bounds 3 and 7584 on dq1 are the linear steps of these two.
    ASSERT_GE(m.last_dql, 252) << at;
    ASSERT_LE(m.last_dql, 1645) << at;
    ASSERT_GE(s.yu, 544) << at;
    ASSERT_LE(s.yu, 5120) << at;
    const int32_t yl = s.yl;  // packed: no reference to the field itself
    ASSERT_GE(yl, 34816) << at;
    // The slow scale settles where yl >> 6 equals yu, so its bounds are 544 * 64 and 5120 * 64 +
    // 63.
    ASSERT_LE(yl, 327743) << at;
    ASSERT_GE(std::abs(s.dq1), 3) << at;
    ASSERT_LE(std::abs(s.dq1), 7584) << at;
    ASSERT_GE(s.ap, 0) << at;
    ASSERT_LE(s.ap, 512) << at;
    ASSERT_TRUE(s.td == 0 || s.td == 1) << at;
    ASSERT_LE(std::abs(s.a2), 12288) << at;
    ASSERT_LE(std::abs(s.a1), 15360 - s.a2) << at;
    // With a step of 64 and a loss of 1/256 per sample, a coefficient stops growing at 64 * 256 =
    // 16384.
    for (int16_t b : {s.b1, s.b2, s.b3, s.b4, s.b5, s.b6}) ASSERT_LE(std::abs(b), 16384) << at;
    ASSERT_LT(std::llabs(m.last_g), int64_t{1} << 31) << at;
}

struct SignalCase {
    const char* name;
    std::vector<int16_t> samples;
};

std::vector<SignalCase> long_signals() {
    constexpr int n = 60000;
    return {
        {"speech_like", speech_like(n, 0x1234567u)},
        {"full_scale_sine_440", full_scale_sine(n, 440.0)},
        {"full_scale_sine_3100", full_scale_sine(n, 3100.0)},
        {"square_wave", square_wave(n, 9)},
        {"noise", noise(n, 0xC0FFEEu)},
    };
}

// Encodes frame by frame through the coder and sample by sample through the
// model; codes and the whole state must agree after every frame. The decoder,
// fed the codes, must end each frame in the encoder's state.
TEST(G726Word, LongRunsAgreeWithModel) {
    for (const SignalCase& sig : long_signals()) {
        SCOPED_TRACE(sig.name);
        G726WordState enc = fresh(), dec = fresh();
        Model model(enc);
        int wide = 0, wraps = 0;
        size_t pos = 0;
        int frame_no = 0;
        while (pos < sig.samples.size()) {
            // Vary the frame length so chunk edges fall everywhere.
            const int n = std::min<int>(1 + (frame_no++ * 37) % 481, static_cast<int>(sig.samples.size() - pos));
            uint8_t frame[484];
            g726w_encode_frame(&enc, &sig.samples[pos], frame, static_cast<int16_t>(n));
            ASSERT_EQ(frame[2], n / 8);

            uint8_t codes[484];
            for (int i = 0; i < n; ++i) {
                codes[i] = static_cast<uint8_t>(model.encode(sig.samples[pos + static_cast<size_t>(i)]));
                const G726WordState ms = model.state();
                expect_reachable(ms, model, pos + static_cast<size_t>(i));
                // A failed ASSERT in the helper returns only from the helper, so the test has to
                // stop itself here.
                if (HasFatalFailure()) return;
            }
            uint8_t unpacked[484];
            g726w_unpack(frame, unpacked);
            // Only whole words are sent, so the last n % 8 codes of the model have no counterpart
            // in the frame.
            ASSERT_EQ(0, std::memcmp(unpacked, codes, static_cast<size_t>(8 * (n / 8)))) << "at " << pos;
            const G726WordState ms = model.state();
            ASSERT_TRUE(same_state(enc, ms)) << "at " << pos << "\n" << state_text(enc) << "\n" << state_text(ms);

            int16_t out[484];
            // The decoder gets the model's codes, not the unpacked ones, because the encoder state
            // has also run over the codes that were not sent.
            g726w_decode(codes, out, static_cast<int16_t>(n), &dec);
            ASSERT_TRUE(same_state(dec, enc)) << "at " << pos;
            pos += static_cast<size_t>(n);
        }
        wide += model.wide_differences;
        wraps += model.wraps_of_stored_values;
        // Which signals push values past 16 bits, so the comparison covers the wraps.
        if (std::string(sig.name) == "square_wave" || std::string(sig.name) == "noise") {
            EXPECT_GT(wide + wraps, 0);
        }
    }
}

TEST(G726Word, RandomCodesIntoDecoderAgreeWithModel) {
    for (uint32_t seed : {1u, 0xBADC0DEu, 77777u}) {
        SCOPED_TRACE(seed);
        const std::vector<uint8_t> codes = random_codes(60000, seed);
        G726WordState dec = fresh();
        Model model(dec);
        // 480 codes fill one frame of 60 words, and 60000 is 125 times 480, so the last chunk is
        // complete too.
        for (size_t pos = 0; pos < codes.size(); pos += 480) {
            // Ten 60-word frames' worth at a time, through the frame operation.
            uint8_t frame[4 + 120];
            g726w_pack(&codes[pos], frame, 480);
            int16_t out[480];
            g726w_decode_frame(&dec, frame, out);
            for (size_t i = 0; i < 480; ++i) {
                const int64_t expected = model.decode(codes[pos + i]);
                ASSERT_EQ(out[i], expected) << "at " << pos + i;
                expect_reachable(model.state(), model, pos + i);
                if (HasFatalFailure()) return;
            }
            ASSERT_TRUE(same_state(dec, model.state())) << "at " << pos;
        }
    }
}

// Constant and alternating codes drive the coder to its extremes; alternating
// large steps overflow the 16-bit histories.
TEST(G726Word, PeriodicCodesAgreeWithModel) {
    const std::vector<uint8_t> patterns[] = {{0}, {1}, {2}, {3}, {1, 2}, {2, 1}, {0, 3}, {1, 1, 2, 2}};
    int wraps = 0;
    for (const std::vector<uint8_t>& pattern : patterns) {
        SCOPED_TRACE(::testing::PrintToString(pattern));
        std::vector<uint8_t> codes(20000);
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = pattern[i % pattern.size()];
        G726WordState dec = fresh();
        Model model(dec);
        std::vector<int16_t> out(codes.size());
        // 20000 codes fit the int16_t count, so the whole pattern goes through in one call.
        g726w_decode(codes.data(), out.data(), static_cast<int16_t>(codes.size()), &dec);
        for (size_t i = 0; i < codes.size(); ++i) {
            ASSERT_EQ(out[i], model.decode(codes[i])) << "at " << i;
            expect_reachable(model.state(), model, i);
            if (HasFatalFailure()) return;
        }
        EXPECT_TRUE(same_state(dec, model.state()));
        wraps += model.wraps_of_stored_values;
    }
    EXPECT_GT(wraps, 0) << "no history overflowed: the table no longer covers the 16-bit wraps";
}

// ---------------------------------------------------------------- frames

TEST(G726Word, EncodeFrameIsEncodeThenPack) {
    const std::vector<int16_t> signal = speech_like(2040, 99u);
    // 2040 samples give 255 words, the most that the count in byte 2 can express.
    for (int n : {1, 7, 8, 80, 320, 481, 484, 485, 1000, 2040}) {
        SCOPED_TRACE(n);
        G726WordState a = fresh(), b = fresh();
        std::vector<uint8_t> codes(static_cast<size_t>(n));
        g726w_encode(signal.data(), codes.data(), static_cast<int16_t>(n), &a);
        std::vector<uint8_t> expected(4 + 2 * 255 + 1, 0xEE), frame(4 + 2 * 255 + 1, 0xEE);
        g726w_pack(codes.data(), expected.data(), static_cast<int16_t>(n));
        g726w_encode_frame(&b, signal.data(), frame.data(), static_cast<int16_t>(n));
        // Both buffers are compared to their end, so a write beyond the frame by only one of the
        // two functions shows as a changed fill byte.
        EXPECT_EQ(frame, expected);
        EXPECT_TRUE(same_state(a, b));
    }
}

TEST(G726Word, DecodeFrameIsUnpackThenDecode) {
    for (int w : {1, 10, 60, 61, 255}) {
        SCOPED_TRACE(w);
        const std::vector<uint8_t> codes = random_codes(8 * w, static_cast<uint32_t>(w) * 31u + 5u);
        std::vector<uint8_t> frame(static_cast<size_t>(4 + 2 * w));
        g726w_pack(codes.data(), frame.data(), static_cast<int16_t>(8 * w));

        G726WordState a = fresh(), b = fresh();
        std::vector<int16_t> expected(static_cast<size_t>(8 * w)), out(static_cast<size_t>(8 * w + 1), 0x1234);
        g726w_decode(codes.data(), expected.data(), static_cast<int16_t>(8 * w), &a);
        g726w_decode_frame(&b, frame.data(), out.data());
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.end() - 1), expected);
        // The extra element at the end must survive, even at 255 words, where the frame yields
        // 2040 samples.
        EXPECT_EQ(out.back(), 0x1234);
        EXPECT_TRUE(same_state(a, b));
    }
}

// ---------------------------------------------------------------- foreign records

// Records are caller-owned bytes: whatever they hold, the coder stays defined
// (the sanitizer build aborts otherwise) and its limited fields come out limited.
TEST(G726Word, ArbitraryRecordContents) {
    std::vector<G726WordState> states;
    for (int16_t v : {int16_t{-32768}, int16_t{-1}, int16_t{0}, int16_t{32767}}) {
        for (int32_t yl : {INT32_MIN, -1, 0, INT32_MAX}) {
            G726WordState s;
            // The 23 fields of 16 bits come first in the state and yl follows, so one copy sets
            // them all to the same extreme value.
            int16_t fields[23];
            for (int16_t& f : fields) f = v;
            std::memcpy(&s, fields, sizeof fields);
            s.yl = yl;
            states.push_back(s);
        }
    }
    uint32_t seed = 2024;
    for (int i = 0; i < 2000; ++i) {
        G726WordState s;
        unsigned char bytes[sizeof s];
        for (unsigned char& c : bytes) c = static_cast<unsigned char>(next_random(seed));
        std::memcpy(&s, bytes, sizeof s);
        states.push_back(s);
    }
    const std::vector<int16_t> loud = noise(64, 5u);
    const std::vector<uint8_t> codes_in = random_codes(64, 6u);
    for (const G726WordState& start : states) {
        G726WordState enc = start, dec = start;
        uint8_t codes[64];
        int16_t out[64];
        g726w_encode(loud.data(), codes, 64, &enc);
        g726w_decode(codes_in.data(), out, 64, &dec);
        for (const G726WordState* s : {&enc, &dec}) {
            // These fields are recomputed and limited on each sample, so they are in range
            // whatever the record held. Others, such as yl, have no limit of their own and are not
            // checked.
            ASSERT_GE(s->yu, 544);
            ASSERT_LE(s->yu, 5120);
            ASSERT_TRUE(s->td == 0 || s->td == 1);
            ASSERT_LE(std::abs(s->a2), 12288);
        }
        for (uint8_t c : codes) ASSERT_LE(c, 3);
    }
}

}  // namespace
}  // namespace zv
