// concealment.h - a frame that never came, made from the audio before it.
//
// Pitch-period waveform repetition in the manner of ITU-T G.711 Appendix I:
// the pitch of the last 48.75 ms heard is found by normalised
// cross-correlation, the last pitch period is repeated (one, then two, then
// three periods as the loss goes on, with overlap-adds where the period
// count changes), attenuated by 20 % per 10 ms after the first 10 ms and
// silent after 60 ms of loss. The first real frame after a loss is blended
// in over a quarter pitch period plus 4 ms per further 10 ms lost, so that no
// click marks the splice. Pure computation on the caller's state: no
// allocation, no lock, no clock.
#pragma once

#include <cstdint>

namespace zv {

class Concealer {
public:
    static constexpr int frame_samples = 320;  // one engine block, 40 ms

    // A real frame about to be played. After a loss its start is blended with
    // the continuation of the concealed signal (pcm is changed in place).
    void real_frame(int16_t* pcm);

    // Writes a concealed frame into out. At the first frame of a loss the end
    // of the frame before it is cross-faded into the repetition: then, when
    // the caller still can, it plays `previous` (the last real frame as
    // changed, frame_samples samples) in place of what it had; returns true
    // in that case.
    bool conceal(int16_t* out, int16_t* previous);

    // Frames concealed in a row so far (0 after a real frame).
    int lost_in_a_row() const { return lost_frames_; }

    void reset() { *this = Concealer{}; }

private:
    static constexpr int history_len = 390;  // 48.75 ms
    static constexpr int pitch_min = 40;     // 5 ms
    static constexpr int pitch_max = 120;    // 15 ms
    static constexpr int corr_len = 160;     // 20 ms correlated
    static constexpr int subframe = 80;      // 10 ms
    static constexpr int overlap_max = pitch_max / 4;
    static constexpr int end_overlap_step = 32;  // 4 ms more per 10 ms lost

    int find_pitch() const;
    void synthesize(float* out, int n);  // the repeated periods, attenuated, moving on
    void add_period();                   // one more pitch period into the repetition

    float history_[history_len] = {};  // the last samples played, oldest first
    float pitch_buf_[3 * pitch_max + overlap_max] = {};
    int pitch_ = pitch_min;
    int overlap_ = pitch_min / 4;
    int periods_ = 1;  // pitch periods repeated now
    int offset_ = 0;   // where the repetition stands in its periods
    int lost_subframes_ = 0;
    int lost_frames_ = 0;
};

}  // namespace zv
