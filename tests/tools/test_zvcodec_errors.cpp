// Bad input and bad command lines: a clear message naming the place, a
// non-zero exit, and no output file left behind or damaged.
#include "test_support.h"

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace zv::test {
namespace {

struct ErrorCase {
    const char *label;
    std::vector<std::string> args;  // "@name" is a file in the scratch directory
    int exit_code;
    std::vector<std::string> messages;  // each must appear in stderr
};

const ErrorCase error_cases[] = {
    {"decode_truncated_payload",
     {"decode", "--type", "g711u", "@truncated.vf", "@out.wav"},
     1,
     {"truncated.vf: byte 972: truncated frame", "324 bytes", "304 remain"}},
    {"decode_truncated_header",
     {"decode", "--type", "g711u", "@header_cut.vf", "@out.wav"},
     1,
     {"header_cut.vf: byte 1296: truncated frame", "2 of the 4 header bytes"}},
    {"decode_wrong_frame_type",
     {"decode", "--type", "g711u", "@wrong_type.vf", "@out.wav"},
     1,
     {"wrong_type.vf: byte 324:", "HI_ERR_VOICE_DEC_FRAMETYPE (0xA1220013)", "wrong frame type 0"}},
    {"decode_refused_length",
     {"decode", "--type", "g711u", "@bad_length.vf", "@out.wav"},
     1,
     {"bad_length.vf: byte 648:", "HI_ERR_VOICE_DEC_FRAMESIZE (0xA1220012)", "50 payload words"}},
    {"transcode_wrong_frame_type",
     {"transcode", "--selector", "g711u", "@swap_wrong_type.vf", "@out.vf"},
     1,
     {"swap_wrong_type.vf: byte 648:", "HI_ERR_VOICE_DEC_FRAMETYPE", "wrong frame type 2"}},
    {"transcode_truncated",
     {"transcode", "--selector", "99", "@raw_truncated.vf", "@out.vf"},
     1,
     {"raw_truncated.vf: byte 328: truncated frame"}},
    {"transcode_refused_length",
     {"transcode", "--selector", "adpcm", "@raw_too_long.vf", "@out.vf"},
     1,
     {"raw_too_long.vf: byte 164:", "HI_ERR_VOICE_DEC_FRAMESIZE", "121 payload words"}},
    {"decode_missing_input",
     {"decode", "--type", "2", "@missing.vf", "@out.wav"},
     1,
     {"cannot open", "missing.vf", "No such file"}},
    {"decode_directory_input", {"decode", "--type", "2", "@subdir", "@out.wav"}, 1, {"subdir", "Is a directory"}},
    {"encode_missing_input",
     {"encode", "--type", "2", "@missing.wav", "@out.vf"},
     1,
     {"cannot open", "missing.wav", "No such file"}},
    {"encode_directory_input", {"encode", "--type", "2", "@subdir", "@out.vf"}, 1, {"subdir", "Is a directory"}},
    {"encode_not_audio", {"encode", "--type", "2", "@text.txt", "@out.vf"}, 1, {"cannot read", "text.txt", "as audio"}},
    {"encode_into_missing_directory",
     {"encode", "--type", "2", "@in.wav", "@nowhere/out.vf"},
     1,
     {"cannot create", "nowhere/out.vf"}},
    {"info_missing_input", {"info", "--type", "2", "@missing.vf"}, 1, {"cannot open", "missing.vf"}},
    {"bad_type_name", {"encode", "--type", "g799", "@in.wav", "@out.vf"}, 2, {"unknown codec type 'g799'", "--help"}},
    {"type_number_outside_table", {"decode", "--type", "9", "@good.vf", "@out.wav"}, 2, {"unknown codec type '9'"}},
    {"samples_zero", {"encode", "--type", "2", "--samples", "0", "@in.wav", "@out.vf"}, 2, {"--samples", "1 to 481"}},
    {"samples_too_many", {"encode", "--type", "2", "--samples", "482", "@in.wav", "@out.vf"}, 2, {"'482'"}},
    {"samples_negative", {"encode", "--type", "2", "--samples=-1", "@in.wav", "@out.vf"}, 2, {"'-1'"}},
    {"samples_not_a_number", {"encode", "--type", "2", "--samples", "12x", "@in.wav", "@out.vf"}, 2, {"'12x'"}},
    {"samples_on_decode",
     {"decode", "--type", "2", "--samples", "320", "@good.vf", "@out.wav"},
     2,
     {"decode takes --samples only with --raw"}},
    {"missing_type", {"decode", "@good.vf", "@out.wav"}, 2, {"decode needs --type TYPE"}},
    {"bad_selector",
     {"transcode", "--selector", "g711", "@good.vf", "@out.vf"},
     2,
     {"unknown transcode selector 'g711'"}},
    {"missing_output_argument", {"encode", "--type", "2", "@in.wav"}, 2, {"encode takes 2 file arguments, got 1"}},
    {"unknown_command", {"squash", "@in.wav"}, 2, {"unknown command 'squash'"}},
    {"pcm_on_transcode",
     {"transcode", "--selector", "98", "--pcm", "@good.vf", "@out.vf"},
     2,
     {"transcode does not take the option '--pcm'"}},
    {"rtp_bad_ssrc", {"rtp", "--ssrc", "0xfffffffff", "@in.pcap", "@out.wav"}, 2, {"--ssrc must be a 32-bit number"}},
    {"rtp_bad_port", {"rtp", "--port", "0", "@in.pcap", "@out.wav"}, 2, {"--port must be a UDP port"}},
    {"rtp_probe_with_type", {"rtp", "--probe", "--type", "ulaw", "@in.pcap"}, 2, {"takes no --type"}},
    {"rtp_probe_with_output", {"rtp", "--probe", "@in.pcap", "@out.wav"}, 2, {"rtp --probe takes 1 file argument"}},
    {"rtp_missing_capture", {"rtp", "@missing.pcap", "@out.wav"}, 1, {"cannot open", "missing.pcap"}},
    {"rtp_unwritable_name", {"rtp", "@in.pcap", "@out.xyz"}, 1, {"cannot tell an audio format from the name"}},
    {"no_command", {}, 2, {"no command given"}},
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.label; }

class Errors : public ToolTest, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        const std::vector<int16_t> pcm = speech_like(4 * 320);
        const std::vector<uint8_t> good = encode_frames(VOICE_TYPE_G711U, pcm, 320);  // 4 x 324 bytes
        ASSERT_EQ(good.size(), 4u * 324);
        write_file(file("good.vf"), good);
        write_file(file("truncated.vf"), std::span(good).first(good.size() - 20));
        std::vector<uint8_t> header_cut = good;
        header_cut.insert(header_cut.end(), {0x00, 0x01});
        write_file(file("header_cut.vf"), header_cut);
        std::vector<uint8_t> wrong_type = good;
        wrong_type[324] = 0x00;
        wrong_type[325] = 0x00;
        write_file(file("wrong_type.vf"), wrong_type);
        std::vector<uint8_t> bad_length(good.begin(), good.begin() + 648);
        const std::vector<uint8_t> short_frame = encode_frames(VOICE_TYPE_G711U, std::span(pcm).first(100), 100);
        ASSERT_EQ(short_frame[2], 50);
        bad_length.insert(bad_length.end(), short_frame.begin(), short_frame.end());
        write_file(file("bad_length.vf"), bad_length);

        std::vector<uint8_t> swapped = encode_frames(VOICE_TYPE_G711U_SWAP, pcm, 320);
        swapped[649] = 0x02;  // frame type 10
        write_file(file("swap_wrong_type.vf"), swapped);
        const std::vector<uint8_t> raw = encode_frames(VOICE_TYPE_ADPCM_RAW, pcm, 320);  // 4 x 164 bytes
        write_file(file("raw_truncated.vf"), std::span(raw).first(2 * 164 + 100));
        std::vector<uint8_t> too_long(raw.begin(), raw.begin() + 164);
        too_long.push_back(0x00);
        too_long.push_back(0x01);
        too_long.push_back(121);
        too_long.push_back(0x00);
        too_long.resize(too_long.size() + 2 * 121, 0x55);
        write_file(file("raw_too_long.vf"), too_long);

        write_file(file("text.txt"), std::string("this is not audio\n"));
        write_pcm16(file("in.wav"), pcm);
        std::filesystem::create_directory(file("subdir"));
    }

    std::vector<std::string> resolve(const std::vector<std::string> &args) const {
        std::vector<std::string> out;
        for (const auto &a : args) out.push_back(a.starts_with("@") ? file(a.substr(1)).string() : a);
        return out;
    }

    // The last "@" argument of a command that writes is its output.
    std::string output_of(const ErrorCase &c) const {
        if (c.args.empty() || c.args[0] == "info" || c.args.size() < 2) return {};
        const std::string &last = c.args.back();
        return last.starts_with("@") && last.find('/') == std::string::npos ? last.substr(1) : std::string();
    }
};

