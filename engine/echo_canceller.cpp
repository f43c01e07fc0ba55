#include "echo_canceller.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zv {
namespace {

constexpr std::size_t block = EchoCanceller::frame;
constexpr std::size_t fft_size = 256;
constexpr std::size_t bins = fft_size / 2 + 1;  // of a real signal; the rest mirror them
// Each partition covers two blocks of taps, so that its reference spectrum is
// one computed two blocks before: 256 >= 160 + 80 - 1 keeps the circular
// convolution linear over the output block.
constexpr std::size_t partition_taps = 2 * block;
// 200 ms past the reference's lead: a room's reverberation, and some of the
// delay measurement's error. Longer filters learn more slowly.
constexpr std::size_t partitions = 10;
constexpr std::size_t spectra_kept = 2 * partitions;

// Linear stage. The step is normalised per bin by the reference's power
// over the filter: half the power in the partitions now, half its average
// over about 300 ms (the average alone lags a word's onset and the filter
// overshoots; the present alone learns slowly).
constexpr float step = 1.0f;
constexpr float power_average = 0.97f;  // per block
// The reference power of one bin that the normalisation never goes below:
// a far end at about -60 dBFS.
constexpr float power_floor = static_cast<float>(partitions * fft_size) * 1e3f;
constexpr float far_active_mean_square = 1e3f;
constexpr float energy_smoothing = 0.9f;  // of the two filters' errors, per block: about 100 ms
constexpr float copy_ratio = 0.5f;        // the adapting filter 3 dB better ...
constexpr int copy_blocks = 3;            // ... for this many blocks in a row
constexpr float reset_ratio = 4.0f;       // the adapting filter 6 dB worse: put back

// Residual suppressor.
constexpr float leak_rate = 0.02f;        // per block, where the estimate dominates the output
constexpr float residual_decay = 0.5f;    // per block: what a band's residual keeps of the last
constexpr float oversubtraction = 12.0f;  // the leak is an average; single blocks leak more
constexpr float gain_floor = 0.03f;       // -30 dB
// What the linear stage achieves in a band: output over input, each
// averaged over about 100 ms of far-end speech; the least such ratio, which
// rises by at most 0.01 dB per block.
constexpr float misadjust_smoothing = 0.1f;
constexpr float misadjust_rise = 1.0023f;
// A band's power in the suppressor's window below which the microphone
// tells nothing of the echo: about -60 dBFS.
constexpr float band_power_floor = 1e5f;
constexpr float gain_release = 0.5f;  // towards a higher gain, per block

void mirror(std::complex<float>* x) {
    for (std::size_t k = 1; k < fft_size / 2; ++k) x[fft_size - k] = std::conj(x[k]);
}

float clamp_sample(float v) { return std::clamp(v, -32768.0f, 32767.0f); }

}  // namespace

EchoCanceller::EchoCanceller()
    : fft_(fft_size),
      ref_window_(fft_size, 0),
      ref_spectra_(spectra_kept, Spectrum(fft_size)),
      ref_power_(bins, 0),
      average_power_(bins, 0),
      foreground_(partitions, Spectrum(fft_size)),
      background_(partitions, Spectrum(fft_size)),
      scratch_(fft_size),
      error_spectrum_(fft_size),
      estimate_spectrum_(fft_size),
      taps_(partitions * partition_taps),
      window_(2 * block),
      error_prev_(block, 0),
      estimate_prev_(block, 0),
      overlap_(block, 0),
      cross_(bins, 0),
      auto_(bins, 0),
      input_average_(bins, 0),
      output_average_(bins, 0),
      misadjustment_(bins, 1),
      residual_(bins, 0),
      gain_(bins, 1) {
    for (std::size_t n = 0; n < 2 * block; ++n)
        window_[n] = static_cast<float>(std::sin(std::numbers::pi * (static_cast<double>(n) + 0.5) / (2.0 * block)));
}

