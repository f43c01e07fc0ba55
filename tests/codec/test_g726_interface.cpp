// G.726 through the public codec functions only: the two code orders of the
// bit-stream types, the frame arithmetic of each rate, the word-packed type,
// transcoding from it, and long seeded runs for the sanitizers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "hi_voice.h"
#include "speech_signal.h"

namespace {

using namespace zv::test;

constexpr int16_t msb_first_types[] = {36, 37, 38, 39};
constexpr int16_t g726_types[] = {4, 5, 6, 7, 36, 37, 38, 39, 68};

// 1 kHz at 8000 Hz, two periods.
constexpr int16_t tone_1khz[16] = {0, 5657, 8000, 5657, 0, -5657, -8000, -5657,
                                   0, 5657, 8000, 5657, 0, -5657, -8000, -5657};

std::vector<int16_t> repeated_tone(std::size_t n) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = tone_1khz[i % 16];
    return out;
}

// One stream direction: a record reset for a type, kept in a sentinel block.
class Coder {
public:
    explicit Coder(int16_t type) : type_(type) { EXPECT_EQ(HI_VOICE_EncReset(record_.get(), type), 0); }

    // Encodes n samples; the frame comes back at its own size.
    std::vector<uint8_t> encode(const int16_t* samples, int n) {
        std::vector<uint8_t> buffer(HI_VOICE_MAX_FRAME_BYTES + 16, byte_sentinel);
        EXPECT_EQ(HI_VOICE_EncodeFrame(record_.get(), samples, buffer.data(), static_cast<int16_t>(n)), 0)
            << "type " << type_ << ", n " << n;
        buffer.resize(frame_size(buffer[2]));
        return buffer;
    }

    // Decodes the caller's frame in place; the samples come back at their count.
    std::vector<int16_t> decode(std::vector<uint8_t>& frame) {
        std::vector<int16_t> samples(HI_VOICE_MAX_SAMPLES + 1, sample_sentinel);
        int16_t count = -1;
        EXPECT_EQ(HI_VOICE_DecodeFrame(record_.get(), frame.data(), samples.data(), &count), 0)
            << "type " << type_ << ", w " << int{frame[2]};
        samples.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return samples;
    }

    // The codec fields, without the type field.
    std::vector<unsigned char> fields() const {
        const std::vector<unsigned char> all = record_.snapshot();
        return {all.begin() + 2, all.begin() + record_bytes_of(type_)};
    }

    bool nothing_beyond_the_record() const {
        return record_.untouched_from(static_cast<std::size_t>(record_bytes_of(type_)));
    }

private:
    int16_t type_;
    RecordBuffer record_;
};

// ---------------------------------------------------------------- code order

TEST(G726Interface, EncodedMsbFirstFramesCarryThePartnerCodesInTheOtherOrder) {
    struct Case {
        int16_t type;
        int n;
        unsigned w;
        bool rewritten;  // only a whole number of codes is rewritten
    };
    const Case cases[] = {
        {36, 16, 2, true},    {36, 9, 1, true},     {36, 320, 40, true}, {36, 481, 60, true},  {37, 16, 3, true},
        {37, 32, 6, true},    {37, 24, 4, false},   {37, 11, 2, false},  {37, 100, 18, true},  {37, 320, 60, true},
        {37, 481, 90, true},  {38, 5, 1, true},     {38, 320, 80, true}, {38, 481, 120, true}, {39, 16, 5, true},
        {39, 32, 10, true},   {39, 24, 7, false},   {39, 40, 12, false}, {39, 13, 4, false},   {39, 48, 15, true},
        {39, 320, 100, true}, {39, 481, 150, true},
    };
    const std::vector<int16_t> samples = zv::speech_like_signal(HI_VOICE_MAX_SAMPLES, 41);
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", n " + std::to_string(c.n));
        const int bits = g726_code_bits(c.type);
        Coder msb(c.type), lsb(g726_lsb_partner(c.type));
        const std::vector<uint8_t> msb_frame = msb.encode(samples.data(), c.n);
        const std::vector<uint8_t> lsb_frame = lsb.encode(samples.data(), c.n);
        ASSERT_EQ(msb_frame[2], c.w);
        ASSERT_EQ(lsb_frame[2], c.w);
        const std::vector<uint8_t> reordered = with_code_order(lsb_frame, bits, true);
        if (c.rewritten) {
            EXPECT_EQ(msb_frame, reordered);
        } else {
            // Any reordering would show: these bits read as other codes MSB-first.
            ASSERT_NE(unpack_codes(lsb_frame.data() + 4, 2 * c.w, bits, true),
                      unpack_codes(lsb_frame.data() + 4, 2 * c.w, bits, false));
            EXPECT_EQ(msb_frame, lsb_frame) << "a payload of incomplete codes must stay LSB-first";
        }
        EXPECT_EQ(msb.fields(), lsb.fields()) << "the same codes from the same state";
    }
}