TEST_P(Errors, ReportsAndLeavesNoOutput) {
    const ErrorCase &c = GetParam();
    const std::string output = output_of(c);
    // A failed run must not damage what was there before.
    if (!output.empty() && c.exit_code == 1) write_file(file(output), std::string("old contents"));
    const std::vector<std::string> before = listing();

    const RunResult r = run_zvcodec(resolve(c.args));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (const std::string &m : c.messages)
        EXPECT_NE(r.err.find(m), std::string::npos) << "missing '" << m << "' in: " << r.err;
    EXPECT_TRUE(r.err.starts_with("zvcodec: ")) << r.err;

    EXPECT_EQ(listing(), before) << "a temporary or partial file was left behind";
    if (!output.empty() && c.exit_code == 1) {
        EXPECT_EQ(read_file(file(output)), "old contents");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Errors, ::testing::ValuesIn(error_cases),
                         [](const auto &test) { return std::string(test.param.label); });

// The counterpart of the cases above: the same inputs, made whole, succeed.
TEST_F(ToolTest, ValidCounterpartsSucceed) {
    const std::vector<int16_t> pcm = speech_like(4 * 320);
    write_file(file("good.vf"), encode_frames(VOICE_TYPE_G711U, pcm, 320));
    write_file(file("swap.vf"), encode_frames(VOICE_TYPE_G711U_SWAP, pcm, 320));
    write_file(file("raw.vf"), encode_frames(VOICE_TYPE_ADPCM_RAW, pcm, 320));
    EXPECT_EQ(run_zvcodec({"decode", "--type", "g711u", file("good.vf"), file("out.wav")}).exit_code, 0);
    EXPECT_EQ(read_wav_pcm16(file("out.wav")).size(), 4u * 320);
    EXPECT_EQ(run_zvcodec({"transcode", "--selector", "g711u", file("swap.vf"), file("a.vf")}).exit_code, 0);
    EXPECT_EQ(run_zvcodec({"transcode", "--selector", "adpcm", file("raw.vf"), file("b.vf")}).exit_code, 0);
    EXPECT_EQ(run_zvcodec({"info", "--type", "2", file("good.vf")}).exit_code, 0);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.vf", "b.vf", "good.vf", "out.wav", "raw.vf", "swap.vf"}));
}

}  // namespace
}  // namespace zv::test

