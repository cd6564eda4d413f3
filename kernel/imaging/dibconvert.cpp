// KwDibCopy: a rectangle of one image into a rectangle of another, converting between any two
// pixel types through the exchange engine and scaling when the rectangles differ in size, with
// feathered edges and at sub-pixel positions; and the red/blue exchange of the PNG writer.
#include <cstring>
#include <utility>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

// KwDibCopy picks one of three routes: direct scaling functions for like pixel types, a Q14
// sub-pixel loop, or whole-pixel loops over prepared generic parameters. The engine loops share a
// tKWDIBXCHGPARAMS record: a read function leaves the pixel in its slots, Feather or Cover may mix
// in the old destination pixel, and a write function stores it. Colour tables and the inverse map
// must be in the record before the first read, and the old pixel has to be fetched before the
// write. Positions and steps are Q14, where 16384 is one pixel. Parameter blocks are prepared,
// used and then freed, even when preparing reports no work.
constexpr DWORD kSampleMask = KWDIBCOPY_SAMPLEMASK;
constexpr DWORD kSubPixel = KWDIBCOPY_SUBPIXEL;
constexpr DWORD kArea = KWDIBCOPY_AREA;
constexpr DWORD kBicubic = KWDIBCOPY_BICUBIC;
constexpr DWORD kEdgeWhole = KWDIBCOPY_EDGEWHOLE;

bool Is32(KWPIXELTYPE t) {
    return t == KWPT_RGBA32 || t == KWPT_DEEP32;
}

// Same-layout pairs the direct scaling functions take (4 bytes or four floats), else 0.
int DirectBytes(KWPIXELTYPE d, KWPIXELTYPE s) {
    if (Is32(d) && Is32(s)) return 4;
    if (d == KWPT_RGBAFLOAT && s == KWPT_RGBAFLOAT) return 16;
    return 0;
}

using ScaleFn = int (*)(void*, const SIZE*, LONG, const RECT*, const void*, const SIZE*, LONG, const RECT*, int, BOOL,
                        BOOL);

// Calls a direct scaling function with each image's top row and negated stride.
HRESULT ScaleDirect(ScaleFn fn, BITMAPINFOHEADER* dst, void* dstBits, const RECT& dr, LONG dstStride,
                    const BITMAPINFOHEADER* src, const void* srcBits, const RECT& sr, LONG srcStride, int bytes,
                    DWORD flags) {
    // An unusable header counts as nothing to draw, so the caller sees S_OK and the destination
    // stays as it was.
    if (!kwimaging::HeaderUsable(dst) || !kwimaging::HeaderUsable(src)) return S_OK;
    const LONG ds = KwDibGetStride(dst, dstStride), ss = KwDibGetStride(src, srcStride);
    BYTE* dTop = kwimaging::RowOf(KwDibResolveBits(dst, dstBits), ds, dst->biHeight, 0);
    const BYTE* sTop = kwimaging::RowOf(KwDibResolveBits(src, srcBits), ss, src->biHeight, 0);
    const SIZE dSize = {dst->biWidth, dst->biHeight}, sSize = {src->biWidth, src->biHeight};
    return fn(dTop, &dSize, -ds, &dr, sTop, &sSize, -ss, &sr, bytes, (flags & kArea) != 0, (flags & kEdgeWhole) != 0);
}

// Converts n pixels of four floats, so n * 4 channels and n * 16 source bytes. The memcpy reads a
// float without asking for its alignment.
void FloatRowToBytes(const BYTE* s, BYTE* d, LONG n) {
    for (LONG i = 0; i < n * 4; ++i) {
        float f;
        std::memcpy(&f, s + i * 4, sizeof f);
        d[i] = kwimaging::UnitToByte(f);
    }
}

void Row24To32(const BYTE* s, BYTE* d, LONG n) {
    for (LONG i = 0; i < n; ++i, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        // The source has no fourth channel, so the pixel is made opaque.
        d[3] = 255;
    }
}

// One row through the engine: fours, then the rest one at a time.
void EngineRow(tKWDIBXCHGPARAMS& x, const BYTE* s, LONG sBit, BYTE* d, LONG dBit, LONG n) {
    // The start position is set once for the whole row and the loops never move it, so the read
    // and write functions have to advance it themselves. With n = 10 there are two groups of four
    // and two single pixels.
    x.pSrc = s;
    x.nSrcBit = sBit;
    x.pDst = d;
    x.nDstBit = dBit;
    for (LONG i = 0; i < n / 4; ++i) {
        x.pfnRead4(&x);
        x.pfnWrite4(&x);
    }
    for (LONG i = 0; i < n % 4; ++i) {
        x.pfnReadPixel(&x);
        x.pfnWritePixel(&x);
    }
}

