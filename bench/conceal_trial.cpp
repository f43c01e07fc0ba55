// Concealment as a listener hears it: speech handed to the shipped library
// with zv_insert_frame_seq at a 40 ms pace, some frames never handed over
// (random loss at 5, 10 and 20 %, and bursts of 2-3 frames), concealment on,
// played on the realtime backend into a WAV file, then read back.
//
// On every lost frame whose neighbours came out in place, the trial compares
// what was played with the frame that was lost, and with silence in its
// place:
// - the log-spectral distance to the lost frame (Hann window, bins 25 Hz to
//   3975 Hz, powers floored at what a 1-LSB white noise gives), for the
//   first, second and third frame of a loss;
// - the largest sample-to-sample step at each splice (the two samples
//   either side of the frame boundary), against the 99th percentile of the
//   speech's own steps; and the largest step anywhere from the splice into
//   the loss to 10 ms past the splice out of it.
//
//   conceal_trial [speech file | synthetic] [seconds of speech] [seed]
//
// The default speech is the bundled sample; "synthetic" is the tools'
// speech-like signal (partials over a wandering 140 Hz pitch, noise between
// syllables), smoother than the sample, on which a click stands out more.
// CONCEAL_TRIAL_DEBUG=1 lists each loss's pitch and every step beyond 1.2
// times the largest of its source on stderr.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_io.h"
#include "mulaw_frames.h"
#include "speech_signal.h"
#include "zuvaVud.h"
#include "zuvaVud_counters.h"
#include "zuvaVud_ext.h"

namespace {

using zv::talk::Block;
using zv::talk::block_samples;
using zv::talk::Payload;
constexpr int n_block = static_cast<int>(block_samples);

std::vector<int16_t> read_all(const std::string& path) {
    zv::tool::AudioSource source(path);
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(4096);
    while (const size_t n = source.read(chunk)) out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    return out;
}

// A loss pattern over n frames: true = never handed over. The first frames
// (the pre-roll and the concealer's history) and the last are kept.
std::vector<bool> random_loss(int n, double pct, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 100);
    std::vector<bool> lost(static_cast<std::size_t>(n), false);
    for (int k = 8; k < n - 3; ++k) lost[static_cast<std::size_t>(k)] = u(rng) < pct;
    return lost;
}

// Bursts of 2 or 3 frames, about one a second, apart by at least 3 frames.
std::vector<bool> burst_loss(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> gap(15, 35);
    std::uniform_int_distribution<int> len(2, 3);
    std::vector<bool> lost(static_cast<std::size_t>(n), false);
    for (int k = 8 + gap(rng); k < n - 6; k += gap(rng)) {
        const int l = len(rng);
        for (int i = 0; i < l; ++i) lost[static_cast<std::size_t>(k + i)] = true;
        k += l;
    }
    return lost;
}

// Log power spectrum of one frame, Hann window, bins 1..159.
std::vector<double> log_spectrum(const int16_t* x) {
    static const std::vector<double> window = [] {
        std::vector<double> w(block_samples);
        for (int i = 0; i < n_block; ++i)
            w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / n_block);
        return w;
    }();
    double w2 = 0;
    for (const double w : window) w2 += w * w;
    const double floor = w2;  // E|X|^2 of white noise of variance 1
    std::vector<double> out;
    for (int k = 1; k < n_block / 2; ++k) {
        double re = 0;
        double im = 0;
        for (int i = 0; i < n_block; ++i) {
            const double a = 2 * std::numbers::pi * k * i / n_block;
            const double v = window[static_cast<std::size_t>(i)] * x[i];
            re += v * std::cos(a);
            im -= v * std::sin(a);
        }
        out.push_back(10 * std::log10(re * re + im * im + floor));
    }
    return out;
}

