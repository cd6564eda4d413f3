// Whole-pixel copy between any two pixel types through one 16-bit-per-channel RGBA pixel, and
// the red/blue exchange of the PNG writer. The copy is per pixel and unscaled: it serves the
// image file readers and writers (splash pictures, thumbnails); scaled copies are refused.
#include <cstring>
#include <utility>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"

namespace {

struct Rgba16 {
    unsigned r, g, b, a;
};

DWORD Packed(const BYTE* row, LONG bitX, int bits) {
    return (row[bitX / 8] >> (8 - bits - bitX % 8)) & ((1u << bits) - 1);
}

void SetPacked(BYTE* row, LONG bitX, int bits, DWORD v) {
    const int shift = 8 - bits - static_cast<int>(bitX % 8);
    const BYTE mask = static_cast<BYTE>(((1u << bits) - 1) << shift);
    row[bitX / 8] = static_cast<BYTE>((row[bitX / 8] & ~mask) | ((v << shift) & mask));
}

unsigned Word(const BYTE* p) {
    return p[0] | (p[1] << 8u);
}

unsigned Expand(unsigned v, int bits) {
    return v * 65535u / ((1u << bits) - 1);
}

unsigned FloatTo16(float f) {
    return static_cast<unsigned>(kwimaging::ClampTrunc(static_cast<double>(f) * 65535.0, 0, 65535));
}

// Pixel x of a row; `bitX` is the bit position of the row's first pixel.
Rgba16 Read(KWPIXELTYPE t, const BYTE* row, LONG bitX, LONG x, const RGBQUAD* table, DWORD tableSize) {
    const int bits = kwimaging::BitsPerPixel(t);
    const LONG at = bitX + x * bits;
    const BYTE* p = row + at / 8;
    switch (t) {
        case KWPT_GRAY1:
        case KWPT_GRAY2:
        case KWPT_GRAY4: {
            const unsigned v = Expand(Packed(row, at, bits), bits);
            return {v, v, v, 65535};
        }
        case KWPT_GRAY8:
            return {p[0] * 257u, p[0] * 257u, p[0] * 257u, 65535};
        case KWPT_GRAY16:
            return {Word(p), Word(p), Word(p), 65535};
        case KWPT_GRAY32:
            return {Word(p + 2), Word(p + 2), Word(p + 2), 65535};
        case KWPT_MONO1:
        case KWPT_PAL4:
        case KWPT_PAL8: {
            // An index past the table the header declares reads as black.
            const DWORD i = Packed(row, at, bits);
            if (i >= tableSize) return {0, 0, 0, 65535};
            return {table[i].rgbRed * 257u, table[i].rgbGreen * 257u, table[i].rgbBlue * 257u, 65535};
        }
        case KWPT_RGB555: {
            const unsigned v = Word(p);
            return {Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5), 65535};
        }
        case KWPT_RGB565: {
            const unsigned v = Word(p);
            return {Expand(v >> 11, 5), Expand((v >> 5) & 63, 6), Expand(v & 31, 5), 65535};
        }
        case KWPT_RGB24:
        case KWPT_RGBA32:
            return {p[2] * 257u, p[1] * 257u, p[0] * 257u, 65535};
        case KWPT_DEEP32:
            return {p[2] * 257u, p[1] * 257u, p[0] * 257u, p[3] * 257u};
        case KWPT_RGB101010: {
            const unsigned v = Word(p) | (Word(p + 2) << 16);
            return {Expand((v >> 20) & 1023, 10), Expand((v >> 10) & 1023, 10), Expand(v & 1023, 10),
                    Expand(v >> 30, 2)};
        }
        case KWPT_RGBA64:
            return {Word(p + 4), Word(p + 2), Word(p), Word(p + 6)};
        case KWPT_RGBAFLOAT: {
            float f[4];
            std::memcpy(f, p, sizeof f);
            return {FloatTo16(f[2]), FloatTo16(f[1]), FloatTo16(f[0]), FloatTo16(f[3])};
        }
        default:
            return {0, 0, 0, 65535};
    }
}

unsigned Reduce(unsigned v, int bits) {
    return (v * ((1u << bits) - 1) + 32767) / 65535;
}

