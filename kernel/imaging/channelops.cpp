// Operations on one channel of every pixel of a raw buffer: set, copy between buffers, a
// caller's function on one channel or a pair, and the box down-sampling of one 8-bit channel
// that starts the channel blur. Stateless; any thread.
#include <algorithm>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

// The offset is the channel index times the channel width, a quarter of the pixel: channel 2 lies
// at byte 2 of a 4-byte pixel and at byte 8 of a 16-byte one. Values above 3 fall back to offset
// 0.
int GetByteOffsetFromChannelEnum(KWDIBCHANNEL channel, int bytesPerPixel) {
    return channel <= 3 ? static_cast<int>(channel) * (bytesPerPixel / 4) : 0;
}

// The callback receives the address of the chosen channel, not of the pixel, so it must read a
// BYTE for 4-byte pixels and a float for 16-byte ones. It changes the value in place.
HRESULT KwDibChannelInPlaceOp(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                              KWDIBCHANNEL channel, KWDIBCHANNELPROC callback, DWORD user) {
    if (!callback) return E_POINTER;
    kwimaging::RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    const int off = GetByteOffsetFromChannelEnum(channel, pixelSize);
    p.ForEach([&](BYTE* d) { callback(d + off, user); });
    return S_OK;
}

HRESULT KwDibChannelSet(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                        KWDIBCHANNEL channel, double value) {
    kwimaging::RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    const int off = GetByteOffsetFromChannelEnum(channel, pixelSize);
    if (pixelSize == 4) {
        // Truncated, then cut to the low 8 bits, as in the byte blends: 0.5 stores 127 and 1.0
        // stores 255, while values outside 0..1 wrap.
        const auto b = static_cast<BYTE>(kwimaging::SafeTrunc(255.0 * value) & 0xFF);
        p.ForEach([&](BYTE* d) { d[off] = b; });
    } else {
        // The offset already selects the channel, so the float index is 0.
        p.ForEach([&](BYTE* d) { kwimaging::SetFloat(d + off, 0, value); });
    }
    return S_OK;
}

// The two channels are chosen separately, so a callback can, for example, derive the destination's
// alpha from the source's blue. Both buffers must share one pixel size, because one value serves
// both offsets.
HRESULT KwDibChannelOp(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                       KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                       const RECT* srcRect, KWDIBCHANNEL srcChannel, int pixelSize, KWDIBCHANNELPAIRPROC callback,
                       DWORD user) {
    if (!callback) return E_POINTER;
    kwimaging::RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    const int doff = GetByteOffsetFromChannelEnum(dstChannel, pixelSize);
    const int soff = GetByteOffsetFromChannelEnum(srcChannel, pixelSize);
    p.ForEach([&](BYTE* d, const BYTE* s) { callback(d + doff, s + soff, user); });
    return S_OK;
}

HRESULT KwDibChannelCopyUnscaled(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                 KWDIBCHANNEL dstChannel, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                                 const RECT* srcRect, KWDIBCHANNEL srcChannel, int pixelSize) {
    kwimaging::RawPair p;
    const HRESULT hr = kwimaging::PreparePair(&p, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds,
                                              srcStride, srcRect, pixelSize);
    if (FAILED(hr)) return hr;
    const int doff = GetByteOffsetFromChannelEnum(dstChannel, pixelSize);
    const int soff = GetByteOffsetFromChannelEnum(srcChannel, pixelSize);
    // The width of one channel: a byte, or the four bytes of a float. The value is copied bit for
    // bit, without conversion.
    const size_t n = pixelSize == 4 ? 1 : 4;
    p.ForEach([&](BYTE* d, const BYTE* s) { std::memcpy(d + doff, s + soff, n); });
    return S_OK;
}

// Shrinks one channel into a plane of one byte per output pixel. Only the width and height of size
// matter, not its position. Apart from a null size, input it cannot handle returns S_OK with dst
// unwritten, so success does not prove that dst was filled.
HRESULT KwDibChannelBoxDownsample(const RECT* size, BYTE* dst, LONG dstStride, const void* srcBits,
                                  const RECT* srcBounds, LONG srcStride, const RECT* srcRect, KWDIBCHANNEL channel,
                                  int pixelSize) {
    if (!size) return E_POINTER;
    const long long outW = static_cast<long long>(size->right) - size->left;
    const long long outH = static_cast<long long>(size->bottom) - size->top;
    int w = 0, h = 0;
    BYTE* first = nullptr;
    // The cast only satisfies the parameter type of KwDibPrepareSet; the source is read and never
    // written here.
    if (FAILED(KwDibPrepareSet(&w, &h, &first, const_cast<void*>(srcBits), srcBounds, srcStride, srcRect,
                               pixelSize == 4 ? 4 : 16)) ||
        !w || !h || pixelSize != 4 || outW <= 0 || outH <= 0)
        return S_OK;
    // Source pixels per output pixel, with 16384 as 1.0. For a width of 10 reduced to 4, sx is
    // 40960 (2.5) and bw is 2.
    const auto sx = static_cast<long long>(static_cast<double>(w) / outW * 16384.0);
    const auto sy = static_cast<long long>(static_cast<double>(h) / outH * 16384.0);
    const long long bw = sx / 16384, bh = sy / 16384;
    // An output larger than the source has no whole block to average: nothing is written.
    if (bw < 1 || bh < 1) return S_OK;
    // Spreads the whole number of samples evenly over the fractional block. In the same example ux
    // is 20480 (1.25), so output column 1 reads source columns 2 and 3, and column 2 reads 5 and
    // 6. Column 4 is skipped.
    const long long ux = sx / bw, uy = sy / bh;
    const int off = GetByteOffsetFromChannelEnum(channel, 4);
    // Every block has the same number of samples, so one reciprocal serves the whole image.
    const double inv = 1.0 / static_cast<double>(bw * bh);
    for (long long r = 0; r < outH; ++r) {
        for (long long c = 0; c < outW; ++c) {
            long long sum = 0;
            for (long long j = 0; j < bh; ++j) {
                // The bound keeps the sample on an existing row; the column below is bounded in
                // the same way.
                const long long row = std::min<long long>((r * sy + j * uy) / 16384, h - 1);
                const BYTE* line = first + static_cast<ptrdiff_t>(row) * srcStride;
                for (long long k = 0; k < bw; ++k) {
                    const long long col = std::min<long long>((c * sx + k * ux) / 16384, w - 1);
                    sum += line[col * 4 + off];
                }
            }
            // The cast drops the fraction: samples 10, 20, 30 and 41 average 25.25 and store 25.
            dst[static_cast<ptrdiff_t>(r) * dstStride + c] = static_cast<BYTE>(static_cast<double>(sum) * inv);
        }
    }
    return S_OK;
}
