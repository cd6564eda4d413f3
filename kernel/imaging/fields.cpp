// Interlaced frames: one field of a source kept and the other rebuilt from its neighbours
// (KwDibCopyInterlace), and one field of a source woven into a destination of the same geometry
// (KwDibMergeFields). Both are stateless.
#include <algorithm>
#include <cstring>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"

namespace {

// Set when the caller's rectangles are in Q14 rather than whole pixels.
constexpr DWORD kFieldQ14 = KWDIB_SUBPIXELRECTS;

// Gives the rectangle in whole pixels, or the whole image for null. Q14 edges are divided towards
// zero, so fractions are dropped: 24576 (1.5) becomes 1.
RECT FieldRect(const RECT* r, const BITMAPINFOHEADER* h, bool q14) {
    RECT out = r ? *r : RECT{0, 0, h->biWidth, h->biHeight};
    if (!r && q14) out = {out.left * KWQ14_ONE, out.top * KWQ14_ONE, out.right * KWQ14_ONE, out.bottom * KWQ14_ONE};
    if (q14) out = {out.left / KWQ14_ONE, out.top / KWQ14_ONE, out.right / KWQ14_ONE, out.bottom / KWQ14_ONE};
    return out;
}

// Shrinks both rectangles (of equal size) by the same amounts so that each lies in its image.
void ClipFieldPair(RECT& d, const BITMAPINFOHEADER* dh, RECT& s, const BITMAPINFOHEADER* sh) {
    // Each side moves by the larger overhang of the two rectangles: with d.left = -3 and s.left =
    // -5 both move by 5, to 2 and 0. The 0 in the list keeps a rectangle that lies inside from
    // growing.
    const LONG left = std::max<LONG>({0, -d.left, -s.left});
    const LONG top = std::max<LONG>({0, -d.top, -s.top});
    const LONG right = std::max<LONG>({0, d.right - dh->biWidth, s.right - sh->biWidth});
    const LONG bottom = std::max<LONG>({0, d.bottom - dh->biHeight, s.bottom - sh->biHeight});
    // If the images share nothing, the result has no width or height or even a negative one; the
    // caller must test for that.
    d = {d.left + left, d.top + top, d.right - right, d.bottom - bottom};
    s = {s.left + left, s.top + top, s.right - right, s.bottom - bottom};
}

// Averages the working pixels of b into a, channel by channel, rounding down.
void AverageInto(tKWXCHGPIXEL* a, const tKWXCHGPIXEL* b, int n, bool wide) {
    for (int i = 0; i < n; ++i) {
        if (wide) {
            // The sum of two 16-bit values needs 17 bits, hence the wider type before the shift.
            for (int c = 0; c < 4; ++c) a[i].c[c] = WORD((unsigned(a[i].c[c]) + b[i].c[c]) >> 1);
        } else {
            // In the narrow form a working pixel is four bytes at the start of c, not four words.
            auto* pa = reinterpret_cast<BYTE*>(a[i].c);
            const auto* pb = reinterpret_cast<const BYTE*>(b[i].c);
            // 10 and 13 give 23 >> 1 = 11.
            for (int c = 0; c < 4; ++c) pa[c] = BYTE((unsigned(pa[c]) + pb[c]) >> 1);
        }
    }
}

// Splits a column into a byte address and a bit within that byte, for formats below 8 bits: column
// 3 at 4 bits is bit 12, so byte 1, bit 4. The product is 64-bit because column times bits can
// exceed a LONG.
void PlaceSource(tKWDIBXCHGPARAMS& x, const BYTE* row, LONG col, int bits) {
    const long long at = static_cast<long long>(col) * bits;
    x.pSrc = row + at / 8;
    x.nSrcBit = static_cast<LONG>(at % 8);
}

}  // namespace

