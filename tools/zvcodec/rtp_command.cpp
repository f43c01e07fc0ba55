// zvcodec rtp: one RTP stream of a capture file into an audio file.
#include "audio_io.h"
#include "codec_names.h"
#include "codec_stream.h"
#include "commands.h"
#include "failure.h"
#include "output_file.h"
#include "rtp_capture.h"
#include "rtp_decode.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace zv::tool {
namespace {

std::string payload_type_label(int pt) {
    const std::string name = payload_type_name(pt);
    return name.empty() ? std::to_string(pt) : strprintf("%d (%s)", pt, name.c_str());
}

std::string payload_type_list(const std::map<int, unsigned long long> &types) {
    std::string out;
    for (const auto &[pt, count] : types)
        out += strprintf("%s%s x %llu", out.empty() ? "" : ", ", payload_type_label(pt).c_str(), count);
    return out.empty() ? "-" : out;
}

bool matches(const RtpStream &s, const Options &opts) {
    if (opts.ssrc && s.ssrc != *opts.ssrc) return false;
    if (opts.port) {
        const RtpPacket &p = *s.arrival.front();
        if (p.source_port != *opts.port && p.destination_port != *opts.port) return false;
    }
    return true;
}

int main_payload_type(const OrderedStream &os) {
    return std::max_element(os.payload_types.begin(), os.payload_types.end(),
                            [](const auto &a, const auto &b) { return a.second < b.second; })
        ->first;
}

std::string g726_label(int bits, bool msb_first) {
    const int16_t type = g726_type(bits, msb_first);
    return strprintf("G.726 %d kbit/s, %s (type %s)", bits * 8,
                     msb_first ? "MSB-first as AAL2-G726 packs it" : "LSB-first as RFC 3551 packs it",
                     codec_type_label(type).c_str());
}

void print_probe(std::FILE *report, const ProbeResult &probe) {
    std::fprintf(report, "probe: %s\n", probe.rate_basis.c_str());
    for (const std::string &line : probe.table) std::fprintf(report, "probe: %s\n", line.c_str());
    std::fprintf(report, "probe verdict: %s; %s (prediction gain %.1f dB, the other order %.1f dB)\n",
                 g726_label(probe.bits, probe.msb_first).c_str(), probe.certainty.c_str(), probe.score,
                 probe.other_score);
}

}  // namespace

