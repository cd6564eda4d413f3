// Frame filters: weighted accumulation of a sub-pixel-shifted source, the 3 x 3 binomial field
// blend, and the in-place three-row interlace filter that removes the comb of interlaced
// fields. Per frame of the video path; stateless, any thread.
#include <algorithm>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "platform/memory.h"

using kwimaging::FloatAt;
using kwimaging::SetFloat;

// Adds weight times the source, sampled at a sub-pixel offset, to the destination and limits each
// channel to its range. The four channels are treated alike, alpha included.
HRESULT KwDibAccumulate(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                        const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int mode,
                        double weight, double xOffset, double yOffset, int pixelSize) {
    if (!dstBits || !dstBounds) return E_POINTER;
    // NaN needs its own test: std::clamp compares, each comparison with NaN is false, and NaN
    // would come back unchanged.
    weight = std::isnan(weight) ? 0.0 : std::clamp(weight, 0.0, 1.0);
    if (mode != 2 && mode != 3) return E_NOTIMPL;
    if (!srcBits || !srcBounds) return E_POINTER;
    kwimaging::RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    // An empty common area is not an error: the success code goes back and no pixel is touched.
    if (FAILED(hr) || !p.width || !p.height) return hr;
    if (mode == 2) return E_NOTIMPL;
    // Offsets become Q14 in 64 bits, since adding the column can pass 32 bits: column 131072 alone
    // is 2 to the power 31.
    const long long x0 = kwimaging::SafeTrunc(xOffset * 16384.0), y0 = kwimaging::SafeTrunc(yOffset * 16384.0);
    // The weight as 0..16384; 0.5 becomes 8192.
    const int w = kwimaging::SafeTrunc(weight * 16384.0);
    const bool isFloat = pixelSize != 4;
    for (int r = 0; r < p.height; ++r) {
        const long long sy = y0 + static_cast<long long>(r) * 16384;
        BYTE* d = p.dst + static_cast<ptrdiff_t>(r) * p.dstStride;
        for (int c = 0; c < p.width; ++c, d += p.step) {
            // Q14 source position of this pixel, counted from the prepared source's first pixel:
            // an offset of 0.25 at column 2 gives 4096 + 32768 = 36864.
            const long long sx = x0 + static_cast<long long>(c) * 16384;
            // Positions beyond 32 bits lie outside the source: a zero sample adds nothing.
            if (sx < INT32_MIN || sx > INT32_MAX || sy < INT32_MIN || sy > INT32_MAX) continue;
            BYTE sample[16];
            if (isFloat) {
                KwGetSubPixel128Safe(sample, p.src, p.width, p.height, p.srcStride, static_cast<int>(sx),
                                     static_cast<int>(sy));
                // Taken from the Q14 weight rather than the original double, so both pixel layouts
                // use the same rounded weight.
                const double wf = w * (1.0 / 16384);
                for (int k = 0; k < 4; ++k)
                    SetFloat(d, k, std::clamp(FloatAt(d, k) + FloatAt(sample, k) * wf, 0.0, 1.0));
            } else {
                KwGetSubPixel32Safe(sample, p.src, p.width, p.height, p.srcStride, static_cast<int>(sx),
                                    static_cast<int>(sy));
                // An all-zero sample would leave the destination as it is, so the arithmetic is
                // skipped.
                if (!(sample[0] | sample[1] | sample[2] | sample[3])) continue;
                // With w = 8192 a sample of 200 adds 100: 100 becomes 200, while 200 would become
                // 300 and stops at 255.
                for (int k = 0; k < 4; ++k) d[k] = static_cast<BYTE>(std::clamp(d[k] + sample[k] * w / 16384, 0, 255));
            }
        }
    }
    return S_OK;
}

