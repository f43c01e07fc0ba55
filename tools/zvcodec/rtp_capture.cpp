#include "rtp_capture.h"

#include "failure.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>

namespace zv::tool {
namespace {

using Bytes = std::span<const uint8_t>;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | be16(p + 2) | p[1] << 16; }

constexpr uint16_t ether_ipv4 = 0x0800;
constexpr uint16_t ether_ipv6 = 0x86DD;
constexpr int udp_protocol = 17;

std::string ipv4_text(const uint8_t *a) { return strprintf("%u.%u.%u.%u", a[0], a[1], a[2], a[3]); }

std::string ipv6_text(const uint8_t *a) {
    std::string out;
    for (int i = 0; i < 16; i += 2) out += strprintf("%s%x", i ? ":" : "", be16(a + i));
    return out;
}

enum class Parsed { rtp, not_rtp, fragment };

// The RTP header of a UDP payload (RFC 3550 section 5.1).
Parsed parse_rtp(Bytes udp, RtpPacket &p) {
    if (udp.size() < 12 || (udp[0] >> 6) != 2) return Parsed::not_rtp;
    // RTCP shares the port pair: its packet types 200 to 204 read as marker and 72 to 76.
    if (udp[1] >= 200 && udp[1] <= 204) return Parsed::not_rtp;
    size_t at = 12 + 4u * (udp[0] & 0x0F);
    if (udp.size() < at) return Parsed::not_rtp;
    if (udp[0] & 0x10) {
        if (udp.size() < at + 4) return Parsed::not_rtp;
        at += 4 + 4u * be16(udp.data() + at + 2);
        if (udp.size() < at) return Parsed::not_rtp;
    }
    size_t end = udp.size();
    if (udp[0] & 0x20) {
        const size_t pad = udp[end - 1];
        if (pad == 0 || pad > end - at) return Parsed::not_rtp;
        end -= pad;
    }
    p.marker = (udp[1] & 0x80) != 0;
    p.payload_type = udp[1] & 0x7F;
    p.seq = be16(udp.data() + 2);
    p.timestamp = be32(udp.data() + 4);
    p.ssrc = be32(udp.data() + 8);
    p.payload.assign(udp.begin() + static_cast<std::ptrdiff_t>(at), udp.begin() + static_cast<std::ptrdiff_t>(end));
    return Parsed::rtp;
}

Parsed parse_udp(Bytes ip_payload, const std::string &src, const std::string &dst, bool v6, RtpPacket &p) {
    if (ip_payload.size() < 8) return Parsed::not_rtp;
    const uint16_t length = be16(ip_payload.data() + 4);
    if (length < 8 || length > ip_payload.size()) return Parsed::not_rtp;
    p.source_port = be16(ip_payload.data());
    p.destination_port = be16(ip_payload.data() + 2);
    p.source = v6 ? "[" + src + "]:" + std::to_string(p.source_port) : src + ":" + std::to_string(p.source_port);
    p.destination =
        v6 ? "[" + dst + "]:" + std::to_string(p.destination_port) : dst + ":" + std::to_string(p.destination_port);
    return parse_rtp(ip_payload.subspan(8, length - 8u), p);
}

Parsed parse_ipv4(Bytes ip, RtpPacket &p) {
    if (ip.size() < 20 || (ip[0] >> 4) != 4) return Parsed::not_rtp;
    const size_t header = 4u * (ip[0] & 0x0F);
    const size_t total = be16(ip.data() + 2);
    if (header < 20 || total < header || total > ip.size()) return Parsed::not_rtp;
    if (ip[9] != udp_protocol) return Parsed::not_rtp;
    const uint16_t frag = be16(ip.data() + 6);
    if ((frag & 0x3FFF) != 0) return Parsed::fragment;  // more fragments, or an offset
    return parse_udp(ip.subspan(header, total - header), ipv4_text(ip.data() + 12), ipv4_text(ip.data() + 16), false,
                     p);
}

Parsed parse_ipv6(Bytes ip, RtpPacket &p) {
    if (ip.size() < 40 || (ip[0] >> 4) != 6) return Parsed::not_rtp;
    const size_t length = be16(ip.data() + 4);
    if (40 + length > ip.size()) return Parsed::not_rtp;
    int next = ip[6];
    size_t at = 40;
    // Hop-by-hop, routing and destination options come before UDP.
    while (next == 0 || next == 43 || next == 60) {
        if (at + 8 > 40 + length) return Parsed::not_rtp;
        const size_t ext = 8u * (ip[at + 1] + 1u);
        next = ip[at];
        at += ext;
    }
    if (next == 44) return Parsed::fragment;
    if (next != udp_protocol || at > 40 + length) return Parsed::not_rtp;
    return parse_udp(ip.subspan(at, 40 + length - at), ipv6_text(ip.data() + 8), ipv6_text(ip.data() + 24), true, p);
}

Parsed parse_ip(Bytes ip, uint16_t ethertype, RtpPacket &p) {
    if (ethertype == ether_ipv4) return parse_ipv4(ip, p);
    if (ethertype == ether_ipv6) return parse_ipv6(ip, p);
    return Parsed::not_rtp;
}

// Ethernet with any number of VLAN tags.
Parsed parse_ethernet(Bytes frame, RtpPacket &p) {
    size_t at = 12;
    while (at + 2 <= frame.size()) {
        const uint16_t type = be16(frame.data() + at);
        if (type == 0x8100 || type == 0x88A8) {
            at += 4;
            continue;
        }
        return parse_ip(frame.subspan(at + 2), type, p);
    }
    return Parsed::not_rtp;
}

// BSD loopback: the address family in four bytes, in the writer's or network order.
Parsed parse_loopback(Bytes frame, bool network_order, RtpPacket &p) {
    if (frame.size() < 4) return Parsed::not_rtp;
    const uint32_t family =
        network_order
            ? be32(frame.data())
            : static_cast<uint32_t>(frame[0] | frame[1] << 8 | frame[2] << 16 | static_cast<uint32_t>(frame[3]) << 24);
    const Bytes ip = frame.subspan(4);
    if (family == 2) return parse_ipv4(ip, p);
    if (family == 10 || family == 24 || family == 28 || family == 30) return parse_ipv6(ip, p);
    return Parsed::not_rtp;
}

Parsed parse_raw_ip(Bytes ip, RtpPacket &p) {
    if (ip.empty()) return Parsed::not_rtp;
    return (ip[0] >> 4) == 6 ? parse_ipv6(ip, p) : parse_ipv4(ip, p);
}

struct Link {
    int dlt;
    const char *name;
};
constexpr Link links[] = {
    {DLT_EN10MB, "Ethernet"},   {DLT_LINUX_SLL, "Linux cooked"}, {DLT_LINUX_SLL2, "Linux cooked v2"},
    {DLT_NULL, "BSD loopback"}, {DLT_LOOP, "OpenBSD loopback"},  {DLT_RAW, "raw IP"},
    {DLT_IPV4, "raw IPv4"},     {DLT_IPV6, "raw IPv6"}};

Parsed parse_record(int dlt, Bytes frame, RtpPacket &p) {
    switch (dlt) {
    case DLT_EN10MB: return parse_ethernet(frame, p);
    case DLT_LINUX_SLL:
        if (frame.size() < 16) return Parsed::not_rtp;
        return parse_ip(frame.subspan(16), be16(frame.data() + 14), p);
    case DLT_LINUX_SLL2:
        if (frame.size() < 20) return Parsed::not_rtp;
        return parse_ip(frame.subspan(20), be16(frame.data()), p);
    case DLT_NULL: return parse_loopback(frame, false, p);
    case DLT_LOOP: return parse_loopback(frame, true, p);
    default: return parse_raw_ip(frame, p);
    }
}

struct PcapCloser {
    void operator()(pcap_t *p) const { pcap_close(p); }
};

// libpcap reads both formats and says nothing of which; the first four bytes do.
std::string format_of(std::FILE *file) {
    uint8_t magic[4] = {};
    const long at = std::ftell(file);
    const size_t got = std::fread(magic, 1, 4, file);
    std::fseek(file, at, SEEK_SET);
    if (got == 4 && magic[0] == 0x0A && magic[1] == 0x0D && magic[2] == 0x0D && magic[3] == 0x0A) return "pcapng";
    return "pcap";
}

}  // namespace

