// Area-averaging scaling kernels: both axes averaged, and the mixed kernels that average the
// reducing axis while they interpolate the other bilinearly. Four 8-bit channels (64-bit sums:
// the same results as the narrower sums, for any reduction) or four floats. Per pixel; any thread.
#include "kernel/imaging/scale_internal.h"

namespace kwscale {

namespace {

// Source pixel indices stay inside the clipped source rectangle, which lies inside the image.
struct Limits {
    // Inclusive first and last pixel indices, taken from Q14 edges: the left and top edges round
    // down, and the right and bottom edges round up before 1 is taken off, so a partly covered
    // border pixel still counts as inside.
    LONG col0, col1, row0, row1;
    explicit Limits(const tKWSUBPIXELPARAMS& p)
        : col0(FloorPx(p.rcSrcClip.left)),
          col1(CeilPx(p.rcSrcClip.right) - 1),
          row0(FloorPx(p.rcSrcClip.top)),
          row1(CeilPx(p.rcSrcClip.bottom) - 1) {}
    // An index outside the range repeats the nearest border column, so a box reaching over the
    // edge still receives its full weight instead of a darker sum.
    LONG Col(LONG i) const { return i < col0 ? col0 : i > col1 ? col1 : i; }
    LONG Row(LONG i) const { return i < row0 ? row0 : i > row1 ? row1 : i; }
};

// One white pixel at full weight adds 255 x 16384 = 4,177,920, so a 32-bit signed sum would
// overflow at the 515th such pixel. The long long form leaves room for large boxes.
template <bool F>
using Acc = std::conditional_t<F, double, long long>;

// Widens four channels into accumulator type. F picks the pixel layout too: four floats through
// LoadF, or four bytes.
template <bool F>
void Load(const BYTE* px, Acc<F>* v) {
    if constexpr (F) {
        float f[4];
        LoadF(px, f);
        for (int c = 0; c < 4; ++c) v[c] = f[c];
    } else {
        for (int c = 0; c < 4; ++c) v[c] = px[c];
    }
}

// Weight of a box pixel from its column and row weights (Q14).
template <bool F>
Acc<F> Weight(LONG cw, LONG rw) {
    // The two forms use different units: half a column by a full row gives 0.5 here, but 8192 x
    // 16384 >> 14 = 8192 in the integer form. The divisor handed to Store must be in the same
    // unit.
    if constexpr (F)
        return (cw / 16384.0) * (rw / 16384.0);
    else
        return (static_cast<long long>(cw) * rw) >> 14;
}

// Divides the weighted sums and hands the result to the float or byte writer. With blend set,
// coverage goes along as the pixel's Q14 share.
template <bool F>
void Store(BYTE* d, const Acc<F>* sum, Acc<F> divisor, bool blend, LONG coverage) {
    if constexpr (F) {
        double v[4];
        for (int c = 0; c < 4; ++c) v[c] = sum[c] / divisor;
        PutF(d, v, blend, coverage);
    } else {
        int v[4];
        // The cast does not clamp, so the weights behind sum must not add up to more than divisor.
        // Rounding each weight down helps here: the rounded parts cannot exceed the rounded whole.
        for (int c = 0; c < 4; ++c) v[c] = static_cast<BYTE>(sum[c] / divisor);
        Put8(d, v, blend, coverage);
    }
}

// Divisor of a full box (its nominal area) and of a partial one (its real extent), in the
// units the sums carry.
template <bool F>
Acc<F> Units(long long q14) {
    if constexpr (F)
        return q14 / 16384.0;
    else
        return q14;
}

// Walks the source in Q14 alongside the destination. Each destination pixel averages a box that
// starts where the previous one ended, and its size follows from how much of the pixel is covered.
template <bool F>
void AreaAverage(const tKWSUBPIXELPARAMS& p, bool hard) {
    const Span cols = Columns(p), rows = Rows(p);
    const Limits lim(p);
    const long long sx = p.xStep, sy = p.yStep;
    LONG y = p.rcSrc.top;
    for (LONG r = rows.first; r <= rows.last; ++r) {
        const LONG cy = rows.Cover(r);
        // A partly covered row uses up a matching part of the step: cover 8192 (half) at step
        // 40960 (2.5 pixels) takes 20480, or 1.25 source rows.
        const LONG wy = static_cast<LONG>((cy * sy) >> 14);
        const Span by = SpanOf(y, y + wy);
        LONG x = p.rcSrc.left;
        for (LONG c = cols.first; c <= cols.last; ++c) {
            const LONG cx = cols.Cover(c);
            const LONG wx = static_cast<LONG>((cx * sx) >> 14);
            const Span bx = SpanOf(x, x + wx);
            Acc<F> sum[4] = {};
            for (LONG sr = by.first; sr <= by.last; ++sr) {
                // Takes the row start at column 0. The column offset is added per sample below,
                // with the real pixel size of 4 or 16 bytes.
                const BYTE* row = PixelAt(p.pvSrcBits, p.lSrcStride, 0, lim.Row(sr), 4);
                for (LONG sc = bx.first; sc <= bx.last; ++sc) {
                    Acc<F> v[4];
                    Load<F>(row + static_cast<ptrdiff_t>(lim.Col(sc)) * (F ? 16 : 4), v);
                    const Acc<F> w = Weight<F>(bx.Cover(sc), by.Cover(sr));
                    for (int k = 0; k < 4; ++k) sum[k] += v[k] * w;
                }
            }
            BYTE* d = PixelAt(p.pvDstBits, p.lDstStride, c, r, F ? 16 : 4);
            // Fully covered pixels, and edge pixels when hard is set, are overwritten. Other edge
            // pixels are mixed with what the destination already holds.
            if ((cx == KWQ14_ONE && cy == KWQ14_ONE) || hard) {
                // Steps of 32768 on both axes give 32768 x 32768 >> 14 = 65536, which is four
                // pixels in Q14.
                Store<F>(d, sum, F ? Acc<F>((sx / 16384.0) * (sy / 16384.0)) : Acc<F>((sx * sy) >> 14), false, 0);
            } else {
                const long long a = (static_cast<long long>(wx) * wy) / 16384;
                // A sliver can round to no area at all: 100 x 100 / 16384 is 0. Skipping it avoids
                // a division by zero and leaves the destination pixel as it was.
                if (a > 0) Store<F>(d, sum, Units<F>(a), true, (cx * cy) >> 14);
            }
            // Advancing by the same truncated width that sized the box keeps neighbouring boxes
            // free of gaps and overlaps.
            x += wx;
        }
        y += wy;
    }
}

// Columns interpolated (fit steps), rows averaged.
template <bool F>
void ColumnsLinearRowsAveraged(const tKWSUBPIXELPARAMS& p, bool hard) {
    const Span cols = Columns(p), rows = Rows(p);
    const Limits lim(p);
    // Last column that may serve as a sample, from the mapped source rectangle and held inside the
    // clip.
    const LONG lastCol = lim.Col(CeilPx(p.rcSrc.right) - 1);
    const long long sy = p.yStep;
    constexpr int size = F ? 16 : 4;
    LONG y = p.rcSrc.top;
    for (LONG r = rows.first; r <= rows.last; ++r) {
        const LONG cy = rows.Cover(r);
        const LONG wy = static_cast<LONG>((cy * sy) >> 14);
        const Span by = SpanOf(y, y + wy);
        LONG x = p.rcSrc.left;
        for (LONG c = cols.first; c <= cols.last; ++c) {
            const LONG cx = cols.Cover(c);
            LONG i = x >> 14, fx = x & 16383;
            // From the last column on there is no right neighbour. The fraction is cleared and i1
            // below stays equal to i, so nothing past the column is read.
            if (i >= lastCol) {
                i = lastCol;
                fx = 0;
            }
            i = lim.Col(i);
            const LONG i1 = i < lastCol ? i + 1 : i;
            Acc<F> sum[4] = {};
            // Interpolates across within each source row of the box first, then adds that value
            // weighted by the row's coverage.
            for (LONG sr = by.first; sr <= by.last; ++sr) {
                const BYTE* row = PixelAt(p.pvSrcBits, p.lSrcStride, 0, lim.Row(sr), size);
                Acc<F> a[4], b[4];
                Load<F>(row + static_cast<ptrdiff_t>(i) * size, a);
                Load<F>(row + static_cast<ptrdiff_t>(i1) * size, b);
                const LONG rw = by.Cover(sr);
                for (int k = 0; k < 4; ++k) {
                    // The integer form drops back to channel scale before the row weight is
                    // applied: 100 and 200 at fx 8192 give 150, then 150 x rw. The sum thus
                    // carries row units alone, which is why the divisors below are sy and wy
                    // rather than areas.
                    if constexpr (F)
                        sum[k] += (a[k] * (1 - fx / 16384.0) + b[k] * (fx / 16384.0)) * (rw / 16384.0);
                    else
                        sum[k] += ((a[k] * (16384 - fx) + b[k] * fx) / 16384) * rw;
                }
            }
            BYTE* d = PixelAt(p.pvDstBits, p.lDstStride, c, r, size);
            if ((cx == KWQ14_ONE && cy == KWQ14_ONE) || hard)
                Store<F>(d, sum, Units<F>(sy), false, 0);
            else if (wy != 0)
                Store<F>(d, sum, Units<F>(wy), true, (cx * cy) >> 14);
            // A partly covered column moves the sample position by the same part of the fit step.
            x += static_cast<LONG>((static_cast<long long>(cx) * p.xStepFit) >> 14);
        }
        y += wy;
    }
}

// Columns averaged, rows interpolated (fit steps).
template <bool F>
void ColumnsAveragedRowsLinear(const tKWSUBPIXELPARAMS& p, bool hard) {
    const Span cols = Columns(p), rows = Rows(p);
    const Limits lim(p);
    const LONG lastRow = lim.Row(CeilPx(p.rcSrc.bottom) - 1);
    const long long sx = p.xStep;
    constexpr int size = F ? 16 : 4;
    LONG y = p.rcSrc.top;
    for (LONG r = rows.first; r <= rows.last; ++r) {
        const LONG cy = rows.Cover(r);
        LONG j = y >> 14, fy = y & 16383;
        if (j >= lastRow) {
            j = lastRow;
            fy = 0;
        }
        j = lim.Row(j);
        // The last destination row takes no lower neighbour. Both row pointers are then equal, so
        // whatever is left in fy has no effect on the result.
        const LONG j1 = (j < lastRow && r != rows.last) ? j + 1 : j;
        const BYTE* row0 = PixelAt(p.pvSrcBits, p.lSrcStride, 0, j, size);
        const BYTE* row1 = PixelAt(p.pvSrcBits, p.lSrcStride, 0, j1, size);
        LONG x = p.rcSrc.left;
        for (LONG c = cols.first; c <= cols.last; ++c) {
            const LONG cx = cols.Cover(c);
            const LONG wx = static_cast<LONG>((cx * sx) >> 14);
            const Span bx = SpanOf(x, x + wx);
            // Two running column averages, one for each source row. They are mixed once per
            // destination pixel, after the box loop, rather than per sample.
            Acc<F> a0[4] = {}, a1[4] = {};
            for (LONG sc = bx.first; sc <= bx.last; ++sc) {
                Acc<F> u[4], v[4];
                Load<F>(row0 + static_cast<ptrdiff_t>(lim.Col(sc)) * size, u);
                Load<F>(row1 + static_cast<ptrdiff_t>(lim.Col(sc)) * size, v);
                const Acc<F> w = F ? Acc<F>(bx.Cover(sc) / 16384.0) : Acc<F>(bx.Cover(sc));
                for (int k = 0; k < 4; ++k) {
                    a0[k] += u[k] * w;
                    a1[k] += v[k] * w;
                }
            }
            Acc<F> sum[4];
            // The mix keeps the column-weight units, so sx or wx remains the right divisor. The
            // integer product needs 64 bits: a white box two pixels wide sums to 8,355,840 before
            // it is multiplied by up to 16384.
            for (int k = 0; k < 4; ++k) {
                if constexpr (F)
                    sum[k] = a0[k] * (1 - fy / 16384.0) + a1[k] * (fy / 16384.0);
                else
                    sum[k] = (a0[k] * (16384 - fy) + a1[k] * fy) >> 14;
            }
            BYTE* d = PixelAt(p.pvDstBits, p.lDstStride, c, r, size);
            if ((cx == KWQ14_ONE && cy == KWQ14_ONE) || hard)
                Store<F>(d, sum, Units<F>(sx), false, 0);
            else if (wx != 0)
                Store<F>(d, sum, Units<F>(wx), true, (cx * cy) >> 14);
            x += wx;
        }
        y += static_cast<LONG>((static_cast<long long>(cy) * p.yStepFit) >> 14);
    }
}

}  // namespace

void AreaAverage8(const tKWSUBPIXELPARAMS& p, bool hardEdges) {
    AreaAverage<false>(p, hardEdges);
}
void AreaAverageF(const tKWSUBPIXELPARAMS& p, bool hardEdges) {
    AreaAverage<true>(p, hardEdges);
}
// averageColumns names the axis that is averaged: true averages columns and interpolates rows,
// false does the reverse.
void MixedBilinear8(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns) {
    averageColumns ? ColumnsAveragedRowsLinear<false>(p, hardEdges) : ColumnsLinearRowsAveraged<false>(p, hardEdges);
}
void MixedBilinearF(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns) {
    averageColumns ? ColumnsAveragedRowsLinear<true>(p, hardEdges) : ColumnsLinearRowsAveraged<true>(p, hardEdges);
}

}  // namespace kwscale
