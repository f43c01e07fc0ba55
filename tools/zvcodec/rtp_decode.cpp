#include "rtp_decode.h"

#include "codec_names.h"
#include "codec_stream.h"
#include "failure.h"
#include "frame_stream.h"

#include <hi_voice.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace zv::tool {
namespace {

// A loss longer than this is taken for a stream restarted, not filled; and
// no capture gets more than an hour of silence in all, whatever its
// timestamps claim.
constexpr int64_t longest_fill = 60 * 8000;
constexpr unsigned long long most_silence = 3600ull * 8000;
// The probe listens to this much of the stream.
constexpr size_t probe_packets = 500;
// How much better the kept order's prediction must be. On the bundled speech
// the wrong order loses 2.4 dB (16 kbit/s) to 9 dB (40 kbit/s).
constexpr double sure_margin_db = 2.0;
constexpr double likely_margin_db = 0.75;

bool per_packet(const PayloadCoding &c) {
    return c.dvi4 || c.type == VOICE_TYPE_ADPCM || c.type == VOICE_TYPE_ADPCM_IMA;
}

// Payloads of a stream codec joined into frames the decoder takes; a rest is
// filled to the shortest such frame and cut back to its own samples.
class PayloadDecoder {
public:
    PayloadDecoder(const PayloadCoding &coding, std::vector<int16_t> &out)
        : coding_(coding), decoder_(coding.type), out_(out) {
        for (size_t w = 255; w >= 1 && longest_ == 0; --w)
            if (decoder_accepts(coding.type, w)) longest_ = w;
        if (longest_ == 0) throw Failure(strprintf("type %s takes no frame", codec_type_label(coding.type).c_str()));
    }