// The worked example of each rate, five times over (80 codes): an MSB-first
// frame decodes as its LSB-first twin and is left in the caller's buffer in
// LSB-first order.
TEST(G726Interface, DecodingAnMsbFirstFrameLeavesItLsbFirst) {
    struct Worked {
        int16_t type;
        std::vector<uint8_t> lsb, msb;
    };
    const Worked examples[] = {
        {36, {0x54, 0xA5, 0xAA, 0x55}, {0x15, 0x5A, 0xAA, 0x55}},
        {37, {0xDF, 0xB6, 0x91, 0x24, 0xBB, 0x2D}, {0xED, 0xB6, 0xE4, 0x92, 0x56, 0xD9}},
        {38, {0x7F, 0x77, 0x77, 0x88, 0x88, 0xFC, 0x52, 0x45}, {0xF7, 0x77, 0x77, 0x88, 0x88, 0xCF, 0x25, 0x54}},
        {39,
         {0xFF, 0xBD, 0xF7, 0x1E, 0x84, 0x10, 0x42, 0x8E, 0x94, 0x4A},
         {0xFB, 0xDE, 0xF7, 0xBE, 0x10, 0x84, 0x21, 0xC4, 0x29, 0x49}},
    };
    auto frame_of = [](const std::vector<uint8_t>& block) {
        const auto w = static_cast<uint8_t>(5 * block.size() / 2);
        std::vector<uint8_t> frame = {0x00, 0x01, w, 0x00};
        for (int k = 0; k < 5; ++k) frame.insert(frame.end(), block.begin(), block.end());
        return frame;
    };
    for (const Worked& e : examples) {
        SCOPED_TRACE("type " + std::to_string(e.type));
        std::vector<uint8_t> frame = frame_of(e.msb);
        std::vector<uint8_t> lsb_frame = frame_of(e.lsb);
        Coder msb(e.type), lsb(g726_lsb_partner(e.type));
        const std::vector<int16_t> decoded = msb.decode(frame);
        ASSERT_EQ(decoded.size(), 80u);
        EXPECT_EQ(frame, lsb_frame);
        EXPECT_EQ(decoded, lsb.decode(lsb_frame));
        EXPECT_EQ(msb.fields(), lsb.fields());
    }
}

// The bit-stream pairs fed the same speech give the same samples, each decoded
// with its own type; the decoded MSB-first buffers end up equal to the
// LSB-first frames, so decoding one of them again gives other samples.
TEST(G726Interface, MsbFirstStreamsDecodeLikeTheirPartners) {
    constexpr int frame_count = 10;
    const std::vector<int16_t> speech = zv::speech_like_signal(320 * frame_count, 43);
    for (int16_t type : msb_first_types) {
        SCOPED_TRACE("type " + std::to_string(type));
        Coder msb_enc(type), msb_dec(type);
        Coder lsb_enc(g726_lsb_partner(type)), lsb_dec(g726_lsb_partner(type));
        for (int f = 0; f < frame_count; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            std::vector<uint8_t> msb_frame = msb_enc.encode(speech.data() + 320 * f, 320);
            std::vector<uint8_t> lsb_frame = lsb_enc.encode(speech.data() + 320 * f, 320);
            ASSERT_NE(msb_frame, lsb_frame);
            const std::vector<int16_t> from_msb = msb_dec.decode(msb_frame);
            ASSERT_EQ(from_msb.size(), 320u);
            EXPECT_EQ(from_msb, lsb_dec.decode(lsb_frame));
            EXPECT_EQ(msb_frame, lsb_frame);
            if (f == 0) {
                // The same buffer again, from a reset as the first time.
                Coder again(type);
                EXPECT_NE(again.decode(msb_frame), from_msb);
            }
        }
        EXPECT_EQ(msb_dec.fields(), lsb_dec.fields());
        EXPECT_EQ(msb_enc.fields(), msb_dec.fields()) << "encoder and decoder in step";
    }
}