// Chooses a row routine by type pair; the special cases avoid the engine's function calls per
// pixel. Source and destination rectangles have the same size here, so the source extent drives
// both sides.
HRESULT CopyUnscaled(const tKWDIBGENERICPARAMS& p, tKWDIBXCHGPARAMS& x, KWPIXELTYPE st, KWPIXELTYPE dt) {
    const BYTE* s = p.pbSrcFirst;
    BYTE* d = p.pbDstFirst;
    const int bits = kwimaging::BitsPerPixel(st);
    for (LONG y = 0; y < p.cySrc; ++y, s += p.lSrcStride, d += p.lDstStride) {
        if (st == KWPT_RGBAFLOAT && Is32(dt))
            FloatRowToBytes(s, d, p.cxSrc);
        else if (st == KWPT_RGB24 && Is32(dt))
            Row24To32(s, d, p.cxSrc);
        else if (st == dt && bits > 8)
            std::memmove(d, s, static_cast<size_t>(p.cxSrc) * bits / 8);
        else
            EngineRow(x, s, p.nSrcBitOffset, d, p.nDstBitOffset, p.cxSrc);
    }
    return S_OK;
}

// Places the source position of the sampler on pixel `col` of `row`.
void SourceAt(tKWDIBXCHGPARAMS& x, const BYTE* row, LONG col, int bits, LONG firstBit) {
    // Counted in bits and in 64 bits, because col * bits can pass 32 bits on a wide image. Column
    // 2 of a 4-bit row that starts at bit 4 gives 12, which is byte 1, bit 4.
    const LONGLONG at = static_cast<LONGLONG>(col) * bits + firstBit;
    x.pSrc = row + at / 8;
    x.nSrcBit = static_cast<LONG>(at % 8);
}

// Walks the destination and samples the source at xs and y, which grow by a Q14 step. Modes from 3
// up use the prepared fit steps, lower modes the plain size ratio: 100 source pixels over 400 give
// a step of 4096, a quarter pixel. The last output row and column are taken from the last source
// row and column whatever the steps add up to.
HRESULT CopyScaled(const tKWDIBGENERICPARAMS& p, tKWDIBXCHGPARAMS& x, DWORD flags) {
    const bool fitted = (flags & kSampleMask) >= 3;
    const LONG xStep = fitted ? p.xStepFit : static_cast<LONG>((static_cast<LONGLONG>(p.cxSrc) * KWQ14_ONE) / p.cxDst);
    const LONG yStep = fitted ? p.yStepFit : static_cast<LONG>((static_cast<LONGLONG>(p.cySrc) * KWQ14_ONE) / p.cyDst);
    const int bits = kwimaging::BitsPerPixel(KwGetPixelType(p.pbiSrc));
    // A source one pixel wide has no right-hand neighbour, so it is mixed vertically only.
    const KWXCHGPIXELFN full = p.cxSrc == 1 ? x.pfnReadPixelVertical : x.pfnReadPixelBilinear;
    const KWXCHGPIXELFN column = x.pfnReadPixelVertical;
    LONG y = p.yStart;
    BYTE* dRow = p.pbDstFirst;
    for (LONG k = 0; k < p.cyDst; ++k, dRow += p.lDstStride, y += yStep) {
        const bool last = k == p.cyDst - 1;
        // The lower neighbour stays inside the source: the last source row has none.
        LONG srcRow = last ? p.cySrc - 1 : y / KWQ14_ONE;
        if (srcRow > p.cySrc - 1) srcRow = p.cySrc - 1;
        const BYTE* sRow = p.pbSrcFirst + static_cast<ptrdiff_t>(srcRow) * p.lSrcStride;
        // A step of 0 makes the lower neighbour the row itself, so the vertical mix cannot read
        // past the last source row.
        x.nSrcRowStep = last || p.cySrc == 1 || srcRow == p.cySrc - 1 ? 0 : p.lSrcStride;
        x.nFracY = y % KWQ14_ONE;
        x.pDst = dRow;
        x.nDstBit = p.nDstBitOffset;
        LONG xs = p.xStart;
        // The last column is kept out of the loop, and the groups of four must end before it. For
        // cxDst = 10, inner is 9 and fours is 8: two groups, one single pixel, then the last
        // column. For cxDst = 1 the loop does not run at all.
        const LONG inner = p.cxDst - 1, fours = 4 * ((p.cxDst - 2) / 4);
        for (LONG c = 0; c < inner;) {
            const int n = c < fours ? 4 : 1;
            tKWXCHGPIXEL sampled[4];
            for (int i = 0; i < n; ++i, ++c, xs += xStep) {
                // Steps that do not pin the last column (modes below 3) reach it before the
                // last output column when enlarging: it has no right-hand neighbour to mix.
                LONG col = xs / KWQ14_ONE;
                const bool pinned = col >= p.cxSrc - 1;
                if (pinned) col = p.cxSrc - 1;
                SourceAt(x, sRow, col, bits, p.nSrcBitOffset);
                x.nFracX = pinned ? 0 : xs % KWQ14_ONE;
                (pinned ? column : full)(&x);
                // Every read fills slot 0, so the samples are gathered here and copied back
                // together; otherwise the next read would overwrite the one before.
                sampled[i] = x.aPixel[0];
            }
            std::memcpy(x.aPixel, sampled, sizeof(tKWXCHGPIXEL) * n);
            n == 4 ? x.pfnWrite4(&x) : x.pfnWritePixel(&x);
        }
        // Pins the right edge: the last output pixel is the last source column with no horizontal
        // fraction. The write position is not set again, since it has followed the writes since
        // the start of the row.
        SourceAt(x, sRow, p.cxSrc - 1, bits, p.nSrcBitOffset);
        x.nFracX = 0;
        column(&x);
        x.pfnWritePixel(&x);
    }
    return S_OK;
}

