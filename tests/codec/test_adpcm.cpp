// IMA ADPCM: the coder against a plain reference over long signals, the three
// frame forms, the state they carry, and damaged step indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "adpcm.h"
#include "codec_test_support.h"
#include "hi_voice.h"
#include "speech_signal.h"

namespace {

using namespace zv::test;

// ---------------------------------------------------------------- reference coder

// The recommended practice's tables and coder, written the plain way.
constexpr int step_table[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// The sign bit does not matter here, so entries 8 to 15 repeat 0 to 7. Magnitudes 0 to 3 lower the
// index by one, and 4 to 7 raise it by 2, 4, 6 or 8, so the step grows much faster than it
// shrinks.
constexpr int index_table[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Both fields are plain int so that a sum can leave the 16-bit or table range before update()
// limits it. A new object equals a reset coder.
struct Reference {
    int predictor = 0;
    int index = 0;

    // Shared by both directions. The caller passes the step because it belongs to the index as it
    // was before this code moves it. With step 16 and code 5 the change is 2 + 16 + 4 = 22, and
    // the index rises by 4.
    int update(int code, int step) {
        // This eighth of a step is added whatever the code, so code 0 still moves the predictor
        // once the step is 8 or more. At step 7 it is 0, which lets silence rest at exactly 0.
        int vpdiff = step >> 3;
        if (code & 4) vpdiff += step;
        if (code & 2) vpdiff += step >> 1;
        if (code & 1) vpdiff += step >> 2;
        predictor += (code & 8) ? -vpdiff : vpdiff;
        // The limited value is what gets stored, so the next difference is taken from it and not
        // from the raw sum.
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        index += index_table[code];
        // Keeps the index within 0 to 88, which makes the unchecked step_table lookup of the next
        // encode() or decode() valid.
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        return predictor;
    }

    // Quantises the difference by trying the step, its half and its quarter in turn. Sample -20 at
    // predictor 0 and index 8 has step 16: sign 8, 20 >= 16 sets 4 and leaves 4, 4 < 8 sets
    // nothing, 4 >= 4 sets 1. The code is 13, the predictor becomes -22 and the index 12.
    int encode(int sample) {
        const int step = step_table[index];
        int diff = sample - predictor;
        int code = 0;
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        // A separate copy is halved because update() below needs the full step.
        int s = step;
        if (diff >= s) {
            code |= 4;
            diff -= s;
        }
        s >>= 1;
        if (diff >= s) {
            code |= 2;
            diff -= s;
        }
        s >>= 1;
        if (diff >= s) code |= 1;
        // The encoder follows its own code the way a decoder would, so the next difference is
        // measured from the decoder's predictor and quantising errors do not pile up between the
        // two.
        update(code, step);
        return code;
    }

    int decode(int code) { return update(code, step_table[index]); }
};

// Packs two codes to a byte, the earlier one in the high nibble. Codes 7, 7, 3 become 0x77, 0x30:
// the size rounds up and the zeroed buffer supplies the unused low nibble. The coder state stays
// in r, so a later call continues the stream.
std::vector<uint8_t> reference_encode(const std::vector<int16_t>& samples, Reference& r) {
    std::vector<uint8_t> codes((samples.size() + 1) / 2, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int code = r.encode(samples[i]);
        codes[i / 2] = static_cast<uint8_t>(codes[i / 2] | (i % 2 == 0 ? code << 4 : code));
    }
    return codes;
}

void expect_state(const zv::AdpcmState& s, const Reference& r, const std::string& where) {
    EXPECT_EQ(s.predictor, r.predictor) << where;
    EXPECT_EQ(s.step_index, r.index) << where;
}

// Signals that reach every corner: speech, full-scale noise and square waves
// (the predictor limits), a slow sine, silence and alternating extremes.
std::vector<std::pair<std::string, std::vector<int16_t>>> test_signals(std::size_t n) {
    std::vector<std::pair<std::string, std::vector<int16_t>>> signals;
    signals.emplace_back("speech", zv::speech_like_signal(n, 5));
    signals.emplace_back("noise", random_samples(n, 6));
    std::vector<int16_t> square(n), sine(n), silence(n, 0), alternating(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Starts at the low extreme and flips every 40 samples, long enough for the step to grow
        // and the predictor to run into its limits.
        square[i] = (i / 40) % 2 ? int16_t{32767} : int16_t{-32768};
        // One period is about 628 samples, since 2 pi / 0.01 is 628.3. Rounding keeps the peak at
        // 32767, so the cast cannot overflow.
        sine[i] = static_cast<int16_t>(std::lround(32767.0 * std::sin(static_cast<double>(i) * 0.01)));
        alternating[i] = i % 2 ? int16_t{32767} : int16_t{-32768};
    }
    signals.emplace_back("square", square);
    signals.emplace_back("sine", sine);
    signals.emplace_back("silence", silence);
    signals.emplace_back("alternating", alternating);
    return signals;
}

// ---------------------------------------------------------------- the coder

TEST(AdpcmCoder, StepSizesAtTheTableEnds) {
    // A type 3 frame sets predictor and step index; its first code 0x4 adds
    // S + (S >> 3), which shows the step size the decoder took.
    struct Case {
        uint8_t index;
        int16_t predictor;
        int16_t first_sample;
    };
    // Index 9 has step 17, and 17 >> 3 is 2, hence 19. The large steps start from -16384 because
    // from 0 the sums for 87 and 88 would pass 32767 and be limited, hiding the step: 32767 + 4095
    // is 36862.
    const Case cases[] = {{0, 0, 7},
                          {9, 0, 17 + 2},
                          {86, -16384, -16384 + 27086 + 3385},
                          {87, -16384, -16384 + 29794 + 3724},
                          {88, -16384, -16384 + 32767 + 4095}};
    for (const Case& c : cases) {
        // Three payload words follow the 4-byte frame head: predictor, step index and one word of
        // four codes. That is why the codes start at byte 8 and the count must be 4.
        std::vector<uint8_t> frame = make_frame(3);
        // Payload words go low byte first, so -16384, which is 0xC000, is stored as 0x00, 0xC0.
        frame[4] = static_cast<uint8_t>(c.predictor & 0xFF);
        frame[5] = static_cast<uint8_t>((c.predictor >> 8) & 0xFF);
        frame[6] = c.index;
        frame[7] = 0;
        frame[8] = 0x40;
        RecordBuffer record;
        HI_VOICE_DecReset(record.get(), VOICE_TYPE_ADPCM);
        int16_t samples[4];
        int16_t count = 0;
        ASSERT_EQ(HI_VOICE_DecodeFrame(record.get(), frame.data(), samples, &count), 0);
        ASSERT_EQ(count, 4);
        EXPECT_EQ(samples[0], c.first_sample) << "index " << int{c.index};
    }
}

TEST(AdpcmCoder, HandWorkedSamples) {
    // From a reset, 1000: S = 7, all three bits, E = 0 + 7 + 3 + 1 = 11, index 8.
    // Then 1000 again: S = 16, d = 989, all bits, E = 2 + 16 + 8 + 4 = 30, index 16.
    zv::AdpcmState state;
    zv::adpcm_state_reset(&state);
    const int16_t samples[2] = {1000, 1000};
    uint8_t code = 0;
    zv::adpcm_encode(samples, &code, 2, &state);
    // Both samples give code 7, the first in the high nibble. The predictor then stands at 11 + 30
    // = 41, and the index has risen by 8 twice.
    EXPECT_EQ(code, 0x77);
    EXPECT_EQ(state.predictor, 41);
    EXPECT_EQ(state.step_index, 16);

    // Encoding left the state at 41 and 16. Decoding must begin where the encoder began, or
    // neither the step nor the predictor would fit the codes.
    zv::adpcm_state_reset(&state);
    int16_t decoded[2] = {0, 0};
    zv::adpcm_decode(&code, decoded, 2, &state);
    EXPECT_EQ(decoded[0], 11);
    EXPECT_EQ(decoded[1], 41);
    EXPECT_EQ(state.step_index, 16);
}

TEST(AdpcmCoder, EncoderMatchesTheReferenceOnEverySignal) {
    // Odd block lengths too: the state runs on across blocks, and an odd last
    // code leaves the low nibble 0.
    const int blocks[] = {1, 2, 3, 320, 7, 481, 64, 5};
    for (const auto& [name, signal] : test_signals(100000)) {
        zv::AdpcmState state;
        zv::adpcm_state_reset(&state);
        Reference reference;
        std::size_t pos = 0;
        // The eight lengths add up to 883, so the list is run through 113 times, and the remaining
        // 221 samples become blocks of 1, 2, 3 and a 320 cut down to 215. The modulo picks the
        // length and the min keeps the last block inside the signal.
        for (int b = 0; pos < signal.size(); ++b) {
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(blocks[b % 8]), signal.size() - pos);
            const std::vector<int16_t> block(signal.begin() + static_cast<std::ptrdiff_t>(pos),
                                             signal.begin() + static_cast<std::ptrdiff_t>(pos + n));
            // One byte more than the codes need, so that a write past the end shows up in the
            // sentinel.
            std::vector<uint8_t> codes((n + 1) / 2 + 1, byte_sentinel);
            zv::adpcm_encode(block.data(), codes.data(), static_cast<int>(n), &state);
            const std::vector<uint8_t> expected = reference_encode(block, reference);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), codes.begin())) << name << " at " << pos;
            ASSERT_EQ(codes.back(), byte_sentinel) << name << ": wrote past the codes";
            // Checked after each block, because a wrong state may not change the codes until some
            // blocks later.
            expect_state(state, reference, name + " at " + std::to_string(pos));
            pos += n;
        }
    }
}

