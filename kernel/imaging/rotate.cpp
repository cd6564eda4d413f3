// Rotation and perspective rotation: every destination pixel is mapped back into the source by a
// fixed-point inverse transform about a pair of pivots and sampled there through the exchange
// engine; what falls outside gets the background colour or is left alone, and chosen source
// edges can be feathered into the destination. Any pixel types; any thread.
#include <cmath>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

// Walks the destination row by row while stepping a Q14 source position, and writes one pixel per
// column. Both entries call Prepare, which clips the rectangles into the Walker, then set its
// flags and overlay before Start, which reads them or passes them on to choose the engine's
// functions. RowStart must open each row, and Pixel must then run once per column in order,
// because the write position carries over from one pixel to the next. Pixel samples, reads, paints
// the background or skips. The quantizer has to outlive the walk, as the Walker keeps a pointer to
// its map.
constexpr DWORD kEdgeLastRow = 0x1000, kEdgeRow0 = 0x2000, kEdgeLeft = 0x4000, kEdgeRight = 0x8000;

struct Side {
    BITMAPINFOHEADER* h;
    BYTE* first;  // the clipped rectangle's first pixel in memory
    LONG bitOffset, stride, w, hgt;
};

// The rectangle clipped to its image; false when it is empty.
bool Resolve(BITMAPINFOHEADER* h, const void* bits, const RECT* rect, LONG stride, Side* out) {
    const RECT whole = {0, 0, h->biWidth, h->biHeight};
    RECT r = rect ? *rect : whole;
    if (!IntersectRect(&r, &r, &whole)) return false;
    out->h = h;
    out->stride = KwDibGetStride(h, stride);
    const long long bitX = static_cast<long long>(h->biBitCount) * r.left;
    // Rows lie bottom-up in memory while the rectangle counts from the top: with biHeight 100, a
    // rectangle whose bottom is 30 starts at memory row 70. Whole bytes of bitX go into the
    // pointer, the remaining bits into bitOffset.
    out->first = KwDibResolveBits(h, bits) + static_cast<ptrdiff_t>(h->biHeight - r.bottom) * out->stride + bitX / 8;
    out->bitOffset = static_cast<LONG>(bitX % 8);
    out->w = r.right - r.left;
    out->hgt = r.bottom - r.top;
    return true;
}

// Scales are divisors later on, so zero and negative values become 0.001 as well.
float AtLeast(float v) {
    return v >= 0.001f ? v : 0.001f;  // NaN too
}

LONG Q14(double v) {
    // Only truncates; callers pass values already multiplied by 16384.
    return kwimaging::SafeTrunc(v);
}

// What both walks share: the engine records, background, feathering and the writes.
class Walker {
public:
    Side dst{}, src{};
    tKWDIBXCHGPARAMS x{}, back{};
    tKWXCHGPIXEL background{};
    LONG feather = 0, step = 0;
    DWORD flags = 0;
    bool overlay = false;
    int srcBits = 0;