double lsd(const int16_t* a, const int16_t* b) {
    const std::vector<double> la = log_spectrum(a);
    const std::vector<double> lb = log_spectrum(b);
    double sum = 0;
    for (std::size_t i = 0; i < la.size(); ++i) sum += (la[i] - lb[i]) * (la[i] - lb[i]);
    return std::sqrt(sum / static_cast<double>(la.size()));
}

double rms(const int16_t* x) {
    double e = 0;
    for (int i = 0; i < n_block; ++i) e += static_cast<double>(x[i]) * x[i];
    return std::sqrt(e / n_block);
}

// The largest |x[n] - x[n-1]| for n in [from, to).
int max_step(const std::vector<int16_t>& x, long from, long to) {
    int best = 0;
    for (long n = std::max(1L, from); n < std::min<long>(to, static_cast<long>(x.size())); ++n)
        best = std::max(best, std::abs(x[static_cast<std::size_t>(n)] - x[static_cast<std::size_t>(n - 1)]));
    return best;
}

// Where frame k's untouched middle (the splices change at most the first
// 80 and the last 30 samples) is found in the output, searching outwards
// from `expected`; -1 when nowhere within `reach`.
long locate(const std::vector<int16_t>& y, const Block& frame, long expected, long reach) {
    constexpr int from = 96;
    constexpr int to = 288;
    auto matches = [&](long at) {
        if (at < 0 || at + n_block > static_cast<long>(y.size())) return false;
        return std::equal(frame.begin() + from, frame.begin() + to, y.begin() + at + from);
    };
    for (long d = 0; d <= reach; ++d) {
        if (matches(expected + d)) return expected + d;
        if (d > 0 && matches(expected - d)) return expected - d;
    }
    return -1;
}

// The period that x repeats at `at`: the lag in [lo, hi] at which the
// stretch [at, at + len) best matches the one a lag earlier (least error).
int repeat_period(const std::vector<int16_t>& x, long at, int len, int lo, int hi) {
    int best = lo;
    double best_err = 1e300;
    for (int lag = lo; lag <= hi; ++lag) {
        double err = 0;
        for (int i = 0; i < len; ++i) {
            const double d =
                static_cast<double>(x[static_cast<std::size_t>(at + i)]) - x[static_cast<std::size_t>(at + i - lag)];
            err += d * d;
        }
        if (err < best_err) {
            best_err = err;
            best = lag;
        }
    }
    return best;
}

// The speech's pitch period just before `at`: the lag of the highest
// normalised autocorrelation of the last 20 ms, 2.5 to 20 ms.
int speech_period(const std::vector<int16_t>& x, long at) {
    constexpr int len = 160;
    int best = 0;
    double best_c = -2;
    for (int lag = 20; lag <= 160; ++lag) {
        double c = 0, e1 = 0, e2 = 0;
        for (int i = 0; i < len; ++i) {
            const double a = x[static_cast<std::size_t>(at - len + i)];
            const double b = x[static_cast<std::size_t>(at - len + i - lag)];
            c += a * b;
            e1 += a * a;
            e2 += b * b;
        }
        const double r = e1 * e2 > 0 ? c / std::sqrt(e1 * e2) : 0;
        if (r > best_c) {
            best_c = r;
            best = lag;
        }
    }
    return best;
}

struct Figures {
    std::string name;
    int frames = 0;
    int lost = 0;
    int gaps = 0;                                             // runs of lost frames
    int gaps_in_place = 0;                                    // whose neighbours came out in place, evaluated
    std::vector<double> lsd_conceal[3], lsd_silent[3];        // by place in the loss: 1st, 2nd, 3rd+
    std::vector<double> splice_conceal, splice_silent;        // step / p99, both splices of each gap
    std::vector<double> region_conceal;                       // largest step over the loss and 10 ms after / p99
    std::vector<double> region_vs_source;                     // the same over the largest step of what it is made from
    int pitch_same = 0, pitch_multiple = 0, pitch_other = 0;  // the period repeated against the speech's
    zv_counters counters{};
};

