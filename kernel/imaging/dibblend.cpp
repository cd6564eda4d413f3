// KwDibBlend: a source rectangle combined into a destination rectangle of any pixel types by one
// of the exchange engine's blend modes, plainly or with feathered rectangle edges, scaled when
// the rectangles differ in size. Any thread.
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

constexpr DWORD kFeatherEdges = KWDIBCOPY_FADE_END_ROWS | KWDIBCOPY_FADE_START_ROWS | KWDIBCOPY_FADE_LEFT |
                                KWDIBCOPY_FADE_RIGHT;

// Colours and parameters are fractions of full scale; values outside 0..1 (and NaN) are limited
// to the field's range instead of wrapping in it.
tKWDIBXCHGOPTIONS Options(const tKWDIBBLENDPARAMS& b) {
    tKWDIBXCHGOPTIONS o = {};
    o.nMode = static_cast<DWORD>(b.nMode);
    const float colour[4] = {b.fBlue, b.fGreen, b.fRed, b.fAlpha};
    for (int c = 0; c < 4; ++c) {
        o.KeyColor16[c] = static_cast<WORD>(kwimaging::ClampTrunc(colour[c] * 65535.0, 0, 65535));
        o.KeyColor8[c] = kwimaging::UnitToByte(colour[c]);
    }
    o.nTolerance16 = kwimaging::ClampTrunc(b.fParam1 * 65535.0, 0, 65535);
    o.nOpacity16 = static_cast<WORD>(kwimaging::ClampTrunc(b.fParam2 * 65535.0, 0, 65535));
    o.nLevel16 = static_cast<WORD>(kwimaging::ClampTrunc(b.fParam3 * 65535.0, 0, 65535));
    o.nTolerance8 = static_cast<SHORT>(kwimaging::UnitToByte(b.fParam1));
    o.nOpacity8 = kwimaging::UnitToByte(b.fParam2);
    o.nLevel8 = kwimaging::UnitToByte(b.fParam3);
    return o;
}

// The record S reads and samples the source and writes the destination; D reads destination
// pixels and combines them with S's.
struct Blender {
    const tKWDIBGENERICPARAMS& p;
    tKWDIBXCHGPARAMS s{}, d{};
    int srcBits = 0, dstBits = 0;

    explicit Blender(const tKWDIBGENERICPARAMS& params) : p(params) {}

    HRESULT Start(const tKWDIBBLENDPARAMS& b, DWORD flags) {
        const int st = static_cast<int>(KwGetPixelType(p.pbiSrc)), dt = static_cast<int>(KwGetPixelType(p.pbiDst));
        const tKWDIBXCHGOPTIONS o = Options(b);
        if (FAILED(KwXCHGGetFunctionPointers(dt, st, flags, &s, &o)) ||
            FAILED(KwXCHGGetFunctionPointers(st, dt, flags, &d, &o)))
            return E_NOTIMPL;  // a mode the engine has no operators for
        s.pSrcColors = p.prgbSrc;
        s.pDstColors = p.prgbDst;
        s.pInverseMap = p.pQuantizer;
        d.pSrcColors = d.pDstColors = p.prgbDst;
        d.pInverseMap = p.pQuantizer;
        srcBits = kwimaging::BitsPerPixel(static_cast<KWPIXELTYPE>(st));
        dstBits = kwimaging::BitsPerPixel(static_cast<KWPIXELTYPE>(dt));
        return S_OK;
    }
    void SourceAt(const BYTE* row, LONG col) {
        const long long at = static_cast<long long>(col) * srcBits + p.nSrcBitOffset;
        s.pSrc = row + at / 8;
        s.nSrcBit = static_cast<LONG>(at % 8);
    }
    // The pixel in S's slot 0 blended over the destination pixel at S's write position; the
    // result is in S's slot 0, ready for its writer.
    void BlendOne() {
        d.pSrc = s.pDst;
        d.nSrcBit = s.nDstBit;
        d.pfnReadPixel(&d);
        d.aPixel[1] = s.aPixel[0];
        d.pfnBlendPixel(&d);
        s.aPixel[0] = d.aPixel[0];
    }
    void BlendFour() {
        d.pSrc = s.pDst;
        d.nSrcBit = s.nDstBit;
        d.pfnRead4(&d);
        d.pfnBlend4(&d, &s);
        std::memcpy(s.aPixel, d.aPixel, sizeof s.aPixel);
        s.pfnWrite4(&s);
    }
};