// ---------------------------------------------------------------- frame arithmetic

TEST(G726Interface, DecodeLengthsAtTheEdges) {
    struct Case {
        int16_t type;
        unsigned w;
        int count;  // -1: refused
    };
    const Case cases[] = {
        {4, 10, 80},   {4, 60, 480}, {4, 61, -1},   {36, 10, 80}, {5, 15, 80},   {5, 16, -1},
        {5, 60, 320},  {5, 61, -1},  {37, 90, 480}, {37, 91, -1}, {6, 20, 80},   {6, 120, 480},
        {38, 121, -1}, {38, 30, -1}, {7, 25, 80},   {7, 26, -1},  {7, 100, 320}, {39, 150, 480},
        {39, 151, -1}, {68, 10, 80}, {68, 60, 480}, {68, 61, -1}, {68, 5, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", w " + std::to_string(c.w));
        RecordBuffer record;
        HI_VOICE_DecReset(record.get(), c.type);
        std::vector<uint8_t> frame = make_frame(c.w, 0x0100, c.w);
        int16_t samples[HI_VOICE_MAX_SAMPLES];
        int16_t count = -1;
        const int32_t rc = HI_VOICE_DecodeFrame(record.get(), frame.data(), samples, &count);
        EXPECT_EQ(rc, c.count < 0 ? HI_ERR_VOICE_DEC_FRAMESIZE : 0);
        EXPECT_EQ(count, c.count < 0 ? 0 : c.count);
    }
}

// An odd last sample of the bit-stream types is not encoded and does not reach
// the state. The codes beyond the w words are not sent, although the state has
// run over them (the word-packed type encodes every sample).
TEST(G726Interface, EncodeCountsAndWhatReachesTheState) {
    struct Case {
        int16_t type;
        int n;
        unsigned w;
        int frame_as;        // the count whose frame n gives (when its w is the same)
        bool state_runs_on;  // the state has gone past the frame_as record
    };
    const Case cases[] = {
        {6, 5, 1, 4, false},        {38, 5, 1, 4, false},       {4, 481, 60, 480, false},  {5, 481, 90, 480, false},
        {6, 481, 120, 480, false},  {7, 481, 150, 480, false},  {36, 481, 60, 480, false}, {37, 481, 90, 480, false},
        {38, 481, 120, 480, false}, {39, 481, 150, 480, false}, {7, 3, 0, 2, false},       {5, 1, 0, 0, false},
        {4, 7, 0, 6, false},        {5, 11, 2, 10, false},      {6, 4, 1, 4, false},       {68, 481, 60, 480, true},
        {68, 15, 1, 8, true},       {68, 16, 2, 16, false},
    };
    const std::vector<int16_t> samples = zv::speech_like_signal(HI_VOICE_MAX_SAMPLES, 47);
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", n " + std::to_string(c.n));
        // A loud last sample: had it been encoded, the state would show it.
        std::vector<int16_t> input = samples;
        input[static_cast<std::size_t>(c.n - 1)] = 20000;
        Coder coder(c.type), reference(c.type);
        const std::vector<uint8_t> frame = coder.encode(input.data(), c.n);
        EXPECT_EQ(frame[2], c.w);
        if (c.frame_as > 0) {
            const std::vector<uint8_t> reference_frame = reference.encode(input.data(), c.frame_as);
            if (reference_frame[2] == c.w) {
                EXPECT_EQ(frame, reference_frame);
            }
        } else {
            EXPECT_EQ(frame, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
        }
        if (c.state_runs_on) {
            EXPECT_NE(coder.fields(), reference.fields());
        } else {
            EXPECT_EQ(coder.fields(), reference.fields());
        }
    }
}

