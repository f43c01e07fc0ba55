// analysis.cpp - alignment, SNR and timing figures.
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace zv::talk {
namespace {

using Complex = std::complex<double>;

// In-place iterative radix-2 FFT; `inverse` leaves the result unscaled.
void fft(std::vector<Complex>& a, bool inverse) {
    // The size must be a power of two: the reordering and the doubling of len below both rely on
    // it.
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order by counting j upwards from its top bit. With n = 8,
    // i = 1 gives j = 4 and i = 3 gives j = 6; the test i < j swaps a pair once instead of
    // swapping it back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of len / 2 into ones of len, with w stepping through the roots
    // of unity.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            Complex w(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Running sums of squares, one longer than x, so the energy of x[a..b) is p[b] - p[a]. For {3, 4}
// the result is {0, 9, 25}.
std::vector<double> prefix_energy(const std::vector<int16_t>& x) {
    std::vector<double> p(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) p[i + 1] = p[i] + static_cast<double>(x[i]) * x[i];
    return p;
}

constexpr std::size_t block = 320;
// The squared error of a block whose samples are off by 16 each: a quiet
// block within this is a copy, whatever its SNR.
constexpr double quiet_error = 16.0 * 16.0 * block;

}  // namespace

std::optional<Alignment> align(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t max_lag) {
    if (in.size() < block || out.size() < block) return std::nullopt;
    // Padding to at least the sum of both lengths keeps negative lags, which wrap to the top of
    // the array, away from the lags read below.
    std::size_t n = 1;
    while (n < in.size() + out.size()) n <<= 1;
    std::vector<Complex> a(n), b(n);
    for (std::size_t i = 0; i < out.size(); ++i) a[i] = out[i];
    for (std::size_t i = 0; i < in.size(); ++i) b[i] = in[i];
    fft(a, false);
    fft(b, false);
    // Multiplying by the conjugate in the frequency domain gives, after the inverse transform, the
    // sum of out[m + lag] * in[m] at index lag.
    for (std::size_t i = 0; i < n; ++i) a[i] *= std::conj(b[i]);
    fft(a, true);

    const std::vector<double> ein = prefix_energy(in);
    const std::vector<double> eout = prefix_energy(out);
    std::optional<Alignment> best;
    // Leaves at least one block of `out` after the largest lag; the size check above keeps the
    // subtraction from wrapping.
    const std::size_t last = std::min(max_lag, out.size() - block);
    for (std::size_t lag = 0; lag <= last; ++lag) {
        const std::size_t overlap = std::min(in.size(), out.size() - lag);
        if (overlap < block) break;
        const double e = ein[overlap] * (eout[lag + overlap] - eout[lag]);
        // Silence on either side has no energy to normalise by, so such a lag is passed over. If
        // that holds for all lags, the result is empty.
        if (e <= 0) continue;
        // Dividing by n makes up for the unscaled inverse transform; the root of both energies
        // brings the figure into -1..1.
        const double c = a[lag].real() / static_cast<double>(n) / std::sqrt(e);
        // The strict comparison keeps the smallest lag among equals.
        if (!best || c > best->correlation) best = Alignment{lag, c};
    }
    return best;
}

namespace {

// The best match of out[p, p + n) among in[lo, hi] (start positions).
struct Match {
    long at = -1;
    double err = std::numeric_limits<double>::infinity();
    double signal = 0;  // of the input stretch matched
};

Match best_match(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t p, std::size_t n, long lo,
                 long hi) {
    Match m;
    lo = std::max(0L, lo);
    hi = std::min({hi, static_cast<long>(in.size() - n), static_cast<long>(p)});  // nothing comes out before it went in
    for (long s = lo; s <= hi; ++s) {
        double err = 0;
        for (std::size_t i = 0; i < n && err < m.err; ++i) {
            const double d = static_cast<double>(out[p + i]) - in[static_cast<std::size_t>(s) + i];
            err += d * d;
        }
        if (err < m.err) {
            m.err = err;
            m.at = s;
        }
    }
    if (m.at >= 0)
        for (std::size_t i = 0; i < n; ++i) {
            const double x = in[static_cast<std::size_t>(m.at) + i];
            m.signal += x * x;
        }
    return m;
}

// A sample that the mu-law path gives back: off by less than its coarsest
// step at that level.
bool same_sample(int16_t a, int16_t b) { return std::abs(a - b) <= 8 + std::abs(b) / 16; }

}  // namespace

std::optional<PathSnr> path_snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t lag,
                                int block_slack, double match_db, std::size_t max_lag) {
    if (in.size() < block || lag > out.size()) return std::nullopt;
    double signal = 0;
    double noise = 0;
    PathSnr r;
    std::vector<std::size_t> lags;
    const auto slack = static_cast<long>(block_slack) * static_cast<long>(block);
    const double match_ratio = std::pow(10.0, -match_db / 10);
    long track = static_cast<long>(lag);  // the lag of the last block that matched
    for (std::size_t p = lag; p + block <= out.size();) {
        const auto first = out.begin() + static_cast<std::ptrdiff_t>(p);
        if (std::all_of(first, first + block, [](int16_t s) { return s == 0; })) {
            p += block;
            continue;
        }
        const long centre = static_cast<long>(p) - track;
        const Match m = best_match(in, out, p, block, centre - slack, centre + slack);
        // A quiet stretch matches when the error is as small as the codec's
        // finest steps make it, but it could have come from any quiet
        // stretch nearby: only a block matched by its SNR moves the track.
        const bool by_snr = m.at >= 0 && m.err <= m.signal * match_ratio;
        if (by_snr || (m.at >= 0 && m.err <= quiet_error)) {
            signal += m.signal;
            noise += m.err;
            ++r.blocks;
            if (by_snr) {
                track = static_cast<long>(p) - m.at;
                lags.push_back(static_cast<std::size_t>(track));
            }
            p += block;
            continue;
        }
        // The block may straddle two frames: after a pause the frames no
        // longer start on this grid. When its second half matches, near the
        // track or anywhere up to max_lag, the frame under it starts where
        // the match, followed backwards, ends: the grid and the track move
        // there.
        const std::size_t half = block / 2;
        const long reach = std::max(slack, static_cast<long>(max_lag));
        const long centre2 = static_cast<long>(p + half) - track;
        Match h = best_match(in, out, p + half, half, centre2 - slack, centre2 + slack);
        if (!(h.at >= 0 && h.err <= h.signal * match_ratio))
            h = best_match(in, out, p + half, half, static_cast<long>(p + half) - reach, static_cast<long>(p + half));
        if (h.at >= 0 && h.err <= h.signal * match_ratio) {
            const long shift = static_cast<long>(p + half) - h.at;
            std::size_t start = p + half;
            while (start > p + 1 && static_cast<long>(start) - 1 - shift >= 0 &&
                   same_sample(out[start - 1], in[static_cast<std::size_t>(static_cast<long>(start) - 1 - shift)]))
                --start;
            if (start > p) {
                p = start;
                track = shift;
                continue;
            }
        }
        ++r.unmatched;
        p += block;
    }
    if (lags.empty() || signal <= 0) return std::nullopt;
    r.snr_db = noise <= 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
    const auto [lo, hi] = std::minmax_element(lags.begin(), lags.end());
    r.lag_min = *lo;
    r.lag_max = *hi;
    std::nth_element(lags.begin(), lags.begin() + static_cast<std::ptrdiff_t>(lags.size() / 2), lags.end());
    r.lag_median = lags[lags.size() / 2];
    return r;
}

IntervalStats interval_stats(const std::vector<double>& t) {
    IntervalStats s;
    // A single time has no interval, so all figures stay zero.
    if (t.size() < 2) return s;
    s.count = t.size() - 1;
    s.min_ms = std::numeric_limits<double>::infinity();
    double sum = 0;
    double sum2 = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double d = t[i] - t[i - 1];
        sum += d;
        sum2 += d * d;
        s.min_ms = std::min(s.min_ms, d);
        s.max_ms = std::max(s.max_ms, d);
    }
    const auto n = static_cast<double>(s.count);
    s.mean_ms = sum / n;
    // Mean of squares less square of the mean. Rounding can push this slightly below zero for
    // equal intervals, hence the clamp before the root.
    s.sd_ms = std::sqrt(std::max(0.0, sum2 / n - s.mean_ms * s.mean_ms));
    return s;
}

}  // namespace zv::talk
