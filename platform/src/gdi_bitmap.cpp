// Bitmaps and device-independent bitmaps: device bitmaps (32-bit and monochrome), 32-bit DIB
// sections (top-down and bottom-up), and the DIB transfers (GetDIBits, SetDIBits,
// SetDIBitsToDevice, StretchDIBits) reading 1/4/8/16/24/32-bit rows. Not the blit loops
// (gdi_raster.cpp). Load: pictures of a few hundred pixels square, drawn on every paint.
#include <vector>
#include <algorithm>
#include <cstring>

#include "platform/src/gdi_internal.h"

namespace kwplat::gdi {
namespace {

// At four bytes a pixel this limit is 1 GiB. The checks multiply in long long before comparing, so
// a huge width and height cannot wrap round to a small product.
constexpr long long kMaxPixels = 1LL << 28;  // refuse absurd sizes instead of allocating them

// The layout of a DIB's rows, checked before any pixel is read.
struct DibFormat {
    int width = 0, height = 0;  // height positive
    bool bottomUp = true;
    int bpp = 0;
    size_t stride = 0;  // bytes per row, 4-byte aligned
    // Entries are 0x00RRGGBB. Those the DIB does not supply stay 0, so a pixel with an index past
    // the colour table decodes as black.
    uint32_t palette[256]{};
    // Red, green, blue in that order; shifts and bits are derived from them for Channel.
    uint32_t masks[3]{};
    int shifts[3]{}, bits[3]{};
};

// Position of the lowest set bit, 0 for an empty mask: 0x7C00 gives 10.
int LowBit(uint32_t m) {
    int s = 0;
    while (m && !(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}
int BitCount(uint32_t m) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit: 0x7C00 gives 5.
    for (; m; m &= m - 1) ++n;
    return n;
}

// Fills *f as it goes, so its content counts only when the result is true. The palette relies on
// *f being freshly constructed, with zeros in the entries not written here.
bool ParseDib(const BITMAPINFO* info, UINT usage, DibFormat* f) {
    if (!info) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1) return false;
    // Widened before negating, because the most negative LONG has no positive counterpart in 32
    // bits. The pixel limit then guarantees that the cast back to int keeps the value.
    long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
    if (static_cast<long long>(h.biWidth) * height > kMaxPixels) return false;
    f->width = h.biWidth;
    f->height = static_cast<int>(height);
    f->bottomUp = h.biHeight > 0;
    f->bpp = h.biBitCount;
    switch (f->bpp) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return false;
    }
    // Rounds the row's bits up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 +
    // 31) / 32 = 8 words, 32 bytes.
    f->stride = ((static_cast<size_t>(f->width) * f->bpp + 31) / 32) * 4;
    const BYTE* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
    if (f->bpp <= 8) {
        if (usage != DIB_RGB_COLORS || h.biCompression != BI_RGB) return false;
        // A count of 0 means a full table. A larger count than the depth can index is cut to
        // 2^bpp, which also keeps the loop within the 256 palette entries.
        unsigned n = h.biClrUsed ? std::min<unsigned>(h.biClrUsed, 1u << f->bpp) : (1u << f->bpp);
        for (unsigned i = 0; i < n; ++i) {
            // Table entries are four bytes: blue, green, red and one that is ignored.
            const BYTE* q = table + 4 * i;
            f->palette[i] = (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[1]) << 8) | q[0];
        }
        return true;
    }
    if (h.biCompression == BI_BITFIELDS && (f->bpp == 16 || f->bpp == 32)) {
        std::memcpy(f->masks, table, sizeof f->masks);
    } else if (h.biCompression == BI_RGB) {
        if (f->bpp == 16) {
            // Without explicit masks a 16-bit pixel is 5-5-5, with the top bit unused.
            f->masks[0] = 0x7C00;
            f->masks[1] = 0x03E0;
            f->masks[2] = 0x001F;
        } else {
            f->masks[0] = 0xFF0000;
            f->masks[1] = 0x00FF00;
            f->masks[2] = 0x0000FF;
        }
    } else {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        // An empty mask must be refused here: with 0 bits, Channel would divide by (1 << 0) - 1 =
        // 0.
        if (!f->masks[c]) return false;
        f->shifts[c] = LowBit(f->masks[c]);
        f->bits[c] = BitCount(f->masks[c]);
    }
    return true;
}

