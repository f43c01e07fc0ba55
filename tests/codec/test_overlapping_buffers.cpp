// Buffers that share memory and buffers at any address: one buffer passed as
// both input and output, or the two overlapping at small offsets either way,
// must give what the same call gives on separate buffers, byte for byte, with
// the output written over the input; sample buffers, counts and frames at odd
// addresses must give what aligned ones give. The suite runs once per
// instruction-set path, so every path meets every case.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "hi_voice.h"

namespace {

using namespace zv::test;

// Output position relative to the input, in bytes: the same address, small
// offsets either way (odd ones leave the samples at an odd address), and
// partial overlaps of the payload.
constexpr std::ptrdiff_t offsets[] = {-100, -9, -8, -5, -4, -2, -1, 0, 1, 2, 3, 4, 7, 8, 100};
// Where the input sits relative to an 8-byte boundary.
constexpr std::size_t anchors[] = {0, 1};

// Sample counts for encoding; every one of 80 and 480 makes a frame that the
// same type decodes.
constexpr int16_t encode_counts[] = {1, 79, 161, 320, 481};
constexpr int16_t decode_counts[] = {80, 480};

// One sentinel-filled block that holds input and output at chosen places.
class Arena {
public:
    static constexpr std::size_t base = 1024;
    Arena() : bytes_(3072, byte_sentinel) {}
    uint8_t* at(std::ptrdiff_t offset) { return bytes_.data() + static_cast<std::ptrdiff_t>(base) + offset; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    // Where `at(offset)` lies in bytes().
    static std::size_t index(std::ptrdiff_t offset) {
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(base) + offset);
    }

private:
    std::vector<uint8_t> bytes_;
};

// "" when equal, else the first differing byte.
std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got.size() != want.size()) return "sizes differ";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return "byte " + std::to_string(i) + " is " + std::to_string(got[i]) + ", expected " +
                   std::to_string(want[i]);
        }
    }
    return "";
}

void put_samples(uint8_t* where, const std::vector<int16_t>& samples) {
    std::memcpy(where, samples.data(), 2 * samples.size());
}

// A record of the type that has coded one frame already, so that the cases
// start from a state that is not the reset one.
VoiceCodecState warm_record(int16_t type, bool encoder) {
    VoiceCodecState record;
    std::memset(&record, byte_sentinel, sizeof record);
    const std::vector<int16_t> samples = random_samples(320, 900 + static_cast<uint32_t>(type));
    uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
    HI_VOICE_EncReset(&record, type);
    EXPECT_EQ(HI_VOICE_EncodeFrame(&record, samples.data(), frame, 320), 0);
    if (!encoder) {
        HI_VOICE_DecReset(&record, type);
        int16_t out[HI_VOICE_MAX_SAMPLES];
        int16_t count = 0;
        EXPECT_EQ(HI_VOICE_DecodeFrame(&record, frame, out, &count), 0);
    }
    return record;
}

// The count lives at an odd address, apart from both buffers.
struct OddCount {
    alignas(4) uint8_t bytes[4] = {byte_sentinel, byte_sentinel, byte_sentinel, byte_sentinel};
    int16_t* get() { return reinterpret_cast<int16_t*>(bytes + 1); }
    int16_t value() const {
        int16_t v;
        std::memcpy(&v, bytes + 1, sizeof v);
        return v;
    }
};

std::string where(int16_t type, int n, std::size_t anchor, std::ptrdiff_t offset) {
    return "type " + std::to_string(type) + ", n " + std::to_string(n) + ", input at +" + std::to_string(anchor) +
           ", output at input " + (offset < 0 ? "" : "+") + std::to_string(offset);
}

