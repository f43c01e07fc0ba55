// alsa_backend.cpp - one thread per buffer between the looping buffer and an
// ALSA PCM, with xrun recovery and a clock to fall back on while the device
// is away.
#include "alsa_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "alsa_pcm.h"
#include "device_counters.h"
#include "sound_log_lines.h"
#include "veskLog.h"
#include "wave_format.h"

namespace zv::sound {
namespace {

using Clock = platform::Clock;
using namespace std::chrono_literals;
using alsa::OpenAttempt;
using alsa::PcmGeometry;
using alsa::PcmHandle;

using alsa::open_budget;
using alsa::probe_timeout;
// The check of a new device and the set-up of its first stream share
// open_budget; a later stream still gets this.
constexpr auto open_min = 150ms;
constexpr auto reopen_interval = 1000ms;
// A device that moves nothing for this long, over at least stall_polls waits
// in a row, has stalled: the cursor runs on the clock until it moves again.
// Counting waits keeps a process that was frozen (by a debugger, a suspended
// VM, a busy machine) from taking its own pause for the device's. A stall is
// not a loss: only an error closes the stream.
constexpr auto stall_limit = 250ms;
constexpr int stall_polls = 3;
// Beyond the wait it asked for, a thread that comes back this much later was
// away itself (the process stopped, or not scheduled on a busy machine): that
// time is not the device's quiet time.
constexpr auto away_margin = 50ms;
// After a stall the device may hand over (capture) or ask for (playback) its
// backlog at once. The clock has already moved the cursor through that time;
// for this long after the device moves again the cursor may run at most
// `lead_max_*` ahead of the clock, and what is beyond is dropped (capture:
// the oldest of what the device holds, so that what is kept runs on into
// what comes next) or played as silence (playback).
constexpr auto settle_time = 1000ms;
constexpr auto pace_window = 40ms;  // capture: kept time this long, the device has handed over its backlog
constexpr auto poll_slice = 100ms;
constexpr auto drain_margin = 40ms;        // a server's latency and scheduling noise past the last frame
constexpr auto clock_backlog_max = 200ms;  // after a hiccup the clock catches up at most this much

uint32_t elapsed_ms(Clock::time_point since) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, INT32_MAX));
}

int poll_timeout_ms(Clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<int64_t>(ms + 1, 0, 1000));
}

// Why the device was given up.
struct Loss {
    const char* step;
    int error;
};

class AlsaStream final : public Stream {
public:
    AlsaStream(StreamHost& host, const StreamParams& params, std::string device)
        : host_(host),
          direction_(params.direction),
          format_(params.format),
          device_(std::move(device)),
          align_(params.format.nBlockAlign),
          clock_chunk_frames_(alsa::chunk_frames_for(params.format.nSamplesPerSec)),
          // Capture: one chunk, the scheduling noise of a device that keeps
          // time. The clock has stood in for everything beyond, and the
          // packets are to cover the time once.
          lead_max_capture_(clock_chunk_frames_) {}

    ~AlsaStream() override {
        closing_.store(true, std::memory_order_release);
        wake();
        if (thread_.joinable()) thread_.join();
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

    // Starts the thread, on the device when there is one, else on the clock.
    int32_t start(PcmHandle pcm, const PcmGeometry& geometry, std::optional<Loss> why_not) {
        wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) return SNDERR_GENERIC;
        const alsa::LibraryMessagesToLog quiet;
        try {
            chunk_.resize(std::size_t{clock_chunk_frames_} * align_);
            silence_.assign(chunk_.size(), silence_byte(format_));
            if (pcm && !attach(std::move(pcm), geometry)) return SNDERR_GENERIC;
            if (why_not) report_loss(*why_not);
            thread_ = std::thread([this] { run(); });
        } catch (const std::bad_alloc&) {
            return SNDERR_OUTOFMEMORY;
        } catch (const std::system_error&) {
            return SNDERR_GENERIC;
        }
        return SND_OK;
    }

    uint32_t lead_bytes() const override { return clock_chunk_frames_ * align_; }

private:
    bool closing() const { return closing_.load(std::memory_order_acquire); }

    void wake() {
        if (wake_fd_ < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }

    void drain_wake() {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &value, sizeof value);
    }