// Extracts channel c and scales it to 0..255. Wide channels drop their low bits (10 bits: 1023 >>
// 2 = 255); narrow ones are scaled with rounding, so full intensity stays full: for 5 bits, 31
// gives 255 and 16 gives (4080 + 15) / 31 = 132.
uint32_t Channel(uint32_t v, const DibFormat& f, int c) {
    uint32_t x = (v & f.masks[c]) >> f.shifts[c];
    int b = f.bits[c];
    if (b >= 8) return x >> (b - 8);
    return (x * 255 + ((1u << b) - 1) / 2) / ((1u << b) - 1);
}

// Decodes row `k` of the stored rows into top-down 32-bit pixels.
void DecodeRow(const DibFormat& f, const BYTE* bits, int k, uint32_t* out) {
    // k counts rows in memory order from the start of the buffer; mapping it to an image row is
    // left to the callers.
    const BYTE* row = bits + f.stride * static_cast<size_t>(k);
    switch (f.bpp) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
            for (int x = 0; x < f.width; ++x) out[x] = f.palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
            return;
        case 4:
            // Even x takes the high half of the byte, odd x the low half.
            for (int x = 0; x < f.width; ++x) out[x] = f.palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            return;
        case 8:
            for (int x = 0; x < f.width; ++x) out[x] = f.palette[row[x]];
            return;
        case 24:
            for (int x = 0; x < f.width; ++x)
                out[x] = (static_cast<uint32_t>(row[3 * x + 2]) << 16) | (static_cast<uint32_t>(row[3 * x + 1]) << 8) |
                         row[3 * x];
            return;
        case 16:
        case 32:
            for (int x = 0; x < f.width; ++x) {
                // Assembled from bytes or copied with memcpy, because the caller's buffer need not
                // be aligned for wider reads.
                uint32_t v;
                if (f.bpp == 16)
                    v = static_cast<uint32_t>(row[2 * x] | (row[2 * x + 1] << 8));
                else
                    std::memcpy(&v, row + 4 * x, 4);
                out[x] = (Channel(v, f, 0) << 16) | (Channel(v, f, 1) << 8) | Channel(v, f, 2);
            }
            return;
        default:
            return;
    }
}

// Makes a black, top-down bitmap without a handle; callers check the size first and publish it
// when it is complete.
std::shared_ptr<Bitmap> NewBitmap(int w, int h, int bpp) {
    auto b = std::make_shared<Bitmap>();
    b->width = w;
    b->height = h;
    b->bpp = bpp;
    b->store.assign(static_cast<size_t>(w) * h, 0u);
    // The surface points into store, so store must not be resized from here on.
    b->surface = Surface{b->store.data(), w, h, w};
    return b;
}

// Decodes the DIB rows [first, first + count) (top-down image rows) into `bm`.
void DecodeInto(const DibFormat& f, const BYTE* bits, int firstScan, int scans, Bitmap& bm) {
    for (int k = 0; k < scans; ++k) {
        // k indexes the supplied buffer, which begins at scan firstScan, not at scan 0. In a
        // bottom-up DIB 100 rows high with firstScan 20, k = 0 is image row 79 and k = 1 is row
        // 78.
        int scan = firstScan + k;  // scan lines count from the bottom for bottom-up DIBs
        int y = f.bottomUp ? f.height - 1 - scan : scan;
        // Image rows are matched from the top, so rows below the end of a shorter bitmap are
        // skipped.
        if (y < 0 || y >= bm.height || y >= f.height) continue;
        // Sized for the full DIB width, as DecodeRow writes every pixel of the row even when the
        // bitmap is narrower; the copy below then takes only the columns both have.
        std::vector<uint32_t> row(static_cast<size_t>(f.width));
        DecodeRow(f, bits, k, row.data());
        // The stride is negative for bottom-up DIB sections, so the offset is computed signed.
        uint32_t* dst = bm.surface.pixels + static_cast<ptrdiff_t>(y) * bm.surface.stride;
        int n = std::min(f.width, bm.width);
        for (int x = 0; x < n; ++x)
            dst[x] = bm.bpp == 1 ? ToMono(row[static_cast<size_t>(x)]) : row[static_cast<size_t>(x)];
    }
}

}  // namespace
}  // namespace kwplat::gdi

using namespace kwplat::gdi;
using kwplat::Surface;

