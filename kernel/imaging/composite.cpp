// Compositing one 32-bit image over another in the twelve built-in modes or through an overlay
// compositor: the general entry, the unscaled path (equal whole-pixel rectangles, one row kernel
// per row) and the sub-pixel path (bilinear resampling with coverage-weighted borders).
// Stateless; nothing is allocated; any thread, as long as destinations differ.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/foundation/cpuinfo.h"
#include "kernel/imaging/kwcomposite.h"
#include "kernel/imaging/kwdibops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Where this stays undefined, #if reads the name as 0 and the scalar loops take the whole row.
#define KW_COMPOSITE_SSE2 1
#endif

namespace {

// Must stay 1 << 14: the code below mixes it freely with shifts by 14 and with the literal
// 16384.0f.
constexpr LONG kOne = KWQ14_ONE;

inline int Clamp255(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// The Q14 opacity of a record, the float product truncated toward zero, clamped to 0..1.
inline LONG OpacityQ14(float opacity) {
    if (!(opacity > 0.0f)) return 0;  // NaN too
    if (opacity >= 1.0f) return kOne;
    // 0.5 gives 8192. An opacity above zero but under 1/16384 truncates to 0.
    return static_cast<LONG>(opacity * 16384.0f);
}

// The opacity byte the overlay row blend takes: trunc(opacity x 255), clamped the same way.
inline BYTE OpacityByte(float opacity) {
    if (!(opacity > 0.0f)) return 0;
    if (opacity >= 1.0f) return 255;
    return static_cast<BYTE>(static_cast<int>(opacity * 255.0f) & 255);
}

// Reciprocals for the coverage blend's divide: (x * kRecip[k]) >> 24 is trunc(x / k) for every
// x up to 255 * 255 and k 1..255 (ceil(2^24 / k) overshoots by under 1/256 of a step).
struct Reciprocals {
    // r[0] stays 0 and is not a usable reciprocal; CoverageBlend returns on k 0 before it looks
    // here.
    uint32_t r[256];
    constexpr Reciprocals() : r() {
        // Rounding up matters for exact multiples. For k 3 the entry is 5592406, and 9 * 5592406
        // >> 24 is 3; the truncated 5592405 would give 2.
        for (uint32_t k = 1; k < 256; ++k) r[k] = ((1u << 24) + k - 1) / k;
    }
};
constexpr Reciprocals kRecip;

// The coverage blend: the source colour divided by the coverage k, moved into the destination
// by k / 256. k 0 leaves the colour.
inline void CoverageBlend(BYTE* d, const BYTE* s, int k) {
    // k must lie in 0..255, since it indexes the reciprocal table. Callers get there by keeping
    // the opacity or border weight within 0..16384.
    if (k == 0) return;
    // 64 bits are needed: 255 * 255 times the reciprocal of 1, which is 2^24, does not fit in 32.
    const uint64_t rk = kRecip.r[k];
    for (int c = 0; c < 3; ++c) {
        // A colour of 100 at coverage 128 becomes 25500 / 128 = 199. A colour larger than its
        // coverage would come out above 255, hence the cap.
        const int sv = std::min(static_cast<int>((static_cast<uint64_t>(s[c] * 255) * rk) >> 24), 255);
        // Continuing with destination 50: 50 + (199 - 50) * 128 / 256 = 124. The result lies
        // between the two colours, so the cast loses nothing. Because the divisor is 256, k 255
        // stops just short: 0 moving toward 255 ends at 254.
        d[c] = static_cast<BYTE>(d[c] + (sv - d[c]) * k / 256);
    }
}

// The base coverage of modes 5..11 from the alphas before the write.
inline int Base(LONG mode, int sa, int da) {
    switch (mode) {
        case KWCOMPOSITE_INVSRCALPHA:
            return 255 - sa;
        case KWCOMPOSITE_DSTALPHA:
            return da;
        case KWCOMPOSITE_INVDSTALPHA:
            return 255 - da;
        case KWCOMPOSITE_ALPHAPRODUCT:
            // Truncating: alphas 128 and 128 give 16384 / 255 = 64, and the inverse below gives
            // 191.
            return sa * da / 255;
        case KWCOMPOSITE_INVALPHAPRODUCT:
            return 255 - sa * da / 255;
        case KWCOMPOSITE_MAXALPHA:
            return std::max(sa, da);
        default:
            return std::min(sa, da);
    }
}

// The general form of every mode at Q14 opacity q (0..16384).
template <LONG Mode>
inline void General(BYTE* d, const BYTE* s, int q) {
    if constexpr (Mode == KWCOMPOSITE_OVER) {
        // Opacity becomes a byte first, then scales the alpha: q 8192 gives 127, and alpha 200
        // gives k = 200 * 127 / 255 = 99. The destination alpha is replaced by k even when k is 0
        // and the colour was left alone.
        const int o = q * 255 / kOne;
        const int k = s[3] * o / 255;
        CoverageBlend(d, s, k);
        d[3] = static_cast<BYTE>(k);
    } else if constexpr (Mode == KWCOMPOSITE_ADD) {
        for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>(Clamp255(d[c] + s[c] * q / kOne));
    } else if constexpr (Mode == KWCOMPOSITE_SUBTRACT) {
        // Three channels, not four: subtracting leaves the destination alpha as it was, unlike
        // adding and multiplying.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(Clamp255(d[c] - s[c] * q / kOne));
    } else if constexpr (Mode == KWCOMPOSITE_MULTIPLY) {
        // The source is scaled before the product: 200 at q 8192 is 100, and over a destination of
        // 100 that gives 100 * 100 / 255 = 39.
        for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>((s[c] * q / kOne) * d[c] / 255);
    } else if constexpr (Mode == KWCOMPOSITE_OVERADD) {
        // The colour is taken as already multiplied by alpha, so it is added rather than divided,
        // and limited to the alpha in case it exceeds it. With source colour 100, alpha 200,
        // destination 50 and q 8192: t is 100, o is 127, and the sum is 30 + 49 = 79.
        const int t = s[3] * q / kOne;
        const int o = q * 255 / kOne;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<BYTE>(
                std::min(((d[c] * (255 - t) + 127) >> 8) + ((o * std::min<int>(s[3], s[c])) >> 8), 255));
        d[3] = static_cast<BYTE>(Clamp255(d[3] + t));
    } else {
        // Base must see the destination alpha before it is overwritten two lines down. With the
        // destination-alpha mode, alpha 200 and q 8192, k is 100 and the new alpha is 300, clamped
        // to 255.
        const int k = Base(Mode, s[3], d[3]) * q / kOne;
        CoverageBlend(d, s, k);
        d[3] = static_cast<BYTE>(Clamp255(d[3] + k));
    }
}

// The full-opacity form; the same as the general form at 16384 except for modes 0 and 4.
template <LONG Mode>
inline void Full(BYTE* d, const BYTE* s) {
    if constexpr (Mode == KWCOMPOSITE_OVER) {
        // No division by alpha here: the source colour goes in as it stands. Colour 100 with alpha
        // 128 over 200 gives 100 + ((127 * 200 + 127) >> 8) = 199.
        const int inv = 255 - s[3];
        for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(std::min(s[c] + ((inv * d[c] + 127) >> 8), 255));
        d[3] = s[3];
    } else if constexpr (Mode == KWCOMPOSITE_OVERADD) {
        // The opaque case is a shortcut with the same result as the formula. The skip for alpha 0
        // does change results: the formula would turn a destination of 200 into 199 and still add
        // any source colour.
        if (s[3] == 255) {
            for (int c = 0; c < 4; ++c) d[c] = s[c];
        } else if (s[3] != 0) {
            const int inv = 255 - s[3];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(std::min(s[c] + ((inv * d[c] + 127) >> 8), 255));
            d[3] = static_cast<BYTE>(std::min(d[3] + s[3], 255));
        }
    } else if constexpr (Mode == KWCOMPOSITE_ADD) {
        for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>(std::min(d[c] + s[c], 255));
    } else if constexpr (Mode == KWCOMPOSITE_SUBTRACT) {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(std::max(d[c] - s[c], 0));
    } else if constexpr (Mode == KWCOMPOSITE_MULTIPLY) {
        for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>(s[c] * d[c] / 255);
    } else {
        // Modes 5..11 have one form; at 16384 the scaling by q drops out exactly.
        General<Mode>(d, s, kOne);
    }
}

// --- row kernels of the unscaled path ---

#if KW_COMPOSITE_SSE2
// Four pixels at full opacity, byte for byte what the scalar forms give. Over: each colour
// min(Cs + (((255 - As) x Cd + 127) >> 8), 255) in 16-bit lanes, the alpha the source's; Add:
// a saturating byte add.
inline void OverFull4(BYTE* dst, const BYTE* src) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // 255 - As in every lane of its pixel.
    __m128i inv = _mm_srli_epi32(_mm_andnot_si128(s, alphaMask), 24);
    // The value sits in the low byte of its 32-bit pixel; copying it up by 16 and then by 8 fills
    // all four bytes, so the unpacking below puts it beside every channel.
    inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 16));
    inv = _mm_or_si128(inv, _mm_slli_epi32(inv, 8));  // the byte in all four positions
    const __m128i bias = _mm_set1_epi16(127);
    // The largest intermediate, 255 * 255 + 127 = 65152, fits an unsigned 16-bit lane, so the low
    // half of the product is the whole product. It can exceed 32767, so the shift has to be the
    // logical one.
    auto half = [&](__m128i dh, __m128i sh, __m128i ih) {
        const __m128i t = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(ih, dh), bias), 8);
        return _mm_adds_epu16(t, sh);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(inv, zero));
    const __m128i hi = half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(inv, zero));
    // Lanes reach at most 254 + 255 = 509, positive as signed words, so the saturating pack does
    // the min with 255.
    const __m128i colour = _mm_packus_epi16(lo, hi);
    // The blend also ran on the alpha lane; that result is masked out and the source alpha put in
    // its place.
    const __m128i out = _mm_or_si128(_mm_andnot_si128(alphaMask, colour), _mm_and_si128(s, alphaMask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}
inline void AddFull4(BYTE* dst, const BYTE* src) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_adds_epu8(d, s));
}
#endif