// ---------------------------------------------------------------- word-packed type

// Code k of a word-packed frame: word k / 8, bits 15 - 2j and 14 - 2j.
std::vector<int> word_packed_codes(const std::vector<uint8_t>& frame) {
    std::vector<int> codes;
    for (unsigned k = 0; k < frame[2]; ++k) {
        const uint16_t word = word_at(frame, k);
        for (int j = 0; j < 8; ++j) codes.push_back((word >> (14 - 2 * j)) & 3);
    }
    return codes;
}

// A damaged record whose code width disagrees with its type decodes as its
// type says: exactly the type's sample count, into a buffer of exactly that
// size (AddressSanitizer catches a write beyond it).
TEST(G726Interface, DamagedCodeWidthInTheRecordCannotOverrunTheSamples) {
    constexpr std::size_t code_bits_byte = 8;  // state field 1, behind the type and padding
    for (int16_t type : std::array<int16_t, 3>{VOICE_TYPE_G726_40, VOICE_TYPE_G726_40_MSB, VOICE_TYPE_G726_24}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const int bits = type == VOICE_TYPE_G726_24 ? 3 : 5;
        const unsigned w = static_cast<unsigned>(480 * bits / 16);
        VoiceCodecState record;
        ASSERT_EQ(HI_VOICE_DecReset(&record, type), 0);
        const int32_t narrow = 2;
        std::memcpy(record.bytes + code_bits_byte, &narrow, sizeof narrow);
        std::vector<uint8_t> frame = make_frame(w, 0x0100, 7);
        std::vector<int16_t> samples(480);
        int16_t count = 0;
        ASSERT_EQ(HI_VOICE_DecodeFrame(&record, frame.data(), samples.data(), &count), 0);
        EXPECT_EQ(count, 480);

        // Encoding through such a record writes the type's frame length too.
        std::memcpy(record.bytes + code_bits_byte, &narrow, sizeof narrow);
        std::vector<int16_t> pcm(480, 1000);
        std::vector<uint8_t> out(frame_size(w));
        ASSERT_EQ(HI_VOICE_EncodeFrame(&record, pcm.data(), out.data(), 480), 0);
        EXPECT_EQ(out[2], w);
    }
}

TEST(G726WordInterface, SilenceFrames) {
    const std::vector<int16_t> silence(20, 0);
    for (int n : {16, 20}) {
        SCOPED_TRACE(n);
        RecordBuffer record;
        ASSERT_EQ(HI_VOICE_EncReset(record.get(), VOICE_TYPE_G726_16_WORD), 0);
        std::vector<uint8_t> frame(32, byte_sentinel);
        ASSERT_EQ(HI_VOICE_EncodeFrame(record.get(), silence.data(), frame.data(), static_cast<int16_t>(n)), 0);
        std::vector<uint8_t> expected = {0x00, 0x01, 0x02, 0x00, 0xC0, 0x3C, 0xFF, 0xF3};
        expected.resize(frame.size(), byte_sentinel);
        EXPECT_EQ(frame, expected);
    }
}

TEST(G726WordInterface, DecodeVectorsLeadATenWordFrame) {
    struct Vector {
        const char* name;
        uint16_t word;  // the first two payload words
        std::array<int16_t, 16> samples;
    };
    const Vector vectors[] = {
        {"codes 0", 0x0000, {3, 4, 5, 5, 5, 5, 4, 4, 4, 4, 5, 5, 5, 5, 5, 6}},
        {"codes 1", 0x5555, {15, 17, 21, 24, 28, 34, 40, 53, 70, 100, 152, 255, 419, 663, 1105, 1778}},
        {"1 kHz tone codes", 0x15EA, {3, 16, 19, 24, -1, -17, -27, -37, 6, 38, 65, 117, -27, -161, -281, -480}},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        // What follows the first 16 codes cannot change the first 16 samples.
        std::vector<uint8_t> frame = make_frame(10, 0x0100, 51);
        for (unsigned k = 0; k < 2; ++k) {
            frame[4 + 2 * k] = static_cast<uint8_t>(v.word & 0xFF);
            frame[5 + 2 * k] = static_cast<uint8_t>(v.word >> 8);
        }
        Coder decoder(VOICE_TYPE_G726_16_WORD);
        const std::vector<int16_t> decoded = decoder.decode(frame);
        ASSERT_EQ(decoded.size(), 80u);
        EXPECT_EQ(std::vector<int16_t>(decoded.begin(), decoded.begin() + 16),
                  std::vector<int16_t>(v.samples.begin(), v.samples.end()));
        EXPECT_TRUE(decoder.nothing_beyond_the_record());
    }
}

