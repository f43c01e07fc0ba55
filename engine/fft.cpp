#include "fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace zv {

Fft::Fft(std::size_t n) : n_(n), twiddle_(n / 2), reversed_(n) {
    for (std::size_t k = 0; k < n / 2; ++k) {
        const double a = -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddle_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed_[i] = r;
    }
}

void Fft::transform(std::complex<float>* x, bool inverse) const {
    for (std::size_t i = 0; i < n_; ++i)
        if (i < reversed_[i]) std::swap(x[i], x[reversed_[i]]);
    for (std::size_t half = 1; half < n_; half *= 2) {
        const std::size_t stride = n_ / (2 * half);
        for (std::size_t start = 0; start < n_; start += 2 * half) {
            for (std::size_t j = 0; j < half; ++j) {
                std::complex<float> w = twiddle_[j * stride];
                if (inverse) w = std::conj(w);
                const std::complex<float> t = multiply(w, x[start + j + half]);
                x[start + j + half] = x[start + j] - t;
                x[start + j] += t;
            }
        }
    }
}

void Fft::inverse(std::complex<float>* x) const {
    transform(x, true);
    const float scale = 1.0f / static_cast<float>(n_);
    for (std::size_t i = 0; i < n_; ++i) x[i] *= scale;
}

}  // namespace zv
