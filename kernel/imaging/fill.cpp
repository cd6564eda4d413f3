// The small whole-image operations: fills, the row flip, single-pixel reads and writes, and the
// fade of a rectangle towards a colour with sub-pixel edges. Once per call; any thread.
#include <cmath>
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace {

// Single pixels travel at 16 bits a channel with the exact byte widening.
constexpr DWORD kPixelFlags = 19;

// Both ends belong to the range.
bool AnyType(KWPIXELTYPE t) {
    return t >= 16 && t <= 32;
}

// The pixel at image column x of a row, as the engine addresses it.
void PlaceDst(tKWDIBXCHGPARAMS& x, BYTE* row, LONG col, int bits) {
    // Column 5 at 4 bits starts at bit 20, so byte 2, bit 4. The 64-bit product keeps wide rows
    // from overflowing.
    const long long at = static_cast<long long>(col) * bits;
    x.pDst = row + at / 8;
    x.nDstBit = static_cast<LONG>(at % 8);
}

// The rectangle clipped to the image; false when nothing is left.
bool Clip(const BITMAPINFOHEADER* h, const RECT* rect, RECT* out) {
    const RECT whole = {0, 0, h->biWidth, h->biHeight};
    *out = rect ? *rect : whole;
    // On an empty intersection IntersectRect also clears out, so the caller gets an empty
    // rectangle along with false.
    return IntersectRect(out, out, &whole) != FALSE;
}


}  // namespace

// Converts the colour once to a working pixel and lets the exchange engine write it to each pixel
// of the clipped rectangle, so one loop serves each supported format. A rectangle wholly outside
// the image returns S_OK.
HRESULT KwDibSet(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, float red, float green, float blue,
                 float alpha, DWORD flags) {
    if (!dib) return E_POINTER;
    const KWPIXELTYPE t = KwGetPixelType(dib);
    if (!AnyType(t) || !kwimaging::HeaderUsable(dib)) return E_NOTIMPL;
    BYTE* b = KwDibResolveBits(dib, bits);
    const LONG s = KwDibGetStride(dib, stride);
    RECT r = {};
    // Q14 edges lose their fraction and no partial coverage is applied: 0.5 to 2.5 fills pixels 0
    // and 1. KwDibFadeToColor is the one that weights edges.
    if (rect && (flags & KWDIB_SUBPIXELRECTS))
        r = {rect->left / KWQ14_ONE, rect->top / KWQ14_ONE, rect->right / KWQ14_ONE, rect->bottom / KWQ14_ONE};
    else if (rect)
        r = *rect;
    if (!Clip(dib, rect ? &r : nullptr, &r)) return S_OK;
    // Must outlive the write loops, because x.pInverseMap points at its map.
    kwimaging::OperationQuantizer q;
    if (const HRESULT hr = q.For(dib); FAILED(hr)) return hr;
    tKWDIBXCHGPARAMS x;
    // Only the writers are used, so source and destination type are the same. The rectangle flag
    // has done its work above and is removed before the engine sees the flags.
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(t), static_cast<int>(t), flags & ~KWDIB_SUBPIXELRECTS, &x,
                                         nullptr)))
        return E_NOTIMPL;
    x.pInverseMap = q.map;
    // Working pixels run blue, green, red, alpha, while the parameters start with red.
    const float colour[4] = {blue, green, red, alpha};
    tKWXCHGPIXEL px = {};
    // The engine decides the form of the working pixel: words, where 1.0 is 65535, or bytes packed
    // at the start of c.
    if (x.dwFlags & KWXCHG_GENERIC) {
        for (int c = 0; c < 4; ++c) px.c[c] = static_cast<WORD>(kwimaging::ClampTrunc(colour[c] * 65535.0, 0, 65535));
    } else {
        BYTE* p8 = reinterpret_cast<BYTE*>(px.c);
        for (int c = 0; c < 4; ++c) p8[c] = kwimaging::UnitToByte(colour[c]);
    }
    // pfnWrite4 takes all its pixels from these slots. Filled once, they serve the whole fill,
    // since nothing is read in between.
    for (auto& slot : x.aPixel) slot = px;
    const int bpp = kwimaging::BitsPerPixel(t);
    const LONG w = r.right - r.left;
    for (LONG y = r.bottom - 1; y >= r.top; --y) {
        PlaceDst(x, kwimaging::RowOf(b, s, dib->biHeight, y), r.left, bpp);
        // Width 7 is one group of four and three single writes.
        for (LONG i = 0; i < w / 4; ++i) x.pfnWrite4(&x);
        for (LONG i = 0; i < w % 4; ++i) x.pfnWritePixel(&x);
    }
    return S_OK;
}