template <LONG Mode>
void RowKernel(BYTE* dst, const BYTE* src, int count, const tKWCOMPOSITEPARAMS* params) {
    // The opacity is converted once per row, and the choice between the full and the general form
    // holds for the whole row.
    if (count < 1) return;
    const int q = OpacityQ14(params->opacity);
    if (q == kOne) {
        int i = 0;
#if KW_COMPOSITE_SSE2
        if constexpr (Mode == KWCOMPOSITE_OVER || Mode == KWCOMPOSITE_ADD) {
            // Checked at run time as well as at compile time. The loop advances i and both
            // pointers together, so the scalar loop picks up the remainder: 10 pixels are two
            // groups of four, then two singles.
            if (KwCpu_VectorLevel() >= 1)
                for (; i + 4 <= count; i += 4, dst += 16, src += 16) {
                    if constexpr (Mode == KWCOMPOSITE_OVER)
                        OverFull4(dst, src);
                    else
                        AddFull4(dst, src);
                }
        }
#endif
        for (; i < count; ++i, dst += 4, src += 4) Full<Mode>(dst, src);
    } else {
        for (int i = 0; i < count; ++i, dst += 4, src += 4) General<Mode>(dst, src, q);
    }
}

using RowKernelFn = void (*)(BYTE*, const BYTE*, int, const tKWCOMPOSITEPARAMS*);
// Indexed by mode, so the order must follow the KWCOMPOSITE_ values. The overlay mode is -1 and
// has to be branched off before the lookup.
constexpr RowKernelFn kRowKernels[12] = {RowKernel<0>, RowKernel<1>, RowKernel<2>, RowKernel<3>,
                                         RowKernel<4>, RowKernel<5>, RowKernel<6>, RowKernel<7>,
                                         RowKernel<8>, RowKernel<9>, RowKernel<10>, RowKernel<11>};