TEST(AdpcmCoder, DecoderMatchesTheReferenceOnEncodedAndRandomCodes) {
    auto signals = test_signals(100000);
    std::vector<int16_t> random_codes = random_samples(100000, 77);
    signals.emplace_back("random codes", random_codes);
    // Each code 7 raises the index by 8, so it reaches 88 after eleven codes. From there the
    // predictor is soon held at its upper limit.
    std::vector<int16_t> max_codes(100000, 0x77);  // every code 7: the step index pinned at 88
    signals.emplace_back("largest codes", max_codes);
    for (const auto& [name, signal] : signals) {
        // Encoded signals decode their own codes; the last two are code bytes already.
        std::vector<uint8_t> codes;
        if (name == "random codes" || name == "largest codes") {
            // Each byte yields two samples, so half the entries are enough for 100000 decoded
            // samples. The cast keeps the low byte of each 16-bit value.
            for (std::size_t i = 0; i < signal.size() / 2; ++i) codes.push_back(static_cast<uint8_t>(signal[i]));
        } else {
            // The codes come from the reference encoder, so a failure here points at the decoder
            // and not at the library's encoder.
            Reference encoder;
            codes = reference_encode(signal, encoder);
        }
        zv::AdpcmState state;
        zv::adpcm_state_reset(&state);
        Reference reference;
        std::vector<int16_t> decoded(codes.size() * 2 + 1, sample_sentinel);
        zv::adpcm_decode(codes.data(), decoded.data(), static_cast<int>(codes.size() * 2), &state);
        for (std::size_t i = 0; i < codes.size() * 2; ++i) {
            // Takes the nibbles in the order reference_encode packs them, high one first.
            const int code = i % 2 == 0 ? codes[i / 2] >> 4 : codes[i / 2] & 0x0F;
            ASSERT_EQ(decoded[i], reference.decode(code)) << name << ", sample " << i;
        }
        EXPECT_EQ(decoded.back(), sample_sentinel);
        expect_state(state, reference, name);
    }
}