int run_rtp(const Options &opts) {
    const bool to_stdout = !opts.probe && opts.files[1] == "-";
    // Fails on a name it cannot write before the capture is read.
    const int format = opts.probe ? 0 : audio_format_for(opts.files[1]);
    if (opts.type) require_codec_type(*opts.type);
    std::FILE *report = to_stdout ? stderr : stdout;

    const Capture capture = read_capture(opts.files[0]);
    const std::vector<RtpStream> streams = find_streams(capture);
    const std::string shown = opts.files[0] == "-" ? "standard input" : opts.files[0];
    std::fprintf(report, "capture: %s (%s, %s): %llu records, %zu RTP packets", shown.c_str(), capture.format.c_str(),
                 capture.link.c_str(), capture.records, capture.packets.size());
    if (capture.not_rtp) std::fprintf(report, ", %llu not RTP", capture.not_rtp);
    if (capture.fragments) std::fprintf(report, ", %llu IP fragments skipped", capture.fragments);
    if (capture.cut_short) std::fprintf(report, ", %llu cut short by the snap length", capture.cut_short);
    std::fprintf(report, "\n");
    if (streams.empty()) throw Failure(strprintf("%s: no RTP packets in the capture", shown.c_str()));

    const RtpStream *taken = nullptr;
    for (size_t i = 0; i < streams.size(); ++i) {
        const RtpStream &s = streams[i];
        std::set<int> pts;
        for (const RtpPacket *p : s.arrival) pts.insert(p->payload_type);
        std::string pt_text;
        for (const int pt : pts) pt_text += (pt_text.empty() ? "" : ", ") + payload_type_label(pt);
        const bool take = !taken && matches(s, opts);
        if (take) taken = &s;
        std::fprintf(report, "stream %zu: ssrc 0x%08X, %s -> %s, %zu packets, payload type %s%s\n", i + 1, s.ssrc,
                     s.source.c_str(), s.destination.c_str(), s.arrival.size(), pt_text.c_str(),
                     take ? " (taken)" : "");
    }
    if (!taken) {
        std::string what;
        if (opts.ssrc) what += strprintf(" --ssrc 0x%08X", *opts.ssrc);
        if (opts.port) what += strprintf(" --port %u", *opts.port);
        throw Failure(strprintf("%s: no stream matches%s", opts.files[0].c_str(), what.c_str()));
    }

    const OrderedStream os = order_stream(*taken);
    const int pt = main_payload_type(os);
    std::set<uint32_t> ssrcs;
    for (const RtpStream &s : streams) ssrcs.insert(s.ssrc);
    std::string ssrc_list;
    for (const uint32_t v : ssrcs) ssrc_list += strprintf("%s0x%08X", ssrc_list.empty() ? "" : ", ", v);
    std::fprintf(report, "packets: %zu\n", os.packets.size());
    std::fprintf(report, "lost: %llu\n", os.lost);
    std::fprintf(report, "reordered: %llu\n", os.reordered);
    std::fprintf(report, "duplicates: %llu\n", os.duplicates);
    std::fprintf(report, "payload types: %s\n", payload_type_list(os.payload_types).c_str());
    std::fprintf(report, "ssrcs: %s\n", ssrc_list.c_str());

    const std::optional<PayloadCoding> by_type = static_coding(pt);
    const bool g726_stream = pt == 2 || !by_type;
    if (opts.probe) {
        if (!g726_stream) {
            std::fprintf(report, "probe verdict: payload type %s is decoded as type %s; nothing to tell\n",
                         payload_type_label(pt).c_str(), codec_type_label(by_type->type).c_str());
            return exit_ok;
        }
        print_probe(report, probe_g726(os, pt));
        return exit_ok;
    }

    if (opts.type_auto && !g726_stream)
        throw Failure(strprintf("%s: payload type %s is type %s, not G.726: --type g726-auto does not apply",
                                opts.files[0].c_str(), payload_type_label(pt).c_str(),
                                codec_type_label(by_type->type).c_str()));
    PayloadCoding coding;
    if (opts.type_auto) {
        const ProbeResult probe = probe_g726(os, pt);
        print_probe(report, probe);
        coding = PayloadCoding{g726_type(probe.bits, probe.msb_first), false};
    } else if (opts.type) {
        coding = PayloadCoding{*opts.type, false};
    } else if (by_type) {
        coding = *by_type;
    } else {
        throw Failure(
            strprintf("%s: payload type %s names no codec by itself; say which with --type TYPE (or "
                      "--type g726-auto)",
                      opts.files[0].c_str(), payload_type_label(pt).c_str()));
    }
    std::fprintf(report, "decoded as: type %s%s\n", codec_type_label(coding.type).c_str(),
                 coding.dvi4 ? ", DVI4 headers turned into type 3's" : "");

    const Timeline t = decode_stream(os, pt, coding);
    OutputFile out(opts.files[1]);
    AudioWriter audio(out.fd(), out.path(), format);
    audio.write(t.samples);
    audio.close();
    out.commit();

    std::fprintf(report, "samples: %zu (%.3f s), %llu of them silence filling %llu gap%s\n", t.samples.size(),
                 static_cast<double>(t.samples.size()) / codec_rate, t.filled, t.gaps, t.gaps == 1 ? "" : "s");
    if (t.skipped) std::fprintf(report, "other payload types: %llu packets, heard as silence\n", t.skipped);
    std::fflush(report);
    if (t.jumps)
        std::fprintf(stderr,
                     "zvcodec: warning: %llu timestamp jumps of more than a minute (or beyond an hour of "
                     "silence in all) were not filled\n",
                     t.jumps);
    if (t.refused)
        std::fprintf(stderr, "zvcodec: warning: %llu packets refused by the decoder, heard as silence; the first: %s\n",
                     t.refused, t.first_refusal.c_str());
    // A stream labelled G726-32 may be packed as AAL2 (cameras are known to): say so.
    if (pt == 2 && !opts.type && !opts.type_auto) {
        const ProbeResult probe = probe_g726(os, pt);
        if (probe.msb_first && probe.certainty != "unsure")
            std::fprintf(stderr,
                         "zvcodec: warning: payload type 2 is G726-32 LSB-first, but the audio sounds like %s "
                         "(%s: prediction gain %.1f dB against %.1f dB); --type g726-auto decodes it so\n",
                         g726_label(probe.bits, probe.msb_first).c_str(), probe.certainty.c_str(), probe.score,
                         probe.other_score);
    }
    return exit_ok;
}

}  // namespace zv::tool