    // Takes an open, prepared PCM; false when its poll descriptors cannot be had.
    bool attach(PcmHandle pcm, const PcmGeometry& geometry) {
        const int n = snd_pcm_poll_descriptors_count(pcm.get());
        if (n <= 0) return false;
        fds_.assign(static_cast<std::size_t>(n) + 1, pollfd{});
        if (snd_pcm_poll_descriptors(pcm.get(), fds_.data() + 1, static_cast<unsigned>(n)) != n) return false;
        geometry_ = geometry;
        geometry_.chunk_frames = std::min(geometry_.chunk_frames, clock_chunk_frames_);
        pending_frames_ = 0;
        drains_at_.reset();
        dry_counted_ = false;
        pcm_ = std::move(pcm);
        return true;
    }

    void report_loss(const Loss& loss) {
        lost_at_ = Clock::now();
        vesk_debug(log_device, log_line::alsa_device_lost, direction_name(direction_), device_.c_str(), loss.step,
                   loss.error, snd_strerror(loss.error));
    }

    void run() {
        const alsa::LibraryMessagesToLog quiet;
        while (!closing()) {
            if (pcm_) {
                const std::optional<Loss> loss = run_device();
                const bool stalled = stall_.has_value();
                if (stalled) count_away(Clock::now());
                stall_.reset();
                settle_.reset();
                if (loss) report_loss(*loss);
                // Closing may wait on the server that failed or hangs: the
                // clock, or the stream's owner, goes on meanwhile.
                if (loss || stalled) alsa::close_in_background(std::move(pcm_));
                pcm_.reset();
            } else {
                run_clock();
            }
        }
    }

    // ---- on the device

    std::optional<Loss> run_device() {
        snd_pcm_t* pcm = pcm_.get();
        Clock::time_point progress = Clock::now();
        int quiet_polls = 0;  // waits in a row since the last progress
        Clock::time_point last_check = progress;
        Clock::duration last_wait{};
        auto moved_now = [&] {
            progress = Clock::now();
            quiet_polls = 0;
            if (stall_) end_stall(progress);
        };
        while (!closing()) {
            const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
            if (avail < 0) {
                if (const auto loss = recover(static_cast<int>(avail), "snd_pcm_avail_update")) return loss;
                moved_now();
                continue;
            }
            if (static_cast<snd_pcm_uframes_t>(avail) >= geometry_.chunk_frames) {
                if (direction_ == StreamDirection::playback) check_drained();
                const snd_pcm_sframes_t moved = transfer(static_cast<snd_pcm_uframes_t>(avail));
                if (moved < 0) {
                    const char* step = direction_ == StreamDirection::playback ? "snd_pcm_writei" : "snd_pcm_readi";
                    if (const auto loss = recover(static_cast<int>(moved), step)) return loss;
                    moved_now();
                    continue;
                }
                // Whatever room or data there was is used: wait for the next period.
                if (moved > 0) moved_now();
            }
            Clock::time_point now = Clock::now();
            if (const auto away = now - last_check - last_wait; away > away_margin)
                progress = std::min(progress + away, now);
            if (settle_ && now >= settle_->until) end_settle();
            if (!stall_ && now - progress >= stall_limit && quiet_polls >= stall_polls) begin_stall(progress);
            Clock::duration wait = poll_slice;
            if (stall_) wait = std::min(wait, run_stall_clock(now));
            last_check = now;
            last_wait = wait;
            fds_[0] = pollfd{wake_fd_, POLLIN, 0};
            for (std::size_t i = 1; i < fds_.size(); ++i) fds_[i].revents = 0;
            const int ready = ::poll(fds_.data(), fds_.size(), poll_timeout_ms(wait));
            ++quiet_polls;
            if (ready < 0 && errno != EINTR) return Loss{"poll", -errno};
            if (ready <= 0) continue;
            if ((fds_[0].revents & POLLIN) != 0) drain_wake();
            unsigned short revents = 0;
            const int r = snd_pcm_poll_descriptors_revents(pcm, fds_.data() + 1, static_cast<unsigned>(fds_.size() - 1),
                                                           &revents);
            if (r < 0) return Loss{"snd_pcm_poll_descriptors_revents", r};
            if ((revents & (POLLERR | POLLNVAL | POLLHUP)) != 0) {
                if (const auto loss = recover(fault_from_state(pcm), "poll")) return loss;
                moved_now();
            }
        }
        return std::nullopt;
    }

