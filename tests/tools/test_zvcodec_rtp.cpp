// zvcodec rtp: captures written here packet by packet (and one by tcpdump of
// GStreamer's RTP), read back into audio: order, loss, duplicates, streams,
// payload types, and the packing of a G.726 stream told from its audio.
#include "rtp_capture_writer.h"
#include "test_support.h"

#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <functional>

namespace zv::test {
namespace {
namespace fs = std::filesystem;

constexpr size_t packet_samples = 160;  // 20 ms

std::string quote(const fs::path &p) { return "'" + p.string() + "'"; }

bool have(const char *program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The bundled speech at 8000 Hz, cut to whole packets.
std::vector<int16_t> speech(size_t packets) {
    std::vector<int16_t> in = read_wav_pcm16(ZV_SPEECH_SAMPLE);
    in.resize(std::min(in.size(), packets * packet_samples));
    in.resize(in.size() / packet_samples * packet_samples);
    return in;
}

// One packet's payload per frame of the type: the frames without their headers.
std::vector<std::vector<uint8_t>> payloads(int16_t type, std::span<const int16_t> pcm) {
    const std::vector<uint8_t> frames = encode_frames(type, pcm, packet_samples);
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at + 4 <= frames.size();) {
        const size_t len = 4 + 2u * frames[at + 2];
        out.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         frames.begin() + static_cast<std::ptrdiff_t>(at + len));
        at += len;
    }
    return out;
}

std::vector<RtpOut> stream_of(const std::vector<std::vector<uint8_t>> &p, uint8_t pt, uint16_t first_seq = 1000,
                              uint32_t ssrc = 0x11223344) {
    std::vector<RtpOut> out;
    for (size_t i = 0; i < p.size(); ++i)
        out.push_back(RtpOut{pt, static_cast<uint16_t>(first_seq + i),
                             static_cast<uint32_t>(90000 + i * packet_samples), ssrc, p[i]});
    return out;
}

std::string line_of(const std::string &report, const std::string &key) {
    const size_t at = report.find("\n" + key + ": ");
    if (at == std::string::npos) return "(no " + key + " line)";
    const size_t start = at + key.size() + 3;
    return report.substr(start, report.find('\n', start) - start);
}

class Rtp : public ToolTest {
protected:
    // Decodes the capture; the samples, with the report in report_.
    std::vector<int16_t> read_back(const std::string &capture, std::vector<std::string> extra = {}) {
        write_file(file("in.pcap"), capture);
        std::vector<std::string> args{"rtp"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file("in.pcap"));
        args.push_back(file("out.wav"));
        last_ = run_zvcodec(args);
        report_ = "\n" + last_.out;
        EXPECT_EQ(last_.exit_code, 0) << last_.err;
        if (last_.exit_code != 0) return {};
        return read_wav_pcm16(file("out.wav"));
    }
    RunResult last_;
    std::string report_;
};

// --- order, loss, duplicates, formats ---------------------------------------

struct OrderCase {
    const char *label;
    std::function<void(std::vector<RtpOut> &)> mangle;
    CaptureFormat format;
    CaptureLink link;
    uint16_t first_seq;
    std::vector<size_t> silent;  // packets whose time must be silence
    const char *lost, *reordered, *duplicates;
};

const OrderCase order_cases[] = {
    {"in_order", [](auto &) {}, CaptureFormat::pcap, CaptureLink::ethernet_ipv4, 1000, {}, "0", "0", "0"},
    {"reordered",
     [](auto &p) {
         std::swap(p[3], p[4]);
         std::swap(p[10], p[13]);
         std::rotate(p.begin() + 20, p.begin() + 21, p.begin() + 25);  // packet 20 arrives four late
     },
     CaptureFormat::pcap,
     CaptureLink::ethernet_ipv4,
     1000,
     {},
     "0",
     "5",  // 3; 11, 12 and 10 after 13; 20
     "0"},
    {"duplicates",
     [](auto &p) {
         p.insert(p.begin() + 5, p[5]);
         p.insert(p.begin() + 30, p[12]);
         p.push_back(p.back());
     },
     CaptureFormat::pcap,
     CaptureLink::ethernet_ipv4,
     1000,
     {},
     "0",
     "0",
     "3"},
    {"lost",
     [](auto &p) {
         p.erase(p.begin() + 7);
         p.erase(p.begin() + 15, p.begin() + 18);  // 16, 17, 18 of the original
     },
     CaptureFormat::pcap,
     CaptureLink::ethernet_ipv4,
     1000,
     {7, 16, 17, 18},
     "4",
     "0",
     "0"},
    {"sequence_wraps",
     [](auto &p) { std::swap(p[5], p[6]); },
     CaptureFormat::pcap,
     CaptureLink::ethernet_ipv4,
     65530,
     {},
     "0",
     "1",
     "0"},
    {"pcapng_cooked",
     [](auto &p) { p.erase(p.begin() + 2); },
     CaptureFormat::pcapng,
     CaptureLink::cooked_ipv4,
     1000,
     {2},
     "1",
     "0",
     "0"},
    {"pcapng_ipv6", [](auto &) {}, CaptureFormat::pcapng, CaptureLink::ethernet_ipv6, 1000, {}, "0", "0", "0"},
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.label; }

class RtpOrder : public Rtp, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RtpOrder, PacketsComeBackInOrderWithGapsFilled) {
    const OrderCase &c = GetParam();
    const std::vector<int16_t> pcm = speech(50);
    auto packets = stream_of(payloads(VOICE_TYPE_G711U, pcm), 0, c.first_seq);
    c.mangle(packets);
    const std::vector<int16_t> got = read_back(capture_file(packets, c.format, c.link));
    // Every sample as the frames decode it; the lost packets' time silent.
    write_file(file("frames.bin"), encode_frames(VOICE_TYPE_G711U, pcm, packet_samples));
    ASSERT_EQ(run_zvcodec({"decode", "--type", "ulaw", file("frames.bin"), file("ref.wav")}).exit_code, 0);
    std::vector<int16_t> expected = read_wav_pcm16(file("ref.wav"));
    for (const size_t k : c.silent)
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(k * packet_samples), packet_samples, int16_t{0});
    // A packet lost at the end leaves no trace; none of these cases loses one there.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(line_of(report_, "lost"), c.lost) << report_;
    EXPECT_EQ(line_of(report_, "reordered"), c.reordered) << report_;
    EXPECT_EQ(line_of(report_, "duplicates"), c.duplicates) << report_;
    EXPECT_EQ(line_of(report_, "packets"), std::to_string(50 - c.silent.size())) << report_;
    EXPECT_EQ(line_of(report_, "payload types"), "0 (PCMU) x " + std::to_string(50 - c.silent.size())) << report_;
    EXPECT_EQ(line_of(report_, "decoded as"), "type 2 (g711u)") << report_;
    EXPECT_NE(report_.find(", " + std::to_string(c.silent.size() * packet_samples) + " of them silence filling"),
              std::string::npos)
        << report_;
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpOrder, ::testing::ValuesIn(order_cases),
                         [](const ::testing::TestParamInfo<OrderCase> &p) { return std::string(p.param.label); });

