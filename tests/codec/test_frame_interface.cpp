// The codec interface: argument checks and their order, what each call may
// and may not write, the accepted frame lengths, argument truncation and
// transcoding.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codec_test_support.h"
#include "hi_voice.h"

namespace {

using namespace zv::test;

// ---------------------------------------------------------------- version

TEST(Version, CopiesTheTextAndItsNulOnly) {
    char buffer[64];
    std::memset(buffer, byte_sentinel, sizeof buffer);
    ASSERT_EQ(HI_VOICE_GetVersion(buffer), 0);
    EXPECT_STREQ(buffer, "HI_VOICE_VERSION=Zo3511_VOICELIB_V1.0.0.0");
    EXPECT_EQ(std::strlen(buffer) + 1, std::size_t{HI_VOICE_VERSION_BYTES});
    for (std::size_t i = HI_VOICE_VERSION_BYTES; i < sizeof buffer; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(buffer[i]), byte_sentinel) << "byte " << i;
    }
}

TEST(Version, NullBufferIsMinusOne) { EXPECT_EQ(HI_VOICE_GetVersion(nullptr), -1); }

// ---------------------------------------------------------------- resets

using ResetFn = int32_t (*)(void*, int16_t);
struct ResetCall {
    const char* name;
    ResetFn fn;
    int32_t refused;
};
const ResetCall reset_calls[] = {
    {"EncReset", HI_VOICE_EncReset, HI_ERR_VOICE_ENC_TYPE},
    {"DecReset", HI_VOICE_DecReset, HI_ERR_VOICE_DEC_TYPE},
};

TEST(Reset, NullRecordIsInvalidDevice) {
    for (const ResetCall& r : reset_calls) {
        EXPECT_EQ(r.fn(nullptr, VOICE_TYPE_G711U), HI_ERR_VOICE_INVALID_DEVICE) << r.name;
        EXPECT_EQ(r.fn(nullptr, 9), HI_ERR_VOICE_INVALID_DEVICE) << r.name;
    }
}

TEST(Reset, KnownTypeResetsItsFieldsAndRecordsTheType) {
    for (const ResetCall& r : reset_calls) {
        for (int16_t type : covered_types) {
            RecordBuffer record;
            ASSERT_EQ(r.fn(record.get(), type), 0) << r.name << " type " << type;
            EXPECT_EQ(record.type(), type);
            const int size = record_bytes_of(type);
            EXPECT_EQ(reset_mismatch(record.bytes(), type), "") << r.name << " type " << type;
            EXPECT_TRUE(record.untouched_from(static_cast<std::size_t>(size)))
                << r.name << " type " << type << " wrote beyond its " << size << "-byte record";
        }
    }
}

TEST(Reset, TypeOutsideTheTableIsRefusedButRecorded) {
    for (const ResetCall& r : reset_calls) {
        for (int16_t type : not_types) {
            RecordBuffer record;
            EXPECT_EQ(r.fn(record.get(), type), r.refused) << r.name << " type " << type;
            EXPECT_EQ(record.type(), type);
            EXPECT_TRUE(record.untouched_from(2)) << r.name << " type " << type;
        }
    }
}

TEST(Reset, RecordOfARefusedResetRefusesEveryCodingCall) {
    RecordBuffer record;
    ASSERT_EQ(HI_VOICE_EncReset(record.get(), 9), HI_ERR_VOICE_ENC_TYPE);
    const std::vector<int16_t> samples(320, 0);
    std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES, byte_sentinel);
    EXPECT_EQ(HI_VOICE_EncodeFrame(record.get(), samples.data(), frame.data(), 320), HI_ERR_VOICE_ENC_TYPE);
    EXPECT_EQ(HI_VOICE_EncodeFrame(record.get(), samples.data(), frame.data(), 0), HI_ERR_VOICE_ENC_FRAMESIZE);
    std::vector<uint8_t> valid = make_frame(160);
    int16_t decoded[HI_VOICE_MAX_SAMPLES];
    int16_t count = 77;
    EXPECT_EQ(HI_VOICE_DecodeFrame(record.get(), valid.data(), decoded, &count), HI_ERR_VOICE_DEC_TYPE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(record.type(), 9);
}

TEST(Reset, EitherResetServesBothDirections) {
    const std::vector<int16_t> samples = random_samples(320, 3);
    for (int16_t type : covered_types) {
        RecordBuffer by_enc, by_dec;
        HI_VOICE_EncReset(by_enc.get(), type);
        HI_VOICE_DecReset(by_dec.get(), type);
        EXPECT_EQ(by_enc.snapshot(), by_dec.snapshot()) << "type " << type;
        std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES);
        EXPECT_EQ(HI_VOICE_EncodeFrame(by_dec.get(), samples.data(), frame.data(), 320), 0);
        int16_t decoded[HI_VOICE_MAX_SAMPLES];
        int16_t count = 0;
        EXPECT_EQ(HI_VOICE_DecodeFrame(by_enc.get(), frame.data(), decoded, &count), 0);
    }
}