// Three codes are 7, 3 and 5; the F must be left alone. By the reference arithmetic the samples
// run 11, 25, 43. Both states start equal, so the third sample has to be the same whether or not a
// fourth code follows.
TEST(AdpcmCoder, OddCountDecodesTheHighNibbleLast) {
    const uint8_t codes[2] = {0x73, 0x5F};
    int16_t three[4] = {0, 0, 0, sample_sentinel};
    int16_t four[4];
    zv::AdpcmState a{0, 0}, b{0, 0};
    zv::adpcm_decode(codes, three, 3, &a);
    zv::adpcm_decode(codes, four, 4, &b);
    EXPECT_EQ(three[2], four[2]);
    EXPECT_EQ(three[3], sample_sentinel);
}

// The count is 4, so the fifth byte, 0x34, stands behind the range and must come back unchanged.
TEST(AdpcmCoder, SwapNibblesExchangesOnlyTheGivenBytes) {
    uint8_t bytes[5] = {0x12, 0xAB, 0x00, 0xF0, 0x34};
    zv::adpcm_swap_nibbles(bytes, 4);
    const uint8_t expected[5] = {0x21, 0xBA, 0x00, 0x0F, 0x34};
    EXPECT_TRUE(std::equal(bytes, bytes + 5, expected));
}

