#include "capture_processing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "echo_canceller.h"
#include "platform.h"
#include "play_tap.h"

#if ZV_HAVE_WEBRTC_AP
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace zv {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int64_t rate = 8000;

int64_t now_ns() { return static_cast<int64_t>(platform::now_ns()); }

// ---- the reference, as the play buffer hands it to the device ----

constexpr uint64_t ref_ring_samples = 1u << 15;  // 4 s
std::atomic<int16_t> ref_ring[ref_ring_samples];
// Samples written in all and the time of the last write, published together
// under a sequence count that is odd while they change.
std::atomic<uint32_t> ref_sequence{0};
std::atomic<uint64_t> ref_written{0};
std::atomic<int64_t> ref_written_ns{0};
// Writers are sound threads, normally one; two play buffers alive at once
// (a stop that left its thread) take turns.
std::atomic_flag ref_writer = ATOMIC_FLAG_INIT;

void reference_tap(const uint8_t* bytes, uint32_t samples) {
    while (ref_writer.test_and_set(std::memory_order_acquire)) {
    }
    const uint64_t w = ref_written.load(relaxed);
    for (uint32_t i = 0; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, bytes + 2 * i, 2);
        ref_ring[(w + i) % ref_ring_samples].store(s, relaxed);
    }
    // Release stores throughout: a reader that sees either new value sees
    // the odd count before it.
    const uint32_t sequence = ref_sequence.load(relaxed);
    ref_sequence.store(sequence + 1, relaxed);
    ref_written.store(w + samples, std::memory_order_release);
    ref_written_ns.store(now_ns(), std::memory_order_release);
    ref_sequence.store(sequence + 2, std::memory_order_release);
    ref_writer.clear(std::memory_order_release);
}

// The count and time of the last write as one pair; false when they keep
// changing under the reader (never for long: a write is a copy).
bool reference_clock(uint64_t* written, int64_t* at_ns) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const uint32_t before = ref_sequence.load(std::memory_order_acquire);
        *written = ref_written.load(std::memory_order_acquire);
        *at_ns = ref_written_ns.load(std::memory_order_acquire);
        if ((before & 1) == 0 && ref_sequence.load(relaxed) == before) return true;
    }
    return false;
}

// ---- noise suppression and gain, 10 ms at a time ----

constexpr std::size_t frame_samples = EchoCanceller::frame;  // 10 ms: what the library takes

class Library {
public:
    virtual ~Library() = default;
    virtual void process(int16_t* mic) = 0;
};

// How far back the reference is read for the canceller, for an echo measured
// `delay` samples after it: the reference leads the echo by a margin, since
// the filter models no echo that comes before its reference and a
// measurement can be a pitch period off (speech correlates with itself
// there); up to 20 ms (more, and the filter learns more slowly), but the
// reference is read at least 20 ms back, where play has handed it over.
// Between 30 and 40 ms the reading stays put.
constexpr int32_t reference_lead_min = 80;
constexpr int32_t reference_lead_max = 160;
constexpr int32_t reference_back_min = 160;
int32_t reference_shift(int32_t delay) {
    if (delay < 0) return 0;
    const int32_t lead = std::clamp(delay - reference_back_min, reference_lead_min, reference_lead_max);
    return std::max(delay - lead, 0);
}

#if ZV_HAVE_WEBRTC_AP
class WebrtcLibrary final : public Library {
public:
    explicit WebrtcLibrary(unsigned flags) {
        webrtc::Config config;
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        ap_.reset(webrtc::AudioProcessing::Create(config));
        if (!ap_) return;
        using Layout = webrtc::AudioProcessing::ChannelLayout;
        ap_->Initialize(static_cast<int>(rate), static_cast<int>(rate), static_cast<int>(rate), Layout::kMono,
                        Layout::kMono, Layout::kMono);
        if ((flags & processing_noise) != 0) {
            ap_->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
            ap_->noise_suppression()->Enable(true);
        }
        if ((flags & processing_level) != 0) {
            ap_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
            ap_->gain_control()->set_target_level_dbfs(6);
            ap_->gain_control()->set_compression_gain_db(12);
            ap_->gain_control()->enable_limiter(true);
            ap_->gain_control()->Enable(true);
        }
    }
    bool ok() const { return ap_ != nullptr; }

