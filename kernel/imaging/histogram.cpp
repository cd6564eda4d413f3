// Tone measurement and equalization of DIBs of the direct-colour types: per-channel, colour-sum
// and luminance histograms, per-channel statistics, and equalization by a luminance-driven
// table (64-bit images). Per call; stateless, any thread.
#include <algorithm>
#include <new>
#include <vector>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// Raw channel values at the width of their type, not scaled to a common range: red is 0..31 in a
// 555 pixel and 0..65535 in a 64-bit one. They index the histograms directly.
struct Fields {
    DWORD r, g, b, a;
};

// The channel values of pixel x of a row, by type.
Fields Read(KWPIXELTYPE type, const BYTE* row, LONG x) {
    DWORD v = 0;
    switch (type) {
        case KWPT_RGB555:
            // Two bytes are copied into a zeroed 32-bit value, and memcpy avoids any demand on the
            // row's alignment. The pixel 0x7C00 then reads as red 31, green 0, blue 0.
            std::memcpy(&v, row + x * 2, 2);
            return {(v >> 10) & 31, (v >> 5) & 31, v & 31, (v >> 15) & 1};
        case KWPT_RGB565:
            std::memcpy(&v, row + x * 2, 2);
            return {(v >> 11) & 31, (v >> 5) & 63, v & 31, 0};
        case KWPT_RGB24: {
            const BYTE* p = row + x * 3;
            return {p[2], p[1], p[0], 0};
        }
        case KWPT_RGB101010:
            std::memcpy(&v, row + x * 4, 4);
            return {(v >> 20) & 1023, (v >> 10) & 1023, v & 1023, v >> 30};
        case KWPT_RGBA64: {
            WORD w[4];
            std::memcpy(w, row + x * 8, 8);
            return {w[2], w[1], w[0], w[3]};
        }
        default: {
            const BYTE* p = row + x * 4;
            return {p[2], p[1], p[0], p[3]};
        }
    }
}

// A clipped view of an image. ForEach does no bounds checks, so r must already lie inside the
// image when an Area is built.
struct Area {
    KWPIXELTYPE type;
    BYTE* bits;
    LONG stride;
    RECT r;
    LONG height;
    template <class Fn>
    void ForEach(Fn fn) const {
        for (LONG y = r.top; y < r.bottom; ++y) {
            const BYTE* row = kwimaging::RowOf(bits, stride, height, y);
            for (LONG x = r.left; x < r.right; ++x) fn(row, x);
        }
    }
};

// Widths in the order red, green, blue, alpha; false for a type without a layout.
bool Widths(KWPIXELTYPE type, int* w) {
    BYTE ch[4];
    if (!KwGetPixelBitsPerChannel(type, ch)) return false;
    // The layout call reports blue first, so red and blue change places here to match the order of
    // Fields.
    w[0] = ch[2];
    w[1] = ch[1];
    w[2] = ch[0];
    w[3] = ch[3];
    return true;
}

// Number of histogram entries for a channel width: 5 bits give 32, and an absent channel of 0 bits
// still gives 1.
size_t Length(int width) {
    return size_t{1} << width;
}

}  // namespace

