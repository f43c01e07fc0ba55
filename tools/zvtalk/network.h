// network.h - a simulated network between the capture side and the play side
// of a call: a fixed delay, a seeded random jitter on top, and seeded loss.
//
// Jitter delays a packet by up to its amount but never lets it overtake the
// one sent before it: a packet is due at the later of its own time and the
// previous packet's, as on a link that queues.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>

namespace zv::talk {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t payload_bytes = 320;  // one 40 ms mu-law frame

struct NetworkConfig {
    double delay_ms = 20;
    double jitter_ms = 0;
    double loss_pct = 0;
    uint32_t seed = 1;
};

struct Packet {
    uint16_t sequence = 0;
    std::array<uint8_t, payload_bytes> payload{};
    Clock::time_point sent{};
    Clock::time_point due{};
};

class SimulatedNetwork {
public:
    explicit SimulatedNetwork(const NetworkConfig& config);

    // Takes a packet sent now; false when the link loses it. Thread-safe.
    bool send(const Packet& packet);
    // The next packet due by `now`, in the order sent.
    std::optional<Packet> receive(Clock::time_point now);
    // When the next packet in flight is due, if any.
    std::optional<Clock::time_point> next_due() const;
    // Sleeps until `until`, or until the next packet in flight is due when
    // that is sooner (a packet sent meanwhile included).
    void wait_until(Clock::time_point until);

    uint64_t sent() const;
    uint64_t lost() const;

private:
    NetworkConfig config_;
    mutable std::mutex mutex_;
    std::condition_variable sent_cv_;
    std::mt19937 random_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    std::deque<Packet> in_flight_;
    Clock::time_point last_due_{};
    uint64_t sent_ = 0;
    uint64_t lost_ = 0;
};

}  // namespace zv::talk