TEST(OverlappingBuffers, EncodeWritesTheFrameOfSeparateBuffersOverItsInput) {
    for (int16_t type : covered_types) {
        const VoiceCodecState start = warm_record(type, true);
        for (int16_t n : encode_counts) {
            const std::vector<int16_t> samples = random_samples(static_cast<std::size_t>(n), 40 + n);
            // The call on separate buffers.
            VoiceCodecState reference = start;
            std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES + 8, byte_sentinel);
            const int32_t reference_result = HI_VOICE_EncodeFrame(&reference, samples.data(), frame.data(), n);
            ASSERT_EQ(reference_result, 0);
            const std::size_t frame_length = frame_size(frame[2]);
            ASSERT_EQ(frame_length, frame_size(encoded_words(type, n)));

            for (std::size_t anchor : anchors) {
                for (std::ptrdiff_t offset : offsets) {
                    SCOPED_TRACE(where(type, n, anchor, offset));
                    const auto in = static_cast<std::ptrdiff_t>(anchor);
                    Arena arena;
                    put_samples(arena.at(in), samples);
                    std::vector<uint8_t> expected = arena.bytes();
                    std::memcpy(expected.data() + Arena::index(in + offset), frame.data(), frame_length);

                    VoiceCodecState record = start;
                    const int32_t result = HI_VOICE_EncodeFrame(&record, reinterpret_cast<const int16_t*>(arena.at(in)),
                                                                arena.at(in + offset), n);
                    ASSERT_EQ(result, reference_result);
                    ASSERT_EQ(first_difference(arena.bytes(), expected), "");
                    ASSERT_EQ(std::memcmp(&record, &reference, sizeof record), 0) << "state";
                }
            }
        }
    }
}

TEST(OverlappingBuffers, DecodeWritesTheSamplesOfSeparateBuffersOverItsInput) {
    for (int16_t type : covered_types) {
        const VoiceCodecState start = warm_record(type, false);
        for (int16_t n : decode_counts) {
            // A frame of the type, then the call on separate buffers.
            VoiceCodecState encoder = warm_record(type, true);
            std::vector<uint8_t> frame(HI_VOICE_MAX_FRAME_BYTES);
            const std::vector<int16_t> source = random_samples(static_cast<std::size_t>(n), 70 + n);
            ASSERT_EQ(HI_VOICE_EncodeFrame(&encoder, source.data(), frame.data(), n), 0);
            frame.resize(frame_size(frame[2]));
            const std::vector<uint8_t> arriving = frame;

            VoiceCodecState reference = start;
            std::vector<int16_t> decoded(HI_VOICE_MAX_SAMPLES + 4, sample_sentinel);
            int16_t reference_count = -1;
            ASSERT_EQ(HI_VOICE_DecodeFrame(&reference, frame.data(), decoded.data(), &reference_count), 0);
            ASSERT_GT(reference_count, 0);
            decoded.resize(static_cast<std::size_t>(reference_count));
            // frame now holds what the call leaves in the caller's frame
            // (types 36 to 39: the payload rewritten LSB-first).

            for (std::size_t anchor : anchors) {
                for (std::ptrdiff_t offset : offsets) {
                    SCOPED_TRACE(where(type, n, anchor, offset));
                    const auto in = static_cast<std::ptrdiff_t>(anchor);
                    Arena arena;
                    std::memcpy(arena.at(in), arriving.data(), arriving.size());
                    std::vector<uint8_t> expected = arena.bytes();
                    std::memcpy(expected.data() + Arena::index(in), frame.data(), frame.size());
                    put_samples(expected.data() + Arena::index(in + offset), decoded);

                    VoiceCodecState record = start;
                    OddCount count;
                    const int32_t result = HI_VOICE_DecodeFrame(
                        &record, arena.at(in), reinterpret_cast<int16_t*>(arena.at(in + offset)), count.get());
                    ASSERT_EQ(result, 0);
                    ASSERT_EQ(count.value(), reference_count);
                    ASSERT_EQ(first_difference(arena.bytes(), expected), "");
                    ASSERT_EQ(std::memcmp(&record, &reference, sizeof record), 0) << "state";
                }
            }
        }
    }
}

