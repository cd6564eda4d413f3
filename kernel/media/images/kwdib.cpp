// Packed-DIB allocation, pixel-type conversion copy and red/blue swap for the image loaders.
// Conversion goes through one 16-bit-per-channel RGBA pixel; grey targets take the
// luminance. Per-pixel and unvectorised: pictures here are splash screens and thumbnails.
#include "kernel/media/images/kwdib.h"

#include <cstring>
#include <utility>

#include "platform/memory.h"

namespace {

// Builds, describes and converts packed DIBs: a header, a colour table for palette types, then
// rows padded to four bytes. The pixel type is not stored but derived from biCompression and
// biBitCount, which KwDibAlloc sets so that KwDibGetPixelType gives the same type back. KwDibCopy
// takes both types from the headers, widens a pixel to 16-bit channels with Read and narrows it
// with Write; palette targets receive bare indices instead. A block from KwDibAlloc belongs to the
// caller until KwDibFree, and the functions keep no state between calls.
struct Rgba16 {
    unsigned r, g, b, a;
};

WORD BitsOf(KWPIXELTYPE t) {
    switch (t) {
        case KWPT_GRAY1:
            return 1;
        case KWPT_GRAY2:
            return 2;
        case KWPT_GRAY4:
        case KWPT_PAL4:
            return 4;
        case KWPT_GRAY8:
        case KWPT_PAL8:
            return 8;
        case KWPT_GRAY16:
            return 16;
        case KWPT_RGB24:
            return 24;
        case KWPT_GRAY32:
        case KWPT_RGB32:
        case KWPT_DEEP32:
            return 32;
        case KWPT_RGBA64:
            return 64;
        default:
            return 0;
    }
}

// Depends on the grey types having consecutive values, so a new colour type must not be placed
// between them.
bool IsGray(KWPIXELTYPE t) {
    return t >= KWPT_GRAY1 && t <= KWPT_GRAY32;
}
bool IsPalette(KWPIXELTYPE t) {
    return t == KWPT_PAL4 || t == KWPT_PAL8;
}

// Rounds a row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 gives 4
// words, so 16 bytes with one of padding.
DWORD Stride(LONG width, WORD bits) {
    return ((static_cast<DWORD>(width) * bits + 31) / 32) * 4;
}

// The leftmost pixel sits in the highest bits: with 4 bits, x = 1 starts at bit 4, the shift is 0
// and the low half of the byte is returned. The pixel width must divide 8, since one byte is read.
DWORD Packed(const BYTE* row, LONG x, WORD bits) {
    const DWORD bit = static_cast<DWORD>(x) * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// The reverse of Packed: replaces the pixel's own bits and leaves its neighbours in the byte; a
// value too large for the field is cut by the mask.
void SetPacked(BYTE* row, LONG x, WORD bits, DWORD v) {
    const DWORD bit = static_cast<DWORD>(x) * bits;
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    const BYTE mask = static_cast<BYTE>(((1u << bits) - 1) << shift);
    row[bit / 8] = static_cast<BYTE>((row[bit / 8] & ~mask) | ((v << shift) & mask));
}

Rgba16 Read(KWPIXELTYPE t, const BYTE* row, LONG x, const RGBQUAD* table, DWORD tableSize) {
    const BYTE* p;
    switch (t) {
        case KWPT_GRAY1:
        case KWPT_GRAY2:
        case KWPT_GRAY4: {
            const WORD bits = BitsOf(t);
            // 65535 divides evenly by 1, 3 and 15, so the scaling is exact: a 4-bit 1 becomes 4369
            // and 15 becomes 65535.
            const unsigned v = Packed(row, x, bits) * 65535u / ((1u << bits) - 1);
            return {v, v, v, 65535};
        }
        case KWPT_GRAY8: {
            const unsigned v = row[x] * 257u;
            return {v, v, v, 65535};
        }
        case KWPT_GRAY16: {
            p = row + x * 2;
            const unsigned v = p[0] | (p[1] << 8);
            return {v, v, v, 65535};
        }
        case KWPT_GRAY32: {
            p = row + x * 4;
            // The level is taken from the upper two bytes; the lower two are ignored, matching
            // Write, which zeroes them.
            const unsigned v = p[2] | (p[3] << 8);
            return {v, v, v, 65535};
        }
        case KWPT_PAL4:
        case KWPT_PAL8: {
            const DWORD i = Packed(row, x, BitsOf(t));
            // An index past the table gives opaque black instead of a read beyond its end.
            if (i >= tableSize) return {0, 0, 0, 65535};
            return {table[i].rgbRed * 257u, table[i].rgbGreen * 257u, table[i].rgbBlue * 257u, 65535};
        }
        case KWPT_RGB24:
            p = row + x * 3;
            return {p[2] * 257u, p[1] * 257u, p[0] * 257u, 65535};
        case KWPT_RGB32:
            p = row + x * 4;
            return {p[2] * 257u, p[1] * 257u, p[0] * 257u, 65535};
        case KWPT_DEEP32:
            p = row + x * 4;
            return {p[2] * 257u, p[1] * 257u, p[0] * 257u, p[3] * 257u};
        case KWPT_RGBA64:
            p = row + x * 8;
            return {p[4] | 0u | (p[5] << 8u), p[2] | 0u | (p[3] << 8u), p[0] | 0u | (p[1] << 8u),
                    p[6] | 0u | (p[7] << 8u)};
        default:
            return {0, 0, 0, 65535};
    }
}

BYTE To8(unsigned v) {
    // Undoes the factor 257 with rounding: 51400 gives (51400 + 128) / 257 = 200, and 65535 gives
    // 255.
    return static_cast<BYTE>((v + 128) / 257);
}

void Write(KWPIXELTYPE t, BYTE* row, LONG x, const Rgba16& c) {
    // The weights add up to 1000, so white stays 65535, and the 500 rounds. Full red gives 65535 *
    // 299 / 1000, rounded to 19595.
    const unsigned luma = (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000;
    BYTE* p;
    switch (t) {
        case KWPT_GRAY1:
        case KWPT_GRAY2:
        case KWPT_GRAY4: {
            const WORD bits = BitsOf(t);
            // Rounds to the nearest level: at 4 bits, luma 19595 gives (293925 + 32767) / 65535 =
            // 4.
            SetPacked(row, x, bits, (luma * ((1u << bits) - 1) + 32767) / 65535);
            break;
        }
        case KWPT_GRAY8:
            row[x] = To8(luma);
            break;
        case KWPT_GRAY16:
            p = row + x * 2;
            p[0] = static_cast<BYTE>(luma);
            p[1] = static_cast<BYTE>(luma >> 8);
            break;
        case KWPT_GRAY32:
            p = row + x * 4;
            p[0] = p[1] = 0;
            p[2] = static_cast<BYTE>(luma);
            p[3] = static_cast<BYTE>(luma >> 8);
            break;
        case KWPT_RGB24:
            p = row + x * 3;
            p[0] = To8(c.b);
            p[1] = To8(c.g);
            p[2] = To8(c.r);
            break;
        case KWPT_RGB32:
            p = row + x * 4;
            p[0] = To8(c.b);
            p[1] = To8(c.g);
            p[2] = To8(c.r);
            p[3] = 0;
            break;
        case KWPT_DEEP32:
            p = row + x * 4;
            p[0] = To8(c.b);
            p[1] = To8(c.g);
            p[2] = To8(c.r);
            p[3] = To8(c.a);
            break;
        case KWPT_RGBA64: {
            p = row + x * 8;
            const unsigned v[4] = {c.b, c.g, c.r, c.a};
            for (int i = 0; i < 4; ++i) {
                p[i * 2] = static_cast<BYTE>(v[i]);
                p[i * 2 + 1] = static_cast<BYTE>(v[i] >> 8);
            }
            break;
        }
        default:
            break;
    }
}

DWORD TableEntries(const BITMAPINFOHEADER* h) {
    // Grey DIBs have no colour table even at 8 bits or fewer; the level is the pixel itself.
    if (h->biBitCount > 8 || h->biCompression == KWDIB_KWGS) return 0;
    return h->biClrUsed ? h->biClrUsed : (1u << h->biBitCount);
}

}  // namespace

KWPIXELTYPE KwDibGetPixelType(const BITMAPINFOHEADER* h) {
    if (!h || h->biSize < sizeof(BITMAPINFOHEADER)) return 0;
    // The tag is tested before the depth, because 8 bits mean grey levels here but palette indices
    // under BI_RGB.
    if (h->biCompression == KWDIB_KWGS) {
        switch (h->biBitCount) {
            case 1:
                return KWPT_GRAY1;
            case 2:
                return KWPT_GRAY2;
            case 4:
                return KWPT_GRAY4;
            case 8:
                return KWPT_GRAY8;
            case 16:
                return KWPT_GRAY16;
            case 32:
                return KWPT_GRAY32;
            default:
                return 0;
        }
    }
    if (h->biCompression == KWDIB_KWDB)
        return h->biBitCount == 32 ? KWPT_DEEP32 : h->biBitCount == 64 ? KWPT_RGBA64 : 0;
    if (h->biCompression != BI_RGB) return 0;
    switch (h->biBitCount) {
        case 4:
            return KWPT_PAL4;
        case 8:
            return KWPT_PAL8;
        case 24:
            return KWPT_RGB24;
        case 32:
            return KWPT_RGB32;
        default:
            return 0;
    }
}

DWORD KwDibGetStride(const BITMAPINFOHEADER* h) {
    return h ? Stride(h->biWidth, h->biBitCount) : 0;
}

BYTE* KwDibGetBits(const BITMAPINFOHEADER* h) {
    if (!h) return nullptr;
    return const_cast<BYTE*>(reinterpret_cast<const BYTE*>(h)) + h->biSize + TableEntries(h) * sizeof(RGBQUAD);
}

HRESULT KwDibAlloc(BITMAPINFOHEADER** out, KWPIXELTYPE type, LONG width, LONG height, const RGBQUAD* colours,
                   DWORD colourCount, DWORD) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const WORD bits = BitsOf(type);
    if (!bits || width <= 0 || height <= 0 || width > 0x10000 || height > 0x10000) return E_INVALIDARG;
    const DWORD entries = IsPalette(type) ? (1u << bits) : 0;
    // Multiplied in 64 bits, because 65536 by 65536 at 64 bits per pixel needs 34359738368 bytes
    // and would wrap in a DWORD before the limit saw it.
    const ULONGLONG image = static_cast<ULONGLONG>(Stride(width, bits)) * static_cast<ULONGLONG>(height);
    if (image > 0x40000000ull) return E_OUTOFMEMORY;
    const SIZE_T total = sizeof(BITMAPINFOHEADER) + entries * sizeof(RGBQUAD) + static_cast<SIZE_T>(image);
    // GPTR zero-fills the block whatever the unnamed flags argument says, so pixels, row padding
    // and palette entries not supplied start as zero.
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(GlobalAlloc(GPTR, total)));
    if (!h) return E_OUTOFMEMORY;
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = width;
    h->biHeight = height;
    h->biPlanes = 1;
    h->biBitCount = bits;
    h->biCompression = IsGray(type) ? KWDIB_KWGS : (type == KWPT_DEEP32 || type == KWPT_RGBA64) ? KWDIB_KWDB : BI_RGB;
    h->biSizeImage = static_cast<DWORD>(image);
    h->biClrUsed = entries;
    if (entries && colours) {
        auto* table = reinterpret_cast<RGBQUAD*>(h + 1);
        std::memcpy(table, colours, (colourCount < entries ? colourCount : entries) * sizeof(RGBQUAD));
    }
    *out = h;
    return S_OK;
}