namespace zv::test {
namespace {

// Stopped by a signal halfway, zvcodec removes its temporary output. The input
// is a pipe the test keeps open, so the tool is sure to be mid-run.
TEST_F(ToolTest, InterruptedRunLeavesNoOutput) {
    ASSERT_EQ(mkfifo(file("in.vf").c_str(), 0600), 0);
    const int writer = open(file("in.vf").c_str(), O_RDWR);  // does not wait for a reader
    ASSERT_GE(writer, 0);
    const std::vector<uint8_t> frames = encode_frames(VOICE_TYPE_G711U, speech_like(640), 320);
    ASSERT_EQ(write(writer, frames.data(), frames.size()), static_cast<ssize_t>(frames.size()));

    const std::string in = file("in.vf").string(), out = file("out.wav").string();
    const char *argv[] = {ZVCODEC_BIN, "decode", "--type", "g711u", in.c_str(), out.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ZVCODEC_BIN, nullptr, nullptr, const_cast<char *const *>(argv), environ), 0);

    auto temp_present = [&] {
        for (const std::string &name : listing())
            if (name.starts_with(".out.wav.")) return true;
        return false;
    };
    for (int i = 0; i < 1000 && !temp_present(); ++i) usleep(10 * 1000);
    EXPECT_TRUE(temp_present()) << "the temporary output never appeared";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(listing(), std::vector<std::string>{"in.vf"});
}

}  // namespace
}  // namespace zv::test
