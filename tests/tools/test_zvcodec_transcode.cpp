// zvcodec transcode: each selector turns the arriving form into the leaving one.
#include "test_support.h"

namespace zv::test {
namespace {

class Transcode : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        pcm_ = speech_like(10 * 320, 3);
    }
    std::vector<int16_t> pcm_;
};

TEST_F(Transcode, SwappedG711BecomesPlainG711) {
    for (const auto &[selector, arriving, leaving] : {std::tuple{"g711a", VOICE_TYPE_G711A_SWAP, VOICE_TYPE_G711A},
                                                      std::tuple{"98", VOICE_TYPE_G711U_SWAP, VOICE_TYPE_G711U}}) {
        write_file(file("in.vf"), encode_frames(static_cast<int16_t>(arriving), pcm_, 320));
        const RunResult r = run_zvcodec({"transcode", "--selector", selector, file("in.vf"), file("out.vf")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<uint8_t> expected = encode_frames(static_cast<int16_t>(leaving), pcm_, 320);
        EXPECT_EQ(read_frames(file("out.vf")), std::string(expected.begin(), expected.end())) << selector;
    }
}

TEST_F(Transcode, RawAdpcmGainsItsHeaderWords) {
    const std::vector<uint8_t> raw = encode_frames(VOICE_TYPE_ADPCM_RAW, pcm_, 320);
    write_file(file("raw.vf"), raw);
    const RunResult r = run_zvcodec({"transcode", "--selector", "adpcm", file("raw.vf"), file("out.vf")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each of the ten frames grows by two words.
    EXPECT_EQ(read_frames(file("out.vf")).size(), raw.size() + 10 * 4);

    ASSERT_EQ(run_zvcodec({"decode", "--type", "adpcm", file("out.vf"), file("out.wav")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"decode", "--type", "adpcm-raw", file("raw.vf"), file("raw.wav")}).exit_code, 0);
    const std::vector<int16_t> via_raw = read_wav_pcm16(file("raw.wav"));
    const std::vector<int16_t> via_header = read_wav_pcm16(file("out.wav"));
    ASSERT_EQ(via_header.size(), pcm_.size());
    // Coded twice, so a little below a single pass.
    EXPECT_GT(snr_db(via_raw, via_header), 15.0);
    EXPECT_GT(snr_db(pcm_, via_header), 12.0);
}

TEST_F(Transcode, WordPackedG726BecomesLsbFirstG726) {
    VoiceTranscodeState pair{};
    if (HI_VOICE_TransCodeReset(&pair, VOICE_TRANS_G726_16) != 0) GTEST_SKIP() << "selector 100 not in this library";
    const std::vector<uint8_t> word = encode_frames(VOICE_TYPE_G726_16_WORD, pcm_, 320);
    write_file(file("word.vf"), word);
    const RunResult r = run_zvcodec({"transcode", "--selector", "g726-16", file("word.vf"), file("out.vf")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_frames(file("out.vf")).size(), word.size());
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-16", file("out.vf"), file("out.wav")}).exit_code, 0);
    EXPECT_EQ(read_wav_pcm16(file("out.wav")).size(), pcm_.size());
    EXPECT_GT(snr_db(pcm_, read_wav_pcm16(file("out.wav"))), 6.0);  // measured 12 dB
}

}  // namespace
}  // namespace zv::test