HRESULT KwDibFree(void* dib, DWORD) {
    if (!dib) return S_OK;
    // Finds the handle from the address, so `dib` must be the header pointer that KwDibAlloc
    // returned, not a pointer to its pixels.
    HGLOBAL h = GlobalHandle(dib);
    GlobalUnlock(h);
    GlobalFree(h);
    return S_OK;
}

HRESULT KwDibCopy(BITMAPINFOHEADER* dest, LONG x, LONG y, DWORD, const BITMAPINFOHEADER* src, const void* srcBits,
                  DWORD, DWORD, DWORD) {
    const KWPIXELTYPE st = KwDibGetPixelType(src), dt = KwDibGetPixelType(dest);
    if (!st || !dt) return E_INVALIDARG;
    if (IsPalette(dt) && !IsPalette(st)) return E_NOTIMPL;  // no quantiser here
    const BYTE* sbits = srcBits ? static_cast<const BYTE*>(srcBits) : KwDibGetBits(src);
    BYTE* dbits = KwDibGetBits(dest);
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(src) + src->biSize);
    const DWORD tableSize = TableEntries(src);
    const LONG sh = src->biHeight < 0 ? -src->biHeight : src->biHeight;
    // Strides come from the headers alone, so rows passed in srcBits must be padded to four bytes
    // as well.
    const DWORD sstride = Stride(src->biWidth, src->biBitCount), dstride = Stride(dest->biWidth, dest->biBitCount);
    if (IsPalette(dt) && st == dt) {
        std::memcpy(reinterpret_cast<BYTE*>(dest) + dest->biSize, table, tableSize * sizeof(RGBQUAD));
    }
    for (LONG row = 0; row < sh; ++row) {
        const LONG dy = y + row;
        // Clips rows outside the target, so y may be negative. A target with a negative height
        // passes no row here, and the call still returns S_OK.
        if (dy < 0 || dy >= dest->biHeight) continue;
        // Rows are addressed top-down; bottom-up storage puts the top row last.
        const BYTE* s = sbits + static_cast<SIZE_T>(src->biHeight < 0 ? row : sh - 1 - row) * sstride;
        // The target is taken as bottom-up: with a height of 10, row 1 from the top is stored as
        // row 8.
        BYTE* d = dbits + static_cast<SIZE_T>(dest->biHeight - 1 - dy) * dstride;
        for (LONG col = 0; col < src->biWidth; ++col) {
            const LONG dx = x + col;
            if (dx < 0 || dx >= dest->biWidth) continue;
            if (IsPalette(dt))
                SetPacked(d, dx, dest->biBitCount, Packed(s, col, src->biBitCount));
            else
                Write(dt, d, dx, Read(st, s, col, table, tableSize));
        }
    }
    return S_OK;
}

