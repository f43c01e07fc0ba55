// The payloads of one RTP stream decoded into 8000 Hz samples on one time
// line, and a G.726 stream's rate and packing told from its audio.
#pragma once

#include "rtp_capture.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::tool {

struct PayloadCoding {
    int16_t type = 0;   // the codec type the payloads decode as
    bool dvi4 = false;  // RFC 3551 DVI4: its header rewritten for type 3
};

// The coding of a static payload type (0, 8, 2, 5); nullopt for others.
std::optional<PayloadCoding> static_coding(int payload_type);
// "PCMU", "G726-32" ...; empty when RFC 3551 names none.
std::string payload_type_name(int payload_type);

// Samples that a payload of `bytes` bytes carries.
size_t payload_samples(const PayloadCoding &coding, size_t bytes);

struct Timeline {
    std::vector<int16_t> samples;
    unsigned long long packets = 0;  // decoded
    unsigned long long filled = 0;   // samples of silence where packets are missing
    unsigned long long gaps = 0;     // places filled
    unsigned long long skipped = 0;  // packets of other payload types (their time is silence)
    unsigned long long refused = 0;  // packets the decoder refused (their time is silence)
    unsigned long long jumps = 0;    // timestamp jumps too long to be a loss: not filled
    std::string first_refusal;
};

// Decodes the packets of `payload_type` in sequence order. Where the next
// packet's timestamp lies beyond the end of the last one's samples, the
// difference is filled with silence. At most `limit` packets are decoded.
Timeline decode_stream(const OrderedStream &stream, int payload_type, const PayloadCoding &coding,
                       size_t limit = ~size_t{0});

struct ProbeResult {
    int bits = 0;
    bool msb_first = false;
    double score = 0.0;              // likeness to speech of the kept order, -1 .. 1
    double other_score = 0.0;        // of the other order at the same rate
    std::string rate_basis;          // how the rate was found
    std::string certainty;           // "sure", "likely", "unsure"
    std::vector<std::string> table;  // one line per rate and order tried
};

// Decodes the first seconds of the stream at each rate its payload sizes and
// timestamps allow, in both orders, and keeps the most speech-like: speech
// is foreseeable from its last few samples, a wrongly unpacked stream much
// less. Throws Failure when no rate fits the payloads.
ProbeResult probe_g726(const OrderedStream &stream, int payload_type);

}  // namespace zv::tool
