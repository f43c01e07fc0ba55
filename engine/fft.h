// fft.h - complex fast Fourier transform of a power-of-two length, for the
// echo canceller's block filters. Tables are made once; the transforms
// allocate nothing.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace zv {

// The product written out: std::complex's operator* checks for infinities on
// every call unless the build relaxes floating point.
inline std::complex<float> multiply(std::complex<float> a, std::complex<float> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

class Fft {
public:
    explicit Fft(std::size_t n);  // n a power of two, at least 2
    std::size_t size() const { return n_; }
    // In place; forward has no scaling, inverse divides by n.
    void forward(std::complex<float>* x) const { transform(x, false); }
    void inverse(std::complex<float>* x) const;

private:
    void transform(std::complex<float>* x, bool inverse) const;
    std::size_t n_;
    std::vector<std::complex<float>> twiddle_;  // exp(-2 pi i k / n), k < n / 2
    std::vector<std::size_t> reversed_;         // bit-reversed index of each index
};

}  // namespace zv