    HRESULT Start(const float backColour[4], double sx, LONG featherWidth, const BYTE* map) {
        const int st = static_cast<int>(KwGetPixelType(src.h)), dt = static_cast<int>(KwGetPixelType(dst.h));
        tKWDIBXCHGOPTIONS blend = {};
        blend.nMode = 3;
        // The back record converts the other way, from destination to source type, for reading the
        // old pixel when feathering. It gets x.dwFlags so that both records agree on the working
        // pixel.
        if (FAILED(KwXCHGGetFunctionPointers(dt, st, flags, &x, nullptr)) ||
            FAILED(KwXCHGGetFunctionPointers(st, dt, x.dwFlags, &back, &blend)))
            return E_NOTIMPL;
        x.pSrcColors = srcTable_.Declared(src.h, kwimaging::ColourTableOf(src.h));
        x.pDstColors = dstTable_.Declared(dst.h, kwimaging::ColourTableOf(dst.h));
        x.pInverseMap = map;
        back.pSrcColors = x.pDstColors;
        x.nSrcRowStep = src.stride;
        srcBits = kwimaging::BitsPerPixel(KwGetPixelType(src.h));
        // Red, green, blue, alpha into the working pixel's blue, green, red, alpha.
        const float bgra[4] = {backColour[2], backColour[1], backColour[0], backColour[3]};
        for (int c = 0; c < 4; ++c) {
            // The generic working pixel has 16-bit channels; otherwise the four channels are bytes
            // packed at the start of background.c.
            if (x.dwFlags & KWXCHG_GENERIC)
                background.c[c] = static_cast<WORD>(kwimaging::ClampTrunc(bgra[c] * 65535.0, 0, 65535));
            else
                reinterpret_cast<BYTE*>(background.c)[c] = kwimaging::UnitToByte(bgra[c]);
        }
        const long long sum = static_cast<long long>(src.w) + src.hgt;
        // Scales the requested width by destination size over source size, then by 1 / sx: sides
        // adding up to 400 and 200, width 10 and sx 2 give 4000 / 200 / 2 = 10. sum is never 0, as
        // Resolve rejects empty rectangles.
        feather = kwimaging::SafeTrunc(static_cast<double>((static_cast<long long>(dst.w) + dst.hgt) * featherWidth / sum) / sx);
        // Weight per pixel of depth, so that the full depth stays within 65535: a feather of 10
        // gives 6553.
        step = feather > 0 ? 65535 / feather : 0;
        return S_OK;
    }
    void RowStart(LONG i) {
        const long long at = dst.bitOffset;
        // Worked out afresh from the row number, so nothing carries over from the previous row.
        x.pDst = dst.first + static_cast<ptrdiff_t>(i) * dst.stride + at / 8;
        x.nDstBit = static_cast<LONG>(at % 8);
    }
    // One destination pixel from source pixel (ix, iy) with the given fractions, or outside.
    void Pixel(long long ix, long long iy, LONG fx, LONG fy, bool inside) {
        // Bilinear reading needs a right and a next-row neighbour, so the last column and row use
        // the plain read. With a width of 100, ix 98 is interpolated, 99 read plainly and 100
        // counts as outside.
        const bool sampled = inside && ix < src.w - 1 && iy < src.hgt - 1;
        if (inside && !sampled && !(ix < src.w && iy < src.hgt)) inside = false;
        if (!inside) {
            if (overlay) {
                Skip();
                return;
            }
            x.aPixel[0] = background;
            // Nothing here moves the write position afterwards; the walk relies on the engine's
            // writer to do it, and Skip does the same by hand.
            x.pfnWritePixel(&x);
            return;
        }
        const long long at = ix * srcBits + src.bitOffset;
        x.pSrc = src.first + static_cast<ptrdiff_t>(iy) * src.stride + at / 8;
        x.nSrcBit = static_cast<LONG>(at % 8);
        x.nFracX = fx;
        x.nFracY = fy;
        (sampled ? x.pfnReadPixelBilinear : x.pfnReadPixel)(&x);
        if (overlay && feather > 0) {
            long long d = 0;
            // Where edge bands overlap in a corner, the greatest depth wins rather than the sum.
            auto take = [&](long long v) { d = v > d ? v : d; };
            if ((flags & kEdgeLeft) && ix < feather) take(feather - ix);
            if ((flags & kEdgeRow0) && iy < feather) take(feather - iy);
            if ((flags & kEdgeRight) && ix > src.w - feather) take(ix - src.w + feather);
            if ((flags & kEdgeLastRow) && iy > src.hgt - feather) take(iy - src.hgt + feather);
            // Must come before the write, while the old destination pixel is still there. With a
            // feather of 10, ix 0 has depth 10 and weight 65530, ix 9 has depth 1 and weight 6553.
            if (d > 0) kwimaging::Feather(x, kwimaging::OldPixel(x, back), static_cast<int>(d * step));
        }
        x.pfnWritePixel(&x);
    }

private:
    kwimaging::ColourTable srcTable_, dstTable_;
    // Leaves the pixel as it is: the write position moves on by one pixel.
    void Skip() {
        const long long at = static_cast<long long>(x.nDstBit) + kwimaging::BitsPerPixel(KwGetPixelType(dst.h));
        x.pDst += at / 8;
        x.nDstBit = static_cast<LONG>(at % 8);
    }
};

// Set-up shared by both entries: types, clipping and the destination's quantizer; `work` is
// false when the call ends here.
HRESULT Prepare(Walker& w, kwimaging::OperationQuantizer& q, BITMAPINFOHEADER* dst, void* dstBits,
                const RECT* dstRect, LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect,
                LONG srcStride, bool* work) {
    *work = false;
    if (!dst || !src) return E_POINTER;
    const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
    if (st < 16 || st > 32 || !kwimaging::HeaderUsable(src)) return E_NOTIMPL;
    // An empty rectangle is a success with nothing to do: S_OK with work still false, so the
    // entries return at once.
    if (!Resolve(src, srcBits, srcRect, srcStride, &w.src)) return S_OK;
    if (dt < 16 || dt > 32 || !kwimaging::HeaderUsable(dst)) return E_NOTIMPL;
    if (!Resolve(dst, dstBits, dstRect, dstStride, &w.dst)) return S_OK;
    const HRESULT hr = q.For(dst);
    *work = SUCCEEDED(hr);
    return hr;
}
}  // namespace

