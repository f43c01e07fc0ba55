// G.711: the compression rules over every 16-bit input, the expansion tables,
// and the four frame forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "g711.h"
#include "hi_voice.h"

namespace {

using namespace zv::test;

// ---------------------------------------------------------------- reference rules

// A-law on the 13-bit value, one's-complement magnitude for negatives.
uint8_t reference_alaw(int16_t x) {
    // The arithmetic shift rounds towards minus infinity, so -1 to -8 all become -1, and the
    // one's-complement magnitude below turns that into 0. Negating instead would move the negative
    // intervals by eight samples and push -32768 to 4096, past the end of segment 7.
    const int v = x >> 3;
    // Both masks invert the alternate bits 0x55. The positive one also sets bit 7, so a set top
    // bit in the finished code means a sample of zero or above.
    const int mask = v >= 0 ? 0xD5 : 0x55;
    const int d = v >= 0 ? v : -v - 1;
    // Segments 0 and 1 have the same step of 2, which is why the mantissa shift below stops
    // shrinking at 1. For sample 1000, v is 125, which falls in segment 2; 125 >> 2 is 31, the
    // mantissa is 15, and 0x2F ^ 0xD5 gives 0xFA.
    static constexpr int segment_start[8] = {0, 32, 64, 128, 256, 512, 1024, 2048};
    // The search runs from the top down and ends at segment 0 at the latest, because d cannot be
    // negative and that segment starts at 0.
    int segment = 7;
    while (d < segment_start[segment]) --segment;
    const int mantissa = (d >> (segment <= 1 ? 1 : segment)) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

// mu-law on the 14-bit value. The library takes the two's-complement
// magnitude of negative samples; the other convention is kept to count where
// the two part.
uint8_t reference_ulaw(int16_t x, bool ones_complement = false) {
    const int v = x >> 2;
    int d = v;
    int mask = 0xFF;
    if (v < 0) {
        // With the two's-complement magnitude a negative sample has d of at least 1, so -1 to -4
        // give 0x7E. The one's-complement form gives them d = 0 and the code 0x7F.
        d = ones_complement ? -v - 1 : -v;
        mask = 0x7F;
    }
    // Clipping before adding the bias limits the sum to 8192, one above the end of segment 7. That
    // single value is handled by the next line.
    d = std::min(d, 8159) + 33;
    // Without this exit 8192 would select segment 7 with 8192 >> 8 = 32, whose low four bits are
    // 0, so the loudest samples would get the lowest step of the top segment. The result is 0x80
    // for positive and 0x00 for negative input.
    if (d >= 8192) return static_cast<uint8_t>(0x7F ^ mask);
    // Biased segment ends: 33..63 is segment 0, 4096..8191 segment 7.
    static constexpr int segment_start[8] = {0, 64, 128, 256, 512, 1024, 2048, 4096};
    int segment = 7;
    while (d < segment_start[segment]) --segment;
    // The bias puts a leading one just above the four mantissa bits, and the mask drops it. For
    // sample 1000, 250 + 33 = 283 lies in segment 3; 283 >> 4 is 17, the mantissa is 1, and 0x31 ^
    // 0xFF gives 0xCE.
    const int mantissa = (d >> (segment + 1)) & 0x0F;
    return static_cast<uint8_t>(((segment << 4) | mantissa) ^ mask);
}

// G.711's mu-law decoder output on the 14-bit scale, times 4.
int reference_ulaw_output(uint8_t code) {
    // The code is promoted to int before it is inverted, so the mask is needed to remove the high
    // bits. After the inversion a set bit 7 means negative.
    const int v = ~code & 0xFF;
    const int segment = (v >> 4) & 7;
    const int mantissa = v & 0x0F;
    // This undoes the bias: code 0x80 inverts to segment 7 and mantissa 15, so (63 << 7) - 33 =
    // 8031, times 4 is 32124. Codes 0xFF and 0x7F both come out as 0.
    const int magnitude = (((2 * mantissa + 33) << segment) - 33) * 4;
    return (v & 0x80) ? -magnitude : magnitude;
}

enum class Law { alaw, ulaw };

// Runs the library compressor over the whole 16-bit range in blocks no longer than
// HI_VOICE_MAX_SAMPLES and gathers the codes in one table. The tests look up a sample x at index x
// + 32768.
std::vector<uint8_t> compress_all(Law law) {
    std::vector<uint8_t> codes(65536);
    zv::G711CodeBlock block;
    std::vector<int16_t> chunk(HI_VOICE_MAX_SAMPLES);
    for (int start = 0; start < 65536; start += HI_VOICE_MAX_SAMPLES) {
        const int n = std::min(HI_VOICE_MAX_SAMPLES, 65536 - start);
        for (int i = 0; i < n; ++i) chunk[i] = static_cast<int16_t>(start + i - 32768);
        // The flag is cleared before every call, so finding it at 1 afterwards shows that this
        // call set it and not the previous one.
        block.flag = 0;
        if (law == Law::alaw) {
            zv::g711_alaw_compress(chunk.data(), n, &block);
        } else {
            zv::g711_ulaw_compress(chunk.data(), n, &block);
        }
        EXPECT_EQ(block.flag, 1);
        for (int i = 0; i < n; ++i) {
            // The narrowing cast on the next line would hide a stray upper byte, so it is checked
            // first.
            EXPECT_EQ(block.codes[i] >> 8, 0) << "upper byte of a code entry";
            codes[start + i] = static_cast<uint8_t>(block.codes[i]);
        }
    }
    return codes;  // indexed by x + 32768
}

// ---------------------------------------------------------------- compression

TEST(G711Compress, EveryInputFollowsTheAlawRule) {
    const std::vector<uint8_t> codes = compress_all(Law::alaw);
    // The counter is an int because an int16_t could not go past 32767 to end the loop.
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(codes[x + 32768], reference_alaw(static_cast<int16_t>(x))) << "x = " << x;
    }
}

TEST(G711Compress, EveryInputFollowsTheUlawRule) {
    const std::vector<uint8_t> codes = compress_all(Law::ulaw);
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(codes[x + 32768], reference_ulaw(static_cast<int16_t>(x))) << "x = " << x;
    }
}