// Tests colour before reading it; all other checks are left to KwDibSet.
HRESULT KwDibFillRect(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, const KWDIBPIXEL* colour,
                      DWORD flags) {
    if (!colour) return E_POINTER;
    return KwDibSet(dib, bits, rect, stride, colour->red, colour->green, colour->blue, colour->alpha, flags);
}

HRESULT KwDibFillRectChannel(BITMAPINFOHEADER*, void*, const RECT*, LONG, const KWDIBPIXEL*, DWORD, DWORD) {
    return E_NOTIMPL;
}

// Mirrors the rectangle's rows top to bottom. The rectangle chooses which rows take part; its left
// and right edges do not limit the copy. With flipRows false nothing changes and S_OK is returned.
HRESULT KwDibFlip(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, DWORD, BOOL flipRows) {
    if (!dib) return E_POINTER;
    const KWPIXELTYPE t = KwGetPixelType(dib);
    if (t < 23 || t > 32 || t == KWPT_RGB101010 || t == KWPT_RGBAFLOAT || !kwimaging::HeaderUsable(dib))
        return E_NOTIMPL;
    RECT r;
    if (!Clip(dib, rect, &r) || !flipRows) return S_OK;
    const LONG h = r.bottom - r.top;
    if (h < 2) return S_OK;
    const LONG s = KwDibGetStride(dib, stride);
    // A stride may be negative, while the copy length has to be its size without the sign.
    const size_t rowBytes = static_cast<size_t>(s < 0 ? -s : s);
    // Rows can be wider than any stack allows: the scratch row comes from the heap.
    auto* scratch = static_cast<BYTE*>(kwimaging::AllocBlock(rowBytes));
    if (!scratch) return E_OUTOFMEMORY;
    // The rectangle's rows swap end for end, whole rows at a time.
    BYTE* b = KwDibResolveBits(dib, bits);
    // Half the rows are enough, as each pass settles two: with 5 rows, 0 swaps with 4 and 1 with
    // 3, and row 2 stays.
    for (LONG i = 0; i < h / 2; ++i) {
        BYTE* a = kwimaging::RowOf(b, s, dib->biHeight, r.top + i);
        BYTE* z = kwimaging::RowOf(b, s, dib->biHeight, r.bottom - 1 - i);
        std::memcpy(scratch, a, rowBytes);
        std::memcpy(a, z, rowBytes);
        std::memcpy(z, scratch, rowBytes);
    }
    kwimaging::FreeBlock(scratch);
    return S_OK;
}

// Reads one pixel through the exchange engine and returns it in the engine's working form. A
// position outside the image gives E_NOTIMPL here, where KwDibSetPixel gives E_INVALIDARG.
HRESULT KwDibGetPixel(BITMAPINFOHEADER* dib, void* bits, LONG stride, int x, int y, tKWXCHGPIXEL* out) {
    if (!dib || !out) return E_POINTER;
    const KWPIXELTYPE t = KwGetPixelType(dib);
    if (!AnyType(t) || !kwimaging::HeaderUsable(dib) || x < 0 || y < 0 || x >= dib->biWidth || y >= dib->biHeight)
        return E_NOTIMPL;
    tKWDIBXCHGPARAMS e;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(t), static_cast<int>(t), kPixelFlags, &e, nullptr)))
        return E_NOTIMPL;
    const long long at = static_cast<long long>(x) * kwimaging::BitsPerPixel(t);
    e.pSrc = kwimaging::RowOf(KwDibResolveBits(dib, bits), KwDibGetStride(dib, stride), dib->biHeight, y) + at / 8;
    e.nSrcBit = static_cast<LONG>(at % 8);
    // Kept in a variable because the engine reads the colours through a pointer during
    // pfnReadPixel.
    kwimaging::ColourTable table;
    e.pSrcColors = table.LaidOut(dib);
    e.pfnReadPixel(&e);
    *out = e.aPixel[0];
    return S_OK;
}

