// resample_bench: the two resamplers the tools could convert to 8000 Hz
// with, at the quality a voice path needs (flat to 3.4 kHz, aliases at least
// 90 dB down), measured for quality on tones and for speed on audio.
//
//   resample_bench                 quality, and speed on 10 min of 48 kHz audio in memory
//   resample_bench FILE.wav        speed on FILE as the tools read it (libsndfile, mixed to mono)
#include <samplerate.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_io.h"

namespace {

constexpr double out_rate = 8000;
constexpr size_t chunk = 4096;

// One streaming converter, fed chunk by chunk as the tools feed it.
struct Converter {
    std::string name;
    std::function<void(const float *in, size_t n, bool last, std::vector<float> *out)> process;
};

Converter make_soxr(double in_rate) {
    std::shared_ptr<soxr> s(zv::tool::make_resampler(in_rate, nullptr), soxr_delete);
    return {"libsoxr (16-bit, passband 3.5 kHz)", [s](const float *in, size_t n, bool last, std::vector<float> *out) {
                std::vector<float> buf(n / 4 + 1024);
                size_t used = 0, made = 0;
                soxr_process(s.get(), in, n, &used, buf.data(), buf.size(), &made);
                out->insert(out->end(), buf.begin(), buf.begin() + static_cast<long>(made));
                if (last) {
                    do {
                        soxr_process(s.get(), nullptr, 0, nullptr, buf.data(), buf.size(), &made);
                        out->insert(out->end(), buf.begin(), buf.begin() + static_cast<long>(made));
                    } while (made > 0);
                }
            }};
}

Converter make_src(double in_rate, int quality, const char *name) {
    int err = 0;
    std::shared_ptr<SRC_STATE> s(src_new(quality, 1, &err), src_delete);
    const double ratio = out_rate / in_rate;
    return {name, [s, ratio](const float *in, size_t n, bool last, std::vector<float> *out) {
                std::vector<float> buf(static_cast<size_t>(static_cast<double>(n) * ratio) + 1024);
                size_t pos = 0;
                for (;;) {
                    SRC_DATA d{};
                    d.data_in = in + pos;
                    d.input_frames = static_cast<long>(n - pos);
                    d.data_out = buf.data();
                    d.output_frames = static_cast<long>(buf.size());
                    d.src_ratio = ratio;
                    d.end_of_input = last ? 1 : 0;
                    src_process(s.get(), &d);
                    pos += static_cast<size_t>(d.input_frames_used);
                    out->insert(out->end(), buf.begin(), buf.begin() + d.output_frames_gen);
                    // Without more input, stop once it is used; at the end, once nothing more comes.
                    if (pos >= n && (!last || d.output_frames_gen == 0)) break;
                }
            }};
}

std::vector<Converter> converters(double in_rate) {
    return {make_soxr(in_rate), make_src(in_rate, SRC_SINC_FASTEST, "libsamplerate SINC_FASTEST"),
            make_src(in_rate, SRC_SINC_MEDIUM_QUALITY, "libsamplerate SINC_MEDIUM_QUALITY")};
}

std::vector<float> run(Converter &c, const std::vector<float> &in) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(static_cast<double>(in.size()) * out_rate / 48000.0) + 4096);
    for (size_t at = 0; at < in.size(); at += chunk) {
        const size_t n = std::min(chunk, in.size() - at);
        c.process(in.data() + at, n, at + n >= in.size(), &out);
    }
    return out;
}

double rms(const std::vector<float> &v, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Gain in dB of a tone of f Hz through the converter, measured mid-stream.
double tone_gain_db(double in_rate, int which, double f) {
    std::vector<float> in(static_cast<size_t>(in_rate * 2));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f * static_cast<double>(i) / in_rate));
    Converter c = converters(in_rate)[static_cast<size_t>(which)];
    const std::vector<float> out = run(c, in);
    const double level = rms(out, out.size() / 4, out.size() * 3 / 4);
    return 20 * std::log10(std::max(level, 1e-12) / (0.5 / std::sqrt(2.0)));
}

void quality(double in_rate) {
    std::printf("quality at %.0f Hz -> 8000 Hz\n", in_rate);
    std::printf("%-38s %12s %12s %14s\n", "resampler", "gain 300 Hz", "gain 3.4 kHz", "worst alias");
    const size_t count = converters(in_rate).size();
    for (size_t k = 0; k < count; ++k) {
        const int w = static_cast<int>(k);
        double worst = -300;
        // Tones above the new Nyquist frequency fold back into the band.
        for (double f = 4100; f < in_rate / 2; f += f < 6000 ? 100 : 1000)
            worst = std::max(worst, tone_gain_db(in_rate, w, f));
        std::printf("%-38s %9.3f dB %9.3f dB %11.1f dB\n", converters(in_rate)[k].name.c_str(),
                    tone_gain_db(in_rate, w, 300), tone_gain_db(in_rate, w, 3400), worst);
    }
}

void speed_in_memory(double in_rate, double seconds) {
    std::vector<float> in(static_cast<size_t>(in_rate * seconds));
    uint32_t x = 1;
    for (size_t i = 0; i < in.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        in[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / in_rate) +
                                   0.1 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5));
    }
    std::printf("speed on %.0f s of %.0f Hz mono in memory\n", seconds, in_rate);
    for (Converter &c : converters(in_rate)) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<float> out = run(c, in);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-38s %8.3f s  (%6.0fx real time, %zu samples out)\n", c.name.c_str(), took, seconds / took,
                    out.size());
    }
}

// The file as the tools read it: float frames, channels averaged, chunk by chunk.
void speed_on_file(const char *path) {
    SF_INFO info{};
    SNDFILE *probe = sf_open(path, SFM_READ, &info);
    if (!probe) {
        std::fprintf(stderr, "resample_bench: cannot read %s: %s\n", path, sf_strerror(nullptr));
        return;
    }
    sf_close(probe);
    std::printf("speed on %s: %.0f s, %d Hz, %d channels (read, mixed down, resampled)\n", path,
                static_cast<double>(info.frames) / info.samplerate, info.samplerate, info.channels);
    const size_t count = converters(info.samplerate).size();
    for (size_t k = 0; k < count; ++k) {
        Converter c = converters(info.samplerate)[k];
        SNDFILE *f = sf_open(path, SFM_READ, &info);
        const auto channels = static_cast<size_t>(info.channels);
        std::vector<float> frames(chunk * channels), mono(chunk), out;
        size_t produced = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            const sf_count_t got = sf_readf_float(f, frames.data(), static_cast<sf_count_t>(chunk));
            for (sf_count_t i = 0; i < got; ++i) {
                float sum = 0;
                for (size_t ch = 0; ch < channels; ++ch) sum += frames[static_cast<size_t>(i) * channels + ch];
                mono[static_cast<size_t>(i)] = sum / static_cast<float>(channels);
            }
            out.clear();
            c.process(mono.data(), static_cast<size_t>(std::max<sf_count_t>(got, 0)), got <= 0, &out);
            produced += out.size();
            if (got <= 0) break;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sf_close(f);
        std::printf("%-38s %8.2f s  (%zu samples out)\n", c.name.c_str(), took, produced);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        speed_on_file(argv[1]);
        return 0;
    }
    quality(48000);
    quality(44100);
    speed_in_memory(48000, 600);
    return 0;
}
