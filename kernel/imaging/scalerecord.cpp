// The sub-pixel mapping record of a scaled copy and the scaling entry points that fill it and
// pick a kernel: the 1:1 row copy, the area average, or the interpolating kernels. Once per
// scaled copy; the kernels run per pixel. Any thread.
#include <cstdint>

#include "kernel/imaging/scale_internal.h"

namespace {

// The empty result of Meet. Its zero width and height fail the one-pixel minimum tests in
// KwPrepareSubpixelParam.
constexpr RECT kNoRect = {0, 0, 0, 0};

// Widens before subtracting, so edges at opposite ends of the 32-bit range cannot overflow.
long long Width(const RECT& r) {
    return static_cast<long long>(r.right) - r.left;
}
long long Height(const RECT& r) {
    return static_cast<long long>(r.bottom) - r.top;
}

// Intersection of two rectangles. Ones that merely touch share no area and give the empty
// rectangle.
RECT Meet(const RECT& a, const RECT& b) {
    RECT r = {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (r.left >= r.right || r.top >= r.bottom) return kNoRect;
    return r;
}

bool Fits(long long v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// The whole image in Q14; false when it does not fit 32 bits (about 131,000 pixels).
bool WholeQ14(const SIZE* size, RECT* out) {
    // 131071 pixels become 2,147,467,264 and still fit; 131072 would be exactly 2^31 and is
    // refused.
    const long long w = static_cast<long long>(size->cx) * KWQ14_ONE, h = static_cast<long long>(size->cy) * KWQ14_ONE;
    if (size->cx < 0 || size->cy < 0 || !Fits(w) || !Fits(h)) return false;
    *out = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
    return true;
}

// (a x 16384) / b in 64 bits; false when b is 0 or the quotient does not fit.
bool DivQ14(long long a, long long b, LONG* out) {
    // 100 source pixels over 40 destination pixels give 1638400 x 16384 / 655360 = 40960, a step
    // of 2.5. On failure *out is left untouched, which the fit steps below rely on.
    if (b == 0) return false;
    const long long q = a * KWQ14_ONE / b;
    if (!Fits(q)) return false;
    *out = static_cast<LONG>(q);
    return true;
}

// Product of two Q14 values, formed in 64 bits and rounded down by the shift.
LONG MulQ14(LONG a, LONG b) {
    return static_cast<LONG>((static_cast<long long>(a) * b) >> 14);
}

bool ToQ14(const RECT* in, RECT* out) {
    const long long v[4] = {static_cast<long long>(in->left) * KWQ14_ONE, static_cast<long long>(in->top) * KWQ14_ONE,
                            static_cast<long long>(in->right) * KWQ14_ONE,
                            static_cast<long long>(in->bottom) * KWQ14_ONE};
    // All four edges are checked before *out is written, so a refused rectangle leaves it unset.
    for (long long x : v)
        if (!Fits(x)) return false;
    *out = {static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]), static_cast<LONG>(v[3])};
    return true;
}

using EntryFn = int (*)(void*, const SIZE*, LONG, const RECT*, const void*, const SIZE*, LONG, const RECT*, int, BOOL,
                        BOOL);

// Takes rectangles in whole pixels. Same-size copies are done here row by row; for any other step
// the converted rectangles go to subPixel, which prepares its own record again.
int WholePixelEntry(EntryFn subPixel, void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                    const void* srcBits, const SIZE* srcSize, LONG srcStride, const RECT* srcRect, int bpp,
                    BOOL average, BOOL hardEdges) {
    RECT dq, sq;
    if ((dstRect && !ToQ14(dstRect, &dq)) || (srcRect && !ToQ14(srcRect, &sq))) return 0;
    // A null rectangle stays null, so the preparation still reads it as the whole image.
    const RECT* d = dstRect ? &dq : nullptr;
    const RECT* s = srcRect ? &sq : nullptr;
    tKWSUBPIXELPARAMS p;
    if (!KwPrepareSubpixelParam(&p, dstBits, dstSize, dstStride, d, srcBits, srcSize, srcStride, s)) return 0;
    // Only steps of exactly 16384 on both axes count as 1:1.
    if (p.xStep != KWQ14_ONE || p.yStep != KWQ14_ONE)
        return subPixel(dstBits, dstSize, dstStride, d, srcBits, srcSize, srcStride, s, bpp, average, hardEdges);
    // The row copy takes any positive pixel size, while the kernels accept 4 and 16 only. A
    // negative size would turn into a huge byte count in the size_t product.
    if (bpp <= 0) return 0;
    const LONG rows = kwscale::CeilPx(p.rcDstClip.bottom) - kwscale::FloorPx(p.rcDstClip.top);
    const size_t bytes = static_cast<size_t>(kwscale::CeilPx(p.rcDstClip.right) - kwscale::FloorPx(p.rcDstClip.left)) *
                         static_cast<size_t>(bpp);
    // Starts at rcSrc, not at the source clip, because clipping the destination moves the source
    // along: a destination rectangle starting at -10 begins reading 10 pixels in.
    const BYTE* from = kwscale::PixelAt(srcBits, srcStride, kwscale::FloorPx(p.rcSrc.left),
                                        kwscale::FloorPx(p.rcSrc.top), bpp);
    BYTE* to = kwscale::PixelAt(dstBits, dstStride, kwscale::FloorPx(p.rcDstClip.left),
                                kwscale::FloorPx(p.rcDstClip.top), bpp);
    // memmove allows the source and destination bytes of one row to overlap.
    for (LONG r = 0; r < rows; ++r, from += srcStride, to += dstStride) std::memmove(to, from, bytes);
    return 0;
}

}  // namespace