HRESULT BlendPlain(const tKWDIBGENERICPARAMS& p, const tKWDIBBLENDPARAMS& b, DWORD flags) {
    Blender x(p);
    if (const HRESULT hr = x.Start(b, flags); FAILED(hr)) return hr;
    const bool four = x.d.pfnBlend4 != nullptr;
    if (!p.fScaled) {
        const BYTE* sRow = p.pbSrcFirst;
        BYTE* dRow = p.pbDstFirst;
        for (LONG y = 0; y < p.cySrc; ++y, sRow += p.lSrcStride, dRow += p.lDstStride) {
            x.s.pSrc = sRow;
            x.s.nSrcBit = p.nSrcBitOffset;
            x.s.pDst = dRow;
            x.s.nDstBit = p.nDstBitOffset;
            LONG i = 0;
            for (; four && i + 4 <= p.cxSrc; i += 4) {
                x.s.pfnRead4(&x.s);
                x.BlendFour();
            }
            for (; i < p.cxSrc; ++i) {
                x.s.pfnReadPixel(&x.s);
                x.BlendOne();
                x.s.pfnWritePixel(&x.s);
            }
        }
        return S_OK;
    }
    const bool keyed = (x.s.dwFlags & KWXCHG_FILTERED) && (b.nMode == 4 || b.nMode == 5);
    const KWXCHGPIXELFN full = p.cxSrc == 1 ? x.s.pfnReadPixelVertical : x.s.pfnReadPixelBilinear;
    auto sample = [&](const BYTE* row, LONG xs) {
        x.SourceAt(row, xs / KWQ14_ONE);
        x.s.nFracX = xs % KWQ14_ONE;
        if (keyed) {
            x.s.pfnRead2x2(&x.s);
            x.s.pfnKeyResolve2x2(&x.s);
        } else {
            full(&x.s);
        }
    };
    LONG y = p.yStart;
    for (LONG k = 0; k < p.cyDst; ++k, y += p.yStepFit) {
        const BYTE* sRow = p.pbSrcFirst + static_cast<ptrdiff_t>(y / KWQ14_ONE) * p.lSrcStride;
        x.s.nSrcRowStep = k == p.cyDst - 1 || p.cySrc == 1 ? 0 : p.lSrcStride;
        x.s.nFracY = y % KWQ14_ONE;
        x.s.pDst = p.pbDstFirst + static_cast<ptrdiff_t>(k) * p.lDstStride;
        x.s.nDstBit = p.nDstBitOffset;
        LONG xs = p.xStart, c = 0;
        const LONG fours = four && !keyed ? 4 * ((p.cxDst - 2) / 4) : 0;
        for (; c < fours; c += 4) {
            tKWXCHGPIXEL got[4];
            for (int i = 0; i < 4; ++i, xs += p.xStepFit) {
                sample(sRow, xs);
                got[i] = x.s.aPixel[0];
            }
            std::memcpy(x.s.aPixel, got, sizeof got);
            x.BlendFour();
        }
        for (; c < p.cxDst; ++c, xs += p.xStepFit) {
            if (c == p.cxDst - 1) {
                x.SourceAt(sRow, xs / KWQ14_ONE);
                x.s.nFracX = 0;
                (keyed ? x.s.pfnReadPixel : x.s.pfnReadPixelVertical)(&x.s);
            } else {
                sample(sRow, xs);
            }
            x.BlendOne();
            x.s.pfnWritePixel(&x.s);
        }
    }
    return S_OK;
}

