// Internals shared by the scaling files: the destination walk with its partial edge coverages,
// edge blending, pixel addressing and the kernels' entry signatures. Not for use outside
// kernel/imaging.
#pragma once

#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace kwscale {

// Columns (or rows) a Q14 span [lo, hi) touches, and the coverage of its first and last one.
struct Span {
    LONG first;
    LONG last;
    LONG covFirst;
    LONG covLast;
    LONG Count() const { return last - first + 1; }
    LONG Cover(LONG i) const { return i == first ? covFirst : i == last ? covLast : KWQ14_ONE; }
};

inline LONG FloorPx(LONG q) {
    return q >> 14;
}
inline LONG CeilPx(LONG q) {
    return static_cast<LONG>((static_cast<long long>(q) + 16383) >> 14);
}

inline Span SpanOf(LONG lo, LONG hi) {
    Span s;
    s.first = FloorPx(lo);
    s.last = CeilPx(hi) - 1;
    if (s.first >= s.last) {
        s.last = s.first;
        s.covFirst = s.covLast = hi - lo;
    } else {
        s.covFirst = (s.first + 1) * KWQ14_ONE - lo;
        s.covLast = hi - s.last * KWQ14_ONE;
    }
    return s;
}

// The advance of an interpolating walk after its k-th column (0-based): partial first and last
// columns shift the samples by their coverage only.
inline LONG Advance(const Span& s, LONG k, LONG step) {
    if (k == 0) return static_cast<LONG>((static_cast<long long>(s.covFirst) * step) >> 14);
    if (k + 1 == s.Count() - 1) return static_cast<LONG>((static_cast<long long>(s.covLast) * step) >> 14);
    return step;
}

inline BYTE* PixelAt(void* bits, LONG stride, LONG x, LONG y, int size) {
    return static_cast<BYTE*>(bits) + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * size;
}
inline const BYTE* PixelAt(const void* bits, LONG stride, LONG x, LONG y, int size) {
    return static_cast<const BYTE*>(bits) + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * size;
}

// Writes a new 8-bit pixel, blending it into the old one with a coverage (Q14) when `blend`.
inline void Put8(BYTE* d, const int* v, bool blend, LONG coverage) {
    if (!blend) {
        for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>(v[c]);
        return;
    }
    const int alpha = ((coverage * 255) / 16384) & 0xFF;
    for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>(d[c] + ((v[c] - d[c]) * alpha) / 256);
}

inline void PutF(BYTE* d, const double* v, bool blend, LONG coverage) {
    float out[4];
    std::memcpy(out, d, 16);
    for (int c = 0; c < 4; ++c)
        out[c] = blend ? static_cast<float>(out[c] + (v[c] - out[c]) * coverage / 16384.0) : static_cast<float>(v[c]);
    std::memcpy(d, out, 16);
}

inline void LoadF(const BYTE* p, float* v) {
    std::memcpy(v, p, 16);
}

// The destination walk of a record: its column and row spans.
inline Span Columns(const tKWSUBPIXELPARAMS& p) {
    return SpanOf(p.rcDstClip.left, p.rcDstClip.right);
}
inline Span Rows(const tKWSUBPIXELPARAMS& p) {
    return SpanOf(p.rcDstClip.top, p.rcDstClip.bottom);
}

// Area average on both axes; mixed kernels (one axis interpolated, the other averaged).
void AreaAverage8(const tKWSUBPIXELPARAMS& p, bool hardEdges);
void AreaAverageF(const tKWSUBPIXELPARAMS& p, bool hardEdges);
void Bilinear8(const tKWSUBPIXELPARAMS& p, bool hardEdges);
void BilinearF(const tKWSUBPIXELPARAMS& p, bool hardEdges);
// Mixed kernels: the reducing axis is averaged (columns when averageColumns), the other
// interpolated.
void MixedBilinear8(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns);
void MixedBilinearF(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns);
void BiCubic8(const tKWSUBPIXELPARAMS& p, bool hardEdges, LONG srcWidth);
void BiCubicF(const tKWSUBPIXELPARAMS& p, bool hardEdges, LONG srcWidth);
void MixedBiCubic8(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns);
void MixedBiCubicF(const tKWSUBPIXELPARAMS& p, bool hardEdges, bool averageColumns);

// The 16383-based bilinear arithmetic of the vector inner loop: one pixel from its four
// neighbours p00, p01 (right), p10 (below), p11. The scalar form is the reference.
using BilinearQuadFn = void (*)(BYTE* out, const BYTE* p00, const BYTE* p01, const BYTE* p10, const BYTE* p11,
                                int fx, int fy);
void BilinearQuad_Scalar(BYTE* out, const BYTE* p00, const BYTE* p01, const BYTE* p10, const BYTE* p11, int fx,
                         int fy);
#if defined(__SSE2__)
void BilinearQuad_Sse2(BYTE* out, const BYTE* p00, const BYTE* p01, const BYTE* p10, const BYTE* p11, int fx,
                       int fy);
#endif
// The variant in use on this processor (the scalar form where there is no vector unit).
BilinearQuadFn BilinearQuad();

}  // namespace kwscale