    // false when the decoder refused the payload; `why` then says why.
    bool push(std::span<const uint8_t> payload, std::string *why) {
        if (per_packet(coding_)) return decode_packet(payload, why);
        pending_.insert(pending_.end(), payload.begin(), payload.end());
        size_t at = 0;
        while (pending_.size() - at >= 2 * longest_) {
            if (!decode(std::span(pending_).subspan(at, 2 * longest_), ~size_t{0}, why)) {
                pending_.clear();
                return false;
            }
            at += 2 * longest_;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    bool flush(std::string *why) {
        if (pending_.empty()) return true;
        std::vector<uint8_t> rest;
        rest.swap(pending_);
        const size_t samples = payload_samples(coding_, rest.size());
        return decode(rest, samples, why);
    }

private:
    bool decode_packet(std::span<const uint8_t> payload, std::string *why) {
        std::vector<uint8_t> bytes(payload.begin(), payload.end());
        if (coding_.dvi4 && bytes.size() >= 4) {
            // DVI4 sends the predictor big-endian and a reserved byte after the
            // index; type 3 takes the predictor little-endian and a zero there.
            std::swap(bytes[0], bytes[1]);
            bytes[3] = 0;
        }
        return decode(bytes, payload_samples(coding_, bytes.size()), why);
    }

    // One frame of the bytes, filled to an accepted length; keeps `keep` samples.
    bool decode(std::span<const uint8_t> bytes, size_t keep, std::string *why) {
        size_t words = (bytes.size() + 1) / 2;
        while (words <= 255 && !decoder_accepts(coding_.type, words)) ++words;
        if (words > 255) {
            *why = strprintf("a payload of %zu bytes makes no frame that type %s takes", bytes.size(),
                             codec_type_label(coding_.type).c_str());
            return false;
        }
        frame_.fill(0);
        frame_[1] = 0x01;
        frame_[frame_length_byte] = static_cast<uint8_t>(words);
        std::copy(bytes.begin(), bytes.end(), frame_.begin() + frame_header_bytes);
        const int32_t rc = decoder_.decode(std::span(frame_.data(), frame_header_bytes + 2 * words));
        if (rc != 0) {
            *why = describe_refusal(rc, frame_, coding_.type);
            return false;
        }
        const auto samples = decoder_.samples();
        out_.insert(out_.end(), samples.begin(),
                    samples.begin() + static_cast<std::ptrdiff_t>(std::min(keep, samples.size())));
        return true;
    }

    PayloadCoding coding_;
    FrameDecoder decoder_;
    std::vector<int16_t> &out_;
    size_t longest_ = 0;
    std::vector<uint8_t> pending_;
    std::array<uint8_t, max_read_frame_bytes> frame_{};
};

// Likeness to speech: how well a short linear predictor (order 10, over
// blocks of 32 ms) foretells the signal, in dB. Speech is the sound such a
// predictor models; the codes of a wrongly unpacked stream decode to a
// signal with much of its energy unforeseeable.
double speech_score(const std::vector<int16_t> &x) {
    constexpr size_t block = 256;
    constexpr int order = 10;
    std::array<double, block> window{};
    for (size_t i = 0; i < block; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / block);
    double signal = 0.0;
    double residual = 0.0;
    std::array<double, block> w{};
    for (size_t at = 0; at + block <= x.size(); at += block) {
        for (size_t i = 0; i < block; ++i) w[i] = x[at + i] * window[i];
        std::array<double, order + 1> r{};
        for (int k = 0; k <= order; ++k)
            for (size_t i = static_cast<size_t>(k); i < block; ++i)
                r[static_cast<size_t>(k)] += w[i] * w[i - static_cast<size_t>(k)];
        if (r[0] < 1e6) continue;  // quiet: nothing to tell by
        // Levinson-Durbin: the predictor's error energy.
        std::array<double, order + 1> a{};
        a[0] = 1.0;
        double error = r[0];
        for (int i = 1; i <= order && error > 0.0; ++i) {
            double acc = r[static_cast<size_t>(i)];
            for (int j = 1; j < i; ++j) acc += a[static_cast<size_t>(j)] * r[static_cast<size_t>(i - j)];
            const double k = -acc / error;
            std::array<double, order + 1> next = a;
            for (int j = 1; j < i; ++j)
                next[static_cast<size_t>(j)] = a[static_cast<size_t>(j)] + k * a[static_cast<size_t>(i - j)];
            next[static_cast<size_t>(i)] = k;
            a = next;
            error *= 1.0 - k * k;
        }
        signal += r[0];
        residual += std::max(error, r[0] * 1e-6);
    }
    return residual > 0.0 ? 10.0 * std::log10(signal / residual) : 0.0;
}

}  // namespace

std::optional<PayloadCoding> static_coding(int payload_type) {
    switch (payload_type) {
    case 0: return PayloadCoding{VOICE_TYPE_G711U, false};
    case 8: return PayloadCoding{VOICE_TYPE_G711A, false};
    case 2: return PayloadCoding{VOICE_TYPE_G726_32, false};
    case 5: return PayloadCoding{VOICE_TYPE_ADPCM, true};
    default: return std::nullopt;
    }
}

std::string payload_type_name(int payload_type) {
    static const std::map<int, const char *> names = {
        {0, "PCMU"}, {2, "G726-32"}, {3, "GSM"},   {4, "G723"},        {5, "DVI4"},        {6, "DVI4/16000"},
        {7, "LPC"},  {8, "PCMA"},    {9, "G722"},  {10, "L16/2"},      {11, "L16"},        {12, "QCELP"},
        {13, "CN"},  {14, "MPA"},    {15, "G728"}, {16, "DVI4/11025"}, {17, "DVI4/22050"}, {18, "G729"}};
    const auto it = names.find(payload_type);
    if (it != names.end()) return it->second;
    return payload_type >= 96 ? "dynamic" : "";
}

size_t payload_samples(const PayloadCoding &coding, size_t bytes) {
    if (coding.dvi4 || coding.type == VOICE_TYPE_ADPCM) return bytes < 4 ? 0 : 2 * (bytes - 4);
    if (coding.type == VOICE_TYPE_ADPCM_IMA) return bytes < 4 ? 0 : 1 + 2 * (bytes - 4);
    if (coding.type == VOICE_TYPE_ADPCM_RAW) return 2 * bytes;
    if (coding.type == VOICE_TYPE_G726_16_WORD) return 8 * (bytes / 2);
    if (const auto layout = g726_layout(coding.type)) return 8 * bytes / static_cast<size_t>(layout->bits);
    return bytes;  // G.711, one byte per sample
}

Timeline decode_stream(const OrderedStream &stream, int payload_type, const PayloadCoding &coding, size_t limit) {
    Timeline t;
    PayloadDecoder decoder(coding, t.samples);
    std::optional<uint32_t> expected;  // the timestamp after the last decoded packet
    auto refuse = [&](const std::string &why, const RtpPacket &p) {
        ++t.refused;
        if (t.first_refusal.empty())
            t.first_refusal = strprintf("packet with sequence number %u: %s", p.seq, why.c_str());
    };
    for (const RtpPacket *p : stream.packets) {
        if (p->payload_type != payload_type) {
            ++t.skipped;
            continue;
        }
        if (t.packets + t.refused >= limit) break;
        if (expected) {
            const auto ahead = static_cast<int64_t>(static_cast<int32_t>(p->timestamp - *expected));
            if (ahead > longest_fill ||
                t.filled + static_cast<unsigned long long>(std::max<int64_t>(ahead, 0)) > most_silence) {
                ++t.jumps;
            } else if (ahead > 0) {
                std::string why;
                if (!decoder.flush(&why)) refuse(why, *p);
                t.samples.insert(t.samples.end(), static_cast<size_t>(ahead), int16_t{0});
                t.filled += static_cast<unsigned long long>(ahead);
                ++t.gaps;
            }
        }
        const size_t samples = payload_samples(coding, p->payload.size());
        const size_t before = t.samples.size();
        std::string why;
        if (decoder.push(p->payload, &why)) {
            ++t.packets;
        } else {
            refuse(why, *p);
            // Its time is kept as silence, so what follows stays in place.
            t.samples.resize(before + samples, 0);
        }
        expected = p->timestamp + static_cast<uint32_t>(samples);
    }
    std::string why;
    if (!decoder.flush(&why) && t.first_refusal.empty()) t.first_refusal = "the stream's last payload: " + why;
    return t;
}

ProbeResult probe_g726(const OrderedStream &stream, int payload_type) {
    ProbeResult r;
    // Bits per sample from neighbouring packets: payload bits over the timestamp step.
    std::map<int, unsigned> votes;
    std::map<size_t, unsigned> sizes;
    const RtpPacket *prev = nullptr;
    uint64_t prev_seq = 0;
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        const RtpPacket *p = stream.packets[i];
        if (p->payload_type != payload_type) {
            prev = nullptr;
            continue;
        }
        ++sizes[p->payload.size()];
        if (prev && stream.sequence[i] == prev_seq + 1) {
            const uint32_t step = p->timestamp - prev->timestamp;
            const size_t bits = 8 * prev->payload.size();
            if (step > 0 && step < 65536 && bits % step == 0 && bits / step >= 2 && bits / step <= 5)
                ++votes[static_cast<int>(bits / step)];
        }
        prev = p;
        prev_seq = stream.sequence[i];
    }
    if (sizes.empty()) throw Failure(strprintf("the stream has no packets of payload type %d", payload_type));
    std::vector<int> rates;
    if (!votes.empty()) {
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
        rates.push_back(best->first);
        r.rate_basis = strprintf("%d bits per sample from the payload sizes and timestamps (%u packet pairs agree)",
                                 best->first, best->second);
    } else {
        const size_t common = std::max_element(sizes.begin(), sizes.end(), [](const auto &a, const auto &b) {
                                  return a.second < b.second;
                              })->first;
        for (const int bits : {2, 3, 4, 5})
            if ((8 * common) % static_cast<size_t>(bits) == 0) rates.push_back(bits);
        r.rate_basis = strprintf("no packet pair tells the rate; tried every rate that fits %zu-byte payloads", common);
    }
    double best_score = -2.0;
    for (const int bits : rates) {
        double score[2] = {};
        for (const bool msb : {false, true}) {
            const PayloadCoding coding{g726_type(bits, msb), false};
            const Timeline t = decode_stream(stream, payload_type, coding, probe_packets);
            score[msb] = speech_score(t.samples);
            r.table.push_back(strprintf("G.726 %d kbit/s %s-first: prediction gain %.1f dB", bits * 8,
                                        msb ? "MSB" : "LSB", score[msb]));
        }
        for (const bool msb : {false, true}) {
            if (score[msb] > best_score) {
                best_score = score[msb];
                r.bits = bits;
                r.msb_first = msb;
                r.score = score[msb];
                r.other_score = score[!msb];
            }
        }
    }
    const double margin = r.score - r.other_score;
    r.certainty = margin >= sure_margin_db ? "sure" : margin >= likely_margin_db ? "likely" : "unsure";
    // Two orders that decode alike (silence, say) leave nothing to choose: RFC 3551's order then.
    if (margin < likely_margin_db && r.msb_first) {
        r.msb_first = false;
        std::swap(r.score, r.other_score);
    }
    return r;
}

}  // namespace zv::tool
