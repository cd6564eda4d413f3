// The kernel's imaging library: packed DIBs (header, colour table or masks, bottom-up rows)
// and stateless operations on them. This header holds the image model, the operation frame
// (rectangle clipping and the working record every operation reduces its arguments to) and the
// Q14 fixed-point helpers; the operations have their own headers. Any thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"

using KWPIXELTYPE = DWORD;
constexpr KWPIXELTYPE KWPT_MONO1 = 16;
constexpr KWPIXELTYPE KWPT_GRAY1 = 17;
constexpr KWPIXELTYPE KWPT_GRAY2 = 18;
constexpr KWPIXELTYPE KWPT_GRAY4 = 19;
constexpr KWPIXELTYPE KWPT_GRAY8 = 20;
constexpr KWPIXELTYPE KWPT_GRAY16 = 21;
constexpr KWPIXELTYPE KWPT_GRAY32 = 22;
constexpr KWPIXELTYPE KWPT_PAL4 = 23;
constexpr KWPIXELTYPE KWPT_PAL8 = 24;
constexpr KWPIXELTYPE KWPT_RGB555 = 25;
constexpr KWPIXELTYPE KWPT_RGB565 = 26;
constexpr KWPIXELTYPE KWPT_RGB24 = 27;
constexpr KWPIXELTYPE KWPT_RGBA32 = 28;
constexpr KWPIXELTYPE KWPT_DEEP32 = 29;
constexpr KWPIXELTYPE KWPT_RGB101010 = 30;
constexpr KWPIXELTYPE KWPT_RGBA64 = 31;
constexpr KWPIXELTYPE KWPT_RGBAFLOAT = 32;

// The library's own compressions, four letters in memory order: single-channel images, and the
// 32-, 64- and 128-bit layouts that are not plain BI_RGB.
constexpr DWORD KWGS = 'K' | ('W' << 8) | ('G' << 16) | (static_cast<DWORD>('S') << 24);
constexpr DWORD KWDB = 'K' | ('W' << 8) | ('D' << 16) | (static_cast<DWORD>('B') << 24);

// A colour (and the pixel of float images): blue, green, red, alpha, each 0.0 to 1.0.
struct KWDIBPIXEL {
    float blue;
    float green;
    float red;
    float alpha;
};

// Q14 fixed point: 16384 is one pixel (or 1.0).
constexpr LONG KWQ14_ONE = 16384;
// Flag of the DIB operations: their rectangles are in Q14 units.
constexpr DWORD KWDIB_SUBPIXELRECTS = 0x1000000;

// Images beyond this many bytes of pixel rows are refused: row and size arithmetic stays
// within signed 32 bits.
constexpr ULONGLONG KWDIB_MAXIMAGEBYTES = 0x80000000ull;

// --- image model -------------------------------------------------------------------------

KWAPI KWPIXELTYPE KwGetPixelType(const BITMAPINFOHEADER* header);
KWAPI int KwGetPixelBitsPerChannel(KWPIXELTYPE type, BYTE* channelBits);
KWAPI int KwPixelTypeToBitAttribs(KWPIXELTYPE type, DWORD* compression, void* attribs, DWORD attribsSize,
                                  DWORD* redMask, DWORD* greenMask, DWORD* blueMask);
KWAPI HRESULT KwVideo_InitBitmapInfo(BITMAPINFOHEADER* header, KWPIXELTYPE type, LONG width, LONG height,
                                     const RGBQUAD* colours, int colourCount, DWORD* imageSize);
// Flags: bit 0 zero-fills the whole block, bit 31 checks the memory handle before locking it.
constexpr DWORD KWDIBALLOC_ZEROINIT = 0x1;
constexpr DWORD KWDIBALLOC_CHECKHANDLE = 0x80000000u;
KWAPI HRESULT KwDibAlloc(BITMAPINFOHEADER** out, KWPIXELTYPE type, LONG width, LONG height, const RGBQUAD* colours,
                         int colourCount, DWORD flags);