// --- the sub-pixel path ---

inline LONG CeilDiv(LONG v) {
    // Rounds a Q14 position up to a whole pixel: 16384 gives 1, 16385 gives 2. Widening first
    // keeps the added kOne - 1 from overflowing near the top of LONG.
    return static_cast<LONG>((static_cast<long long>(v) + kOne - 1) >> 14);
}
// Product of two Q14 values, as Q14: 8192 and 8192 (a half of a half) give 4096.
inline LONG MulShift(long long a, long long b) {
    return static_cast<LONG>((a * b) >> 14);
}

// What every sub-pixel kernel derives from the prepared record.
struct SpFrame {
    BYTE* dstTop;
    // Steps are in bytes and may be negative; KwDibComposite passes negated strides.
    LONG dstStep;
    const BYTE* srcTop;
    LONG srcStep;
    // Whole destination pixels, x1 and y1 exclusive. The coverages and source edges that follow
    // are Q14, while firstCol to lastRow are whole source pixels, both ends inclusive.
    LONG x0, x1, y0, y1, ncols, nrows;
    LONG covL, covR, covT, covB;
    LONG sL, sT, sR, sB;
    LONG firstCol, firstRow, lastCol, lastRow;
    LONG stepX, stepY;
};

SpFrame Derive(const tKWSUBPIXELPARAMS& p) {
    SpFrame f{};
    const RECT& d = p.rcDstClip;
    f.dstTop = static_cast<BYTE*>(p.pvDstBits);
    f.dstStep = p.lDstStride;
    f.srcTop = static_cast<const BYTE*>(p.pvSrcBits);
    f.srcStep = p.lSrcStride;
    f.x0 = d.left >> 14;
    f.x1 = CeilDiv(d.right);
    f.y0 = d.top >> 14;
    f.y1 = CeilDiv(d.bottom);
    f.ncols = f.x1 - f.x0;
    f.nrows = f.y1 - f.y0;
    // Left 20480 (1.25) and right 57344 (3.5) touch columns 1 to 3: covL is 32768 - 20480 = 12288,
    // three quarters, and covR is 57344 - 49152 = 8192, a half. When a single column holds both
    // edges, its coverage is the rectangle's width, and covR goes unused.
    f.covL = f.ncols == 1 ? d.right - d.left : (f.x0 + 1) * kOne - d.left;
    f.covR = d.right - (f.x1 - 1) * kOne;
    f.covT = f.nrows == 1 ? d.bottom - d.top : (f.y0 + 1) * kOne - d.top;
    f.covB = d.bottom - (f.y1 - 1) * kOne;
    f.sL = p.rcSrc.left;
    f.sT = p.rcSrc.top;
    f.sR = p.rcSrc.right;
    f.sB = p.rcSrc.bottom;
    f.firstCol = f.sL >> 14;
    f.firstRow = f.sT >> 14;
    // A right edge of 32768 ends at column 1. The max covers a source of no width, where the last
    // column would fall before the first and std::clamp in Sample would have its bounds reversed.
    f.lastCol = std::max(CeilDiv(f.sR) - 1, f.firstCol);
    f.lastRow = std::max(CeilDiv(f.sB) - 1, f.firstRow);
    f.stepX = p.xStep;
    f.stepY = p.yStep;
    return f;
}

