#include "test_support.h"

#include <samplerate.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zv::test {
namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string &arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

fs::path scratch_root() {
    const char *tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
}

}  // namespace

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_frames(const fs::path &path) {
    const std::string bytes = read_file(path);
    EXPECT_TRUE(bytes.starts_with(std::string("zVF\x01", 4))) << path << " has no type header";
    return bytes.size() >= 8 ? bytes.substr(8) : std::string();
}

void write_file(const fs::path &path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

RunResult run_zvcodec(const std::vector<std::string> &args) {
    static int serial = 0;
    const fs::path base =
        scratch_root() / ("zvcodec-run-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    const fs::path out_path = base.string() + ".out";
    const fs::path err_path = base.string() + ".err";
    std::string cmd = shell_quote(ZVCODEC_BIN);
    for (const auto &a : args) cmd += " " + shell_quote(a);
    cmd += " </dev/null >" + shell_quote(out_path) + " 2>" + shell_quote(err_path);
    const int status = std::system(cmd.c_str());
    RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

std::vector<int16_t> read_wav_pcm16(const fs::path &path, int *rate) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    if (rate) *rate = info.samplerate;
    std::vector<int16_t> samples(static_cast<size_t>(info.frames));
    const sf_count_t got = sf_read_short(f, samples.data(), info.frames);
    samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
    sf_close(f);
    return samples;
}

void write_pcm16(const fs::path &path, std::span<const int16_t> samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

void write_float(const fs::path &path, const Audio &audio) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, audio.interleaved.data(), static_cast<sf_count_t>(audio.interleaved.size()) / audio.channels);
    sf_close(f);
}

bool make_speech(const fs::path &path) {
    if (std::system("command -v espeak-ng >/dev/null 2>&1") != 0) return false;
    const std::string cmd = "espeak-ng -w " + shell_quote(path) +
                            " 'Voice frames travel from the host to the peer and back. "
                            "The quick brown fox jumps over the lazy dog, seven times a day.' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 && fs::exists(path) && fs::file_size(path) > 1000;
}

std::vector<int16_t> resample_to_8k(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::vector<float> in(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(f, in.data(), info.frames);
    sf_close(f);
    std::vector<float> mono(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += in[i * static_cast<size_t>(info.channels) + static_cast<size_t>(c)];
        mono[i] = sum / static_cast<float>(info.channels);
    }
    const double ratio = 8000.0 / info.samplerate;
    std::vector<float> out(static_cast<size_t>(static_cast<double>(mono.size()) * ratio) + 64);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    EXPECT_EQ(src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1), 0);
    std::vector<int16_t> pcm(static_cast<size_t>(data.output_frames_gen));
    src_float_to_short_array(out.data(), pcm.data(), static_cast<int>(pcm.size()));
    return pcm;
}

std::vector<int16_t> speech_like(size_t n, uint32_t seed) {
    std::vector<int16_t> out(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 8000.0;
        const double noise = (static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 0.2;
        const double tones = 0.5 * std::sin(2 * M_PI * 220 * t) + 0.25 * std::sin(2 * M_PI * 660 * t + 1.0) +
                             0.1 * std::sin(2 * M_PI * 1800 * t + 2.0);
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3 * t);
        out[i] = static_cast<int16_t>(std::lround(12000.0 * envelope * (tones + noise)));
    }
    return out;
}

double snr_db(std::span<const int16_t> reference, std::span<const int16_t> decoded) {
    const size_t n = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = static_cast<double>(reference[i]) - decoded[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += e * e;
    }
    if (noise == 0) return 200.0;
    return 10 * std::log10(signal / noise);
}

bool codec_available(int16_t type) {
    VoiceCodecState s{};
    return HI_VOICE_EncReset(&s, type) == 0;
}

std::vector<uint8_t> encode_frames(int16_t type, std::span<const int16_t> samples, size_t n) {
    VoiceCodecState s{};
    EXPECT_EQ(HI_VOICE_EncReset(&s, type), 0);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < samples.size(); at += n) {
        const size_t count = std::min(n, samples.size() - at);
        uint8_t frame[HI_VOICE_MAX_FRAME_BYTES];
        EXPECT_EQ(HI_VOICE_EncodeFrame(&s, samples.data() + at, frame, static_cast<int16_t>(count)), 0);
        out.insert(out.end(), frame, frame + 4 + 2 * frame[2]);
    }
    return out;
}

void ToolTest::SetUp() {
    std::string pattern = (scratch_root() / "zvcodec-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void ToolTest::TearDown() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<std::string> ToolTest::listing() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zv::test
