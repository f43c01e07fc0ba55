// RTP packets out of a capture file (libpcap's format or pcapng, read by
// libpcap), grouped into streams and put back in sequence order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zv::tool {

struct RtpPacket {
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint8_t payload_type = 0;
    bool marker = false;
    std::vector<uint8_t> payload;  // without CSRCs, header extension and padding
    std::string source;            // "127.0.0.1:40000", "[::1]:40000"
    std::string destination;
    uint16_t source_port = 0;
    uint16_t destination_port = 0;
};

struct Capture {
    std::string format;  // "pcap" or "pcapng"
    std::string link;    // "Ethernet", "Linux cooked", ...
    unsigned long long records = 0;
    unsigned long long not_rtp = 0;    // not UDP, not RTP version 2, RTCP, or malformed
    unsigned long long fragments = 0;  // IP fragments, whose UDP payload is not whole
    unsigned long long cut_short = 0;  // records shorter than the packet (the snap length)
    std::vector<RtpPacket> packets;    // in the order of the capture
};

// Throws Failure when the file cannot be read as a capture ("-": standard input).
Capture read_capture(const std::string &path);

// One stream: one SSRC between one pair of addresses.
struct RtpStream {
    uint32_t ssrc = 0;
    std::string source;
    std::string destination;
    std::vector<const RtpPacket *> arrival;  // as captured
};

// The capture's streams, the one with the most packets first.
std::vector<RtpStream> find_streams(const Capture &capture);

struct OrderedStream {
    std::vector<const RtpPacket *> packets;  // by extended sequence number, each once
    std::vector<uint64_t> sequence;          // their extended sequence numbers
    unsigned long long duplicates = 0;
    unsigned long long reordered = 0;  // arrived after a later packet of the stream
    unsigned long long lost = 0;       // sequence numbers never seen between the first and the last
    std::map<int, unsigned long long> payload_types;
};

// Sequence numbers are extended across their wrap at 65536.
OrderedStream order_stream(const RtpStream &stream);

}  // namespace zv::tool