// One bilinear sample at (sx, sy), kept inside the source area: positions before its start are
// taken at the start, integer parts are floors and fractions a floor modulo, and neighbours past
// the last column or row repeat it.
inline void Sample(const SpFrame& f, LONG sx, LONG sy, bool lastColumn, bool singleColumn, bool bottomRow,
                   BYTE* out) {
    if (sx < f.sL) sx = f.sL;
    if (sy < f.sT) sy = f.sT;
    LONG ix = sx >> 14, iy = sy >> 14;
    // Masking the low 14 bits matches the floor that >> 14 takes, for negative positions too.
    const LONG fx = sx & (kOne - 1);
    LONG fy = sy & (kOne - 1);
    if (lastColumn) ix = f.lastCol;
    ix = std::clamp(ix, f.firstCol, f.lastCol);
    // The bottom row is sampled at the source's bottom edge, which may be the start of a row past
    // the end. Pinning the row and dropping the fraction keeps the read inside.
    if (bottomRow) {
        iy = f.lastRow;
        fy = 0;
    }
    iy = std::clamp(iy, f.firstRow, f.lastRow);
    // Where there is no column to the right, both horizontal samples are the same pixel, so fx no
    // longer mixes anything in.
    const LONG ixr = (lastColumn || singleColumn || ix >= f.lastCol) ? ix : ix + 1;
    const LONG iyb = iy >= f.lastRow ? iy : iy + 1;
    const BYTE* up = f.srcTop + static_cast<ptrdiff_t>(iy) * f.srcStep;
    const BYTE* down = f.srcTop + static_cast<ptrdiff_t>(iyb) * f.srcStep;
    const BYTE* p00 = up + 4 * static_cast<ptrdiff_t>(ix);
    const BYTE* p01 = up + 4 * static_cast<ptrdiff_t>(ixr);
    const BYTE* p10 = down + 4 * static_cast<ptrdiff_t>(ix);
    const BYTE* p11 = down + 4 * static_cast<ptrdiff_t>(ixr);
    // Each weight is truncated separately, so the four can add up to slightly less than 16384,
    // never more; the weighted sum therefore fits a byte after the division.
    const int w00 = (kOne - fx) * (kOne - fy) / kOne, w01 = fx * (kOne - fy) / kOne;
    const int w10 = (kOne - fx) * fy / kOne, w11 = fx * fy / kOne;
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<BYTE>((p00[c] * w00 + p01[c] * w01 + p10[c] * w10 + p11[c] * w11) / kOne);
}