TEST(G711Compress, UlawDepartsFromTheOnesComplementRuleOn508NegativeInputs) {
    int differences = 0;
    for (int x = -32768; x <= 32767; ++x) {
        const auto s = static_cast<int16_t>(x);
        if (reference_ulaw(s) != reference_ulaw(s, true)) {
            EXPECT_LT(x, 0);
            ++differences;
        }
    }
    // The conventions differ where the magnitude -v enters a new code interval. The 128 magnitude
    // codes have 127 such borders, and each border value of v stands for four samples, hence 127 *
    // 4 = 508.
    EXPECT_EQ(differences, 508);
}

TEST(G711Compress, AllAlawCodesOccurAndUlawNeverGives7F) {
    const std::vector<uint8_t> alaw = compress_all(Law::alaw);
    const std::vector<uint8_t> ulaw = compress_all(Law::ulaw);
    std::array<bool, 256> seen_a{}, seen_u{};
    for (int i = 0; i < 65536; ++i) {
        seen_a[alaw[i]] = true;
        seen_u[ulaw[i]] = true;
    }
    EXPECT_EQ(std::count(seen_a.begin(), seen_a.end(), true), 256);
    // 0x7F would be a negative sample of magnitude zero. A negative sample has a magnitude of at
    // least 1 after the shift, so the compressor's nearest code is 0x7E.
    EXPECT_FALSE(seen_u[0x7F]);
    EXPECT_EQ(std::count(seen_u.begin(), seen_u.end(), true), 255);
}

TEST(G711Compress, TellingCodes) {
    struct Case {
        int16_t sample;
        uint8_t alaw, ulaw;
    };
    // The cases sit near zero, around the segment borders and at full scale. For example 132
    // becomes 33 + 33 = 66 in mu-law, past the end of segment 0, and gives 0xEF, while 100 becomes
    // 58, stays in segment 0 and gives 0xF2.
    const Case cases[] = {
        {0, 0xD5, 0xFF},    {1, 0xD5, 0xFF},     {3, 0xD5, 0xFF},     {4, 0xD5, 0xFE},      {-1, 0x55, 0x7E},
        {-9, 0x55, 0x7D},   {100, 0xD3, 0xF2},   {-100, 0x53, 0x72},  {132, 0xDD, 0xEF},    {-132, 0x5D, 0x6F},
        {1000, 0xFA, 0xCE}, {-1000, 0x7A, 0x4E}, {32767, 0xAA, 0x80}, {-32768, 0x2A, 0x00},
    };
    for (const Case& c : cases) {
        zv::G711CodeBlock block;
        zv::g711_alaw_compress(&c.sample, 1, &block);
        EXPECT_EQ(block.codes[0], c.alaw) << "A-law " << c.sample;
        zv::g711_ulaw_compress(&c.sample, 1, &block);
        EXPECT_EQ(block.codes[0], c.ulaw) << "mu-law " << c.sample;
    }
}

