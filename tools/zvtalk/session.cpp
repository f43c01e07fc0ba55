// session.cpp - driving the engine and watching what it does.
#include "session.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "zuvaVud.h"
#include "zuvaVud_ext.h"

namespace zv::talk {
namespace {

using namespace std::chrono_literals;

constexpr auto sample_period = 20ms;
constexpr auto tick_period = 250ms;
constexpr std::size_t packet_bytes = 336;
constexpr std::size_t packet_payload_offset = 16;  // 12-byte header, then the frame's 4-byte header

// The callback has no room for a pointer: the one session that captures.
std::atomic<Session*> capturing_session{nullptr};

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr double block_ms = 40;
constexpr int64_t notification_blocks = 10;

}  // namespace

Session::Session(const Options& options) : options_(options), t0_(Clock::now()), network_(options.network) {
    if (options_.conceal) options_.sequence = true;
}

Session::~Session() { stop(); }

double Session::now_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - t0_).count(); }

int Session::start(const char** what) {
    zv_reset_counters();
    if (options_.play) {
        zv_set_play_concealment(options_.conceal ? 1 : 0);
        play_started_ms_ = now_ms();
        const int r = MAUD_startPlay();
        if (r != 0) {
            *what = "MAUD_startPlay";
            return r;
        }
        playing_ = true;
    }
    if (options_.capture) {
        capturing_session.store(this);
        MAUD_setAudioCaptureCB(&Session::capture_callback);
        capture_started_ms_ = now_ms();
        const int r = MAUD_startCapture(0);
        if (r != 0) {
            MAUD_setAudioCaptureCB(nullptr);
            capturing_session.store(nullptr);
            *what = "MAUD_startCapture";
            return r;
        }
        capturing_ = true;
    }
    next_sample_ = Clock::now();
    sample();
    return 0;
}

void Session::capture_callback(unsigned int, char* packet, unsigned int length) {
    if (Session* s = capturing_session.load()) s->on_packet(packet, length);
}

void Session::on_packet(const char* packet, unsigned int length) {
    if (length != packet_bytes) return;
    CapturedPacket p;
    p.t_ms = now_ms();
    p.sequence = static_cast<uint16_t>(static_cast<uint8_t>(packet[6]) | static_cast<uint8_t>(packet[7]) << 8);
    std::memcpy(p.payload.data(), packet + packet_payload_offset, payload_bytes);
    {
        std::lock_guard guard(packets_mutex_);
        packets_.push_back(p);
    }
    if (options_.loopback) {
        Packet n;
        n.sequence = p.sequence;
        n.payload = p.payload;
        n.sent = Clock::now();
        if (!network_.send(n)) {
            std::lock_guard guard(packets_mutex_);
            lost_.push_back(p.t_ms);
        }
    }
}

void Session::insert(const uint8_t* payload, uint16_t sequence) {
    char frame[payload_bytes];
    std::memcpy(frame, payload, payload_bytes);
    const int r = options_.sequence ? zv_insert_frame_seq(payload, payload_bytes, sequence)
                                    : MAUD_insertFrame(frame, payload_bytes, sequence);
    if (r == 0)
        ++stats_.inserted;
    else
        ++stats_.refused;
    zv_counters c{};
    zv_get_counters_ex(&c, sizeof c);
    stats_.pauses_while_fed = c.play_pauses;
}

void Session::deliver_due(Clock::time_point now) {
    while (auto p = network_.receive(now)) {
        last_transit_ms_ = std::chrono::duration<double, std::milli>(now - p->sent).count();
        insert(p->payload.data(), p->sequence);
    }
}

void Session::request_stop() { stop_flag.store(true); }
bool Session::stop_requested() { return stop_flag.load(); }

