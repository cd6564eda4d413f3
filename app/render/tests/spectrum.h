// A pitch and purity measure for rendered tones that shares nothing with the render code: a
// long Blackman-Harris windowed FFT finds the strongest line, a golden-section search on the
// windowed spectrum refines its frequency to a small fraction of a bin, and the strongest
// line outside the carrier's main lobe gives the modulation skirt in dB below the carrier.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace spectrum {

constexpr double kPi = 3.14159265358979323846;

// In-place radix-2 FFT; the size is a power of two.
inline void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * kPi / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, ang * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The four-term Blackman-Harris window (side lobes below -92 dB, main lobe +-4 bins).
inline std::vector<double> Window(size_t n) {
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
        w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

struct Line {
    double hz = 0;        // the carrier's frequency
    double skirtDb = 0;   // strongest line outside the carrier's lobe, dB below the carrier
};

// `x` holds n = a power of two samples at `rate`.
inline Line Measure(const std::vector<double>& x, double rate) {
    const size_t n = x.size();
    const std::vector<double> w = Window(n);
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) a[i] = x[i] * w[i];
    Fft(a);
    size_t peak = 1;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    // |X(f)| of the windowed samples at any frequency (in bins), by a rotating phasor.
    auto mag = [&](double bin) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi * bin / static_cast<double>(n));
        std::complex<double> ph(1.0, 0.0), sum(0.0, 0.0);
        for (size_t i = 0; i < n; ++i) {
            sum += ph * (x[i] * w[i]);
            ph *= step;
            if ((i & 1023) == 1023) ph /= std::abs(ph);
        }
        return std::abs(sum);
    };
    double lo = static_cast<double>(peak) - 1.0, hi = static_cast<double>(peak) + 1.0;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = hi - g * (hi - lo), d = lo + g * (hi - lo);
    double fc = mag(c), fd = mag(d);
    for (int it = 0; it < 40; ++it) {
        if (fc > fd) {
            hi = d;
            d = c;
            fd = fc;
            c = hi - g * (hi - lo);
            fc = mag(c);
        } else {
            lo = c;
            c = d;
            fc = fd;
            d = lo + g * (hi - lo);
            fd = mag(d);
        }
    }
    const double bin = (lo + hi) / 2.0;
    const double carrier = mag(bin);
    double side = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
        if (std::fabs(static_cast<double>(k) - bin) > 8.0) side = std::max(side, std::abs(a[k]));
    Line line;
    line.hz = bin * rate / static_cast<double>(n);
    line.skirtDb = 20.0 * std::log10(std::max(side, 1e-300) / carrier);
    return line;
}

inline double Cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

}  // namespace spectrum
