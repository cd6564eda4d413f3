// Raster operations and blits: the binary and ternary operations per pixel against their
// truth-table formula, scaling exactness of StretchBlt and StretchDIBits for integer factors,
// top-down against bottom-up DIBs, monochrome conversions, overlapping blits and surface DCs.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi.h"
#include "platform/window.h"
#include "platform/src/gdi_surface.h"
#include "platform/tests/gdi_canvas.h"

namespace {

// Reference formulas written independently of the implementation: each operation code is a
// truth table indexed by the operand bits.
uint32_t RefRop2(int rop2, uint32_t p, uint32_t d) {
    uint32_t r = 0;
    for (int bit = 0; bit < 24; ++bit) {
        int pb = (p >> bit) & 1, db = (d >> bit) & 1;
        int idx = pb * 2 + db;
        if (((rop2 - 1) >> idx) & 1) r |= 1u << bit;
    }
    return r;
}
uint32_t RefRop3(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int bit = 0; bit < 24; ++bit) {
        int idx = ((p >> bit) & 1) * 4 + ((s >> bit) & 1) * 2 + ((d >> bit) & 1);
        if ((code >> idx) & 1) r |= 1u << bit;
    }
    return r;
}

const uint32_t kDest[] = {0x000000, 0xFFFFFF, 0x123456, 0xA5F00F};

TEST(GdiRaster, BinaryOperationsFollowTheirTruthTables) {
    GdiCanvas c(4, 16);
    const COLORREF penColor = RGB(0x3C, 0x99, 0xC3);  // pixel 0x3C99C3
    HPEN pen = CreatePen(PS_SOLID, 1, penColor);
    SelectObject(c.dc, pen);
    for (int rop = R2_BLACK; rop <= R2_WHITE; ++rop) {
        for (int x = 0; x < 4; ++x) c.bits[(rop - 1) * 4 + x] = kDest[x];
        SetROP2(c.dc, rop);
        MoveToEx(c.dc, 0, rop - 1, nullptr);
        LineTo(c.dc, 4, rop - 1);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(c.At(x, rop - 1), RefRop2(rop, 0x3C99C3, kDest[x])) << "rop2 " << rop << " x " << x;
    }
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(pen);
}

TEST(GdiRaster, TernaryOperationsWithSourceAndPatternPerPixel) {
    const DWORD rops[] = {SRCCOPY,    SRCPAINT, SRCAND,   SRCINVERT, SRCERASE,  NOTSRCCOPY, NOTSRCERASE, MERGECOPY,
                          MERGEPAINT, PATCOPY,  PATPAINT, PATINVERT, DSTINVERT, BLACKNESS,  WHITENESS,   0x00B8074Au};
    const uint32_t src[] = {0x0F0F0F, 0xFFFFFF, 0x000000, 0x6699CC};
    GdiCanvas s(4, 1), d(4, 1);
    for (int x = 0; x < 4; ++x) s.bits[x] = src[x];
    HBRUSH brush = CreateSolidBrush(RGB(0x55, 0xAA, 0x0F));  // pixel 0x55AA0F
    SelectObject(d.dc, brush);
    for (DWORD rop : rops) {
        for (int x = 0; x < 4; ++x) d.bits[x] = kDest[x];
        ASSERT_TRUE(BitBlt(d.dc, 0, 0, 4, 1, s.dc, 0, 0, rop));
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(d.At(x, 0), RefRop3((rop >> 16) & 0xFF, 0x55AA0F, src[x], kDest[x]))
                << std::hex << "rop " << rop << " x " << x;
    }
    SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
}

// Every one of the 256 ternary operations follows its truth table, the disabled-picture one
// (0xA803A9: destination AND (pattern OR source)) among them.
TEST(GdiRaster, AllTernaryOperationsFollowTheirTruthTables) {
    const uint32_t src[] = {0x0F0F0F, 0xFFFFFF, 0x000000, 0x6699CC};
    GdiCanvas s(4, 1), d(4, 1);
    for (int x = 0; x < 4; ++x) s.bits[x] = src[x];
    HBRUSH brush = CreateSolidBrush(RGB(0x55, 0xAA, 0x0F));
    SelectObject(d.dc, brush);
    for (unsigned code = 0; code < 256; ++code) {
        const DWORD rop = code == 0xA8 ? 0x00A803A9u : DWORD(code) << 16;
        for (int x = 0; x < 4; ++x) d.bits[x] = kDest[x];
        ASSERT_TRUE(BitBlt(d.dc, 0, 0, 4, 1, s.dc, 0, 0, rop)) << std::hex << rop;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(d.At(x, 0), RefRop3(code, 0x55AA0F, src[x], kDest[x])) << std::hex << "rop " << rop << " x " << x;
    }
    SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
}