// ---------------------------------------------------------------- frames

struct Codec {
    RecordBuffer record;
    // The same record serves encode() and decode(), and this one reset prepares it for both.
    // EXPECT is used here and in the two value-returning methods because an ASSERT returns without
    // a value, which neither a constructor nor those methods allow.
    explicit Codec(int16_t type) { EXPECT_EQ(HI_VOICE_EncReset(record.get(), type), 0); }

    // Byte 2 of the frame holds the payload length in 16-bit words. The oversized buffer is cut to
    // the size that count gives, so comparing two frames also compares their lengths.
    std::vector<uint8_t> encode(const int16_t* samples, int n) {
        std::vector<uint8_t> frame(1024, byte_sentinel);
        EXPECT_EQ(HI_VOICE_EncodeFrame(record.get(), samples, frame.data(), static_cast<int16_t>(n)), 0);
        frame.resize(frame_size(frame[2]));
        return frame;
    }
    // The frame is taken by value, so the decoder works on a private copy and cannot change the
    // caller's vector. The buffer has one sample beyond the maximum, which leaves room for the
    // sentinel check even on the longest frame.
    std::vector<int16_t> decode(std::vector<uint8_t> frame) {
        std::vector<int16_t> samples(HI_VOICE_MAX_SAMPLES + 1, sample_sentinel);
        int16_t count = -1;
        EXPECT_EQ(HI_VOICE_DecodeFrame(record.get(), frame.data(), samples.data(), &count), 0);
        EXPECT_EQ(samples[static_cast<std::size_t>(count)], sample_sentinel);
        samples.resize(static_cast<std::size_t>(count));
        return samples;
    }
    zv::AdpcmState state() { return zv::adpcm_load_record(record.get()); }
};

TEST(AdpcmFrame, SilenceAsRawCodes) {
    // Eight codes fill four bytes, hence the word count 2 in byte 2. With difference 0 and step 7
    // each code is 0 and 7 >> 3 adds nothing, so the decoder returns exact zeros.
    const std::vector<int16_t> silence(8, 0);
    Codec encoder(VOICE_TYPE_ADPCM_RAW);
    const std::vector<uint8_t> frame = encoder.encode(silence.data(), 8);
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    Codec decoder(VOICE_TYPE_ADPCM_RAW);
    EXPECT_EQ(decoder.decode(frame), silence);
}

TEST(AdpcmFrame, SizesAndCounts) {
    struct Case {
        int16_t type;
        int n;
        unsigned words;
        int decoded;
    };
    // Whole words only. Type 3 sends 2 + n / 4 words and decodes 4 * (words - 2) samples. Type 35
    // sends 2 + (n - 1) / 4 and decodes one more than that, the header sample: 320 gives 81 words
    // and 1 + 4 * 79 = 317. Type 67 sends n / 4 words, so 3 samples leave no payload at all.
    const Case cases[] = {
        {3, 320, 82, 320},  {35, 320, 81, 317},  {67, 320, 80, 320},  {67, 5, 1, 4},
        {67, 3, 0, 0},      {35, 1, 2, 1},       {35, 5, 3, 5},       {3, 1, 2, 0},
        {3, 481, 122, 480}, {35, 481, 122, 481}, {67, 481, 120, 480},
    };
    const std::vector<int16_t> samples = zv::speech_like_signal(481, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", n " + std::to_string(c.n));
        Codec encoder(c.type);
        const std::vector<uint8_t> frame = encoder.encode(samples.data(), c.n);
        EXPECT_EQ(frame[2], c.words);
        if (c.words == 0) continue;  // decoders refuse an empty payload
        Codec decoder(c.type);
        EXPECT_EQ(decoder.decode(frame).size(), static_cast<std::size_t>(c.decoded));
    }
}

TEST(AdpcmFrame, FifthRawCodeIsNotSentButAdvancesTheState) {
    // The last sample jumps far from the others, so its code moves predictor and index clearly and
    // a state that stopped after four codes would not match.
    const int16_t samples[5] = {100, 200, 300, 400, 5000};
    Codec encoder(VOICE_TYPE_ADPCM_RAW);
    const std::vector<uint8_t> frame = encoder.encode(samples, 5);
    // Four bytes of head and one word, which holds the first four codes. The fifth sits in
    // codes[2] and has no place in the frame.
    ASSERT_EQ(frame.size(), 6u);
    zv::AdpcmState state{0, 0};
    uint8_t codes[3];
    zv::adpcm_encode(samples, codes, 5, &state);
    EXPECT_EQ(frame[4], codes[0]);
    EXPECT_EQ(frame[5], codes[1]);
    EXPECT_EQ(encoder.state().predictor, state.predictor);
    EXPECT_EQ(encoder.state().step_index, state.step_index);
}