TEST(G711Compress, CodeRangesAtZeroAndFullScale) {
    struct Range {
        Law law;
        int from, to;  // inclusive; the neighbours outside give another code
        uint8_t code;
    };
    // The mu-law ends are not mirror images, because the shift rounds down: 31612 >> 2 is 7903,
    // and so is the magnitude of -31609 >> 2. Biased to 7936, that is the first value of the top
    // step.
    const Range ranges[] = {
        {Law::alaw, 0, 15, 0xD5},          {Law::alaw, -16, -1, 0x55},      {Law::alaw, 31744, 32767, 0xAA},
        {Law::alaw, -32768, -31745, 0x2A}, {Law::ulaw, 0, 3, 0xFF},         {Law::ulaw, 4, 11, 0xFE},
        {Law::ulaw, -8, -1, 0x7E},         {Law::ulaw, 31612, 32767, 0x80}, {Law::ulaw, -32768, -31609, 0x00},
    };
    const std::vector<uint8_t> alaw = compress_all(Law::alaw);
    const std::vector<uint8_t> ulaw = compress_all(Law::ulaw);
    for (const Range& r : ranges) {
        const std::vector<uint8_t>& codes = r.law == Law::alaw ? alaw : ulaw;
        for (int x = r.from; x <= r.to; ++x) {
            ASSERT_EQ(codes[x + 32768], r.code) << x;
        }
        // The neighbour is looked up only if it exists; at -32768 the index would fall before the
        // start of the table, and at 32767 past its end.
        if (r.from > -32768) {
            EXPECT_NE(codes[r.from - 1 + 32768], r.code) << r.from - 1;
        }
        if (r.to < 32767) {
            EXPECT_NE(codes[r.to + 1 + 32768], r.code) << r.to + 1;
        }
    }
}

// ---------------------------------------------------------------- expansion

TEST(G711Expand, AlawOutputIsTheMiddleOfEachCodesInterval) {
    const std::vector<uint8_t> codes = compress_all(Law::alaw);
    std::array<int, 256> low, high;
    // The starting values lie outside the 16-bit range, so the first sample found for a code
    // replaces both of them.
    low.fill(40000);
    high.fill(-40000);
    for (int x = -32768; x <= 32767; ++x) {
        const uint8_t c = codes[x + 32768];
        low[c] = std::min(low[c], x);
        high[c] = std::max(high[c], x);
    }
    for (int c = 0; c < 256; ++c) {
        // The added 1 makes the sum even for these intervals. Code 0xD5 covers 0 to 15 and gives
        // 16 / 2 = 8; code 0x55 covers -16 to -1 and gives -16 / 2 = -8.
        EXPECT_EQ(zv::g711_alaw_expand_table[c], (low[c] + high[c] + 1) / 2) << "code " << c;
    }
}

TEST(G711Expand, UlawOutputIsG711sDecoderValueTimesFour) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(zv::g711_ulaw_expand_table[c], reference_ulaw_output(static_cast<uint8_t>(c))) << "code " << c;
    }
}

TEST(G711Expand, CompressingAnExpansionGivesTheCodeBack) {
    for (int c = 0; c < 256; ++c) {
        const int16_t a = zv::g711_alaw_expand_table[c];
        const int16_t u = zv::g711_ulaw_expand_table[c];
        EXPECT_EQ(reference_alaw(a), c) << "A-law code " << c;
        // 0x7F is the one exception: it expands to 0, just as 0xFF does, and the compressor gives
        // 0xFF for 0.
        EXPECT_EQ(reference_ulaw(u), c == 0x7F ? 0xFF : c) << "mu-law code " << c;
    }
}