TEST(GdiRaster, PatBltRefusesSourceOperationsAndInvertsTwiceToOriginal) {
    GdiCanvas c(8, 8, 0x102030);
    EXPECT_FALSE(PatBlt(c.dc, 0, 0, 8, 8, SRCCOPY));
    ASSERT_TRUE(PatBlt(c.dc, 2, 0, 1, 8, DSTINVERT));  // the play line
    EXPECT_EQ(c.At(2, 5), 0xEFDFCFu);
    EXPECT_EQ(c.At(1, 5), 0x102030u);
    PatBlt(c.dc, 2, 0, 1, 8, DSTINVERT);
    EXPECT_EQ(c.Count(0x102030), 64);
    PatBlt(c.dc, 0, 0, 8, 8, BLACKNESS);
    EXPECT_EQ(c.Count(0), 64);
}

TEST(GdiRaster, StretchIsExactForIntegerFactors) {
    GdiCanvas src(3, 2);
    for (int i = 0; i < 6; ++i) src.bits[i] = 0x010101u * static_cast<uint32_t>(i * 40 + 1);
    struct Case {
        int fx, fy;
    };
    for (Case k : {Case{1, 1}, Case{2, 2}, Case{3, 1}, Case{4, 3}}) {
        GdiCanvas dst(12, 6, 0xABCDEF);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 3 * k.fx, 2 * k.fy, src.dc, 0, 0, 3, 2, SRCCOPY));
        for (int y = 0; y < 2 * k.fy; ++y)
            for (int x = 0; x < 3 * k.fx; ++x)
                ASSERT_EQ(dst.At(x, y), src.At(x / k.fx, y / k.fy)) << k.fx << "x" << k.fy << " at " << x << "," << y;
        if (3 * k.fx < 12) {
            EXPECT_EQ(dst.At(3 * k.fx, 0), 0xABCDEFu);  // nothing beyond the target
        }
    }
    // Shrinking by 2 keeps every other pixel.
    GdiCanvas big(6, 4);
    for (int i = 0; i < 24; ++i) big.bits[i] = static_cast<uint32_t>(i);
    GdiCanvas small(3, 2);
    StretchBlt(small.dc, 0, 0, 3, 2, big.dc, 0, 0, 6, 4, SRCCOPY);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(small.At(x, y), big.At(2 * x, 2 * y));
    // A negative width mirrors.
    GdiCanvas mirror(3, 2);
    StretchBlt(mirror.dc, 0, 0, 3, 2, src.dc, 2, 0, -3, 2, SRCCOPY);
    EXPECT_EQ(mirror.At(0, 0), src.At(2, 0));
    EXPECT_EQ(mirror.At(2, 1), src.At(0, 1));
}

// A 24-bit DIB with rows stored in the given order; pixel (x, y) from the top = value(x, y).
std::vector<uint8_t> Dib24(int w, int h, bool bottomUp, BITMAPINFO* bi) {
    size_t stride = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
    std::vector<uint8_t> bits(stride * h, 0xEE);
    for (int y = 0; y < h; ++y) {
        int row = bottomUp ? h - 1 - y : y;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bits[stride * row + 3 * x];
            p[0] = static_cast<uint8_t>(x * 10);  // blue
            p[1] = static_cast<uint8_t>(y * 20);  // green
            p[2] = 0x80;                          // red
        }
    }
    *bi = BITMAPINFO{};
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = w;
    bi->bmiHeader.biHeight = bottomUp ? h : -h;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = 24;
    return bits;
}