// Returns 1 with the record complete, or 0 when the mapping is refused. After a 0 the record may
// be partly filled and must not be used. Rectangles are in Q14, sizes in pixels.
int KwPrepareSubpixelParam(tKWSUBPIXELPARAMS* p, void* dstBits, const SIZE* dstSize, LONG dstStride,
                           const RECT* dstRect, const void* srcBits, const SIZE* srcSize, LONG srcStride,
                           const RECT* srcRect) {
    // The zeros matter beyond tidiness: a fit step that is not computed below stays 0.
    std::memset(p, 0, sizeof *p);
    RECT dstWhole, srcWhole;
    if (!WholeQ14(dstSize, &dstWhole) || !WholeQ14(srcSize, &srcWhole)) return 0;
    const RECT d = dstRect ? *dstRect : dstWhole;
    const RECT s = srcRect ? *srcRect : srcWhole;
    // The source is clipped before the steps are derived, so the part inside the image is
    // stretched over the whole destination rectangle.
    p->rcSrcClip = Meet(s, srcWhole);
    if (Width(p->rcSrcClip) < KWQ14_ONE || Height(p->rcSrcClip) < KWQ14_ONE) return 0;
    if (Width(d) < KWQ14_ONE || Height(d) < KWQ14_ONE || !Fits(Width(d)) || !Fits(Height(d))) return 0;
    // A step of 0 (one pixel spread over more than 16384) or beyond 32 bits is refused.
    if (!DivQ14(Width(p->rcSrcClip), Width(d), &p->xStep) || !DivQ14(Height(p->rcSrcClip), Height(d), &p->yStep) ||
        p->xStep <= 0 || p->yStep <= 0)
        return 0;
    p->rcDst = d;
    // The steps above came from the unclipped destination, so cutting it here hides pixels without
    // changing the scale.
    p->rcDstClip = Meet(d, dstWhole);
    if (Width(p->rcDstClip) < KWQ14_ONE || Height(p->rcDstClip) < KWQ14_ONE) return 0;
    LONG ew, eh;
    // Steps are rounded down, so the extent they really span is worked out again. 100 pixels over
    // 300 give step 5461, and dividing back yields 4915500 instead of 4915200; the extra is cut
    // off by the intersection below.
    if (!DivQ14(Width(p->rcSrcClip), p->xStep, &ew) || !DivQ14(Height(p->rcSrcClip), p->yStep, &eh)) return 0;
    const long long el = d.left, et = d.top;
    if (!Fits(el + ew) || !Fits(et + eh)) return 0;
    const RECT e = {d.left, d.top, static_cast<LONG>(el + ew), static_cast<LONG>(et + eh)};
    RECT v = Meet(e, p->rcDstClip);
    // Maps the visible destination back to the source: distance from the destination corner times
    // the step, plus the corner of the source clip.
    v = {MulQ14(v.left - d.left, p->xStep) + p->rcSrcClip.left, MulQ14(v.top - d.top, p->yStep) + p->rcSrcClip.top,
         MulQ14(v.right - d.left, p->xStep) + p->rcSrcClip.left,
         MulQ14(v.bottom - d.top, p->yStep) + p->rcSrcClip.top};
    // A second intersection, so that rounding in the mapping cannot push the rectangle outside the
    // source clip.
    p->rcSrc = Meet(v, p->rcSrcClip);
    p->pvDstBits = dstBits;
    p->lDstStride = dstStride;
    p->pvSrcBits = srcBits;
    p->lSrcStride = srcStride;
    // Pins the outer pixels: one pixel is taken off both extents, so the last destination pixel
    // lands on the last source pixel. Two source pixels over five give 16384 x 16384 / 65536 =
    // 4096, and four such steps make exactly one pixel. Below two destination pixels the divisor
    // would be zero or a mere fraction, so the step stays 0.
    if (Width(p->rcDstClip) >= 2 * KWQ14_ONE)
        DivQ14(Width(p->rcSrc) - KWQ14_ONE, Width(p->rcDstClip) - KWQ14_ONE, &p->xStepFit);
    if (Height(p->rcDstClip) >= 2 * KWQ14_ONE)
        DivQ14(Height(p->rcSrc) - KWQ14_ONE, Height(p->rcDstClip) - KWQ14_ONE, &p->yStepFit);
    return 1;
}

