// What sox and FFmpeg users expect of zvcodec: bare payloads, '-' for the
// standard streams, the output format from the name, warnings when input is
// clipped or cut short.
#include "test_support.h"

#include <sndfile.h>

#include <cstdlib>

namespace zv::test {
namespace {
namespace fs = std::filesystem;

std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

// Runs a shell line (pipes and redirections); the exit status of the line.
int shell(const std::string &line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct RawCase {
    const char *type;
    int samples;
};

const RawCase raw_cases[] = {{"ulaw", 320},        {"alaw", 160},      {"adpcm", 320},     {"g726-24", 320},
                             {"g726-40-msb", 320}, {"adpcm-ima", 321}, {"adpcm-raw", 320}, {"g726-16-word", 320}};

void PrintTo(const RawCase &c, std::ostream *os) { *os << c.type; }

class Raw : public ToolTest, public ::testing::WithParamInterface<RawCase> {};

// The raw stream is the framed one without its headers, and decodes alike.
TEST_P(Raw, PayloadsAreTheFramesWithoutHeaders) {
    const RawCase c = GetParam();
    const std::string n = std::to_string(c.samples);
    write_pcm16(file("in.wav"), speech_like(static_cast<size_t>(c.samples) * 25));
    ASSERT_EQ(run_zvcodec({"encode", "--type", c.type, "--samples", n, file("in.wav"), file("a.vf")}).exit_code, 0);
    ASSERT_EQ(
        run_zvcodec({"encode", "--raw", "--type", c.type, "--samples", n, file("in.wav"), file("a.raw")}).exit_code, 0);
    const std::string framed = read_frames(file("a.vf"));
    std::string stripped;
    for (size_t at = 0; at + 4 <= framed.size();) {
        const size_t len = 4 + 2 * static_cast<uint8_t>(framed[at + 2]);
        stripped += framed.substr(at + 4, len - 4);
        at += len;
    }
    EXPECT_EQ(read_file(file("a.raw")), stripped);

    ASSERT_EQ(run_zvcodec({"decode", "--type", c.type, file("a.vf"), file("framed.wav")}).exit_code, 0);
    const RunResult r =
        run_zvcodec({"decode", "--raw", "--type", c.type, "--samples", n, file("a.raw"), file("raw.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_wav_pcm16(file("raw.wav")), read_wav_pcm16(file("framed.wav")));

    const RunResult info = run_zvcodec({"info", "--raw", "--type", c.type, "--samples", n, file("a.raw")});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_NE(info.out.find("frames: 25\n"), std::string::npos) << info.out;
}

INSTANTIATE_TEST_SUITE_P(Types, Raw, ::testing::ValuesIn(raw_cases), [](const ::testing::TestParamInfo<RawCase> &p) {
    std::string name = p.param.type;
    for (char &ch : name)
        if (ch == '-') ch = '_';
    return name;
});

class Habits : public ToolTest {};

TEST_F(Habits, RawTailThatMakesNoFrameIsDroppedWithAWarning) {
    write_pcm16(file("in.wav"), speech_like(3200));
    ASSERT_EQ(run_zvcodec({"encode", "--raw", "--type", "g726-32", file("in.wav"), file("a.raw")}).exit_code, 0);
    std::string raw = read_file(file("a.raw"));
    ASSERT_EQ(raw.size(), 1600u);
    write_file(file("cut.raw"), raw.substr(0, 1600 - 7));  // 9 frames and 153 bytes
    const RunResult r = run_zvcodec({"decode", "--raw", "--type", "g726-32", file("cut.raw"), file("out.wav")});
    EXPECT_EQ(r.exit_code, 0);
    // 153 bytes: the longest frame type 6 takes in them is 240 codes (120 bytes); 33 bytes go.
    EXPECT_NE(r.err.find("warning: " + file("cut.raw").string() + ": byte 1560: truncated input: the last 33 bytes"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_wav_pcm16(file("out.wav")).size(), 2880u + 240u);
    const RunResult info = run_zvcodec({"info", "--raw", "--type", "g726-32", file("cut.raw")});
    EXPECT_EQ(info.exit_code, 1);
    EXPECT_NE(info.out.find("truncated: "), std::string::npos) << info.out;
}

// G.711 is one byte per sample: bare streams keep their exact length both
// ways, whatever the frame length, and the samples are those of framed coding.
TEST_F(Habits, BareG711KeepsEverySample) {
    const std::vector<int16_t> pcm = speech_like(1001);
    write_pcm16(file("in.wav"), pcm);
    for (const auto &[type, name] : {std::pair{"ulaw", "a.ul"}, std::pair{"alaw", "a.al"}}) {
        for (const char *samples : {"320", "321", "100"}) {
            RunResult r = run_zvcodec({"encode", "--type", type, "--samples", samples, file("in.wav"), file(name)});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "") << type << " " << samples;
            ASSERT_EQ(read_file(file(name)).size(), 1001u) << type << " " << samples;
            r = run_zvcodec({"decode", "--type", type, "--samples", samples, file(name), file("back.wav")});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::vector<int16_t> back = read_wav_pcm16(file("back.wav"));
            ASSERT_EQ(back.size(), 1001u) << type << " " << samples;
            // The same samples as frames of 80 give, sample for sample.
            std::vector<int16_t> padded = pcm;
            padded.resize(1040, 0);
            const std::vector<uint8_t> frames = encode_frames(
                static_cast<int16_t>(std::string(type) == "ulaw" ? VOICE_TYPE_G711U : VOICE_TYPE_G711A), padded, 80);
            std::string payload;
            for (size_t at = 0; at < frames.size(); at += 84)
                payload.append(reinterpret_cast<const char *>(frames.data()) + at + 4, 80);
            EXPECT_EQ(read_file(file(name)), payload.substr(0, 1001)) << type;
        }
        const RunResult info = run_zvcodec({"info", "--type", type, file(name)});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find("samples: 1001\n"), std::string::npos) << info.out;
    }
}

TEST_F(Habits, TranscodeRawGivesTheLeavingFormsPayloads) {
    write_pcm16(file("in.wav"), speech_like(3200));
    ASSERT_EQ(run_zvcodec({"encode", "--raw", "--type", "adpcm-raw", file("in.wav"), file("a.raw")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"encode", "--type", "adpcm-raw", file("in.wav"), file("a.vf")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"transcode", "--selector", "99", file("a.vf"), file("b.vf")}).exit_code, 0);
    const RunResult r = run_zvcodec({"transcode", "--raw", "--selector", "99", file("a.raw"), file("b.raw")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Ten frames of 160 code bytes become ten of 4 header bytes and 164 payload bytes.
    const std::string framed = read_frames(file("b.vf"));
    ASSERT_EQ(framed.size(), 10u * 168u);
    std::string stripped;
    for (size_t at = 0; at < framed.size(); at += 168) stripped += framed.substr(at + 4, 164);
    EXPECT_EQ(read_file(file("b.raw")), stripped);
}

TEST_F(Habits, TypeThirtyFiveWarnsWhereACountLosesSamples) {
    write_pcm16(file("in.wav"), speech_like(3200));
    const RunResult r = run_zvcodec({"encode", "--raw", "--type", "adpcm-ima", file("in.wav"), file("a.raw")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("frames of 320 samples of type 35 (adpcm-ima) decode to 317 samples"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("317 or 321 samples decode whole"), std::string::npos) << r.err;
}

TEST_F(Habits, DashIsTheStandardStreamsThroughAPipe) {
    write_pcm16(file("in.wav"), speech_like(8000));
    ASSERT_EQ(run_zvcodec({"encode", "--type", "g726-32", file("in.wav"), file("a.vf")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32", file("a.vf"), file("ref.wav")}).exit_code, 0);
    const std::string bin = ZVCODEC_BIN;
    ASSERT_EQ(shell("cat " + quote(file("in.wav")) + " | " + bin + " encode --type g726-32 - - | " + bin +
                    " decode --type g726-32 - - | cat > " + quote(file("piped.wav"))),
              0);
    // Through a pipe the WAV header cannot be finished; the samples are those of the file.
    const std::string piped = read_file(file("piped.wav"));
    const std::string ref = read_file(file("ref.wav"));
    ASSERT_EQ(piped.size(), ref.size());
    EXPECT_EQ(piped.substr(44), ref.substr(44));
    EXPECT_EQ(piped.substr(0, 4), "RIFF");
    // Into a file, standard output is finished as any WAV file.
    ASSERT_EQ(
        shell(bin + " decode --type g726-32 - - < " + quote(file("a.vf")) + " > " + quote(file("redirected.wav"))), 0);
    EXPECT_EQ(read_wav_pcm16(file("redirected.wav")), read_wav_pcm16(file("ref.wav")));
}

TEST_F(Habits, OutputFormatFollowsTheNameOrIsRefused) {
    write_pcm16(file("in.wav"), speech_like(4000));
    ASSERT_EQ(run_zvcodec({"encode", "--type", "alaw", file("in.wav"), file("a.vf")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"decode", "--type", "alaw", file("a.vf"), file("ref.wav")}).exit_code, 0);
    const std::pair<const char *, int> formats[] = {{"out.flac", SF_FORMAT_FLAC},
                                                    {"out.aiff", SF_FORMAT_AIFF},
                                                    {"out.au", SF_FORMAT_AU},
                                                    {"out.ogg", SF_FORMAT_OGG}};
    for (const auto &[name, major] : formats) {
        ASSERT_EQ(run_zvcodec({"decode", "--type", "alaw", file("a.vf"), file(name)}).exit_code, 0) << name;
        SF_INFO info{};
        SNDFILE *f = sf_open(file(name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        std::vector<int16_t> samples(static_cast<size_t>(info.frames));
        sf_read_short(f, samples.data(), info.frames);
        sf_close(f);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, major) << name;
        EXPECT_EQ(info.samplerate, 8000) << name;
        if (major != SF_FORMAT_OGG) {  // the lossless ones
            EXPECT_EQ(samples, read_wav_pcm16(file("ref.wav"))) << name;
        }
    }
    const RunResult r = run_zvcodec({"decode", "--type", "alaw", file("a.vf"), file("out.xyz")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot tell an audio format from the name"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("flac"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("out.xyz")));
}

TEST_F(Habits, ClippingAndTruncatedInputAreWarnedAbout) {
    Audio loud;  // float samples beyond full scale
    for (int i = 0; i < 8000; ++i) loud.interleaved.push_back(i % 100 < 3 ? 1.5f : 0.1f);
    write_float(file("loud.wav"), loud);
    RunResult r = run_zvcodec({"encode", "--type", "ulaw", file("loud.wav"), file("loud.vf")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("warning: " + file("loud.wav").string() + ": 240 samples clipped"), std::string::npos)
        << r.err;

    write_pcm16(file("whole.wav"), speech_like(8000));
    const std::string whole = read_file(file("whole.wav"));
    write_file(file("cut.wav"), whole.substr(0, 44 + 6000));
    r = run_zvcodec({"encode", "--type", "ulaw", file("cut.wav"), file("cut.vf")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("warning: " + file("cut.wav").string() +
                         ": truncated input: its header announces 16000 bytes of audio, the file holds 6000"),
              std::string::npos)
        << r.err;
    r = run_zvcodec({"encode", "--type", "ulaw", file("whole.wav"), file("whole.vf")});
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace zv::test
