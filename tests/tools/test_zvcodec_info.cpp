// zvcodec info: what it counts in a stream, and how it lists refused frames.
#include "test_support.h"

namespace zv::test {
namespace {

class Info : public ToolTest {
protected:
    std::string line(const RunResult &r, const std::string &key) {
        const size_t at = r.out.find("\n" + key + ": ");
        if (at == std::string::npos) return "<missing " + key + ">";
        const size_t from = at + key.size() + 3;
        return r.out.substr(from, r.out.find('\n', from) - from);
    }
};

TEST_F(Info, CountsACleanStream) {
    // Five frames of 320 samples and one of 160: 1760 samples, 0.22 s.
    const std::vector<int16_t> pcm = speech_like(5 * 320);
    std::vector<uint8_t> stream = encode_frames(VOICE_TYPE_G711A, pcm, 320);
    const std::vector<uint8_t> tail = encode_frames(VOICE_TYPE_G711A, std::span(pcm).first(160), 160);
    stream.insert(stream.end(), tail.begin(), tail.end());
    write_file(file("a.vf"), stream);

    const RunResult r = run_zvcodec({"info", "--type", "g711a", file("a.vf")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(line(r, "type"), "1 (g711a)");
    EXPECT_EQ(line(r, "frames"), "6");
    EXPECT_EQ(line(r, "accepted frames"), "6");
    EXPECT_EQ(line(r, "refused frames"), "0");
    EXPECT_EQ(line(r, "samples"), "1760");
    EXPECT_EQ(line(r, "duration"), "0.220 s");
    // (5 * 324 + 164) bytes in 0.22 s.
    EXPECT_EQ(line(r, "bit rate"), "64.87 kbit/s");
    EXPECT_EQ(line(r, "frame sizes"), "164 bytes x 1, 324 bytes x 5");
    EXPECT_EQ(r.out.find("refused:"), std::string::npos);
}

TEST_F(Info, ListsRefusedFramesWithOffsetsAndCodes) {
    const std::vector<int16_t> pcm = speech_like(6 * 320);
    std::vector<uint8_t> stream = encode_frames(VOICE_TYPE_ADPCM, pcm, 320);  // 6 x 168 bytes
    ASSERT_EQ(stream.size(), 6u * 168);
    stream[2 * 168 + 1] = 0x03;  // frame type 11 at byte 336
    stream[4 * 168 + 2] = 1;     // one payload word at byte 672: below the two header words
    stream.resize(4 * 168 + 6);  // so the stream ends right after that frame
    write_file(file("a.vf"), stream);

    const RunResult r = run_zvcodec({"info", "--type", "adpcm", file("a.vf")});
    EXPECT_EQ(r.exit_code, 1) << "refused frames make info fail";
    EXPECT_EQ(line(r, "frames"), "5");
    EXPECT_EQ(line(r, "accepted frames"), "3");
    EXPECT_EQ(line(r, "refused frames"), "2");
    EXPECT_EQ(line(r, "samples"), "960");
    EXPECT_EQ(line(r, "duration"), "0.120 s");
    EXPECT_EQ(line(r, "bit rate"), "33.60 kbit/s");
    EXPECT_NE(r.out.find("refused: byte 336: frame refused by the decoder: HI_ERR_VOICE_DEC_FRAMETYPE (0xA1220013)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("refused: byte 672: frame refused by the decoder: HI_ERR_VOICE_DEC_FRAMESIZE (0xA1220012)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("2 of 5 frames refused, the first at byte 336"), std::string::npos) << r.err;
}

TEST_F(Info, ReportsATruncatedEnd) {
    std::vector<uint8_t> stream = encode_frames(VOICE_TYPE_G711U, speech_like(3 * 320), 320);
    stream.resize(stream.size() - 1);
    write_file(file("a.vf"), stream);
    const RunResult r = run_zvcodec({"info", "--type", "g711u", file("a.vf")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(line(r, "frames"), "2");
    EXPECT_EQ(line(r, "samples"), "640");
    EXPECT_NE(r.out.find("truncated: " + file("a.vf").string() + ": byte 648: truncated frame"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("byte 648: truncated frame"), std::string::npos) << r.err;
}

TEST_F(Info, EmptyStreamHasNothing) {
    write_file(file("a.vf"), std::string());
    const RunResult r = run_zvcodec({"info", "--type", "67", file("a.vf")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(line(r, "frames"), "0");
    EXPECT_EQ(line(r, "duration"), "0.000 s");
    EXPECT_EQ(line(r, "bit rate"), "-");
}

}  // namespace
}  // namespace zv::test
