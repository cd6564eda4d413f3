// Internals of the imaging module shared by its operation files: the generic parameter record's
// builder, the check of a header before its bits are touched, and the byte/double conversions
// every float formula of the library uses. Not for use outside kernel/imaging.
#pragma once

#include <cmath>

#include "kernel/imaging/kwimaging.h"

// Fills the record for one destination and one source; 1 when there is work (release the record
// with KwDibFreeGenericParams), 0 when the types are unsupported or nothing is left after clipping.
int KwDibPrepareGenericParams(tKWDIBGENERICPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                              LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect,
                              LONG srcStride, DWORD user);
void KwDibFreeGenericParams(tKWDIBGENERICPARAMS* p);

namespace kwimaging {

// A header the library may address rows of: 40-byte header or more, positive width and height
// (bottom-up only), at most 256 colours, a pixel type, and rows of at most KWDIB_MAXIMAGEBYTES
// in all. Foreign headers (a decoder's, a caller's frame) pass here before any bits are used.
bool HeaderUsable(const BITMAPINFOHEADER* h);
// The bits per pixel of a type (0 for an unknown one).
int BitsPerPixel(KWPIXELTYPE type);
// Address of image row y (counted from the top) of a bottom-up image whose memory starts at bits.
inline BYTE* RowOf(const void* bits, LONG stride, LONG height, LONG y) {
    return static_cast<BYTE*>(const_cast<void*>(bits)) + static_cast<ptrdiff_t>(height - 1 - y) * stride;
}

constexpr double kByteToUnit = 0.00392156862745098;

// A double to an integer, truncated toward zero and clamped to lo..hi; NaN gives 0 (then clamped).
inline int ClampTrunc(double v, int lo, int hi) {
    if (!(v == v)) v = 0;  // NaN
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return static_cast<int>(v);
}
// A unit-range double to a byte: times 255, truncated, clamped.
inline BYTE UnitToByte(double v) {
    return static_cast<BYTE>(ClampTrunc(v * 255.0, 0, 255));
}

}  // namespace kwimaging
