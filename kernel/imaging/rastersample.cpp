// The rasteriser's texture samplers: nearest, bilinear, perspective, cubic, area and mixed
// cubic/area. Each reads texels one at a time through the frame's texture exchange record and
// returns one colour as bytes B, G, R, A. Integer Q14 arithmetic but for the perspective
// division; no allocation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/raster.h"

namespace {

// 1.0 in Q14: the width of one texel, and also a full weight.
constexpr LONG kOne = 16384;

LONG Clamp(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Floor division and modulo by 16384 (the phase of a negative position stays in 0..16383).
LONG FloorDiv(LONG v) {
    // Adding 1 before negating keeps INT32_MIN from overflowing and makes exact multiples come out
    // right: -16384 gives -1, -16385 gives -2.
    return v >= 0 ? v / kOne : -((-(v + 1)) / kOne) - 1;
}
LONG FloorMod(LONG v) {
    return v - FloorDiv(v) * kOne;
}

// The piece's texture number is used as an index unchecked, so it must lie within the frame's
// textures.
const tA_BUFFER_SURFACE& SurfaceOf(const tACTIVEREGIONLIST* e, const tA_BUFFER_PARAM* p) {
    return p->TextureSurface[e->piece->texture];
}

// Points the texture exchange record at texel (i, j), row 0 the top of the picture.
void Address(tKWDIBXCHGPARAMS* x, const tA_BUFFER_SURFACE& s, LONG i, LONG j) {
    // Counting in bits serves pixels smaller than a byte: texel 5 at 4 bits is bit 20, so byte 2
    // with nSrcBit 4.
    const long long bit = static_cast<long long>(i) * s.bitsPerPixel;
    // Rows are counted from the far end: with height 10, picture row 0 is memory row 9. The wide
    // cast comes before the multiplication so that large images do not overflow.
    x->pSrc = s.bits + static_cast<ptrdiff_t>(s.height - 1 - j) * s.stride + bit / 8;
    x->nSrcBit = static_cast<LONG>(bit % 8);
    // One picture row down is one stride back in memory, hence the negative step for reads that
    // span two rows.
    x->nSrcRowStep = -s.stride;
}

void Texel(tA_BUFFER_PARAM* p, const tA_BUFFER_SURFACE& s, LONG i, LONG j, BYTE out[4]) {
    tKWDIBXCHGPARAMS* x = &p->xchgTexture;
    Address(x, s, i, j);
    x->pfnReadPixel(x);
    // The exchange record is shared by all reads of the frame, so the colour is copied out before
    // the next read replaces it.
    std::memcpy(out, x->aPixel[0].c, 4);
}

void Store(tKWPIXEL32* out, const BYTE c[4]) {
    out->b = c[0];
    out->g = c[1];
    out->r = c[2];
    out->a = c[3];
}

// The 2 x 2 blend at texel (i, j) with Q14 fractions; textures narrower or lower than two
// texels take their texels one by one so that no read leaves them.
void Bilinear(tA_BUFFER_PARAM* p, const tA_BUFFER_SURFACE& s, LONG i, LONG j, LONG fx, LONG fy, tKWPIXEL32* out) {
    if (s.width >= 2 && s.height >= 2) {
        tKWDIBXCHGPARAMS* x = &p->xchgTexture;
        Address(x, s, i, j);
        x->nFracX = fx;
        x->nFracY = fy;
        x->pfnReadPixelBilinear(x);
        BYTE c[4];
        std::memcpy(c, x->aPixel[0].c, 4);
        Store(out, c);
        return;
    }
    BYTE n[4][4];
    // The second column and row are held to the last texel, so in a texture one texel wide both
    // columns read the same one.
    const LONG i1 = std::min(i + 1, s.width - 1), j1 = std::min(j + 1, s.height - 1);
    Texel(p, s, i, j, n[0]);
    Texel(p, s, i1, j, n[1]);
    Texel(p, s, i, j1, n[2]);
    Texel(p, s, i1, j1, n[3]);
    const unsigned ux = static_cast<unsigned>(fx), uy = static_cast<unsigned>(fy);
    // Unsigned 32 bits suffice, as the largest product is 2^28. For fx 8192 and fy 4096 the
    // weights are 6144, 6144, 2048 and 2048, together 16384.
    const unsigned w[4] = {(16384 - ux) * (16384 - uy) / 16384, ux * (16384 - uy) / 16384, (16384 - ux) * uy / 16384,
                           ux * uy / 16384};
    BYTE c[4];
    for (int k = 0; k < 4; ++k) {
        unsigned sum = 0;
        for (int m = 0; m < 4; ++m) sum += w[m] * n[m][k];
        // The weights add up to at most 16384, so the sum stays within 255 after the shift and
        // needs no clamp.
        c[k] = static_cast<BYTE>(sum >> 14);
    }
    Store(out, c);
}

// A bilinear position limited so that the 2 x 2 block stays inside: past the last texel the
// block starts at size - 2 with fraction 0; negative positions start at 0.
LONG LimitBilinear(LONG u, LONG size) {
    // The order of the two tests matters for a size of 1: the first yields -16384, which the
    // second lifts to 0.
    if ((u >> 14) >= size - 1) u = (size - 2) * kOne;
    if (u < 0) u = 0;
    return u;
}

// The four cubic taps around a position (footprint centre + half a texel): columns, weights.
struct Taps {
    // The columns or rows to read, already held inside the texture; weight points at four
    // consecutive entries of the shared cubic table and is not owned.
    LONG at[4];
    const LONG* weight;
};
Taps CubicTaps(LONG pos, LONG size) {
    const LONG* table = KwBiCubicQ14Table();
    const LONG i = FloorDiv(pos);
    Taps t{};
    // Taps beyond a border repeat the border texel, so no read leaves the texture: i = 0 in a
    // large texture gives 0, 0, 0, 1.
    for (int m = 0; m < 4; ++m) t.at[m] = Clamp(i - 2 + m, 0, size - 1);
    // The 14-bit phase is cut to 4096 steps of four weights each: phase 8192 selects step 2048,
    // table entry 8192.
    t.weight = table + (FloorMod(pos) >> 2) * 4;
    return t;
}

// The texels of an area footprint along one axis, with their Q14 weights.
struct Span {
    // The footprint runs from lo up to but not including hi, in Q14; the defaults describe an
    // empty span, whose loop does not run.
    LONG first = 0, last = -1;
    LONG lo = 0, hi = 0;
    // Gives the part of texel c that the footprint covers. For lo 8192 and hi 40960 the texels 0,
    // 1, 2 weigh 8192, 16384, 8192, which add up to hi - lo. A footprint within a single texel
    // weighs its whole extent.
    LONG Weight(LONG c) const {
        const LONG extent = hi - lo;
        if (c == first) return last > first ? (first + 1) * kOne - lo : extent;
        if (c == last && hi % kOne != 0) return hi - last * kOne;
        return kOne;
    }
};
Span AreaSpan(LONG pos, LONG scale, LONG size) {
    const LONG limit = ABuf_Sat(static_cast<long long>(size) * kOne);
    pos = Clamp(pos, 0, limit);
    Span s;
    // Both ends are cut at the texture's borders, so the extent can be shorter than scale; callers
    // must divide by the weights actually gathered, not by scale.
    s.lo = Clamp(ABuf_Sat(static_cast<long long>(pos) - scale / 2), 0, limit);
    s.hi = Clamp(ABuf_Sat(static_cast<long long>(pos) + scale / 2), 0, limit);
    s.first = s.lo >> 14;
    // Rounding up and stepping back leaves out a texel that hi merely touches: hi 32768 gives last
    // = 1, hi 32769 gives 2.
    s.last = (s.hi + kOne - 1) / kOne - 1;
    if (s.last > size - 1) s.last = size - 1;
    return s;
}

BYTE Byte(long long v) {
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void ABuf_SampleNearest(const tACTIVEREGIONLIST* e, tKWPIXEL32* out, tA_BUFFER_PARAM* p) {
    const tA_BUFFER_SURFACE& s = SurfaceOf(e, p);
    BYTE c[4];
    // The shift drops the fraction, and positions outside the texture take the nearest border
    // texel.
    Texel(p, s, Clamp(e->step.u.i >> 14, 0, s.width - 1), Clamp(e->step.v.i >> 14, 0, s.height - 1), c);
    Store(out, c);
}

void ABuf_SampleBilinear(const tACTIVEREGIONLIST* e, tKWPIXEL32* out, tA_BUFFER_PARAM* p) {
    const tA_BUFFER_SURFACE& s = SurfaceOf(e, p);
    const LONG u = LimitBilinear(e->step.u.i, s.width), v = LimitBilinear(e->step.v.i, s.height);
    // The limited position is not negative, so shift and mask split it cleanly: 40000 is texel 2
    // with fraction 7232.
    Bilinear(p, s, u >> 14, v >> 14, u & (kOne - 1), v & (kOne - 1), out);
}

void ABuf_SamplePerspective(const tACTIVEREGIONLIST* e, tKWPIXEL32* out, tA_BUFFER_PARAM* p) {
    const tA_BUFFER_SURFACE& s = SurfaceOf(e, p);
    // u/w, v/w and 1/w change linearly across the screen where u and v do not, so the division has
    // to be made anew for each pixel.
    const float z = 1.0f / e->step.w;
    auto fixed = [](float t) {
        // Range checks are made in double before the cast, because converting an out-of-range
        // value to an integer is undefined.
        const double r = std::nearbyint(static_cast<double>(t) * kOne);
        // Only a NaN differs from itself, as from zero times infinity; it would pass both range
        // comparisons, so it is caught first.
        if (!(r == r)) return LONG(0);  // 1/w of 0
        return static_cast<LONG>(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : r);
    };
    LONG u = fixed(e->step.u.f * z), v = fixed(e->step.v.f * z);
    u = LimitBilinear(u, s.width);
    v = LimitBilinear(v, s.height);
    Bilinear(p, s, u >> 14, v >> 14, u & (kOne - 1), v & (kOne - 1), out);
}

void ABuf_SampleBicubic(const tACTIVEREGIONLIST* e, tKWPIXEL32* out, tA_BUFFER_PARAM* p) {
    const tA_BUFFER_SURFACE& s = SurfaceOf(e, p);
    const LONG sx = e->piece->sx, sy = e->piece->sy;
    // Half a footprint leads to its centre and 8192 adds the half texel CubicTaps expects. For u
    // 163840 and sx 16384 the position is 180224, exactly 11, so columns 9 to 12 are read at phase
    // 0.
    const Taps cx = CubicTaps(ABuf_Sat(static_cast<long long>(e->step.u.i) + sx / 2 + 8192), s.width);
    const Taps cy = CubicTaps(ABuf_Sat(static_cast<long long>(e->step.v.i) + sy / 2 + 8192), s.height);
    long long total[4] = {};
    for (int k = 0; k < 4; ++k) {
        long long r[4] = {};
        for (int m = 0; m < 4; ++m) {
            BYTE c[4];
            Texel(p, s, cx.at[m], cy.at[k], c);
            for (int ch = 0; ch < 4; ++ch) r[ch] += static_cast<long long>(c[ch]) * cx.weight[m];
        }
        // The row sum and the weight are both Q14; the shift brings their product back to Q14
        // before the rows are added.
        for (int ch = 0; ch < 4; ++ch) total[ch] += (r[ch] * cy.weight[k]) >> 14;
    }
    BYTE c[4];
    // 8192 is half of one in Q14, so the result is rounded; Byte then limits any overshoot of the
    // cubic sum.
    for (int ch = 0; ch < 4; ++ch) c[ch] = Byte((total[ch] + 8192) / kOne);
    Store(out, c);
}

void ABuf_SampleBox(const tACTIVEREGIONLIST* e, tKWPIXEL32* out, tA_BUFFER_PARAM* p) {
    const tA_BUFFER_SURFACE& s = SurfaceOf(e, p);
    const Span cols = AreaSpan(e->step.u.i, e->piece->sx, s.width);
    const Span rows = AreaSpan(e->step.v.i, e->piece->sy, s.height);
    // The area comes from the cut footprint, in Q14 square texels: 2 by 1.5 texels gives 49152.
    // Using it as divisor keeps brightness steady at the texture's borders.
    const long long area = (static_cast<long long>(cols.hi - cols.lo) * (rows.hi - rows.lo)) >> 14;
    long long sum[4] = {};
    for (LONG j = rows.first; j <= rows.last; ++j) {
        const LONG wy = rows.Weight(j);
        for (LONG i = cols.first; i <= cols.last; ++i) {
            const long long w = (static_cast<long long>(cols.Weight(i)) * wy) >> 14;
            BYTE c[4];
            Texel(p, s, i, j, c);
            for (int ch = 0; ch < 4; ++ch) sum[ch] += c[ch] * w;
        }
    }
    BYTE c[4];
    // Below one texel of area the divisor is area + 1, so an empty footprint yields 0 instead of
    // dividing by zero.
    for (int ch = 0; ch < 4; ++ch)
        c[ch] = Byte(area >= kOne ? (sum[ch] + 8192) / area : sum[ch] / (area + 1));
    Store(out, c);
}

void ABuf_SampleMixed(const tACTIVEREGIONLIST* e, tKWPIXEL32* out, tA_BUFFER_PARAM* p) {
    const tA_BUFFER_SURFACE& s = SurfaceOf(e, p);
    const LONG sx = e->piece->sx, sy = e->piece->sy;
    BYTE c[4];
    // The horizontal scale alone picks the branch: at up to one texel per destination pixel
    // across, columns are interpolated and rows averaged; otherwise the roles are swapped.
    if (sx <= kOne) {
        // Cubic across, area down.
        const Taps cx = CubicTaps(ABuf_Sat(static_cast<long long>(e->step.u.i) + sx / 2 + 8192), s.width);
        const Span rows = AreaSpan(e->step.v.i, sy, s.height);
        long long total[4] = {}, weights = 0;
        for (LONG j = rows.first; j <= rows.last; ++j) {
            const LONG wy = rows.Weight(j);
            long long r[4] = {};
            for (int m = 0; m < 4; ++m) {
                BYTE t[4];
                Texel(p, s, cx.at[m], j, t);
                for (int ch = 0; ch < 4; ++ch) r[ch] += static_cast<long long>(t[ch]) * cx.weight[m];
            }
            for (int ch = 0; ch < 4; ++ch) total[ch] += (r[ch] * wy) >> 14;
            // The row weights are summed as they are used, so a footprint cut at the top or bottom
            // is still divided by what it really covers.
            weights += wy;
        }
        for (int ch = 0; ch < 4; ++ch)
            c[ch] = Byte(weights >= kOne ? (total[ch] + 8192) / weights : total[ch] / std::max(weights + 1, 1LL));
    } else {
        // Area across, cubic down.
        const Taps cy = CubicTaps(ABuf_Sat(static_cast<long long>(e->step.v.i) + sy / 2 + 8192), s.height);
        const Span cols = AreaSpan(e->step.u.i, sx, s.width);
        long long total[4] = {};
        for (int k = 0; k < 4; ++k) {
            long long sum[4] = {}, w = 0;
            for (LONG i = cols.first; i <= cols.last; ++i) {
                const LONG wx = cols.Weight(i);
                BYTE t[4];
                Texel(p, s, i, cy.at[k], t);
                for (int ch = 0; ch < 4; ++ch) sum[ch] += static_cast<long long>(t[ch]) * wx;
                w += wx;
            }
            for (int ch = 0; ch < 4; ++ch) {
                // Multiplying by kOne before the division keeps the average of the row in Q14, so
                // its fraction survives into the cubic pass. The small-weight case again avoids a
                // zero divisor.
                const long long row = w >= kOne ? ((sum[ch] + 8192) * kOne) / w : (sum[ch] * kOne) / std::max(w + 1, 1LL);
                total[ch] += (row * cy.weight[k]) >> 14;
            }
        }
        for (int ch = 0; ch < 4; ++ch) c[ch] = Byte((total[ch] + 8192) / kOne);
    }
    Store(out, c);
}
