// KwDibBlend: a source rectangle combined into a destination rectangle of any pixel types by one
// of the exchange engine's blend modes, plainly or with feathered rectangle edges, scaled when
// the rectangles differ in size, with a soft colour key, or through a keyed matte. Any thread.
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

constexpr DWORD kFeatherEdges = KWDIBCOPY_FADE_END_ROWS | KWDIBCOPY_FADE_START_ROWS | KWDIBCOPY_FADE_LEFT |
                                KWDIBCOPY_FADE_RIGHT;

// Colours and parameters are fractions of full scale; values outside 0..1 (and NaN) are limited
// to the field's range instead of wrapping in it. The colour is blue, green, red, alpha.
tKWDIBXCHGOPTIONS Options(DWORD mode, const double (&colour)[4], double p1, double p2, double p3) {
    tKWDIBXCHGOPTIONS o = {};
    o.nMode = mode;
    for (int c = 0; c < 4; ++c) {
        o.KeyColor16[c] = static_cast<WORD>(kwimaging::ClampTrunc(colour[c] * 65535.0, 0, 65535));
        o.KeyColor8[c] = kwimaging::UnitToByte(colour[c]);
    }
    o.nTolerance16 = kwimaging::ClampTrunc(p1 * 65535.0, 0, 65535);
    o.nOpacity16 = static_cast<WORD>(kwimaging::ClampTrunc(p2 * 65535.0, 0, 65535));
    o.nLevel16 = static_cast<WORD>(kwimaging::ClampTrunc(p3 * 65535.0, 0, 65535));
    o.nTolerance8 = static_cast<SHORT>(kwimaging::UnitToByte(p1));
    o.nOpacity8 = kwimaging::UnitToByte(p2);
    o.nLevel8 = kwimaging::UnitToByte(p3);
    return o;
}

tKWDIBXCHGOPTIONS Options(const tKWDIBBLENDPARAMS& b, DWORD mode) {
    const double colour[4] = {b.fBlue, b.fGreen, b.fRed, b.fAlpha};
    return Options(mode, colour, b.fParam1, b.fParam2, b.fParam3);
}

// The record S reads and samples the source and writes the destination; D reads destination
// pixels and combines them with S's.
struct Blender {
    const tKWDIBGENERICPARAMS& p;
    tKWDIBXCHGPARAMS s{}, d{};
    kwimaging::ColourTable srcTable, dstTable;
    int srcBits = 0, dstBits = 0;

    explicit Blender(const tKWDIBGENERICPARAMS& params) : p(params) {}