// Both colour tables and the quantizer of a palettised destination, handed to the engine record.
void HandTables(tKWDIBXCHGPARAMS& x, kwimaging::ColourTable& srcTable, kwimaging::ColourTable& dstTable,
                const BITMAPINFOHEADER* src, const RGBQUAD* srcColours, const BITMAPINFOHEADER* dst,
                const RGBQUAD* dstColours, const BYTE* map) {
    // The tables belong to the caller and are declared beside the record, so that they last as
    // long as the record is used.
    x.pSrcColors = srcTable.Declared(src, srcColours);
    x.pDstColors = dstTable.Declared(dst, dstColours);
    x.pInverseMap = map;
}

HRESULT CopyWholePixels(const tKWDIBGENERICPARAMS& p, DWORD flags) {
    const KWPIXELTYPE st = KwGetPixelType(p.pbiSrc), dt = KwGetPixelType(p.pbiDst);
    tKWDIBXCHGPARAMS x;
    // A type pair without engine functions is treated as nothing to draw and not as an error.
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(dt), static_cast<int>(st), flags, &x, nullptr))) return S_OK;
    kwimaging::ColourTable srcTable, dstTable;
    HandTables(x, srcTable, dstTable, p.pbiSrc, p.prgbSrc, p.pbiDst, p.prgbDst, p.pQuantizer);
    return p.fScaled ? CopyScaled(p, x, flags) : CopyUnscaled(p, x, st, dt);
}

// --- blending a new pixel with what the destination holds ------------------------------------

bool Wide(const tKWDIBXCHGPARAMS& x) {
    // Tells how the slots are to be read: with this flag a pixel is four 16-bit channels, without
    // it four bytes at the start of the slot. Feather and Cover both depend on it.
    return (x.dwFlags & KWXCHG_GENERIC) != 0;
}

}  // namespace

// Reads the destination pixel that x is about to write, using the second record d, so the new
// pixel in slot 0 of x survives. It must run before the write, which moves x on. The position of d
// is set afresh on each call, so where its last read ended does not matter.
tKWXCHGPIXEL kwimaging::OldPixel(const tKWDIBXCHGPARAMS& x, tKWDIBXCHGPARAMS& d) {
    d.pSrc = x.pDst;
    d.nSrcBit = x.nDstBit;
    d.pfnReadPixel(&d);
    return d.aPixel[0];
}

// Moves the new pixel in slot 0 towards the old one by weight / 65536; weight 0 leaves it
// unchanged. With s = 1000, d = 3000 and weight 32768 the wide result is 2000. The product is
// taken in 64 bits because a 16-bit difference times a 16-bit weight overflows an int.
void kwimaging::Feather(tKWDIBXCHGPARAMS& x, const tKWXCHGPIXEL& old, int weight) {
    if (Wide(x)) {
        for (int c = 0; c < 4; ++c) {
            const int s = x.aPixel[0].c[c], d = old.c[c];
            x.aPixel[0].c[c] = static_cast<WORD>(s + (((d - s) * static_cast<long long>(weight)) >> 16));
        }
        return;
    }
    BYTE* s = reinterpret_cast<BYTE*>(x.aPixel[0].c);
    const BYTE* d = reinterpret_cast<const BYTE*>(old.c);
    // Byte pixels use the upper 8 bits of the weight: 32768 becomes 128, which takes s = 100 and d
    // = 200 to 150.
    const int w8 = weight / 256;
    for (int c = 0; c < 4; ++c) s[c] = static_cast<BYTE>(s[c] + (((d[c] - s[c]) * w8) >> 8));
}