TEST(AdpcmFrame, OneSampleAsTypeImaCarriesItInTheHeader) {
    const int16_t sample = -12345;
    Codec encoder(VOICE_TYPE_ADPCM_IMA);
    const std::vector<uint8_t> frame = encoder.encode(&sample, 1);
    // -12345 is 0xCFC7, sent low byte first as C7 CF. The next word is the step index, 0 after a
    // reset. No codes follow, since only samples after the first are coded.
    EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x00, 0xC7, 0xCF, 0x00, 0x00}));
    Codec decoder(VOICE_TYPE_ADPCM_IMA);
    EXPECT_EQ(decoder.decode(frame), std::vector<int16_t>{sample});
}

TEST(AdpcmFrame, HeaderedAndRawFormsCarryTheSameCodes) {
    // Types 3 and 67 from equal states: the same codes in the same order; type
    // 3 adds the state it started from.
    const std::vector<int16_t> samples = zv::speech_like_signal(320 * 4, 9);
    Codec headered(VOICE_TYPE_ADPCM), raw(VOICE_TYPE_ADPCM_RAW);
    for (int f = 0; f < 4; ++f) {
        // Has to be read before encode(), which moves the state on; the frame header carries the
        // values from before its first code.
        const zv::AdpcmState before = headered.state();
        const std::vector<uint8_t> a = headered.encode(samples.data() + 320 * f, 320);
        const std::vector<uint8_t> b = raw.encode(samples.data() + 320 * f, 320);
        ASSERT_EQ(a.size(), b.size() + 4);
        EXPECT_EQ(word_at(a, 0), static_cast<uint16_t>(before.predictor));
        EXPECT_EQ(word_at(a, 1), static_cast<uint16_t>(before.step_index));
        // The codes start after the 4-byte head in the raw form, and after four more bytes of
        // predictor and step index in type 3.
        EXPECT_TRUE(std::equal(b.begin() + 4, b.end(), a.begin() + 8)) << "frame " << f;
    }
}

// Each frame starts with its first sample uncoded and codes the other n - 1. For n = 320 the 319
// codes fill 79 words, and the last three are not sent, yet they still count in the state, as the
// model shows.
TEST(AdpcmFrame, ImaFormRestartsFromItsFirstSampleWithNibblesExchanged) {
    // 321 and 9 samples fill their last code word; 320 leaves a half byte out.
    for (int n : {320, 321, 9}) {
        const std::vector<int16_t> samples = zv::speech_like_signal(static_cast<std::size_t>(n) * 3, 13);
        Codec ima(VOICE_TYPE_ADPCM_IMA);
        zv::AdpcmState model{0, 0};
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE("n " + std::to_string(n) + ", frame " + std::to_string(f));
            const int16_t* block = samples.data() + n * f;
            const std::vector<uint8_t> frame = ima.encode(block, n);
            const unsigned w = static_cast<unsigned>((n - 1) / 4 + 2);
            ASSERT_EQ(frame[2], w);
            EXPECT_EQ(word_at(frame, 0), static_cast<uint16_t>(block[0]));
            EXPECT_EQ(word_at(frame, 1), static_cast<uint16_t>(model.step_index)) << "step index runs on";
            // Only the predictor is replaced by the first sample. The step index stays as the
            // previous frame left it, so the model must live across frames.
            model.predictor = block[0];
            uint8_t codes[HI_VOICE_MAX_SAMPLES];
            zv::adpcm_encode(block + 1, codes, n - 1, &model);
            // Compares the bytes that fit whole words, 2 * 79 = 158 for n = 320. Codes beyond them
            // are checked only through the state below.
            for (unsigned k = 0; k < 2 * (w - 2); ++k) {
                const auto swapped = static_cast<uint8_t>((codes[k] << 4) | (codes[k] >> 4));
                ASSERT_EQ(frame[8 + k], swapped) << "byte " << k;
            }
            EXPECT_EQ(ima.state().predictor, model.predictor);
            EXPECT_EQ(ima.state().step_index, model.step_index);
        }
    }
}