Capture read_capture(const std::string &path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    Capture capture;
    std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) throw Failure(strprintf("cannot open %s: %s", path.c_str(), std::strerror(errno)));
    const std::string shown = path == "-" ? "standard input" : path;
    capture.format = path == "-" ? "pcap or pcapng" : format_of(file);
    // libpcap owns the stream from here and closes it with the handle.
    std::unique_ptr<pcap_t, PcapCloser> handle(pcap_fopen_offline(file, error));
    if (!handle) {
        if (file != stdin) std::fclose(file);
        throw Failure(strprintf("cannot read %s as a capture file: %s", shown.c_str(), error));
    }
    const int dlt = pcap_datalink(handle.get());
    const Link *link = std::find_if(std::begin(links), std::end(links), [dlt](const Link &l) { return l.dlt == dlt; });
    if (link == std::end(links)) {
        const char *name = pcap_datalink_val_to_name(dlt);
        throw Failure(
            strprintf("%s: captured on a link of type %d (%s); this reads Ethernet, Linux cooked, loopback "
                      "and raw IP captures",
                      shown.c_str(), dlt, name ? name : "unknown"));
    }
    capture.link = link->name;
    for (;;) {
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        const int rc = pcap_next_ex(handle.get(), &header, &data);
        if (rc == PCAP_ERROR_BREAK) break;  // the end of the file
        if (rc != 1)
            throw Failure(
                strprintf("%s: record %llu: %s", shown.c_str(), capture.records + 1, pcap_geterr(handle.get())));
        ++capture.records;
        if (header->caplen < header->len) {
            ++capture.cut_short;
            continue;
        }
        RtpPacket packet;
        switch (parse_record(dlt, Bytes(data, header->caplen), packet)) {
        case Parsed::rtp: capture.packets.push_back(std::move(packet)); break;
        case Parsed::not_rtp: ++capture.not_rtp; break;
        case Parsed::fragment: ++capture.fragments; break;
        }
    }
    return capture;
}