TEST(G711Expand, TellingValues) {
    struct Case {
        Law law;
        uint8_t code;
        int16_t sample;
    };
    const Case cases[] = {
        {Law::alaw, 0xD5, 8}, {Law::alaw, 0x55, -8}, {Law::alaw, 0xAA, 32256}, {Law::alaw, 0x2A, -32256},
        {Law::ulaw, 0xFF, 0}, {Law::ulaw, 0x7F, 0},  {Law::ulaw, 0x80, 32124}, {Law::ulaw, 0x00, -32124},
    };
    for (const Case& c : cases) {
        zv::G711CodeBlock block;
        // The block is filled by hand here, so the flag is set to the value the compressors leave
        // in it.
        block.flag = 1;
        block.codes[0] = c.code;
        int16_t out = 0;
        if (c.law == Law::alaw) {
            zv::g711_alaw_expand(&block, 1, &out);
        } else {
            zv::g711_ulaw_expand(&block, 1, &out);
        }
        EXPECT_EQ(out, c.sample) << "code " << int{c.code};
    }
}

// ---------------------------------------------------------------- frames

bool is_alaw(int16_t type) { return type == 1 || type == 65; }
// The swapped types hold the codes of each sample pair in exchanged order, so sample i is found at
// payload byte i ^ 1.
bool is_swapped(int16_t type) { return type == 65 || type == 66; }
constexpr int16_t g711_types[] = {1, 2, 65, 66};

// Resets a record, encodes one frame and returns the whole buffer, including the sentinel bytes
// after the frame, so callers can check where writing stopped. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::vector<uint8_t> encode(int16_t type, const std::vector<int16_t>& samples, std::size_t buffer = 1024) {
    RecordBuffer record;
    EXPECT_EQ(HI_VOICE_EncReset(record.get(), type), 0);
    std::vector<uint8_t> frame(buffer, byte_sentinel);
    EXPECT_EQ(HI_VOICE_EncodeFrame(record.get(), samples.data(), frame.data(), static_cast<int16_t>(samples.size())),
              0);
    EXPECT_TRUE(record.untouched_from(2)) << "G.711 keeps no fields";
    return frame;
}

TEST(G711Frame, ZeroAndMinusOne) {
    struct Case {
        int16_t type;
        std::array<uint8_t, 6> bytes;
    };
    // Byte 2 of the header counts 16-bit words, so two one-byte codes give 1. The swapped types
    // put the code of -1 before the code of 0.
    const Case cases[] = {{1, {0x00, 0x01, 0x01, 0x00, 0xD5, 0x55}},
                          {65, {0x00, 0x01, 0x01, 0x00, 0x55, 0xD5}},
                          {2, {0x00, 0x01, 0x01, 0x00, 0xFF, 0x7E}},
                          {66, {0x00, 0x01, 0x01, 0x00, 0x7E, 0xFF}}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = encode(c.type, {0, -1});
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), frame.begin())) << "type " << c.type;
        EXPECT_EQ(frame[6], byte_sentinel);
    }
}

// A lone sample is an odd last sample and is dropped, which leaves a word count of 0 and no
// payload byte behind the four header bytes.
TEST(G711Frame, OneSampleGivesTheBareHeader) {
    for (int16_t type : g711_types) {
        const std::vector<uint8_t> frame = encode(type, {1234});
        EXPECT_EQ(frame[0], 0x00);
        EXPECT_EQ(frame[1], 0x01);
        EXPECT_EQ(frame[2], 0x00);
        EXPECT_EQ(frame[3], 0x00);
        EXPECT_EQ(frame[4], byte_sentinel) << "type " << type;
    }
}

TEST(G711Frame, OddLastSampleIsNotCarried) {
    for (int n : {321, 481}) {
        std::vector<int16_t> samples = random_samples(static_cast<std::size_t>(n), 17);
        for (int16_t type : g711_types) {
            const std::vector<uint8_t> frame = encode(type, samples);
            // Inverting every bit also flips the sign, so the sample's code would surely change if
            // it were carried. The comparison below covers the full buffers, sentinel tail
            // included.
            samples.back() = static_cast<int16_t>(~samples.back());
            const std::vector<uint8_t> changed_last = encode(type, samples);
            EXPECT_EQ(frame[2], (n - 1) / 2);
            EXPECT_EQ(frame, changed_last) << "type " << type << ", n " << n;
        }
    }
}