// ---------------------------------------------------------------- encode

struct EncodeRefusal {
    const char* name;
    bool null_record, null_samples, null_frame;
    int16_t type;
    int16_t n;
    int32_t expected;
};

const EncodeRefusal encode_refusals[] = {
    {"everything null", true, true, true, 2, 320, HI_ERR_VOICE_INVALID_DEVICE},
    {"null record, bad count", true, false, false, 2, 0, HI_ERR_VOICE_INVALID_DEVICE},
    {"null samples and frame", false, true, true, 2, 320, HI_ERR_VOICE_INVALID_INBUF},
    {"null samples, bad count", false, true, false, 9, 0, HI_ERR_VOICE_INVALID_INBUF},
    {"null frame", false, false, true, 2, 320, HI_ERR_VOICE_INVALID_OUTBUF},
    {"null frame, bad count and type", false, false, true, 9, 0, HI_ERR_VOICE_INVALID_OUTBUF},
    {"zero samples", false, false, false, 2, 0, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"minus one sample", false, false, false, 2, -1, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"482 samples", false, false, false, 2, 482, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"482 samples ADPCM", false, false, false, 3, 482, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"482 samples G.726 40", false, false, false, 7, 482, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"minus one sample G.726 24 MSB", false, false, false, 37, -1, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"zero samples word-packed", false, false, false, 68, 0, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"32767 samples", false, false, false, 1, 32767, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"-32768 samples", false, false, false, 67, -32768, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"bad count before bad type", false, false, false, 9, 0, HI_ERR_VOICE_ENC_FRAMESIZE},
    {"type outside the table", false, false, false, 9, 320, HI_ERR_VOICE_ENC_TYPE},
    {"type zero", false, false, false, 0, 1, HI_ERR_VOICE_ENC_TYPE},
};

TEST(Encode, RefusalsFollowTheCheckOrderAndWriteNothing) {
    const std::vector<int16_t> samples = random_samples(HI_VOICE_MAX_SAMPLES + 8, 5);
    for (const EncodeRefusal& c : encode_refusals) {
        RecordBuffer record;
        HI_VOICE_EncReset(record.get(), c.type);
        if (record_bytes_of(c.type) > HI_VOICE_STATE_BYTES_G711) {
            record.bytes()[2] = record.bytes()[4] = 0x12;  // a running state must survive a refusal
        }
        const std::vector<unsigned char> before = record.snapshot();
        std::vector<uint8_t> frame(1024, byte_sentinel);
        const int32_t rc =
            HI_VOICE_EncodeFrame(c.null_record ? nullptr : record.get(), c.null_samples ? nullptr : samples.data(),
                                 c.null_frame ? nullptr : frame.data(), c.n);
        EXPECT_EQ(rc, c.expected) << c.name;
        EXPECT_EQ(record.snapshot(), before) << c.name;
        EXPECT_EQ(frame, std::vector<uint8_t>(1024, byte_sentinel)) << c.name;
    }
}

TEST(Encode, WritesExactlyTheFrameForEveryTypeAndCount) {
    const int counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 79, 80, 81, 159, 160, 161, 319, 320, 321, 322, 323, 479, 480, 481};
    const std::vector<int16_t> samples = random_samples(HI_VOICE_MAX_SAMPLES, 11);
    for (int16_t type : covered_types) {
        for (int n : counts) {
            SCOPED_TRACE("type " + std::to_string(type) + ", n " + std::to_string(n));
            const unsigned w = encoded_words(type, n);
            RecordBuffer record;
            HI_VOICE_EncReset(record.get(), type);
            std::vector<uint8_t> frame(1024, byte_sentinel);
            ASSERT_EQ(HI_VOICE_EncodeFrame(record.get(), samples.data(), frame.data(), static_cast<int16_t>(n)), 0);
            EXPECT_EQ(frame[0], 0x00);
            EXPECT_EQ(frame[1], 0x01);
            EXPECT_EQ(frame[2], w);
            EXPECT_EQ(frame[3], 0x00);
            for (std::size_t i = frame_size(w); i < frame.size(); ++i) {
                ASSERT_EQ(frame[i], byte_sentinel) << "byte " << i << " written beyond the frame";
            }
            EXPECT_TRUE(record.untouched_from(static_cast<std::size_t>(record_bytes_of(type))));

            // The same into a heap buffer of exactly the frame's size.
            RecordBuffer again;
            HI_VOICE_EncReset(again.get(), type);
            std::vector<uint8_t> exact(frame_size(w));
            ASSERT_EQ(HI_VOICE_EncodeFrame(again.get(), samples.data(), exact.data(), static_cast<int16_t>(n)), 0);
            EXPECT_TRUE(std::equal(exact.begin(), exact.end(), frame.begin()));
        }
    }
}

