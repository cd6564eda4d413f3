// Two-dimensional bilinear scaling kernels with corner-pinned steps: four 8-bit channels (the
// inner pixels through the vector form of the arithmetic when the processor has it) and four
// floats. Per pixel; any thread.
#include <algorithm>

#include "kernel/foundation/cpuinfo.h"
#include "kernel/imaging/scale_internal.h"

namespace kwscale {

namespace {

// Two source indices and the Q14 fraction between them.
struct Taps {
    LONG i, i1, f;
};

// Index, neighbour and fraction of a sample; the neighbour of the last column is itself.
Taps TapsOf(LONG pos, LONG first, LONG last) {
    // Position 40960 in a range of 0 to 9 gives index 2, neighbour 3 and fraction 8192. Past the
    // last index both taps are the same pixel, so the fraction kept there does no harm.
    LONG i = pos >> 14;
    if (i < first) i = first;
    if (i > last) i = last;
    return {i, i < last ? i + 1 : i, pos & 16383};
}

}  // namespace

// Must stay bit-for-bit equal to the vector form, so its rounding is part of the contract. With
// both fractions 0, w00 is 16382 and a sample of 255 gives 8160 x 16382 >> 16 = 2039, then 2039 >>
// 3 = 254.
void BilinearQuad_Scalar(BYTE* out, const BYTE* p00, const BYTE* p01, const BYTE* p10, const BYTE* p11, int fx,
                         int fy) {
    const int w00 = ((16383 - fy) * (16383 - fx)) >> 14, w01 = ((16383 - fy) * fx) >> 14;
    const int w10 = (fy * (16383 - fx)) >> 14, w11 = (fx * fy) >> 14;
    // Mirrors a multiply that keeps the high 16 bits. Scaling by 32 against a 14-bit weight leaves
    // three fraction bits in the sum, which the final shift by 3 removes.
    const auto term = [](int v, int w) { return ((v * 32) * w) >> 16; };
    for (int c = 0; c < 4; ++c) {
        int sum = term(p00[c], w00);
        // The cap at 65535 after each addition stands for unsigned 16-bit saturation, in the same
        // order as the vector additions.
        sum = std::min(sum + term(p01[c], w01), 65535);
        sum = std::min(sum + term(p10[c], w10), 65535);
        sum = std::min(sum + term(p11[c], w11), 65535);
        sum >>= 3;
        out[c] = static_cast<BYTE>(sum > 255 ? 255 : sum);
    }
}

// Chosen at compile time. Whether the result is used at all is decided at run time in Bilinear8.
BilinearQuadFn BilinearQuad() {
#if defined(__SSE2__)
    return BilinearQuad_Sse2;
#else
    return BilinearQuad_Scalar;
#endif
}

void Bilinear8(const tKWSUBPIXELPARAMS& p, bool hard) {
    const Span cols = Columns(p), rows = Rows(p);
    // The max keeps the last index from falling below the first, so TapsOf gets a valid range.
    const LONG col0 = FloorPx(p.rcSrc.left), col1 = std::max(col0, CeilPx(p.rcSrc.right) - 1);
    const LONG row0 = FloorPx(p.rcSrc.top), row1 = std::max(row0, CeilPx(p.rcSrc.bottom) - 1);
    // A null pointer sends the inner pixels through the plain arithmetic below as well.
    const BilinearQuadFn quad = (KwGetCPUSupport(0) & KWCPU_MMX) ? BilinearQuad() : nullptr;
    LONG y = p.rcSrc.top;
    for (LONG r = rows.first, kr = 0; r <= rows.last; ++r, ++kr) {
        const Taps ty = TapsOf(y, row0, row1);
        const BYTE* s0 = PixelAt(p.pvSrcBits, p.lSrcStride, 0, ty.i, 4);
        const BYTE* s1 = PixelAt(p.pvSrcBits, p.lSrcStride, 0, ty.i1, 4);
        const bool edgeRow = r == rows.first || r == rows.last;
        LONG x = p.rcSrc.left;
        for (LONG c = cols.first, kc = 0; c <= cols.last; ++c, ++kc) {
            const Taps tx = TapsOf(x, col0, col1);
            const BYTE *p00 = s0 + tx.i * 4, *p01 = s0 + tx.i1 * 4, *p10 = s1 + tx.i * 4, *p11 = s1 + tx.i1 * 4;
            const bool edge = edgeRow || c == cols.first || c == cols.last;
            BYTE* d = PixelAt(p.pvDstBits, p.lDstStride, c, r, 4);
            // The quad function writes its result straight to the destination and cannot blend by
            // coverage, so border pixels take the other branch.
            if (!edge && quad) {
                quad(d, p00, p01, p10, p11, tx.f, ty.f);
            } else {
                int v[4];
                // On the last source column both horizontal taps are the same pixel, so rows alone
                // are interpolated. This avoids the rounding loss of four separate weights.
                if (c == cols.last && tx.i == col1) {
                    for (int k = 0; k < 4; ++k) v[k] = (p00[k] * (16384 - ty.f) + p10[k] * ty.f) / 16384;
                } else {
                    // Each weight is rounded down, so together they never exceed 16384 and the
                    // result stays within 255 without a clamp.
                    const int w00 = ((16384 - ty.f) * (16384 - tx.f)) / 16384, w01 = ((16384 - ty.f) * tx.f) / 16384;
                    const int w10 = (ty.f * (16384 - tx.f)) / 16384, w11 = (tx.f * ty.f) / 16384;
                    for (int k = 0; k < 4; ++k)
                        v[k] = (p00[k] * w00 + p01[k] * w01 + p10[k] * w10 + p11[k] * w11) >> 14;
                }
                // Coverage is the product of both axes: half a column by half a row is 8192 x 8192
                // >> 14 = 4096, a quarter.
                Put8(d, v, edge && !hard, (cols.Cover(c) * rows.Cover(r)) >> 14);
            }
            x += Advance(cols, kc, p.xStepFit);
        }
        y += Advance(rows, kr, p.yStepFit);
    }
}

// Same walk and border rule as Bilinear8, but inner and border pixels share one double-precision
// formula and there is no vector path.
void BilinearF(const tKWSUBPIXELPARAMS& p, bool hard) {
    const Span cols = Columns(p), rows = Rows(p);
    const LONG col0 = FloorPx(p.rcSrc.left), col1 = std::max(col0, CeilPx(p.rcSrc.right) - 1);
    const LONG row0 = FloorPx(p.rcSrc.top), row1 = std::max(row0, CeilPx(p.rcSrc.bottom) - 1);
    LONG y = p.rcSrc.top;
    for (LONG r = rows.first, kr = 0; r <= rows.last; ++r, ++kr) {
        const Taps ty = TapsOf(y, row0, row1);
        const BYTE* s0 = PixelAt(p.pvSrcBits, p.lSrcStride, 0, ty.i, 16);
        const BYTE* s1 = PixelAt(p.pvSrcBits, p.lSrcStride, 0, ty.i1, 16);
        const bool edgeRow = r == rows.first || r == rows.last;
        const double fy = ty.f / 16384.0;
        LONG x = p.rcSrc.left;
        for (LONG c = cols.first, kc = 0; c <= cols.last; ++c, ++kc) {
            const Taps tx = TapsOf(x, col0, col1);
            const double fx = tx.f / 16384.0;
            float a[4], b[4], e[4], g[4];
            LoadF(s0 + tx.i * 16, a);
            LoadF(s0 + tx.i1 * 16, b);
            LoadF(s1 + tx.i * 16, e);
            LoadF(s1 + tx.i1 * 16, g);
            double v[4];
            // The four weights are products of the axis fractions and add up to 1, apart from
            // floating-point rounding, so a flat area keeps its value.
            for (int k = 0; k < 4; ++k)
                v[k] = a[k] * (1 - fy) * (1 - fx) + b[k] * (1 - fy) * fx + e[k] * fy * (1 - fx) + g[k] * fy * fx;
            const bool edge = edgeRow || c == cols.first || c == cols.last;
            PutF(PixelAt(p.pvDstBits, p.lDstStride, c, r, 16), v, edge && !hard, (cols.Cover(c) * rows.Cover(r)) >> 14);
            x += Advance(cols, kc, p.xStepFit);
        }
        y += Advance(rows, kr, p.yStepFit);
    }
}

}  // namespace kwscale