KWAPI int KwDibFree(BITMAPINFOHEADER* header, int mode);
KWAPI LONG KwDibGetStride(const BITMAPINFOHEADER* header, LONG stride);
KWAPI BYTE* KwDibGetBits(const BITMAPINFOHEADER* header);
KWAPI BOOL KwVideo_IsCompressed(const BITMAPINFOHEADER* header);
KWAPI int KwVideo_GetFormatText(DWORD compression, char* text, int size);
KWAPI int KwVideo_GetAttribsText(const BITMAPINFOHEADER* header, char* text, int size);
KWAPI int KwVideo_GetAttribsTextEx(const BITMAPINFOHEADER* header, DWORD unused, char* text, int size, DWORD unused2);
KWAPI void KwVideo_PaletteRGBAFromEntry(BYTE* rgba, const RGBQUAD* entries, int n);
KWAPI void KwVideo_PaletteEntryFromRGBA(RGBQUAD* entries, const BYTE* rgba, int n);
KWAPI int KwCountBits(DWORD value);
KWAPI DWORD KwCreateBitMask(int shift, int count);

// --- operation frame ---------------------------------------------------------------------

// A colour quantizer: the 32768-byte inverse colour map of a palette, one palette index per cell
// (R >> 3) << 10 | (G >> 3) << 5 | (B >> 3); a locked global block.
using tKWCOLORQUANTIZER = BYTE;

struct tKWDIBGENERICPARAMS {
    BOOL fScaled;
    LONG xStart;
    LONG yStart;
    LONG xStepFit;
    LONG yStepFit;
    BITMAPINFOHEADER* pbiDst;
    void* pvDstBits;
    BYTE* pbDstFirst;
    LONG nDstBitOffset;
    RECT rcDst;
    LONG cxDst;
    LONG cyDst;
    LONG lDstStride;
    RGBQUAD* prgbDst;
    BITMAPINFOHEADER* pbiSrc;
    void* pvSrcBits;
    BYTE* pbSrcFirst;
    LONG nSrcBitOffset;
    RECT rcSrc;
    LONG cxSrc;
    LONG cySrc;
    LONG lSrcStride;
    RGBQUAD* prgbSrc;
    tKWCOLORQUANTIZER* pQuantizer;
    RECT rcSrcCut;
    DWORD dwUser;
};

KWAPI void KwDibPrepareRects(const BITMAPINFOHEADER* dst, RECT* dstOut, const RECT* dstIn,
                             const BITMAPINFOHEADER* src, RECT* srcOut, const RECT* srcIn, RECT* srcCut);
KWAPI HRESULT KwDibPrepareCopy(int* width, int* height, BYTE** srcFirst, BYTE** dstFirst, void* dstBits,
                               const RECT* dstBounds, LONG dstStride, const RECT* dstRect, const void* srcBits,
                               const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int bytesPerPixel);
KWAPI HRESULT KwDibPrepareTransform(RECT* srcClipped, int* width, int* height, BYTE** srcFirst, BYTE** dstFirst,
                                    void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                                    const void* srcBits, const RECT* srcBounds, LONG srcStride,
                                    const RECT* srcRect, int bytesPerPixel);
KWAPI HRESULT KwDibPrepareSet(int* width, int* height, BYTE** first, void* bits, const RECT* bounds, LONG stride,
                              const RECT* rect, int bytesPerPixel);

// --- fixed point and small DIB utilities ---------------------------------------------------

KWAPI LONG KwFixedDivQ14(LONG a, LONG b);
KWAPI LONG KwMulQ14(LONG a, LONG b);
KWAPI LONG KwCeilQ14(LONG v);
KWAPI LONG KwFloorQ14(LONG v);
KWAPI BYTE* KwDibResolveBits(const BITMAPINFOHEADER* header, const void* bits);
KWAPI void* KwGlobalAllocLocked(SIZE_T bytes);