void Session::sample() {
    zv_counters c{};
    zv_get_counters_ex(&c, sizeof c);
    const double t = now_ms();
    TimelinePoint p{t,
                    c.play_queue_blocks,
                    c.play_frames_doubled,
                    c.play_frames_dropped,
                    c.play_pauses,
                    0,
                    c.play_frames_late,
                    c.play_frames_duplicate,
                    c.play_frames_reordered,
                    c.play_frames_skipped,
                    c.play_frames_concealed};
    // The step happened somewhere in the last sample period: take its middle.
    if (c.play_queue_blocks <= last_queue_ - notification_blocks / 2) last_step_ms_ = t - 10;
    last_queue_ = c.play_queue_blocks;
    if (playing_ && last_step_ms_ >= 0) {
        // Blocks ahead of the speaker: the counted queue less what has played
        // since the last step; frames still in the ring wait on top of that.
        // In sequence order the play thread moves the ring's frames into
        // order at once, and the queue counts them (and the gaps) already.
        const double played = std::min<double>(notification_blocks, (t - last_step_ms_) / block_ms);
        const double ahead = std::max(0.0, static_cast<double>(c.play_queue_blocks) - played);
        const double waiting = options_.sequence ? 0.0
                                                 : static_cast<double>(stats_.inserted) -
                                                       static_cast<double>(frames_settled(c, options_.conceal));
        p.latency_ms = (ahead + std::max(0.0, waiting)) * block_ms;
        if (options_.loopback) p.latency_ms += block_ms + last_transit_ms_;
        latency_sum_ += p.latency_ms;
        ++latency_count_;
    }
    latest_ = p;
    timeline_.push_back(latest_);
}

double Session::mean_latency_ms() const {
    return latency_count_ == 0 ? 0.0 : latency_sum_ / static_cast<double>(latency_count_);
}

std::vector<double> Session::lost_packets() const {
    std::lock_guard guard(packets_mutex_);
    return lost_;
}

void Session::run_until(Clock::time_point until, const std::function<void()>& tick, const std::function<bool()>& done) {
    Clock::time_point next_tick = Clock::now() + tick_period;
    for (;;) {
        const Clock::time_point now = Clock::now();
        deliver_due(now);
        if (now >= next_sample_) {
            sample();
            next_sample_ += sample_period;
            if (next_sample_ < now) next_sample_ = now + sample_period;
        }
        if (tick && now >= next_tick) {
            tick();
            next_tick += tick_period;
        }
        if (now >= until || stop_requested() || (done && done())) break;
        Clock::time_point wake = std::min(until, next_sample_);
        if (tick) wake = std::min(wake, next_tick);
        network_.wait_until(wake);
    }
}

void Session::finish(std::chrono::milliseconds wait) {
    if (capturing_) {
        MAUD_stopCapture();
        MAUD_setAudioCaptureCB(nullptr);
        capturing_session.store(nullptr);
        capturing_ = false;
    }
    while (const auto due = network_.next_due()) run_until(*due);
    const Clock::time_point end = Clock::now() + wait;
    while (Clock::now() < end) {
        zv_counters c{};
        zv_get_counters_ex(&c, sizeof c);
        if (frames_settled(c, options_.conceal) >= stats_.inserted) {
            stats_.drained = true;
            break;
        }
        run_until(Clock::now() + sample_period);
    }
}

std::chrono::milliseconds Session::stop() {
    const Clock::time_point t = Clock::now();
    if (capturing_) {
        MAUD_stopCapture();
        MAUD_setAudioCaptureCB(nullptr);
        capturing_session.store(nullptr);
        capturing_ = false;
    }
    if (playing_) {
        sample();
        MAUD_stopPlay();
        playing_ = false;
    }
    if (options_.conceal) zv_set_play_concealment(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

std::vector<CapturedPacket> Session::packets() const {
    std::lock_guard guard(packets_mutex_);
    return packets_;
}

std::size_t Session::packet_count() const {
    std::lock_guard guard(packets_mutex_);
    return packets_.size();
}

SessionStats Session::stats() const {
    SessionStats s = stats_;
    s.sequence = options_.sequence;
    s.conceal = options_.conceal;
    zv_get_counters_ex(&s.counters, sizeof s.counters);
    return s;
}

}  // namespace zv::talk
