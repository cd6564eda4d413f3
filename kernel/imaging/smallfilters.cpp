// Small-neighbourhood raw-buffer filters: the 3 x 3 binomial blur, a 3 x 3 integer convolution,
// pixelation by block averages, and the one-channel blur by reduction and bilinear enlargement.
// Per frame; nothing is allocated but the channel blur's small reduced picture. Any thread.
#include <algorithm>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "platform/memory.h"

using kwimaging::FloatAt;
using kwimaging::SetFloat;

namespace {

// Runs fn(out pixel, nine neighbours in row order) over a prepared pair, repeating the
// rectangle's edge pixels: nothing outside the clipped source rectangle is read.
template <class Fn>
void ForEach3x3(const kwimaging::RawPair& p, Fn fn) {
    // With no rows or columns the callback is not reached, and neither clamp ever sees an upper
    // bound of -1. Pixels are written while later neighbourhoods are still to be read, so a buffer
    // shared by source and destination would feed filtered values back in.
    for (int r = 0; r < p.height; ++r) {
        const BYTE* rows[3];
        // The three row starts are found once per output row. In row 0 they are rows 0, 0 and 1,
        // so the top row counts twice.
        for (int j = 0; j < 3; ++j)
            rows[j] = p.src + static_cast<ptrdiff_t>(std::clamp(r + j - 1, 0, p.height - 1)) * p.srcStride;
        BYTE* d = p.dst + static_cast<ptrdiff_t>(r) * p.dstStride;
        for (int c = 0; c < p.width; ++c, d += p.step) {
            const BYTE* n[9];
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    n[j * 3 + i] = rows[j] + static_cast<ptrdiff_t>(std::clamp(c + i - 1, 0, p.width - 1)) * p.step;
            // n[4] is the pixel itself, n[0] its upper left neighbour and n[8] its lower right
            // one.
            fn(d, n);
        }
    }
}

constexpr int kBinomial[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};

}  // namespace

HRESULT KwDibBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                  const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize) {
    kwimaging::RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    ForEach3x3(p, [pixelSize](BYTE* d, const BYTE* const* n) {
        // All four channels are filtered alike.
        for (int k = 0; k < 4; ++k) {
            if (pixelSize == 4) {
                int s = 0;
                for (int i = 0; i < 9; ++i) s += n[i][k] * kBinomial[i];
                // The largest sum is 255 x 16 = 4080, which shifts back to 255, so no clamp is
                // needed. A lone centre value of 160 becomes 640 >> 4 = 40.
                d[k] = static_cast<BYTE>(s >> 4);
            } else {
                double s = 0;
                for (int i = 0; i < 9; ++i) s += FloatAt(n[i], k) * static_cast<double>(kBinomial[i]);
                SetFloat(d, k, s * 0.0625);
            }
        }
    });
    return S_OK;
}

HRESULT KwDib3x3Convolution(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                            const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                            int pixelSize, const LONG* kernel, LONG divisor) {
    // The kernel and divisor are checked before the buffers are looked at, so a zero divisor never
    // reaches the divisions below.
    if (!kernel) return E_POINTER;
    if (divisor == 0) return E_INVALIDARG;
    kwimaging::RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    // Used by the float path only, with the divisor already folded in. The byte path keeps the
    // integer weights and divides once at the end, which avoids rounding per weight.
    float w[9];
    for (int i = 0; i < 9; ++i) w[i] = static_cast<float>(static_cast<double>(kernel[i]) / divisor);
    ForEach3x3(p, [&](BYTE* d, const BYTE* const* n) {
        for (int k = 0; k < 4; ++k) {
            if (pixelSize == 4) {
                // 64-bit sums: caller weights of any size cannot overflow.
                long long s = 0;
                for (int i = 0; i < 9; ++i) s += static_cast<long long>(n[i][k]) * kernel[i];
                // Kernels may hold negative weights, so the quotient is clamped before the cast: a
                // sum of -300 over 9 is -33 and becomes 0 instead of wrapping.
                d[k] = static_cast<BYTE>(std::clamp<long long>(s / divisor, 0, 255));
            } else {
                double s = 0;
                for (int i = 0; i < 9; ++i) s += static_cast<double>(w[i]) * FloatAt(n[i], k);
                // Rounded to float first, then held to 0 to 1, so float results outside that range
                // are cut off.
                SetFloat(d, k, std::clamp(static_cast<double>(static_cast<float>(s)), 0.0, 1.0));
            }
        }
    });
    return S_OK;
}

