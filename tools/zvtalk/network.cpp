// network.cpp - delay, jitter, loss, reordering and duplication, seeded.
#include "network.h"

#include <algorithm>

namespace zv::talk {
namespace {

Clock::duration milliseconds(double ms) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

SimulatedNetwork::SimulatedNetwork(const NetworkConfig& config)
    : config_(config), random_(config.seed), order_random_(config.seed ^ 0x9E3779B9u) {}

void SimulatedNetwork::enqueue(const Packet& packet) {
    const auto at = std::upper_bound(in_flight_.begin(), in_flight_.end(), packet.due,
                                     [](Clock::time_point due, const Packet& p) { return due < p.due; });
    in_flight_.insert(at, packet);
}

bool SimulatedNetwork::send(const Packet& packet) {
    std::lock_guard guard(mutex_);
    const uint64_t index = sent_++;
    // Each draw is made for every packet, so a change of one rate does not
    // change what happens to the packets by the others.
    const double loss_draw = unit_(random_) * 100.0;
    const double jitter = unit_(random_) * config_.jitter_ms;
    const double reorder_draw = unit_(order_random_) * 100.0;
    const double hold = reorder_hold_min_ms + unit_(order_random_) * (reorder_hold_max_ms - reorder_hold_min_ms);
    const double duplicate_draw = unit_(order_random_) * 100.0;
    const double copy_after = unit_(order_random_) * duplicate_after_max_ms;
    if (loss_draw < config_.loss_pct) {
        ++lost_;
        return false;
    }
    Packet p = packet;
    p.index = index;
    p.copy = false;
    p.due = p.sent + milliseconds(config_.delay_ms + jitter);
    if (reorder_draw < config_.reorder_pct) {
        // Off the queue: the packets after it do not wait for it.
        p.due += milliseconds(hold);
    } else {
        p.due = std::max(p.due, last_due_);
        last_due_ = p.due;
    }
    enqueue(p);
    if (duplicate_draw < config_.duplicate_pct) {
        Packet c = p;
        c.copy = true;
        c.due += milliseconds(copy_after);
        enqueue(c);
        ++duplicated_;
    }
    sent_cv_.notify_all();
    return true;
}

void SimulatedNetwork::wait_until(Clock::time_point until) {
    std::unique_lock guard(mutex_);
    const uint64_t seen = sent_;
    for (;;) {
        Clock::time_point wake = until;
        if (!in_flight_.empty()) wake = std::min(wake, in_flight_.front().due);
        if (Clock::now() >= wake) return;
        // A packet sent while we sleep may be due before `wake`: look again then.
        sent_cv_.wait_until(guard, wake, [&] { return sent_ > seen; });
        if (sent_ > seen) return;
    }
}

std::optional<Packet> SimulatedNetwork::receive(Clock::time_point now) {
    std::lock_guard guard(mutex_);
    if (in_flight_.empty() || in_flight_.front().due > now) return std::nullopt;
    Packet p = in_flight_.front();
    in_flight_.pop_front();
    if (!p.copy) {
        if (newest_received_ && p.index < *newest_received_)
            ++reordered_;
        else
            newest_received_ = p.index;
    }
    return p;
}

std::optional<Clock::time_point> SimulatedNetwork::next_due() const {
    std::lock_guard guard(mutex_);
    if (in_flight_.empty()) return std::nullopt;
    return in_flight_.front().due;
}

uint64_t SimulatedNetwork::sent() const {
    std::lock_guard guard(mutex_);
    return sent_;
}

uint64_t SimulatedNetwork::lost() const {
    std::lock_guard guard(mutex_);
    return lost_;
}

uint64_t SimulatedNetwork::duplicated() const {
    std::lock_guard guard(mutex_);
    return duplicated_;
}

uint64_t SimulatedNetwork::reordered() const {
    std::lock_guard guard(mutex_);
    return reordered_;
}

}  // namespace zv::talk