// --- streams ------------------------------------------------------------------

TEST_F(Rtp, TheBiggestStreamUnlessChosen) {
    const std::vector<int16_t> pcm = speech(40);
    auto a = stream_of(payloads(VOICE_TYPE_G711U, pcm), 0, 100, 0xAAAA0001);
    auto b = stream_of(payloads(VOICE_TYPE_G711A, std::span(pcm).first(20 * packet_samples)), 8, 7, 0xBBBB0002);
    for (auto &p : b) p.destination_port = 6000;
    std::vector<RtpOut> mixed;
    for (size_t i = 0; i < a.size(); ++i) {
        mixed.push_back(a[i]);
        if (i < b.size()) mixed.push_back(b[i]);
    }
    const std::string capture = capture_file(mixed);
    struct Choice {
        std::vector<std::string> args;
        const char *ssrc;
        size_t samples;
        const char *decoded;
    };
    for (const Choice &choice : {Choice{{}, "0xAAAA0001", 40 * packet_samples, "type 2 (g711u)"},
                                 Choice{{"--ssrc", "0xbbbb0002"}, "0xBBBB0002", 20 * packet_samples, "type 1 (g711a)"},
                                 Choice{{"--ssrc", "3149594626"}, "0xBBBB0002", 20 * packet_samples, "type 1 (g711a)"},
                                 Choice{{"--port", "6000"}, "0xBBBB0002", 20 * packet_samples, "type 1 (g711a)"}}) {
        const std::vector<int16_t> got = read_back(capture, choice.args);
        EXPECT_EQ(got.size(), choice.samples);
        EXPECT_NE(report_.find(std::string("ssrc ") + choice.ssrc + ", 127.0.0.1:40000"), std::string::npos);
        const size_t taken = report_.find("(taken)");
        ASSERT_NE(taken, std::string::npos) << report_;
        EXPECT_NE(report_.rfind(choice.ssrc, taken), std::string::npos) << report_;
        EXPECT_EQ(line_of(report_, "decoded as"), choice.decoded) << report_;
        EXPECT_EQ(line_of(report_, "ssrcs"), "0xAAAA0001, 0xBBBB0002") << report_;
    }
    write_file(file("in.pcap"), capture);
    const RunResult none = run_zvcodec({"rtp", "--port", "7", file("in.pcap"), file("none.wav")});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("no stream matches --port 7"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(file("none.wav")));
    const RunResult not_g726 = run_zvcodec({"rtp", "--type", "g726-auto", file("in.pcap"), file("none.wav")});
    EXPECT_EQ(not_g726.exit_code, 1);
    EXPECT_NE(not_g726.err.find("payload type 0 (PCMU) is type 2 (g711u), not G.726"), std::string::npos)
        << not_g726.err;
}