// The blend of one destination pixel: built-in modes by their rules, mode -1 through the
// overlay's pixel blend with a byte weight.
template <LONG Mode>
struct SpBlend {
    // Border pixels take the general form even at weight 16384; the weight already combines
    // opacity and coverage. Interior pixels switch to the full form at full opacity, which rounds
    // differently in modes 0 and 4.
    static void Border(BYTE* d, const BYTE* s, LONG w, const tKWOVERLAY*) { General<Mode>(d, s, w); }
    static void Interior(BYTE* d, const BYTE* s, LONG q, const tKWOVERLAY*) {
        if (q == kOne)
            Full<Mode>(d, s);
        else
            General<Mode>(d, s, q);
    }
};
template <>
struct SpBlend<KWCOMPOSITE_OVERLAY> {
    static void Border(BYTE* d, const BYTE* s, LONG w, const tKWOVERLAY* o) {
        // The callback works on a local copy of the pixel, and its four bytes are then stored
        // back. The Q14 weight becomes a byte: 8192 gives 127.
        BYTE copy[4] = {d[0], d[1], d[2], d[3]};
        o->pfnBlendPixel(copy, s, static_cast<BYTE>(w * 255 / kOne));
        for (int c = 0; c < 4; ++c) d[c] = copy[c];
    }
    static void Interior(BYTE* d, const BYTE* s, LONG q, const tKWOVERLAY* o) { Border(d, s, q, o); }
};

