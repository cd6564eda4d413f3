// Internals of the imaging module shared by its operation files: the generic parameter record's
// builder, the check of a header before its bits are touched, and the byte/double conversions
// every float formula of the library uses. Not for use outside kernel/imaging, but for the
// picture savers of kernel/media/images, which ask HeaderUsable whether the copy takes a source.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernel/imaging/kwimaging.h"

// Fills the record for one destination and one source; 1 when there is work (release the record
// with KwDibFreeGenericParams), 0 when the types are unsupported or nothing is left after clipping.
// A palettised destination gets its colour quantizer here; when that cannot be made the result
// is 0 and `quantizerResult`, when given, receives the quantizer's failure code.
int KwDibPrepareGenericParams(tKWDIBGENERICPARAMS* p, BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect,
                              LONG dstStride, BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect,
                              LONG srcStride, DWORD user, HRESULT* quantizerResult = nullptr);
void KwDibFreeGenericParams(tKWDIBGENERICPARAMS* p);
// Box down-sampling of one 8-bit channel into a byte buffer of the size rectangle's extent.
HRESULT KwDibChannelBoxDownsample(const RECT* size, BYTE* dst, LONG dstStride, const void* srcBits,
                                  const RECT* srcBounds, LONG srcStride, const RECT* srcRect, DWORD channel,
                                  int pixelSize);

namespace kwimaging {

// Scratch and result blocks of the operations that can run out of memory: locked global blocks
// (zero-filled), freed with FreeBlock (null accepted).
void* AllocBlock(size_t bytes);
void FreeBlock(void* p);
// Position 0 to 5 of the transfer curves decodes (by transfer id), 6 to 11 encodes; p is the
// power of the power curve.
double TransferCurve(int position, double x, double p);
// The colour quantizer of a palettised image for one operation (none for other types), freed
// when the operation ends.
struct OperationQuantizer {
    tKWCOLORQUANTIZER* map = nullptr;
    OperationQuantizer() = default;
    OperationQuantizer(const OperationQuantizer&) = delete;
    OperationQuantizer& operator=(const OperationQuantizer&) = delete;
    ~OperationQuantizer() { FreeBlock(map); }
    HRESULT For(const BITMAPINFOHEADER* h);
};
// Test seam: the n-th next AllocBlock on this thread fails (0 = the next one; negative = never).
void FailBlockAllocAfter(int n);

// A header the library may address rows of: 40-byte header or more, positive width and height
// (bottom-up only), at most 256 colours, a pixel type, and rows of at most KWDIB_MAXIMAGEBYTES
// in all. Foreign headers (a decoder's, a caller's frame) pass here before any bits are used.
bool HeaderUsable(const BITMAPINFOHEADER* h);
// The bits per pixel of a type (0 for an unknown one).
int BitsPerPixel(KWPIXELTYPE type);

// Colour tables. The table of an image lies at header + biSize. The operation frames take it
// only when the header declares entries (biClrUsed); the single-pixel functions take the
// entries the image model lays out before the bits (kwf::PackedDibColours, as KwDibGetBits):
// biClrUsed, or 2^bits for a BI_RGB image of up to 8 bits that declares none.
RGBQUAD* ColourTableOf(const BITMAPINFOHEADER* h);  // null when biClrUsed is 0

// The table the exchange engine's palette readers get. They index it with the raw pixel value
// (up to 255), so a table with fewer entries than the pixels can address is handed over as a
// 256-entry copy whose entries past the image's read as black. Every reader of a colour table
// takes its table from here.
class ColourTable {
public:
    // `table` with `count` entries, for the pixels of image `h`; null stays null.
    const RGBQUAD* Of(const BITMAPINFOHEADER* h, const RGBQUAD* table, DWORD count);
    // The table an operation frame recorded for `h` (ColourTableOf), with the entries it declares.
    const RGBQUAD* Declared(const BITMAPINFOHEADER* h, const RGBQUAD* table) {
        return Of(h, table, h ? h->biClrUsed : 0);
    }
    // The table as the image model lays it out (kwf::PackedDibColours).
    const RGBQUAD* LaidOut(const BITMAPINFOHEADER* h);

private:
    RGBQUAD entries_[256];
};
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
// A double truncated toward zero into 32 bits: NaN gives 0, values beyond the range its limit.
inline int SafeTrunc(double v) {
    return ClampTrunc(v, INT32_MIN, INT32_MAX);
}

// A unit-range double to a byte: times 255, truncated, clamped.
inline BYTE UnitToByte(double v) {
    return static_cast<BYTE>(ClampTrunc(v * 255.0, 0, 255));
}

// Byte blend step: d moved towards x by f/256, the division truncating toward zero.
inline BYTE BlendByte(int d, int x, int f) {
    return static_cast<BYTE>(d + (x - d) * f / 256);
}

// Raw-buffer frames (see KwDibPrepareCopy and KwDibPrepareSet): the clipped size, the first
// pixel of each buffer, and the byte step between pixels of a row.
struct RawPair {
    int width = 0, height = 0;
    BYTE* dst = nullptr;
    BYTE* src = nullptr;
    LONG dstStride = 0, srcStride = 0;
    int step = 4;
    template <class Fn>
    void ForEach(Fn fn) const {
        for (int y = 0; y < height; ++y) {
            BYTE* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
            const BYTE* s = src + static_cast<ptrdiff_t>(y) * srcStride;
            for (int x = 0; x < width; ++x, d += step, s += step) fn(d, s);
        }
    }
};
struct RawOne {
    int width = 0, height = 0;
    BYTE* first = nullptr;
    LONG stride = 0;
    int step = 4;
    template <class Fn>
    void ForEach(Fn fn) const {
        for (int y = 0; y < height; ++y) {
            BYTE* p = first + static_cast<ptrdiff_t>(y) * stride;
            for (int x = 0; x < width; ++x, p += step) fn(p);
        }
    }
};

// Both fail for pixel sizes other than 4 and 16 (E_NOTIMPL) and pass the preparation's failures on.
HRESULT PreparePair(RawPair* out, void* dstBits, const RECT* dstBounds, LONG dstStride, const RECT* dstRect,
                    const void* srcBits, const RECT* srcBounds, LONG srcStride, const RECT* srcRect, int pixelSize);
HRESULT PrepareOne(RawOne* out, void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize);

inline float FloatAt(const BYTE* p, int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
}
inline void SetFloat(BYTE* p, int i, double v) {
    const auto f = static_cast<float>(v);
    std::memcpy(p + 4 * i, &f, 4);
}

}  // namespace kwimaging