    HRESULT Start(const tKWDIBBLENDPARAMS& b, DWORD flags) { return Start(Options(b, static_cast<DWORD>(b.nMode)), flags); }
    HRESULT Start(const tKWDIBXCHGOPTIONS& o, DWORD flags) {
        const int st = static_cast<int>(KwGetPixelType(p.pbiSrc)), dt = static_cast<int>(KwGetPixelType(p.pbiDst));
        if (FAILED(KwXCHGGetFunctionPointers(dt, st, flags, &s, &o)) ||
            FAILED(KwXCHGGetFunctionPointers(st, dt, flags, &d, &o)))
            return E_NOTIMPL;  // a mode the engine has no operators for
        s.pSrcColors = srcTable.Declared(p.pbiSrc, p.prgbSrc);
        s.pDstColors = dstTable.Declared(p.pbiDst, p.prgbDst);
        s.pInverseMap = p.pQuantizer;
        d.pSrcColors = d.pDstColors = s.pDstColors;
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
    // result is in S's slot 0, ready for its writer. Returns the destination pixel as it was.
    tKWXCHGPIXEL BlendOne() {
        d.pSrc = s.pDst;
        d.nSrcBit = s.nDstBit;
        d.pfnReadPixel(&d);
        const tKWXCHGPIXEL old = d.aPixel[0];
        d.aPixel[1] = s.aPixel[0];
        d.pfnBlendPixel(&d);
        s.aPixel[0] = d.aPixel[0];
        return old;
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

HRESULT KwDibBlendPlain(const tKWDIBGENERICPARAMS& p, const tKWDIBBLENDPARAMS& b, DWORD flags) {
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
    // A one-column source has no right-hand neighbour for the keyed 2 x 2 read (as in Walk).
    const bool keyed = (x.s.dwFlags & KWXCHG_FILTERED) && (b.nMode == 4 || b.nMode == 5) && p.cxSrc > 1;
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

HRESULT KwDibBlendFeathered(const tKWDIBGENERICPARAMS& p, const tKWDIBBLENDPARAMS& b, DWORD flags) {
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
        const tKWXCHGPIXEL old = x.BlendOne();
        if (const LONG d = e.Distance(c, r)) kwimaging::Feather(x.s, old, static_cast<int>(d * step));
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

// How a scaled walk samples the source: the key modes' 2 x 2 sample that never mixes a key
// pixel with its neighbours, or the full sample; the last column takes a point read or the
// vertical-only sample.
enum class Sampling { Keyed, FullThenVertical, FullThenPoint };

// Every pixel of the rectangle, rows in memory order: slot 0 of `r` gets the source pixel (read,
// or sampled as `how` says when the rectangles differ in size) and r's write position is set
// to the pixel's place in the output (`out`, `outStride`, `outBits` bits a pixel, starting at
// bit `outBit`); then fn(column, row) runs.
template <class Fn>
void Walk(const tKWDIBGENERICPARAMS& p, tKWDIBXCHGPARAMS& r, int srcBits, BYTE* out, LONG outStride, int outBits,
          LONG outBit, Sampling how, Fn fn) {
    const LONG rows = p.fScaled ? p.cyDst : p.cySrc, cols = p.fScaled ? p.cxDst : p.cxSrc;
    // A one-column source has no right-hand neighbour for the 2 x 2 read.
    if (how == Sampling::Keyed && p.cxSrc == 1) how = Sampling::FullThenPoint;
    const KWXCHGPIXELFN full = p.cxSrc == 1 ? r.pfnReadPixelVertical : r.pfnReadPixelBilinear;
    LONG y = p.yStart;
    for (LONG k = 0; k < rows; ++k, y += p.yStepFit) {
        const LONG srcRow = p.fScaled ? y / KWQ14_ONE : k;
        const BYTE* sRow = p.pbSrcFirst + static_cast<ptrdiff_t>(srcRow) * p.lSrcStride;
        BYTE* oRow = out + static_cast<ptrdiff_t>(k) * outStride;
        r.nSrcRowStep = k == rows - 1 || p.cySrc == 1 ? 0 : p.lSrcStride;
        r.nFracY = p.fScaled ? y % KWQ14_ONE : 0;
        LONG xs = p.xStart;
        for (LONG c = 0; c < cols; ++c, xs += p.xStepFit) {
            const long long at = static_cast<long long>(c) * outBits + outBit;
            r.pDst = oRow + at / 8;
            r.nDstBit = static_cast<LONG>(at % 8);
            const long long from = static_cast<long long>(p.fScaled ? xs / KWQ14_ONE : c) * srcBits + p.nSrcBitOffset;
            r.pSrc = sRow + from / 8;
            r.nSrcBit = static_cast<LONG>(from % 8);
            r.nFracX = 0;
            if (!p.fScaled) {
                r.pfnReadPixel(&r);
            } else if (c == cols - 1) {
                (how == Sampling::FullThenVertical ? r.pfnReadPixelVertical : r.pfnReadPixel)(&r);
            } else {
                r.nFracX = xs % KWQ14_ONE;
                if (how == Sampling::Keyed) {
                    r.pfnRead2x2(&r);
                    r.pfnKeyResolve2x2(&r);
                } else {
                    full(&r);
                }
            }
            fn(c, k);
        }
    }
}

// A 16-bit grey image of the rectangle's size, freed when it goes.
struct GreyImage {
    BITMAPINFOHEADER* h = nullptr;
    HRESULT Make(LONG cx, LONG cy) { return KwDibAlloc(&h, KWPT_GRAY16, cx, cy, nullptr, 0, KWDIBALLOC_ZEROINIT); }
    GreyImage() = default;
    GreyImage(const GreyImage&) = delete;
    GreyImage& operator=(const GreyImage&) = delete;
    ~GreyImage() { KwDibFree(h, 0); }
    BYTE* Bits() const { return KwDibGetBits(h); }
    LONG Stride() const { return KwDibGetStride(h, 0); }
    WORD& At(LONG c, LONG r) const {
        return reinterpret_cast<WORD*>(Bits() + static_cast<ptrdiff_t>(r) * Stride())[c];
    }
    void CopyFrom(const GreyImage& o) const {
        std::memcpy(Bits(), o.Bits(), static_cast<size_t>(Stride()) * static_cast<size_t>(h->biHeight));
    }
};

// One smoothing pass from `in` into the interior of `out` (all but a frame of 1 pixel for the
// 3 x 3 kernel, 2 for the 5 x 5): zeros stay zero so keyed-out pixels never grow back.
void Smooth(const GreyImage& in, const GreyImage& out, bool big) {
    static constexpr DWORD k3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    static constexpr DWORD k5[25] = {1, 2, 3, 2, 1, 2, 7, 11, 7, 2, 3, 11, 17, 11, 3, 2, 7, 11, 7, 2, 1, 2, 3, 2, 1};
    const LONG f = big ? 2 : 1, n = 2 * f + 1, cx = in.h->biWidth, cy = in.h->biHeight;
    const DWORD* k = big ? k5 : k3;
    for (LONG r = f; r < cy - f; ++r)
        for (LONG c = f; c < cx - f; ++c) {
            if (in.At(c, r) == 0) {
                out.At(c, r) = 0;
                continue;
            }
            DWORD sum = 0;
            for (LONG j = 0; j < n; ++j)
                for (LONG i = 0; i < n; ++i) sum += k[j * n + i] * in.At(c + i - f, r + j - f);
            out.At(c, r) = static_cast<WORD>(big ? sum / 121 : sum >> 4);
        }
}

// Replaces the whole destination image by the grey image, scaled to it.
void ShowGrey(const GreyImage& g, BITMAPINFOHEADER* dst, void* dstBits, LONG dstStride) {
    KwDibCopy(dst, dstBits, nullptr, dstStride, g.h, nullptr, nullptr, 0, 3);
}

// The caller's destination image, for the paths that may replace all of it.
struct Target {
    BITMAPINFOHEADER* h;
    void* bits;
    LONG stride;
};

// The soft colour key of modes 4 and 5: a mask of the pixels outside the key, smoothed, limits
// the blend, so the key's edge fades instead of stepping.
HRESULT KwDibBlendKeyMask(const tKWDIBGENERICPARAMS& p, const tKWDIBBLENDPARAMS& b, DWORD flags, const Target& t) {
    Blender x(p);
    if (const HRESULT hr = x.Start(b, flags); FAILED(hr)) return hr;
    GreyImage m;
    if (FAILED(m.Make(p.cxDst, p.cyDst))) return E_POINTER;
    Walk(p, x.s, x.srcBits, m.Bits(), m.Stride(), 16, 0, Sampling::Keyed, [&](LONG c, LONG r) {
        x.d.aPixel[1] = x.s.aPixel[0];
        x.d.pfnKeyMask(&x.d);
        m.At(c, r) = (x.d.aPixel[0].c[0] | x.d.aPixel[0].c[1]) ? 65535 : 0;
    });
    const LONG w = static_cast<LONG>((flags & KWDIBCOPY_FADE_WIDTHMASK) >> 16);
    GreyImage copy;
    if (SUCCEEDED(copy.Make(p.cxDst, p.cyDst))) {
        copy.CopyFrom(m);
        const bool big = w >= 3;
        Smooth(copy, m, big);
        // A cubic that keeps 0 and full weight steepens the smoothed edge.
        const LONG f = big ? 2 : 1;
        for (LONG r = f; r < p.cyDst - f; ++r)
            for (LONG c = f; c < p.cxDst - f; ++c)
                if (const WORD v = m.At(c, r); v > 0 && v < 65535) {
                    const double u = v / 65536.0;
                    m.At(c, r) = static_cast<WORD>(u * u * v);
                }
    }
    if (w == 255) {
        ShowGrey(m, t.h, t.bits, t.stride);
        return S_OK;
    }
    Walk(p, x.s, x.srcBits, p.pbDstFirst, p.lDstStride, x.dstBits, p.nDstBitOffset, Sampling::Keyed,
         [&](LONG c, LONG r) {
             const WORD weight = m.At(c, r);
             if (weight == 0) return;  // keyed out: the destination stays as it is
             const tKWXCHGPIXEL old = x.BlendOne();
             if (weight != 65535) {
                 const tKWXCHGPIXEL blended = x.s.aPixel[0];
                 x.s.aPixel[0] = old;
                 kwimaging::Feather(x.s, blended, weight);
             }
             x.s.pfnWritePixel(&x.s);
         });
    return S_OK;
}

// Keys the source into a grey matte by one of the engine's keyers, softens it, then shows the
// matte or mixes source and destination by it.
HRESULT KwDibBlendMatte(const tKWDIBGENERICPARAMS& p, const tKWDIBBLENDPARAMS& b, DWORD flags, const Target& t) {
    static constexpr DWORD kKeyers[4] = {15, 16, 17, 16};
    if (b.nKeyType < 0 || b.nKeyType > 3) return E_INVALIDARG;  // no keyer: the matte would be undefined
    GreyImage a, m;
    if (const HRESULT hr = a.Make(p.cxDst, p.cyDst); FAILED(hr)) return hr;
    if (const HRESULT hr = m.Make(p.cxDst, p.cyDst); FAILED(hr)) return hr;
    const double key[4] = {b.dKeyBlue, b.dKeyGreen, b.dKeyRed, b.fAlpha};
    const tKWDIBXCHGOPTIONS ko = Options(kKeyers[b.nKeyType], key, b.dKeyParam1, b.fParam2, b.dKeyParam3);
    tKWDIBXCHGPARAMS k{};
    if (FAILED(KwXCHGGetFunctionPointers(KWPT_GRAY16, static_cast<int>(KwGetPixelType(p.pbiSrc)), flags, &k, &ko)))
        return E_NOTIMPL;
    kwimaging::ColourTable srcTable;
    k.pSrcColors = srcTable.Declared(p.pbiSrc, p.prgbSrc);
    k.pLut8 = b.pbKeyTable8;
    k.pLut16 = b.pwKeyTable16;
    Walk(p, k, kwimaging::BitsPerPixel(KwGetPixelType(p.pbiSrc)), a.Bits(), a.Stride(), 16, 0,
         Sampling::FullThenVertical, [&](LONG, LONG) {
             k.pfnBlendPixel(&k);
             k.pfnWritePixel(&k);
         });
    // Both keep the keyed frame the passes leave alone; passes alternate A into B, B into A.
    m.CopyFrom(a);
    if (b.dSoften > 0.499) {
        const int n = static_cast<int>(b.dSoften);
        const int passes = n + (b.dSoften - n >= 0.499 ? 1 : 0);
        for (int i = 0; i < passes; ++i) Smooth(i % 2 ? m : a, i % 2 ? a : m, i < n);
        if (passes % 2 == 0) m.CopyFrom(a);
    }
    if (b.bMatteOut == 1) {
        ShowGrey(m, t.h, t.bits, t.stride);
        return S_OK;
    }
    tKWDIBXCHGOPTIONS o = Options(b, b.bMixByMatte ? 3 : 14);
    if (!b.bMixByMatte) {
        const double back[4] = {b.dBackBlue, b.dBackGreen, b.dBackRed, b.fAlpha};
        const tKWDIBXCHGOPTIONS c = Options(14, back, b.fParam1, b.fParam2, b.fParam3);
        std::memcpy(o.KeyColor16, c.KeyColor16, sizeof o.KeyColor16);
        std::memcpy(o.KeyColor8, c.KeyColor8, sizeof o.KeyColor8);
    }
    Blender x(p);
    if (const HRESULT hr = x.Start(o, flags); FAILED(hr)) return hr;
    const bool wide = (x.d.dwFlags & KWXCHG_GENERIC) != 0;
    Walk(p, x.s, x.srcBits, p.pbDstFirst, p.lDstStride, x.dstBits, p.nDstBitOffset, Sampling::FullThenPoint,
         [&](LONG c, LONG r) {
             const WORD weight = m.At(c, r);
             if (b.bMixByMatte) {
                 // The destination moves toward the source by the matte.
                 const tKWXCHGPIXEL src = x.s.aPixel[0];
                 x.s.aPixel[0] = kwimaging::OldPixel(x.s, x.d);
                 kwimaging::Feather(x.s, src, weight);
             } else {
                 // The matte is the source's alpha when it is un-matted from the back colour.
                 if (wide)
                     x.s.aPixel[0].c[3] = weight;
                 else
                     reinterpret_cast<BYTE*>(x.s.aPixel[0].c)[3] = static_cast<BYTE>(weight >> 8);
                 x.BlendOne();
             }
             x.s.pfnWritePixel(&x.s);
         });
    return S_OK;
}

}  // namespace

HRESULT KwDibBlend(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride, BITMAPINFOHEADER* src,
                   const void* srcBits, const RECT* srcRect, LONG srcStride, const tKWDIBBLENDPARAMS* params,
                   DWORD flags) {
    if (!params) return E_POINTER;
    tKWDIBGENERICPARAMS p;
    HRESULT hr = S_OK;
    const Target t{dst, dstBits, dstStride};
    const bool keyMode = params->nMode == 4 || params->nMode == 5;
    // A destination palette without entries is nothing to draw; one whose quantizer cannot be
    // had for want of memory is a failure.
    HRESULT quantizer = S_OK;
    if (KwDibPrepareGenericParams(&p, dst, dstBits, dstRect, dstStride, src, srcBits, srcRect, srcStride, flags,
                                  &quantizer)) {
        if (params->bMatte == 1)
            hr = KwDibBlendMatte(p, *params, flags, t);
        else if (flags & kFeatherEdges)
            hr = keyMode ? KwDibBlendKeyMask(p, *params, flags, t) : KwDibBlendFeathered(p, *params, flags);
        else
            hr = KwDibBlendPlain(p, *params, flags);
    } else if (quantizer == E_OUTOFMEMORY) {
        hr = quantizer;
    }
    KwDibFreeGenericParams(&p);
    return hr;
}