// The word-packed coder and the bit-stream coder agree on the tone for 22
// codes and part at the 23rd; their decoders part at the first sample.
TEST(G726WordInterface, ToneDepartsFromTheBitStreamTypeAtTheTwentyThirdCode) {
    const std::vector<int16_t> tone = repeated_tone(80);
    Coder word_enc(VOICE_TYPE_G726_16_WORD), stream_enc(VOICE_TYPE_G726_16);
    std::vector<uint8_t> word_frame = word_enc.encode(tone.data(), 80);
    std::vector<uint8_t> stream_frame = stream_enc.encode(tone.data(), 80);
    ASSERT_EQ(word_frame[2], 10);
    ASSERT_EQ(stream_frame[2], 10);
    EXPECT_EQ(word_at(word_frame, 0), 0x15EA);
    EXPECT_EQ(word_at(word_frame, 1), 0x15EA);

    const std::vector<int> word_codes = word_packed_codes(word_frame);
    const std::vector<int> stream_codes = unpack_codes(stream_frame.data() + 4, 20, 2, false);
    EXPECT_EQ(std::vector<int>(word_codes.begin(), word_codes.begin() + 16),
              (std::vector<int>{0, 1, 1, 1, 3, 2, 2, 2, 0, 1, 1, 1, 3, 2, 2, 2}));
    EXPECT_EQ(std::vector<int>(word_codes.begin(), word_codes.begin() + 22),
              std::vector<int>(stream_codes.begin(), stream_codes.begin() + 22));
    EXPECT_NE(word_codes[22], stream_codes[22]);

    Coder word_dec(VOICE_TYPE_G726_16_WORD), stream_dec(VOICE_TYPE_G726_16);
    const std::vector<int16_t> from_word = word_dec.decode(word_frame);
    const std::vector<int16_t> from_stream = stream_dec.decode(stream_frame);
    ASSERT_EQ(from_word.size(), 80u);
    ASSERT_EQ(from_stream.size(), 80u);
    EXPECT_EQ(std::vector<int16_t>(from_word.begin(), from_word.begin() + 16),
              (std::vector<int16_t>{3, 16, 19, 24, -1, -17, -27, -37, 6, 38, 65, 117, -27, -161, -281, -480}));
    EXPECT_NE(from_word[0], from_stream[0]);
    EXPECT_EQ(word_enc.fields(), word_dec.fields()) << "encoder and decoder in step";
}

// ---------------------------------------------------------------- transcoding