// --- payload types --------------------------------------------------------------

// DVI4 carries type 3's header with the predictor big-endian.
TEST_F(Rtp, Dvi4DecodesAsTypeThree) {
    const std::vector<int16_t> pcm = speech(30);
    auto p = payloads(VOICE_TYPE_ADPCM, pcm);
    for (auto &payload : p) std::swap(payload[0], payload[1]);
    const std::vector<int16_t> got = read_back(capture_file(stream_of(p, 5)));
    write_file(file("frames.bin"), encode_frames(VOICE_TYPE_ADPCM, pcm, packet_samples));
    ASSERT_EQ(run_zvcodec({"decode", "--type", "adpcm", file("frames.bin"), file("ref.wav")}).exit_code, 0);
    EXPECT_EQ(got, read_wav_pcm16(file("ref.wav")));
    EXPECT_EQ(line_of(report_, "decoded as"), "type 3 (adpcm), DVI4 headers turned into type 3's") << report_;
}

TEST_F(Rtp, ADynamicTypeNeedsTheTypeNamed) {
    const std::vector<int16_t> pcm = speech(20);
    const std::string capture = capture_file(stream_of(payloads(VOICE_TYPE_G726_24, pcm), 97));
    write_file(file("in.pcap"), capture);
    const RunResult r = run_zvcodec({"rtp", file("in.pcap"), file("out.wav")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("payload type 97 (dynamic) names no codec by itself; say which with --type"),
              std::string::npos)
        << r.err;
    const std::vector<int16_t> got = read_back(capture, {"--type", "g726-24"});
    write_file(file("frames.bin"), encode_frames(VOICE_TYPE_G726_24, pcm, packet_samples));
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-24", file("frames.bin"), file("ref.wav")}).exit_code, 0);
    EXPECT_EQ(got, read_wav_pcm16(file("ref.wav")));
}

// A camera that says G726-32 (payload type 2) and packs its codes as AAL2.
TEST_F(Rtp, CameraLabelledG726ButPackedAal2IsFound) {
    const std::vector<int16_t> pcm = speech(150);
    const std::string capture = capture_file(stream_of(payloads(VOICE_TYPE_G726_32_MSB, pcm), 2));
    const std::vector<int16_t> as_labelled = read_back(capture);
    EXPECT_NE(last_.err.find("warning: payload type 2 is G726-32 LSB-first, but the audio sounds like G.726 32 "
                             "kbit/s, MSB-first"),
              std::string::npos)
        << last_.err;
    EXPECT_EQ(line_of(report_, "decoded as"), "type 6 (g726-32)");

    const std::vector<int16_t> detected = read_back(capture, {"--type", "g726-auto"});
    EXPECT_EQ(line_of(report_, "decoded as"), "type 38 (g726-32-msb)") << report_;
    write_file(file("frames.bin"), encode_frames(VOICE_TYPE_G726_32_MSB, pcm, packet_samples));
    ASSERT_EQ(run_zvcodec({"decode", "--type", "g726-32-msb", file("frames.bin"), file("ref.wav")}).exit_code, 0);
    EXPECT_EQ(detected, read_wav_pcm16(file("ref.wav")));
    EXPECT_GT(snr_db(pcm, detected), 15.0);
    EXPECT_LT(snr_db(pcm, as_labelled), 5.0);
}

// The probe's verdict at every rate and in both orders.
struct ProbeCase {
    int16_t type;
    const char *verdict;
};

const ProbeCase probe_cases[] = {
    {VOICE_TYPE_G726_16, "G.726 16 kbit/s, LSB-first"}, {VOICE_TYPE_G726_16_MSB, "G.726 16 kbit/s, MSB-first"},
    {VOICE_TYPE_G726_24, "G.726 24 kbit/s, LSB-first"}, {VOICE_TYPE_G726_24_MSB, "G.726 24 kbit/s, MSB-first"},
    {VOICE_TYPE_G726_32, "G.726 32 kbit/s, LSB-first"}, {VOICE_TYPE_G726_32_MSB, "G.726 32 kbit/s, MSB-first"},
    {VOICE_TYPE_G726_40, "G.726 40 kbit/s, LSB-first"}, {VOICE_TYPE_G726_40_MSB, "G.726 40 kbit/s, MSB-first"},
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << "type " << c.type; }

class RtpProbe : public Rtp, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(RtpProbe, TellsRateAndPackingFromTheAudio) {
    const ProbeCase c = GetParam();
    write_file(file("in.pcap"), capture_file(stream_of(payloads(c.type, speech(150)), 96)));
    const RunResult r = run_zvcodec({"rtp", "--probe", file("in.pcap")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("probe verdict: ") + c.verdict), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; sure ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bits per sample from the payload sizes and timestamps"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Types, RtpProbe, ::testing::ValuesIn(probe_cases),
                         [](const ::testing::TestParamInfo<ProbeCase> &p) {
                             return "type_" + std::to_string(p.param.type);
                         });

TEST_F(Rtp, WhatIsNoCaptureIsRefused) {
    write_pcm16(file("speech.wav"), speech(10));
    RunResult r = run_zvcodec({"rtp", file("speech.wav"), file("out.wav")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot read " + file("speech.wav").string() + " as a capture file"), std::string::npos)
        << r.err;
    // RTCP shares RTP's ports; its packet type 200 reads as marker and payload type 72.
    auto packets = stream_of(payloads(VOICE_TYPE_G711U, speech(5)), 200);
    std::string capture = capture_file(packets);
    write_file(file("rtcp.pcap"), capture);
    r = run_zvcodec({"rtp", file("rtcp.pcap"), file("out.wav")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("5 records, 0 RTP packets, 5 not RTP"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("rtcp.pcap: no RTP packets in the capture"), std::string::npos) << r.err;
    capture = capture_file(stream_of(payloads(VOICE_TYPE_G711U, speech(5)), 0));
    write_file(file("cut.pcap"), capture.substr(0, capture.size() - 10));
    r = run_zvcodec({"rtp", file("cut.pcap"), file("cut.wav")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cut.pcap: record 5:"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("cut.wav")));
}

// The capture the README reads: two seconds of the bundled speech from a
// camera that labels its G.726-32 as payload type 2 and packs it as AAL2,
// one packet lost and two swapped. Written anew with ZV_WRITE_SAMPLE_CAPTURE=1.
TEST_F(Rtp, ShippedCameraCaptureIsWhatTheWriterMakes) {
    auto packets = stream_of(payloads(VOICE_TYPE_G726_32_MSB, speech(100)), 2, 4000, 0x0CA3E7A0);
    packets.erase(packets.begin() + 40);
    std::swap(packets[60], packets[61]);
    const std::string capture = capture_file(packets);
    const fs::path shipped = ZV_SAMPLE_CAPTURE;
    if (std::getenv("ZV_WRITE_SAMPLE_CAPTURE")) write_file(shipped, capture);
    EXPECT_EQ(read_file(shipped), capture) << shipped << " differs; ZV_WRITE_SAMPLE_CAPTURE=1 writes it";
    const RunResult probe = run_zvcodec({"rtp", "--probe", shipped.string()});
    EXPECT_NE(probe.out.find("probe verdict: G.726 32 kbit/s, MSB-first"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("\nlost: 1\nreordered: 1\n"), std::string::npos) << probe.out;
}

// --- a capture of GStreamer's RTP by tcpdump ---------------------------------------

TEST_F(Rtp, TcpdumpOfGStreamerOnLoopback) {
    if (!have("tcpdump") || !have("gst-launch-1.0"))
        GTEST_SKIP() << "tcpdump or gst-launch-1.0 not installed (scripts/install-deps.sh installs them)";
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    const std::string gst_src =
        "audiotestsrc num-buffers=50 samplesperbuffer=160 wave=sine freq=440 ! "
        "audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc";
    // tcpdump writes each packet as it comes (-U) and stops after the 50th;
    // GStreamer sends only once tcpdump says it listens.
    const std::string script = "cd " + quote(dir_) +
                               " && { timeout 60 tcpdump -i lo -U -c 50 -w cap.pcap 'udp dst port " +
                               std::to_string(port) +
                               "' 2>tcpdump.err & pid=$!; }"
                               " && for i in $(seq 300); do grep -q 'listening on' tcpdump.err && break;"
                               " kill -0 $pid 2>/dev/null || break; sleep 0.1; done"
                               " && if ! grep -q 'listening on' tcpdump.err; then kill $pid 2>/dev/null; exit 77; fi"
                               " && gst-launch-1.0 -q " +
                               gst_src + " ! rtppcmupay ! udpsink host=127.0.0.1 port=" + std::to_string(port) +
                               " >gst.log 2>&1 && wait $pid"
                               " && gst-launch-1.0 -q " +
                               gst_src + " ! filesink location=ref.ul >>gst.log 2>&1";
    write_file(file("capture.sh"), script);
    const int status = std::system(("bash " + quote(file("capture.sh"))).c_str());
    const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (rc == 77) GTEST_SKIP() << "capturing on loopback is refused here: " << read_file(file("tcpdump.err"));
    ASSERT_EQ(rc, 0) << read_file(file("tcpdump.err")) << read_file(file("gst.log"));
    const RunResult r = run_zvcodec({"rtp", file("cap.pcap"), file("out.wav")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("(pcap, Ethernet): 50 records, 50 RTP packets"), std::string::npos) << r.out;
    EXPECT_EQ(line_of("\n" + r.out, "lost"), "0") << r.out;
    EXPECT_EQ(line_of("\n" + r.out, "payload types"), "0 (PCMU) x 50") << r.out;
    ASSERT_EQ(run_zvcodec({"decode", "--type", "ulaw", file("ref.ul"), file("ref.wav")}).exit_code, 0);
    EXPECT_EQ(read_wav_pcm16(file("out.wav")), read_wav_pcm16(file("ref.wav")));
    EXPECT_EQ(read_wav_pcm16(file("out.wav")).size(), 8000u);
}

}  // namespace
}  // namespace zv::test