TEST(Encode, LargestFrameIs484Bytes) {
    const std::vector<int16_t> samples = random_samples(HI_VOICE_MAX_SAMPLES, 2);
    RecordBuffer record;
    HI_VOICE_EncReset(record.get(), VOICE_TYPE_G711U);
    std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES);
    ASSERT_EQ(HI_VOICE_EncodeFrame(record.get(), samples.data(), frame.data(), 481), 0);
    EXPECT_EQ(frame[2], 240);
}

// ---------------------------------------------------------------- decode

struct DecodeRefusal {
    const char* name;
    bool null_record, null_frame, null_samples, null_count;
    int16_t record_type;
    uint16_t header_word;
    unsigned w;
    int32_t expected;
    bool count_cleared;  // the count is set to 0 once the pointers have passed
};

const DecodeRefusal decode_refusals[] = {
    {"null record", true, false, false, false, 2, 0x0100, 160, HI_ERR_VOICE_INVALID_DEVICE, false},
    {"null record and frame", true, true, false, false, 2, 0x0100, 160, HI_ERR_VOICE_INVALID_DEVICE, false},
    {"null frame", false, true, false, false, 2, 0x0100, 160, HI_ERR_VOICE_INVALID_INBUF, false},
    {"null frame and samples", false, true, true, false, 2, 0x0100, 160, HI_ERR_VOICE_INVALID_INBUF, false},
    {"null samples", false, false, true, false, 2, 0x0100, 160, HI_ERR_VOICE_INVALID_OUTBUF, false},
    {"null count", false, false, false, true, 2, 0x0100, 160, HI_ERR_VOICE_INVALID_OUTBUF, false},
    {"frame type 00, unknown record type", false, false, false, false, 9, 0x0000, 160, HI_ERR_VOICE_DEC_FRAMETYPE,
     true},
    {"frame type 10", false, false, false, false, 2, 0x0200, 160, HI_ERR_VOICE_DEC_FRAMETYPE, true},
    {"frame type 11", false, false, false, false, 2, 0x0300, 160, HI_ERR_VOICE_DEC_FRAMETYPE, true},
    {"frame type before length", false, false, false, false, 2, 0xFE00, 0, HI_ERR_VOICE_DEC_FRAMETYPE, true},
    {"empty payload, unknown record type", false, false, false, false, 9, 0x0100, 0, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"unknown record type", false, false, false, false, 9, 0x0100, 160, HI_ERR_VOICE_DEC_TYPE, true},
    {"record type zero", false, false, false, false, 0, 0x0100, 2, HI_ERR_VOICE_DEC_TYPE, true},
    {"G.711 300 samples", false, false, false, false, 2, 0x0100, 150, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"G.711 241 words", false, false, false, false, 1, 0x0100, 241, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"ADPCM raw 121 words", false, false, false, false, 67, 0x0100, 121, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"ADPCM one word", false, false, false, false, 3, 0x0100, 1, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    // The MSB-first forms are rewritten in place only once every check has passed.
    {"G.726 24 MSB 61 words", false, false, false, false, 37, 0x0100, 61, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"G.726 40 MSB 151 words", false, false, false, false, 39, 0x0100, 151, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"G.726 16 MSB frame type 00", false, false, false, false, 36, 0x0000, 60, HI_ERR_VOICE_DEC_FRAMETYPE, true},
    {"G.726 32 MSB empty payload", false, false, false, false, 38, 0x0100, 0, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"G.726 32 MSB null samples", false, false, true, false, 38, 0x0100, 80, HI_ERR_VOICE_INVALID_OUTBUF, false},
    {"G.726 16 96 samples", false, false, false, false, 4, 0x0100, 12, HI_ERR_VOICE_DEC_FRAMESIZE, true},
    {"word-packed 61 words", false, false, false, false, 68, 0x0100, 61, HI_ERR_VOICE_DEC_FRAMESIZE, true},
};

TEST(Decode, RefusalsFollowTheCheckOrderAndWriteOnlyTheCount) {
    for (const DecodeRefusal& c : decode_refusals) {
        RecordBuffer record;
        HI_VOICE_DecReset(record.get(), c.record_type);
        const std::vector<unsigned char> before = record.snapshot();
        std::vector<uint8_t> frame = make_frame(c.w, c.header_word);
        const std::vector<uint8_t> frame_before = frame;
        std::vector<int16_t> samples(600, sample_sentinel);
        int16_t count = 1234;
        const int32_t rc =
            HI_VOICE_DecodeFrame(c.null_record ? nullptr : record.get(), c.null_frame ? nullptr : frame.data(),
                                 c.null_samples ? nullptr : samples.data(), c.null_count ? nullptr : &count);
        EXPECT_EQ(rc, c.expected) << c.name;
        EXPECT_EQ(count, c.count_cleared ? 0 : 1234) << c.name;
        EXPECT_EQ(samples, std::vector<int16_t>(600, sample_sentinel)) << c.name;
        EXPECT_EQ(record.snapshot(), before) << c.name;
        EXPECT_EQ(frame, frame_before) << c.name;
    }
}

TEST(Decode, FrameTypeIsBitsEightAndNineAlone) {
    struct Case {
        uint16_t header_word;
        bool accepted;
    };
    const Case cases[] = {{0x0100, true},  {0x0101, true},  {0x0500, true},  {0xFD00, true},
                          {0x01FF, true},  {0xFDFF, true},  {0x0000, false}, {0x0200, false},
                          {0x0300, false}, {0xFE00, false}, {0x0001, false}, {0xFCFF, false}};
    for (const Case& c : cases) {
        RecordBuffer record;
        HI_VOICE_DecReset(record.get(), VOICE_TYPE_G711U);
        std::vector<uint8_t> frame = make_frame(40, c.header_word);
        int16_t samples[HI_VOICE_MAX_SAMPLES];
        int16_t count = -1;
        const int32_t rc = HI_VOICE_DecodeFrame(record.get(), frame.data(), samples, &count);
        EXPECT_EQ(rc, c.accepted ? 0 : HI_ERR_VOICE_DEC_FRAMETYPE) << std::hex << c.header_word;
        EXPECT_EQ(count, c.accepted ? 80 : 0) << std::hex << c.header_word;
    }
}

TEST(Decode, LengthComesFromByteTwoAlone) {
    // Bytes 2-3 read A0 01: 160 words, not 416.
    std::vector<uint8_t> frame = make_frame(160);
    frame[3] = 0x01;
    RecordBuffer record;
    HI_VOICE_DecReset(record.get(), VOICE_TYPE_G711U);
    int16_t samples[HI_VOICE_MAX_SAMPLES];
    int16_t count = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(record.get(), frame.data(), samples, &count), 0);
    EXPECT_EQ(count, 320);
}

