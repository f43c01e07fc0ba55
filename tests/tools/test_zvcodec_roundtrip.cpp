// Audio through zvcodec and back: per codec type on speech, the conversion of
// other rates and channel counts, and the frames against the library's own.
#include "test_support.h"

#include <cmath>
#include <regex>

namespace zv::test {
namespace {

struct TypeCase {
    int16_t type;
    const char *name;
    double min_snr_db;  // on espeak-ng speech, set with margin below what was measured
    int samples;        // frame length that decodes back whole
    size_t last_frame;  // what a last block of 40 samples is encoded as
};

// Measured on this speech: G.711 37.4 dB, IMA ADPCM 19.6 dB; G.726 (its codec
// run directly) 12.0, 16.7, 22.3 and 27.4 dB at 16 to 40 kbit/s, 10.6 dB word-packed.
const TypeCase type_cases[] = {
    {1, "g711a", 30, 320, 80},        {2, "g711u", 30, 320, 80},        {3, "adpcm", 16, 320, 40},
    {4, "g726-16", 7, 320, 80},       {5, "g726-24", 12, 320, 80},      {6, "g726-32", 18, 320, 80},
    {7, "g726-40", 22, 320, 80},      {35, "adpcm-ima", 16, 321, 41},   {36, "g726-16-msb", 7, 320, 80},
    {37, "g726-24-msb", 12, 320, 80}, {38, "g726-32-msb", 18, 320, 80}, {39, "g726-40-msb", 22, 320, 80},
    {65, "g711a-swap", 30, 320, 80},  {66, "g711u-swap", 30, 320, 80},  {67, "adpcm-raw", 16, 320, 40},
    {68, "g726-16-word", 6, 320, 80},
};

void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.name; }

class RoundTrip : public ToolTest, public ::testing::WithParamInterface<TypeCase> {};

#define SKIP_UNLESS_AVAILABLE(type) \
    if (!codec_available(type)) GTEST_SKIP() << "codec type " << (type) << " not in this library"

TEST_P(RoundTrip, SpeechFileThroughEncodeAndDecode) {
    const TypeCase c = GetParam();
    SKIP_UNLESS_AVAILABLE(c.type);
    if (!make_speech(file("speech.wav"))) GTEST_SKIP() << "espeak-ng not available";
    const std::vector<int16_t> speech = resample_to_8k(file("speech.wav"));
    ASSERT_GT(speech.size(), 8000u);
    write_pcm16(file("speech8k.wav"), speech);

    const std::string samples = std::to_string(c.samples);
    RunResult enc = run_zvcodec({"encode", "--type", c.name, "--samples", samples, file("speech8k.wav"), file("s.vf")});
    ASSERT_EQ(enc.exit_code, 0) << enc.err;
    EXPECT_EQ(enc.err, "") << "no progress line or warning when stderr is not a terminal";
    RunResult dec = run_zvcodec({"decode", "--type", c.name, file("s.vf"), file("out.wav")});
    ASSERT_EQ(dec.exit_code, 0) << dec.err;

    int rate = 0;
    const std::vector<int16_t> decoded = read_wav_pcm16(file("out.wav"), &rate);
    EXPECT_EQ(rate, 8000);
    // The last block is filled up to a whole frame, never cut short.
    EXPECT_GE(decoded.size(), speech.size());
    EXPECT_LT(decoded.size(), speech.size() + static_cast<size_t>(c.samples));
    const double snr = snr_db(speech, decoded);
    EXPECT_GT(snr, c.min_snr_db) << c.name;
    RecordProperty("snr_db", std::to_string(snr));
}

TEST_P(RoundTrip, RoundtripCommandResamplesAndPrintsSnr) {
    const TypeCase c = GetParam();
    SKIP_UNLESS_AVAILABLE(c.type);
    if (!make_speech(file("speech.wav"))) GTEST_SKIP() << "espeak-ng not available";
    RunResult r =
        run_zvcodec({"roundtrip", "--type", c.name, "--samples", std::to_string(c.samples), file("speech.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::smatch m;
    const std::regex row("\\n\\s*" + std::to_string(c.type) + "\\s+" + c.name +
                         "\\s+(\\d+)\\s+([0-9.]+)\\s+([-0-9.]+)");
    ASSERT_TRUE(std::regex_search(r.out, m, row)) << r.out;
    EXPECT_GT(std::stod(m[3]), c.min_snr_db) << r.out;
    EXPECT_NE(r.out.find("samples at 8000 Hz"), std::string::npos) << r.out;
}

TEST_P(RoundTrip, FramesMatchTheLibraryAndTheLastBlockIsFilledToADecodableLength) {
    const TypeCase c = GetParam();
    SKIP_UNLESS_AVAILABLE(c.type);
    // 3 whole frames of 320 and a last block of 40 samples.
    const std::vector<int16_t> pcm = speech_like(3 * 320 + 40, 7);
    write_pcm16(file("in.wav"), pcm);
    RunResult r = run_zvcodec({"encode", "--type", std::to_string(c.type), file("in.wav"), file("out.vf")});
    if (c.samples != 320) {
        // 320 samples do not come back whole for this type: the tool says so.
        EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;

    std::vector<int16_t> padded = pcm;
    padded.resize(3 * 320 + c.last_frame, 0);
    VoiceCodecState s{};
    ASSERT_EQ(HI_VOICE_EncReset(&s, c.type), 0);
    std::string expected;
    for (size_t at = 0; at < padded.size(); at += 320) {
        const size_t n = std::min<size_t>(320, padded.size() - at);
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        ASSERT_EQ(HI_VOICE_EncodeFrame(&s, padded.data() + at, frame, static_cast<int16_t>(n)), 0);
        expected.append(reinterpret_cast<const char *>(frame), 4 + 2 * frame[2]);
    }
    EXPECT_EQ(read_frames(file("out.vf")), expected);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, RoundTrip, ::testing::ValuesIn(type_cases),
                         [](const auto &test) { return "type" + std::to_string(test.param.type); });

class Conversion : public ToolTest {};

std::vector<int16_t> encode_decode(const RunResult &enc, const std::filesystem::path &vf,
                                   const std::filesystem::path &wav) {
    EXPECT_EQ(enc.exit_code, 0) << enc.err;
    RunResult dec = run_zvcodec({"decode", "--type", "g711u", vf, wav});
    EXPECT_EQ(dec.exit_code, 0) << dec.err;
    return read_wav_pcm16(wav);
}

double rms(std::span<const int16_t> s) {
    double sum = 0;
    for (int16_t v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST_F(Conversion, EspeakRateIsResampledTo8000) {
    if (!make_speech(file("speech.wav"))) GTEST_SKIP() << "espeak-ng not available";
    const std::vector<int16_t> reference = resample_to_8k(file("speech.wav"));
    const auto decoded = encode_decode(run_zvcodec({"encode", "--type", "g711u", file("speech.wav"), file("s.vf")}),
                                       file("s.vf"), file("s.wav"));
    EXPECT_GE(decoded.size(), reference.size());
    EXPECT_LT(decoded.size(), reference.size() + 320);
    EXPECT_GT(snr_db(reference, decoded), 30.0);
}

TEST_F(Conversion, ChannelsAreMixedDownAt44100) {
    // One second of a 440 Hz tone, the same in both channels or in opposite phase.
    auto stereo = [](float right_sign) {
        Audio a;
        a.rate = 44100;
        a.channels = 2;
        for (int i = 0; i < 44100; ++i) {
            const float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 44100.0));
            a.interleaved.push_back(v);
            a.interleaved.push_back(right_sign * v);
        }
        return a;
    };
    write_float(file("same.wav"), stereo(1.0f));
    write_float(file("opposite.wav"), stereo(-1.0f));
    const auto same = encode_decode(run_zvcodec({"encode", "--type", "2", file("same.wav"), file("same.vf")}),
                                    file("same.vf"), file("same8k.wav"));
    const auto opposite =
        encode_decode(run_zvcodec({"encode", "--type", "2", file("opposite.wav"), file("opposite.vf")}),
                      file("opposite.vf"), file("opposite8k.wav"));
    ASSERT_EQ(same.size(), 8000u);
    ASSERT_EQ(opposite.size(), 8000u);
    // Skip the resampler's run-in and run-out.
    const auto mid = [](const std::vector<int16_t> &v) { return std::span<const int16_t>(v).subspan(400, 7200); };
    EXPECT_NEAR(rms(mid(same)), 0.5 * 32768 / std::sqrt(2.0), 0.05 * 11585);
    EXPECT_LT(rms(mid(opposite)), 30.0);
}

TEST_F(Conversion, FloatSamplesAt8000AreScaledNotTruncated) {
    Audio a;  // already the codec's rate and channel count: no resampling
    for (int i = 0; i < 8000; ++i)
        a.interleaved.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 8000.0)));
    write_float(file("float.wav"), a);
    const auto decoded = encode_decode(run_zvcodec({"encode", "--type", "2", file("float.wav"), file("f.vf")}),
                                       file("f.vf"), file("f8k.wav"));
    ASSERT_EQ(decoded.size(), 8000u);
    EXPECT_NEAR(rms(decoded), 0.5 * 32768 / std::sqrt(2.0), 0.05 * 11585);
}

TEST_F(Conversion, RoundtripWithoutTypeCoversEveryType) {
    write_pcm16(file("in.wav"), speech_like(8000));
    RunResult r = run_zvcodec({"roundtrip", file("in.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const TypeCase &c : type_cases) {
        const std::regex row("\\n\\s*" + std::to_string(c.type) + "\\s+" + c.name + "\\s+(\\S+)\\s+(\\S+)\\s+(.+)\\n");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, row)) << c.name << "\n" << r.out;
        if (codec_available(c.type))
            EXPECT_GT(std::stod(m[3]), 5.0) << r.out;
        else
            EXPECT_EQ(m[3], "not available") << r.out;
    }
}

}  // namespace
}  // namespace zv::test
