// What a file's name makes of voice: .vf frames behind a type header, bare
// .ul/.al/.g726 payloads, codec WAV files; bare 16-bit PCM with --pcm; and
// an output that would destroy its input.
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zv::test {
namespace {
namespace fs = std::filesystem;
using namespace std::literals;

std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

int shell(const std::string &line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t le(const std::string &s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

std::string s16le(std::span<const int16_t> samples) {
    std::string out;
    for (const int16_t v : samples) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    }
    return out;
}

// --- an output that is the input -------------------------------------------

struct SameFileCase {
    const char *label;
    const char *line;  // shell line: $Z is zvcodec, $D the scratch directory
};

const SameFileCase same_file_cases[] = {
    {"encode_same_name", "$Z encode --type ulaw $D/in.wav $D/in.wav"},
    {"encode_through_symlink", "$Z encode --type ulaw $D/in.wav $D/link.wav"},
    {"encode_through_hard_link", "$Z encode --type ulaw $D/in.wav $D/hard.wav"},
    {"encode_other_spelling", "$Z encode --type ulaw $D/in.wav $D/./sub/../in.wav"},
    {"decode_onto_its_input", "$Z decode --type ulaw $D/in.wav $D/in.wav"},
    {"decode_appended_to_its_input", "$Z decode --type ulaw --raw $D/in.wav - >> $D/in.wav"},
    {"transcode_from_standard_input", "$Z transcode --selector 98 - $D/in.wav < $D/in.wav"},
    {"rtp_onto_its_capture", "$Z rtp $D/in.wav $D/link.wav"},
};

void PrintTo(const SameFileCase &c, std::ostream *os) { *os << c.label; }

class SameFile : public ToolTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndTheInputStaysUntouched) {
    write_pcm16(file("in.wav"), speech_like(4000));
    fs::create_directory(file("sub"));
    fs::create_symlink(file("in.wav"), file("link.wav"));
    fs::create_hard_link(file("in.wav"), file("hard.wav"));
    const std::string before = read_file(file("in.wav"));
    std::string line = GetParam().line;
    for (const auto &[var, value] :
         {std::pair{std::string("$Z"), std::string(ZVCODEC_BIN)}, std::pair{std::string("$D"), dir_.string()}})
        for (size_t at; (at = line.find(var)) != std::string::npos;) line.replace(at, var.size(), value);
    const int rc = shell(line + " 2> " + quote(file("err.txt")));
    const std::string err = read_file(file("err.txt"));
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("is the input file"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(read_file(file("in.wav")), before);
    EXPECT_EQ(listing(), (std::vector<std::string>{"err.txt", "hard.wav", "in.wav", "link.wav", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SameFile, ::testing::ValuesIn(same_file_cases),
                         [](const ::testing::TestParamInfo<SameFileCase> &p) { return std::string(p.param.label); });

// --- output forms by name -----------------------------------------------------

struct FormCase {
    const char *label;
    const char *type;
    const char *name;
    std::vector<std::string> extra;  // more arguments
    int exit_code;
    std::string_view starts;  // the first bytes of the file, or the message on refusal
    uint16_t wav_tag;         // a WAV's format tag
};

const FormCase form_cases[] = {
    {"vf_has_a_type_header", "g726-32", "a.vf", {}, 0, "zVF\x01\x06\x00\x40\x01"sv, 0},
    {"vf_raw_has_none", "g726-32", "a.vf", {"--raw"}, 0, "", 0},
    {"other_names_frames_only", "g726-32", "a.bin", {}, 0, "\x00\x01\x50\x00"sv, 0},
    {"ul_bare_mulaw", "ulaw", "a.ul", {}, 0, "", 0},
    {"al_bare_alaw", "alaw", "a.al", {}, 0, "", 0},
    {"g726_bare_codes", "g726-24-msb", "a.g726", {}, 0, "", 0},
    {"wav_mulaw", "ulaw", "a.wav", {}, 0, "RIFF", 7},
    {"wav_alaw", "g711a", "a.WAV", {}, 0, "RIFF", 6},
    {"wav_ima_adpcm", "adpcm-ima", "a.wav", {}, 0, "RIFF", 0x11},
    {"wav_g726_msb", "g726-40-msb", "a.wav", {}, 0, "RIFF", 0x64},
    {"ul_refuses_alaw", "alaw", "a.ul", {}, 1, "a .ul file holds bare type 2 (g711u) bytes, not type 1 (g711a)", 0},
    {"al_refuses_ulaw", "ulaw", "a.al", {}, 1, "a .al file holds bare type 1 (g711a) bytes", 0},
    {"g726_refuses_adpcm", "adpcm", "a.g726", {}, 1, "a .g726 file holds bare G.726 codes", 0},
    {"g726_refuses_a_cut_code", "g726-24", "a.g726", {"--samples", "100"}, 1, "leave part of a code unsent", 0},
    {"wav_refuses_lsb_g726", "g726-32", "a.wav", {}, 1, "take type 38 (g726-32-msb)", 0},
    {"wav_refuses_adpcm", "adpcm", "a.wav", {}, 1, "no WAV format holds type 3 (adpcm)", 0},
    {"wav_refuses_a_partial_ima_block", "adpcm-ima", "a.wav", {"--samples", "320"}, 1, "1 + 8k samples", 0},
    {"wav_refuses_raw", "ulaw", "a.wav", {"--raw"}, 1, "--raw writes bare payloads and a .wav name a WAV file", 0},
};

void PrintTo(const FormCase &c, std::ostream *os) { *os << c.label; }

class Forms : public ToolTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(Forms, NameChoosesTheFormOrIsRefused) {
    const FormCase &c = GetParam();
    write_pcm16(file("in.wav"), speech_like(3210));
    std::vector<std::string> args{"encode", "--type", c.type};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(file("in.wav"));
    args.push_back(file(c.name));
    const RunResult r = run_zvcodec(args);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code != 0) {
        EXPECT_NE(r.err.find(c.starts), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(file(c.name)));
        return;
    }
    const std::string out = read_file(file(c.name));
    EXPECT_EQ(out.substr(0, c.starts.size()), c.starts);
    if (c.wav_tag == 0) return;
    // Its format tag, and back through zvcodec to the samples the frames give.
    EXPECT_EQ(out.substr(8, 4), "WAVE");
    EXPECT_EQ(le(out, 20, 2), c.wav_tag);
    EXPECT_EQ(le(out, 22, 2), 1u);
    EXPECT_EQ(le(out, 24, 4), 8000u);
    ASSERT_EQ(run_zvcodec({"decode", "--type", c.type, file(c.name), file("from_wav.wav")}).exit_code, 0);
    std::vector<std::string> framed{"encode", "--type", c.type};
    framed.insert(framed.end(), c.extra.begin(), c.extra.end());
    if (c.wav_tag == 0x11) framed.insert(framed.end(), {"--samples", "321"});
    framed.push_back(file("in.wav"));
    framed.push_back(file("a.vf"));
    ASSERT_EQ(run_zvcodec(framed).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"decode", "--type", c.type, file("a.vf"), file("from_vf.wav")}).exit_code, 0);
    std::vector<int16_t> from_wav = read_wav_pcm16(file("from_wav.wav"));
    std::vector<int16_t> from_vf = read_wav_pcm16(file("from_vf.wav"));
    // G.711 WAVs hold every sample; the others end in a whole block or code group.
    if (c.wav_tag == 6 || c.wav_tag == 7) {
        EXPECT_EQ(from_wav.size(), 3210u);
    }
    const size_t n = std::min(from_wav.size(), from_vf.size());
    ASSERT_GE(n, 3200u);
    EXPECT_EQ(std::vector<int16_t>(from_wav.begin(), from_wav.begin() + 3200),
              std::vector<int16_t>(from_vf.begin(), from_vf.begin() + 3200));
}

INSTANTIATE_TEST_SUITE_P(Cases, Forms, ::testing::ValuesIn(form_cases),
                         [](const ::testing::TestParamInfo<FormCase> &p) { return std::string(p.param.label); });

// --- the .vf header ---------------------------------------------------------

class VoiceFileHeader : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        write_pcm16(file("in.wav"), speech_like(3200));
        ASSERT_EQ(run_zvcodec({"encode", "--type", "g726-32", file("in.wav"), file("a.vf")}).exit_code, 0);
    }
};

TEST_F(VoiceFileHeader, AWrongTypeIsRefusedByEveryReader) {
    const std::vector<std::vector<std::string>> commands = {
        {"decode", "--type", "ulaw", file("a.vf"), file("out.wav")},
        {"info", "--type", "g726-32-msb", file("a.vf")},
        {"transcode", "--selector", "98", file("a.vf"), file("out.vf")},
    };
    for (const auto &args : commands) {
        const RunResult r = run_zvcodec(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_NE(r.err.find(file("a.vf").string() + ": the file holds type 6 (g726-32) frames (its header says so)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(fs::exists(file("out.wav")));
    EXPECT_FALSE(fs::exists(file("out.vf")));
}

TEST_F(VoiceFileHeader, FilesAndPipesWithoutItStillRead) {
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32", file("a.vf"), file("ref.wav")}).exit_code, 0);
    const RunResult info = run_zvcodec({"info", "--type", "g726-32", file("a.vf")});
    EXPECT_NE(info.out.find("file header: type 6 (g726-32), 320 samples per frame\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("frames: 10\n"), std::string::npos) << info.out;
    // Standard output gets no header; what it gets reads under any name.
    const std::string bin = ZVCODEC_BIN;
    ASSERT_EQ(shell(bin + " encode --type g726-32 " + quote(file("in.wav")) + " - > " + quote(file("bare.vf"))), 0);
    EXPECT_EQ(read_file(file("bare.vf")), read_frames(file("a.vf")));
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32", file("bare.vf"), file("bare.wav")}).exit_code, 0);
    EXPECT_EQ(read_wav_pcm16(file("bare.wav")), read_wav_pcm16(file("ref.wav")));
    ASSERT_EQ(shell(bin + " decode --type g726-32 - - < " + quote(file("a.vf")) + " > " + quote(file("piped.wav"))), 0);
    EXPECT_EQ(read_wav_pcm16(file("piped.wav")), read_wav_pcm16(file("ref.wav")));
    // Frames that older versions wrote under a .wav name still read as frames.
    write_file(file("old.wav"), read_file(file("bare.vf")));
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32", file("old.wav"), file("old_back.wav")}).exit_code, 0);
    EXPECT_EQ(read_wav_pcm16(file("old_back.wav")), read_wav_pcm16(file("ref.wav")));
    // Transcoding names the leaving form.
    write_file(file("swap.vf"), encode_frames(VOICE_TYPE_G711U_SWAP, speech_like(640), 320));
    ASSERT_EQ(run_zvcodec({"transcode", "--selector", "98", file("swap.vf"), file("plain.vf")}).exit_code, 0);
    EXPECT_EQ(read_file(file("plain.vf")).substr(0, 6), std::string("zVF\x01\x02\x00", 6));
    EXPECT_EQ(run_zvcodec({"decode", "--type", "g711u", file("plain.vf"), file("plain.wav")}).exit_code, 0);
}

TEST_F(VoiceFileHeader, ACutHeaderIsNamed) {
    write_file(file("cut.vf"), read_file(file("a.vf")).substr(0, 6));
    const RunResult r = run_zvcodec({"decode", "--type", "g726-32", file("cut.vf"), file("out.wav")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cut.vf: byte 0: truncated file header"), std::string::npos) << r.err;
}

// --- bare 16-bit PCM --------------------------------------------------------

class Pcm : public ToolTest {};

TEST_F(Pcm, BareSamplesInAndOutAtAnyRate) {
    const std::vector<int16_t> pcm = speech_like(8000);
    write_pcm16(file("in.wav"), pcm);
    write_file(file("in.s16"), s16le(pcm));
    ASSERT_EQ(run_zvcodec({"encode", "--type", "g726-32", file("in.wav"), file("wav.vf")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"encode", "--pcm", "--type", "g726-32", file("in.s16"), file("pcm.vf")}).exit_code, 0);
    EXPECT_EQ(read_file(file("pcm.vf")), read_file(file("wav.vf")));

    // At another rate: the same as a WAV file of that rate.
    const std::vector<int16_t> fast = speech_like(16000, 7);
    write_pcm16(file("fast.wav"), fast, 16000);
    write_file(file("fast.s16"), s16le(fast));
    ASSERT_EQ(run_zvcodec({"encode", "--type", "ulaw", file("fast.wav"), file("fast_wav.ul")}).exit_code, 0);
    ASSERT_EQ(
        run_zvcodec({"encode", "--pcm", "--rate", "16000", "--type", "ulaw", file("fast.s16"), file("fast_pcm.ul")})
            .exit_code,
        0);
    EXPECT_EQ(read_file(file("fast_pcm.ul")), read_file(file("fast_wav.ul")));
    EXPECT_EQ(read_file(file("fast_pcm.ul")).size(), 8000u);

    // Out: the WAV's samples without the header, through a pipe too, and resampled on request.
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32", file("wav.vf"), file("out.wav")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"decode", "--pcm", "--type", "g726-32", file("wav.vf"), file("out.pcm")}).exit_code, 0);
    EXPECT_EQ(read_file(file("out.pcm")), s16le(read_wav_pcm16(file("out.wav"))));
    const std::string bin = ZVCODEC_BIN;
    ASSERT_EQ(
        shell(bin + " decode --pcm --type g726-32 " + quote(file("wav.vf")) + " - | cat > " + quote(file("piped.pcm"))),
        0);
    EXPECT_EQ(read_file(file("piped.pcm")), read_file(file("out.pcm")));
    ASSERT_EQ(run_zvcodec({"decode", "--pcm", "--rate", "16000", "--type", "g726-32", file("wav.vf"), file("up.pcm")})
                  .exit_code,
              0);
    EXPECT_NEAR(static_cast<double>(read_file(file("up.pcm")).size()), 2.0 * 16000, 64.0);
    // And zvcodec reads back what it wrote.
    ASSERT_EQ(run_zvcodec({"encode", "--pcm", "--rate", "16000", "--type", "g726-32", file("up.pcm"), file("again.vf")})
                  .exit_code,
              0);
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32", file("again.vf"), file("again.wav")}).exit_code, 0);
    EXPECT_GT(snr_db(read_wav_pcm16(file("out.wav")), read_wav_pcm16(file("again.wav"))), 10.0);
}

TEST_F(Pcm, RateNeedsPcm) {
    write_pcm16(file("in.wav"), speech_like(800));
    const RunResult r = run_zvcodec({"encode", "--rate", "16000", "--type", "ulaw", file("in.wav"), file("a.ul")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--rate only with --pcm"), std::string::npos) << r.err;
    const RunResult bad =
        run_zvcodec({"encode", "--pcm", "--rate", "8k", "--type", "ulaw", file("in.wav"), file("a.ul")});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("--rate must be a whole number of Hz"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace zv::test