// Which payload lengths each type takes, and how many samples they give.
int expected_count(int16_t type, unsigned w) {  // -1: refused
    const int words = static_cast<int>(w);
    // The block codecs: a whole number of 80-sample blocks, at most 481 samples.
    auto blocks = [words](int n) { return words >= 1 && n <= 481 && n % 80 == 0 ? n : -1; };
    if (const int bits = g726_code_bits(type); bits != 0) return blocks(16 * words / bits);
    switch (type) {
    case 1:
    case 2:
    case 65:
    case 66: return (w == 40 || w == 80 || w == 120 || w == 160 || w == 200 || w == 240) ? 2 * words : -1;
    case 3: return (w >= 2 && w <= 122) ? 4 * words - 8 : -1;
    case 35: return (w >= 2 && w <= 122) ? 4 * words - 7 : -1;
    case 67: return (w >= 1 && w <= 120) ? 4 * words : -1;
    case 68: return blocks(8 * words);
    default: return -1;
    }
}

TEST(Decode, AcceptedLengthsPerTypeForEveryLengthByte) {
    for (int16_t type : covered_types) {
        for (unsigned w = 0; w < 256; ++w) {
            SCOPED_TRACE("type " + std::to_string(type) + ", w " + std::to_string(w));
            RecordBuffer record;
            HI_VOICE_DecReset(record.get(), type);
            const std::vector<unsigned char> before = record.snapshot();
            std::vector<uint8_t> frame = make_frame(w, 0x0100, w + 1000u * static_cast<unsigned>(type));
            const std::vector<uint8_t> frame_before = frame;
            std::vector<int16_t> samples(600, sample_sentinel);
            int16_t count = -1;
            const int32_t rc = HI_VOICE_DecodeFrame(record.get(), frame.data(), samples.data(), &count);
            const int expected = expected_count(type, w);
            if (expected < 0) {
                EXPECT_EQ(frame, frame_before) << "a refused frame changed";
                EXPECT_EQ(rc, HI_ERR_VOICE_DEC_FRAMESIZE);
                EXPECT_EQ(count, 0);
                EXPECT_EQ(record.snapshot(), before);
                EXPECT_EQ(samples, std::vector<int16_t>(600, sample_sentinel));
                continue;
            }
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(count, expected);
            for (std::size_t i = static_cast<std::size_t>(count); i < samples.size(); ++i) {
                ASSERT_EQ(samples[i], sample_sentinel) << "sample " << i << " written beyond the count";
            }
            EXPECT_TRUE(record.untouched_from(static_cast<std::size_t>(record_bytes_of(type))));
            if (!g726_msb_first(type)) {
                EXPECT_EQ(frame, frame_before) << "the caller's frame changed";
                continue;
            }
            // The MSB-first forms leave their payload in the partner type's
            // LSB-first order, which decodes to the same samples.
            const int bits = g726_code_bits(type);
            EXPECT_EQ(frame, with_code_order(frame_before, bits, false));
            RecordBuffer partner;
            HI_VOICE_DecReset(partner.get(), g726_lsb_partner(type));
            std::vector<int16_t> partner_samples(600, sample_sentinel);
            int16_t partner_count = -1;
            ASSERT_EQ(HI_VOICE_DecodeFrame(partner.get(), frame.data(), partner_samples.data(), &partner_count), 0);
            EXPECT_EQ(partner_samples, samples);
        }
    }
}