// Each output array is optional, and each must have as many entries as its channel has values;
// colourSum and luminance are sized by the red channel.
HRESULT KwDibHistogram(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride, DWORD* red,
                       DWORD* green, DWORD* blue, DWORD* alpha, DWORD* colourSum, DWORD* luminance) {
    const KWPIXELTYPE type = KwGetPixelType(header);
    if (type < KWPT_PAL4 || type > KWPT_RGBAFLOAT) return E_NOTIMPL;
    int w[4];
    if (!Widths(type, w)) return E_INVALIDARG;
    DWORD* hist[4] = {red, green, blue, alpha};
    // Cleared before the narrower type check below, so a palette or float image that gets this far
    // returns E_NOTIMPL with its channel histograms zeroed.
    for (int c = 0; c < 4; ++c)
        if (hist[c]) std::fill_n(hist[c], Length(w[c]), 0u);
    if (luminance) std::fill_n(luminance, Length(w[0]), 0u);
    if (type < KWPT_RGB555 || type > KWPT_RGBA64) return E_NOTIMPL;
    if (!kwimaging::HeaderUsable(header)) return E_INVALIDARG;
    const RECT whole = {0, 0, header->biWidth, header->biHeight};
    RECT r = rect ? *rect : whole;
    // A rectangle wholly outside the image is a success with nothing counted.
    if (!IntersectRect(&r, &r, &whole)) return S_OK;
    const Area area = {type, KwDibResolveBits(header, bits), KwDibGetStride(header, stride), r, header->biHeight};
    area.ForEach([&](const BYTE* row, LONG x) {
        const Fields f = Read(type, row, x);
        const DWORD v[4] = {f.r, f.g, f.b, f.a};
        for (int c = 0; c < 4; ++c)
            if (hist[c] && w[c]) ++hist[c][v[c]];
    });
    // Added up from the finished channel histograms, not from the pixels, so a channel whose array
    // was not passed contributes nothing.
    if (colourSum) {
        const size_t n = Length(w[0]);
        for (size_t i = 0; i < n; ++i) {
            // Green has 64 levels in a 565 image but red and blue have 32, so two neighbouring
            // green entries fold into one: levels 10 and 11 both count in entry 5.
            const DWORD g = !green ? 0 : type == KWPT_RGB565 ? green[2 * i] + green[2 * i + 1] : green[i];
            colourSum[i] = (red ? red[i] : 0) + g + (blue ? blue[i] : 0);
        }
    }
    if (luminance && (type == KWPT_RGBA32 || type == KWPT_DEEP32 || type == KWPT_RGBA64)) {
        area.ForEach([&](const BYTE* row, LONG x) {
            const Fields f = Read(type, row, x);
            // Luminance is the plain truncated mean of the three colours, so pure red at 255
            // counts in entry 85. A mean cannot exceed the largest channel value, which keeps the
            // index in range.
            ++luminance[(f.r + f.g + f.b) / 3];
        });
    }
    return S_OK;
}