// Transcoding decodes and re-encodes within the caller's one frame buffer, at
// any address: it gives what a decode and an encode on separate buffers give.
TEST(OverlappingBuffers, TranscodeInPlaceGivesTheDecodeThenEncodeOfSeparateBuffers) {
    struct Case {
        int16_t selector, arriving, leaving;
    };
    const Case cases[] = {{VOICE_TRANS_ADPCM, VOICE_TYPE_ADPCM_RAW, VOICE_TYPE_ADPCM},
                          {VOICE_TRANS_G726_16, VOICE_TYPE_G726_16_WORD, VOICE_TYPE_G726_16}};
    for (const Case& c : cases) {
        for (int16_t n : decode_counts) {
            VoiceCodecState sender = warm_record(c.arriving, true);
            std::vector<uint8_t> arriving(HI_VOICE_MAX_FRAME_BYTES);
            const std::vector<int16_t> source = random_samples(static_cast<std::size_t>(n), 110 + n);
            ASSERT_EQ(HI_VOICE_EncodeFrame(&sender, source.data(), arriving.data(), n), 0);
            arriving.resize(frame_size(arriving[2]));

            VoiceTranscodeState start;
            std::memset(&start, byte_sentinel, sizeof start);
            ASSERT_EQ(HI_VOICE_TransCodeReset(&start, c.selector), 0);
            VoiceTranscodeState reference = start;
            auto* reference_bytes = reinterpret_cast<unsigned char*>(&reference);
            int16_t samples[HI_VOICE_MAX_SAMPLES];
            int16_t count = 0;
            std::vector<uint8_t> copy = arriving;
            ASSERT_EQ(
                HI_VOICE_DecodeFrame(reference_bytes + HI_VOICE_TRANS_DECODER_OFFSET, copy.data(), samples, &count), 0);
            std::vector<uint8_t> leaving(HI_VOICE_MAX_FRAME_BYTES);
            ASSERT_EQ(HI_VOICE_EncodeFrame(reference_bytes, samples, leaving.data(), count), 0);
            leaving.resize(frame_size(leaving[2]));

            for (std::ptrdiff_t at : {0, 1, 2, 3, 5}) {
                SCOPED_TRACE("selector " + std::to_string(c.selector) + ", n " + std::to_string(n) + ", frame at +" +
                             std::to_string(at));
                Arena arena;
                std::memcpy(arena.at(at), arriving.data(), arriving.size());
                std::vector<uint8_t> expected = arena.bytes();
                std::memcpy(expected.data() + Arena::index(at), leaving.data(), leaving.size());
                VoiceTranscodeState pair = start;
                ASSERT_EQ(HI_VOICE_TransCodeFrame(&pair, arena.at(at)), 0);
                ASSERT_EQ(first_difference(arena.bytes(), expected), "");
                ASSERT_EQ(std::memcmp(&pair, &reference, sizeof pair), 0) << "state";
            }
        }
    }
}