// A last frame of a partial block: what an encode of 161 and of 79 samples
// carries, and whether the same type's decoder takes it back.
TEST(Decode, PartialLastFramesAndTheirOwnDecoder) {
    struct Carried {
        unsigned w;   // words encoded
        int decoded;  // samples the same type decodes, -1 when it refuses the frame
    };
    struct Case {
        int16_t type;
        Carried of161, of79;
    };
    const Case cases[] = {
        {1, {80, 160}, {39, -1}},  {2, {80, 160}, {39, -1}},  {65, {80, 160}, {39, -1}}, {66, {80, 160}, {39, -1}},
        {3, {42, 160}, {21, 76}},  {35, {42, 161}, {21, 77}}, {67, {40, 160}, {19, 76}}, {4, {20, 160}, {9, -1}},
        {36, {20, 160}, {9, -1}},  {5, {30, 160}, {14, -1}},  {37, {30, 160}, {14, -1}}, {6, {40, 160}, {19, -1}},
        {38, {40, 160}, {19, -1}}, {7, {50, 160}, {24, -1}},  {39, {50, 160}, {24, -1}}, {68, {20, 160}, {9, -1}},
    };
    const std::vector<int16_t> samples = random_samples(161, 77);
    for (const Case& c : cases) {
        for (const auto& [n, carried] : {std::pair<int16_t, Carried>{161, c.of161}, {79, c.of79}}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", n " + std::to_string(n));
            RecordBuffer encoder, decoder;
            HI_VOICE_EncReset(encoder.get(), c.type);
            HI_VOICE_DecReset(decoder.get(), c.type);
            std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES, byte_sentinel);
            ASSERT_EQ(HI_VOICE_EncodeFrame(encoder.get(), samples.data(), frame.data(), n), 0);
            EXPECT_EQ(frame[2], carried.w);
            std::vector<int16_t> out(HI_VOICE_MAX_SAMPLES, sample_sentinel);
            int16_t count = -1;
            const int32_t rc = HI_VOICE_DecodeFrame(decoder.get(), frame.data(), out.data(), &count);
            EXPECT_EQ(rc, carried.decoded < 0 ? HI_ERR_VOICE_DEC_FRAMESIZE : 0);
            EXPECT_EQ(count, carried.decoded < 0 ? 0 : carried.decoded);
        }
    }
}

// ---------------------------------------------------------------- truncation

// A caller that passes wider integers for the 16-bit arguments, as an old
// prototype or another language would. Only the low 16 bits may count.
template <class Wide, class Narrow>
Wide as_wide(Narrow fn) {
    return reinterpret_cast<Wide>(reinterpret_cast<void (*)()>(fn));
}

#if defined(__clang__)
#define ZV_WIDE_CALL __attribute__((no_sanitize("function")))
#else
#define ZV_WIDE_CALL
#endif

using ResetWide = int32_t (*)(void*, int32_t);
using ResetLong = int32_t (*)(void*, long);
using EncodeWide = int32_t (*)(void*, const int16_t*, void*, int32_t);
using EncodeLong = int32_t (*)(void*, const int16_t*, void*, long);
using TransResetWide = int32_t (*)(void*, int32_t);

ZV_WIDE_CALL int32_t reset_wide(ResetFn fn, void* record, int32_t type) { return as_wide<ResetWide>(fn)(record, type); }
ZV_WIDE_CALL int32_t reset_long(ResetFn fn, void* record, long type) { return as_wide<ResetLong>(fn)(record, type); }
ZV_WIDE_CALL int32_t encode_wide(void* record, const int16_t* samples, void* frame, int32_t n) {
    return as_wide<EncodeWide>(HI_VOICE_EncodeFrame)(record, samples, frame, n);
}
ZV_WIDE_CALL int32_t encode_long(void* record, const int16_t* samples, void* frame, long n) {
    return as_wide<EncodeLong>(HI_VOICE_EncodeFrame)(record, samples, frame, n);
}
ZV_WIDE_CALL int32_t trans_reset_wide(void* pair, int32_t selector) {
    return as_wide<TransResetWide>(HI_VOICE_TransCodeReset)(pair, selector);
}