// Replaces each pixel by the weighted mean of its 3 x 3 neighbourhood in the source. Source and
// destination must not share memory: rows already written would be read again as neighbours of the
// next row.
HRESULT KwDibFieldBlend(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                        const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                        int pixelSize) {
    kwimaging::RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr) || !p.width || !p.height) return hr;
    // The product of 1 2 1 with itself. The weights add up to 16, which is why the results are
    // scaled by 0.0625 or shifted right by 4.
    static constexpr int kWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 0; y < p.height; ++y) {
        BYTE* d = p.dst + static_cast<ptrdiff_t>(y) * p.dstStride;
        for (int x = 0; x < p.width; ++x, d += p.step) {
            double fs[4] = {};
            int is[4] = {};
            for (int j = -1; j <= 1; ++j) {
                // Outside neighbours repeat the edge row. In the top row, row 0 thus gets 3/4 of
                // the weight and row 1 gets 1/4; an image one row high supplies all three rows
                // itself.
                const int yy = std::clamp(y + j, 0, p.height - 1);
                for (int i = -1; i <= 1; ++i) {
                    const int xx = std::clamp(x + i, 0, p.width - 1);
                    const BYTE* s = p.src + static_cast<ptrdiff_t>(yy) * p.srcStride + static_cast<ptrdiff_t>(xx) * p.step;
                    const int wgt = kWeight[j + 1][i + 1];
                    for (int k = 0; k < 4; ++k) {
                        if (pixelSize == 4)
                            is[k] += s[k] * wgt;
                        else
                            fs[k] += FloatAt(s, k) * (wgt * 0.0625);
                    }
                }
            }
            for (int k = 0; k < 4; ++k) {
                // The sum is at most 255 * 16 = 4080, so the shifted value fits a byte; an even
                // area of 100 sums to 1600 and stays 100.
                if (pixelSize == 4)
                    d[k] = static_cast<BYTE>(is[k] >> 4);
                else
                    SetFloat(d, k, fs[k]);
            }
        }
    }
    return S_OK;
}

// Each byte becomes (above + 2 * self + below) / 4. Because the filter works in place, results
// wait in a ring of three rows until no later row needs the original.
HRESULT KwDibInterlaceFilter(void* bits, int width, int height, LONG stride, const RECT* rect, BOOL, int pixelSize) {
    if (pixelSize != 4) return E_NOTIMPL;
    const RECT bounds = {0, 0, width, height};
    int w = 0, h = 0;
    BYTE* first = nullptr;
    const HRESULT hr = KwDibPrepareSet(&w, &h, &first, bits, &bounds, stride, rect, 4);
    if (FAILED(hr) || !w || !h) return hr;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    BYTE stack[3][4096];
    BYTE* ring[3] = {};
    // Rows below 4096 bytes, at most 1023 pixels, use the stack buffers; wider ones use the heap.
    const bool onHeap = rowBytes >= 4096;
    for (int k = 0; k < 3; ++k) {
        ring[k] = onHeap ? static_cast<BYTE*>(kwimaging::AllocBlock(rowBytes)) : stack[k];
        if (!ring[k]) {
            // Reached only in the heap case, as stack rows are not null, so the rows freed here
            // all came from AllocBlock.
            for (int j = 0; j < k; ++j) kwimaging::FreeBlock(ring[j]);
            return E_OUTOFMEMORY;
        }
    }
    const auto row = [&](int y) { return first + static_cast<ptrdiff_t>(y) * stride; };
    for (int y = 0; y < h; ++y) {
        // The first and last rows stand in for their missing neighbour.
        const BYTE* above = row(y > 0 ? y - 1 : 0);
        const BYTE* self = row(y);
        const BYTE* below = row(y + 1 < h ? y + 1 : h - 1);
        BYTE* out = ring[y % 3];
        // A lone bright line is spread out: 0, 255, 0 gives 510 / 4 = 127.
        for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<BYTE>((above[i] + 2 * self[i] + below[i]) / 4);
        // Row y - 2 has been read for the last time: its filtered copy goes back.
        if (y >= 2) std::memcpy(row(y - 2), ring[(y + 1) % 3], rowBytes);
    }
    // The loop above wrote back rows up to h - 3. The last two follow here, or the only row when h
    // is 1.
    for (int y = std::max(0, h - 2); y < h; ++y) std::memcpy(row(y), ring[y % 3], rowBytes);
    if (onHeap)
        for (BYTE* b : ring) kwimaging::FreeBlock(b);
    return S_OK;
}