void PutWord(BYTE* p, unsigned v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

// Palettised destinations are not written here (they need the colour quantizer).
void Write(KWPIXELTYPE t, BYTE* row, LONG bitX, LONG x, const Rgba16& c) {
    const int bits = kwimaging::BitsPerPixel(t);
    const LONG at = bitX + x * bits;
    BYTE* p = row + at / 8;
    const unsigned luma = (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000;
    switch (t) {
        case KWPT_GRAY1:
        case KWPT_GRAY2:
        case KWPT_GRAY4:
            SetPacked(row, at, bits, Reduce(luma, bits));
            break;
        case KWPT_GRAY8:
            p[0] = static_cast<BYTE>(Reduce(luma, 8));
            break;
        case KWPT_GRAY16:
            PutWord(p, luma);
            break;
        case KWPT_GRAY32:
            PutWord(p, 0);
            PutWord(p + 2, luma);
            break;
        case KWPT_RGB555:
            PutWord(p, (Reduce(c.r, 5) << 10) | (Reduce(c.g, 5) << 5) | Reduce(c.b, 5));
            break;
        case KWPT_RGB565:
            PutWord(p, (Reduce(c.r, 5) << 11) | (Reduce(c.g, 6) << 5) | Reduce(c.b, 5));
            break;
        case KWPT_RGB24:
            p[0] = static_cast<BYTE>(Reduce(c.b, 8));
            p[1] = static_cast<BYTE>(Reduce(c.g, 8));
            p[2] = static_cast<BYTE>(Reduce(c.r, 8));
            break;
        case KWPT_RGBA32:
        case KWPT_DEEP32:
            p[0] = static_cast<BYTE>(Reduce(c.b, 8));
            p[1] = static_cast<BYTE>(Reduce(c.g, 8));
            p[2] = static_cast<BYTE>(Reduce(c.r, 8));
            p[3] = static_cast<BYTE>(t == KWPT_DEEP32 ? Reduce(c.a, 8) : 0);
            break;
        case KWPT_RGB101010: {
            const unsigned v = (Reduce(c.a, 2) << 30) | (Reduce(c.r, 10) << 20) | (Reduce(c.g, 10) << 10) |
                               Reduce(c.b, 10);
            PutWord(p, v & 0xFFFF);
            PutWord(p + 2, v >> 16);
            break;
        }
        case KWPT_RGBA64:
            PutWord(p, c.b);
            PutWord(p + 2, c.g);
            PutWord(p + 4, c.r);
            PutWord(p + 6, c.a);
            break;
        case KWPT_RGBAFLOAT: {
            const float f[4] = {c.b / 65535.0f, c.g / 65535.0f, c.r / 65535.0f, c.a / 65535.0f};
            std::memcpy(p, f, sizeof f);
            break;
        }
        default:
            break;
    }
}

}  // namespace

HRESULT KwDibCopy(BITMAPINFOHEADER* dst, void* dstBits, const RECT* dstRect, LONG dstStride,
                  const BITMAPINFOHEADER* src, const void* srcBits, const RECT* srcRect, LONG srcStride, DWORD flags) {
    tKWDIBGENERICPARAMS p;
    if (!KwDibPrepareGenericParams(&p, dst, dstBits, dstRect, dstStride, const_cast<BITMAPINFOHEADER*>(src), srcBits, srcRect, srcStride, flags))
        return S_OK;
    const KWPIXELTYPE st = KwGetPixelType(src), dt = KwGetPixelType(dst);
    if (!p.fScaled) {
        const DWORD tableSize = p.prgbSrc ? src->biClrUsed : 0;
        const BYTE* s = p.pbSrcFirst;
        BYTE* d = p.pbDstFirst;
        for (LONG y = 0; y < p.cyDst; ++y, s += p.lSrcStride, d += p.lDstStride)
            for (LONG x = 0; x < p.cxDst; ++x)
                Write(dt, d, p.nDstBitOffset, x, Read(st, s, p.nSrcBitOffset, x, p.prgbSrc, tableSize));
    }
    KwDibFreeGenericParams(&p);
    return S_OK;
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