template <LONG Mode>
void SpKernel(const tKWSUBPIXELPARAMS& p, const tKWCOMPOSITEPARAMS* params) {
    const SpFrame f = Derive(p);
    const LONG q = OpacityQ14(params->opacity);
    const tKWOVERLAY* overlay = params->overlay;
    auto row = [&](LONG y, LONG sy, LONG rowWeight, bool borderRow, bool bottomRow) {
        // One destination row: sy is the Q14 source position, rowWeight the opacity times the
        // row's vertical coverage. Corner pixels multiply in the column coverage as well.
        BYTE* d = f.dstTop + static_cast<ptrdiff_t>(y) * f.dstStep + 4 * static_cast<ptrdiff_t>(f.x0);
        LONG sx = f.sL;
        BYTE s[4];
        for (LONG c = 0; c < f.ncols; ++c, d += 4) {
            // A lone column counts as first and not as last, so it is weighted by covL, which then
            // holds the full width.
            const bool first = c == 0, last = c == f.ncols - 1 && !first;
            Sample(f, sx, sy, last, first && f.ncols == 1, bottomRow, s);
            if (first)
                SpBlend<Mode>::Border(d, s, MulShift(rowWeight, f.covL), overlay);
            else if (last)
                SpBlend<Mode>::Border(d, s, MulShift(rowWeight, f.covR), overlay);
            else if (borderRow)
                SpBlend<Mode>::Border(d, s, rowWeight, overlay);
            else
                SpBlend<Mode>::Interior(d, s, q, overlay);
            // The first column advances the source by its covered share: with covL 12288 and a
            // step of 16384 the next sample is 12288 further on. A full step there would shift the
            // rest of the row.
            sx += first ? MulShift(f.stepX, f.covL) : f.stepX;
        }
    };
    // The top row, then the middle rows, then the bottom row from the last source row.
    row(f.y0, f.sT, MulShift(q, f.covT), true, false);
    // The same partial step vertically. With one or two rows the middle loop does not run, and
    // with one row the bottom call is skipped too, because covT already carries the whole height.
    LONG sy = f.sT + MulShift(f.stepY, f.covT);
    for (LONG y = f.y0 + 1; y < f.y1 - 1; ++y, sy += f.stepY) row(y, sy, q, false, false);
    if (f.nrows > 1) row(f.y1 - 1, f.sB, MulShift(q, f.covB), true, true);
}

using SpKernelFn = void (*)(const tKWSUBPIXELPARAMS&, const tKWCOMPOSITEPARAMS*);
constexpr SpKernelFn kSpKernels[12] = {SpKernel<0>, SpKernel<1>, SpKernel<2>, SpKernel<3>, SpKernel<4>,  SpKernel<5>,
                                       SpKernel<6>, SpKernel<7>, SpKernel<8>, SpKernel<9>, SpKernel<10>, SpKernel<11>};

// Accepts -1 to 11. Both entry points rely on this check before indexing their kernel tables.
bool ModeKnown(LONG mode) {
    return mode >= KWCOMPOSITE_OVERLAY && mode <= KWCOMPOSITE_MINALPHA;
}

template <LONG Mode>
void BlendOne(BYTE* d, const BYTE* s, LONG q, bool full) {
    if (full)
        Full<Mode>(d, s);
    else
        General<Mode>(d, s, q);
}

// Turns a run-time mode into the template instance. Overlay and unknown modes fall to the default
// and leave the pixel unchanged.
void BlendByMode(LONG mode, BYTE* d, const BYTE* s, LONG q, bool full) {
    switch (mode) {
#define KW_MODE_CASE(n) \
    case n:             \
        BlendOne<n>(d, s, q, full); \
        break;
        KW_MODE_CASE(0)
        KW_MODE_CASE(1)
        KW_MODE_CASE(2)
        KW_MODE_CASE(3)
        KW_MODE_CASE(4)
        KW_MODE_CASE(5)
        KW_MODE_CASE(6)
        KW_MODE_CASE(7)
        KW_MODE_CASE(8)
        KW_MODE_CASE(9)
        KW_MODE_CASE(10)
        KW_MODE_CASE(11)
#undef KW_MODE_CASE
        default:
            break;
    }
}

}  // namespace

void KwComposite_BlendPixel(LONG mode, BYTE* dst, const BYTE* src, LONG q) {
    // The clamp keeps the coverage derived from q inside the reciprocal table. This entry uses the
    // general form even at 16384; KwComposite_BlendPixelFull gives the other rounding.
    BlendByMode(mode, dst, src, std::clamp<LONG>(q, 0, kOne), false);
}

void KwComposite_BlendPixelFull(LONG mode, BYTE* dst, const BYTE* src) {
    BlendByMode(mode, dst, src, kOne, true);
}