TEST(Truncation, TypeArgumentKeepsItsLow16Bits) {
    struct Case {
        int32_t wide;
        int16_t type;
    };
    const Case cases[] = {{0x00010002, 2}, {0x7FFF0043, 67}, {static_cast<int32_t>(0xFFFF0001u), 1}, {0x00020009, 9}};
    for (const ResetCall& r : reset_calls) {
        for (const Case& c : cases) {
            RecordBuffer record;
            const int32_t expected = c.type == 9 ? r.refused : 0;
            EXPECT_EQ(reset_wide(r.fn, record.get(), c.wide), expected) << r.name << std::hex << " " << c.wide;
            EXPECT_EQ(record.type(), c.type);
        }
        RecordBuffer record_long;
        EXPECT_EQ(reset_long(r.fn, record_long.get(), static_cast<long>(0x123400010002LL)), 0) << r.name;
        EXPECT_EQ(record_long.type(), 2);
    }
}

TEST(Truncation, SampleCountKeepsItsLow16Bits) {
    const std::vector<int16_t> samples = random_samples(HI_VOICE_MAX_SAMPLES, 4);
    struct Case {
        int32_t wide;
        int32_t expected;
        unsigned w;
    };
    const Case cases[] = {{0x00010140, 0, 160},
                          {static_cast<int32_t>(0xFFFF0140u), 0, 160},
                          {0x00010000, HI_ERR_VOICE_ENC_FRAMESIZE, 0},
                          {0x000101E2, HI_ERR_VOICE_ENC_FRAMESIZE, 0},
                          {0x0001FFFF, HI_ERR_VOICE_ENC_FRAMESIZE, 0}};
    for (const Case& c : cases) {
        RecordBuffer record;
        HI_VOICE_EncReset(record.get(), VOICE_TYPE_G711U);
        std::vector<uint8_t> frame(1024, byte_sentinel);
        EXPECT_EQ(encode_wide(record.get(), samples.data(), frame.data(), c.wide), c.expected) << std::hex << c.wide;
        if (c.expected == 0) {
            EXPECT_EQ(frame[2], c.w);
        } else {
            EXPECT_EQ(frame, std::vector<uint8_t>(1024, byte_sentinel));
        }
    }
    RecordBuffer record;
    HI_VOICE_EncReset(record.get(), VOICE_TYPE_ADPCM_RAW);
    std::vector<uint8_t> frame(1024, byte_sentinel);
    ASSERT_EQ(encode_long(record.get(), samples.data(), frame.data(), static_cast<long>(0x55AA00010140LL)), 0);
    EXPECT_EQ(frame[2], 80);
}

TEST(Truncation, SelectorKeepsItsLow16Bits) {
    std::vector<unsigned char> pair(HI_VOICE_TRANS_BYTES_MAX, byte_sentinel);
    ASSERT_EQ(trans_reset_wide(pair.data(), 0x00010061), 0);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(pair[HI_VOICE_TRANS_DECODER_OFFSET], 65);
    std::vector<unsigned char> refused(HI_VOICE_TRANS_BYTES_MAX, byte_sentinel);
    EXPECT_EQ(trans_reset_wide(refused.data(), 0x00610001), HI_ERR_VOICE_TRANS_TYPE);
    EXPECT_EQ(refused, std::vector<unsigned char>(HI_VOICE_TRANS_BYTES_MAX, byte_sentinel));
}

// ---------------------------------------------------------------- records

TEST(Records, StatefulRecordsWorkAtAnyAlignment) {
    const std::vector<int16_t> samples = random_samples(320 * 3, 8);
    for (int16_t type : covered_types) {
        const auto record_size = static_cast<std::size_t>(record_bytes_of(type));
        if (record_size == HI_VOICE_STATE_BYTES_G711) continue;  // no codec fields
        std::vector<std::vector<uint8_t>> reference_frames;
        std::vector<int16_t> reference_decoded;
        for (std::size_t offset : {0, 1, 2, 3, 5, 7}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", offset " + std::to_string(offset));
            RecordBuffer encoder(offset), decoder(offset + 1 > 7 ? 0 : offset + 1);
            HI_VOICE_EncReset(encoder.get(), type);
            HI_VOICE_DecReset(decoder.get(), type);
            std::vector<std::vector<uint8_t>> frames;
            std::vector<int16_t> decoded;
            for (int f = 0; f < 3; ++f) {
                std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES);
                ASSERT_EQ(HI_VOICE_EncodeFrame(encoder.get(), samples.data() + 320 * f, frame.data(), 320), 0);
                int16_t out[HI_VOICE_MAX_SAMPLES];
                int16_t count = 0;
                ASSERT_EQ(HI_VOICE_DecodeFrame(decoder.get(), frame.data(), out, &count), 0);
                decoded.insert(decoded.end(), out, out + count);
                frames.push_back(frame);
            }
            EXPECT_TRUE(encoder.untouched_from(record_size));
            EXPECT_TRUE(decoder.untouched_from(record_size));
            if (reference_frames.empty()) {
                reference_frames = frames;
                reference_decoded = decoded;
            } else {
                EXPECT_EQ(frames, reference_frames);
                EXPECT_EQ(decoded, reference_decoded);
            }
        }
    }
}