std::vector<RtpStream> find_streams(const Capture &capture) {
    std::vector<RtpStream> streams;
    for (const RtpPacket &p : capture.packets) {
        auto it = std::find_if(streams.begin(), streams.end(), [&](const RtpStream &s) {
            return s.ssrc == p.ssrc && s.source == p.source && s.destination == p.destination;
        });
        if (it == streams.end()) {
            streams.push_back(RtpStream{p.ssrc, p.source, p.destination, {}});
            it = streams.end() - 1;
        }
        it->arrival.push_back(&p);
    }
    std::stable_sort(streams.begin(), streams.end(),
                     [](const RtpStream &a, const RtpStream &b) { return a.arrival.size() > b.arrival.size(); });
    return streams;
}

OrderedStream order_stream(const RtpStream &stream) {
    OrderedStream out;
    std::vector<std::pair<uint64_t, const RtpPacket *>> keyed;
    std::set<uint64_t> seen;
    // Far from zero, so that packets before the first one extend downwards.
    uint64_t highest = 0;
    bool first = true;
    for (const RtpPacket *p : stream.arrival) {
        uint64_t ext = 0;
        if (first) {
            ext = (uint64_t{1} << 32) + p->seq;
            highest = ext;
            first = false;
        } else {
            const auto delta = static_cast<int16_t>(static_cast<uint16_t>(p->seq - static_cast<uint16_t>(highest)));
            ext = static_cast<uint64_t>(static_cast<int64_t>(highest) + delta);
        }
        if (!seen.insert(ext).second) {
            ++out.duplicates;
            continue;
        }
        ++out.payload_types[p->payload_type];
        if (ext < highest) ++out.reordered;
        highest = std::max(highest, ext);
        keyed.emplace_back(ext, p);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[ext, p] : keyed) {
        out.sequence.push_back(ext);
        out.packets.push_back(p);
    }
    if (!keyed.empty()) out.lost = keyed.back().first - keyed.front().first + 1 - keyed.size();
    return out;
}

}  // namespace zv::tool