// The counterpart of KwDibGetPixel, taking the pixel in the same working form, since both pass
// kPixelFlags to the engine.
HRESULT KwDibSetPixel(BITMAPINFOHEADER* dib, void* bits, LONG stride, int x, int y, const tKWXCHGPIXEL* pixel) {
    if (!dib || !pixel) return E_POINTER;
    const KWPIXELTYPE t = KwGetPixelType(dib);
    if (!AnyType(t) || !kwimaging::HeaderUsable(dib)) return E_NOTIMPL;
    if (x < 0 || y < 0 || x >= dib->biWidth || y >= dib->biHeight) return E_INVALIDARG;
    // A palette index comes from the palette's own quantizer, so it always names an entry.
    kwimaging::OperationQuantizer q;
    if (const HRESULT hr = q.For(dib); FAILED(hr)) return hr;
    tKWDIBXCHGPARAMS e;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(t), static_cast<int>(t), kPixelFlags, &e, nullptr)))
        return E_NOTIMPL;
    e.pInverseMap = q.map;
    PlaceDst(e, kwimaging::RowOf(KwDibResolveBits(dib, bits), KwDibGetStride(dib, stride), dib->biHeight, y), x,
             kwimaging::BitsPerPixel(t));
    // A single write takes its pixel from the first slot.
    e.aPixel[0] = *pixel;
    e.pfnWritePixel(&e);
    return S_OK;
}

namespace {

// Rounds a Q14 edge up for q >= 0: 16384 gives 1 and 16385 gives 2. The sum just fits: the largest
// extent KwDibFadeToColor admits, 131071 * 16384, plus 16383 is exactly INT32_MAX.
LONG CeilPx(LONG q) {
    return (q + KWQ14_ONE - 1) / KWQ14_ONE;
}

// Coverage of the first and last touched pixel of a Q14 span (lo >= 0); a single pixel has
// the span's own width.
struct Edge {
    // Pixel indices, both inclusive, and their coverage, where KWQ14_ONE means fully covered.
    LONG first, last, coverFirst, coverLast;
    // Needs 0 <= lo < hi. For 8192 to 40960 (0.5 to 2.5) it gives first 0, last 2 and a coverage
    // of 8192, one half, at each end.
    Edge(LONG lo, LONG hi)
        : first(lo / KWQ14_ONE),
          last(CeilPx(hi) - 1),
          coverFirst(lo % KWQ14_ONE ? KWQ14_ONE - lo % KWQ14_ONE : KWQ14_ONE),
          coverLast(hi % KWQ14_ONE ? hi % KWQ14_ONE : KWQ14_ONE) {
        // Both edges cut the same pixel: 4096 to 12288 covers 8192 of it.
        if (first == last) coverFirst = hi - lo;
    }
    // Reduces a weight by the coverage of pixel i; inner pixels keep it whole. first is tested
    // before last, so a single pixel uses the coverage corrected in the constructor.
    LONG Scale(LONG weight, LONG i) const {
        if (i == first) return static_cast<LONG>(static_cast<long long>(weight) * coverFirst / KWQ14_ONE);
        if (i == last) return static_cast<LONG>(static_cast<long long>(weight) * coverLast / KWQ14_ONE);
        return weight;
    }
};

}  // namespace