void EchoCanceller::process(int16_t* mic, const int16_t* ref) {
    std::memmove(ref_window_.data(), ref_window_.data() + block, (fft_size - block) * sizeof(float));
    float ref_energy = 0;
    for (std::size_t i = 0; i < block; ++i) {
        ref_window_[fft_size - block + i] = ref[i];
        ref_energy += static_cast<float>(ref[i]) * static_cast<float>(ref[i]);
    }
    ++block_;
    Spectrum& x = ref_spectra_[block_ % spectra_kept];
    for (std::size_t n = 0; n < fft_size; ++n) x[n] = ref_window_[n];
    fft_.forward(x.data());
    std::fill(ref_power_.begin(), ref_power_.end(), 0.0f);
    for (std::size_t p = 0; p < partitions; ++p) {
        const Spectrum& xp = ref_spectra_[(block_ + spectra_kept - 2 * p) % spectra_kept];
        for (std::size_t k = 0; k < bins; ++k) ref_power_[k] += std::norm(xp[k]);
    }
    for (std::size_t k = 0; k < bins; ++k) {
        average_power_[k] += (1 - power_average) * (partitions * std::norm(x[k]) - average_power_[k]);
        ref_power_[k] = 0.5f * (ref_power_[k] + average_power_[k]);
    }
    const bool far_active = ref_energy > far_active_mean_square * block;

    float fg_estimate[block], bg_estimate[block], fg_error[block], bg_error[block];
    filter(foreground_, fg_estimate);
    filter(background_, bg_estimate);
    for (std::size_t i = 0; i < block; ++i) {
        fg_error[i] = static_cast<float>(mic[i]) - fg_estimate[i];
        bg_error[i] = static_cast<float>(mic[i]) - bg_estimate[i];
    }
    if (far_active) adapt(bg_error);
    compare(fg_error, bg_error, far_active);

    float out[block];
    // The echo of a word lasts as long as the filter is long.
    far_recent_ = far_active ? static_cast<int>(2 * partitions) : std::max(0, far_recent_ - 1);
    suppress(fg_error, fg_estimate, far_active, out);
    for (std::size_t i = 0; i < block; ++i) mic[i] = static_cast<int16_t>(std::lround(clamp_sample(out[i])));
}

void EchoCanceller::move_reference(int32_t samples) {
    move_taps(foreground_, samples);
    move_taps(background_, samples);
}

// A reference `by` samples later meets its echo at a tap `by` lower.
void EchoCanceller::move_taps(std::vector<Spectrum>& w, int32_t by) {
    for (std::size_t p = 0; p < partitions; ++p) {
        // Only the bins up to half the rate are kept; the rest mirror them.
        std::copy(w[p].begin(), w[p].begin() + bins, scratch_.begin());
        mirror(scratch_.data());
        fft_.inverse(scratch_.data());
        for (std::size_t n = 0; n < partition_taps; ++n) taps_[p * partition_taps + n] = scratch_[n].real();
    }
    const auto total = static_cast<int64_t>(taps_.size());
    for (std::size_t p = 0; p < partitions; ++p) {
        for (std::size_t n = 0; n < fft_size; ++n) {
            const int64_t from = static_cast<int64_t>(p * partition_taps + n) + by;
            scratch_[n] =
                n < partition_taps && from >= 0 && from < total ? taps_[static_cast<std::size_t>(from)] : 0.0f;
        }
        fft_.forward(scratch_.data());
        std::copy(scratch_.begin(), scratch_.end(), w[p].begin());
    }
}

// The echo estimate over the newest block: the partitions' reference spectra
// times their coefficients, the last block of the inverse transform.
void EchoCanceller::filter(const std::vector<Spectrum>& w, float* out) {
    std::fill(scratch_.begin(), scratch_.end(), std::complex<float>{});
    for (std::size_t p = 0; p < partitions; ++p) {
        const Spectrum& xp = ref_spectra_[(block_ + spectra_kept - 2 * p) % spectra_kept];
        const Spectrum& wp = w[p];
        for (std::size_t k = 0; k < bins; ++k) scratch_[k] += multiply(xp[k], wp[k]);
    }
    mirror(scratch_.data());
    fft_.inverse(scratch_.data());
    for (std::size_t i = 0; i < block; ++i) out[i] = scratch_[fft_size - block + i].real();
}

// Normalised least mean squares per bin and partition, each partition's
// update kept to its own taps.
void EchoCanceller::adapt(const float* error) {
    Spectrum& e = error_spectrum_;
    std::fill(e.begin(), e.end(), std::complex<float>{});
    for (std::size_t i = 0; i < block; ++i) e[fft_size - block + i] = error[i];
    fft_.forward(e.data());
    for (std::size_t k = 0; k < bins; ++k) e[k] *= step / (ref_power_[k] + power_floor);
    for (std::size_t p = 0; p < partitions; ++p) {
        const Spectrum& xp = ref_spectra_[(block_ + spectra_kept - 2 * p) % spectra_kept];
        for (std::size_t k = 0; k < bins; ++k) scratch_[k] = multiply(std::conj(xp[k]), e[k]);
        mirror(scratch_.data());
        fft_.inverse(scratch_.data());
        for (std::size_t n = partition_taps; n < fft_size; ++n) scratch_[n] = {};
        for (std::size_t n = 0; n < partition_taps; ++n) scratch_[n] = {scratch_[n].real(), 0.0f};
        fft_.forward(scratch_.data());
        Spectrum& wp = background_[p];
        for (std::size_t k = 0; k < bins; ++k) wp[k] += scratch_[k];
    }
}