// Every input, through the public encoder in frames of 480, lands in the
// payload byte its type prescribes with the rule's code.
TEST(G711Frame, EveryInputThroughEveryForm) {
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);
    for (int16_t type : g711_types) {
        for (std::size_t start = 0; start < all.size(); start += 480) {
            // After 136 full frames the last chunk has 65536 - 65280 = 256 samples. That is an
            // even number, so no input is lost to the rule about odd last samples.
            const std::size_t n = std::min<std::size_t>(480, all.size() - start);
            const std::vector<int16_t> chunk(all.begin() + static_cast<std::ptrdiff_t>(start),
                                             all.begin() + static_cast<std::ptrdiff_t>(start + n));
            const std::vector<uint8_t> frame = encode(type, chunk);
            ASSERT_EQ(frame[2], n / 2);
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t expected = is_alaw(type) ? reference_alaw(chunk[i]) : reference_ulaw(chunk[i]);
                // The payload starts at byte 4. In a swapped frame sample 0 is therefore at byte 5
                // and sample 1 at byte 4.
                const std::size_t byte = 4 + (is_swapped(type) ? (i ^ 1) : i);
                ASSERT_EQ(frame[byte], expected) << "type " << type << ", x " << chunk[i];
            }
        }
    }
}

TEST(G711Frame, DecodeExpandsEveryCodeInItsPlace) {
    // 160 words holding every code once and then 64 more.
    std::vector<uint8_t> frame = make_frame(160);
    // Because 7 is odd, i * 7 + 3 runs through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < 320; ++i) frame[4 + i] = static_cast<uint8_t>(i * 7 + 3);
    for (int16_t type : g711_types) {
        RecordBuffer record;
        HI_VOICE_DecReset(record.get(), type);
        std::vector<int16_t> samples(HI_VOICE_MAX_SAMPLES, sample_sentinel);
        int16_t count = 0;
        ASSERT_EQ(HI_VOICE_DecodeFrame(record.get(), frame.data(), samples.data(), &count), 0);
        ASSERT_EQ(count, 320);
        const auto& table = is_alaw(type) ? zv::g711_alaw_expand_table : zv::g711_ulaw_expand_table;
        for (std::size_t i = 0; i < 320; ++i) {
            const uint8_t code = frame[4 + (is_swapped(type) ? (i ^ 1) : i)];
            ASSERT_EQ(samples[i], table[code]) << "type " << type << ", sample " << i;
        }
        // The sample just after the reported count must still hold the sentinel, so the decoder
        // wrote no further than it said.
        EXPECT_EQ(samples[320], sample_sentinel);
        EXPECT_TRUE(record.untouched_from(2));
    }
}

TEST(G711Frame, SwappedFormExchangesEachSamplePairInPlace) {
    const std::vector<uint8_t> frame = encode(VOICE_TYPE_G711U, random_samples(320, 9), 324);
    int16_t plain[320], swapped[320];
    int16_t count = 0;
    RecordBuffer a, b;
    HI_VOICE_DecReset(a.get(), VOICE_TYPE_G711U);
    HI_VOICE_DecReset(b.get(), VOICE_TYPE_G711U_SWAP);
    // Both decoders read this one copy, so the comparison also relies on the first call leaving
    // the payload as it was.
    std::vector<uint8_t> copy = frame;
    ASSERT_EQ(HI_VOICE_DecodeFrame(a.get(), copy.data(), plain, &count), 0);
    ASSERT_EQ(HI_VOICE_DecodeFrame(b.get(), copy.data(), swapped, &count), 0);
    ASSERT_EQ(count, 320);
    for (int i = 0; i < 320; ++i) EXPECT_EQ(swapped[i], plain[i ^ 1]) << i;
}

TEST(G711Frame, RoundTripMatchesCompressThenExpand) {
    const std::vector<int16_t> samples = random_samples(480, 44);
    for (int16_t type : g711_types) {
        std::vector<uint8_t> frame = encode(type, samples, 964);
        RecordBuffer record;
        HI_VOICE_DecReset(record.get(), type);
        int16_t out[HI_VOICE_MAX_SAMPLES];
        int16_t count = 0;
        ASSERT_EQ(HI_VOICE_DecodeFrame(record.get(), frame.data(), out, &count), 0);
        ASSERT_EQ(count, 480);
        // The expected value needs no i ^ 1 for the swapped types, since the exchange made by the
        // encoder is undone by the decoder.
        for (int i = 0; i < 480; ++i) {
            const int16_t expected = is_alaw(type) ? zv::g711_alaw_expand_table[reference_alaw(samples[i])]
                                                   : zv::g711_ulaw_expand_table[reference_ulaw(samples[i])];
            ASSERT_EQ(out[i], expected) << "type " << type << ", sample " << i;
        }
    }
}

}  // namespace