// Source rows of the chosen field are converted as they are; each other row becomes the mean of
// the rows above and below it. Both rectangles must have equal size, as nothing is scaled. An
// empty rectangle returns S_OK.
HRESULT KwDibCopyInterlace(const BITMAPINFOHEADER* dstDib, BYTE* dstBits, const RECT* dstRect, int dstStride,
                           const BITMAPINFOHEADER* srcDib, const BYTE* srcBits, const RECT* srcRect, int srcStride,
                           int field, DWORD flags) {
    if (!dstDib || !srcDib) return E_POINTER;
    const bool q14 = (flags & kFieldQ14) != 0;
    const KWPIXELTYPE st = KwGetPixelType(srcDib);
    if (st < 16 || st > 32 || !kwimaging::HeaderUsable(srcDib)) return E_NOTIMPL;
    RECT sr = FieldRect(srcRect, srcDib, q14);
    if (sr.right - sr.left < 1 || sr.bottom - sr.top < 1) return S_OK;
    const KWPIXELTYPE dt = KwGetPixelType(dstDib);
    if (dt < 16 || dt > 32 || !kwimaging::HeaderUsable(dstDib)) return E_NOTIMPL;
    RECT dr = FieldRect(dstRect, dstDib, q14);
    if (dr.right - dr.left < 1 || dr.bottom - dr.top < 1) return S_OK;
    // Has to live until the last write, since the exchange states point into its map.
    kwimaging::OperationQuantizer quantizer;
    const HRESULT made = quantizer.For(dstDib);
    if (FAILED(made)) return made;
    // Compared before clipping, which takes the same amounts off both and so would hide no
    // difference in size.
    if (dr.right - dr.left != sr.right - sr.left || dr.bottom - dr.top != sr.bottom - sr.top) return E_NOTIMPL;
    // Rectangles reaching outside their images are cut back to the part both images hold.
    ClipFieldPair(dr, dstDib, sr, srcDib);
    const LONG width = sr.right - sr.left, height = sr.bottom - sr.top;
    if (width < 1 || height < 1) return S_OK;

    // Two states, each with its own source position. x[0] reads the kept row or the upper
    // neighbour and does all the writing; x[1] only reads the lower neighbour.
    tKWDIBXCHGPARAMS x[2];
    for (auto& r : x)
        if (FAILED(KwXCHGGetFunctionPointers(dt, st, flags, &r, nullptr))) return E_NOTIMPL;
    // The colour tables stay in this scope for the same reason as the quantizer: both states keep
    // pointers to them.
    kwimaging::ColourTable srcTable, dstTable;
    const RGBQUAD* sColours = srcTable.Declared(srcDib, kwimaging::ColourTableOf(srcDib));
    const RGBQUAD* dColours = dstTable.Declared(dstDib, kwimaging::ColourTableOf(dstDib));
    for (auto& r : x) {
        r.pSrcColors = sColours;
        r.pDstColors = dColours;
        r.pInverseMap = reinterpret_cast<const BYTE*>(quantizer.map);
    }
    // Tells AverageInto whether the working pixels hold words or bytes. Both states were set up
    // with the same types and flags, so x[0] answers for both.
    const bool wide = (x[0].dwFlags & KWXCHG_GENERIC) != 0;
    const int sBits = kwimaging::BitsPerPixel(st), dBits = kwimaging::BitsPerPixel(dt);
    const LONG ss = KwDibGetStride(srcDib, srcStride), ds = KwDibGetStride(dstDib, dstStride);
    const BYTE* sBase = srcBits ? srcBits : KwDibGetBits(srcDib);
    BYTE* dBase = dstBits ? dstBits : KwDibResolveBits(dstDib, nullptr);
    auto srcRow = [&](LONG y) { return kwimaging::RowOf(sBase, ss, srcDib->biHeight, y); };

    // Memory order: the rectangle's bottom picture row first.
    for (LONG i = height - 1; i >= 0; --i) {
        const LONG y = sr.top + i;
        BYTE* dRow = kwimaging::RowOf(dBase, ds, dstDib->biHeight, dr.top + i);
        const long long dAt = static_cast<long long>(dr.left) * dBits;
        x[0].pDst = dRow + dAt / 8;
        x[0].nDstBit = static_cast<LONG>(dAt % 8);
        // Parity counts from the top of the source image, not of the rectangle: field 0 keeps rows
        // 1, 3, 5 and field 1 keeps rows 0, 2, 4. Another value matches no row, and then each row
        // is averaged.
        if ((y + 1) % 2 == field) {
            PlaceSource(x[0], srcRow(y), sr.left, sBits);
            // Groups of four first, then the rest one by one: a width of 10 takes two groups and
            // two single pixels.
            for (LONG c = 0; c < width / 4; ++c) {
                x[0].pfnRead4(&x[0]);
                x[0].pfnWrite4(&x[0]);
            }
            for (LONG c = 0; c < width % 4; ++c) {
                x[0].pfnReadPixel(&x[0]);
                x[0].pfnWritePixel(&x[0]);
            }
            continue;
        }
        // Neighbours stay inside the clipped rectangle. At its top or bottom edge the one existing
        // neighbour is used twice, so the average equals that row; a single row stands for itself.
        const LONG above = i > 0 ? y - 1 : (height > 1 ? y + 1 : y);
        const LONG below = i < height - 1 ? y + 1 : (height > 1 ? y - 1 : y);
        PlaceSource(x[0], srcRow(above), sr.left, sBits);
        PlaceSource(x[1], srcRow(below), sr.left, sBits);
        for (LONG c = 0; c < width / 4; ++c) {
            x[0].pfnRead4(&x[0]);
            x[1].pfnRead4(&x[1]);
            // The mean lands in x[0].aPixel, which is what the following write takes its pixels
            // from.
            AverageInto(x[0].aPixel, x[1].aPixel, 4, wide);
            x[0].pfnWrite4(&x[0]);
        }
        for (LONG c = 0; c < width % 4; ++c) {
            x[0].pfnReadPixel(&x[0]);
            x[1].pfnReadPixel(&x[1]);
            // The single-pixel calls use only the first working pixel.
            AverageInto(x[0].aPixel, x[1].aPixel, 1, wide);
            x[0].pfnWritePixel(&x[0]);
        }
    }
    return S_OK;
}