void EchoCanceller::compare(const float* fg_error, const float* bg_error, bool far_active) {
    float fg = 0, bg = 0;
    for (std::size_t i = 0; i < block; ++i) {
        fg += fg_error[i] * fg_error[i];
        bg += bg_error[i] * bg_error[i];
    }
    fg_energy_ = energy_smoothing * fg_energy_ + (1 - energy_smoothing) * fg;
    bg_energy_ = energy_smoothing * bg_energy_ + (1 - energy_smoothing) * bg;
    if (!far_active) {
        bg_better_blocks_ = 0;
        return;
    }
    if (bg_energy_ < copy_ratio * fg_energy_) {
        if (++bg_better_blocks_ >= copy_blocks) {
            foreground_ = background_;
            fg_energy_ = bg_energy_;
            bg_better_blocks_ = 0;
        }
    } else {
        bg_better_blocks_ = 0;
        if (bg_energy_ > reset_ratio * fg_energy_) {
            background_ = foreground_;
            bg_energy_ = fg_energy_;
        }
    }
}

void EchoCanceller::suppress(const float* error, const float* estimate, bool far_active, float* out) {
    Spectrum& e = error_spectrum_;
    Spectrum& y = estimate_spectrum_;
    std::fill(e.begin(), e.end(), std::complex<float>{});
    std::fill(y.begin(), y.end(), std::complex<float>{});
    for (std::size_t n = 0; n < block; ++n) {
        e[n] = error_prev_[n] * window_[n];
        y[n] = estimate_prev_[n] * window_[n];
        e[block + n] = error[n] * window_[block + n];
        y[block + n] = estimate[n] * window_[block + n];
    }
    std::copy(error, error + block, error_prev_.begin());
    std::copy(estimate, estimate + block, estimate_prev_.begin());
    fft_.forward(e.data());
    fft_.forward(y.data());

    // Per band, how much of the estimate's power is left in the output: a
    // regression of the one on the other, learnt fast where the estimate
    // dominates the output and slowly where the near end does (its power
    // says nothing about the leak).
    for (std::size_t k = 0; k < bins; ++k) {
        const float pe = std::norm(e[k]);
        const float py = std::norm(y[k]);
        const float rate = leak_rate * std::min(1.0f, py / (pe + 1.0f));
        cross_[k] += rate * (pe * py - cross_[k]);
        auto_[k] += rate * (py * py - auto_[k]);
        const float leak = auto_[k] > 0 ? std::clamp(cross_[k] / auto_[k], 0.0f, 1.0f) : 1.0f;
        // What the linear stage has achieved in the band so far, rising only
        // slowly: double talk raises the ratio for a while, and that is no
        // sign of more echo. Until the filter has learnt the path (the first
        // second of a call, or after the delay moved) this is what keeps the
        // echo down.
        const float pd = std::norm(e[k] + y[k]);
        if (far_active) {
            input_average_[k] += misadjust_smoothing * (pd - input_average_[k]);
            output_average_[k] += misadjust_smoothing * (pe - output_average_[k]);
            if (input_average_[k] > band_power_floor) {
                const float ratio = output_average_[k] / input_average_[k];
                misadjustment_[k] = std::min(std::max(ratio, 1e-4f), misadjustment_[k] * misadjust_rise);
            }
        }
        const float unlearnt = far_recent_ > 0 ? misadjustment_[k] * pd : 0.0f;
        residual_[k] = std::max({oversubtraction * leak * py, unlearnt, residual_decay * residual_[k]});
        // An output louder than the microphone is the filter's own error.
        const float cap = pd / (pe + 1e-3f);
        const float g = std::clamp(std::min(1 - residual_[k] / (pe + 1e-3f), cap), gain_floor, 1.0f);
        gain_[k] = g < gain_[k] ? g : gain_[k] + gain_release * (g - gain_[k]);
        e[k] *= gain_[k];
    }
    mirror(e.data());
    fft_.inverse(e.data());
    for (std::size_t n = 0; n < block; ++n) {
        out[n] = overlap_[n] + e[n].real() * window_[n];
        overlap_[n] = e[block + n].real() * window_[block + n];
    }
}

}  // namespace zv
