// Recursive (fourth-order, Deriche) Gaussian blur of 4-byte raw buffers: a causal and an
// anticausal recursion along every row into a float intermediate image, then along every
// column into the destination. The cost per pixel does not depend on the radius. Per frame;
// the worker choice is made once per process, thread-safely. Any thread.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "kernel/foundation/cpuinfo.h"
#include "kernel/imaging/gaussian_internal.h"
#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace kwgauss {

double SigmaForRadius(double radius) {
    const double r = std::fabs(radius) + 1.5;
    return std::sqrt(-r * r / (2 * std::log(1.0 / 255)));
}

// Models half a Gaussian as the sum of two damped cosine and sine pairs, which a fourth-order
// recursion reproduces exactly. The steps depend on their order: numerators and denominator first,
// then the scaling to unit gain, and last the edge terms, which need the scaled numerators.
Coeffs CoeffsForRadius(double radius) {
    const double sigma = SigmaForRadius(radius);
    const double a0 = 1.6803f, a1 = 3.735f, b0 = 1.783f, b1 = 1.723f, w0 = 0.6318f, w1 = 1.997f, c0 = -0.6803f,
                 c1 = -0.2598f;
    // 2.50662827463 is the square root of 2 pi, so k is the peak height of a Gaussian of unit
    // area.
    const double k = 1 / (sigma * 2.50662827463);
    const double A0 = a0 * k, A1 = a1 * k, C0 = c0 * k, C1 = c1 * k;
    const double E0 = std::exp(-b0 / sigma), E1 = std::exp(-b1 / sigma);
    const double cos0 = std::cos(w0 / sigma), sin0 = std::sin(w0 / sigma), cos1 = std::cos(w1 / sigma),
                 sin1 = std::sin(w1 / sigma);
    Coeffs c{};
    c.p[0] = A0 + C0;
    c.p[1] = E1 * (C1 * sin1 - (C0 + 2 * A0) * cos1) + E0 * (A1 * sin0 - (2 * C0 + A0) * cos0);
    c.p[2] = 2 * E0 * E1 * ((A0 + C0) * cos1 * cos0 - cos1 * A1 * sin0 - cos0 * C1 * sin1) + C0 * E0 * E0 +
             A0 * E1 * E1;
    c.p[3] = E1 * E0 * E0 * (C1 * sin1 - C0 * cos1) + E0 * E1 * E1 * (A1 * sin0 - A0 * cos0);
    c.p[4] = 0;
    // The denominator is the product of two second-order factors, one for each damped pair. Both
    // directions share it.
    c.d[1] = -2 * E1 * cos1 - 2 * E0 * cos0;
    c.d[2] = 4 * cos1 * cos0 * E0 * E1 + E1 * E1 + E0 * E0;
    c.d[3] = -2 * cos0 * E0 * E1 * E1 - 2 * cos1 * E1 * E0 * E0;
    c.d[4] = E0 * E0 * E1 * E1;
    // Removes the centre sample from the anticausal side. The causal pass already counts x[t]
    // through p[0]; without this the sum of both passes would weigh it twice.
    for (int i = 1; i < 5; ++i) c.m[i] = c.p[i] - c.d[i] * c.p[0];
    // The denominator at zero frequency. Dividing a numerator's sum by it gives the value at which
    // that recursion settles on a constant line of ones.
    const double den = 1 + c.d[1] + c.d[2] + c.d[3] + c.d[4];
    // Deriche's constants fit the continuous Gaussian; sampled at a small sigma the pair of
    // recursions gains up to 3.7% per pass (a constant 200 came out as 215 at radius 0). The
    // numerators are scaled so that a constant line comes out unchanged at every radius.
    if (std::fabs(den) > 1e-17) {
        const double gain = (c.p[0] + c.p[1] + c.p[2] + c.p[3] + c.p[4] + c.m[1] + c.m[2] + c.m[3] + c.m[4]) / den;
        if (std::isfinite(gain) && gain > 0)
            for (int i = 0; i < 5; ++i) {
                // Scaling the numerators scales the output and nothing else; scaling d as well
                // would change the shape of the decay.
                c.p[i] /= gain;
                c.m[i] /= gain;
            }
    }
    // Settled outputs of the causal (g) and anticausal (h) recursion for a constant input of 1.
    // After the scaling above they add up to 1.
    double g = 1, h = 1;
    if (std::fabs(den) > 1e-17) {
        g = (c.p[0] + c.p[1] + c.p[2] + c.p[3] + c.p[4]) / den;
        h = (c.m[0] + c.m[1] + c.m[2] + c.m[3] + c.m[4]) / den;
    }
    for (int i = 0; i < 5; ++i) {
        // Folds the endless run of edge values into one factor. Before the start, each input is
        // taken as the first value and each earlier output as g times it, so p[i] * first - d[i] *
        // g * first becomes pe[i] * first. The far end works likewise with h.
        c.pe[i] = c.p[i] - c.d[i] * g;
        c.mf[i] = c.m[i] - c.d[i] * h;
    }
    return c;
}

