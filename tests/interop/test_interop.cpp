// Our payloads against the programs media engineers exchange them with: one
// table of cases, each naming the outside side and what must be equal. Every
// case prints its exact-match counts.
//
// Not in the table, on purpose: FFmpeg's own G.726 and its adpcm_ima_wav
// decoder, which compute differently from the published coders (the README
// says how); SpanDSP and sox stand for those.
#include "test_support.h"

#include <spandsp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zv::test {
namespace {
namespace fs = std::filesystem;

enum class Check {
    sox_decodes_ours,     // sox turns our payload into the samples our decoder gives
    sox_encodes_as_ours,  // sox's encoding of a signal is our payload, byte for byte
    ffmpeg_decodes_ours,  // as sox_decodes_ours, with FFmpeg
    spandsp_g726,         // SpanDSP's codes equal ours, its decoding of ours equals ours
};

// How the outside program is told what the bytes are.
enum class Wrap {
    ulaw,        // sox -t ul, FFmpeg -f mulaw
    alaw,        // sox -t al, FFmpeg -f alaw
    kvag,        // a 14-byte header FFmpeg reads as adpcm_ima_ssi
    ima_wav,     // a WAV file of IMA ADPCM blocks (format tag 0x11)
    g726_right,  // SpanDSP G726_PACKING_RIGHT
    g726_left,   // SpanDSP G726_PACKING_LEFT
};

struct InteropCase {
    const char *name;
    Check check;
    const char *type;  // zvcodec's name
    Wrap wrap;
    int samples;   // per frame, --samples
    int bit_rate;  // G.726 only
};

void PrintTo(const InteropCase &c, std::ostream *os) { *os << c.name; }

const InteropCase cases[] = {
    {"ulaw_decoded_by_sox", Check::sox_decodes_ours, "ulaw", Wrap::ulaw, 320, 0},
    {"alaw_decoded_by_sox", Check::sox_decodes_ours, "alaw", Wrap::alaw, 320, 0},
    {"ulaw_decoded_by_ffmpeg", Check::ffmpeg_decodes_ours, "ulaw", Wrap::ulaw, 320, 0},
    {"alaw_decoded_by_ffmpeg", Check::ffmpeg_decodes_ours, "alaw", Wrap::alaw, 320, 0},
    {"ulaw_encoded_by_sox", Check::sox_encodes_as_ours, "ulaw", Wrap::ulaw, 320, 0},
    {"alaw_encoded_by_sox", Check::sox_encodes_as_ours, "alaw", Wrap::alaw, 320, 0},
    {"g726_16_lsb_spandsp", Check::spandsp_g726, "g726-16", Wrap::g726_right, 320, 16000},
    {"g726_24_lsb_spandsp", Check::spandsp_g726, "g726-24", Wrap::g726_right, 320, 24000},
    {"g726_32_lsb_spandsp", Check::spandsp_g726, "g726-32", Wrap::g726_right, 320, 32000},
    {"g726_40_lsb_spandsp", Check::spandsp_g726, "g726-40", Wrap::g726_right, 320, 40000},
    {"g726_16_msb_spandsp", Check::spandsp_g726, "g726-16-msb", Wrap::g726_left, 320, 16000},
    {"g726_24_msb_spandsp", Check::spandsp_g726, "g726-24-msb", Wrap::g726_left, 320, 24000},
    {"g726_32_msb_spandsp", Check::spandsp_g726, "g726-32-msb", Wrap::g726_left, 320, 32000},
    {"g726_40_msb_spandsp", Check::spandsp_g726, "g726-40-msb", Wrap::g726_left, 320, 40000},
    {"adpcm_raw_decoded_by_ffmpeg", Check::ffmpeg_decodes_ours, "adpcm-raw", Wrap::kvag, 320, 0},
    {"adpcm_ima_decoded_by_sox", Check::sox_decodes_ours, "adpcm-ima", Wrap::ima_wav, 321, 0},
};

std::string quote(const fs::path &p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool have(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command; its stderr goes into the failure message.
::testing::AssertionResult shell(const std::string &command, const fs::path &err) {
    const int status = std::system((command + " 2>" + quote(err)).c_str());
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << "\n" << read_file(err);
}

std::vector<int16_t> read_s16le(const fs::path &path) {
    const std::string bytes = read_file(path);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return out;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// The bundled speech, peak at -12 dBFS, cut to whole frames.
std::vector<int16_t> speech(size_t frame) {
    std::vector<int16_t> in = read_wav_pcm16(ZV_SPEECH_SAMPLE);
    int peak = 1;
    for (const int16_t v : in) peak = std::max(peak, std::abs(static_cast<int>(v)));
    const double gain = 32768.0 * std::pow(10.0, -12.0 / 20.0) / peak;
    for (int16_t &v : in) v = static_cast<int16_t>(std::lround(v * gain));
    in.resize(in.size() / frame * frame);
    return in;
}

template <typename T>
size_t equal_count(const std::vector<T> &a, const std::vector<T> &b) {
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] == b[i] ? 1 : 0;
    return n;
}

void report(const char *name, const char *what, size_t equal, size_t total) {
    std::printf("interop %s: %s %zu of %zu equal\n", name, what, equal, total);
}

void put_le(std::string &s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
}

// Puts our payload into what the outside program reads.
void wrap_payload(const InteropCase &c, const std::string &payload, const fs::path &out) {
    std::string file;
    if (c.wrap == Wrap::kvag) {
        file = "KVAG";
        put_le(file, static_cast<uint32_t>(payload.size()), 4);
        put_le(file, 8000, 4);
        put_le(file, 0, 2);  // mono
    } else if (c.wrap == Wrap::ima_wav) {
        const uint32_t block = static_cast<uint32_t>(4 + (c.samples - 1) / 2);
        const uint32_t blocks = static_cast<uint32_t>(payload.size() / block);
        file = "RIFF";
        put_le(file, static_cast<uint32_t>(4 + 28 + 12 + 8 + payload.size()), 4);
        file += "WAVEfmt ";
        put_le(file, 20, 4);
        put_le(file, 0x11, 2);  // IMA ADPCM
        put_le(file, 1, 2);
        put_le(file, 8000, 4);
        put_le(file, 8000 * block / static_cast<uint32_t>(c.samples), 4);
        put_le(file, block, 2);
        put_le(file, 4, 2);
        put_le(file, 2, 2);
        put_le(file, static_cast<uint32_t>(c.samples), 2);
        file += "fact";
        put_le(file, 4, 4);
        put_le(file, blocks * static_cast<uint32_t>(c.samples), 4);
        file += "data";
        put_le(file, static_cast<uint32_t>(payload.size()), 4);
    }
    write_file(out, file + payload);
}

// The codes of a packed G.726 stream, in order.
std::vector<uint8_t> unpack(const std::vector<uint8_t> &bytes, int bits, bool lsb_first) {
    std::vector<uint8_t> codes;
    uint32_t acc = 0;
    int held = 0;
    for (const uint8_t b : bytes) {
        acc = lsb_first ? acc | static_cast<uint32_t>(b) << held : acc << 8 | b;
        held += 8;
        while (held >= bits) {
            if (lsb_first) {
                codes.push_back(static_cast<uint8_t>(acc & ((1u << bits) - 1)));
                acc >>= bits;
            } else {
                codes.push_back(static_cast<uint8_t>((acc >> (held - bits)) & ((1u << bits) - 1)));
            }
            held -= bits;
        }
    }
    return codes;
}

class Interop : public ToolTest, public ::testing::WithParamInterface<InteropCase> {};

TEST_P(Interop, OutsideProgramAgrees) {
    const InteropCase c = GetParam();
    const bool uses_sox = c.check == Check::sox_decodes_ours || c.check == Check::sox_encodes_as_ours;
    if (uses_sox && !have("sox")) GTEST_SKIP() << "sox not installed (scripts/install-deps.sh installs it)";
    if (c.check == Check::ffmpeg_decodes_ours && !have("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed (scripts/install-deps.sh installs it)";

    const size_t n = static_cast<size_t>(c.samples);
    std::vector<int16_t> signal = speech(n);
    ASSERT_GT(signal.size(), 20 * n);
    if (c.check == Check::sox_encodes_as_ours) {
        // Multiples of 8: where truncating to 13 or 14 bits and rounding agree.
        for (int16_t &v : signal) v = static_cast<int16_t>(v & ~7);
    }
    write_pcm16(file("in.wav"), signal);
    const std::string sox_type = c.wrap == Wrap::ulaw ? "ul" : "al";

    if (c.check == Check::sox_encodes_as_ours) {
        ASSERT_EQ(run_zvcodec({"encode", "--raw", "--type", c.type, file("in.wav"), file("ours.raw")}).exit_code, 0);
        // -D: sox dithers when it reduces precision unless told not to.
        ASSERT_TRUE(
            shell("sox -D " + quote(file("in.wav")) + " -t " + sox_type + " " + quote(file("sox.raw")), file("err")));
        const auto ours = bytes_of(read_file(file("ours.raw")));
        const auto theirs = bytes_of(read_file(file("sox.raw")));
        report(c.name, "bytes", equal_count(ours, theirs), ours.size());
        EXPECT_EQ(ours.size(), signal.size());
        EXPECT_EQ(ours, theirs);
        return;
    }

    if (c.check == Check::spandsp_g726) {
        const bool right = c.wrap == Wrap::g726_right;
        const int bits = c.bit_rate / 8000;
        ASSERT_EQ(run_zvcodec({"encode", "--raw", "--type", c.type, file("in.wav"), file("ours.raw")}).exit_code, 0);
        const auto ours = bytes_of(read_file(file("ours.raw")));

        g726_state_t *enc =
            g726_init(nullptr, c.bit_rate, G726_ENCODING_LINEAR, right ? G726_PACKING_RIGHT : G726_PACKING_LEFT);
        std::vector<uint8_t> theirs(signal.size());
        theirs.resize(
            static_cast<size_t>(g726_encode(enc, theirs.data(), signal.data(), static_cast<int>(signal.size()))));
        g726_free(enc);
        const auto our_codes = unpack(ours, bits, right);
        const auto their_codes = unpack(theirs, bits, right);
        report(c.name, "codes", equal_count(our_codes, their_codes), signal.size());
        EXPECT_EQ(our_codes.size(), signal.size());
        EXPECT_EQ(our_codes, their_codes);

        // Both decoders on our payload.
        ASSERT_EQ(run_zvcodec({"decode", "--raw", "--type", c.type, file("ours.raw"), file("ours.wav")}).exit_code, 0);
        const auto our_samples = read_wav_pcm16(file("ours.wav"));
        g726_state_t *dec =
            g726_init(nullptr, c.bit_rate, G726_ENCODING_LINEAR, right ? G726_PACKING_RIGHT : G726_PACKING_LEFT);
        std::vector<int16_t> their_samples(signal.size() + 16);
        their_samples.resize(
            static_cast<size_t>(g726_decode(dec, their_samples.data(), ours.data(), static_cast<int>(ours.size()))));
        g726_free(dec);
        report(c.name, "decoded samples", equal_count(our_samples, their_samples), our_samples.size());
        EXPECT_EQ(our_samples.size(), signal.size());
        EXPECT_EQ(our_samples, their_samples);
        return;
    }

    // An outside decoder on our payload. G.711 streams end in a frame that
    // holds every one of the 256 codes.
    ASSERT_EQ(run_zvcodec({"encode", "--raw", "--samples", std::to_string(n), "--type", c.type, file("in.wav"),
                           file("ours.raw")})
                  .exit_code,
              0);
    std::string payload = read_file(file("ours.raw"));
    if (c.wrap == Wrap::ulaw || c.wrap == Wrap::alaw)
        for (size_t k = 0; k < n; ++k) payload += static_cast<char>(k % 256);
    write_file(file("ours.raw"), payload);
    const RunResult decoded = run_zvcodec(
        {"decode", "--raw", "--samples", std::to_string(n), "--type", c.type, file("ours.raw"), file("ours.wav")});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    const auto our_samples = read_wav_pcm16(file("ours.wav"));
    ASSERT_FALSE(our_samples.empty());

    const bool g711 = c.wrap == Wrap::ulaw || c.wrap == Wrap::alaw;
    const fs::path outside_in = file(g711 ? "outside.raw" : c.wrap == Wrap::kvag ? "outside.kvag" : "outside.wav");
    if (g711)
        write_file(outside_in, payload);
    else
        wrap_payload(c, payload, outside_in);
    std::string command;
    if (c.check == Check::sox_decodes_ours) {
        const std::string input = g711 ? "-t " + sox_type + " -r 8000 -c 1 " + quote(outside_in) : quote(outside_in);
        command = "sox " + input + " -t s16 -e signed-integer -b 16 -L " + quote(file("outside.s16"));
    } else {
        const std::string input = g711 ? std::string("-f ") + (c.wrap == Wrap::ulaw ? "mulaw" : "alaw") +
                                             " -ar 8000 -ac 1 -i " + quote(outside_in)
                                       : "-i " + quote(outside_in);
        command = "ffmpeg -nostdin -v error -y " + input + " -f s16le " + quote(file("outside.s16"));
    }
    ASSERT_TRUE(shell(command, file("err")));
    const auto their_samples = read_s16le(file("outside.s16"));
    report(c.name, "decoded samples", equal_count(our_samples, their_samples), our_samples.size());
    EXPECT_EQ(our_samples.size(), their_samples.size());
    EXPECT_EQ(our_samples, their_samples);
}

INSTANTIATE_TEST_SUITE_P(Cases, Interop, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<InteropCase> &p) { return std::string(p.param.name); });

// zvcodec's WAV files of coded voice, read by the outside programs. G.711
// and sox's IMA ADPCM are exact; FFmpeg's G.726 and IMA ADPCM decoders are
// not the standard coders, so there the test shows that the layout agrees:
// the other packing or block layout would decode to noise.
struct WavCase {
    const char *name;
    const char *type;
    const char *reader;  // "sox" or "ffmpeg"
    double min_snr_db;   // 0: every sample equal
};

const WavCase wav_cases[] = {
    {"mulaw_wav_sox", "ulaw", "sox", 0},
    {"mulaw_wav_ffmpeg", "ulaw", "ffmpeg", 0},
    {"alaw_wav_sox", "alaw", "sox", 0},
    {"alaw_wav_ffmpeg", "alaw", "ffmpeg", 0},
    {"ima_wav_sox", "adpcm-ima", "sox", 0},
    {"ima_wav_ffmpeg", "adpcm-ima", "ffmpeg", 20},
    {"g726_16_wav_ffmpeg", "g726-16-msb", "ffmpeg", 20},
    {"g726_24_wav_ffmpeg", "g726-24-msb", "ffmpeg", 20},
    {"g726_32_wav_ffmpeg", "g726-32-msb", "ffmpeg", 20},
    {"g726_40_wav_ffmpeg", "g726-40-msb", "ffmpeg", 4},  // FFmpeg at 40 kbit/s: 6.8 dB measured
};

void PrintTo(const WavCase &c, std::ostream *os) { *os << c.name; }

class WavFiles : public ToolTest, public ::testing::WithParamInterface<WavCase> {};

TEST_P(WavFiles, OutsideProgramReadsTheCodec) {
    const WavCase c = GetParam();
    if (!have(c.reader)) GTEST_SKIP() << c.reader << " not installed (scripts/install-deps.sh installs it)";
    const std::vector<int16_t> signal = speech(321);
    write_pcm16(file("in.wav"), signal);
    ASSERT_EQ(run_zvcodec({"encode", "--type", c.type, file("in.wav"), file("ours.wav")}).exit_code, 0);
    ASSERT_EQ(run_zvcodec({"decode", "--type", c.type, file("ours.wav"), file("back.wav")}).exit_code, 0);
    const auto ours = read_wav_pcm16(file("back.wav"));
    const std::string command =
        std::string(c.reader) == "sox"
            ? "sox " + quote(file("ours.wav")) + " -t s16 -e signed-integer -b 16 -L " + quote(file("theirs.s16"))
            : "ffmpeg -nostdin -v error -y -i " + quote(file("ours.wav")) + " -f s16le " + quote(file("theirs.s16"));
    ASSERT_TRUE(shell(command, file("err")));
    const auto theirs = read_s16le(file("theirs.s16"));
    report(c.name, "decoded samples", equal_count(ours, theirs), ours.size());
    ASSERT_GE(theirs.size(), signal.size() - 320);
    if (c.min_snr_db == 0) {
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours, theirs);
        return;
    }
    const double snr = snr_db(ours, theirs);
    std::printf("interop %s: SNR of the outside decoding against ours %.1f dB\n", c.name, snr);
    EXPECT_GT(snr, c.min_snr_db);
    const std::string type = c.type;
    if (!type.ends_with("-msb")) return;
    // The control: the LSB-first codes of the same speech under the same header.
    const std::string lsb_type = type.substr(0, type.size() - 4);
    ASSERT_EQ(run_zvcodec({"encode", "--raw", "--type", lsb_type, file("in.wav"), file("lsb.raw")}).exit_code, 0);
    const std::string wav = read_file(file("ours.wav"));
    const std::string lsb = read_file(file("lsb.raw"));
    const size_t data = wav.find("data") + 8;
    ASSERT_EQ(wav.size() - data, lsb.size());
    write_file(file("control.wav"), wav.substr(0, data) + lsb);
    ASSERT_TRUE(shell(
        "ffmpeg -nostdin -v error -y -i " + quote(file("control.wav")) + " -f s16le " + quote(file("control.s16")),
        file("err")));
    const double control = snr_db(ours, read_s16le(file("control.s16")));
    std::printf("interop %s: LSB-first codes under the same header: %.1f dB\n", c.name, control);
    EXPECT_LT(control, snr - 3.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WavFiles, ::testing::ValuesIn(wav_cases),
                         [](const ::testing::TestParamInfo<WavCase> &p) { return std::string(p.param.name); });

// sox knows the G.726 WAV tag by name and refuses it; say so rather than pass in silence.
TEST_F(ToolTest, SoxRefusesG726Wav) {
    if (!have("sox")) GTEST_SKIP() << "sox not installed (scripts/install-deps.sh installs it)";
    write_pcm16(file("in.wav"), speech(320));
    ASSERT_EQ(run_zvcodec({"encode", "--type", "g726-32-msb", file("in.wav"), file("ours.wav")}).exit_code, 0);
    const int status = std::system(("sox " + quote(file("ours.wav")) + " -n 2>" + quote(file("err"))).c_str());
    EXPECT_NE(status, 0);
    EXPECT_NE(read_file(file("err")).find("G.726"), std::string::npos) << read_file(file("err"));
}

}  // namespace
}  // namespace zv::test