TEST(GdiRaster, DibRowOrderAndStretchDIBitsScaling) {
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        BITMAPINFO bi;
        std::vector<uint8_t> bits = Dib24(5, 3, bottomUp, &bi);
        GdiCanvas c(10, 6, 0);
        // Whole picture at its own size, then doubled.
        ASSERT_EQ(StretchDIBits(c.dc, 0, 0, 5, 3, 0, 0, 5, 3, bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(c.At(x, y), 0x800000u | (y * 20) << 8 | (x * 10)) << x << "," << y;
        c.Clear(0);
        StretchDIBits(c.dc, 0, 0, 10, 6, 0, 0, 5, 3, bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_EQ(c.At(x, y), 0x800000u | (y / 2 * 20) << 8 | (x / 2 * 10));
        c.Clear(0);
        ASSERT_EQ(SetDIBitsToDevice(c.dc, 1, 1, 5, 3, 0, 0, 0, 3, bits.data(), &bi, DIB_RGB_COLORS), 3);
        EXPECT_EQ(c.At(1, 1), 0x800000u);
        EXPECT_EQ(c.At(5, 3), 0x800000u | (2 * 20) << 8 | 40);
        EXPECT_EQ(c.At(0, 0), 0u);
    }
}

TEST(GdiRaster, DibSectionRowOrderAndGetDIBits) {
    for (bool bottomUp : {false, true}) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = 2;
        bi.bmiHeader.biHeight = bottomUp ? 2 : -2;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        HBITMAP bm = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        ASSERT_NE(bm, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bm);
        SetPixel(dc, 1, 0, RGB(255, 0, 0));  // top-right
        auto* px = static_cast<uint32_t*>(p);
        // The top row is the first stored row only for top-down DIBs.
        EXPECT_EQ(px[bottomUp ? 3 : 1] & 0xFFFFFF, 0xFF0000u);
        uint32_t out[4] = {};
        BITMAPINFO q = bi;
        q.bmiHeader.biHeight = 2;  // ask for bottom-up rows
        SelectObject(dc, GetStockObject(DEFAULT_PALETTE));
        DeleteDC(dc);
        ASSERT_EQ(GetDIBits(nullptr, bm, 0, 2, out, &q, DIB_RGB_COLORS), 2);
        EXPECT_EQ(out[3], 0xFF0000u);
        DeleteObject(bm);
    }
}

TEST(GdiRaster, MonochromeMaskBlitsKeepTheBackgroundUnderTheMask) {
    // The masked-copy idiom: mask with SRCAND (text black, background white), then the
    // colour image with SRCINVERT; white mask pixels leave the destination visible.
    const uint8_t maskBits[2] = {0x40, 0x00};  // 2x1 mono: pixel 0 black (0), pixel 1 white (1)
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, maskBits);
    HDC maskDc = CreateCompatibleDC(nullptr);
    SelectObject(maskDc, mask);
    GdiCanvas image(2, 1, 0);
    image.bits[0] = 0x00FF00;  // image pixel under the black mask pixel
    GdiCanvas dst(2, 1, 0x336699);
    SetTextColor(dst.dc, RGB(0, 0, 0));
    SetBkColor(dst.dc, RGB(255, 255, 255));
    BitBlt(dst.dc, 0, 0, 2, 1, maskDc, 0, 0, SRCAND);
    BitBlt(dst.dc, 0, 0, 2, 1, image.dc, 0, 0, SRCINVERT);
    EXPECT_EQ(dst.At(0, 0), 0x00FF00u);
    EXPECT_EQ(dst.At(1, 0), 0x336699u);
    // Colour to monochrome: pixels of the source background colour become white.
    GdiCanvas col(2, 1, 0);
    col.bits[0] = 0xFF00FF;
    SetBkColor(col.dc, RGB(255, 0, 255));
    BitBlt(maskDc, 0, 0, 2, 1, col.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(GetPixel(maskDc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(maskDc, 1, 0), RGB(0, 0, 0));
    DeleteDC(maskDc);
    DeleteObject(mask);
}

// Plain copies: an offset source under a clip and a viewport origin, and a copy that reaches
// past the source's edge (those columns are left as they were).
TEST(GdiRaster, PlainCopiesHonourClipOriginAndSourceEdge) {
    GdiCanvas src(8, 6, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) src.bits[y * 8 + x] = static_cast<uint32_t>(0x010000 * y + x + 1);
    GdiCanvas dst(8, 6, 0xAAAAAA);
    SetViewportOrgEx(dst.dc, 1, 1, nullptr);
    IntersectClipRect(dst.dc, 0, 0, 4, 3);  // logical: surface columns 1..4, rows 1..3
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 6, 4, src.dc, 2, 1, SRCCOPY));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
            const uint32_t want = inside ? src.bits[(y - 1 + 1) * 8 + (x - 1 + 2)] : 0xAAAAAAu;
            EXPECT_EQ(dst.At(x, y), want) << "x " << x << " y " << y;
        }
    GdiCanvas edge(4, 1, 0x123456);
    ASSERT_TRUE(BitBlt(edge.dc, 0, 0, 4, 1, src.dc, 6, 0, SRCCOPY));
    EXPECT_EQ(edge.At(0, 0), src.bits[6]);
    EXPECT_EQ(edge.At(1, 0), src.bits[7]);
    EXPECT_EQ(edge.At(2, 0), 0x123456u);
    EXPECT_EQ(edge.At(3, 0), 0x123456u);
}

