// Bicubic scaling: the cubic-convolution weight tables (4096 and 16384 phases, built once), the
// two-dimensional and mixed bicubic kernels of the scaled copy, and the whole-pixel bicubic
// copy and area downsampling of raw buffers. Per pixel; any thread (the tables are built under
// a once-only guard, so concurrent first callers wait for one complete build).
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "kernel/imaging/scale_internal.h"

namespace {

// The weight is 1 at distance 0 and 0 at distances 1 and 2, so a sample exactly on a pixel returns
// that pixel. Between 1 and 2 it is negative, which sharpens edges but lets results overshoot; the
// callers clamp for that reason.
double Cubic(double x) {
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// Phase i takes four consecutive entries from i * 4, for taps at distances 1 + t, t, 1 - t and 2 -
// t. The second tap is therefore the pixel at or before the sample. At t = 0.5 the weights are
// -0.0625, 0.5625, 0.5625, -0.0625, in Q14 -1024, 9216, 9216, -1024. The Q14 cast truncates, so at
// other phases the four may miss 16384 by a few units.
struct CubicTables {
    std::vector<float> f;
    std::vector<LONG> q;
    explicit CubicTables(int phases) : f(static_cast<size_t>(phases) * 4), q(static_cast<size_t>(phases) * 4) {
        for (int i = 0; i < phases; ++i) {
            const double t = static_cast<double>(i) / phases;
            const double w[4] = {Cubic(1 + t), Cubic(t), Cubic(1 - t), Cubic(2 - t)};
            for (int k = 0; k < 4; ++k) {
                f[i * 4 + k] = static_cast<float>(w[k]);
                // The first weight from the exact value, the others from their stored floats.
                q[i * 4 + k] = static_cast<LONG>((k == 0 ? w[k] : static_cast<double>(f[i * 4 + k])) * 16384.0);
            }
        }
    }
};

const CubicTables& Coarse() {
    // A function-local static is built by the first call and never resized, so the pointers handed
    // out below stay valid while the program runs.
    static const CubicTables tables(4096);
    return tables;
}

// One phase for each value of a 14-bit fraction, so the fraction indexes the table directly,
// without the shift the coarse table needs.
const CubicTables& Fine() {
    static const CubicTables tables(16384);
    return tables;
}

}  // namespace

// Calling this first is optional, as the getters build the table too; it only moves the cost to a
// moment of the caller's choosing.
void KwBuildBiCubicTables() {
    Coarse();
}
const float* KwBiCubicFloatTable() {
    return Coarse().f.data();
}
const LONG* KwBiCubicQ14Table() {
    return Coarse().q.data();
}
void KwBuildFineBiCubicTables() {
    Fine();
}

namespace kwscale {

namespace {

LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The four taps of a sample: c - 2 .. c + 1 with c = p >> 14, used as they are when they lie in
// [0, limit - 1] and `direct`, else clamped to [lo, hi].
void FourTaps(LONG c, bool direct, LONG lo, LONG hi, LONG* taps) {
    // The sample lies between taps 1 and 2, that is c - 1 and c, because callers add half a pixel
    // to the position where subtracting it would give the base pixel itself.
    for (int k = 0; k < 4; ++k) taps[k] = direct ? c - 2 + k : Clamp(c - 2 + k, lo, hi);
}

template <bool F>
void BiCubic2D(const tKWSUBPIXELPARAMS& p, bool hard, LONG srcWidth) {
    constexpr int size = F ? 16 : 4;
    const Span cols = Columns(p), rows = Rows(p);
    // The whole source pixels the rectangle touches. The max keeps at least one column, and below
    // one row, so that the clamp range is never reversed.
    const LONG col0 = FloorPx(p.rcSrc.left), col1 = std::max(col0, CeilPx(p.rcSrc.right) - 1);
    const LONG row0 = FloorPx(p.rcSrc.top), row1 = std::max(row0, CeilPx(p.rcSrc.bottom) - 1);
    const float* tf = KwBiCubicFloatTable();
    const LONG* tq = KwBiCubicQ14Table();
    // The centre of the first output pixel plus half a source pixel. At scale 1 from 0 this is
    // 16384: c = 1, fraction 0, taps -1, 0, 1, 2 with weights 0, 1, 0, 0, which returns row 0
    // unchanged.
    LONG y = p.rcSrc.top + p.yStep / 2 + 8192;
    for (LONG r = rows.first, kr = 0; r <= rows.last; ++r, ++kr) {
        LONG ry[4];
        // Row taps are held within the source rectangle, whereas column taps below may leave it as
        // long as all four lie inside srcWidth.
        FourTaps(y >> 14, false, row0, row1, ry);
        // Drops two bits of the 14-bit fraction to reach 4096 phases, then skips four weights per
        // phase. A fraction of 8192 is phase 2048, entry 8192.
        const int ey = ((y & 16383) >> 2) * 4;
        const bool edgeRow = r == rows.first || r == rows.last;
        LONG x = p.rcSrc.left + p.xStep / 2 + 8192;
        for (LONG c = cols.first, kc = 0; c <= cols.last; ++c, ++kc) {
            const LONG cc = x >> 14;
            LONG cx[4];
            FourTaps(cc, cc - 2 >= 0 && cc + 1 <= srcWidth - 1, col0, col1, cx);
            const int ex = ((x & 16383) >> 2) * 4;
            // Only the outermost pixels can be partly covered, so the inner ones are stored
            // without blending. Hard edges turn blending off for these as well.
            const bool blend = !hard && (edgeRow || c == cols.first || c == cols.last);
            // The product of two Q14 shares is brought back to Q14: half of a column and half of a
            // row, 8192 each, give 4096, a quarter.
            const LONG coverage = (cols.Cover(c) * rows.Cover(r)) >> 14;
            BYTE* d = PixelAt(p.pvDstBits, p.lDstStride, c, r, size);
            if constexpr (F) {
                // Filters vertically first, one result per column tap and channel, then combines
                // the four columns horizontally.
                double col[4][4];
                for (int i = 0; i < 4; ++i)
                    for (int k = 0; k < 4; ++k) {
                        double s = 0;
                        for (int j = 0; j < 4; ++j) {
                            float v[4];
                            LoadF(PixelAt(p.pvSrcBits, p.lSrcStride, cx[i], ry[j], 16), v);
                            s += v[k] * static_cast<double>(tf[ey + j]);
                        }
                        col[i][k] = s;
                    }
                double v[4];
                for (int k = 0; k < 4; ++k) {
                    double s = 0;
                    for (int i = 0; i < 4; ++i) s += col[i][k] * static_cast<double>(tf[ex + i]);
                    // Negative weights can carry the sum outside 0..1 next to a hard edge.
                    v[k] = std::clamp(s, 0.0, 1.0);
                }
                PutF(d, v, blend, coverage);
            } else {
                int col[4][4];
                for (int i = 0; i < 4; ++i)
                    for (int k = 0; k < 4; ++k) {
                        // Starts at half of 16384 to round the division. The column results are
                        // not clamped: an overshoot here may still be cancelled by the horizontal
                        // pass, so only the final value is limited to 0..255.
                        int s = 8192;
                        for (int j = 0; j < 4; ++j)
                            s += PixelAt(p.pvSrcBits, p.lSrcStride, cx[i], ry[j], 4)[k] * tq[ey + j];
                        col[i][k] = s / 16384;
                    }
                int v[4];
                for (int k = 0; k < 4; ++k) {
                    long long s = 8192;
                    for (int i = 0; i < 4; ++i) s += static_cast<long long>(col[i][k]) * tq[ex + i];
                    v[k] = static_cast<int>(std::clamp<long long>(s / 16384, 0, 255));
                }
                Put8(d, v, blend, coverage);
            }
            x += Advance(cols, kc, p.xStep);
        }
        y += Advance(rows, kr, p.yStep);
    }
}

// One axis averaged (a box of source lines with first, inner and last weights), the other
// bicubic with its four taps clamped to the source rectangle.
template <bool F>
void MixedBiCubic(const tKWSUBPIXELPARAMS& p, bool hard, bool averageColumns) {
    constexpr int size = F ? 16 : 4;
    const Span cols = Columns(p), rows = Rows(p);
    const LONG col0 = FloorPx(p.rcSrc.left), col1 = std::max(col0, CeilPx(p.rcSrc.right) - 1);
    const LONG row0 = FloorPx(p.rcSrc.top), row1 = std::max(row0, CeilPx(p.rcSrc.bottom) - 1);
    const float* tf = KwBiCubicFloatTable();
    const LONG* tq = KwBiCubicQ14Table();
    // The averaged axis is "a", the interpolated one "b".
    const LONG stepA = averageColumns ? p.xStep : p.yStep, stepB = averageColumns ? p.yStep : p.xStep;
    const long long bound = averageColumns ? 8355840LL : 4177920LL;
    // Decided once per call from the averaged step, so all pixels of a call round alike. The two
    // forms differ for negative products: -1 becomes -1 by the shift but 0 by the division.
    const bool narrowSums = (stepA / 16384 + 2) * bound < 536870911LL;
    const Span& outer = rows;
    const Span& inner = cols;
    // The averaged axis starts at the rectangle's edge, since its box begins there. The
    // interpolated axis starts at a pixel centre plus half a pixel, as in BiCubic2D.
    LONG y = averageColumns ? p.rcSrc.top + 8192 + p.yStep / 2 : p.rcSrc.top;
    for (LONG r = outer.first; r <= outer.last; ++r) {
        const LONG cy = rows.Cover(r);
        // Source height belonging to this output row. A row half covered (8192) at a step of 32768
        // takes 16384, one source line.
        const LONG wy = static_cast<LONG>((static_cast<long long>(cy) * p.yStep) >> 14);
        LONG x = averageColumns ? p.rcSrc.left : p.rcSrc.left + 8192 + p.xStep / 2;
        for (LONG c = inner.first; c <= inner.last; ++c) {
            const LONG cx = cols.Cover(c);
            const LONG wx = static_cast<LONG>((static_cast<long long>(cx) * p.xStep) >> 14);
            const LONG posA = averageColumns ? x : y, widthA = averageColumns ? wx : wy;
            const LONG posB = averageColumns ? y : x;
            // The source lines under this output pixel; Cover gives the share of each, so partly
            // covered first and last lines count less.
            const Span box = SpanOf(posA, posA + widthA);
            LONG taps[4];
            if (averageColumns)
                FourTaps(posB >> 14, false, row0, row1, taps);
            else
                FourTaps(posB >> 14, false, col0, col1, taps);
            const int e = ((posB & 16383) >> 2) * 4;
            // Box sums along the averaged axis for each of the four taps.
            double sf[4][4] = {};
            // 64 bits, because a box may hold many lines, each adding up to 255 * 16384 per
            // channel.
            long long si[4][4] = {};
            for (int t = 0; t < 4; ++t)
                for (LONG a = box.first; a <= box.last; ++a) {
                    // A box line outside the source rectangle repeats the edge line, so the
                    // weights still add up to the box width.
                    const LONG ia = averageColumns ? Clamp(a, col0, col1) : Clamp(a, row0, row1);
                    const BYTE* px = averageColumns ? PixelAt(p.pvSrcBits, p.lSrcStride, ia, taps[t], size)
                                                    : PixelAt(p.pvSrcBits, p.lSrcStride, taps[t], ia, size);
                    const LONG w = box.Cover(a);
                    for (int k = 0; k < 4; ++k) {
                        if constexpr (F) {
                            float v[4];
                            LoadF(px, v);
                            sf[t][k] += v[k] * (w / 16384.0);
                        } else {
                            si[t][k] += static_cast<long long>(px[k]) * w;
                        }
                    }
                }
            const bool full = (cx == KWQ14_ONE && cy == KWQ14_ONE) || hard;
            // A partly covered pixel is divided by the width of its own smaller box, so it keeps
            // full brightness; its coverage is applied later by the blend.
            const LONG d = full ? stepA : widthA;
            BYTE* out = PixelAt(p.pvDstBits, p.lDstStride, c, r, size);
            // An empty box has no average. The pixel is left untouched and a division by zero
            // avoided.
            if (d != 0) {
                if constexpr (F) {
                    double v[4];
                    for (int k = 0; k < 4; ++k) {
                        double s = 0;
                        for (int t = 0; t < 4; ++t) s += static_cast<double>(tf[e + t]) * sf[t][k];
                        // The box weights were summed in source lines, so d is turned from Q14
                        // into lines before dividing.
                        v[k] = std::clamp(s * (1.0 / (d / 16384.0)), 0.0, 1.0);
                    }
                    PutF(out, v, !full, (cx * cy) >> 14);
                } else {
                    int v[4];
                    for (int k = 0; k < 4; ++k) {
                        long long s = 8192;
                        for (int t = 0; t < 4; ++t) {
                            const long long prod = si[t][k] * tq[e + t];
                            // The narrow form shifts (toward minus infinity), the wide one divides.
                            s += narrowSums ? static_cast<LONG>(prod >> 14) : prod / 16384;
                        }
                        // The sum is still in Q14 from the box weights, and dividing by the Q14
                        // width yields a plain level. Two lines of 100 and 200 at a step of 32768
                        // sum to 4915200, which gives 150.
                        v[k] = static_cast<int>(std::clamp<long long>(s / d, 0, 255));
                    }
                    Put8(out, v, !full, (cx * cy) >> 14);
                }
            }
            // The averaged axis moves by exactly the box width, so neighbouring boxes meet without
            // gap or overlap. The interpolated axis moves by the covered share of its step.
            x += averageColumns ? wx : static_cast<LONG>((static_cast<long long>(cx) * stepB) >> 14);
        }
        y += averageColumns ? static_cast<LONG>((static_cast<long long>(cy) * stepB) >> 14) : wy;
    }
}

}  // namespace

// srcWidth limits the column taps read without clamping to the rectangle, so it must not exceed
// the pixels readable in a line from pvSrcBits.
void BiCubic8(const tKWSUBPIXELPARAMS& p, bool hardEdges, LONG srcWidth) {
    BiCubic2D<false>(p, hardEdges, srcWidth);
}
void BiCubicF(const tKWSUBPIXELPARAMS& p, bool hardEdges, LONG srcWidth) {
    BiCubic2D<true>(p, hardEdges, srcWidth);
}
// With averageColumns set, the box runs along x and the four bicubic taps along y; otherwise the
// two change places.
void MixedBiCubic8(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns) {
    MixedBiCubic<false>(p, hardEdges, averageColumns);
}
void MixedBiCubicF(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns) {
    MixedBiCubic<true>(p, hardEdges, averageColumns);
}

}  // namespace kwscale

namespace {

struct Prepared {
    int w = 0, h = 0;
    BYTE* first = nullptr;
};

HRESULT PrepareBoth(Prepared* s, Prepared* d, void* dstBits, const RECT* dstBounds, LONG dstStride,
                    const RECT* dstRect, const void* srcBits, const RECT* srcBounds, LONG srcStride,
                    const RECT* srcRect, int size) {
    // The source goes first, and its failure returns before the destination is looked at. The cast
    // only satisfies the shared signature: both callers just read through the source pointer.
    HRESULT hr = KwDibPrepareSet(&s->w, &s->h, &s->first, const_cast<void*>(srcBits), srcBounds, srcStride, srcRect,
                                 size);
    if (FAILED(hr)) return hr;
    return KwDibPrepareSet(&d->w, &d->h, &d->first, dstBits, dstBounds, dstStride, dstRect, size);
}

}  // namespace

HRESULT KwDibCopyBiCubic(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                         const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect,
                         int bytesPerPixel) {
    // Any size other than 4 is handled as four floats of 16 bytes in all, so the caller must pass
    // only buffers of these two layouts.
    const bool isFloat = bytesPerPixel != 4;
    const int size = isFloat ? 16 : 4;
    Prepared s, d;
    const HRESULT hr =
        PrepareBoth(&s, &d, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds, srcStride, srcRect, size);
    if (FAILED(hr)) return hr;
    // An empty source or destination counts as success with nothing written, and it also keeps
    // zero out of the divisions below.
    if (s.w <= 0 || s.h <= 0 || d.w <= 0 || d.h <= 0) return 0;
    KwBuildFineBiCubicTables();
    const CubicTables& t = Fine();
    // Widened before the multiplication, since a width of 131072 times 16384 no longer fits 32
    // bits.
    const long long xStep = static_cast<long long>(s.w) * 16384 / d.w, yStep = static_cast<long long>(s.h) * 16384 / d.h;
    for (int r = 0; r < d.h; ++r) {
        // Derived from the row number, not carried from row to row; the column position below is
        // found the same way.
        const long long py = 8192 + r * yStep;
        LONG ry[4];
        for (int k = 0; k < 4; ++k) ry[k] = std::clamp<LONG>(static_cast<LONG>((py >> 14) - 2 + k), 0, s.h - 1);
        const int ey = static_cast<int>(py & 16383) * 4;
        for (int j = 0; j < d.w; ++j) {
            const long long px = 8192 + j * xStep;
            const auto cc = static_cast<LONG>(px >> 14);
            LONG cx[4];
            // When all four taps are in range the clamp would change nothing, so this only spares
            // it. Unlike in BiCubic2D, the limits are the same on both paths.
            const bool direct = cc - 2 >= 0 && cc + 1 <= s.w - 1;
            for (int k = 0; k < 4; ++k) cx[k] = direct ? cc - 2 + k : std::clamp<LONG>(cc - 2 + k, 0, s.w - 1);
            const int ex = static_cast<int>(px & 16383) * 4;
            BYTE* out = kwscale::PixelAt(d.first, dstStride, j, r, size);
            for (int k = 0; k < 4; ++k) {
                if (isFloat) {
                    double h = 0;
                    for (int i = 0; i < 4; ++i) {
                        double v = 0;
                        for (int q = 0; q < 4; ++q) {
                            float f[4];
                            kwscale::LoadF(kwscale::PixelAt(s.first, srcStride, cx[i], ry[q], 16), f);
                            v += f[k] * static_cast<double>(t.f[ey + q]);
                        }
                        h += v * static_cast<double>(t.f[ex + i]);
                    }
                    // The overshoot of the negative weights is cut off here. The value is copied
                    // as bytes, so the destination needs no float alignment.
                    const auto f = static_cast<float>(std::clamp(h, 0.0, 1.0));
                    std::memcpy(out + k * 4, &f, 4);
                } else {
                    long long h = 8192;
                    for (int i = 0; i < 4; ++i) {
                        long long v = 8192;
                        for (int q = 0; q < 4; ++q)
                            v += static_cast<long long>(kwscale::PixelAt(s.first, srcStride, cx[i], ry[q], 4)[k]) *
                                 t.q[ey + q];
                        // The vertical result is rounded to a whole level but not clamped before
                        // the horizontal weight is applied.
                        h += (v / 16384) * t.q[ex + i];
                    }
                    out[k] = static_cast<BYTE>(std::clamp<long long>(h / 16384, 0, 255));
                }
            }
        }
    }
    return 0;
}

HRESULT KwDownSample(void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                     const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int bytesPerPixel) {
    const bool isFloat = bytesPerPixel != 4;
    const int size = isFloat ? 16 : 4;
    Prepared s, d;
    const HRESULT hr =
        PrepareBoth(&s, &d, dstBits, dstBounds, dstStride, dstRect, srcBits, srcBounds, srcStride, srcRect, size);
    if (FAILED(hr)) return hr;
    if (s.w <= 0 || s.h <= 0 || d.w <= 0 || d.h <= 0) return 0;
    // Enlarging on either axis is refused, as the box splitting below needs boxes at least one
    // source line wide. Equal sizes pass.
    if (d.w > s.w || d.h > s.h) return E_INVALIDARG;
    const auto xStep = static_cast<long long>(static_cast<double>(s.w) / d.w * 16384.0);
    const auto yStep = static_cast<long long>(static_cast<double>(s.h) / d.h * 16384.0);
    // The scaling by 2 to the power -28 removes both Q14 factors, leaving one over the box area in
    // source pixels. Steps of 24576 on both axes make an area of 2.25.
    const double reciprocal = 1.0 / (static_cast<double>(xStep) * static_cast<double>(yStep) * std::ldexp(1.0, -28));
    // Source lines of a box [p0, p1) with their weights; inner lines weigh 16384.
    struct Line {
        LONG index;
        LONG weight;
    };
    const auto lines = [](long long p0, long long p1, LONG limit, std::vector<Line>* out) {
        out->clear();
        if (p0 & 16383) out->push_back({static_cast<LONG>(p0 >> 14), static_cast<LONG>(16384 - (p0 & 16383))});
        for (long long i = (p0 + 16383) >> 14; i < (p1 >> 14); ++i) out->push_back({static_cast<LONG>(i), 16384});
        if (p1 & 16383) out->push_back({static_cast<LONG>(p1 >> 14), static_cast<LONG>(p1 & 16383)});
        // Holds a line index that reaches the source's end on the last line.
        for (Line& l : *out) l.index = std::min(l.index, limit - 1);
    };
    // Kept outside the loops so that their storage is reused; the helper clears them on each call.
    std::vector<Line> ys, xs;
    for (int r = 0; r < d.h; ++r) {
        lines(r * yStep, (r + 1) * yStep, s.h, &ys);
        for (int j = 0; j < d.w; ++j) {
            lines(j * xStep, (j + 1) * xStep, s.w, &xs);
            BYTE* out = kwscale::PixelAt(d.first, dstStride, j, r, size);
            for (int k = 0; k < 4; ++k) {
                // Whole pixels are summed unweighted and partial ones in Q14, so the common inner
                // pixels need no multiplication.
                long long innerSum = 0, edgeSum = 0;
                double fsum = 0;
                for (const Line& ly : ys)
                    for (const Line& lx : xs) {
                        const BYTE* px = kwscale::PixelAt(s.first, srcStride, lx.index, ly.index, size);
                        if (isFloat) {
                            float f[4];
                            kwscale::LoadF(px, f);
                            fsum += f[k] * (ly.weight / 16384.0) * (lx.weight / 16384.0);
                        } else if (ly.weight == 16384 && lx.weight == 16384) {
                            innerSum += px[k];
                        } else if (ly.weight == 16384 || lx.weight == 16384) {
                            edgeSum += static_cast<long long>(px[k]) * (ly.weight == 16384 ? lx.weight : ly.weight);
                        } else {
                            // At a corner both weights are partial, and their product is reduced
                            // to Q14 to match the other edge terms: 8192 by 8192 becomes 4096, a
                            // quarter pixel.
                            edgeSum += static_cast<long long>(px[k]) * ((static_cast<long long>(ly.weight) * lx.weight) / 16384);
                        }
                    }
                if (isFloat) {
                    // No clamp is needed for overshoot: the weights are not negative and add up to
                    // the box area, so the mean stays within the range of its inputs apart from
                    // rounding.
                    const auto f = static_cast<float>(fsum * reciprocal);
                    std::memcpy(out + k * 4, &f, 4);
                } else {
                    // The edge sum is cut to whole levels before it joins the inner sum, and the
                    // mean is truncated when stored.
                    const double v = static_cast<double>(edgeSum / 16384 + innerSum) * reciprocal;
                    out[k] = static_cast<BYTE>(kwimaging::ClampTrunc(v, 0, 255));
                }
            }
        }
    }
    return 0;
}