namespace {

// Cuts off the decaying tail of the recursion before it reaches denormal numbers, which are slow
// on many processors. A NaN fails the comparison and passes through.
double Flush(double v) {
    return std::fabs(v) < 1e-17 ? 0.0 : v;
}

}  // namespace

// Needs n of at least 1, because the first and last positions are read before the loops.
// FilterPair_Sse2 repeats these operations in this order to get the same doubles, so a change to
// the arithmetic belongs in both.
void FilterPair_Scalar(const Coeffs& c, const double* x, int n, double* plus, double* minus, double* out) {
    for (int lane = 0; lane < 2; ++lane) {
        const double first = x[lane], last = x[2 * (n - 1) + lane];
        for (int t = 0; t < n; ++t) {
            double acc = c.p[0] * x[2 * t + lane];
            // Near the start, the missing history is replaced term by term: at t = 2 the terms i =
            // 1 and 2 use real samples, while i = 3 and 4 use pe times the first value.
            for (int i = 1; i < 5; ++i)
                acc = acc + (t - i >= 0 ? c.p[i] * x[2 * (t - i) + lane] - c.d[i] * plus[2 * (t - i) + lane]
                                        : c.pe[i] * first);
            plus[2 * t + lane] = Flush(acc);
        }
        // Runs from the end because each output needs the four after it. The sum starts at zero
        // and skips x[t], which the causal pass has counted.
        for (int t = n - 1; t >= 0; --t) {
            double acc = 0;
            for (int i = 1; i < 5; ++i)
                acc = acc + (t + i < n ? c.m[i] * x[2 * (t + i) + lane] - c.d[i] * minus[2 * (t + i) + lane]
                                       : c.mf[i] * last);
            minus[2 * t + lane] = Flush(acc);
        }
        for (int t = 0; t < n; ++t) out[2 * t + lane] = plus[2 * t + lane] + minus[2 * t + lane];
    }
}

}  // namespace kwgauss