HRESULT KwDibCompositeUnscaled(BYTE* dstTop, const RECT* dstBounds, int dstRowStep, const RECT* dstRect,
                               const BYTE* srcTop, const RECT* srcBounds, int srcRowStep, const RECT* srcRect,
                               int bytesPerPixel, const tKWCOMPOSITEPARAMS* params, DWORD) {
    if (!params) return E_INVALIDARG;
    if (!ModeKnown(params->mode)) return E_NOTIMPL;
    int width = 0, height = 0;
    BYTE *srcFirst = nullptr, *dstFirst = nullptr;
    const HRESULT hr = KwDibPrepareCopy(&width, &height, &srcFirst, &dstFirst, dstTop, dstBounds, dstRowStep, dstRect,
                                        srcTop, srcBounds, srcRowStep, srcRect, bytesPerPixel);
    if (FAILED(hr)) return hr;
    if (bytesPerPixel != 4) return E_NOTIMPL;
    // This path calls the overlay's row callback, the sub-pixel path its pixel callback; each
    // entry checks just the one it uses.
    if (params->mode == KWCOMPOSITE_OVERLAY && (!params->overlay || !params->overlay->pfnBlendRow)) return E_INVALIDARG;
    // An empty area after preparation is a success with nothing drawn.
    if (width <= 0 || height <= 0) return S_OK;
    if (params->mode == KWCOMPOSITE_OVERLAY) {
        const BYTE o = OpacityByte(params->opacity);
        for (int y = 0; y < height; ++y, dstFirst += dstRowStep, srcFirst += srcRowStep)
            params->overlay->pfnBlendRow(dstFirst, srcFirst, o, width);
        return S_OK;
    }
    const RowKernelFn kernel = kRowKernels[params->mode];
    for (int y = 0; y < height; ++y, dstFirst += dstRowStep, srcFirst += srcRowStep)
        kernel(dstFirst, srcFirst, width, params);
    return S_OK;
}

HRESULT KwDibCompositeSP(BYTE* dstTop, const RECT* dstBounds, int dstRowStep, const RECT* dstRect,
                         const BYTE* srcTop, const RECT* srcBounds, int srcRowStep, const RECT* srcRect,
                         int bytesPerPixel, const tKWCOMPOSITEPARAMS* params, DWORD) {
    if (!params) return E_INVALIDARG;
    if (!ModeKnown(params->mode)) return E_NOTIMPL;
    // Both bounds are read below to form the sizes, so null cannot pass here.
    if (!dstBounds || !srcBounds) return E_POINTER;
    if (params->mode == KWCOMPOSITE_OVERLAY && (!params->overlay || !params->overlay->pfnBlendPixel))
        return E_INVALIDARG;
    // Float pixels have no kernels: say so rather than draw nothing and succeed.
    if (bytesPerPixel != 4) return E_NOTIMPL;
    const SIZE dstSize{dstBounds->right - dstBounds->left, dstBounds->bottom - dstBounds->top};
    const SIZE srcSize{srcBounds->right - srcBounds->left, srcBounds->bottom - srcBounds->top};
    tKWSUBPIXELPARAMS p;
    // A false return is treated as nothing to draw and reported as success. The const_cast merely
    // fits the parameter type: Derive takes the source back as const.
    if (!KwPrepareSubpixelParam(&p, dstTop, &dstSize, dstRowStep, dstRect, const_cast<BYTE*>(srcTop), &srcSize,
                                srcRowStep, srcRect))
        return S_OK;
    if (params->mode == KWCOMPOSITE_OVERLAY)
        SpKernel<KWCOMPOSITE_OVERLAY>(p, params);
    else
        kSpKernels[params->mode](p, params);
    return S_OK;
}

