// echo_canceller.h - takes the echo of what was played out of captured
// speech, 10 ms at a time, in two stages:
//
//  - a linear filter of 200 ms (partitioned blocks in the frequency
//    domain) models the echo path from the reference to the microphone and
//    subtracts its estimate. Two copies run: one adapts on every block, the
//    other, whose output is used, takes its coefficients only while they
//    cancel clearly better, so that the near end talking over the far end
//    (which throws an adapting filter off) leaves the output's filter alone;
//    the adapting copy is put back when it has gone astray.
//  - a residual suppressor lowers, band by band, what the linear stage left
//    of the echo, down to a floor: by how much of the echo estimate's power
//    still comes through (learnt per band), by what the linear stage has
//    achieved in the band so far (which covers the time before it has learnt
//    the path), and wherever the output is louder than the microphone (the
//    filter's own error). Where the near end dominates a band, the band
//    passes nearly whole.
//
// The output lags the input by `latency` samples (the suppressor's
// overlapping windows). Everything is made in the constructor: process()
// allocates nothing.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fft.h"

namespace zv {

class EchoCanceller {
public:
    static constexpr std::size_t frame = 80;  // 10 ms at 8000 Hz
    static constexpr std::size_t latency = frame;

    EchoCanceller();

    // mic in place; ref: what was played, ahead of its echo in mic by no
    // more than the filter's length (200 ms) and no less than 0.
    void process(int16_t* mic, const int16_t* ref);

    // The reference from now on comes `samples` later against its echo than
    // it did (earlier when negative): the filters' taps move with it, so
    // that they need not learn the path again.
    void move_reference(int32_t samples);

private:
    using Spectrum = std::vector<std::complex<float>>;

    void move_taps(std::vector<Spectrum>& w, int32_t by);
    void filter(const std::vector<Spectrum>& w, float* out);
    void adapt(const float* error);
    void compare(const float* fg_error, const float* bg_error, bool far_active);
    void suppress(const float* error, const float* estimate, bool far_active, float* out);

    Fft fft_;
    // Linear stage.
    std::vector<float> ref_window_;      // the last fft size reference samples
    std::vector<Spectrum> ref_spectra_;  // of the last 2 * partitions blocks, a ring
    std::size_t block_ = 0;
    std::vector<float> ref_power_;      // per bin, what normalises the step
    std::vector<float> average_power_;  // per bin, the reference's, averaged
    std::vector<Spectrum> foreground_, background_;
    Spectrum scratch_, error_spectrum_, estimate_spectrum_;
    std::vector<float> taps_;              // a filter's taps in time, when they move
    float fg_energy_ = 0, bg_energy_ = 0;  // smoothed error energies
    int bg_better_blocks_ = 0;
    int far_recent_ = 0;  // blocks left of the far end's last echo
    // Residual suppressor.
    std::vector<float> window_;  // square root of a Hann window over two frames
    std::vector<float> error_prev_, estimate_prev_, overlap_;
    std::vector<float> cross_, auto_;  // per band: smoothed products of the output's and the estimate's powers
    std::vector<float> input_average_, output_average_, misadjustment_;
    std::vector<float> residual_, gain_;
};

}  // namespace zv