// Records, pairs, samples, frames and counts at odd addresses all at once
// code a stream exactly as aligned ones do (and, under the undefined
// behaviour checker, without a misaligned access).
TEST(AnyAddress, EveryBufferAtAnOddAddressCodesLikeAlignedOnes) {
    constexpr int frames = 3;
    constexpr int16_t n = 320;
    const std::vector<int16_t> samples = random_samples(std::size_t{n} * frames, 140);
    struct Run {
        std::vector<std::vector<uint8_t>> frames;
        std::vector<int16_t> decoded;
        std::vector<uint8_t> encoder, decoder;
    };
    // Everything at `odd` bytes past an 8-byte boundary.
    auto run = [&](int16_t type, std::size_t odd) {
        Run out;
        RecordBuffer encoder(odd), decoder(odd + 2);
        HI_VOICE_EncReset(encoder.get(), type);
        HI_VOICE_DecReset(decoder.get(), type);
        alignas(8) uint8_t in[2 * n + 8];
        alignas(8) uint8_t frame[HI_VOICE_MAX_FRAME_BYTES + 8];
        alignas(8) uint8_t decoded[2 * HI_VOICE_MAX_SAMPLES + 8];
        alignas(8) uint8_t count[4];
        for (int f = 0; f < frames; ++f) {
            std::memcpy(in + odd, samples.data() + std::size_t{n} * f, 2 * std::size_t{n});
            EXPECT_EQ(HI_VOICE_EncodeFrame(encoder.get(), reinterpret_cast<const int16_t*>(in + odd), frame + odd, n),
                      0);
            out.frames.emplace_back(frame + odd, frame + odd + frame_size(frame[odd + 2]));
            EXPECT_EQ(HI_VOICE_DecodeFrame(decoder.get(), frame + odd, reinterpret_cast<int16_t*>(decoded + odd),
                                           reinterpret_cast<int16_t*>(count + odd % 2)),
                      0);
            int16_t got;
            std::memcpy(&got, count + odd % 2, sizeof got);
            for (int16_t i = 0; i < got; ++i) {
                int16_t sample;
                std::memcpy(&sample, decoded + odd + 2 * i, sizeof sample);
                out.decoded.push_back(sample);
            }
        }
        const auto size = static_cast<std::ptrdiff_t>(record_bytes_of(type));
        out.encoder.assign(encoder.bytes(), encoder.bytes() + size);
        out.decoder.assign(decoder.bytes(), decoder.bytes() + size);
        return out;
    };
    for (int16_t type : covered_types) {
        SCOPED_TRACE("type " + std::to_string(type));
        const Run aligned = run(type, 0);
        EXPECT_EQ(aligned.decoded.size(), std::size_t{n} * frames - (type == VOICE_TYPE_ADPCM_IMA ? 3 * frames : 0));
        for (std::size_t odd : {1, 3, 5}) {
            const Run shifted = run(type, odd);
            EXPECT_EQ(shifted.frames, aligned.frames) << "at +" << odd;
            EXPECT_EQ(shifted.decoded, aligned.decoded) << "at +" << odd;
            EXPECT_EQ(shifted.encoder, aligned.encoder) << "at +" << odd;
            EXPECT_EQ(shifted.decoder, aligned.decoder) << "at +" << odd;
        }
    }

    // Transcode pairs at odd addresses, every selector.
    for (int16_t selector = VOICE_TRANS_G711A; selector <= VOICE_TRANS_G726_16; ++selector) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        const auto arriving_type = static_cast<int16_t>(selector - 32);
        VoiceCodecState sender;
        HI_VOICE_EncReset(&sender, arriving_type);
        std::vector<uint8_t> arriving(HI_VOICE_MAX_FRAME_BYTES);
        ASSERT_EQ(HI_VOICE_EncodeFrame(&sender, samples.data(), arriving.data(), n), 0);
        std::vector<std::vector<uint8_t>> results;
        for (std::size_t odd : {0, 1, 3}) {
            std::vector<uint8_t> pair(HI_VOICE_TRANS_BYTES_MAX + 8, byte_sentinel);
            ASSERT_EQ(HI_VOICE_TransCodeReset(pair.data() + odd, selector), 0);
            std::vector<uint8_t> frame(arriving.size() + 8, byte_sentinel);
            std::memcpy(frame.data() + odd, arriving.data(), arriving.size());
            ASSERT_EQ(HI_VOICE_TransCodeFrame(pair.data() + odd, frame.data() + odd), 0);
            ASSERT_EQ(HI_VOICE_TransCodeFrame(pair.data() + odd, frame.data() + odd), 0);  // the state carried on
            frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(odd));
            pair.erase(pair.begin(), pair.begin() + static_cast<std::ptrdiff_t>(odd));
            frame.resize(arriving.size());
            pair.resize(HI_VOICE_TRANS_BYTES_MAX);
            frame.insert(frame.end(), pair.begin(), pair.end());
            results.push_back(frame);
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(results[2], results[0]);
    }
}

}  // namespace