TEST(AdpcmFrame, ImaDecodeLeavesTheCallersFrameAlone) {
    const std::vector<int16_t> samples = zv::speech_like_signal(320, 4);
    Codec encoder(VOICE_TYPE_ADPCM_IMA), decoder(VOICE_TYPE_ADPCM_IMA);
    const std::vector<uint8_t> frame = encoder.encode(samples.data(), 320);
    std::vector<uint8_t> copy = frame;
    const std::vector<int16_t> decoded = decoder.decode(copy);
    std::vector<uint8_t> in_place = frame;
    std::vector<int16_t> out(HI_VOICE_MAX_SAMPLES);
    int16_t count = 0;
    // Codec::decode copies its argument and would hide a changed input, so this part calls the
    // library directly on in_place. Undoing the nibble exchange inside the input would show up
    // here.
    RecordBuffer record;
    HI_VOICE_DecReset(record.get(), VOICE_TYPE_ADPCM_IMA);
    ASSERT_EQ(HI_VOICE_DecodeFrame(record.get(), in_place.data(), out.data(), &count), 0);
    EXPECT_EQ(in_place, frame);
    // Exact in spite of the lossy coder, because the first sample travels uncoded in the header.
    EXPECT_EQ(decoded[0], samples[0]);
}

// The header brings both predictor and step index, so what a decoder has seen before must not
// matter. The first pass in stream order supplies the expected samples.
TEST(AdpcmFrame, HeaderedFramesDecodeAloneAndInAnyOrder) {
    for (int16_t type : {int16_t{VOICE_TYPE_ADPCM}, int16_t{VOICE_TYPE_ADPCM_IMA}}) {
        const std::vector<int16_t> samples = zv::speech_like_signal(320 * 4, 21);
        Codec encoder(type), streaming(type);
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::vector<int16_t>> in_order;
        for (int f = 0; f < 4; ++f) {
            frames.push_back(encoder.encode(samples.data() + 320 * f, 320));
            in_order.push_back(streaming.decode(frames.back()));
        }
        // A decoder that has seen other frames, and a fresh one, agree.
        Codec used(type);
        // The results are dropped; these calls only leave a foreign state behind. In the order 3,
        // 0, 2, 1 no frame comes right after its predecessor.
        used.decode(frames[3]);
        used.decode(frames[0]);
        for (int f : {2, 1}) {
            Codec fresh(type);
            EXPECT_EQ(fresh.decode(frames[f]), in_order[f]) << "type " << type << ", frame " << f;
            EXPECT_EQ(used.decode(frames[f]), in_order[f]) << "type " << type << ", frame " << f;
        }
    }
}

