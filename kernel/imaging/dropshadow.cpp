// Drop shadows: a source's alpha, moved by an offset and optionally blurred, tints a 32-bit or
// float destination with a shadow colour, keeping every colour at or below alpha. Any thread.
#include <cmath>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// Turns a Q14 edge into a whole pixel, rounding down. Integer division would round negative edges
// towards zero: -1 must give pixel -1, not 0.
LONG FloorQ(LONG q) {
    return static_cast<LONG>(std::floor(q / static_cast<double>(KWQ14_ONE)));
}
// Rounds a Q14 edge up, so a partly covered last pixel still counts: 16385 gives 2.
LONG CeilQ(LONG q) {
    return static_cast<LONG>(std::ceil(q / static_cast<double>(KWQ14_ONE)));
}
// Limits an edge to 0..hi. hi itself is allowed because right and bottom edges are exclusive.
LONG ClampTo(double v, LONG hi) {
    return kwimaging::ClampTrunc(v, 0, hi);
}

// Owns the working image, so each return after its declaration releases it, the failed blur
// included.
struct Scratch {
    BITMAPINFOHEADER* h = nullptr;
    ~Scratch() { KwDibFree(h, 0); }
};

}  // namespace

// Copies the source, shifted by the offset, into a cleared working image as large as the
// destination, blurs its alpha there if asked, then blends the shadow colour into the destination
// with that alpha as weight. The source's colours play no part. dstRect is in Q14 and may be null
// for the whole image; the offsets are in pixels.
HRESULT KwDropShadow_Pixel(BITMAPINFOHEADER* dst, void* dstBits, DWORD, const RECT* dstRect, BITMAPINFOHEADER* src,
                           const void* srcBits, DWORD, DWORD, void* scratch, int bytesPerPixel,
                           const tKWDROPSHADOWPARAMS* params) {
    if (!dstBits || !srcBits || !params || !dst || !src) return E_POINTER;
    // The pixel loops know four bytes and four floats; the destination must be of that layout.
    const KWPIXELTYPE dt = KwGetPixelType(dst);
    const bool isFloat = bytesPerPixel == 16;
    if (!kwimaging::HeaderUsable(dst) ||
        !(isFloat ? dt == KWPT_RGBAFLOAT : bytesPerPixel == 4 && (dt == KWPT_RGBA32 || dt == KWPT_DEEP32)))
        return E_NOTIMPL;
    // A caller's scratch buffer has no header to take its layout from.
    if (scratch) return E_INVALIDARG;
    const LONG W = dst->biWidth, H = dst->biHeight;
    RECT whole = {0, 0, W, H};
    // Rounded outwards so that partly covered pixels are included: edges 8192 and 40960 (0.5 and
    // 2.5) become 0 and 3.
    if (dstRect) whole = {FloorQ(dstRect->left), FloorQ(dstRect->top), CeilQ(dstRect->right), CeilQ(dstRect->bottom)};
    // The only destination pixels the blend visits. With W = 100, a right edge of 95 and an offset
    // of 10 give 105, cut back to 100.
    const RECT shadow = {ClampTo(whole.left + params->dOffsetX, W), ClampTo(whole.top + params->dOffsetY, H),
                         ClampTo(whole.right + params->dOffsetX, W), ClampTo(whole.bottom + params->dOffsetY, H)};
    if (shadow.left >= shadow.right || shadow.top >= shadow.bottom) return S_OK;  // off the image
    // The placement in Q14, formed in doubles (exact here): an image wider or higher than
    // 131071 pixels has no 32-bit Q14 extent, and is placed in whole pixels when it can be.
    const double dx = std::trunc(params->dOffsetX * KWQ14_ONE), dy = std::trunc(params->dOffsetY * KWQ14_ONE);
    // Left, top, right, bottom. The whole-image extent is multiplied as a double because W * 16384
    // may not fit a LONG.
    const double q[4] = {(dstRect ? dstRect->left : 0.0) + dx, (dstRect ? dstRect->top : 0.0) + dy,
                         (dstRect ? dstRect->right : W * double{KWQ14_ONE}) + dx,
                         (dstRect ? dstRect->bottom : H * double{KWQ14_ONE}) + dy};
    // A NaN or infinite edge fails both tests and so ends in E_INVALIDARG.
    bool fits = true, wholePixels = true;
    for (double v : q) {
        fits = fits && v >= INT32_MIN && v <= INT32_MAX;
        wholePixels = wholePixels && std::fmod(v, KWQ14_ONE) == 0;
    }
    RECT placed;
    DWORD copyFlags = KWDIBCOPY_SUBPIXEL | 3;
    if (fits) {
        placed = {static_cast<LONG>(q[0]), static_cast<LONG>(q[1]), static_cast<LONG>(q[2]), static_cast<LONG>(q[3])};
    } else if (wholePixels) {
        // These edges are in pixels, so the sub-pixel flag has to go as well; the copy would
        // otherwise take them for Q14.
        placed = {kwimaging::SafeTrunc(q[0] / KWQ14_ONE), kwimaging::SafeTrunc(q[1] / KWQ14_ONE),
                  kwimaging::SafeTrunc(q[2] / KWQ14_ONE), kwimaging::SafeTrunc(q[3] / KWQ14_ONE)};
        copyFlags = 3;
    } else {
        return E_INVALIDARG;
    }
    Scratch s;
    // Having the destination's size and bytes per pixel, the working image can be addressed with
    // the same x, y and bytesPerPixel in the blend.
    if (const HRESULT hr = KwDibAlloc(&s.h, isFloat ? KWPT_RGBAFLOAT : KWPT_DEEP32, W, H, nullptr, 0, 0); FAILED(hr))
        return hr;
    // Pixels the copy does not reach must hold alpha 0, or they would cast a shadow of their own.
    KwDibSet(s.h, nullptr, nullptr, 0, 0, 0, 0, 0, 0);
    KwDibCopy(s.h, nullptr, &placed, 0, src, srcBits, nullptr, 0, copyFlags);
    const LONG ss = KwDibGetStride(s.h, 0), ds = KwDibGetStride(dst, 0);
    BYTE* sb = KwDibGetBits(s.h);
    if (params->dBlur > 0) {
        const RECT bounds = {0, 0, W, H};
        // Runs in place and on alpha alone, the one channel the blend reads.
        const HRESULT hr = KwDibGaussianChannelBlur(sb, &bounds, ss, nullptr, sb, &bounds, ss, nullptr, params->dBlur,
                                                    params->dBlur, KWDIBCHANNEL_ALPHA, bytesPerPixel);
        if (FAILED(hr)) return hr;
    }
    int colour8[3];
    // Converted once, outside the loops, to the 0..255 scale of the integer pixels.
    for (int k = 0; k < 3; ++k) colour8[k] = kwimaging::ClampTrunc(params->afColor[k] * 255.0, 0, 255);
    for (LONG y = shadow.top; y < shadow.bottom; ++y) {
        const BYTE* sp = kwimaging::RowOf(sb, ss, H, y) + static_cast<ptrdiff_t>(shadow.left) * bytesPerPixel;
        BYTE* dp = kwimaging::RowOf(dstBits, ds, H, y) + static_cast<ptrdiff_t>(shadow.left) * bytesPerPixel;
        for (LONG x = shadow.left; x < shadow.right; ++x, sp += bytesPerPixel, dp += bytesPerPixel) {
            if (isFloat) {
                const double a = kwimaging::FloatAt(sp, 3);
                double alpha = kwimaging::FloatAt(dp, 3) + a;
                // Alpha adds up and saturates at 1; the colours below are capped by this new
                // value, not the old one.
                alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
                kwimaging::SetFloat(dp, 3, alpha);
                for (int k = 0; k < 3; ++k) {
                    const double d = kwimaging::FloatAt(dp, k);
                    // Moves the old colour towards the shadow colour by a: from 1.0 towards 0.0
                    // with a = 0.25 gives 0.75.
                    const double v = d + (params->afColor[k] - d) * a;
                    kwimaging::SetFloat(dp, k, v < alpha ? v : alpha);
                }
            } else {
                const int a = sp[3];
                // Saturating sum: 200 + 100 gives 255.
                const int alpha = dp[3] + a > 255 ? 255 : dp[3] + a;
                dp[3] = static_cast<BYTE>(alpha);
                for (int k = 0; k < 3; ++k) {
                    // With an old value of 200, shadow colour 0 and a = 128 this is 200 - 100 =
                    // 100. Dividing by 256 leaves a small rest at a = 255: 200 becomes 1, not 0.
                    const int v = dp[k] + (colour8[k] - dp[k]) * a / 256;
                    // The smaller of the two keeps the channel at or below the new alpha.
                    dp[k] = static_cast<BYTE>(v < alpha ? v : alpha);
                }
            }
        }
    }
    return S_OK;
}

// Takes the pixel size from the destination header, so only dst is tested here, before it is read;
// the other pointers are tested in KwDropShadow_Pixel. A 24-bit destination yields 3 bytes and is
// refused there.
HRESULT KwDropShadow(BITMAPINFOHEADER* dst, void* dstBits, DWORD unused1, const RECT* dstRect, BITMAPINFOHEADER* src,
                     const void* srcBits, DWORD unused2, DWORD unused3, DWORD, DWORD, DWORD, DWORD,
                     const tKWDROPSHADOWPARAMS* params) {
    if (!dst) return E_POINTER;
    return KwDropShadow_Pixel(dst, dstBits, unused1, dstRect, src, srcBits, unused2, unused3, nullptr,
                              dst->biBitCount / 8, params);
}
