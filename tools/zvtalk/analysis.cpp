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

std::optional<PathSnr> path_snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, std::size_t lag,
                                int block_slack) {
    if (in.size() < block) return std::nullopt;
    double signal = 0;
    double noise = 0;
    PathSnr r;
    const auto slack = static_cast<long>(block_slack) * static_cast<long>(block);
    for (std::size_t p = lag; p + block <= out.size(); p += block) {
        const auto first = out.begin() + static_cast<std::ptrdiff_t>(p);
        if (std::all_of(first, first + block, [](int16_t s) { return s == 0; })) continue;
        const long centre = static_cast<long>(p - lag);
        const long lo = std::max(0L, centre - slack);
        // The upper bound keeps a whole block inside `in`. Where the output runs far past the end
        // of the input, hi falls below lo and the block is left out.
        const long hi = std::min(static_cast<long>(in.size() - block), centre + slack);
        double best_err = std::numeric_limits<double>::infinity();
        long best_at = -1;
        for (long s = lo; s <= hi; ++s) {
            double err = 0;
            // Stops adding once the error reaches the best so far, since such a position can no
            // longer win.
            for (std::size_t i = 0; i < block && err < best_err; ++i) {
                const double d = static_cast<double>(out[p + i]) - in[static_cast<std::size_t>(s) + i];
                err += d * d;
            }
            if (err < best_err) {
                best_err = err;
                best_at = s;
            }
        }
        if (best_at < 0) continue;
        // The signal is the energy of the matched input, not of the output, so the noise is
        // measured against what was sent.
        for (std::size_t i = 0; i < block; ++i) {
            const double x = in[static_cast<std::size_t>(best_at) + i];
            signal += x * x;
        }
        noise += best_err;
        ++r.blocks;
    }
    if (r.blocks == 0 || signal <= 0) return std::nullopt;
    // A signal of 1000000 over a noise of 1000 gives 30 dB; no noise at all gives infinity, which
    // callers must test for before printing.
    r.snr_db = noise <= 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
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