// Copies every second row of the source over the destination and leaves the other rows alone. The
// bytes move unconverted, so both images need the same size and the same bits per pixel.
HRESULT KwDibMergeFields(const BITMAPINFOHEADER* dstDib, BYTE* dstBits, int dstStride, const BITMAPINFOHEADER* srcDib,
                         const BYTE* srcBits, int srcStride, int field, DWORD) {
    if (!dstDib || !srcDib) return E_POINTER;
    BYTE dummy[4];
    // The result serves as bits per whole pixel in the row size below; the per-channel values
    // written to dummy are not used. Zero leads to E_NOTIMPL.
    const int dBits = KwGetPixelBitsPerChannel(KwGetPixelType(dstDib), dummy);
    const int sBits = KwGetPixelBitsPerChannel(KwGetPixelType(srcDib), dummy);
    if (dBits == 0 || dBits != sBits || dstDib->biWidth != srcDib->biWidth || dstDib->biHeight != srcDib->biHeight ||
        dstDib->biWidth <= 0 || dstDib->biHeight <= 0)
        return E_NOTIMPL;
    BYTE* d = dstBits ? dstBits : KwDibGetBits(dstDib);
    const BYTE* s = srcBits ? srcBits : KwDibGetBits(srcDib);
    const LONG ds = KwDibGetStride(dstDib, dstStride), ss = KwDibGetStride(srcDib, srcStride);
    const LONG height = dstDib->biHeight;
    // Rows count in memory here, so the start depends on the height's parity. For field 1, height
    // 480 starts at row 1 and height 5 at row 0. With the bottom row stored first those are
    // picture rows 478 and 4, even rows, as KwDibCopyInterlace keeps for field 1.
    const LONG first = (field == 0 || field == 1) && field == 1 - (height % 2) ? 1 : 0;
    // Covers the pixels only; padding at the end of a destination row is left as it was.
    const size_t bytes = static_cast<size_t>(dstDib->biWidth) * dBits / 8;
    for (LONG row = first; row < height; row += 2)
        std::memcpy(d + static_cast<ptrdiff_t>(row) * ds, s + static_cast<ptrdiff_t>(row) * ss, bytes);
    return S_OK;
}