// A monochrome glyph made by CreateBitmapIndirect and copied onto colour: its 0 bits take the
// destination's text colour and its 1 bits the background colour, also from a memory DC made
// compatible with the screen.
TEST(GdiRaster, MonochromeGlyphCopiedOntoColourTakesTextAndBackgroundColours) {
    // 4x2 with word-aligned rows: row 0 pixels 0 and 3 clear, row 1 all set.
    BYTE bits[4] = {0x60, 0x00, 0xF0, 0x00};
    BITMAP description{0, 4, 2, 2, 1, 1, bits};
    HBITMAP glyph = CreateBitmapIndirect(&description);
    ASSERT_NE(glyph, nullptr);
    HDC screen = GetDC(nullptr);
    HDC glyphDc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(glyphDc, glyph);
    GdiCanvas dst(6, 3, 0x336699);
    SetTextColor(dst.dc, RGB(0x10, 0x20, 0x30));
    SetBkColor(dst.dc, RGB(0xC0, 0xC0, 0xC0));
    ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 4, 2, glyphDc, 0, 0, SRCCOPY));
    const uint32_t text = 0x102030, back = 0xC0C0C0;
    const uint32_t want[2][4] = {{text, back, back, text}, {back, back, back, back}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At(1 + x, 1 + y), want[y][x]) << x << "," << y;
    EXPECT_EQ(dst.At(0, 1), 0x336699u);  // nothing outside the copy
    EXPECT_EQ(dst.At(5, 2), 0x336699u);
    SelectObject(glyphDc, old);
    DeleteDC(glyphDc);
    DeleteObject(glyph);
}

TEST(GdiRaster, OverlappingBlitWithinOneBitmapReadsOldPixels) {
    GdiCanvas c(6, 1);
    for (int i = 0; i < 6; ++i) c.bits[i] = static_cast<uint32_t>(i + 1);
    BitBlt(c.dc, 1, 0, 5, 1, c.dc, 0, 0, SRCCOPY);  // scroll right by one
    const uint32_t want[] = {1, 1, 2, 3, 4, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.At(i, 0), want[i]);
}

TEST(GdiRaster, SurfaceDCDrawsOnlyInsideItsAreaAtItsOrigin) {
    std::vector<uint32_t> px(20 * 10, 0);
    kwplat::Surface s{px.data(), 20, 10, 20};
    RECT visible[] = {{5, 2, 15, 8}, {0, 0, 2, 2}};
    HDC dc = kwplat::GdiCreateSurfaceDC(&s, POINT{5, 2}, visible, 2);
    ASSERT_NE(dc, nullptr);
    EXPECT_FALSE(DeleteDC(dc));
    RECT all{-10, -10, 40, 40};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int inside = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            bool in = (x >= 5 && x < 15 && y >= 2 && y < 8) || (x < 2 && y < 2);
            EXPECT_EQ(px[y * 20 + x] & 0xFFFFFF, in ? 0xFFFFFFu : 0u) << x << "," << y;
            inside += in;
        }
    RECT box;
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, -5);
    EXPECT_EQ(box.right, 10);
    // Background fill by class brush index (colour index + 1).
    RECT area{0, 0, 20, 10};
    kwplat::GdiFillRectSurfaceBrush(&s, area, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1), POINT{0, 0}, nullptr, 0);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xC0C0C0u);
    kwplat::GdiDeleteSurfaceDC(dc);
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);  // gone
}

}  // namespace