    void process(int16_t* mic) override {
        using Layout = webrtc::AudioProcessing::ChannelLayout;
        float m[frame_samples];
        for (std::size_t i = 0; i < frame_samples; ++i) m[i] = static_cast<float>(mic[i]) / 32768.0f;
        float* ms[1] = {m};
        ap_->ProcessStream(ms, frame_samples, static_cast<int>(rate), Layout::kMono, static_cast<int>(rate),
                           Layout::kMono, ms);
        for (std::size_t i = 0; i < frame_samples; ++i)
            mic[i] = static_cast<int16_t>(std::clamp(std::lround(m[i] * 32768.0f), -32768L, 32767L));
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> ap_;
};
#endif

// Null when the flags ask for nothing the library does, or it cannot be had.
std::unique_ptr<Library> make_library(unsigned flags) {
#if ZV_HAVE_WEBRTC_AP
    if ((flags & (processing_noise | processing_level)) == 0) return nullptr;
    auto lib = std::unique_ptr<WebrtcLibrary>(new (std::nothrow) WebrtcLibrary(flags));
    if (lib && lib->ok()) return lib;
#endif
    (void)flags;
    return nullptr;
}

// ---- the capture thread's side ----

std::atomic<unsigned> wanted_flags{0};

constexpr std::size_t history_samples = 1u << 14;  // 2 s of microphone and of reference
constexpr int64_t stale_ns = 200'000'000;          // no write for this long: nothing plays
constexpr int64_t jump_samples = 2000;             // the reference clock jumped: take it at once
constexpr int64_t drift_samples = 160;             // slow drift corrected beyond this
constexpr int drift_window_blocks = 25;
// Delay search: the last `window` microphone samples against the reference up
// to `max_lag` earlier, first at a quarter of the rate, then exactly.
constexpr std::size_t search_window = 4000;
constexpr std::size_t search_max_lag = 8000;  // 1 s: a long room or a far-away loopback
// Until the history reaches the longest lag, the first delay is looked for
// among the lags it holds, once it holds this many: a near echo is found
// sooner, and the canceller starts learning sooner.
constexpr std::size_t search_first_lags = 2000;
constexpr std::size_t decimation = 4;
constexpr double accept_correlation = 0.3;

class Processor {
public:
    explicit Processor(unsigned flags) : flags_(flags), library_(make_library(flags)) {
        if ((flags & processing_echo) != 0) {
            canceller_.reset(new (std::nothrow) EchoCanceller);
            mic_history_.assign(history_samples, 0);
            ref_history_.assign(history_samples, 0);
            ref_index_.assign(history_samples, -1);
            search_mic_.reserve(search_window);
            search_ref_.reserve(search_window + search_max_lag);
            search_mic_full_.reserve(search_window);
            search_ref_full_.reserve(search_window + search_max_lag);
        }
    }
    bool ok() const {
        const bool library_wanted = (flags_ & (processing_noise | processing_level)) != 0;
        const bool echo_wanted = (flags_ & processing_echo) != 0;
        return (!library_wanted || library_ != nullptr) && (!echo_wanted || canceller_ != nullptr);
    }
    unsigned flags() const { return flags_; }

    void run(int16_t* pcm, std::size_t samples) {
        const bool echo = (flags_ & processing_echo) != 0;
        if (echo) take_reference(pcm, samples);
        for (std::size_t at = 0; at + frame_samples <= samples; at += frame_samples) {
            if (echo) cancel_echo(pcm, samples, at);
            if (library_) library_->process(pcm + at);
        }
    }

private:
    // The block's frame at `at` with the reference that leads its echo.
    void cancel_echo(int16_t* pcm, std::size_t samples, std::size_t at) {
        int16_t ref[frame_samples];
        const uint64_t first = pushed_ - samples + at;  // history index of pcm[at]
        const auto shift = static_cast<uint64_t>(reference_shift(delay_));
        for (std::size_t i = 0; i < frame_samples; ++i) {
            const uint64_t k = first + i;
            ref[i] =
                k >= shift && k - shift + history_samples > pushed_ ? ref_history_[(k - shift) % history_samples] : 0;
        }
        canceller_->process(pcm + at, ref);
    }

    // Puts the block's reference and the raw microphone into the histories.
    void take_reference(const int16_t* pcm, std::size_t samples) {
        uint64_t written = 0;
        int64_t at_ns = 0;
        const bool known = reference_clock(&written, &at_ns);
        const int64_t now = now_ns();
        const bool playing = known && written != 0 && now - at_ns < stale_ns;
        if (playing) {
            // What was leaving for the device as the block's first sample came in.
            const int64_t expected =
                static_cast<int64_t>(written) + (now - at_ns) * rate / 1'000'000'000 - static_cast<int64_t>(samples);
            if (!synced_) {
                read_at_ = expected;
                synced_ = true;
            } else {
                const int64_t late = expected - read_at_;
                if (std::llabs(late) > jump_samples) {
                    read_at_ = expected;
                    restart_history();
                } else {
                    // The capture thread reads a block up to a poll after it was
                    // filled, so the least lateness over a while is the true one.
                    late_min_ = std::min(late_min_, late);
                    if (++late_blocks_ >= drift_window_blocks) {
                        if (std::llabs(late_min_) > drift_samples) {
                            read_at_ += late_min_;
                            realign_history(late_min_, written);
                        }
                        late_min_ = INT64_MAX;
                        late_blocks_ = 0;
                    }
                }
            }
        }
        if (known) fill_pending(written);
        for (std::size_t i = 0; i < samples; ++i) {
            const std::size_t h = pushed_ % history_samples;
            ref_index_[h] = synced_ && known ? read_at_ + static_cast<int64_t>(i) : -1;
            ref_history_[h] = 0;
            mic_history_[h] = pcm[i];
            ++pushed_;
        }
        if (known) fill_pending(written);
        read_at_ += static_cast<int64_t>(samples);
        valid_ += samples;
        maybe_measure_delay();
    }

