// analysis.h - what went in against what came out: the delay between them by
// cross-correlation, block by block where the output came from and the SNR
// of the mu-law path, and packet timing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zv::talk {

// The lag (in samples, 0..max_lag) at which `out` best matches `in`:
// out[n + lag] ~ in[n]. Normalised cross-correlation, computed with an FFT.
struct Alignment {
    std::size_t lag = 0;
    double correlation = 0;  // -1..1 at the best lag
};
std::optional<Alignment> align(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t max_lag);

// The SNR of `out` against `in`, block by block (320 samples), starting at
// `lag`: each block is compared with the input stretch it best matches
// within `block_slack` blocks of where the block before it came from, since
// a frame written twice, skipped, concealed or played out of order moves the
// rest. A block that matches at `match_db` or better is a copy of the input
// and moves the track on; one that does not (a concealment frame, a splice)
// is counted apart and left out of the SNR. Silent output blocks (a pause,
// the pre-roll) are left out. Where a block matches nothing because the
// frames no longer start on its grid (after a pause), the grid moves to
// where the frame under its second half starts, found near the track or at
// any lag up to `max_lag`.
struct PathSnr {
    double snr_db = 0;           // over the blocks that match
    std::size_t blocks = 0;      // blocks that match the input
    std::size_t unmatched = 0;   // blocks with sound that match no input stretch
    std::size_t lag_median = 0;  // where the matching blocks came from: out[n + lag] ~ in[n]
    std::size_t lag_min = 0;
    std::size_t lag_max = 0;
};
std::optional<PathSnr> path_snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t lag,
                                int block_slack = 8, double match_db = 15, std::size_t max_lag = 0);

struct IntervalStats {
    std::size_t count = 0;  // intervals
    double mean_ms = 0;
    double sd_ms = 0;
    double min_ms = 0;
    double max_ms = 0;
};
IntervalStats interval_stats(const std::vector<double>& times_ms);

}  // namespace zv::talk
