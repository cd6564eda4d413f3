// The packed-DIB layout rule (see packeddib.h).
#include "kernel/foundation/packeddib.h"

namespace kwf {

DWORD PackedDibColours(const BITMAPINFOHEADER* h) {
    if (h->biCompression == BI_BITFIELDS) return 0;
    if (h->biCompression == BI_RGB && h->biClrUsed == 0 && h->biBitCount >= 1 && h->biBitCount <= 8)
        return 1u << h->biBitCount;
    return h->biClrUsed;
}

BYTE* PackedDibBits(const BITMAPINFOHEADER* h) {
    if (!h) return nullptr;
    auto* base = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(h));
    if (h->biCompression == BI_BITFIELDS) return base + sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD);
    // An 8-bit BI_RGB image with biSize 40 and no declared colours has its rows at 40 + 256 x 4 =
    // 1064. The count is widened before the multiplication, so it is not computed in 32 bits.
    return base + h->biSize + static_cast<size_t>(PackedDibColours(h)) * sizeof(RGBQUAD);
}

}  // namespace kwf