double mean(const std::vector<double>& v) {
    if (v.empty()) return std::nan("");
    double s = 0;
    for (const double x : v) s += x;
    return s / static_cast<double>(v.size());
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(
        std::min<double>(static_cast<double>(v.size()) - 1, q * static_cast<double>(v.size())))];
}

double share_above(const std::vector<double>& v, double limit) {
    if (v.empty()) return std::nan("");
    return 100.0 * static_cast<double>(std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; })) /
           static_cast<double>(v.size());
}

Figures run(const std::string& name, const std::vector<Payload>& payloads, const std::vector<Block>& decoded,
            const std::vector<bool>& lost, double p99, const std::string& out_path) {
    Figures f;
    f.name = name;
    f.frames = static_cast<int>(payloads.size());
    ::setenv("ZV_SOUND_PLAY_FILE", out_path.c_str(), 1);
    zv_reset_counters();
    zv_set_play_concealment(1);
    if (MAUD_startPlay() != 0) {
        std::fprintf(stderr, "conceal_trial: play does not start\n");
        std::exit(1);
    }
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        if (!lost[k]) zv_insert_frame_seq(payloads[k].data(), block_samples, static_cast<unsigned>(k + 1));
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    // Played out once the queue runs dry: the engine pauses.
    zv_counters c{};
    zv_get_counters_ex(&c, sizeof c);
    const uint64_t pauses = c.play_pauses;
    for (int i = 0; i < 250 && c.play_pauses == pauses; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zv_get_counters_ex(&c, sizeof c);
    }
    MAUD_stopPlay();
    zv_set_play_concealment(0);
    zv_get_counters_ex(&f.counters, sizeof f.counters);

    const std::vector<int16_t> y = read_all(out_path);
    std::vector<long> at(payloads.size(), -1);
    long last_at = -1;
    std::size_t last_k = 0;
    for (std::size_t k = 0; k < payloads.size(); ++k) {
        if (lost[k]) continue;
        if (last_at < 0) {
            // The first frame with sound, searched for everywhere.
            if (rms(decoded[k].data()) < 300) continue;
            at[k] = locate(y, decoded[k], 0, static_cast<long>(y.size()));
        } else {
            at[k] = locate(y, decoded[k], last_at + static_cast<long>(k - last_k) * n_block, 12 * n_block);
        }
        if (at[k] >= 0) {
            last_at = at[k];
            last_k = k;
        }
    }
    const std::vector<int16_t> x = [&] {
        std::vector<int16_t> v;
        for (const Block& b : decoded) v.insert(v.end(), b.begin(), b.end());
        return v;
    }();
    for (std::size_t k = 1; k < payloads.size(); ++k) {
        if (!lost[k]) continue;
        ++f.lost;
        if (lost[k - 1]) continue;
        std::size_t end = k;
        while (end < payloads.size() && lost[end]) ++end;
        ++f.gaps;
        const long before = at[k - 1];
        const long after = end < payloads.size() ? at[end] : -1;
        const auto lost_n = static_cast<long>(end - k);
        if (before < 0 || after < 0 || after - before != (lost_n + 1) * n_block) continue;
        ++f.gaps_in_place;
        // Silence in place of the loss, for the same figures.
        std::vector<int16_t> silent(x);
        std::fill(silent.begin() + static_cast<long>(k) * n_block, silent.begin() + static_cast<long>(end) * n_block,
                  0);
        const int16_t zero[block_samples] = {};
        for (std::size_t j = k; j < end; ++j) {
            const int16_t* orig = decoded[j].data();
            if (rms(orig) < 100) continue;  // a pause in the speech
            const int16_t* played = y.data() + before + static_cast<long>(j - k + 1) * n_block;
            const std::size_t place = std::min<std::size_t>(j - k, 2);
            f.lsd_conceal[place].push_back(lsd(played, orig));
            f.lsd_silent[place].push_back(lsd(zero, orig));
        }
        const long in_y = before + n_block;
        const long out_y = after;
        const long in_x = static_cast<long>(k) * n_block;
        const long out_x = static_cast<long>(end) * n_block;
        for (const auto& [yb, xb] : {std::pair{in_y, in_x}, std::pair{out_y, out_x}}) {
            f.splice_conceal.push_back(max_step(y, yb - 1, yb + 2) / p99);
            f.splice_silent.push_back(max_step(silent, xb - 1, xb + 2) / p99);
        }
        const int region = max_step(y, in_y - 1, out_y + 80);
        f.region_conceal.push_back(region / p99);
        // What the loss is made from: the 48.75 ms before it, and the first
        // 10 ms of the frame after it.
        const int source = std::max(max_step(x, in_x - 390, in_x), max_step(x, out_x, out_x + 80));
        f.region_vs_source.push_back(source > 0 ? static_cast<double>(region) / source : 0);
        if (std::getenv("CONCEAL_TRIAL_DEBUG") && source > 0 && region > 1.2 * source) {
            long where = in_y;
            for (long n = in_y - 1; n < out_y + 80; ++n)
                if (std::abs(y[static_cast<std::size_t>(n)] - y[static_cast<std::size_t>(n - 1)]) == region) where = n;
            std::fprintf(stderr, "step at gap %zu (%ld lost): %d = %.2f x source, at %ld samples after the splice in\n",
                         k, lost_n, region, static_cast<double>(region) / source, where - in_y);
        }
        // The period repeated over the first 10 ms of the loss (past the
        // overlap at its start), against the speech's own period there.
        if (rms(decoded[k - 1].data()) >= 300) {
            const int repeated = repeat_period(y, in_y + 32, 48, 40, 120);
            const int own = speech_period(x, in_x);
            const double r = static_cast<double>(repeated) / own;
            const double nearest = std::round(r);
            if (std::abs(r - 1) <= 0.05)
                ++f.pitch_same;
            else if (nearest >= 2 && std::abs(r - nearest) <= 0.05 * nearest)
                ++f.pitch_multiple;
            else
                ++f.pitch_other;
            if (std::getenv("CONCEAL_TRIAL_DEBUG"))
                std::fprintf(stderr, "gap at %zu: repeated %d own %d lsd1 %.1f\n", k, repeated, own,
                             rms(decoded[k].data()) >= 100 ? lsd(y.data() + in_y, decoded[k].data()) : -1.0);
        }
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string speech = argc > 1 ? argv[1] : ZV_SPEECH_SAMPLE;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 16;
    const auto seed = static_cast<uint32_t>(argc > 3 ? std::atoi(argv[3]) : 1);
    ::setenv("ZV_SOUND_BACKEND", "realtime", 1);
    const char* tmp = std::getenv("TMPDIR");
    const std::string out_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/conceal_trial.wav";

    // The speech, looped to the length asked, as the peer would send it.
    const std::vector<int16_t> once = speech == "synthetic"
                                          ? zv::speech_like_signal(static_cast<std::size_t>(seconds * 8000), seed)
                                          : read_all(speech);
    if (once.size() < block_samples) {
        std::fprintf(stderr, "conceal_trial: %s holds no audio\n", speech.c_str());
        return 2;
    }
    const auto frames = static_cast<std::size_t>(seconds * 25);
    std::vector<Payload> payloads(frames);
    std::vector<Block> decoded(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        Block b;
        for (std::size_t i = 0; i < block_samples; ++i) b[i] = once[(k * block_samples + i) % once.size()];
        zv::talk::encode_block(b, &payloads[k]);
        zv::talk::decode_payload(payloads[k], &decoded[k]);
    }
    // The speech's own steps, over its frames with sound.
    std::vector<double> steps;
    for (std::size_t k = 0; k < frames; ++k) {
        if (rms(decoded[k].data()) < 100) continue;
        for (int i = 1; i < n_block; ++i)
            steps.push_back(
                std::abs(decoded[k][static_cast<std::size_t>(i)] - decoded[k][static_cast<std::size_t>(i - 1)]));
    }
    const double p99 = quantile(steps, 0.99);
    std::printf(
        "conceal_trial: %s looped to %.0f s (%zu frames), seed %u; speech steps: p99 %.0f, largest %.0f "
        "(%.2f x p99)\n",
        speech.c_str(), seconds, frames, seed, p99, quantile(steps, 1.0), quantile(steps, 1.0) / p99);

    const auto n = static_cast<int>(frames);
    const std::pair<std::string, std::vector<bool>> conditions[] = {
        {"random 5 %", random_loss(n, 5, seed)},
        {"random 10 %", random_loss(n, 10, seed + 1)},
        {"random 20 %", random_loss(n, 20, seed + 2)},
        {"bursts 2-3", burst_loss(n, seed + 3)},
    };
    std::printf("\n%-12s %5s %9s %11s | %-23s | %-23s | %-23s | %-30s | %-23s | %s\n", "loss", "lost", "gaps", "copies",
                "LSD 1st: conc / silent", "LSD 2nd: conc / silent", "LSD 3rd: conc / silent",
                "splice/p99 med,max: conc | sil", "splice>p99: conc | sil", "region/p99 med,max");
    for (const auto& [name, lost] : conditions) {
        const Figures f = run(name, payloads, decoded, lost, p99, out_path);
        const uint64_t gap_turns = f.counters.play_frames_concealed -
                                   std::min(f.counters.play_frames_concealed, f.counters.play_frames_doubled);
        std::string lsd_text[3];
        for (int p = 0; p < 3; ++p) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%5.1f / %5.1f dB (%3zu)", mean(f.lsd_conceal[p]), mean(f.lsd_silent[p]),
                          f.lsd_conceal[p].size());
            lsd_text[p] = buf;
        }
        std::printf(
            "%-12s %5d %4d/%-4d %5llu+%-5llu | %-23s | %-23s | %-23s | %4.2f,%5.2f | %4.2f,%5.2f        | "
            "%5.1f %% | %5.1f %%       | %4.2f,%5.2f\n",
            name.c_str(), f.lost, f.gaps_in_place, f.gaps, static_cast<unsigned long long>(gap_turns),
            static_cast<unsigned long long>(f.counters.play_frames_concealed - gap_turns), lsd_text[0].c_str(),
            lsd_text[1].c_str(), lsd_text[2].c_str(), quantile(f.splice_conceal, 0.5), quantile(f.splice_conceal, 1.0),
            quantile(f.splice_silent, 0.5), quantile(f.splice_silent, 1.0), share_above(f.splice_conceal, 1.0),
            share_above(f.splice_silent, 1.0), quantile(f.region_conceal, 0.5), quantile(f.region_conceal, 1.0));
        std::printf(
            "%-12s region over its source's largest step: median %.2f, largest %.2f, %d of %zu above 1.2; "
            "period repeated: %d as the speech's, %d a multiple, %d other\n",
            "", quantile(f.region_vs_source, 0.5), quantile(f.region_vs_source, 1.0),
            static_cast<int>(
                std::count_if(f.region_vs_source.begin(), f.region_vs_source.end(), [](double v) { return v > 1.2; })),
            f.region_vs_source.size(), f.pitch_same, f.pitch_multiple, f.pitch_other);
        std::fflush(stdout);
    }
    std::printf(
        "\nlost: frames never handed over; gaps: evaluated / all runs of lost frames (a run is evaluated when\n"
        "the frames either side came out in place); copies: concealment frames in gaps + second copies;\n"
        "LSD: mean log-spectral distance to the lost frame (frames with sound; count in brackets);\n"
        "splice: largest step across a splice over the speech's 99th percentile step; region: over the\n"
        "whole loss and 10 ms after it.\n");
    std::remove(out_path.c_str());
    return 0;
}