HRESULT KwDibComposite(const BITMAPINFOHEADER* dst, BYTE* dstBits, const RECT* dstRect, int dstStride,
                       const BITMAPINFOHEADER* src, const BYTE* srcBits, const RECT* srcRect, int srcStride,
                       const tKWCOMPOSITEPARAMS* params, DWORD flags) {
    if (!dst || !src) return E_POINTER;
    if (!params) return E_INVALIDARG;
    const bool q14In = (flags & KWDIB_SUBPIXELRECTS) != 0;
    // A missing rectangle means the whole image, expressed in the units the flag announces:
    // pixels, or Q14 when the rectangles are sub-pixel.
    auto whole = [&](const BITMAPINFOHEADER* h, const RECT* r) {
        RECT out = r ? *r : RECT{0, 0, h->biWidth, h->biHeight};
        if (q14In && !r) out = {0, 0, h->biWidth * kOne, h->biHeight * kOne};
        return out;
    };
    RECT d = whole(dst, dstRect), s = whole(src, srcRect);
    bool q14 = q14In;
    const bool sameSize = d.right - d.left == s.right - s.left && d.bottom - d.top == s.bottom - s.top;
    // Equal sizes with all eight edges on whole pixels are reduced to pixels and take the unscaled
    // path. A single edge such as 8192 keeps both rectangles in Q14.
    if (sameSize && q14) {
        const LONG all[8] = {d.left, d.top, d.right, d.bottom, s.left, s.top, s.right, s.bottom};
        if (std::all_of(all, all + 8, [](LONG v) { return v % kOne == 0; })) {
            d = {d.left / kOne, d.top / kOne, d.right / kOne, d.bottom / kOne};
            s = {s.left / kOne, s.top / kOne, s.right / kOne, s.bottom / kOne};
            q14 = false;
        }
    } else if (!sameSize && !q14) {
        // Whole-pixel rectangles of different sizes need resampling, so they are raised to Q14 for
        // the sub-pixel path.
        d = {d.left * kOne, d.top * kOne, d.right * kOne, d.bottom * kOne};
        s = {s.left * kOne, s.top * kOne, s.right * kOne, s.bottom * kOne};
        q14 = true;
    }
    const KWPIXELTYPE dt = KwGetPixelType(dst), st = KwGetPixelType(src);
    BYTE channels[4];
    const int bpp = KwGetPixelBitsPerChannel(st, channels) / 8;
    if (params->mode == KWCOMPOSITE_OVERLAY && !params->overlay) return E_INVALIDARG;
    const bool eight = (dt == KWPT_RGBA32 || dt == KWPT_DEEP32) && (st == KWPT_RGBA32 || st == KWPT_DEEP32);
    const bool floats = dt == KWPT_RGBAFLOAT && st == KWPT_RGBAFLOAT;
    if (floats) return E_NOTIMPL;  // no float kernels: the caller converts first
    if (!eight) return E_INVALIDARG;
    // Negative heights are refused too, since the top-row arithmetic below assumes rows stored
    // bottom-up.
    if (dst->biHeight <= 0 || src->biHeight <= 0 || dst->biWidth <= 0 || src->biWidth <= 0) return E_INVALIDARG;
    const LONG dStride = KwDibGetStride(dst, dstStride), sStride = KwDibGetStride(src, srcStride);
    BYTE* dBits = dstBits ? dstBits : KwDibGetBits(dst);
    const BYTE* sBits = srcBits ? srcBits : KwDibGetBits(src);
    // The top row is the last in memory: with 3 rows and a stride of 40 it starts at byte 80, and
    // the step passed on is -40.
    BYTE* dTop = dBits + static_cast<ptrdiff_t>(dst->biHeight - 1) * dStride;
    const BYTE* sTop = sBits + static_cast<ptrdiff_t>(src->biHeight - 1) * sStride;
    const RECT dBounds{0, 0, dst->biWidth, dst->biHeight}, sBounds{0, 0, src->biWidth, src->biHeight};
    // Both callees leave their final DWORD unnamed, so the flags passed here and the 3 below have
    // no effect in them.
    if (q14)
        return KwDibCompositeSP(dTop, &dBounds, -dStride, &d, sTop, &sBounds, -sStride, &s, bpp, params,
                                flags | KWDIB_SUBPIXELRECTS);
    return KwDibCompositeUnscaled(dTop, &dBounds, -dStride, &d, sTop, &sBounds, -sStride, &s, bpp, params, 3);
}