HRESULT BlendFeathered(const tKWDIBGENERICPARAMS& p, const tKWDIBBLENDPARAMS& b, DWORD flags) {
    Blender x(p);
    if (const HRESULT hr = x.Start(b, flags); FAILED(hr)) return hr;
    LONG w = static_cast<LONG>((flags & KWDIBCOPY_FADE_WIDTHMASK) >> 16);
    LONG cutStart = p.rcSrcCut.bottom, cutEnd = p.rcSrcCut.top;
    if (p.fScaled) {
        const LONG stepMax = p.xStepFit > p.yStepFit ? p.xStepFit : p.yStepFit;
        w = static_cast<LONG>(static_cast<long long>(stepMax) * w / KWQ14_ONE);
        cutStart = static_cast<LONG>(static_cast<long long>(cutStart) * p.yStepFit / KWQ14_ONE);
        cutEnd = static_cast<LONG>(static_cast<long long>(cutEnd) * p.yStepFit / KWQ14_ONE);
    }
    const int step = w > 0 ? 65535 / (w + 1) : 0;
    // The left and right cuts are taken as they are, scaled or not.
    const kwimaging::FeatherEdges e{flags, w, cutStart, cutEnd, p.rcSrcCut.left, p.rcSrcCut.right, p.cxSrc, p.cySrc};
    // The blended pixel moves back toward the destination as it was.
    auto finish = [&](LONG c, LONG r) {
        x.BlendOne();
        if (const LONG d = e.Distance(c, r))
            kwimaging::Feather(x.s, kwimaging::OldPixel(x.s, x.d), static_cast<int>(d * step));
        x.s.pfnWritePixel(&x.s);
    };
    if (!p.fScaled) {
        const BYTE* sRow = p.pbSrcFirst;
        BYTE* dRow = p.pbDstFirst;
        for (LONG r = 0; r < p.cySrc; ++r, sRow += p.lSrcStride, dRow += p.lDstStride) {
            x.s.pSrc = sRow;
            x.s.nSrcBit = p.nSrcBitOffset;
            x.s.pDst = dRow;
            x.s.nDstBit = p.nDstBitOffset;
            for (LONG c = 0; c < p.cxSrc; ++c) {
                x.s.pfnReadPixel(&x.s);
                finish(c, r);
            }
        }
        return S_OK;
    }
    const KWXCHGPIXELFN full = p.cxSrc == 1 ? x.s.pfnReadPixelVertical : x.s.pfnReadPixelBilinear;
    LONG y = p.yStart;
    for (LONG k = 0; k < p.cyDst; ++k, y += p.yStepFit) {
        const LONG row = y / KWQ14_ONE;
        const BYTE* sRow = p.pbSrcFirst + static_cast<ptrdiff_t>(row) * p.lSrcStride;
        x.s.nSrcRowStep = k == p.cyDst - 1 || p.cySrc == 1 ? 0 : p.lSrcStride;
        x.s.nFracY = y % KWQ14_ONE;
        x.s.pDst = p.pbDstFirst + static_cast<ptrdiff_t>(k) * p.lDstStride;
        x.s.nDstBit = p.nDstBitOffset;
        LONG xs = p.xStart;
        for (LONG c = 0; c < p.cxDst; ++c, xs += p.xStepFit) {
            x.SourceAt(sRow, xs / KWQ14_ONE);
            const bool last = c == p.cxDst - 1;
            x.s.nFracX = last ? 0 : xs % KWQ14_ONE;
            (last ? x.s.pfnReadPixelVertical : full)(&x.s);
            finish(xs / KWQ14_ONE, row);
        }
    }
    return S_OK;
}

}  // namespace

HRESULT KwDibBlend(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride, BITMAPINFOHEADER* src,
                   const void* srcBits, const RECT* srcRect, LONG srcStride, const tKWDIBBLENDPARAMS* params,
                   DWORD flags) {
    if (!params) return E_POINTER;
    // The matte and the soft colour-key paths are not part of this library yet.
    if (params->bMatte == 1 || ((flags & kFeatherEdges) && (params->nMode == 4 || params->nMode == 5)))
        return E_NOTIMPL;
    tKWDIBGENERICPARAMS p;
    HRESULT hr = S_OK;
    if (KwDibPrepareGenericParams(&p, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, flags))
        hr = flags & kFeatherEdges ? BlendFeathered(p, *params, flags) : BlendPlain(p, *params, flags);
    KwDibFreeGenericParams(&p);
    return hr;
}
