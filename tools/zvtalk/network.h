// network.h - a simulated network between the capture side and the play side
// of a call: a fixed delay, a seeded random jitter on top, seeded loss, and
// seeded reordering and duplication.
//
// Jitter delays a packet by up to its amount but never lets it overtake the
// one sent before it: a packet is due at the later of its own time and the
// previous packet's, as on a link that queues. A reordered packet is held
// back on a path of its own, long enough for the next ones to overtake it;
// a duplicated packet arrives a second time a little after the first.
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
    double reorder_pct = 0;    // share of the packets held back behind later ones
    double duplicate_pct = 0;  // share of the packets that arrive twice
};

// How long a reordered packet is held back on top of its delay and jitter:
// more than one packet interval (40 ms), so that at least the next packet
// overtakes it, and at most about three.
inline constexpr double reorder_hold_min_ms = 50;
inline constexpr double reorder_hold_max_ms = 130;
// A copy comes this much after the packet, at most.
inline constexpr double duplicate_after_max_ms = 60;

struct Packet {
    uint16_t sequence = 0;
    std::array<uint8_t, payload_bytes> payload{};
    Clock::time_point sent{};
    Clock::time_point due{};
    uint64_t index = 0;  // set by the network: packets sent before this one
    bool copy = false;   // set by the network: the second arrival of a duplicate
};

class SimulatedNetwork {
public:
    explicit SimulatedNetwork(const NetworkConfig& config);

    // Takes a packet sent now; false when the link loses it. Thread-safe.
    bool send(const Packet& packet);
    // The next packet due by `now`, in the order due.
    std::optional<Packet> receive(Clock::time_point now);
    // When the next packet in flight is due, if any.
    std::optional<Clock::time_point> next_due() const;
    // Sleeps until `until`, or until the next packet in flight is due when
    // that is sooner (a packet sent meanwhile included).
    void wait_until(Clock::time_point until);

    uint64_t sent() const;
    uint64_t lost() const;
    uint64_t duplicated() const;  // copies sent on top
    // Packets received after one sent later than them (copies not counted).
    uint64_t reordered() const;

private:
    void enqueue(const Packet& packet);

    NetworkConfig config_;
    mutable std::mutex mutex_;
    std::condition_variable sent_cv_;
    std::mt19937 random_;
    // Reordering and duplication draw from a stream of their own, so that
    // turning them on leaves the loss and jitter of a seed as they were.
    std::mt19937 order_random_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    std::deque<Packet> in_flight_;  // by due time; equal times in the order sent
    Clock::time_point last_due_{};
    uint64_t sent_ = 0;
    uint64_t lost_ = 0;
    uint64_t duplicated_ = 0;
    uint64_t reordered_ = 0;
    std::optional<uint64_t> newest_received_;
};

}  // namespace zv::talk