namespace {

using kwimaging::Feather;
using kwimaging::OldPixel;

// Partly covered border pixel: the old pixel moves towards slot 0 by the Q14 coverage.
void Cover(tKWDIBXCHGPARAMS& x, const tKWXCHGPIXEL& old, LONG coverage) {
    if (Wide(x)) {
        // Full coverage of 16384 becomes 65535, and half coverage, 8192, becomes 32767.
        const long long w = static_cast<long long>(coverage) * 65535 / KWQ14_ONE;
        for (int c = 0; c < 4; ++c) {
            const long long d = old.c[c], s = x.aPixel[0].c[c];
            long long step = (s - d) * w;
            // Rounds down for both signs, where plain division would round negative steps towards
            // zero. At half coverage, going from 1000 to 3000 gives a step of 999 and a result of
            // 1999; going from 3000 to 1000 gives -1000 and 2000.
            step = step >= 0 ? step / 65536 : -((-step + 65535) / 65536);
            x.aPixel[0].c[c] = static_cast<WORD>(d + step);
        }
        return;
    }
    BYTE* s = reinterpret_cast<BYTE*>(x.aPixel[0].c);
    const BYTE* d = reinterpret_cast<const BYTE*>(old.c);
    const int w = static_cast<int>(static_cast<long long>(coverage) * 255 / KWQ14_ONE);
    for (int c = 0; c < 4; ++c) s[c] = kwimaging::BlendByte(d[c], s[c], w);
}

// --- feathered edges ----------------------------------------------------------------------

using kwimaging::FeatherEdges;

// Copies pixel by pixel, because a pixel near a faded edge needs its old destination value first.
// The record back reads destination pixels. It is created with the flags that x ended up with, so
// that both records keep pixels in the same form and Feather can mix them.
HRESULT CopyFeathered(const tKWDIBGENERICPARAMS& p, DWORD flags) {
    const KWPIXELTYPE st = KwGetPixelType(p.pbiSrc), dt = KwGetPixelType(p.pbiDst);
    tKWDIBXCHGPARAMS x, back;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(dt), static_cast<int>(st), flags, &x, nullptr)) ||
        FAILED(KwXCHGGetFunctionPointers(static_cast<int>(st), static_cast<int>(dt), x.dwFlags, &back, nullptr)))
        return S_OK;
    kwimaging::ColourTable srcTable, dstTable;
    HandTables(x, srcTable, dstTable, p.pbiSrc, p.prgbSrc, p.pbiDst, p.prgbDst, p.pQuantizer);
    // What back reads is the destination, so its source colours are the destination's table.
    back.pSrcColors = x.pDstColors;
    const LONG w = static_cast<LONG>((flags & KWDIBCOPY_FADE_WIDTHMASK) >> 16);
    FeatherEdges e{flags, w, p.rcSrcCut.bottom, p.rcSrcCut.top, p.rcSrcCut.left, p.rcSrcCut.right, p.cxSrc, p.cySrc};
    const int srcBits = kwimaging::BitsPerPixel(st);
    if (!p.fScaled) {
        // One weight step per pixel of distance. With w = 3 the step is 16383, so distances 1 to 3
        // weigh 16383, 32766 and 49149, and the new pixel still shows at distance 3.
        const int s = 65535 / (w + 1);
        const BYTE* sRow = p.pbSrcFirst;
        BYTE* dRow = p.pbDstFirst;
        for (LONG r = 0; r < p.cySrc; ++r, sRow += p.lSrcStride, dRow += p.lDstStride) {
            x.pSrc = sRow;
            x.nSrcBit = p.nSrcBitOffset;
            x.pDst = dRow;
            x.nDstBit = p.nDstBitOffset;
            for (LONG c = 0; c < p.cxSrc; ++c) {
                x.pfnReadPixel(&x);
                if (const LONG d = e.Distance(c, r)) Feather(x, OldPixel(x, back), d * s);
                x.pfnWritePixel(&x);
            }
        }
        return S_OK;
    }
    // Scaled: the width and the cuts are measured in source pixels at the sampled positions.
    const LONG stepMax = p.xStepFit > p.yStepFit ? p.xStepFit : p.yStepFit;
    // With w = 8 and a larger step of 8192, an enlargement to double size, the feather is 4 source
    // pixels wide. A narrow feather can come out as 0 here.
    e.width = static_cast<LONG>(static_cast<long long>(stepMax) * w / KWQ14_ONE);
    e.cutStart = static_cast<LONG>(static_cast<long long>(e.cutStart) * p.yStepFit / KWQ14_ONE);
    e.cutEnd = static_cast<LONG>(static_cast<long long>(e.cutEnd) * p.yStepFit / KWQ14_ONE);
    e.cutLeft = static_cast<LONG>(static_cast<long long>(e.cutLeft) * p.xStepFit / KWQ14_ONE);
    e.cutRight = static_cast<LONG>(static_cast<long long>(e.cutRight) * p.xStepFit / KWQ14_ONE);
    // The weight step follows the width actually feathered, so the outermost pixel never
    // passes the old destination.
    const int s = 65535 / (e.width + 1);
    const KWXCHGPIXELFN full = p.cxSrc == 1 ? x.pfnReadPixelVertical : x.pfnReadPixelBilinear;
    LONG y = p.yStart;
    BYTE* dRow = p.pbDstFirst;
    for (LONG k = 0; k < p.cyDst; ++k, dRow += p.lDstStride, y += p.yStepFit) {
        LONG srcRow = y / KWQ14_ONE;
        // The row comes from the fit step, and the clamp covers steps that add up to more than the
        // source height.
        if (srcRow > p.cySrc - 1) srcRow = p.cySrc - 1;
        const BYTE* sRow = p.pbSrcFirst + static_cast<ptrdiff_t>(srcRow) * p.lSrcStride;
        x.nSrcRowStep = k == p.cyDst - 1 || p.cySrc == 1 || srcRow == p.cySrc - 1 ? 0 : p.lSrcStride;
        x.nFracY = y % KWQ14_ONE;
        x.pDst = dRow;
        x.nDstBit = p.nDstBitOffset;
        LONG xs = p.xStart;
        for (LONG c = 0; c < p.cxDst; ++c, xs += p.xStepFit) {
            LONG col = xs / KWQ14_ONE;
            // On the last output column, or once the last source column is reached, there is no
            // right-hand neighbour: the fraction is dropped and the vertical read is used.
            const bool last = c == p.cxDst - 1 || col >= p.cxSrc - 1;
            if (col > p.cxSrc - 1) col = p.cxSrc - 1;
            SourceAt(x, sRow, col, srcBits, p.nSrcBitOffset);
            x.nFracX = last ? 0 : xs % KWQ14_ONE;
            (last ? x.pfnReadPixelVertical : full)(&x);
            // Distance is asked for the source pixel that was sampled, which matches the width and
            // cuts converted above.
            if (const LONG d = e.Distance(col, srcRow)) Feather(x, OldPixel(x, back), d * s);
            x.pfnWritePixel(&x);
        }
    }
    return S_OK;
}

