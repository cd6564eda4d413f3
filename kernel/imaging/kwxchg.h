// The pixel exchange engine: for a (destination type, source type) pair it hands out the small
// functions that read stored pixels of any type into a working pixel, write them back and
// combine two working pixels by one of twenty blend modes. The record is the caller's; the
// engine keeps no state, so any thread may fill and use its own records.
#pragma once

#include "kernel/imaging/kwimaging.h"

// The working pixel: blue, green, red, alpha as 16-bit channels on the generic path; on the
// fast path the same slot holds four bytes blue, green, red, alpha at its start.
struct tKWXCHGPIXEL {
    WORD c[4];
};

struct tKWDIBXCHGOPTIONS {
    DWORD nMode;
    WORD KeyColor16[4];
    LONG nTolerance16;
    WORD nOpacity16;
    WORD nLevel16;
    BYTE KeyColor8[4];
    SHORT nTolerance8;
    BYTE nOpacity8;
    BYTE nLevel8;
};
static_assert(sizeof(tKWDIBXCHGOPTIONS) == 28);

struct tKWDIBXCHGPARAMS;
using KWXCHGPIXELFN = void (*)(tKWDIBXCHGPARAMS*);
using KWXCHGPAIRFN = void (*)(tKWDIBXCHGPARAMS* dst, tKWDIBXCHGPARAMS* src);

struct tKWDIBXCHGPARAMS {
    DWORD dwFlags;
    DWORD nSrcType;
    DWORD nDstType;
    KWXCHGPIXELFN pfnReadPixel;
    KWXCHGPIXELFN pfnWritePixel;
    KWXCHGPIXELFN pfnReadPixelBilinear;
    KWXCHGPIXELFN pfnRead2x2;
    KWXCHGPIXELFN pfnRead4;
    KWXCHGPIXELFN pfnWrite4;
    KWXCHGPIXELFN pfnReadPixelVertical;
    KWXCHGPIXELFN pfnBlendPixel;
    KWXCHGPAIRFN pfnBlend4;
    KWXCHGPIXELFN pfnKeyMask;
    KWXCHGPIXELFN pfnKeyResolve2x2;
    KWXCHGPIXELFN pfnReadPixelArea;
    tKWXCHGPIXEL aPixel[4];
    const BYTE* pSrc;
    LONG nSrcBit;
    BYTE* pDst;
    LONG nDstBit;
    LONG nSrcRowStep;
    LONG nFracX;
    LONG nFracY;
    LONG nExtentX;
    LONG nExtentY;
    DWORD nUserByte;
    const RGBQUAD* pSrcColors;
    const RGBQUAD* pDstColors;
    const BYTE* pInverseMap;
    tKWDIBXCHGOPTIONS Options;
    const BYTE* pLut8;
    const WORD* pLut16;
};

constexpr DWORD KWXCHG_QUALITY_MASK = 0x0F;
constexpr DWORD KWXCHG_GENERIC = 0x10;
constexpr DWORD KWXCHG_FILTERED = 0x20;
constexpr DWORD KWXCHG_EXACTBLEND = 0x40;
constexpr DWORD KWXCHG_ALTBLEND = 0x80;
constexpr DWORD KWXCHG_QUALITY_SET = 0x100;

// Entries of an inverse colour map: index (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3).
constexpr int KWXCHG_INVERSEMAPSIZE = 32768;

// Fills `params` for moving pixels from `srcType` to `dstType`. `options` may be NULL (no
// blending). E_INVALIDARG for a type outside 16..32 (record cleared), E_NOTIMPL for a blend
// mode outside 0..19 (readers and writers left null).
KWAPI HRESULT KwXCHGGetFunctionPointers(int dstType, int srcType, DWORD flags, tKWDIBXCHGPARAMS* params,
                                        const tKWDIBXCHGOPTIONS* options);