HRESULT KwPixelate(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                   const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize) {
    kwimaging::RawOne s, d;
    // The const is cast away to suit PrepareOne, which also prepares the destination; this
    // function only reads through s.
    HRESULT hr = kwimaging::PrepareOne(&s, const_cast<void*>(srcBits), srcBounds, srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    hr = kwimaging::PrepareOne(&d, dstBits, dstBounds, dstStride, dstRect, pixelSize);
    // An empty rectangle on either side ends here with the success code and nothing written. It
    // also keeps zero out of the divisions below.
    if (FAILED(hr) || !s.width || !s.height || !d.width || !d.height) return hr;
    // Enlarging is refused, so a step is at least one source pixel.
    if (d.width > s.width || d.height > s.height) return E_INVALIDARG;
    // Q14 distance between block starts. Ten source columns over four outputs give 40960, so the
    // blocks start at columns 0, 2, 5 and 7.
    const auto xStep = static_cast<long long>(static_cast<double>(s.width) / d.width * 16384.0);
    const auto yStep = static_cast<long long>(static_cast<double>(s.height) / d.height * 16384.0);
    // A block is the whole part of the step, so neighbouring blocks do not overlap. In the example
    // above it is 2 wide, and columns 4 and 9 enter no average.
    const long long bw = std::max(1LL, xStep / 16384), bh = std::max(1LL, yStep / 16384);
    const double inv = 1.0 / static_cast<double>(bw * bh);
    for (long long j = 0; j < d.height; ++j) {
        const long long sy = j * yStep / 16384;
        BYTE* out = d.first + static_cast<ptrdiff_t>(j) * d.stride;
        for (long long i = 0; i < d.width; ++i, out += d.step) {
            const long long sx = i * xStep / 16384;
            long long isum[4] = {};
            double fsum[4] = {};
            // The extra tests against the source size stop reads at the rectangle's edge.
            for (long long y = sy; y < sy + bh && y < s.height; ++y) {
                const BYTE* row = s.first + static_cast<ptrdiff_t>(y) * s.stride;
                for (long long x = sx; x < sx + bw && x < s.width; ++x) {
                    const BYTE* px = row + static_cast<ptrdiff_t>(x) * s.step;
                    for (int k = 0; k < 4; ++k) {
                        if (pixelSize == 4)
                            isum[k] += px[k];
                        else
                            fsum[k] += FloatAt(px, k);
                    }
                }
            }
            // Divides by the nominal block area through inv. Bytes lose their fraction in the
            // cast.
            for (int k = 0; k < 4; ++k) {
                if (pixelSize == 4)
                    out[k] = static_cast<BYTE>(static_cast<double>(isum[k]) * inv);
                else
                    SetFloat(out, k, fsum[k] * inv);
            }
        }
    }
    return S_OK;
}

HRESULT KwDibChannelBlur(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                         KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                         const RECT* srcRect, KWDIBCHANNEL srcChannel, int pixelSize, double amount) {
    kwimaging::RawPair p;
    HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds, srcStride,
                                        srcRect, pixelSize);
    if (FAILED(hr) || !p.width || !p.height) return hr;
    const double f = 1.0 - amount;
    // The reduced size shrinks as amount grows: 0.75 on 100 pixels leaves 25. At least 2 is kept,
    // so that the enlargement has two samples to interpolate between.
    const int w2 = std::max(2, kwimaging::SafeTrunc(p.width * f)), h2 = std::max(2, kwimaging::SafeTrunc(p.height * f));
    // The destination rectangle as its own buffer: its first pixel is its origin.
    const RECT area = {0, 0, p.width, p.height};
    // Fills the whole rectangle with constants, because the loop below writes one channel only.
    // This happens before the source is read, so source and destination must not share pixels.
    hr = KwDibSetUnscaled(p.dst, &area, p.dstStride, nullptr, pixelSize, 0.0, 0.0, 0.0, 1.0);
    if (FAILED(hr)) return hr;
    // Float pixels are only filled; reductions that would enlarge (no whole block) are refused.
    if (pixelSize != 4 || (w2 == p.width && h2 == p.height) || w2 > p.width || h2 > p.height) return S_OK;
    // One byte per reduced pixel, rows packed without padding. From here on there is no early
    // return, so the single FreeBlock at the end is enough.
    auto* small = static_cast<BYTE*>(kwimaging::AllocBlock(static_cast<SIZE_T>(w2) * static_cast<SIZE_T>(h2)));
    if (!small) return E_OUTOFMEMORY;
    const RECT size = {0, 0, w2, h2};
    const RECT srcArea = {0, 0, p.width, p.height};
    // Reduces srcChannel to the small one-channel picture, with w2 as its stride to match the
    // packed rows.
    KwDibChannelBoxDownsample(&size, small, w2, p.src, &srcArea, p.srcStride, nullptr, srcChannel, 4);
    // Spreads the w2 - 1 gaps between samples over the full width. For 25 samples and 100 pixels
    // the step is 3932; the last pixel sits at 99 x 3932 = 389268, between samples 23 and 24.
    const long long xUp = (static_cast<long long>(w2) * 16384 - 16384) / p.width;
    const long long yUp = (static_cast<long long>(h2) * 16384 - 16384) / p.height;
    const int off = GetByteOffsetFromChannelEnum(dstChannel, 4);
    for (int y = 0; y < p.height; ++y) {
        const long long py = y * yUp;
        const int r = static_cast<int>(py / 16384), fy = static_cast<int>(py % 16384);
        // Keeps the lower neighbour inside the small picture.
        const int r1 = std::min(r + 1, h2 - 1);
        BYTE* d = p.dst + static_cast<ptrdiff_t>(y) * p.dstStride;
        for (int x = 0; x < p.width; ++x, d += 4) {
            const long long px = x * xUp;
            const int c = static_cast<int>(px / 16384), fx = static_cast<int>(px % 16384);
            const int c1 = std::min(c + 1, w2 - 1);
            // Bilinear weights in Q14, each rounded down. Their sum is at most 16384, so the
            // shifted result fits a byte.
            const int w11 = fx * fy / 16384, w01 = (16384 - fx) * fy / 16384, w10 = (16384 - fy) * fx / 16384,
                      w00 = (16384 - fx) * (16384 - fy) / 16384;
            // Takes the column first, then the row.
            const auto at = [&](int cc, int rr) { return small[rr * w2 + cc]; };
            d[off] = static_cast<BYTE>((w11 * at(c1, r1) + w01 * at(c, r1) + w10 * at(c1, r) + w00 * at(c, r)) >> 14);
        }
    }
    kwimaging::FreeBlock(small);
    return S_OK;
}