// --- sub-pixel copy between pixel types ---------------------------------------------------

LONG FloorWhole(LONG q) {
    // C++ division rounds towards zero, so negative values need their own branch: -1 gives -1, not
    // 0. CeilWhole gets its result by negating twice, so 16385 gives 2.
    return q >= 0 ? q / KWQ14_ONE : -((-q + KWQ14_ONE - 1) / KWQ14_ONE);
}
LONG CeilWhole(LONG q) {
    return -FloorWhole(-q);
}

// Coverage of the first and last pixel along one axis of a Q14 span, and the pixels touched.
struct Span {
    LONG first, last, coverFirst, coverLast;
    explicit Span(LONG lo, LONG hi)
        : first(FloorWhole(lo)),
          last(CeilWhole(hi) - 1),
          coverFirst((FloorWhole(lo) + 1) * KWQ14_ONE - lo),
          coverLast(hi - CeilWhole(hi) * KWQ14_ONE + KWQ14_ONE) {
        // A span inside a single pixel covers just its own length: 4096 to 12288 gives 8192. The
        // loops treat such a pixel as the first, so coverLast is not used then.
        if (first == last) coverFirst = hi - lo;
    }
};

// Resamples into a destination rectangle with Q14 edges. Border pixels are blended with the old
// destination by the area they cover, unless whole edges are asked for; pixels inside are written
// outright, in fours where possible. The write position is worked out anew for each pixel, so it
// does not depend on how far earlier writes moved it.
HRESULT CopySubPixel(const tKWSUBPIXELPARAMS& sp) {
    const KWPIXELTYPE st = KwGetPixelType(sp.pbiSrc), dt = KwGetPixelType(sp.pbiDst);
    tKWDIBXCHGPARAMS x, back;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(dt), static_cast<int>(st), sp.dwFlags, &x, nullptr)) ||
        FAILED(KwXCHGGetFunctionPointers(static_cast<int>(dt), static_cast<int>(dt), x.dwFlags, &back, nullptr)))
        return S_OK;
    kwimaging::ColourTable srcTable, dstTable;
    HandTables(x, srcTable, dstTable, sp.pbiSrc, sp.prgbSrc, sp.pbiDst, sp.prgbDst,
               static_cast<const BYTE*>(sp.pQuantizer));
    back.pSrcColors = x.pDstColors;
    const Span cols(sp.rcDstClip.left, sp.rcDstClip.right), rows(sp.rcDstClip.top, sp.rcDstClip.bottom);
    // The last source pixel that the rectangle touches, even in part; sampling is clamped to it.
    const LONG srcLastCol = CeilWhole(sp.rcSrc.right) - 1, srcLastRow = CeilWhole(sp.rcSrc.bottom) - 1;
    const bool narrow = sp.rcSrc.right - sp.rcSrc.left <= KWQ14_ONE;
    const int srcBits = kwimaging::BitsPerPixel(st), dstBits = kwimaging::BitsPerPixel(dt);
    const bool hard = (sp.dwFlags & KWDIBCOPY_EDGEWHOLE) != 0;
    // Border columns are left out of the groups. With 12 columns, interior is 10 and fours is 8,
    // so the last two inner pixels are written singly.
    const LONG interior = cols.last - cols.first - 1, fours = 4 * ((cols.last - cols.first + 1 - 2) / 4);
    LONG rowStep = sp.lSrcStride;
    LONG y = sp.rcSrc.top;
    for (LONG row = rows.first; row <= rows.last; ++row) {
        const bool firstRow = row == rows.first, lastRow = row == rows.last && !firstRow;
        const LONG rowCover = firstRow ? rows.coverFirst : lastRow ? rows.coverLast : KWQ14_ONE;
        LONG srcRow = y / KWQ14_ONE, fy = y % KWQ14_ONE;
        if (srcRow >= srcLastRow) {
            srcRow = srcLastRow;
            if (y / KWQ14_ONE > srcLastRow) fy = 0;
        }
        // The lower neighbour stays inside the source: none below its last row.
        if (srcRow >= srcLastRow) rowStep = 0;
        const BYTE* sRow = static_cast<const BYTE*>(sp.pvSrcBits) + static_cast<ptrdiff_t>(srcRow) * sp.lSrcStride;
        BYTE* dRow = static_cast<BYTE*>(sp.pvDstBits) + static_cast<ptrdiff_t>(row) * sp.lDstStride;
        x.nSrcRowStep = rowStep;
        x.nFracY = fy;
        LONG xs = sp.rcSrc.left;
        tKWXCHGPIXEL quad[4];
        for (LONG col = cols.first; col <= cols.last; ++col) {
            const bool firstCol = col == cols.first, lastCol = col == cols.last && !firstCol;
            const LONG colCover = firstCol ? cols.coverFirst : lastCol ? cols.coverLast : KWQ14_ONE;
            LONG pixel = xs / KWQ14_ONE;
            const bool pinned = pixel >= srcLastCol;
            if (pinned) pixel = srcLastCol;
            SourceAt(x, sRow, pixel, srcBits, 0);
            x.nFracX = pinned ? 0 : xs % KWQ14_ONE;
            (pinned || narrow ? x.pfnReadPixelVertical : x.pfnReadPixelBilinear)(&x);
            const LONGLONG at = static_cast<LONGLONG>(col) * dstBits;
            x.pDst = dRow + at / 8;
            x.nDstBit = static_cast<LONG>(at % 8);
            const bool border = firstRow || lastRow || row == rows.last || firstCol || lastCol || col == cols.last;
            const LONG k = col - cols.first - 1;
            if (!border && interior > 0 && k < fours) {
                // Interior pixels go out four at a time from the first of each group.
                quad[k % 4] = x.aPixel[0];
                if (k % 4 == 3) {
                    std::memcpy(x.aPixel, quad, sizeof quad);
                    const LONGLONG at0 = static_cast<LONGLONG>(col - 3) * dstBits;
                    x.pDst = dRow + at0 / 8;
                    x.nDstBit = static_cast<LONG>(at0 % 8);
                    x.pfnWrite4(&x);
                }
            } else {
                if (border && !hard) {
                    // In a corner the two coverages multiply: half by half, 8192 * 8192 / 16384,
                    // gives 4096, a quarter of the pixel.
                    const LONG cover = firstCol || lastCol || col == cols.last
                                           ? static_cast<LONG>(static_cast<long long>(colCover) * rowCover / KWQ14_ONE)
                                           : rowCover;
                    Cover(x, OldPixel(x, back), cover);
                }
                x.pfnWritePixel(&x);
            }
            // Only part of the first pixel is covered, so the source advances by the same part of
            // a step: a step of 16384 at coverage 8192 moves 8192. The rows do the same with y.
            xs += firstCol ? static_cast<LONG>(static_cast<long long>(sp.xStepFit) * cols.coverFirst / KWQ14_ONE)
                           : sp.xStepFit;
        }
        y += firstRow ? static_cast<LONG>(static_cast<long long>(sp.yStepFit) * rows.coverFirst / KWQ14_ONE)
                      : sp.yStepFit;
    }
    return S_OK;
}

}  // namespace