HRESULT KwDibRotate(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride, BITMAPINFOHEADER* src,
                    const void* srcBits, const RECT* srcRect, LONG srcStride, const tKWROTATEPARAMS* params,
                    DWORD flags) {
    if (!params) return E_POINTER;
    Walker w;
    kwimaging::OperationQuantizer q;
    bool work = false;
    if (const HRESULT hr = Prepare(w, q, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, &work);
        !work)
        return hr;
    const double sx = AtLeast(params->fScaleX / params->fScaleXDiv), sy = AtLeast(params->fScaleY);
    const double p = params->fPixelAspect;
    const double c = std::cos(params->fAngle) * 16384, s = std::sin(params->fAngle) * 16384;
    // Source step in Q14: a and b per destination column, e and f per row. With angle 0, aspect 1
    // and both scales 2, a and f are 8192, half a source pixel, and b and e are 0.
    const long long a = Q14(c / sx), b = Q14(-s * p / sy), e = Q14(s / (sx * p)), f = Q14(c / sy);
    // Source position of destination pixel (0, 0). Using the same truncated steps as the loop
    // makes the destination pivot land exactly on the source pivot, before the half pixel added
    // below.
    const long long x0 = static_cast<long long>(params->ptSrcPivot.x) * KWQ14_ONE - a * params->ptDstPivot.x -
                         e * params->ptDstPivot.y;
    const long long y0 = static_cast<long long>(params->ptSrcPivot.y) * KWQ14_ONE - b * params->ptDstPivot.x -
                         f * params->ptDstPivot.y;
    w.flags = flags;
    w.overlay = params->bOverlay != 0;
    if (const HRESULT hr = w.Start(params->afBackColor, sx, static_cast<LONG>((flags >> 16) & 255), q.map);
        FAILED(hr))
        return hr;
    for (LONG i = 0; i < w.dst.hgt; ++i) {
        w.RowStart(i);
        long long x = x0 + e * i + 8192, y = y0 + f * i + 8192;
        for (LONG j = 0; j < w.dst.w; ++j, x += a, y += b) {
            // Only the lower bounds are tested here; Pixel checks the upper ones.
            const bool inside = x >= 0 && y >= 0;
            w.Pixel(x >> 14, y >> 14, static_cast<LONG>(x & 16383), static_cast<LONG>(y & 16383), inside);
        }
    }
    return S_OK;
}

HRESULT KwDibPerspRotate(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                         BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride,
                         const tKWPERSPROTATEPARAMS* params, DWORD flags) {
    if (!params) return E_POINTER;
    Walker w;
    kwimaging::OperationQuantizer q;
    bool work = false;
    if (const HRESULT hr = Prepare(w, q, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, &work);
        !work)
        return hr;
    const double sx = AtLeast(params->fScaleXMul * params->fScaleX), sy = AtLeast(params->fScaleY);
    // The cosines are divisors, and a tilt of a quarter turn would make them about 0; tiny
    // negative values become +0.001 too.
    auto awayFromZero = [](double t) { return t > -0.001 && t < 0.001 ? 0.001 : t; };
    const double t1 = awayFromZero(std::cos(params->fTiltRows)), t2 = awayFromZero(std::cos(params->fTiltCols));
    const double c = std::cos(params->fAngle) * 16384, s = std::sin(params->fAngle) * 16384;
    const double ad = c / (sx * t2), bd = -s / (sx * t2), ed = s / (sy * t1), fd = c / (sy * t1);
    const long long a = Q14(ad), b = Q14(bd), e = Q14(ed), f = Q14(fd);
    const POINT dp = params->ptDstPivot, sp = params->ptSrcPivot, cp = params->ptCenter;
    const long long x0 = Q14(sp.x * 16384.0 - ad * dp.x - ed * dp.y), y0 = Q14(sp.y * 16384.0 - bd * dp.x - fd * dp.y);
    const long long p1 = Q14(50 * std::sin(params->fTiltCols) * (t2 < 0 ? -1 : 1) / sx);
    const long long p2 = Q14(50 * std::sin(params->fTiltRows) * (t1 < 0 ? -1 : 1) / sy);
    // One column needs no horizontal perspective step (and half its width would be 0).
    const long long q1 = w.dst.w >= 2 ? p1 * cp.x / (w.dst.w / 2) : 0;
    w.flags = flags;
    w.overlay = params->bOverlay != 0;
    if (const HRESULT hr = w.Start(params->afBackColor, sx, static_cast<LONG>((flags >> 16) & 255), q.map);
        FAILED(hr))
        return hr;
    // Widened to 64 bits so that the products with 16384 below cannot overflow a LONG.
    const long long cx = cp.x, cy = cp.y;
    for (LONG i = 0; i < w.dst.hgt; ++i) {
        w.RowStart(i);
        long long X = x0 - cx * 16384 + 8192 + e * i, Y = y0 - cy * 16384 + 8192 + f * i;
        // The divisor is 16384, meaning 1, when there is no tilt. It starts p1 x cx low and q1
        // restores that by the middle column: p1 20, cx 50 and width 200 give q1 = 1000 / 100 =
        // 10, so 100 columns add back 1000.
        long long W = 16384 + p2 * cy - p1 * cx - p2 * (i + 1);
        for (LONG j = 0; j < w.dst.w; ++j, X += a, Y += b, W += q1) {
            // The tilt terms can bring W to exactly 0, which would be a division by zero below.
            if (W == 0) W = 1;
            const long long ix = X / W + cx, iy = Y / W + cy;
            const LONG fx = static_cast<LONG>((X + cx * 16384) & 16383), fy = static_cast<LONG>((Y + cy * 16384) & 16383);
            w.Pixel(ix, iy, fx, fy, ix >= 0 && iy >= 0 && ix < w.src.w);
        }
    }
    return S_OK;
}