// A stream of word-packed frames of 10 to 60 words through one pair matches
// decoding them with a type-68 record and encoding the samples with a type-4
// record, each running on from frame to frame.
TEST(G726WordInterface, TranscodeSelector100ReencodesAsTheBitStreamType) {
    std::vector<unsigned char> pair(HI_VOICE_TRANS_BYTES_MAX, byte_sentinel);
    ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), VOICE_TRANS_G726_16), 0);
    Coder sender(VOICE_TYPE_G726_16_WORD), decoder(VOICE_TYPE_G726_16_WORD), encoder(VOICE_TYPE_G726_16);
    const std::vector<int16_t> speech = zv::speech_like_signal(480 * 14, 53);
    std::mt19937 rng(53);
    for (int f = 0; f < 14; ++f) {
        const unsigned w = 10u * (1u + static_cast<unsigned>(f) % 6u);
        SCOPED_TRACE("frame " + std::to_string(f) + ", w " + std::to_string(w));
        std::vector<uint8_t> arriving;
        if (f % 3 == 2) {
            arriving = make_frame(w, 0x0100, static_cast<uint32_t>(rng()));  // any codes at all
        } else {
            arriving = sender.encode(speech.data() + 480 * f, static_cast<int>(8 * w));
        }
        ASSERT_EQ(arriving[2], w);
        std::vector<uint8_t> copy = arriving;
        const std::vector<int16_t> samples = decoder.decode(copy);
        const std::vector<uint8_t> expected = encoder.encode(samples.data(), static_cast<int>(samples.size()));

        // Same length in and out: a buffer of exactly the arriving frame's size.
        std::vector<uint8_t> frame = arriving;
        ASSERT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), 0);
        EXPECT_EQ(frame, expected);
        EXPECT_EQ(frame[2], w);
    }
    // Nothing written between the records or beyond the 52-byte decoder record.
    for (std::size_t i = HI_VOICE_STATE_BYTES_G726; i < HI_VOICE_TRANS_DECODER_OFFSET; ++i) {
        ASSERT_EQ(pair[i], byte_sentinel) << i;
    }
    for (std::size_t i = HI_VOICE_TRANS_BYTES(HI_VOICE_STATE_BYTES_G726_WORD); i < pair.size(); ++i) {
        ASSERT_EQ(pair[i], byte_sentinel) << i;
    }
}

TEST(G726WordInterface, TranscodeSelector100LeavesARefusedFrameAsItWas) {
    struct Case {
        const char* name;
        uint16_t header_word;
        unsigned w;
    };
    const Case cases[] = {{"frame type 00", 0x0000, 10}, {"frame type 11", 0x0300, 40}, {"empty payload", 0x0100, 0},
                          {"120 samples", 0x0100, 15},   {"61 words", 0x0100, 61},      {"255 words", 0x0100, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> pair(HI_VOICE_TRANS_BYTES(HI_VOICE_STATE_BYTES_G726_WORD), byte_sentinel);
        ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), VOICE_TRANS_G726_16), 0);
        const std::vector<unsigned char> pair_before = pair;
        std::vector<uint8_t> frame = make_frame(c.w, c.header_word, c.w + 7);
        const std::vector<uint8_t> before = frame;
        EXPECT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), 0);
        EXPECT_EQ(frame, before);
        EXPECT_EQ(pair, pair_before);
    }
}

// ---------------------------------------------------------------- long runs

double snr_db(const std::vector<int16_t>& input, const std::vector<int16_t>& output) {
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const double s = input[i], e = s - output[i];
        signal += s * s;
        error += e * e;
    }
    return error > 0.0 ? 10.0 * std::log10(signal / error) : 1000.0;
}

std::vector<int16_t> square_wave(std::size_t n, std::size_t half_period) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (i / half_period) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
    return out;
}

// Decoded samples of the bit-stream types are multiples of 4 in -32768..32764.
bool bit_stream_range(const std::vector<int16_t>& samples) {
    for (const int16_t s : samples) {
        if (s % 4 != 0 || s > 32764) return false;
    }
    return true;
}

