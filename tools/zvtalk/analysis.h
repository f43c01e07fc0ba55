// analysis.h - what went in against what came out: the delay between them by
// cross-correlation, the SNR of the mu-law path, and packet timing.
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

// The SNR of `out` against `in` at `lag`, block by block (320 samples):
// each block is compared with the input block it best matches among lags
// that differ by whole blocks (up to `block_slack` either way), since a
// frame written twice or dropped shifts the rest by one block. Silent output
// blocks (a pause, the pre-roll) are left out.
struct PathSnr {
    double snr_db = 0;
    std::size_t blocks = 0;  // blocks compared
};
std::optional<PathSnr> path_snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t lag,
                                int block_slack = 8);

struct IntervalStats {
    std::size_t count = 0;  // intervals
    double mean_ms = 0;
    double sd_ms = 0;
    double min_ms = 0;
    double max_ms = 0;
};
IntervalStats interval_stats(const std::vector<double>& times_ms);

}  // namespace zv::talk