// Raw frames carry no state, so the stream holds together only through the records. 320 is a
// multiple of 4, so no code is left out at a frame end and the six payloads of 160 bytes join into
// the 960 of one block.
TEST(AdpcmFrame, RawStreamEqualsOneLongBlock) {
    const std::vector<int16_t> samples = zv::speech_like_signal(320 * 6, 17);
    Codec encoder(VOICE_TYPE_ADPCM_RAW), decoder(VOICE_TYPE_ADPCM_RAW);
    std::vector<uint8_t> codes;
    std::vector<int16_t> decoded;
    for (int f = 0; f < 6; ++f) {
        const std::vector<uint8_t> frame = encoder.encode(samples.data() + 320 * f, 320);
        codes.insert(codes.end(), frame.begin() + 4, frame.end());
        const std::vector<int16_t> out = decoder.decode(frame);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    zv::AdpcmState state{0, 0};
    std::vector<uint8_t> expected_codes(960);
    zv::adpcm_encode(samples.data(), expected_codes.data(), 1920, &state);
    EXPECT_EQ(codes, expected_codes);
    zv::AdpcmState decode_state{0, 0};
    std::vector<int16_t> expected(1920);
    zv::adpcm_decode(expected_codes.data(), expected.data(), 1920, &decode_state);
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(decoder.state().predictor, decode_state.predictor);
}

TEST(AdpcmFrame, HeaderStepIndexOutsideTheTableIsLimited) {
    // Word 1's low byte, read as signed 8-bit; its high byte is ignored.
    struct Case {
        uint16_t word1;
        uint16_t same_as;
    };
    // 0x59 is 89 and 0x7F is 127, both limited to 88. 0x80, 0xC3 and 0xFF read as -128, -61 and -1
    // and become 0. The last two have valid low bytes, 0x34 and 0x58, under a high byte that must
    // not count.
    const Case cases[] = {{0x0059, 0x0058}, {0x007F, 0x0058}, {0x0080, 0x0000}, {0x00FF, 0x0000},
                          {0x00C3, 0x0000}, {0x1234, 0x0034}, {0xFF58, 0x0058}};
    for (int16_t type : {int16_t{VOICE_TYPE_ADPCM}, int16_t{VOICE_TYPE_ADPCM_IMA}}) {
        for (const Case& c : cases) {
            std::vector<uint8_t> odd = make_frame(122, 0x0100, c.word1);
            odd[6] = static_cast<uint8_t>(c.word1 & 0xFF);
            odd[7] = static_cast<uint8_t>(c.word1 >> 8);
            std::vector<uint8_t> plain = odd;
            plain[6] = static_cast<uint8_t>(c.same_as);
            plain[7] = 0;
            Codec a(type), b(type);
            EXPECT_EQ(a.decode(odd), b.decode(plain)) << "type " << type << std::hex << ", word 1 " << c.word1;
            // Equal samples alone would not show which index is left for the next call, so the
            // state is compared as well.
            EXPECT_EQ(a.state().step_index, b.state().step_index);
        }
    }
}

TEST(AdpcmFrame, DamagedRecordStepIndexIsLimited) {
    // A record whose step index byte was overwritten must not index outside
    // the step table; it codes as the nearest valid index.
    const std::vector<int16_t> samples = zv::speech_like_signal(320, 8);
    struct Case {
        uint8_t damaged, same_as;
    };
    // The same limits as for a header: 0x59 and 0x7F lie above 88, while 0x80 and 0xFF are
    // negative as signed 8-bit values.
    for (const Case& c : {Case{0x59, 88}, Case{0x7F, 88}, Case{0x80, 0}, Case{0xFF, 0}}) {
        for (int16_t type : {int16_t{3}, int16_t{35}, int16_t{67}}) {
            Codec damaged(type), valid(type);
            damaged.record.bytes()[4] = c.damaged;
            valid.record.bytes()[4] = c.same_as;
            // Types 3 and 35 also send the starting index in their header, so equal frames mean
            // that the limited value was sent and not the damaged one.
            EXPECT_EQ(damaged.encode(samples.data(), 320), valid.encode(samples.data(), 320))
                << "type " << type << ", index byte " << int{c.damaged};
            const std::vector<uint8_t> frame = make_frame(80);
            // The encode above has stored a new index in both records, so the damage is written
            // again before decoding.
            damaged.record.bytes()[4] = c.damaged;
            valid.record.bytes()[4] = c.same_as;
            // Only raw frames take their starting index from the record. The other two forms bring
            // it in the frame, so the damaged byte would not be put to use.
            if (type == 67) {
                EXPECT_EQ(damaged.decode(frame), valid.decode(frame));
            }
        }
    }
}

TEST(AdpcmFrame, RoundTripKeepsSpeechRecognisable) {
    // A sanity floor, far below what the coder reaches, that catches a coder
    // decoding its own frames into something else.
    const std::vector<int16_t> samples = zv::speech_like_signal(320 * 25, 2);
    for (int16_t type : {int16_t{3}, int16_t{35}, int16_t{67}}) {
        // One encoder and one decoder run through all 25 frames, because type 67 needs the state
        // carried from frame to frame.
        Codec encoder(type), decoder(type);
        double signal = 0, error = 0;
        for (int f = 0; f < 25; ++f) {
            const int16_t* block = samples.data() + 320 * f;
            const std::vector<int16_t> out = decoder.decode(encoder.encode(block, 320));
            // The loop follows the decoded length, since type 35 returns 317 samples for a block
            // of 320.
            for (std::size_t i = 0; i < out.size(); ++i) {
                const double s = block[i];
                const double e = s - out[i];
                signal += s * s;
                error += e * e;
            }
        }
        // 15 dB means signal energy about 32 times the error energy. The sums cover all frames, so
        // a quiet frame with a poor ratio does not fail the test by itself.
        EXPECT_GT(10.0 * std::log10(signal / error), 15.0) << "type " << type;
    }
}

}  // namespace
