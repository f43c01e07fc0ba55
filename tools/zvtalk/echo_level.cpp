/*
 * Estimates the echo gain from the capture alone: the packets are decoded into one signal, which
 * is shortened to sums of 4 samples and compared with its own past. measure_echo settles one loop
 * delay on the stretch before processing, then lets best_lag search near it in each window and
 * turns the gain from fit into decibels. Past summed(), indices and lags count sums of 0.5 ms, so
 * they are multiplied by step before they become times.
 */
#include "echo_level.h"

#include <algorithm>
#include <cmath>

#include "mulaw_frames.h"

namespace zv::talk {
namespace {

constexpr std::size_t window = 4000;        // 500 ms
constexpr std::size_t step = 4;             // the search runs on sums of 4 samples
constexpr std::size_t min_loop = 320;       // a loop takes at least a block
constexpr std::size_t max_loop = 8000 * 3;  // and at most 3 s
constexpr std::size_t slack = 3 * block_samples;
constexpr double convergence_ms = 2000;

std::vector<double> summed(const std::vector<int16_t>& s) {
    std::vector<double> out(s.size() / step);
    for (std::size_t i = 0; i < out.size(); ++i)
        for (std::size_t j = 0; j < step; ++j) out[i] += s[i * step + j];
    return out;
}

// Normalised correlation and fit of x[from, to) on x[from - lag, to - lag).
struct Fit {
    double correlation = 0;
    double gain = 0;
};
// Needs lag <= from, or x[i - lag] would index before the start. A silent stretch leaves both
// results at 0 instead of dividing by zero.
Fit fit(const std::vector<double>& x, std::size_t from, std::size_t to, std::size_t lag) {
    double xy = 0, yy = 0, xx = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double a = x[i];
        const double b = x[i - lag];
        xy += a * b;
        yy += b * b;
        xx += a * a;
    }
    Fit f;
    if (yy > 0 && xx > 0) {
        f.correlation = xy / std::sqrt(xx * yy);
        f.gain = xy / yy;
    }
    return f;
}

// The lag in [lo, hi] (in sums) that fits x[from, to) best.
std::size_t best_lag(const std::vector<double>& x, std::size_t from, std::size_t to, std::size_t lo, std::size_t hi) {
    std::size_t best = lo;
    double best_c = -2;
    for (std::size_t lag = lo; lag <= hi && lag <= from; ++lag) {
        const double c = fit(x, from, to, lag).correlation;
        // The strict comparison keeps the shortest lag on a tie; -2 lies below any correlation, so
        // the first lag tried is taken.
        if (c > best_c) {
            best_c = c;
            best = lag;
        }
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

std::optional<EchoTrace> measure_echo(const std::vector<CapturedPacket>& packets, double processing_from_ms) {
    if (packets.size() < 2) return std::nullopt;
    std::vector<int16_t> c;
    for (const CapturedPacket& p : packets) {
        Block b;
        Payload payload;
        std::copy(p.payload.begin(), p.payload.end(), payload.begin());
        if (!decode_payload(payload, &b)) return std::nullopt;
        c.insert(c.end(), b.begin(), b.end());
    }
    // Packet k carries samples from k * 320 on; its time fixes the clock.
    const double t0 = packets.front().t_ms;
    auto ms_of = [&](std::size_t sample) { return t0 + static_cast<double>(sample) / 8.0; };
    auto sample_of = [&](double ms) {
        return static_cast<std::size_t>(std::clamp((ms - t0) * 8.0, 0.0, static_cast<double>(c.size())));
    };
    const std::vector<double> x = summed(c);

    // The loop delay, over what came before the processing.
    const std::size_t plain_end = processing_from_ms > 0 ? sample_of(processing_from_ms) / step : x.size();
    const std::size_t lo = min_loop / step;
    const std::size_t hi = max_loop / step;
    // The fit starts at hi so that even the longest lag has history; with one window on top, 6000
    // + 1000 sums, at least 3.5 s of unprocessed capture are needed.
    if (plain_end < hi + window / step) return std::nullopt;
    const std::size_t loop = best_lag(x, hi, plain_end, lo, hi);
    if (fit(x, hi, plain_end, loop).correlation < 0.2) return std::nullopt;

    EchoTrace trace;
    trace.loop_ms = static_cast<double>(loop * step) / 8.0;
    trace.processing_from_ms = processing_from_ms;
    std::vector<double> before, after;
    const std::size_t w = window / step;
    const std::size_t s = slack / step;
    // Starting at loop + s or later keeps the longest lag inside the signal. A loop of 400 sums is
    // searched from 160 to 640, which is 80 to 320 ms.
    for (std::size_t from = std::max(hi, loop + s); from + w <= x.size(); from += w) {
        const std::size_t lag = best_lag(x, from, from + w, loop > s ? loop - s : 1, loop + s);
        const Fit f = fit(x, from, from + w, lag);
        // The floor of 1e-4 avoids log10(0) and limits the level to -80 dB at the lowest.
        const double level = 20 * std::log10(std::max(std::fabs(f.gain), 1e-4));
        const double t = ms_of((from + w / 2) * step);
        trace.points.push_back({t, level});
        // Windows that straddle the switch-on, or start within 2 s after it, are plotted but enter
        // neither median.
        if (processing_from_ms <= 0 || ms_of((from + w) * step) <= processing_from_ms)
            before.push_back(level);
        else if (ms_of(from * step) >= processing_from_ms + convergence_ms)
            after.push_back(level);
    }
    if (before.empty()) return std::nullopt;
    trace.without_db = median(before);
    if (!after.empty()) trace.with_db = median(after);
    return trace;
}

}  // namespace zv::talk
