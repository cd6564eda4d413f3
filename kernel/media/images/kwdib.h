// Packed DIBs as the image loaders and savers exchange them: header, colour table and bits in
// one zero-filled global block, rows bottom-up and padded to 4 bytes. Holds the few helpers
// the loaders need (allocate, free, convert-copy, red/blue swap) until the imaging module
// offers the full set; per-pixel work, meant for pictures of splash and thumbnail size.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"

using KWPIXELTYPE = DWORD;
constexpr KWPIXELTYPE KWPT_GRAY1 = 17;
constexpr KWPIXELTYPE KWPT_GRAY2 = 18;
constexpr KWPIXELTYPE KWPT_GRAY4 = 19;
constexpr KWPIXELTYPE KWPT_GRAY8 = 20;
constexpr KWPIXELTYPE KWPT_GRAY16 = 21;
constexpr KWPIXELTYPE KWPT_GRAY32 = 22;
constexpr KWPIXELTYPE KWPT_PAL4 = 23;
constexpr KWPIXELTYPE KWPT_PAL8 = 24;
constexpr KWPIXELTYPE KWPT_RGB24 = 27;
constexpr KWPIXELTYPE KWPT_RGB32 = 28;
constexpr KWPIXELTYPE KWPT_DEEP32 = 29;
constexpr KWPIXELTYPE KWPT_RGBA64 = 31;

// Private compressions: single-channel pixels, and deep pixels with a real alpha channel.
constexpr DWORD KWDIB_KWGS = 'K' | ('W' << 8) | ('G' << 16) | (static_cast<DWORD>('S') << 24);
constexpr DWORD KWDIB_KWDB = 'K' | ('W' << 8) | ('D' << 16) | (static_cast<DWORD>('B') << 24);

KWAPI HRESULT KwDibAlloc(BITMAPINFOHEADER** out, KWPIXELTYPE type, LONG width, LONG height, const RGBQUAD* colours,
                         DWORD colourCount, DWORD reserved);
KWAPI HRESULT KwDibFree(void* dib, DWORD flag);
// Copies the whole source into the destination at (x, y), converting between pixel types.
KWAPI HRESULT KwDibCopy(BITMAPINFOHEADER* dest, LONG x, LONG y, DWORD reserved, const BITMAPINFOHEADER* src,
                        const void* srcBits, DWORD reserved2, DWORD reserved3, DWORD flags);
KWAPI HRESULT KwDibSwapRB(BITMAPINFOHEADER* dib, void* bits, DWORD reserved, DWORD reserved2);

// The pixel type a header describes, 0 when unknown; the bits behind a packed DIB's header;
// the row stride of a header.
KWAPI KWPIXELTYPE KwDibGetPixelType(const BITMAPINFOHEADER* dib);
KWAPI BYTE* KwDibGetBits(const BITMAPINFOHEADER* dib);
KWAPI DWORD KwDibGetStride(const BITMAPINFOHEADER* dib);