// Seeded runs through every G.726 type, mainly for the sanitizers: frames in
// buffers of exactly their size, nothing written beyond a record, encoder and
// decoder in step, decoded samples in range.
TEST(G726Interface, LongSeededRunsStayInStepAndInRange) {
    struct Signal {
        const char* name;
        std::vector<int16_t> pcm;
        bool speech;
    };
    constexpr std::size_t sample_count = 320 * 150;
    const Signal signals[] = {
        {"speech", zv::speech_like_signal(sample_count, 61), true},
        {"full-scale sine 1 kHz", zv::tone_signal(sample_count, 1000.0, 32767.0), false},
        {"full-scale sine 3.3 kHz", zv::tone_signal(sample_count, 3300.0, 32767.0), false},
        {"full-scale square", square_wave(sample_count, 20), false},
        {"full-scale square, short period", square_wave(sample_count, 3), false},
        {"noise", random_samples(sample_count, 63), false},
    };
    for (int16_t type : g726_types) {
        const bool bit_stream = g726_code_bits(type) != 0;
        for (const Signal& sig : signals) {
            SCOPED_TRACE("type " + std::to_string(type) + ", " + sig.name);
            Coder encoder(type), decoder(type);
            std::vector<int16_t> decoded;
            for (std::size_t start = 0; start < sig.pcm.size(); start += 320) {
                std::vector<uint8_t> frame = encoder.encode(sig.pcm.data() + start, 320);
                const std::vector<int16_t> out = decoder.decode(frame);
                ASSERT_EQ(out.size(), 320u);
                decoded.insert(decoded.end(), out.begin(), out.end());
            }
            EXPECT_EQ(encoder.fields(), decoder.fields()) << "encoder and decoder out of step";
            EXPECT_TRUE(encoder.nothing_beyond_the_record());
            EXPECT_TRUE(decoder.nothing_beyond_the_record());
            if (bit_stream) {
                EXPECT_TRUE(bit_stream_range(decoded));
            }
            // Speech comes through at every rate, better with every bit per
            // code (about 16, 22, 28, 34 dB here, 16 for the word-packed type);
            // a wrong code order, count or state would not.
            if (sig.speech) {
                const double floor_db = bit_stream ? 5.0 * g726_code_bits(type) : 10.0;
                EXPECT_GT(snr_db(sig.pcm, decoded), floor_db);
            }
        }
    }
}

TEST(G726Interface, LongSeededRunsOfAnyCountAndAnyFrame) {
    const std::vector<int16_t> speech = zv::speech_like_signal(HI_VOICE_MAX_SAMPLES * 4, 67);
    const std::vector<int16_t> noise = random_samples(HI_VOICE_MAX_SAMPLES * 4, 69);
    for (int16_t type : g726_types) {
        SCOPED_TRACE("type " + std::to_string(type));
        const bool bit_stream = g726_code_bits(type) != 0;
        std::mt19937 rng(static_cast<uint32_t>(type));
        // Encoder: every count from 1 to 481, in a seeded order.
        Coder encoder(type);
        for (int k = 0; k < 600; ++k) {
            const int n = 1 + static_cast<int>(rng() % HI_VOICE_MAX_SAMPLES);
            const std::vector<int16_t>& source = k % 2 == 0 ? speech : noise;
            const std::vector<uint8_t> frame =
                encoder.encode(source.data() + rng() % (source.size() - HI_VOICE_MAX_SAMPLES), n);
            ASSERT_EQ(frame[2], encoded_words(type, n)) << "n " << n;
            ASSERT_EQ(frame[0], 0x00);
            ASSERT_EQ(frame[1], 0x01);
            ASSERT_EQ(frame[3], 0x00);
        }
        EXPECT_TRUE(encoder.nothing_beyond_the_record());

        // Decoder: random payloads of every accepted length, damaged headers
        // among them.
        Coder decoder(type);
        std::vector<unsigned> accepted;
        for (unsigned w = 1; w < 256; ++w) {
            const int n = type == 68 ? static_cast<int>(8 * w) : static_cast<int>(16 * w) / g726_code_bits(type);
            if (n <= HI_VOICE_MAX_SAMPLES && n % 80 == 0) accepted.push_back(w);
        }
        ASSERT_EQ(accepted.size(), 6u);
        for (int k = 0; k < 600; ++k) {
            const unsigned w = accepted[rng() % accepted.size()];
            const auto header = static_cast<uint16_t>((rng() & 0xFCFFu) | 0x0100u);
            std::vector<uint8_t> frame = make_frame(w, header, static_cast<uint32_t>(rng()));
            frame[3] = static_cast<uint8_t>(rng());
            const std::vector<int16_t> out = decoder.decode(frame);
            ASSERT_EQ(out.size(), type == 68 ? 8 * w : 16 * w / static_cast<unsigned>(g726_code_bits(type)));
            if (bit_stream) {
                ASSERT_TRUE(bit_stream_range(out));
            }
        }
        EXPECT_TRUE(decoder.nothing_beyond_the_record());
    }
}

}  // namespace