// ---------------------------------------------------------------- transcoding

std::vector<unsigned char> fresh_pair() { return std::vector<unsigned char>(HI_VOICE_TRANS_BYTES_MAX, byte_sentinel); }

int16_t type_at(const std::vector<unsigned char>& pair, std::size_t offset) {
    int16_t t;
    std::memcpy(&t, pair.data() + offset, sizeof t);
    return t;
}

TEST(Transcode, NullPointersAreRefusedInOrder) {
    std::vector<unsigned char> pair = fresh_pair();
    EXPECT_EQ(HI_VOICE_TransCodeReset(nullptr, VOICE_TRANS_G711A), HI_ERR_VOICE_TRANS_DEVICE);
    EXPECT_EQ(HI_VOICE_TransCodeReset(nullptr, 5), HI_ERR_VOICE_TRANS_DEVICE);
    std::vector<uint8_t> frame = make_frame(7);
    EXPECT_EQ(HI_VOICE_TransCodeFrame(nullptr, frame.data()), HI_ERR_VOICE_TRANS_DEVICE);
    EXPECT_EQ(HI_VOICE_TransCodeFrame(nullptr, nullptr), HI_ERR_VOICE_TRANS_DEVICE);
    ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), VOICE_TRANS_G711A), 0);
    EXPECT_EQ(HI_VOICE_TransCodeFrame(pair.data(), nullptr), HI_ERR_VOICE_INVALID_INBUF);
}

TEST(Transcode, ResetRefusesOtherSelectorsAndTouchesNeitherRecord) {
    const int16_t refused[] = {0, -1, 1, 2, 65, 96, 101, 127, 32767, -32768};
    for (int16_t selector : refused) {
        std::vector<unsigned char> pair = fresh_pair();
        EXPECT_EQ(HI_VOICE_TransCodeReset(pair.data(), selector), HI_ERR_VOICE_TRANS_TYPE) << selector;
        EXPECT_EQ(pair, fresh_pair()) << selector;
    }
}

TEST(Transcode, ResetSetsTheDecoderThenTheEncoderRecord) {
    struct Case {
        int16_t selector, encoder_type, decoder_type;
    };
    const Case cases[] = {{VOICE_TRANS_G711A, 1, 65},
                          {VOICE_TRANS_G711U, 2, 66},
                          {VOICE_TRANS_ADPCM, 3, 67},
                          {VOICE_TRANS_G726_16, 4, 68}};
    for (const Case& c : cases) {
        std::vector<unsigned char> pair = fresh_pair();
        ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), c.selector), 0) << c.selector;
        EXPECT_EQ(type_at(pair, 0), c.encoder_type);
        EXPECT_EQ(type_at(pair, HI_VOICE_TRANS_DECODER_OFFSET), c.decoder_type);
        const std::size_t enc_end = static_cast<std::size_t>(record_bytes_of(c.encoder_type));
        const std::size_t dec_end =
            HI_VOICE_TRANS_DECODER_OFFSET + static_cast<std::size_t>(record_bytes_of(c.decoder_type));
        EXPECT_EQ(reset_mismatch(pair.data(), c.encoder_type), "") << c.selector;
        EXPECT_EQ(reset_mismatch(pair.data() + HI_VOICE_TRANS_DECODER_OFFSET, c.decoder_type), "") << c.selector;
        for (std::size_t i = enc_end; i < HI_VOICE_TRANS_DECODER_OFFSET; ++i) ASSERT_EQ(pair[i], byte_sentinel) << i;
        for (std::size_t i = dec_end; i < pair.size(); ++i) ASSERT_EQ(pair[i], byte_sentinel) << i;
    }
}

TEST(Transcode, FrameRefusesAnEncoderTypeOutsideOneToFour) {
    for (int16_t type :
         {int16_t{0}, int16_t{5}, int16_t{35}, int16_t{36}, int16_t{65}, int16_t{67}, int16_t{68}, int16_t{9}}) {
        std::vector<unsigned char> pair = fresh_pair();
        HI_VOICE_EncReset(pair.data(), type);
        std::vector<uint8_t> frame = make_frame(7);
        const std::vector<uint8_t> before = frame;
        EXPECT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), HI_ERR_VOICE_TRANS_TYPE) << type;
        EXPECT_EQ(frame, before);
    }
}