// Fills twelve floats: minimum, maximum and mean for red, then green, blue and alpha, each scaled
// to 0..1.
HRESULT KwDibStats(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride, float* stats) {
    int w[4];
    if (!stats || !Widths(KwGetPixelType(header), w)) return E_INVALIDARG;
    std::vector<DWORD> h[4];
    try {
        for (int c = 0; c < 4; ++c) h[c].assign(Length(w[c]), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr =
        KwDibHistogram(header, bits, rect, stride, h[0].data(), h[1].data(), h[2].data(), h[3].data(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    for (int c = 0; c < 4; ++c) {
        float mn = 0, mx = 0, mean = 0;
        unsigned long long total = 0;
        const size_t n = Length(w[c]);
        // A channel the type lacks (one entry, nothing counted) stays zero.
        for (size_t i = 0; n > 1 && i < n; ++i) {
            const DWORD k = h[c][i];
            if (!k) continue;
            // Dividing by n - 1 makes the top level exactly 1, so channels of different widths
            // compare directly.
            const float v = static_cast<float>(static_cast<double>(i) / static_cast<double>(n - 1));
            // Levels rise through the loop, so the first non-empty one is the minimum and the last
            // one seen is the maximum.
            mx = v;
            if (!total) mn = v;
            mean += static_cast<float>(k) * v;
            total += k;
        }
        if (total) mean /= static_cast<float>(total);
        stats[c * 3] = mn;
        stats[c * 3 + 1] = mx;
        stats[c * 3 + 2] = mean;
    }
    return S_OK;
}

// Builds a luminance histogram, turns its running sum into a tone table and lets KwDibLUT apply
// it. That last step accepts 64-bit images alone; other types come back with its error.
HRESULT KwDibEqualize(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride) {
    int w[4];
    if (!Widths(KwGetPixelType(header), w) || !w[0]) return E_NOTIMPL;
    // Without a rectangle the whole image is equalized.
    const RECT whole = {0, 0, header->biWidth, header->biHeight};
    const RECT r = rect ? *rect : whole;
    // Widened before subtracting, so extreme rectangle edges cannot overflow. An empty or inverted
    // side normally ends at the check below.
    const long long area = (static_cast<long long>(r.bottom) - r.top) * (static_cast<long long>(r.right) - r.left);
    if (area < 1) return S_OK;
    std::vector<DWORD> lum;
    std::vector<WORD> table;
    try {
        lum.assign(Length(w[0]), 0);
        table.assign(Length(w[0]), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = KwDibHistogram(header, bits, rect, stride, nullptr, nullptr, nullptr, nullptr, nullptr, lum.data());
    if (FAILED(hr)) return hr;
    const long long scale = w[0] <= 8 ? 256 : 65536;
    long long s = 0;
    for (size_t i = 0; i < lum.size(); ++i) {
        s += lum[i];
        // The + 1 keeps the quotient below scale while the sum is at most the area, so it fits a
        // WORD. With an area of 3 and all 3 pixels counted, 3 * 65536 / 4 gives 49152.
        table[i] = static_cast<WORD>(s * scale / (area + 1));
    }
    return KwDibLUT(header, bits, rect, stride, table.data(), 2);
}

// Multiplies the three colours of a pixel by one common factor, table value over luminance, which
// keeps their ratios and so the hue until a channel overflows. The unnamed last argument is
// ignored.
HRESULT KwDibLUT(BITMAPINFOHEADER* header, void* bits, const RECT* rect, LONG stride, const WORD* table, DWORD) {
    const KWPIXELTYPE type = KwGetPixelType(header);
    if (type < KWPT_PAL4 || type > KWPT_RGBAFLOAT) return E_NOTIMPL;
    int w[4];
    if (!Widths(type, w)) return E_NOTIMPL;
    if (!kwimaging::HeaderUsable(header)) return E_INVALIDARG;
    const RECT whole = {0, 0, header->biWidth, header->biHeight};
    RECT r = rect ? *rect : whole;
    if (!IntersectRect(&r, &r, &whole)) return S_OK;
    if (type != KWPT_RGBA64) return E_NOTIMPL;
    if (!table) return E_POINTER;
    BYTE* base = KwDibResolveBits(header, bits);
    const LONG s = KwDibGetStride(header, stride);
    constexpr unsigned long long kMax = 65535;
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* px = kwimaging::RowOf(base, s, header->biHeight, y) + static_cast<ptrdiff_t>(r.left) * 8;
        for (LONG x = r.left; x < r.right; ++x, px += 8) {
            WORD c[3];
            // Six of the eight bytes are read and later written back, so alpha stays as it was.
            std::memcpy(c, px, 6);
            // The + 1 keeps the divisor above zero for black, whose channels then stay 0.
            const unsigned long long l = (static_cast<unsigned long long>(c[0]) + c[1] + c[2]) / 3 + 1;
            // A white pixel's index lies one past the table: the last entry serves it.
            const unsigned long long g = table[std::min<unsigned long long>(l, 65535)];
            unsigned long long q[3] = {g * c[0] / l, g * c[1] / l, g * c[2] / l};
            // Three full channels hold 196605 in total. A larger sum cannot be spread without
            // loss, so the pixel becomes white.
            if (q[0] + q[1] + q[2] > 3 * kMax) {
                q[0] = q[1] = q[2] = kMax;
            } else {
                // An overflowing channel is cut to the maximum and half its excess goes to each of
                // the others, which keeps the brightness at the cost of saturation. An odd excess
                // loses one unit to the integer division.
                if (q[2] > kMax) {
                    const unsigned long long e = (q[2] - kMax) / 2;
                    q[1] += e;
                    q[0] += e;
                    q[2] = kMax;
                }
                if (q[1] > kMax) {
                    const unsigned long long e = (q[1] - kMax) / 2;
                    q[2] += e;
                    q[0] += e;
                    q[1] = kMax;
                    // The share just received can push this channel over the limit again; its
                    // surplus moves to q[0], which is examined last.
                    if (q[2] > kMax) {
                        q[0] += q[2] - kMax;
                        q[2] = kMax;
                    }
                }
                if (q[0] > kMax) {
                    // With channels 30000, 0, 0 the luminance is 10001. A table value of 40000
                    // gives q[0] = 119988, an excess of 54453, so the other two receive 27226 each
                    // and q[0] becomes 65535.
                    const unsigned long long e = (q[0] - kMax) / 2;
                    q[2] += e;
                    q[1] += e;
                    q[0] = kMax;
                    if (q[2] > kMax) {
                        q[1] += q[2] - kMax;
                        q[2] = kMax;
                    }
                    if (q[1] > kMax) {
                        q[2] += q[1] - kMax;
                        q[1] = kMax;
                    }
                }
            }
            // Whatever the spreading left above a word is cut to the word's range.
            for (int k = 0; k < 3; ++k) c[k] = static_cast<WORD>(std::min(q[k], kMax));
            std::memcpy(px, c, 6);
        }
    }
    return S_OK;
}
