// KwDibCopy: a rectangle of one image into a rectangle of another, converting between any two
// pixel types through the exchange engine and scaling when the rectangles differ in size; and
// the red/blue exchange of the PNG writer.
#include <cstring>
#include <utility>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace {

constexpr DWORD kSampleMask = 0x0F;
constexpr DWORD kSubPixel = 0x1000000;
constexpr DWORD kArea = 0x2000000;
constexpr DWORD kBicubic = 0x4000000;
constexpr DWORD kEdgeWhole = 0x8000000;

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
    if (!kwimaging::HeaderUsable(dst) || !kwimaging::HeaderUsable(src)) return S_OK;
    const LONG ds = KwDibGetStride(dst, dstStride), ss = KwDibGetStride(src, srcStride);
    BYTE* dTop = kwimaging::RowOf(KwDibResolveBits(dst, dstBits), ds, dst->biHeight, 0);
    const BYTE* sTop = kwimaging::RowOf(KwDibResolveBits(src, srcBits), ss, src->biHeight, 0);
    const SIZE dSize = {dst->biWidth, dst->biHeight}, sSize = {src->biWidth, src->biHeight};
    return fn(dTop, &dSize, -ds, &dr, sTop, &sSize, -ss, &sr, bytes, (flags & kArea) != 0, (flags & kEdgeWhole) != 0);
}

// A colour table of 256 entries: indices past the table the header declares read as black.
struct Palette {
    RGBQUAD entries[256] = {};
    const RGBQUAD* Of(const BITMAPINFOHEADER* h, const RGBQUAD* table) {
        if (!table) return nullptr;
        const DWORD n = h->biClrUsed < 256 ? h->biClrUsed : 256;
        std::memcpy(entries, table, n * sizeof(RGBQUAD));
        return entries;
    }
};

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
        d[3] = 255;
    }
}

// One row through the engine: fours, then the rest one at a time.
void EngineRow(tKWDIBXCHGPARAMS& x, const BYTE* s, LONG sBit, BYTE* d, LONG dBit, LONG n) {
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
    const LONGLONG at = static_cast<LONGLONG>(col) * bits + firstBit;
    x.pSrc = row + at / 8;
    x.nSrcBit = static_cast<LONG>(at % 8);
}

HRESULT CopyScaled(const tKWDIBGENERICPARAMS& p, tKWDIBXCHGPARAMS& x, DWORD flags) {
    const bool fitted = (flags & kSampleMask) >= 3;
    const LONG xStep = fitted ? p.xStepFit : static_cast<LONG>((static_cast<LONGLONG>(p.cxSrc) * KWQ14_ONE) / p.cxDst);
    const LONG yStep = fitted ? p.yStepFit : static_cast<LONG>((static_cast<LONGLONG>(p.cySrc) * KWQ14_ONE) / p.cyDst);
    const int bits = kwimaging::BitsPerPixel(KwGetPixelType(p.pbiSrc));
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
        x.nSrcRowStep = last || p.cySrc == 1 || srcRow == p.cySrc - 1 ? 0 : p.lSrcStride;
        x.nFracY = y % KWQ14_ONE;
        x.pDst = dRow;
        x.nDstBit = p.nDstBitOffset;
        LONG xs = p.xStart;
        const LONG inner = p.cxDst - 1, fours = 4 * ((p.cxDst - 2) / 4);
        for (LONG c = 0; c < inner;) {
            const int n = c < fours ? 4 : 1;
            tKWXCHGPIXEL sampled[4];
            for (int i = 0; i < n; ++i, ++c, xs += xStep) {
                SourceAt(x, sRow, xs / KWQ14_ONE, bits, p.nSrcBitOffset);
                x.nFracX = xs % KWQ14_ONE;
                full(&x);
                sampled[i] = x.aPixel[0];
            }
            std::memcpy(x.aPixel, sampled, sizeof(tKWXCHGPIXEL) * n);
            n == 4 ? x.pfnWrite4(&x) : x.pfnWritePixel(&x);
        }
        SourceAt(x, sRow, p.cxSrc - 1, bits, p.nSrcBitOffset);
        x.nFracX = 0;
        column(&x);
        x.pfnWritePixel(&x);
    }
    return S_OK;
}

HRESULT CopyWholePixels(const tKWDIBGENERICPARAMS& p, DWORD flags) {
    const KWPIXELTYPE st = KwGetPixelType(p.pbiSrc), dt = KwGetPixelType(p.pbiDst);
    tKWDIBXCHGPARAMS x;
    if (FAILED(KwXCHGGetFunctionPointers(static_cast<int>(dt), static_cast<int>(st), flags, &x, nullptr))) return S_OK;
    Palette srcTable, dstTable;
    x.pSrcColors = srcTable.Of(p.pbiSrc, p.prgbSrc);
    x.pDstColors = dstTable.Of(p.pbiDst, p.prgbDst);
    return p.fScaled ? CopyScaled(p, x, flags) : CopyUnscaled(p, x, st, dt);
}

LONG Whole(LONG v) {
    return v / KWQ14_ONE;
}

bool HasFraction(const RECT& r) {
    return r.left % KWQ14_ONE || r.top % KWQ14_ONE || r.right % KWQ14_ONE || r.bottom % KWQ14_ONE;
}

}  // namespace

HRESULT KwDibCopy(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                  const BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride, DWORD flags) {
    if (!dst || !src || !kwimaging::HeaderUsable(dst) || !kwimaging::HeaderUsable(src)) return S_OK;
    const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
    const LONG q = flags & kSubPixel ? KWQ14_ONE : 1;
    RECT dr = dstRect ? *dstRect : RECT{0, 0, dst->biWidth * q, dst->biHeight * q};
    RECT sr = srcRect ? *srcRect : RECT{0, 0, src->biWidth * q, src->biHeight * q};
    const bool bilinear = (flags & kSampleMask) >= 3;
    const int direct = DirectBytes(dt, st);
    const bool bicubic = (flags & kBicubic) != 0;
    if (flags & kSubPixel) {
        if (bilinear && (HasFraction(dr) || HasFraction(sr)) && direct)
            return ScaleDirect(bicubic ? KwDibScale_BiCubicSubPixel : KwDibScale_BilinearSubPixel, dst, dstBits, dr,
                               dstStride, src, srcBits, sr, srcStride, direct, flags);
        // Mixed pairs at fractional positions are copied at the whole pixels the fractions
        // truncate to.
        dr = {Whole(dr.left), Whole(dr.top), Whole(dr.right), Whole(dr.bottom)};
        sr = {Whole(sr.left), Whole(sr.top), Whole(sr.right), Whole(sr.bottom)};
    }
    if (bilinear && direct)
        return ScaleDirect(bicubic ? KwDibScale_BiCubic : KwDibScale_Bilinear, dst, dstBits, dr, dstStride, src,
                           srcBits, sr, srcStride, direct, flags);
    tKWDIBGENERICPARAMS p;
    HRESULT hr = S_OK;
    if (KwDibPrepareGenericParams(&p, dst, dstBits, &dr, dstStride, const_cast<BITMAPINFOHEADER*>(src), srcBits, &sr,
                                  srcStride, flags))
        hr = CopyWholePixels(p, flags);
    KwDibFreeGenericParams(&p);
    return hr;
}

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