// Moves each channel towards the colour by amount, less at partly covered edge pixels. The
// rectangle is brought to Q14 and clipped, then one Edge per axis supplies the weights, which
// multiply: a corner covered by half both ways gets a quarter.
HRESULT KwDibFadeToColor(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, const KWDIBPIXEL* colour,
                         float amount, DWORD, DWORD flags) {
    if (!dib || !colour) return E_POINTER;
    const KWPIXELTYPE t = KwGetPixelType(dib);
    if ((t != KWPT_RGBA32 && t != KWPT_DEEP32 && t != KWPT_RGBAFLOAT) || !kwimaging::HeaderUsable(dib))
        return E_NOTIMPL;
    const long long wq = static_cast<long long>(dib->biWidth) * KWQ14_ONE,
                    hq = static_cast<long long>(dib->biHeight) * KWQ14_ONE;
    // Everything below holds Q14 positions in a LONG, so wider or higher images than 131071 pixels
    // are refused.
    if (wq > INT32_MAX || hq > INT32_MAX) return E_INVALIDARG;
    const RECT whole = {0, 0, static_cast<LONG>(wq), static_cast<LONG>(hq)};
    RECT r = whole;
    if (rect && (flags & KWDIB_SUBPIXELRECTS)) {
        r = *rect;
    } else if (rect) {
        const long long v[4] = {static_cast<long long>(rect->left) * KWQ14_ONE,
                                static_cast<long long>(rect->top) * KWQ14_ONE,
                                static_cast<long long>(rect->right) * KWQ14_ONE,
                                static_cast<long long>(rect->bottom) * KWQ14_ONE};
        // Limiting far-off edges to the LONG range does not change the result, as the image itself
        // lies within it.
        auto clamp = [](long long q) { return static_cast<LONG>(q < INT32_MIN ? INT32_MIN : q > INT32_MAX ? INT32_MAX : q); };
        r = {clamp(v[0]), clamp(v[1]), clamp(v[2]), clamp(v[3])};
    }
    // Afterwards the rectangle is not empty and starts at 0 or later, as Edge requires.
    if (!IntersectRect(&r, &r, &whole)) return S_OK;
    // Written as a negation so that NaN, like a negative amount, counts as 0.
    const double a = !(amount >= 0) ? 0.0 : amount > 1 ? 1.0 : amount;
    // The weight of a fully covered pixel; an amount of 0.5 gives 8192.
    const LONG full = static_cast<LONG>(16384 * a);
    const Edge cols(r.left, r.right), rows(r.top, r.bottom);
    BYTE* b = KwDibResolveBits(dib, bits);
    const LONG s = KwDibGetStride(dib, stride);
    const float target[4] = {colour->blue, colour->green, colour->red, colour->alpha};
    if (t == KWPT_RGBAFLOAT) {
        for (LONG y = rows.first; y <= rows.last; ++y) {
            // As in Edge::Scale, the first row is tested before the last, so that a single row
            // gets its own height as coverage.
            const double rowW = a * (y == rows.first ? rows.coverFirst : y == rows.last ? rows.coverLast : KWQ14_ONE) /
                                KWQ14_ONE;
            BYTE* p = kwimaging::RowOf(b, s, dib->biHeight, y) + static_cast<ptrdiff_t>(cols.first) * 16;
            for (LONG x = cols.first; x <= cols.last; ++x, p += 16) {
                const double w =
                    rowW * (x == cols.first ? cols.coverFirst : x == cols.last ? cols.coverLast : KWQ14_ONE) / KWQ14_ONE;
                for (int c = 0; c < 4; ++c) {
                    const double v = kwimaging::FloatAt(p, c);
                    // From 0.2 towards 1.0 with w = 0.5 gives 0.6.
                    kwimaging::SetFloat(p, c, v + (target[c] - v) * w);
                }
            }
        }
        return S_OK;
    }
    // The same amount on the 0..255 scale handed to BlendByte: 0.5 gives 127.
    const int k = static_cast<int>(255 * a);
    int goal[4];
    BYTE table[4][256];
    for (int c = 0; c < 4; ++c) {
        goal[c] = kwimaging::ClampTrunc(target[c] * 255.0, 0, 255);
        // Fully weighted pixels all share k, so their results are worked out beforehand for each
        // channel and byte value.
        for (int v = 0; v < 256; ++v) table[c][v] = kwimaging::BlendByte(v, goal[c], k);
    }
    for (LONG y = rows.first; y <= rows.last; ++y) {
        const LONG rowW = rows.Scale(full, y);
        BYTE* p = kwimaging::RowOf(b, s, dib->biHeight, y) + static_cast<ptrdiff_t>(cols.first) * 4;
        for (LONG x = cols.first; x <= cols.last; ++x, p += 4) {
            const LONG w = cols.Scale(rowW, x);
            // The table was built for the full weight only. Pixels reduced by an edge need their
            // own factor.
            if (w == full) {
                for (int c = 0; c < 4; ++c) p[c] = table[c][p[c]];
            } else {
                // Back from Q14 to 0..255: at amount 0.5 a half-covered pixel has w = 4096, which
                // gives 63.
                const int kk = static_cast<int>(static_cast<long long>(w) * 255 / KWQ14_ONE);
                for (int c = 0; c < 4; ++c) p[c] = kwimaging::BlendByte(p[c], goal[c], kk);
            }
        }
    }
    return S_OK;
}
