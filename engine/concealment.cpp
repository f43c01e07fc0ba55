#include "concealment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv {
namespace {

int16_t saturate(float v) {
    const float r = std::nearbyint(v);
    return static_cast<int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

}  // namespace

int Concealer::find_pitch() const {
    // The last corr_len samples against the windows that end pitch_min to
    // pitch_max samples earlier: coarse on every second lag, then the two
    // lags beside the best.
    const float* target = history_ + history_len - corr_len;
    auto score = [target](int lag) {
        const float* other = target - lag;
        double corr = 0.0;
        double energy = 0.0;
        for (int i = 0; i < corr_len; ++i) {
            corr += static_cast<double>(target[i]) * other[i];
            energy += static_cast<double>(other[i]) * other[i];
        }
        return energy <= 0.0 ? -1.0 : corr / std::sqrt(energy);
    };
    int best = pitch_max;
    double best_score = -1e300;
    for (int lag = pitch_min; lag <= pitch_max; lag += 2) {
        const double s = score(lag);
        if (s > best_score) {
            best_score = s;
            best = lag;
        }
    }
    const int coarse = best;
    for (int lag = std::max(pitch_min, coarse - 1); lag <= std::min(pitch_max, coarse + 1); ++lag) {
        const double s = score(lag);
        if (s > best_score) {
            best_score = s;
            best = lag;
        }
    }
    return best;
}

// The repetition plays the last periods_ pitch periods of pitch_buf_ in a loop.
void Concealer::synthesize(float* out, int n) {
    constexpr int buf_len = static_cast<int>(sizeof pitch_buf_ / sizeof pitch_buf_[0]);
    const int span = periods_ * pitch_;
    const float* region = pitch_buf_ + buf_len - span;
    for (int i = 0; i < n; ++i) {
        out[i] = region[offset_];
        if (++offset_ >= span) offset_ = 0;
    }
}

void Concealer::add_period() {
    if (periods_ >= 3) return;
    constexpr int buf_len = static_cast<int>(sizeof pitch_buf_ / sizeof pitch_buf_[0]);
    // The region grows by one period towards the past: the sample now playing
    // keeps its place, and the loop's jump goes one period further back. The
    // end of the region was faded into the stretch one period back, so the
    // new start first follows that stretch and then fades into its own
    // samples: unless the waveform repeats exactly, a plain jump two or three
    // periods back would click.
    float* const old_start = pitch_buf_ + buf_len - periods_ * pitch_;
    float* const new_start = old_start - pitch_;
    for (int i = 0; i < overlap_; ++i) {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(overlap_);
        new_start[i] = old_start[i] * (1.0f - w) + new_start[i] * w;
    }
    ++periods_;
    offset_ += pitch_;
}

bool Concealer::conceal(int16_t* out, int16_t* previous) {
    constexpr int buf_len = static_cast<int>(sizeof pitch_buf_ / sizeof pitch_buf_[0]);
    bool previous_changed = false;
    if (lost_subframes_ == 0) {
        pitch_ = find_pitch();
        overlap_ = pitch_ / 4;
        periods_ = 1;
        offset_ = 0;
        std::memcpy(pitch_buf_, history_ + history_len - buf_len, sizeof pitch_buf_);
        // The end of what was played fades into the same stretch one period
        // earlier, so that the loop's first jump back lands where the
        // waveform already is.
        float* tail = history_ + history_len - overlap_;
        const float* before = tail - pitch_;
        for (int i = 0; i < overlap_; ++i) {
            const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(overlap_);
            tail[i] = tail[i] * (1.0f - w) + before[i] * w;
        }
        std::memcpy(pitch_buf_ + buf_len - overlap_, tail, sizeof(float) * static_cast<std::size_t>(overlap_));
        if (previous != nullptr) {
            for (int i = 0; i < frame_samples; ++i) previous[i] = saturate(history_[history_len - frame_samples + i]);
            previous_changed = true;
        }
    }

    float frame[frame_samples];
    for (int s = 0; s < frame_samples / subframe; ++s) {
        const int k = lost_subframes_;
        if (k == 1 || k == 2) add_period();
        float* part = frame + s * subframe;
        synthesize(part, subframe);
        // Full level for the first 10 ms, then 20 % less per 10 ms: silent
        // from 60 ms on.
        for (int i = 0; i < subframe; ++i) {
            const float t = static_cast<float>(i) / subframe;
            const float gain = k == 0 ? 1.0f : std::max(0.0f, 1.0f - 0.2f * (static_cast<float>(k - 1) + t));
            part[i] *= gain;
        }
        ++lost_subframes_;
    }
    std::memmove(history_, history_ + frame_samples, sizeof(float) * (history_len - frame_samples));
    for (int i = 0; i < frame_samples; ++i) {
        out[i] = saturate(frame[i]);
        history_[history_len - frame_samples + i] = frame[i];
    }
    ++lost_frames_;
    return previous_changed;
}

void Concealer::real_frame(int16_t* pcm) {
    if (lost_subframes_ > 0) {
        // The repetition goes on under the first real samples and fades out
        // as they fade in: longer after a longer loss.
        const int length = std::min(subframe, overlap_ + (lost_subframes_ - 1) * end_overlap_step);
        float synth[subframe];
        synthesize(synth, length);
        const int k = lost_subframes_;
        for (int i = 0; i < length; ++i) {
            const float t = static_cast<float>(i) / subframe;
            const float gain = std::max(0.0f, 1.0f - 0.2f * (static_cast<float>(k - 1) + t));
            const float w = static_cast<float>(i + 1) / static_cast<float>(length + 1);
            pcm[i] = saturate(synth[i] * gain * (1.0f - w) + static_cast<float>(pcm[i]) * w);
        }
        lost_subframes_ = 0;
        lost_frames_ = 0;
    }
    std::memmove(history_, history_ + frame_samples, sizeof(float) * (history_len - frame_samples));
    for (int i = 0; i < frame_samples; ++i) history_[history_len - frame_samples + i] = static_cast<float>(pcm[i]);
}

}  // namespace zv
