// Signal helpers of the media reader (see readersignal.h). Integer parts are taken by
// truncation toward zero, which is what the reference's truncating rounding mode gave for the
// non-negative positions these walks use.
#include "app/render/readersignal.h"

#include <cmath>

// Designs the low-pass for a rate change, interpolates float frames at fractional positions and
// crossfades two buffers. Both interpolators give Walk a lambda for one sample; Walk alone owns
// the position, so they differ only in the neighbours they read.
int32_t Reader_DesignAntiAlias(double ratio, tKWIIR_FILTER* coefficients) {
    tKWIIR_DESIGN d{};
    d.type = KWIIR_LOWPASS;
    d.prototype = KWIIR_BUTTERWORTH;
    d.order = 8;
    // The ratio must be above 0. Ratios 0.5 and 2 both give 0.225, so the cutoff never exceeds
    // 0.45.
    d.cutoff = ratio < 1.0 ? 0.45 * ratio : 0.45 / ratio;
    d.gainDb = 0.0;
    return KwIIR_Design(&d, coefficients);
}

namespace {

template <typename Fn>
void Walk(float* out, const float* in, int32_t frames, int32_t channels, double position, double step, Fn sample) {
    if (channels != 1 && channels != 2) return;
    for (int32_t k = 0; k < frames; ++k) {
        const auto i = static_cast<int64_t>(position);
        const double t = position - static_cast<double>(i);
        for (int32_t c = 0; c < channels; ++c) out[k * channels + c] = sample(in, i, t, c, channels);
        // The position is a running sum and is not handed back, so the caller works out where its
        // next block starts.
        position += step;
    }
}

}  // namespace

void Reader_InterpolateLinear(float* out, const float* in, int32_t frames, int32_t channels, double position,
                              double step) {
    Walk(out, in, frames, channels, position, step, [](const float* s, int64_t i, double t, int c, int ch) {
        const float a = s[i * ch + c];
        // Returning before in[i + 1] is read lets a walk end exactly on the last frame.
        if (t == 0.0) return a;
        return static_cast<float>(a + (s[(i + 1) * ch + c] - a) * t);
    });
}

void Reader_InterpolateCubic(float* out, const float* in, int32_t frames, int32_t channels, double position,
                             double step) {
    Walk(out, in, frames, channels, position, step, [](const float* s, int64_t i, double t, int c, int ch) {
        // At whole positions the weights would be 1/6, 4/6, 1/6 and 0, which smooth the signal;
        // the copy passes it unchanged and needs no neighbours.
        if (t == 0.0) return s[i * ch + c];
        const double u = 1.0 - t, t2 = t * t, t3 = t2 * t;
        // The four weights sum to 1; at t = 0.5 they are 1/48, 23/48, 23/48 and 1/48.
        const double wm1 = u * u * u / 6.0;
        const double w0 = (4.0 - 6.0 * t2 + 3.0 * t3) / 6.0;
        const double w1 = (1.0 + 3.0 * t + 3.0 * t2 - 3.0 * t3) / 6.0;
        const double w2 = t3 / 6.0;
        return static_cast<float>(wm1 * s[(i - 1) * ch + c] + w0 * s[i * ch + c] + w1 * s[(i + 1) * ch + c] +
                                  w2 * s[(i + 2) * ch + c]);
    });
}

void Reader_EqualPowerCrossfade(float* out, const float* a, const float* b, int64_t offset, int64_t total,
                                int64_t fadeLength, int32_t frames, int32_t layout) {
    if ((layout != 1 && layout != 2) || total <= 0) return;
    const double w = static_cast<double>(fadeLength) / static_cast<double>(total);
    // A fade of 200 in a total of 1000 runs from 0.4 to 0.6. A fade of 0 makes both 0.5, a hard
    // cut.
    const double lo = 0.5 - w / 2.0, hi = 0.5 + w / 2.0;
    for (int32_t i = 0; i < frames; ++i) {
        // The + 1 makes the last frame of the total reach exactly 1, so it is pure b even when the
        // fade fills the whole length.
        const double f = static_cast<double>(offset + i + 1) / static_cast<double>(total);
        double ga = 1.0, gb = 0.0;
        if (f >= hi) {
            ga = 0.0;
            gb = 1.0;
        } else if (f > lo && w > 0.0) {
            const double x = (f - lo) / w;
            ga = std::sqrt(1.0 - x);
            gb = std::sqrt(x);
        }
        for (int32_t c = 0; c < layout; ++c) {
            const int64_t k = static_cast<int64_t>(i) * layout + c;
            out[k] = static_cast<float>(ga * a[k] + gb * b[k]);
        }
    }
}