int KwDibScale_BilinearSubPixel(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                                const void* srcBits, const SIZE* srcSize, LONG srcStride, const RECT* srcRect,
                                int bytesPerPixel, BOOL bAverageOnReduce, BOOL bHardEdges) {
    // The kernels know four 8-bit channels and four floats only.
    if (bytesPerPixel != 4 && bytesPerPixel != 16) return 0;
    tKWSUBPIXELPARAMS p;
    if (!KwPrepareSubpixelParam(&p, dstBits, dstSize, dstStride, dstRect, srcBits, srcSize, srcStride, srcRect))
        return 0;
    const bool isFloat = bytesPerPixel == 16, hard = bHardEdges != 0;
    // A step above one pixel means that this axis shrinks.
    const bool reduceX = p.xStep > KWQ14_ONE, reduceY = p.yStep > KWQ14_ONE;
    // Averaging on both axes, on one, or on neither. In the mixed case reduceX tells the kernel
    // which axis to average. Without bAverageOnReduce even a strong reduction is merely sampled at
    // the interpolation points.
    if (bAverageOnReduce && reduceX && reduceY)
        isFloat ? kwscale::AreaAverageF(p, hard) : kwscale::AreaAverage8(p, hard);
    else if (bAverageOnReduce && (reduceX || reduceY))
        isFloat ? kwscale::MixedBilinearF(p, hard, reduceX) : kwscale::MixedBilinear8(p, hard, reduceX);
    else
        isFloat ? kwscale::BilinearF(p, hard) : kwscale::Bilinear8(p, hard);
    return 0;
}

// Whole-pixel front of the bilinear entry; equal sizes end in a plain row copy.
int KwDibScale_Bilinear(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect, const void* srcBits,
                        const SIZE* srcSize, LONG srcStride, const RECT* srcRect, int bytesPerPixel,
                        BOOL bAverageOnReduce, BOOL bHardEdges) {
    return WholePixelEntry(KwDibScale_BilinearSubPixel, dstBits, dstSize, dstStride, dstRect, srcBits, srcSize,
                           srcStride, srcRect, bytesPerPixel, bAverageOnReduce, bHardEdges);
}

int KwDibScale_BiCubicSubPixel(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect,
                               const void* srcBits, const SIZE* srcSize, LONG srcStride, const RECT* srcRect,
                               int bytesPerPixel, BOOL bAverageOnReduce, BOOL bHardEdges) {
    if (bytesPerPixel != 4 && bytesPerPixel != 16) return 0;
    tKWSUBPIXELPARAMS p;
    if (!KwPrepareSubpixelParam(&p, dstBits, dstSize, dstStride, dstRect, srcBits, srcSize, srcStride, srcRect))
        return 0;
    KwBuildBiCubicTables();
    const bool isFloat = bytesPerPixel == 16, hard = bHardEdges != 0;
    const bool reduceX = p.xStep > KWQ14_ONE, reduceY = p.yStep > KWQ14_ONE;
    // With both axes shrinking nothing is left to interpolate, so the call goes to the bilinear
    // entry. It derives the same steps from the same arguments and therefore ends in the area
    // average.
    if (bAverageOnReduce && reduceX && reduceY)
        return KwDibScale_BilinearSubPixel(dstBits, dstSize, dstStride, dstRect, srcBits, srcSize, srcStride, srcRect,
                                           bytesPerPixel, bAverageOnReduce, bHardEdges);
    if (bAverageOnReduce && (reduceX || reduceY))
        isFloat ? kwscale::MixedBiCubicF(p, hard, reduceX) : kwscale::MixedBiCubic8(p, hard, reduceX);
    else
        isFloat ? kwscale::BiCubicF(p, hard, srcSize->cx) : kwscale::BiCubic8(p, hard, srcSize->cx);
    return 0;
}

// Whole-pixel front of the bicubic entry, with the same row copy for equal sizes.
int KwDibScale_BiCubic(void* dstBits, const SIZE* dstSize, LONG dstStride, const RECT* dstRect, const void* srcBits,
                       const SIZE* srcSize, LONG srcStride, const RECT* srcRect, int bytesPerPixel,
                       BOOL bAverageOnReduce, BOOL bHardEdges) {
    return WholePixelEntry(KwDibScale_BiCubicSubPixel, dstBits, dstSize, dstStride, dstRect, srcBits, srcSize,
                           srcStride, srcRect, bytesPerPixel, bAverageOnReduce, bHardEdges);
}