namespace {

LONG Whole(LONG v) {
    // Drops the fraction towards zero, so 24576, one and a half pixels, becomes 1.
    return v / KWQ14_ONE;
}

RECT Whole(const RECT& r) {
    return {Whole(r.left), Whole(r.top), Whole(r.right), Whole(r.bottom)};
}

bool HasFraction(const RECT* r) {
    // A null rectangle stands for the whole image and has no fraction.
    return r && (r->left % KWQ14_ONE || r->top % KWQ14_ONE || r->right % KWQ14_ONE || r->bottom % KWQ14_ONE);
}

// Whether the Q14 paths (the sub-pixel worker and the direct scaling functions) can address an
// image: its extent in Q14 fits 32 bits, which ends at 131071 pixels.
bool Q14Addressable(const BITMAPINFOHEADER* h) {
    return static_cast<long long>(h->biWidth) * KWQ14_ONE <= INT32_MAX &&
           static_cast<long long>(h->biHeight) * KWQ14_ONE <= INT32_MAX;
}

// DibPrepareSubpixelParam, also telling why there is no work when the quantizer failed.
int PrepareSubpixel(tKWSUBPIXELPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                    BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride, DWORD flags,
                    HRESULT* quantizerResult) {
    // Clearing comes before the checks, so that a return of 0 leaves a null quantizer for the
    // cleanup to find.
    std::memset(p, 0, sizeof *p);
    if (!dst || !src || !kwimaging::HeaderUsable(dst) || !kwimaging::HeaderUsable(src)) return 0;
    const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
    if (st < 16 || st > 32 || dt < 16 || dt > 32) return 0;
    const LONG ds = KwDibGetStride(dst, dstStride), ss = KwDibGetStride(src, srcStride);
    BYTE* dTop = kwimaging::RowOf(KwDibResolveBits(dst, dstBits), ds, dst->biHeight, 0);
    const BYTE* sTop = kwimaging::RowOf(KwDibResolveBits(src, srcBits), ss, src->biHeight, 0);
    const SIZE dSize = {dst->biWidth, dst->biHeight}, sSize = {src->biWidth, src->biHeight};
    if (!KwPrepareSubpixelParam(p, dTop, &dSize, -ds, dstRect, sTop, &sSize, -ss, srcRect)) return 0;
    p->pbiDst = dst;
    p->pbiSrc = src;
    p->prgbDst = kwimaging::ColourTableOf(dst);
    p->prgbSrc = kwimaging::ColourTableOf(src);
    p->dwFlags = flags;
    // A palettised destination needs an inverse map from colours to its entries. The block p owns
    // it until DibCleanupSubpixelParam. If it cannot be made, the reason goes to quantizerResult
    // and the return value is 0.
    if (dt == KWPT_PAL4 || dt == KWPT_PAL8) {
        tKWCOLORQUANTIZER* map = nullptr;
        const HRESULT hr = KwDibCreateColorQuantizer(&map, dst);
        if (FAILED(hr)) {
            if (quantizerResult) *quantizerResult = hr;
            return 0;
        }
        p->pQuantizer = map;
    }
    return 1;
}

}  // namespace

