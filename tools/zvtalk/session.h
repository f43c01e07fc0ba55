// session.h - one run of the engine as a host drives it: play fed with
// frames (from a file, or from the capture side through the simulated
// network), capture handing its packets to the session, and a timeline of
// what the engine did, sampled every 20 ms.
//
// Public interface only: the MAUD_ functions and the counters.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network.h"
#include "zuvaVud_counters.h"

namespace zv::talk {

struct TimelinePoint {
    double t_ms = 0;
    int64_t queue_blocks = 0;
    uint64_t doubled = 0;
    uint64_t dropped = 0;
    uint64_t pauses = 0;
    double latency_ms = 0;  // estimated time from insert (or capture) to the speaker
    // Frames with sequence numbers: what the engine made of their order.
    uint64_t late = 0;
    uint64_t duplicate = 0;
    uint64_t reordered = 0;
    uint64_t skipped = 0;
    uint64_t concealed = 0;
};

struct CapturedPacket {
    double t_ms = 0;
    uint16_t sequence = 0;
    std::array<uint8_t, payload_bytes> payload{};
};

struct SessionStats {
    uint64_t inserted = 0;          // frames MAUD_insertFrame (or zv_insert_frame_seq) took
    uint64_t refused = 0;           // frames it refused (ring full)
    uint64_t pauses_while_fed = 0;  // pauses up to the last insert
    bool drained = false;           // the play thread took every frame inserted
    bool sequence = false;          // frames went in with sequence numbers
    bool conceal = false;           // and missing ones were concealed
    zv_counters counters{};         // since the session started
};

class Session {
public:
    struct Options {
        bool play = false;
        bool capture = false;
        bool loopback = false;  // captured packets go through the network into play
        bool sequence = false;  // frames go in with their sequence numbers (zv_insert_frame_seq)
        bool conceal = false;   // missing frames are concealed (implies `sequence`)
        NetworkConfig network;
    };

    explicit Session(const Options& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Starts what the options ask for. 0, or the failing start's result with
    // `*what` naming it.
    int start(const char** what);
    // Delivers due packets into play and samples the engine until `until`
    // or until a stop is requested; `tick` is called about four times a second.
    void run_until(Clock::time_point until, const std::function<void()>& tick = {},
                   const std::function<bool()>& done = {});

    // Asks every run_until to return soon; safe in a signal handler.
    static void request_stop();
    static bool stop_requested();
    // Queues one payload for play now.
    void insert(const uint8_t* payload, uint16_t sequence);
    // Stops capture, lets the packets in flight arrive, and waits (at most
    // `wait`) until the play thread has taken every frame inserted.
    void finish(std::chrono::milliseconds wait = std::chrono::seconds(3));
    // Stops play and capture; returns how long that took.
    std::chrono::milliseconds stop();

    double now_ms() const;
    double play_started_ms() const { return play_started_ms_; }
    double capture_started_ms() const { return capture_started_ms_; }
    const std::vector<TimelinePoint>& timeline() const { return timeline_; }
    std::vector<CapturedPacket> packets() const;
    // Send times of the packets the network lost.
    std::vector<double> lost_packets() const;
    // Mean of the latency estimates since playback began, 0 when none.
    double mean_latency_ms() const;
    std::size_t packet_count() const;
    const SimulatedNetwork& network() const { return network_; }
    SessionStats stats() const;
    const TimelinePoint& latest() const { return latest_; }

private:
    static void capture_callback(unsigned int user, char* packet, unsigned int length);
    void on_packet(const char* packet, unsigned int length);
    void deliver_due(Clock::time_point now);
    void sample();

    Options options_;
    Clock::time_point t0_;
    SimulatedNetwork network_;
    double play_started_ms_ = -1;
    double capture_started_ms_ = -1;
    bool playing_ = false;
    bool capturing_ = false;
    SessionStats stats_;
    std::vector<TimelinePoint> timeline_;
    TimelinePoint latest_;
    Clock::time_point next_sample_{};
    // Playback's position is known only when the queue steps down by a
    // notification interval; between steps it runs on at one block per 40 ms.
    double last_step_ms_ = -1;
    int64_t last_queue_ = 0;
    double last_transit_ms_ = 0;
    double latency_sum_ = 0;
    std::size_t latency_count_ = 0;

    mutable std::mutex packets_mutex_;
    std::vector<CapturedPacket> packets_;
    std::vector<double> lost_;
};

// The frames the play thread has played out of those inserted: written once,
// twice or not at all. A missing frame's turn is taken like a frame's, and
// with concealment on it is written as a concealment frame, as is the second
// copy of every frame written twice: those are not frames inserted.
inline uint64_t frames_taken(const zv_counters& c, bool conceal = false) {
    const uint64_t turns = c.play_blocks_written - c.play_frames_doubled + c.play_frames_dropped;
    const uint64_t copies = conceal ? std::min(c.play_frames_doubled, c.play_frames_concealed) : 0;
    const uint64_t concealed_turns = std::min(turns, c.play_frames_concealed - copies);
    return turns - concealed_turns;
}

// The frames inserted that the engine is done with: played, or dropped as
// late or as a copy.
inline uint64_t frames_settled(const zv_counters& c, bool conceal = false) {
    return frames_taken(c, conceal) + c.play_frames_late + c.play_frames_duplicate;
}

}  // namespace zv::talk
