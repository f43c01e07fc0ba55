// Capture files of RTP packets, written byte by byte as tcpdump (libpcap's
// format) and Wireshark (pcapng) write them, for zvcodec rtp to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::test {

struct RtpOut {
    uint8_t payload_type = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0x11223344;
    std::vector<uint8_t> payload;
    uint16_t source_port = 40000;
    uint16_t destination_port = 5004;
};

enum class CaptureFormat { pcap, pcapng };
enum class CaptureLink { ethernet_ipv4, cooked_ipv4, ethernet_ipv6 };

namespace capture_detail {

inline void le(std::string &s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void be(std::string &s, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string link_frame(const RtpOut &p, CaptureLink link) {
    std::string rtp;
    be(rtp, 0x80, 1);
    be(rtp, p.payload_type, 1);
    be(rtp, p.seq, 2);
    be(rtp, p.timestamp, 4);
    be(rtp, p.ssrc, 4);
    rtp.append(p.payload.begin(), p.payload.end());
    std::string udp;
    be(udp, p.source_port, 2);
    be(udp, p.destination_port, 2);
    be(udp, 8 + rtp.size(), 2);
    be(udp, 0, 2);
    udp += rtp;
    std::string ip;
    if (link == CaptureLink::ethernet_ipv6) {
        be(ip, 0x60000000, 4);
        be(ip, udp.size(), 2);
        be(ip, 17, 1);
        be(ip, 64, 1);
        for (int k = 0; k < 2; ++k) {
            be(ip, 0, 8);
            be(ip, 1, 8);  // ::1
        }
    } else {
        be(ip, 0x45, 1);
        be(ip, 0, 1);
        be(ip, 20 + udp.size(), 2);
        be(ip, p.seq, 2);   // identification
        be(ip, 0x4000, 2);  // don't fragment
        be(ip, 64, 1);
        be(ip, 17, 1);
        be(ip, 0, 2);
        be(ip, 0x7F000001, 4);
        be(ip, 0x7F000001, 4);
    }
    ip += udp;
    std::string frame;
    if (link == CaptureLink::cooked_ipv4) {
        be(frame, 0, 2);    // to us
        be(frame, 772, 2);  // loopback
        be(frame, 6, 2);
        be(frame, 0, 8);
        be(frame, 0x0800, 2);
    } else {
        frame.append(12, '\0');  // no MAC addresses on loopback
        be(frame, link == CaptureLink::ethernet_ipv6 ? 0x86DD : 0x0800, 2);
    }
    return frame + ip;
}

}  // namespace capture_detail

// Packets 20 ms apart on the capture clock, in the order given.
inline std::string capture_file(const std::vector<RtpOut> &packets, CaptureFormat format = CaptureFormat::pcap,
                                CaptureLink link = CaptureLink::ethernet_ipv4) {
    using namespace capture_detail;
    const uint32_t linktype = link == CaptureLink::cooked_ipv4 ? 113 : 1;
    std::string out;
    if (format == CaptureFormat::pcap) {
        le(out, 0xA1B2C3D4, 4);
        le(out, 2, 2);
        le(out, 4, 2);
        le(out, 0, 4);
        le(out, 0, 4);
        le(out, 65535, 4);
        le(out, linktype, 4);
    } else {
        std::string shb;
        le(shb, 0x1A2B3C4D, 4);
        le(shb, 1, 2);
        le(shb, 0, 2);
        le(shb, ~0ull, 8);
        le(out, 0x0A0D0D0A, 4);
        le(out, 12 + shb.size(), 4);
        out += shb;
        le(out, 12 + shb.size(), 4);
        le(out, 1, 4);  // interface description
        le(out, 20, 4);
        le(out, linktype, 2);
        le(out, 0, 2);
        le(out, 0, 4);
        le(out, 20, 4);
    }
    uint64_t usec = 1'700'000'000'000'000ull;
    for (const RtpOut &p : packets) {
        const std::string frame = link_frame(p, link);
        usec += 20'000;
        if (format == CaptureFormat::pcap) {
            le(out, usec / 1'000'000, 4);
            le(out, usec % 1'000'000, 4);
            le(out, frame.size(), 4);
            le(out, frame.size(), 4);
            out += frame;
        } else {
            const size_t padded = (frame.size() + 3) / 4 * 4;
            le(out, 6, 4);  // enhanced packet
            le(out, 32 + padded, 4);
            le(out, 0, 4);
            le(out, usec >> 32, 4);
            le(out, usec & 0xFFFFFFFFu, 4);
            le(out, frame.size(), 4);
            le(out, frame.size(), 4);
            out += frame;
            out.append(padded - frame.size(), '\0');
            le(out, 32 + padded, 4);
        }
    }
    return out;
}

}  // namespace zv::test