    // ---- a stall: the device is open and reports nothing wrong, but moves nothing

    void begin_stall(Clock::time_point since) {
        stall_ = Stall{since, 0};
        away_from_ = since;
        vesk_debug(log_device, log_line::alsa_stall_begins, direction_name(direction_), device_.c_str(),
                   elapsed_ms(since));
    }

    // Keeps the cursor on the clock from the device's last movement on.
    // Returns how long until the next chunk is due.
    Clock::duration run_stall_clock(Clock::time_point now) {
        count_away(now);
        const uint64_t due = frames_due(now - stall_->since);
        while (stall_->clocked < due) {
            const auto frames = static_cast<uint32_t>(std::min<uint64_t>(due - stall_->clocked, clock_chunk_frames_));
            move_on_clock(frames);
            stall_->clocked += frames;
        }
        const auto next = stall_->since + std::chrono::nanoseconds((stall_->clocked + clock_chunk_frames_) *
                                                                   1'000'000'000ull / format_.nSamplesPerSec);
        return std::max<Clock::duration>(next - now, 0ms);
    }

    void end_stall(Clock::time_point now) {
        count_away(now);
        vesk_debug(log_device, log_line::alsa_stall_ends, direction_name(direction_), device_.c_str(),
                   elapsed_ms(stall_->since));
        // A second stall inside the settling time keeps the first one's reckoning.
        if (!settle_)
            settle_ = Settle{stall_->since, stall_->clocked, 0, now + settle_time, now, 0};
        else
            settle_->moved += stall_->clocked;
        settle_->until = now + settle_time;
        settle_->pace_from = now;
        settle_->pace_frames = settle_->moved + settle_->passed;
        stall_.reset();
    }

    // How many frames the cursor may still take without running more than
    // the allowed lead ahead of the clock.
    uint64_t settle_room() const {
        const uint64_t lead_max = direction_ == StreamDirection::playback
                                      ? uint64_t{geometry_.buffer_frames} + geometry_.chunk_frames
                                      : lead_max_capture_;
        const uint64_t limit = frames_due(Clock::now() - settle_->since) + lead_max;
        return limit > settle_->moved ? limit - settle_->moved : 0;
    }

    // Of `frames` about to move through the device, takes `taken` into the
    // settling's reckoning and the rest as passed.
    void settle_count(uint64_t frames, uint64_t taken) {
        if (!settle_) return;
        settle_->moved += taken;
        settle_->passed += frames - taken;
    }

    // Of `frames` about to move through the device, how many the cursor may
    // take without running more than the allowed lead ahead of the clock.
    uint32_t frames_allowed(uint32_t frames) {
        if (!settle_) return frames;
        const auto taken = static_cast<uint32_t>(std::min<uint64_t>(frames, settle_room()));
        settle_count(frames, taken);
        return taken;
    }

    // Capture: whether the device has handed over its backlog. A backlog
    // comes far faster than the time passes; a device that has handed over
    // no more than the time since (give or take two chunks of scheduling
    // noise) for pace_window keeps time again, and capping it further would
    // only cut that noise out of the audio.
    bool backlog_through(Clock::time_point now) {
        const uint64_t handed = settle_->moved + settle_->passed;
        const uint64_t allowed = frames_due(now - settle_->pace_from) + 2 * uint64_t{geometry_.chunk_frames};
        if (handed - settle_->pace_frames > allowed) {
            settle_->pace_from = now;
            settle_->pace_frames = handed;
            return false;
        }
        return now - settle_->pace_from >= pace_window;
    }

    void end_settle() {
        if (settle_->passed != 0)
            vesk_debug(log_device, log_line::alsa_backlog_passed, direction_name(direction_), device_.c_str(),
                       direction_ == StreamDirection::playback ? "played silence for" : "dropped",
                       static_cast<unsigned long long>(settle_->passed));
        settle_.reset();
    }

    void count_away(Clock::time_point now) {
        if (now > away_from_) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - away_from_).count();
            add_device_away(direction_ == StreamDirection::playback ? DeviceAway::play : DeviceAway::capture,
                            static_cast<uint64_t>(ns));
            away_from_ = now;
        }
    }

    // The error that the PCM's state stands for after poll reported a fault.
    static int fault_from_state(snd_pcm_t* pcm) {
        switch (snd_pcm_state(pcm)) {
        case SND_PCM_STATE_XRUN: return -EPIPE;
        case SND_PCM_STATE_SUSPENDED: return -ESTRPIPE;
        case SND_PCM_STATE_DISCONNECTED: return -ENODEV;
        default: return -EIO;
        }
    }

    // Recovers from an xrun or a suspend; anything else loses the device.
    std::optional<Loss> recover(int error, const char* step) {
        snd_pcm_t* pcm = pcm_.get();
        if (error == -EAGAIN) return std::nullopt;
        if (error == -ESTRPIPE) {
            // snd_pcm_recover would sleep in a loop while the resume is busy.
            const int r = snd_pcm_resume(pcm);
            if (r == 0 || r == -EAGAIN) return std::nullopt;
            error = -EPIPE;  // resume unsupported: start over as after an xrun
        }
        if (error != -EPIPE) return Loss{step, error};
        int r = snd_pcm_recover(pcm, error, 1);
        if (r < 0) return Loss{"snd_pcm_recover", r};
        if (direction_ == StreamDirection::capture) {
            r = snd_pcm_start(pcm);
            if (r < 0) return Loss{"snd_pcm_start", r};
        }
        // What was rendered and not yet written still goes out: the cursor has passed it.
        if (direction_ == StreamDirection::playback) {
            count_underrun();
            drains_at_.reset();  // not running until the buffer is full again
        } else {
            vesk_debug(log_device, log_line::alsa_capture_overrun, device_.c_str());
            count_device_event(DeviceEvent::capture_overrun);
        }
        return std::nullopt;
    }

    // One count per time the device ran dry, however many ways it was seen.
    void count_underrun() {
        if (dry_counted_) return;
        dry_counted_ = true;
        vesk_debug(log_device, log_line::alsa_play_underrun, device_.c_str());
        count_device_event(DeviceEvent::play_underrun);
    }

    // A sound server does not always report an underrun as an xrun: when a
    // write comes after the moment the device had played all it was given,
    // the device ran dry whatever it says.
    void check_drained() {
        if (drains_at_ && Clock::now() > *drains_at_ + drain_margin) {
            count_underrun();
            drains_at_.reset();
        }
    }

    // After a write: when what the device holds will have been played. A
    // server's own latency comes on top (snd_pcm_delay would tell, but may
    // wait on the server), which the margin covers.
    void note_written(snd_pcm_uframes_t avail_after) {
        dry_counted_ = false;
        if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING) return;
        const auto held = static_cast<int64_t>(geometry_.buffer_frames -
                                               std::min<snd_pcm_uframes_t>(avail_after, geometry_.buffer_frames));
        drains_at_ = Clock::now() + std::chrono::microseconds(held * 1'000'000 / format_.nSamplesPerSec);
    }

    // Moves whole chunks while the device has room (playback) or data
    // (capture). Returns the frames moved, or a negative error.
    snd_pcm_sframes_t transfer(snd_pcm_uframes_t avail) {
        snd_pcm_t* pcm = pcm_.get();
        const uint32_t chunk = geometry_.chunk_frames;
        snd_pcm_sframes_t moved = 0;
        if (direction_ == StreamDirection::playback) {
            for (;;) {
                if (pending_frames_ == 0) {
                    if (avail < chunk) break;
                    const uint32_t taken = frames_allowed(chunk);
                    if (taken != 0) host_.render(chunk_.data(), taken * align_);
                    std::memcpy(chunk_.data() + std::size_t{taken} * align_, silence_.data(),
                                std::size_t{chunk - taken} * align_);
                    pending_offset_ = 0;
                    pending_frames_ = chunk;
                }
                const snd_pcm_sframes_t k =
                    snd_pcm_writei(pcm, chunk_.data() + std::size_t{pending_offset_} * align_, pending_frames_);
                if (k == -EAGAIN) break;
                if (k < 0) return k;
                pending_offset_ += static_cast<uint32_t>(k);
                pending_frames_ -= static_cast<uint32_t>(k);
                avail -= std::min<snd_pcm_uframes_t>(avail, static_cast<snd_pcm_uframes_t>(k));
                moved += k;
                note_written(avail);
                if (pending_frames_ != 0) break;
            }
        } else {
            // While settling, what the device holds beyond the room is the
            // backlog the clock stood in for, and the oldest of it is dropped.
            if (settle_ && backlog_through(Clock::now())) end_settle();
            const uint64_t whole = avail - avail % chunk;
            uint64_t stale = settle_ ? whole - std::min(whole, settle_room()) : 0;
            while (avail >= chunk) {
                const snd_pcm_sframes_t k = snd_pcm_readi(pcm, chunk_.data(), chunk);
                if (k == -EAGAIN) break;
                if (k < 0) return k;
                const auto skipped = static_cast<uint32_t>(std::min<uint64_t>(stale, static_cast<uint64_t>(k)));
                stale -= skipped;
                const uint32_t taken = static_cast<uint32_t>(k) - skipped;
                settle_count(static_cast<uint64_t>(k), taken);
                if (taken != 0) host_.deliver(chunk_.data() + std::size_t{skipped} * align_, taken * align_);
                avail -= static_cast<snd_pcm_uframes_t>(k);
                moved += k;
            }
        }
        return moved;
    }

    // ---- on the clock, while the device is away

    // Frames due after `elapsed`, computed from the start so that rounding
    // never adds up to drift.
    uint64_t frames_due(Clock::duration elapsed) const {
        const auto ns = static_cast<uint64_t>(
            std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
        constexpr uint64_t billion = 1'000'000'000;
        const uint64_t rate = format_.nSamplesPerSec;
        return ns / billion * rate + ns % billion * rate / billion;
    }

    void move_on_clock(uint32_t frames) {
        const uint32_t bytes = frames * align_;
        if (direction_ == StreamDirection::playback)
            host_.render(chunk_.data(), bytes);  // heard by nobody
        else
            host_.deliver(silence_.data(), bytes);
    }

    // Returns once the device is back (pcm_ set) or the stream closes.
    void run_clock() {
        const Clock::time_point start = Clock::now();
        if (away_from_ < lost_at_) away_from_ = lost_at_;
        Clock::time_point next_attempt = start + reopen_interval;
        const uint64_t backlog_max = frames_due(clock_backlog_max);
        uint64_t done = 0;
        while (!closing()) {
            const Clock::time_point now = Clock::now();
            count_away(now);
            if (attempt_ && attempt_->finished()) {
                if (attempt_->error() == 0) {
                    PcmGeometry geometry;
                    PcmHandle pcm = attempt_->take(&geometry);
                    attempt_.reset();
                    if (pcm && attach(std::move(pcm), geometry)) {
                        // Logged before it is counted: whoever sees the count finds the line.
                        vesk_debug(log_device, log_line::alsa_device_open_again, direction_name(direction_),
                                   device_.c_str(), elapsed_ms(lost_at_));
                        count_device_event(direction_ == StreamDirection::playback ? DeviceEvent::play_reopen
                                                                                   : DeviceEvent::capture_reopen);
                        return;
                    }
                }
                attempt_.reset();
            }
            if (!attempt_ && now >= next_attempt) {
                attempt_.reset(new (std::nothrow) OpenAttempt(device_, direction_, format_));
                next_attempt = now + reopen_interval;
            }
            const uint64_t due = frames_due(now - start);
            if (due > done + backlog_max) done = due - backlog_max;
            while (done < due) {
                const auto frames = static_cast<uint32_t>(std::min<uint64_t>(due - done, clock_chunk_frames_));
                move_on_clock(frames);
                done += frames;
            }
            // Sleep until the next chunk is due, or the stream closes.
            const auto next = start + std::chrono::nanoseconds((done + clock_chunk_frames_) * 1'000'000'000ull /
                                                               format_.nSamplesPerSec);
            pollfd fd{wake_fd_, POLLIN, 0};
            if (::poll(&fd, 1, poll_timeout_ms(next - Clock::now())) > 0) drain_wake();
        }
    }

    StreamHost& host_;
    const StreamDirection direction_;
    const WaveFormat format_;
    const std::string device_;
    const uint32_t align_;
    const uint32_t clock_chunk_frames_;

    std::atomic<bool> closing_{false};
    int wake_fd_ = -1;
    std::thread thread_;

    // The stream thread's own, once it runs.
    PcmHandle pcm_;
    PcmGeometry geometry_;
    std::vector<pollfd> fds_;                     // [0] the wake fd, then the PCM's
    std::vector<uint8_t> chunk_;                  // one chunk of audio
    std::vector<uint8_t> silence_;                // delivered while the capture device is away
    uint32_t pending_offset_ = 0;                 // playback: frames of chunk_ already written
    uint32_t pending_frames_ = 0;                 // playback: frames of chunk_ still to write
    std::optional<Clock::time_point> drains_at_;  // playback: when the device will have played all
    bool dry_counted_ = false;                    // playback: this underrun is counted already
    std::unique_ptr<OpenAttempt> attempt_;
    Clock::time_point lost_at_{};

    struct Stall {
        Clock::time_point since;  // the device's last movement
        uint64_t clocked;         // frames moved on the clock since then
    };
    struct Settle {
        Clock::time_point since;  // where the clock's reckoning starts
        uint64_t moved;           // frames the cursor moved since then
        uint64_t passed;          // frames the device moved that the cursor did not take
        Clock::time_point until;
        Clock::time_point pace_from;  // capture: since when the device has handed over no more than the time
        uint64_t pace_frames;         // capture: moved + passed then
    };
    const uint64_t lead_max_capture_;
    std::optional<Stall> stall_;
    std::optional<Settle> settle_;
    Clock::time_point away_from_{};  // time without a device is counted up to here
};

