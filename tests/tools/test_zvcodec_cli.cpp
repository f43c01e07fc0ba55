// zvcodec's command line: help, version, and names that mean numbers.
#include "test_support.h"

namespace zv::test {
namespace {

TEST(Cli, VersionIsTheLibrarysText) {
    char text[HI_VOICE_VERSION_BYTES];
    ASSERT_EQ(HI_VOICE_GetVersion(text), 0);
    const RunResult r = run_zvcodec({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(text) + "\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, HelpForTheToolAndEachCommand) {
    const RunResult tool = run_zvcodec({"--help"});
    EXPECT_EQ(tool.exit_code, 0);
    for (const char *word : {"encode", "decode", "transcode", "info", "roundtrip", "rtp", "g726-16-word", "adpcm-raw"})
        EXPECT_NE(tool.out.find(word), std::string::npos) << word;

    for (const char *name : {"encode", "decode", "transcode", "info", "roundtrip", "rtp"}) {
        const std::string command = name;
        for (const auto &args : {std::vector<std::string>{command, "--help"}, std::vector<std::string>{"help", command},
                                 std::vector<std::string>{command, "-h"}}) {
            const RunResult r = run_zvcodec(args);
            EXPECT_EQ(r.exit_code, 0) << command;
            EXPECT_TRUE(r.out.starts_with("Usage: zvcodec " + command + " ")) << r.out;
        }
    }
    EXPECT_NE(run_zvcodec({"transcode", "--help"}).out.find("g726-16  100"), std::string::npos);
}

class Names : public ToolTest {};

// Each of the sixteen names reaches the library as its own code: info either
// runs with it or says the library lacks exactly that code.
TEST_F(Names, EveryTypeNameMeansItsCode) {
    const std::pair<const char *, int> names[] = {
        {"g711a", 1},         {"g711u", 2},        {"adpcm", 3},       {"g726-16", 4},      {"g726-24", 5},
        {"g726-32", 6},       {"g726-40", 7},      {"adpcm-ima", 35},  {"g726-16-msb", 36}, {"g726-24-msb", 37},
        {"g726-32-msb", 38},  {"g726-40-msb", 39}, {"g711a-swap", 65}, {"g711u-swap", 66},  {"adpcm-raw", 67},
        {"g726-16-word", 68}, {"ulaw", 2},         {"mulaw", 2},       {"alaw", 1},
    };
    write_file(file("empty.vf"), std::string());
    for (const auto &[name, code] : names) {
        const std::string canonical = std::string(name) == "ulaw" || std::string(name) == "mulaw" ? "g711u"
                                      : std::string(name) == "alaw"                               ? "g711a"
                                                                                                  : name;
        const std::string label = std::to_string(code) + " (" + canonical + ")";
        for (const std::string &spelling : {std::string(name), std::to_string(code)}) {
            const RunResult r = run_zvcodec({"info", "--type", spelling, file("empty.vf")});
            if (codec_available(static_cast<int16_t>(code))) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_NE(r.out.find("type: " + label + "\n"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_NE(r.err.find("codec type " + label + " is not available"), std::string::npos) << r.err;
            }
        }
    }
}

TEST_F(Names, NameAndNumberEncodeAlike) {
    write_pcm16(file("in.wav"), speech_like(2000));
    ASSERT_EQ(run_zvcodec({"encode", "--type", "ADPCM-IMA", "--samples=161", file("in.wav"), file("a.vf")}).exit_code,
              0);
    ASSERT_EQ(run_zvcodec({"encode", "--samples", "161", "--type=35", file("in.wav"), file("b.vf")}).exit_code, 0);
    EXPECT_EQ(read_file(file("a.vf")), read_file(file("b.vf")));
    EXPECT_FALSE(read_file(file("a.vf")).empty());
}

TEST_F(Names, FrameLengthThatDoesNotDecodeWholeIsWarnedAbout) {
    write_pcm16(file("in.wav"), speech_like(1000));
    const RunResult r = run_zvcodec({"encode", "--type", "g711u", "--samples", "100", file("in.wav"), file("a.vf")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("warning: frames of 100 samples of type 2 (g711u) are refused by its decoder"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("80 or 160 samples decode whole"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zv::test