    // The reference sample at ring index k, 0 when there is none (not
    // played, or overwritten since).
    static int16_t ring_sample(int64_t k, uint64_t written) {
        if (k < 0 || static_cast<uint64_t>(k) >= written ||
            written - static_cast<uint64_t>(k) >= ref_ring_samples - rate)
            return 0;
        return ref_ring[static_cast<uint64_t>(k) % ref_ring_samples].load(relaxed);
    }

    // A block's reference may run ahead of what play has handed over so
    // far (the capture thread came late): those samples are taken here as
    // they arrive, in order, instead of being left silent.
    void fill_pending(uint64_t written) {
        for (; pending_from_ < pushed_; ++pending_from_) {
            const std::size_t h = pending_from_ % history_samples;
            const int64_t k = ref_index_[h];
            if (k >= 0 && static_cast<uint64_t>(k) >= written) break;
            ref_history_[h] = ring_sample(k, written);
        }
    }

    void restart_history() {
        valid_ = 0;
        searched_all_lags_ = false;
        pending_from_ = pushed_;
    }

    // The reference was found to lie `by` samples from where it was read:
    // the history is read again where it lies, and the delay moves with it,
    // so that the canceller sees the same echo path as before.
    void realign_history(int64_t by, uint64_t written) {
        const uint64_t kept = std::min<uint64_t>(valid_, history_samples);
        for (uint64_t j = pushed_ - kept; j < pushed_; ++j) {
            int64_t& k = ref_index_[j % history_samples];
            if (k >= 0) k += by;
        }
        pending_from_ = pushed_ - kept;
        fill_pending(written);
        const int32_t moved = delay_ >= 0 && delay_ + by >= 0 ? static_cast<int32_t>(delay_ + by) : -1;
        // The reading back from the delay is not linear in it: whatever of
        // the move the reading does not make up, the canceller's taps make.
        if (canceller_)
            canceller_->move_reference(reference_shift(moved) - reference_shift(delay_) - static_cast<int32_t>(by));
        delay_ = moved;
        if (candidate_ >= 0) candidate_ = candidate_ + by >= 0 ? static_cast<int32_t>(candidate_ + by) : -1;
    }

    void maybe_measure_delay() {
        ++blocks_since_search_;
        // Often until the whole range of lags has been searched once.
        const int every = delay_ < 0 || !searched_all_lags_ ? 6 : 25;
        if (valid_ < search_window + search_first_lags || blocks_since_search_ < every) return;
        blocks_since_search_ = 0;
        const std::size_t max_lag =
            static_cast<std::size_t>(std::min<uint64_t>(search_max_lag, valid_ - search_window));
        if (max_lag == search_max_lag) searched_all_lags_ = true;
        const int32_t found = search_delay(max_lag);
        if (found < 0) return;
        if (delay_ < 0) {
            set_delay(found);
        } else if (std::abs(found - delay_) > 8) {
            if (candidate_ >= 0 && std::abs(found - candidate_) <= 8) set_delay(found);
            candidate_ = found;
        } else {
            candidate_ = -1;
        }
    }

    // The canceller's taps move with the reference.
    void set_delay(int32_t delay) {
        if (canceller_) canceller_->move_reference(reference_shift(delay) - reference_shift(delay_));
        delay_ = delay;
        candidate_ = -1;
    }

    int16_t mic_at(uint64_t k) const { return mic_history_[k % history_samples]; }
    int16_t ref_at(uint64_t k) const { return ref_history_[k % history_samples]; }

    // Normalised cross-correlation of the microphone against the reference at
    // `lag` over the window, reading every `step`-th (averaged) sample.
    double correlation(const std::vector<float>& mic, const std::vector<float>& ref, std::size_t lag,
                       double mic_energy) const {
        double dot = 0;
        double energy = 0;
        const std::size_t n = mic.size();
        const std::size_t offset = ref.size() - n - lag;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = ref[offset + i];
            dot += mic[i] * r;
            energy += r * r;
        }
        return energy > 0 && mic_energy > 0 ? dot / std::sqrt(energy * mic_energy) : 0;
    }