namespace kwplat {

// Hands out a view, not a copy of the pixels: they belong to the bitmap, and the view is usable
// only while that bitmap exists.
BOOL GdiGetBitmapSurface(HBITMAP bitmap, Surface* out) {
    auto b = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b || !out) return FALSE;
    *out = b->surface;
    return TRUE;
}

}  // namespace kwplat

extern "C" {

BOOL SetBitmapDimensionEx(HBITMAP bitmap, int width, int height, SIZE* old) {
    auto b = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b) return FALSE;
    if (old) *old = b->dimension;
    // This size is only stored for the caller to read back; width, height and pixels are
    // untouched.
    b->dimension = SIZE{width, height};
    return TRUE;
}

BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size) {
    auto b = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!b || !size) return FALSE;
    *size = b->dimension;
    return TRUE;
}

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
    if (!bm || bm->bmWidth < 0 || bm->bmHeight < 0 || (bm->bmBitsPixel != 1 && bm->bmBitsPixel != 32)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Bytes one row really needs. Monochrome rows round up to 16 bits: width 17 gives 32 / 16 * 2
    // = 4 bytes.
    const long long row = bm->bmBitsPixel == 1 ? (bm->bmWidth + 15LL) / 16 * 2 : bm->bmWidth * 4LL;
    // Without pixels there are no source rows, so bmWidthBytes is not checked in this case.
    if (!bm->bmBits) return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, nullptr);
    // The test against bmWidthBytes comes before the product on purpose: it bounds row to a 32-bit
    // value, so row * bmHeight cannot overflow long long.
    if ((bm->bmWidthBytes & 1) || bm->bmWidthBytes < row || row * bm->bmHeight > kMaxPixels * 4LL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rows repacked to CreateBitmap's word-aligned (1 bit) or packed (32 bits) stride.
    std::vector<BYTE> packed(static_cast<size_t>(row * bm->bmHeight));
    const BYTE* src = static_cast<const BYTE*>(bm->bmBits);
    for (LONG y = 0; y < bm->bmHeight; ++y)
        std::memcpy(packed.data() + row * y, src + static_cast<size_t>(bm->bmWidthBytes) * y, static_cast<size_t>(row));
    return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, packed.data());
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
    if (width < 0 || height < 0 || planes != 1 || (bpp != 1 && bpp != 32) ||
        static_cast<long long>(width) * height > kMaxPixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An empty size yields a 1 x 1 monochrome bitmap instead of a failure. The caller's bits are
    // dropped, since they do not describe that pixel.
    if (width == 0 || height == 0) {
        width = height = 1;
        bpp = 1;
        bits = nullptr;
    }
    auto b = NewBitmap(width, height, static_cast<int>(bpp));
    if (bits) {
        const BYTE* src = static_cast<const BYTE*>(bits);
        // Monochrome pixels are also stored as 32-bit values: a set bit becomes white, a clear one
        // black.
        if (bpp == 1) {
            size_t stride = static_cast<size_t>((width + 15) / 16) * 2;  // rows are word aligned
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    b->store[static_cast<size_t>(y) * width + x] =
                        ((src[stride * y + (x >> 3)] >> (7 - (x & 7))) & 1) ? 0xFFFFFFu : 0u;
        } else {
            for (size_t i = 0; i < b->store.size(); ++i) {
                uint32_t v;
                std::memcpy(&v, src + 4 * i, 4);
                // The top byte is cleared, so stored pixels are plain 0x00RRGGBB.
                b->store[i] = v & 0xFFFFFF;
            }
        }
    }
    return static_cast<HBITMAP>(Publish(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    auto dc = GetDC(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (width == 0 || height == 0) return CreateBitmap(0, 0, 1, 1, nullptr);
    // Negative sizes are left for CreateBitmap to refuse.
    return CreateBitmap(width, height, 1, dc->monochrome() ? 1 : 32, nullptr);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    // Cleared first, so the caller holds a null pointer after any failure.
    if (bits) *bits = nullptr;
    DibFormat f;
    // The program gets a pointer straight into store and no conversion follows, so only the layout
    // the surface itself uses is accepted: 32 bits with red, green and blue at 0xFF0000, 0xFF00
    // and 0xFF.
    if (section || !ParseDib(info, usage, &f) || f.bpp != 32 ||
        (info->bmiHeader.biCompression == BI_BITFIELDS &&
         (f.masks[0] != 0xFF0000 || f.masks[1] != 0xFF00 || f.masks[2] != 0xFF))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto b = NewBitmap(f.width, f.height, 32);
    b->dib = true;
    b->bottomUp = f.bottomUp;
    b->bits = b->store.data();
    b->header = info->bmiHeader;
    // Only the basic header is kept, so a longer header's size must not be carried over.
    b->header.biSize = sizeof(BITMAPINFOHEADER);
    b->header.biSizeImage = static_cast<DWORD>(f.stride * f.height);
    // The first row in memory is the bottom of the picture. The surface therefore starts at the
    // last stored row and steps backwards: with width 4 and height 3, row 0 is at store + 8, the
    // stride is -4 and row 2 lands on store + 0.
    if (f.bottomUp)
        b->surface =
            Surface{b->store.data() + static_cast<ptrdiff_t>(f.height - 1) * f.width, f.width, f.height, -f.width};
    if (bits) *bits = b->bits;
    return static_cast<HBITMAP>(Publish(b));
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    if (!header || header->biWidth <= 0 || header->biHeight == 0) return nullptr;
    int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    auto dc = hdc ? GetDC(hdc) : nullptr;
    // With no DC at all the bitmap is 32-bit; a monochrome DC gives a monochrome one.
    HBITMAP bm = (dc && !dc->monochrome()) || !hdc ? CreateBitmap(header->biWidth, h, 1, 32, nullptr)
                                                   : CreateBitmap(header->biWidth, h, 1, 1, nullptr);
    if (!bm) return nullptr;
    if ((init & CBM_INIT) && bits && info) {
        // The bitmap already has a handle here, so a failed transfer must delete it or it would
        // leak.
        if (SetDIBits(hdc, bm, 0, static_cast<UINT>(h), bits, info, usage) == 0) {
            DeleteObject(bm);
            return nullptr;
        }
    }
    return bm;
}

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    auto bm = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    DibFormat f;
    // Requiring start < height keeps the unsigned subtraction below from wrapping.
    if (!bm || !bits || !ParseDib(info, usage, &f) || start >= static_cast<UINT>(f.height)) return 0;
    int scans = static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(f.height) - start));
    DecodeInto(f, static_cast<const BYTE*>(bits), static_cast<int>(start), scans, *bm);
    // Counts the scans taken from the buffer, including those DecodeInto skipped because the
    // bitmap is shorter.
    return scans;
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT) {
    auto bm = LookupAs<Bitmap>(bitmap, Kind::Bitmap);
    if (!bm || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    // Query mode: no pixels are copied. A zero biBitCount asks for the whole format; otherwise
    // only biSizeImage is filled in, for the depth the caller chose.
    if (!bits) {
        // Report the bitmap's own format.
        if (h.biBitCount == 0) {
            h.biWidth = bm->width;
            h.biHeight = bm->height;
            h.biPlanes = 1;
            h.biBitCount = static_cast<WORD>(bm->bpp);
            h.biCompression = BI_RGB;
            h.biClrUsed = 0;
        }
        int bpp = h.biBitCount ? h.biBitCount : 32;
        // Aligned row size times height: 10 x 5 pixels at 24 bits need 32 * 5 = 160 bytes.
        h.biSizeImage = static_cast<DWORD>(((static_cast<size_t>(bm->width) * bpp + 31) / 32) * 4 * bm->height);
        return bm->height;
    }
    // No scaling or palette output: the caller's width must equal the bitmap's, and the rows are
    // written as uncompressed 24 or 32 bits.
    if (h.biWidth != bm->width || (h.biBitCount != 32 && h.biBitCount != 24) || h.biCompression != BI_RGB) return 0;
    bool bottomUp = h.biHeight > 0;
    int hh = bottomUp ? h.biHeight : -h.biHeight;
    if (hh != bm->height || start >= static_cast<UINT>(hh)) return 0;
    int scans = static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(hh) - start));
    size_t stride = ((static_cast<size_t>(bm->width) * h.biBitCount + 31) / 32) * 4;
    BYTE* out = static_cast<BYTE*>(bits);
    for (int k = 0; k < scans; ++k) {
        int scan = static_cast<int>(start) + k;
        int y = bottomUp ? hh - 1 - scan : scan;
        // y is an image row from the top; the surface's stride hides whether the bitmap itself is
        // stored upside down.
        const uint32_t* src = bm->surface.pixels + static_cast<ptrdiff_t>(y) * bm->surface.stride;
        BYTE* row = out + stride * static_cast<size_t>(k);
        // Gives the alignment bytes at the end of a 24-bit row a defined value.
        std::memset(row, 0, stride);
        for (int x = 0; x < bm->width; ++x) {
            uint32_t v = src[x] & 0xFFFFFF;
            if (h.biBitCount == 32) {
                std::memcpy(row + 4 * x, &v, 4);
            } else {
                // DIB bytes run blue, green, red.
                row[3 * x] = static_cast<BYTE>(v);
                row[3 * x + 1] = static_cast<BYTE>(v >> 8);
                row[3 * x + 2] = static_cast<BYTE>(v >> 16);
            }
        }
    }
    return scans;
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    auto dc = GetDC(hdc);
    DibFormat f;
    if (!dc || !bits || !ParseDib(info, usage, &f) || startScan >= static_cast<UINT>(f.height)) return 0;
    int scans = static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(f.height) - startScan));
    // Decode the supplied band into a top-down image; rows outside it are not drawn.
    Bitmap tmp;
    // Full image size, though only the band is decoded, so that source coordinates can be used as
    // they are.
    tmp.width = f.width;
    tmp.height = f.height;
    tmp.store.assign(static_cast<size_t>(f.width) * f.height, 0u);
    tmp.surface = Surface{tmp.store.data(), f.width, f.height, f.width};
    DecodeInto(f, static_cast<const BYTE*>(bits), static_cast<int>(startScan), scans, tmp);
    // First image row of the band. Bottom-up, height 100, startScan 20, 30 scans: 100 - 20 - 30 =
    // 50, so it covers rows 50 to 79.
    int bandTop = f.bottomUp ? f.height - static_cast<int>(startScan) - scans : static_cast<int>(startScan);
    int w = static_cast<int>(std::min<DWORD>(width, static_cast<DWORD>(f.width)));
    int h = static_cast<int>(std::min<DWORD>(height, static_cast<DWORD>(f.height)));
    int top = f.bottomUp ? f.height - ySrc - h : ySrc;  // source rectangle in top-down rows
    // Only rows in both the source rectangle and the band are drawn. The destination moves down by
    // y0 - top, so each band of a picture sent in pieces lands in its place.
    int y0 = std::max(top, bandTop), y1 = std::min(top + h, bandTop + scans);
    // Nothing to draw is not a failure: the scans were still processed.
    if (y1 <= y0) return scans;
    BltFromSurface(*dc, xDest, yDest + (y0 - top), w, y1 - y0, tmp.surface, xSrc, y0, w, y1 - y0, SRCCOPY);
    return scans;
}

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    auto dc = GetDC(hdc);
    DibFormat f;
    if (!dc || !ParseDib(info, usage, &f)) return 0;
    if (!bits) return 0;
    int sh = srcHeight < 0 ? -srcHeight : srcHeight;
    // ySrc counts from the bottom in a bottom-up DIB: height 100, ySrc 10, 20 rows gives top = 70.
    int top = f.bottomUp ? f.height - ySrc - sh : ySrc;
    // Decode only the source rows in use.
    int r0 = std::max(0, top), r1 = std::min(f.height, top + sh);
    if (r1 <= r0) return 0;
    std::vector<uint32_t> pix(static_cast<size_t>(f.width) * (r1 - r0));
    const BYTE* b = static_cast<const BYTE*>(bits);
    for (int y = r0; y < r1; ++y) {
        // Back from image row to stored row: in a bottom-up DIB of height 100, row 90 is stored
        // row 9.
        int k = f.bottomUp ? f.height - 1 - y : y;
        DecodeRow(f, b, k, &pix[static_cast<size_t>(y - r0) * f.width]);
    }
    // The base is shifted back by r0 rows, so image row r0 falls on pix[0] and the blit can go on
    // using whole-image row numbers. Only rows r0 to r1 - 1 have pixels behind them.
    Surface s{pix.data() - static_cast<ptrdiff_t>(r0) * f.width, f.width, r1, f.width};
    // top is the uppermost source row whatever the sign of srcHeight; the sign itself is passed on
    // with the height.
    BltFromSurface(*dc, xDest, yDest, destWidth, destHeight, s, xSrc, top, srcWidth, srcHeight < 0 ? -sh : sh, rop);
    // The result is the destination height without its sign, not the number of source rows
    // decoded.
    return destHeight < 0 ? -destHeight : destHeight;
}

}  // extern "C"