namespace {

using kwgauss::Coeffs;
using kwgauss::PairFilterFn;

// A filtered value to a byte: rounded to nearest (ties to even), limited to 0..255.
BYTE FilteredByte(double v) {
    return static_cast<BYTE>(kwimaging::ClampTrunc(std::nearbyint(v), 0, 255));
}

PairFilterFn PairFilter() {
    // A function-local static is initialised once, even when several threads arrive together;
    // later calls just read the pointer.
    static const PairFilterFn chosen = [] {
#if defined(__SSE2__)
        const DWORD cpu = KwGetCPUSupport(0xFF);
        if ((cpu & KWCPU_SSE) && (cpu & KWCPU_LEVELMASK) >= KWCPU_LEVEL_SSE2) return kwgauss::FilterPair_Sse2;
#endif
        return kwgauss::FilterPair_Scalar;
    }();
    return chosen;
}

// The blur: channels from the source channel list into the destination channel list (all
// four, or one into one). The SSE2 worker serves the four-channel form, the portable one the
// channel forms.
HRESULT Gaussian(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                 const RECT* srcBounds, LONG srcStride, const RECT* srcRect, double rx, double ry, int pixelSize,
                 const int* srcCh, const int* dstCh, int channels, PairFilterFn filter) {
    // A NaN radius has no Gaussian: every coefficient would be NaN, and so every byte written.
    if (std::isnan(rx) || std::isnan(ry)) return E_INVALIDARG;
    int w = 0, h = 0;
    BYTE *s = nullptr, *d = nullptr;
    HRESULT hr = KwDibPrepareCopy(&w, &h, &s, &d, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                  srcStride, srcRect, pixelSize == 4 ? 4 : 16);
    // An empty area ends here with the result of the preparation, before anything is allocated.
    if (FAILED(hr) || !w || !h) return hr;
    if (pixelSize != 4) return S_OK;
    BITMAPINFOHEADER* mid = nullptr;
    // The intermediate image holds floats, so the row pass is not rounded and the bytes are
    // rounded once, after the column pass.
    hr = KwDibAlloc(&mid, KWPT_RGBAFLOAT, w, h, nullptr, 0, 0);
    if (FAILED(hr)) return hr;
    float* midBits = reinterpret_cast<float*>(KwDibGetBits(mid));
    // Room for the longer of a row and a column, two lanes per position, so that both passes can
    // share the four scratch lines.
    const size_t longest = static_cast<size_t>(std::max(w, h)) * 2;
    std::vector<double> x, plus, minus, out;
    try {
        x.resize(longest);
        plus.resize(longest);
        minus.resize(longest);
        out.resize(longest);
    } catch (const std::bad_alloc&) {
        // Reported as the failure it is; the destination is untouched.
        KwDibFree(mid, 0);
        return E_OUTOFMEMORY;
    }
    const Coeffs cx = kwgauss::CoeffsForRadius(rx);
    // Row pass. The whole source area is read into the intermediate image before the first
    // destination byte is written, so within this function the two buffers may overlap.
    for (int y = 0; y < h; ++y) {
        const BYTE* row = s + static_cast<ptrdiff_t>(y) * srcStride;
        float* mrow = midBits + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        for (int k = 0; k < channels; k += 2) {
            // The filter takes two lanes at a time. With an odd channel left over, the same
            // channel fills both lanes and the second result is dropped below.
            const int c0 = srcCh[k], c1 = k + 1 < channels ? srcCh[k + 1] : srcCh[k];
            for (int t = 0; t < w; ++t) {
                x[2 * t] = row[t * 4 + c0];
                x[2 * t + 1] = row[t * 4 + c1];
            }
            filter(cx, x.data(), w, plus.data(), minus.data(), out.data());
            for (int t = 0; t < w; ++t) {
                // Channels are stored by their place k in the list, not by their byte offset in
                // the source. The column pass can then send them to other offsets through dstCh.
                mrow[t * 4 + k] = static_cast<float>(out[2 * t]);
                if (k + 1 < channels) mrow[t * 4 + k + 1] = static_cast<float>(out[2 * t + 1]);
            }
        }
    }
    const Coeffs cy = kwgauss::CoeffsForRadius(ry);
    for (int col = 0; col < w; ++col) {
        for (int k = 0; k < channels; k += 2) {
            const int k1 = k + 1 < channels ? k + 1 : k;
            for (int t = 0; t < h; ++t) {
                const float* px = midBits + (static_cast<size_t>(t) * static_cast<size_t>(w) + static_cast<size_t>(col)) * 4;
                x[2 * t] = px[k];
                x[2 * t + 1] = px[k1];
            }
            filter(cy, x.data(), h, plus.data(), minus.data(), out.data());
            for (int t = 0; t < h; ++t) {
                // The signed offset type allows a negative stride and keeps large images from
                // overflowing an int.
                BYTE* px = d + static_cast<ptrdiff_t>(t) * dstStride + static_cast<ptrdiff_t>(col) * 4;
                // Writes just the listed channels; in the one-channel forms the other three bytes
                // of a destination pixel keep their values.
                px[dstCh[k]] = FilteredByte(out[2 * t]);
                if (k + 1 < channels) px[dstCh[k + 1]] = FilteredByte(out[2 * t + 1]);
            }
        }
    }
    KwDibFree(mid, 0);
    return S_OK;
}

constexpr int kAll[4] = {0, 1, 2, 3};

}  // namespace

HRESULT KwDibGaussianBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                          const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                          double radiusX, double radiusY, int pixelSize) {
    return Gaussian(dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds, srcStride, srcRect, radiusX, radiusY,
                    pixelSize, kAll, kAll, 4, PairFilter());
}

HRESULT KwDibGaussianChannelBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                 const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                                 double radiusX, double radiusY, KWDIBCHANNEL channel, int pixelSize) {
    // One list serves as source and destination, so the channel is blurred onto its own place.
    const int ch[1] = {GetByteOffsetFromChannelEnum(channel, 4)};
    return Gaussian(dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds, srcStride, srcRect, radiusX, radiusY,
                    pixelSize, ch, ch, 1, kwgauss::FilterPair_Scalar);
}

HRESULT KwDibGaussianChannelToChannelBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                          KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds,
                                          LONG srcStride, const RECT* srcRect, KWDIBCHANNEL srcChannel,
                                          double radiusX, double radiusY, int pixelSize) {
    // Separate lists let the blurred channel land in another one, for instance alpha blurred into
    // a colour channel.
    const int sc[1] = {GetByteOffsetFromChannelEnum(srcChannel, 4)}, dc[1] = {GetByteOffsetFromChannelEnum(dstChannel, 4)};
    return Gaussian(dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds, srcStride, srcRect, radiusX, radiusY,
                    pixelSize, sc, dc, 1, kwgauss::FilterPair_Scalar);
}
