// network.cpp - delay, jitter and loss, seeded.
#include "network.h"

#include <algorithm>

namespace zv::talk {

SimulatedNetwork::SimulatedNetwork(const NetworkConfig& config) : config_(config), random_(config.seed) {}

bool SimulatedNetwork::send(const Packet& packet) {
    std::lock_guard guard(mutex_);
    ++sent_;
    // Both draws are made for every packet, so a change of the loss rate
    // does not change the jitter of the packets that get through.
    const double loss_draw = unit_(random_) * 100.0;
    const double jitter = unit_(random_) * config_.jitter_ms;
    if (loss_draw < config_.loss_pct) {
        ++lost_;
        return false;
    }
    Packet p = packet;
    const auto delay = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(config_.delay_ms + jitter));
    p.due = std::max(p.sent + delay, last_due_);
    last_due_ = p.due;
    in_flight_.push_back(p);
    sent_cv_.notify_all();
    return true;
}

void SimulatedNetwork::wait_until(Clock::time_point until) {
    std::unique_lock guard(mutex_);
    const std::size_t seen = in_flight_.size();
    for (;;) {
        Clock::time_point wake = until;
        if (!in_flight_.empty()) wake = std::min(wake, in_flight_.front().due);
        if (Clock::now() >= wake) return;
        // A packet sent while we sleep may be due before `wake`: look again then.
        sent_cv_.wait_until(guard, wake, [&] { return in_flight_.size() > seen; });
        if (in_flight_.size() > seen) return;
    }
}

std::optional<Packet> SimulatedNetwork::receive(Clock::time_point now) {
    std::lock_guard guard(mutex_);
    if (in_flight_.empty() || in_flight_.front().due > now) return std::nullopt;
    Packet p = in_flight_.front();
    in_flight_.pop_front();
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

}  // namespace zv::talk