TEST(Transcode, ByteOrderSelectorsSwapEveryPayloadWordAndKeepTheHeader) {
    for (int16_t selector : {int16_t{VOICE_TRANS_G711A}, int16_t{VOICE_TRANS_G711U}}) {
        std::vector<unsigned char> pair = fresh_pair();
        ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), selector), 0);
        // The header is not examined: frame type 00 and seven words.
        std::vector<uint8_t> frame = make_frame(7, 0x0000);
        const std::vector<uint8_t> before = frame;
        ASSERT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), 0);
        EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 4, before.begin()));
        for (unsigned j = 0; j < 7; ++j) {
            EXPECT_EQ(frame[4 + 2 * j], before[5 + 2 * j]);
            EXPECT_EQ(frame[5 + 2 * j], before[4 + 2 * j]);
        }
        std::vector<uint8_t> empty = make_frame(0);
        const std::vector<uint8_t> empty_before = empty;
        EXPECT_EQ(HI_VOICE_TransCodeFrame(pair.data(), empty.data()), 0);
        EXPECT_EQ(empty, empty_before);
    }
}

TEST(Transcode, ByteOrderSelectorsTurnSwappedFramesIntoPlainOnes) {
    const std::vector<int16_t> samples = random_samples(320, 21);
    struct Case {
        int16_t selector, arriving, leaving;
    };
    for (const Case& c : {Case{VOICE_TRANS_G711A, 65, 1}, Case{VOICE_TRANS_G711U, 66, 2}}) {
        RecordBuffer arriving, leaving;
        HI_VOICE_EncReset(arriving.get(), c.arriving);
        HI_VOICE_EncReset(leaving.get(), c.leaving);
        std::vector<uint8_t> frame(324), expected(324);
        ASSERT_EQ(HI_VOICE_EncodeFrame(arriving.get(), samples.data(), frame.data(), 320), 0);
        ASSERT_EQ(HI_VOICE_EncodeFrame(leaving.get(), samples.data(), expected.data(), 320), 0);
        std::vector<unsigned char> pair = fresh_pair();
        ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), c.selector), 0);
        ASSERT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), 0);
        EXPECT_EQ(frame, expected) << "selector " << c.selector;
    }
}

TEST(Transcode, AdpcmSelectorReencodesRawFramesWithAHeader) {
    // A stream of raw frames through one pair matches decoding them as type 67
    // and encoding the samples as type 3, each side with its own running record.
    const std::vector<int16_t> samples = random_samples(320 * 5, 31);
    RecordBuffer raw_encoder, raw_decoder, headered_encoder;
    HI_VOICE_EncReset(raw_encoder.get(), VOICE_TYPE_ADPCM_RAW);
    HI_VOICE_DecReset(raw_decoder.get(), VOICE_TYPE_ADPCM_RAW);
    HI_VOICE_EncReset(headered_encoder.get(), VOICE_TYPE_ADPCM);
    std::vector<unsigned char> pair = fresh_pair();
    ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), VOICE_TRANS_ADPCM), 0);
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Room for the arriving 164 bytes and the 4 that the header adds, no more.
        std::vector<uint8_t> frame(168, byte_sentinel);
        ASSERT_EQ(HI_VOICE_EncodeFrame(raw_encoder.get(), samples.data() + 320 * f, frame.data(), 320), 0);
        ASSERT_EQ(frame[2], 80);
        int16_t decoded[HI_VOICE_MAX_SAMPLES];
        int16_t count = 0;
        ASSERT_EQ(HI_VOICE_DecodeFrame(raw_decoder.get(), frame.data(), decoded, &count), 0);
        std::vector<uint8_t> expected(168);
        ASSERT_EQ(HI_VOICE_EncodeFrame(headered_encoder.get(), decoded, expected.data(), count), 0);

        ASSERT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), 0);
        EXPECT_EQ(frame[2], 82);
        EXPECT_EQ(frame, expected);
    }
}

TEST(Transcode, AdpcmSelectorLeavesARefusedFrameAsItWas) {
    struct Case {
        const char* name;
        uint16_t header_word;
        unsigned w;
    };
    const Case cases[] = {{"frame type 00", 0x0000, 80},
                          {"frame type 11", 0x0300, 80},
                          {"empty payload", 0x0100, 0},
                          {"121 words", 0x0100, 121}};
    for (const Case& c : cases) {
        std::vector<unsigned char> pair = fresh_pair();
        ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data(), VOICE_TRANS_ADPCM), 0);
        const std::vector<unsigned char> pair_before = pair;
        std::vector<uint8_t> frame = make_frame(c.w, c.header_word);
        const std::vector<uint8_t> before = frame;
        EXPECT_EQ(HI_VOICE_TransCodeFrame(pair.data(), frame.data()), 0) << c.name;
        EXPECT_EQ(frame, before) << c.name;
        EXPECT_EQ(pair, pair_before) << c.name;
    }
}

}  // namespace