HRESULT KwDibSwapRB(BITMAPINFOHEADER* dib, void* bits, DWORD, DWORD) {
    const KWPIXELTYPE t = KwDibGetPixelType(dib);
    // Turns away unknown and grey types, and relies on their values being below KWPT_PAL4.
    if (t < KWPT_PAL4) return E_INVALIDARG;
    // Indices stay as they are; swapping the table entries recolours the picture.
    if (IsPalette(t)) {
        auto* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(dib) + dib->biSize);
        for (DWORD i = 0; i < TableEntries(dib); ++i) std::swap(table[i].rgbRed, table[i].rgbBlue);
        return S_OK;
    }
    BYTE* b = bits ? static_cast<BYTE*>(bits) : KwDibGetBits(dib);
    const DWORD stride = KwDibGetStride(dib);
    const LONG h = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    // Channels of RGBA64 are two bytes wide, so bytes 0 and 1 trade places with 4 and 5; at 24 or
    // 32 bits, bytes 0 and 2 do, and alpha stays put.
    const int px = dib->biBitCount / 8, channel = t == KWPT_RGBA64 ? 2 : 1;
    for (LONG r = 0; r < h; ++r) {
        BYTE* row = b + static_cast<SIZE_T>(r) * stride;
        for (LONG x = 0; x < dib->biWidth; ++x)
            for (int k = 0; k < channel; ++k) std::swap(row[x * px + k], row[x * px + 2 * channel + k]);
    }
    return S_OK;
}