class AlsaBackend final : public Backend {
public:
    AlsaBackend(StreamDirection direction, std::string device, PcmHandle spare, Clock::time_point created)
        : direction_(direction), device_(std::move(device)), spare_(std::move(spare)), created_(created) {}

    const char* name() const override { return "alsa"; }

    int32_t open_stream(const StreamParams& params, StreamHost& host, std::unique_ptr<Stream>* out) override {
        if (params.direction != direction_) return SNDERR_INVALIDCALL;
        if (!pcm_format_valid(params.format)) return SNDERR_BADFORMAT;
        auto* stream = new (std::nothrow) AlsaStream(host, params, device_);
        if (stream == nullptr) return SNDERR_OUTOFMEMORY;
        std::unique_ptr<AlsaStream> owned(stream);

        PcmHandle pcm;
        PcmGeometry geometry;
        std::optional<Loss> why_not;
        {
            // The first stream sets up the handle that the backend's check opened.
            OpenAttempt attempt(device_, direction_, params.format, std::move(spare_));
            const auto budget =
                std::chrono::duration_cast<std::chrono::milliseconds>(created_ + open_budget - Clock::now());
            if (!attempt.wait_for(std::max<std::chrono::milliseconds>(budget, open_min))) {
                why_not = Loss{"snd_pcm_open", -ETIMEDOUT};
            } else if (attempt.error() != 0) {
                if (attempt.format_refused()) return SNDERR_BADFORMAT;
                why_not = Loss{attempt.failed_step(), attempt.error()};
            } else {
                pcm = attempt.take(&geometry);
            }
        }
        const int32_t hr = stream->start(std::move(pcm), geometry, why_not);
        if (hr != SND_OK) return hr;
        *out = std::move(owned);
        return SND_OK;
    }

private:
    const StreamDirection direction_;
    const std::string device_;
    PcmHandle spare_;
    const Clock::time_point created_;
};

}  // namespace

int32_t alsa_backend_create(StreamDirection direction, const std::string& chosen, std::unique_ptr<Backend>* out,
                            std::string* why) {
    auto explain = [&](const std::string& device, const char* step, const char* text) {
        if (why != nullptr) *why = device + ": " + step + ": " + text;
        return SNDERR_NODRIVER;
    };
    try {
        const Clock::time_point created = Clock::now();
        const std::string device = chosen.empty() ? alsa::device_name(direction) : chosen;
        OpenAttempt probe(device, direction, std::nullopt);
        if (!probe.wait_for(probe_timeout)) return explain(device, "snd_pcm_open", "no answer within 800 ms");
        if (probe.error() != 0) return explain(device, probe.failed_step(), snd_strerror(probe.error()));
        auto* backend = new (std::nothrow) AlsaBackend(direction, device, probe.take(nullptr), created);
        if (backend == nullptr) return SNDERR_OUTOFMEMORY;
        out->reset(backend);
    } catch (const std::bad_alloc&) {
        return SNDERR_OUTOFMEMORY;
    }
    return SND_OK;
}

}  // namespace zv::sound