// Returns 1 when p is ready to use, otherwise 0. Callers of this form cannot tell a failed
// quantizer from an empty job. After a 1, DibCleanupSubpixelParam must be called to release the
// quantizer.
int DibPrepareSubpixelParam(tKWSUBPIXELPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                            LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect,
                            LONG srcStride, DWORD flags) {
    if (!p) return 0;
    return PrepareSubpixel(p, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, flags, nullptr);
}

// The block must have been through the prepare function, since the quantizer pointer is freed as
// it stands. Setting it to null keeps a second call from freeing it twice.
void DibCleanupSubpixelParam(tKWSUBPIXELPARAMS* p) {
    if (!p) return;
    kwimaging::FreeBlock(p->pQuantizer);
    p->pQuantizer = nullptr;
}

HRESULT KwDibCopy(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                  const BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride, DWORD flags) {
    if (!dst || !src || !kwimaging::HeaderUsable(dst) || !kwimaging::HeaderUsable(src)) return S_OK;
    const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
    RECT dr = dstRect ? *dstRect : RECT{0, 0, dst->biWidth, dst->biHeight};
    RECT sr = srcRect ? *srcRect : RECT{0, 0, src->biWidth, src->biHeight};
    const bool bilinear = (flags & kSampleMask) >= 3;
    const int direct = DirectBytes(dt, st);
    const bool bicubic = (flags & kBicubic) != 0;
    // A quantizer that cannot be had for want of memory is reported; a palette without entries
    // is nothing to draw.
    HRESULT quantizer = S_OK;
    // Other quantizer failures, and rectangles that leave no work, end as S_OK.
    auto outcome = [&](HRESULT worked) { return quantizer == E_OUTOFMEMORY ? quantizer : worked; };
    // Larger images are copied in whole pixels by the generic path, which addresses any size.
    const bool q14 = Q14Addressable(dst) && Q14Addressable(src);
    // With this flag the given rectangles are in Q14. They stay so only for the sub-pixel paths;
    // otherwise they are cut to whole pixels below, before the common code reads them.
    if (flags & kSubPixel) {
        // A whole image takes part in whole pixels; only a fraction needs the Q14 paths.
        if (bilinear && (HasFraction(dstRect) || HasFraction(srcRect))) {
            if (!q14) return E_INVALIDARG;
            // A missing rectangle was filled in whole pixels above and has to match the Q14 units
            // of the other one.
            if (!dstRect) dr = {0, 0, dst->biWidth * KWQ14_ONE, dst->biHeight * KWQ14_ONE};
            if (!srcRect) sr = {0, 0, src->biWidth * KWQ14_ONE, src->biHeight * KWQ14_ONE};
            if (direct)
                return ScaleDirect(bicubic ? KwDibScale_BiCubicSubPixel : KwDibScale_BilinearSubPixel, dst, dstBits,
                                   dr, dstStride, src, srcBits, sr, srcStride, direct, flags);
            tKWSUBPIXELPARAMS sp;
            HRESULT hr = S_OK;
            if (PrepareSubpixel(&sp, dst, dstBits, &dr, dstStride, const_cast<BITMAPINFOHEADER*>(src), srcBits, &sr,
                                srcStride, flags, &quantizer))
                hr = CopySubPixel(sp);
            // Runs whether or not preparing succeeded, which works because the block was cleared
            // first.
            DibCleanupSubpixelParam(&sp);
            return outcome(hr);
        }
        if (dstRect) dr = Whole(*dstRect);
        if (srcRect) sr = Whole(*srcRect);
    }
    if (bilinear && direct && q14)
        return ScaleDirect(bicubic ? KwDibScale_BiCubic : KwDibScale_Bilinear, dst, dstBits, dr, dstStride, src,
                           srcBits, sr, srcStride, direct, flags);
    tKWDIBGENERICPARAMS p;
    HRESULT hr = S_OK;
    if (KwDibPrepareGenericParams(&p, dst, dstBits, &dr, dstStride, const_cast<BITMAPINFOHEADER*>(src), srcBits, &sr,
                                  srcStride, flags, &quantizer))
        hr = flags & (KWDIBCOPY_FADE_END_ROWS | KWDIBCOPY_FADE_START_ROWS | KWDIBCOPY_FADE_LEFT | KWDIBCOPY_FADE_RIGHT)
                 ? CopyFeathered(p, flags)
                 : CopyWholePixels(p, flags);
    // Called after a failed prepare as well, so KwDibPrepareGenericParams has to leave p in a
    // state that can be freed.
    KwDibFreeGenericParams(&p);
    return outcome(hr);
}

// Works in place on 3-byte and 4-byte pixels, swapping bytes 0 and 2 and leaving a fourth byte
// alone, so a second call restores the image. The rectangle is in whole pixels and is clipped to
// the image; if nothing remains, the result is S_OK. Other pixel types return E_NOTIMPL.
HRESULT KwDibSwapRB(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride) {
    const KWPIXELTYPE type = KwGetPixelType(dib);
    if (type != KWPT_RGB24 && type != KWPT_RGBA32 && type != KWPT_DEEP32) return E_NOTIMPL;
    if (!kwimaging::HeaderUsable(dib)) return E_INVALIDARG;
    const RECT whole = {0, 0, dib->biWidth, dib->biHeight};
    RECT r = rect ? *rect : whole;
    if (!IntersectRect(&r, &r, &whole)) return S_OK;
    BYTE* b = KwDibResolveBits(dib, bits);
    const LONG s = KwDibGetStride(dib, stride);
    const int px = type == KWPT_RGB24 ? 3 : 4;
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* row = kwimaging::RowOf(b, s, dib->biHeight, y) + static_cast<ptrdiff_t>(r.left) * px;
        for (LONG x = r.left; x < r.right; ++x, row += px) std::swap(row[0], row[2]);
    }
    return S_OK;
}