    // The echo delay in samples, or -1 when the reference does not show in
    // the microphone clearly enough (silence, double talk).
    int32_t search_delay(std::size_t max_lag) {
        const uint64_t end = pushed_;
        // Into buffers made once: nothing is allocated while capture runs.
        auto take = [&](std::vector<float>& out, bool of_mic, std::size_t length,
                        std::size_t step) -> const std::vector<float>& {
            out.resize(length / step);
            const uint64_t begin = end - length;
            for (std::size_t i = 0; i < out.size(); ++i) {
                float sum = 0;
                for (std::size_t j = 0; j < step; ++j) {
                    const uint64_t k = begin + i * step + j;
                    sum += of_mic ? mic_at(k) : ref_at(k);
                }
                out[i] = sum;
            }
            return out;
        };
        const std::vector<float>& mic = take(search_mic_, true, search_window, decimation);
        const std::vector<float>& ref = take(search_ref_, false, search_window + max_lag, decimation);
        double mic_energy = 0;
        for (float v : mic) mic_energy += double{v} * v;
        if (mic_energy <= 0) return -1;
        double best = 0;
        std::size_t best_lag = 0;
        for (std::size_t lag = 0; lag <= max_lag / decimation; ++lag) {
            const double c = correlation(mic, ref, lag, mic_energy);
            if (c > best) {
                best = c;
                best_lag = lag;
            }
        }
        if (best < accept_correlation) return -1;
        // Exactly, around the coarse peak.
        const std::vector<float>& mic_full = take(search_mic_full_, true, search_window, 1);
        const std::vector<float>& ref_full = take(search_ref_full_, false, search_window + max_lag, 1);
        double full_energy = 0;
        for (float v : mic_full) full_energy += double{v} * v;
        const std::size_t centre = best_lag * decimation;
        const std::size_t from = centre >= decimation ? centre - decimation : 0;
        const std::size_t to = std::min(centre + decimation, max_lag);
        double best_full = -2;
        std::size_t lag_full = centre;
        for (std::size_t lag = from; lag <= to; ++lag) {
            const double c = correlation(mic_full, ref_full, lag, full_energy);
            if (c > best_full) {
                best_full = c;
                lag_full = lag;
            }
        }
        return static_cast<int32_t>(lag_full);
    }

    const unsigned flags_;
    std::unique_ptr<Library> library_;
    std::unique_ptr<EchoCanceller> canceller_;

    std::vector<int16_t> mic_history_;
    std::vector<int16_t> ref_history_;
    std::vector<float> search_mic_, search_ref_, search_mic_full_, search_ref_full_;
    std::vector<int64_t> ref_index_;  // the ring index of each reference sample, -1: none
    uint64_t pending_from_ = 0;       // reference samples from here on are still to be taken
    uint64_t pushed_ = 0;             // samples put into the histories, in all
    uint64_t valid_ = 0;              // of them, since the reference was last realigned

    bool synced_ = false;
    int64_t read_at_ = 0;  // the reference ring's index that goes with the next microphone sample
    int64_t late_min_ = INT64_MAX;
    int late_blocks_ = 0;

    int32_t delay_ = -1;
    int32_t candidate_ = -1;
    int blocks_since_search_ = 0;
    bool searched_all_lags_ = false;
};

// Only the capture thread touches it; the flag keeps a second capture thread
// (one that a stop had to leave) out while the first runs.
std::atomic<Processor*> processor_slot{nullptr};
std::atomic_flag processor_busy = ATOMIC_FLAG_INIT;

}  // namespace

unsigned processing_available() {
#if ZV_HAVE_WEBRTC_AP
    return processing_echo | processing_noise | processing_level;
#else
    return 0;
#endif
}

void processing_set(unsigned flags) {
    wanted_flags.store(flags, std::memory_order_release);
    sound::set_play_tap((flags & processing_echo) != 0 ? &reference_tap : nullptr);
}

unsigned processing_get() { return wanted_flags.load(std::memory_order_acquire); }

void processing_run(int16_t* pcm, std::size_t samples) {
    const unsigned flags = wanted_flags.load(std::memory_order_acquire);
    if (flags == 0 && processor_slot.load(relaxed) == nullptr) return;
    if (processor_busy.test_and_set(std::memory_order_acquire)) return;
    Processor* processor = processor_slot.load(relaxed);
    if (processor != nullptr && processor->flags() != flags) {
        delete processor;
        processor = nullptr;
    }
    if (processor == nullptr && flags != 0) {
        processor = new (std::nothrow) Processor(flags);
        if (processor != nullptr && !processor->ok()) {
            delete processor;
            processor = nullptr;
        }
    }
    if (processor != nullptr) processor->run(pcm, samples);
    processor_slot.store(processor, relaxed);
    processor_busy.clear(std::memory_order_release);
}

}  // namespace zv
