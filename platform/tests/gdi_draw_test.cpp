// Drawing into a bitmap: shapes, pen dash patterns, exclusive-or drag feedback, text placed
// by its measured extents, DrawTextA alignment and ellipses, and the clip region honoured by
// every drawing call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/tests/gdi_canvas.h"

// RECT lives in the global namespace, so its comparison must too (argument lookup).
inline bool operator==(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != 0;
}
inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
    return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

TEST(GdiDraw, RectangleAndEllipseFillInsideTheirOutline) {
    GdiCanvas c(20, 20);
    HBRUSH gray = CreateSolidBrush(RGB(128, 128, 128));
    SelectObject(c.dc, gray);
    Rectangle(c.dc, 2, 2, 10, 8);
    EXPECT_EQ(c.At(2, 2), 0u);
    EXPECT_EQ(c.At(9, 7), 0u);  // right and bottom edges are the last pixels inside
    EXPECT_EQ(c.At(5, 5), 0x808080u);
    EXPECT_EQ(c.At(10, 8), 0xFFFFFFu);
    EXPECT_EQ(c.Ink(), (RECT{2, 2, 10, 8}));
    c.Clear(0xFFFFFF);
    Ellipse(c.dc, 0, 0, 20, 10);
    EXPECT_EQ(c.At(10, 5), 0x808080u);
    EXPECT_EQ(c.At(0, 0), 0xFFFFFFu);  // corners stay outside
    EXPECT_EQ(c.At(19, 9), 0xFFFFFFu);
    EXPECT_EQ(c.At(10, 0), 0u);  // top of the outline
    EXPECT_EQ(c.Ink(), (RECT{0, 0, 20, 10}));
    SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(gray);
}

TEST(GdiDraw, PenDashPatternsAndOpaqueGaps) {
    struct Case {
        int style;
        std::vector<int> runs;  // on, off, on, off... from the line start
    };
    const Case cases[] = {{PS_DOT, {3, 3}}, {PS_DASH, {18, 6}}, {PS_DASHDOT, {9, 6, 3, 6}}};
    for (const Case& k : cases) {
        for (int mode : {TRANSPARENT, OPAQUE}) {
            SCOPED_TRACE(testing::Message() << "style " << k.style << " mode " << mode);
            GdiCanvas c(60, 1);
            HPEN pen = CreatePen(k.style, 1, RGB(0, 0, 0));
            SelectObject(c.dc, pen);
            SetBkMode(c.dc, mode);
            SetBkColor(c.dc, RGB(255, 0, 0));
            MoveToEx(c.dc, 0, 0, nullptr);
            LineTo(c.dc, 60, 0);
            int x = 0;
            for (size_t i = 0; x < 60; i = (i + 1) % k.runs.size()) {
                bool on = i % 2 == 0;
                for (int n = 0; n < k.runs[i] && x < 60; ++n, ++x)
                    ASSERT_EQ(c.At(x, 0), on ? 0u : mode == OPAQUE ? 0xFF0000u : 0xFFFFFFu) << "x " << x;
            }
            SelectObject(c.dc, GetStockObject(BLACK_PEN));
            DeleteObject(pen);
        }
    }
}

TEST(GdiDraw, XorBandOutlineDrawnTwiceLeavesNoTrace) {
    GdiCanvas c(40, 30);
    for (int i = 0; i < 40 * 30; ++i) c.bits[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    std::vector<uint32_t> before(c.bits, c.bits + 40 * 30);
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    SelectObject(c.dc, dotted);
    SetROP2(c.dc, R2_XORPEN);
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(255, 255, 255));
    auto band = [&] {
        MoveToEx(c.dc, 5, 5, nullptr);
        LineTo(c.dc, 5, 20);
        LineTo(c.dc, 30, 20);
        LineTo(c.dc, 30, 5);
        LineTo(c.dc, 5, 5);
    };
    band();
    int changed = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            bool edge = ((x == 5 || x == 30) && y >= 5 && y <= 20) || ((y == 5 || y == 20) && x >= 5 && x <= 30);
            if (c.bits[y * 40 + x] != before[static_cast<size_t>(y * 40 + x)]) {
                ++changed;
                EXPECT_TRUE(edge) << x << "," << y;
            }
        }
    EXPECT_GT(changed, 0);
    // Opaque white gaps invert what lies below; the black dots leave it.
    int dots = 0, gaps = 0;
    for (int x = 6; x < 30; ++x) {
        const uint32_t was = before[static_cast<size_t>(5 * 40 + x)], now = c.bits[5 * 40 + x];
        EXPECT_TRUE(now == was || now == (was ^ 0xFFFFFFu)) << x;
        ++(now == was ? dots : gaps);
    }
    EXPECT_GT(dots, 0);
    EXPECT_GT(gaps, 0);
    band();
    for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(c.bits[i], before[static_cast<size_t>(i)]) << i;
    // Inverting pen mix: R2_NOT twice restores too.
    SetROP2(c.dc, R2_NOT);
    Rectangle(c.dc, 2, 2, 12, 12);
    Rectangle(c.dc, 2, 2, 12, 12);
    for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(c.bits[i], before[static_cast<size_t>(i)]) << i;
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    DeleteObject(dotted);
}

TEST(GdiDraw, TextInkLiesWithinItsMeasuredExtent) {
    GdiCanvas c(200, 40);
    HFONT font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    SelectObject(c.dc, font);
    SetBkMode(c.dc, TRANSPARENT);
    SIZE ext;
    ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Hello, world", 12, &ext));
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
    EXPECT_EQ(ext.cy, tm.tmHeight);
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_GT(ext.cx, 40);
    TextOutA(c.dc, 10, 5, "Hello, world", 12);
    RECT ink = c.Ink();
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + ext.cx + 1);
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.bottom, 5 + ext.cy);
    EXPECT_GT(ink.right - ink.left, ext.cx * 3 / 4);
    // Longer text measures longer; a bold face is at least as wide.
    SIZE shorter;
    GetTextExtentPoint32A(c.dc, "Hello", 5, &shorter);
    EXPECT_LT(shorter.cx, ext.cx);
    INT fit = 0;
    INT dx[12];
    ASSERT_TRUE(GetTextExtentExPointA(c.dc, "Hello, world", 12, shorter.cx, &fit, dx, &ext));
    EXPECT_EQ(fit, 5);
    EXPECT_EQ(dx[4], shorter.cx);
    HFONT bold = CreateFontA(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
    SelectObject(c.dc, bold);
    SIZE boldExt;
    GetTextExtentPoint32A(c.dc, "Hello, world", 12, &boldExt);
    EXPECT_GE(boldExt.cx, ext.cx);
    // Opaque background fills the text cell with the background colour.
    c.Clear(0xFFFFFF);
    SetBkMode(c.dc, OPAQUE);
    SetBkColor(c.dc, RGB(0, 0, 255));
    TextOutA(c.dc, 0, 0, "Hi", 2);
    GetTextExtentPoint32A(c.dc, "Hi", 2, &ext);
    EXPECT_EQ(c.Ink(), (RECT{0, 0, ext.cx, ext.cy}));
    SelectObject(c.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    DeleteObject(bold);
}

// A font's width stretches the glyphs across and keeps their height; its escapement turns the
// text, a quarter turn copying the unturned ink pixel for pixel, with the alignment naming
// points of the turned cell.
TEST(GdiDraw, FontWidthStretchesAndEscapementTurnsTheText) {
    const char* text = "01:23:45";
    HFONT plain = CreateFontA(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Courier New");
    GdiCanvas a(200, 40);
    SelectObject(a.dc, plain);
    SetBkMode(a.dc, TRANSPARENT);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(a.dc, &tm));
    SIZE ext;
    GetTextExtentPoint32A(a.dc, text, 8, &ext);

    HFONT wide = CreateFontA(-20, 2 * tm.tmAveCharWidth, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                             "Courier New");
    SelectObject(a.dc, wide);
    TEXTMETRICA wideTm;
    ASSERT_TRUE(GetTextMetricsA(a.dc, &wideTm));
    EXPECT_EQ(wideTm.tmAveCharWidth, 2 * tm.tmAveCharWidth);
    EXPECT_EQ(wideTm.tmHeight, tm.tmHeight);
    SIZE wideExt;
    GetTextExtentPoint32A(a.dc, text, 8, &wideExt);
    EXPECT_NEAR(wideExt.cx, 2 * ext.cx, ext.cx / 10);
    TextOutA(a.dc, 0, 0, text, 8);
    const RECT wideInk = a.Ink();
    EXPECT_GT(wideInk.right - wideInk.left, ext.cx * 3 / 2);
    EXPECT_LE(wideInk.bottom, tm.tmHeight);

    a.Clear(0xFFFFFF);
    SelectObject(a.dc, plain);
    TextOutA(a.dc, 0, 0, text, 8);
    const int W = ext.cx, H = ext.cy;
    ASSERT_GT(a.Count(0), 20);
    const struct {
        int escapement;
        int x, y;  // reference point, top left aligned
    } turns[] = {{-900, H, 0}, {900, 0, W}, {1800, W, H}};
    for (const auto& t : turns) {
        HFONT turned = CreateFontA(-20, 0, t.escapement, t.escapement, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                                   "Courier New");
        GdiCanvas b(std::max(W, H) + 2, std::max(W, H) + 2);
        SelectObject(b.dc, turned);
        SetBkMode(b.dc, TRANSPARENT);
        TextOutA(b.dc, t.x, t.y, text, 8);
        int differ = 0;
        for (int v = 0; v < H; ++v)
            for (int u = 0; u < W; ++u) {
                const int px = t.escapement == -900 ? H - 1 - v : t.escapement == 900 ? v : W - 1 - u;
                const int py = t.escapement == -900 ? u : t.escapement == 900 ? W - 1 - u : H - 1 - v;
                differ += b.At(px, py) != a.At(u, v);
            }
        EXPECT_EQ(differ, 0) << t.escapement;
        EXPECT_EQ(b.Count(0), a.Count(0)) << t.escapement;

        // Reading downwards, right and bottom aligned: the text ends above the point and its
        // cell lies to the right of it (the Time pane's vertical form). Opaque fills the cell.
        if (t.escapement == -900) {
            b.Clear(0xFFFFFF);
            SetTextAlign(b.dc, TA_RIGHT | TA_BOTTOM);
            SetBkMode(b.dc, OPAQUE);
            SetBkColor(b.dc, RGB(0, 0, 255));
            TextOutA(b.dc, 1, W + 1, text, 8);
            EXPECT_EQ(b.Ink(), (RECT{1, 1, 1 + H, 1 + W}));
            SetTextAlign(b.dc, TA_LEFT | TA_TOP);
        }
        SelectObject(b.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(turned);
    }
    SelectObject(a.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(plain);
    DeleteObject(wide);
}

BOOL DrawSquare(HDC dc, LPARAM, int) {
    RECT r{0, 0, 4, 4};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return TRUE;
}
BOOL Refuse(HDC, LPARAM, int) { return FALSE; }

// Grayed text keeps every other pixel of the plain text's ink, on a checker fixed to the
// target, in the brush's colour; a caller's routine draws instead of the text when given.
TEST(GdiDraw, GrayStringKeepsEveryOtherInkPixelInTheBrushColour) {
    HFONT font = CreateFontA(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Tahoma");
    GdiCanvas plain(80, 24), gray(80, 24);
    SelectObject(plain.dc, font);
    SelectObject(gray.dc, font);
    SetBkMode(plain.dc, TRANSPARENT);
    TextOutA(plain.dc, 5, 3, "Hg", 2);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    ASSERT_TRUE(GrayStringA(gray.dc, red, nullptr, reinterpret_cast<LPARAM>("Hg"), 0, 5, 3, 0, 0));
    int kept = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x) {
            uint32_t p = plain.At(x, y);
            bool ink = std::min({p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF}) < 128;
            bool onChecker = ((x + y) & 1) == 0;
            uint32_t expected = ink && onChecker ? 0xFF0000 : 0xFFFFFF;
            ASSERT_EQ(gray.At(x, y), expected) << x << "," << y;
            kept += expected != 0xFFFFFF;
        }
    EXPECT_GT(kept, 10);

    // A routine's drawing in a 4 x 4 square at an odd place, with the stock black brush.
    gray.Clear(0xFFFFFF);
    ASSERT_TRUE(GrayStringA(gray.dc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), DrawSquare, 0, 0, 11, 6, 4, 4));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 80; ++x) {
            bool inside = x >= 11 && x < 15 && y >= 6 && y < 10 && ((x + y) & 1) == 0;
            ASSERT_EQ(gray.At(x, y), inside ? 0u : 0xFFFFFFu) << x << "," << y;
        }
    // A routine that fails, or one with no size to draw in, leaves the target alone.
    gray.Clear(0xFFFFFF);
    EXPECT_FALSE(GrayStringA(gray.dc, nullptr, Refuse, 0, 0, 0, 0, 10, 10));
    EXPECT_FALSE(GrayStringA(gray.dc, nullptr, DrawSquare, 0, 0, 0, 0, 0, 0));
    EXPECT_FALSE(GrayStringA(gray.dc, nullptr, nullptr, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(gray.Ink(), (RECT{0, 0, 0, 0}));
    SelectObject(plain.dc, GetStockObject(SYSTEM_FONT));
    SelectObject(gray.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(red);
    DeleteObject(font);
}

TEST(GdiDraw, DrawTextAlignmentMovesTheInk) {
    GdiCanvas c(200, 40);
    SetBkMode(c.dc, TRANSPARENT);
    SIZE ext;
    GetTextExtentPoint32A(c.dc, "Label", 5, &ext);
    RECT r{0, 0, 200, 40};
    struct Case {
        UINT fmt;
        int left;  // expected ink left edge, within 2 pixels
    };
    const Case cases[] = {{DT_LEFT, 0}, {DT_CENTER, (200 - ext.cx) / 2}, {DT_RIGHT, 200 - ext.cx}};
    for (const Case& k : cases) {
        c.Clear(0xFFFFFF);
        DrawTextA(c.dc, "Label", -1, &r, k.fmt | DT_SINGLELINE | DT_VCENTER);
        RECT ink = c.Ink();
        EXPECT_NEAR(ink.left, k.left, 2) << k.fmt;
        EXPECT_LE(ink.right, k.left + ext.cx + 1);
        int mid = (ink.top + ink.bottom) / 2;
        EXPECT_NEAR(mid, 20, ext.cy / 2) << "vertically centred";
    }
    // Bottom alignment puts the ink in the lower half.
    c.Clear(0xFFFFFF);
    DrawTextA(c.dc, "Label", -1, &r, DT_SINGLELINE | DT_BOTTOM);
    EXPECT_GT(c.Ink().top, 20);
    // '&' marks a mnemonic: the text without it, underlined; "&&" draws one '&'.
    SIZE plain;
    GetTextExtentPoint32A(c.dc, "File", 4, &plain);
    RECT calc{0, 0, 0, 0};
    DrawTextA(c.dc, "&File", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(calc.right, plain.cx);
    DrawTextA(c.dc, "&File", -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_GT(calc.right, plain.cx);
}

TEST(GdiDraw, DrawTextWrapsCalculatesAndShortensWithEllipses) {
    GdiCanvas c(200, 100);
    TEXTMETRICA tm;
    GetTextMetricsA(c.dc, &tm);
    RECT r{0, 0, 60, 0};
    int h = DrawTextA(c.dc, "one two three four five six", -1, &r, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(h, 3 * tm.tmHeight);
    EXPECT_EQ(r.bottom, h);
    EXPECT_LE(r.right, 60);
    r = RECT{0, 0, 0, 0};
    EXPECT_EQ(DrawTextA(c.dc, "a\nb", -1, &r, DT_CALCRECT), 2 * tm.tmHeight);

    struct Case {
        const char* text;
        UINT flag;
        const char* mustStart;
        const char* mustEnd;
    };
    const Case cases[] = {
        {"A rather long caption text", DT_END_ELLIPSIS, "A ", "..."},
        {"A rather long caption text", DT_WORD_ELLIPSIS, "A", "..."},
        {"C:\\Music\\Projects\\Loops\\song.mid", DT_PATH_ELLIPSIS, "C:", "...\\song.mid"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        char buf[64];
        std::strcpy(buf, k.text);
        SIZE full;
        GetTextExtentPoint32A(c.dc, buf, static_cast<int>(std::strlen(buf)), &full);
        RECT box{0, 0, full.cx * 2 / 3, 20};
        DrawTextA(c.dc, buf, -1, &box, k.flag | DT_MODIFYSTRING | DT_SINGLELINE);
        std::string out = buf;
        EXPECT_LT(out.size(), std::strlen(k.text));
        EXPECT_EQ(out.rfind(k.mustStart, 0), 0u) << out;
        ASSERT_GE(out.size(), std::strlen(k.mustEnd));
        EXPECT_EQ(out.substr(out.size() - std::strlen(k.mustEnd)), k.mustEnd) << out;
        SIZE shortened;
        GetTextExtentPoint32A(c.dc, buf, static_cast<int>(out.size()), &shortened);
        EXPECT_LE(shortened.cx, box.right);
        // Drawn text stays inside the rectangle.
        c.Clear(0xFFFFFF);
        std::strcpy(buf, k.text);
        DrawTextA(c.dc, buf, -1, &box, k.flag | DT_SINGLELINE);
        EXPECT_LE(c.Ink().right, box.right);
    }
    // Text that fits is left alone.
    char fits[] = "ok";
    RECT wide{0, 0, 150, 20};
    DrawTextA(c.dc, fits, -1, &wide, DT_END_ELLIPSIS | DT_MODIFYSTRING | DT_SINGLELINE);
    EXPECT_STREQ(fits, "ok");
}

TEST(GdiDraw, EveryPrimitiveHonoursTheClipRegion) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 2;
    bi.bmiHeader.biHeight = 2;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    const uint32_t dib[4] = {0, 0, 0, 0};
    GdiCanvas src(40, 40, 0);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RECT all{0, 0, 40, 40};
    HRGN rgnAll = CreateRectRgn(0, 0, 40, 40);
    POINT tri[3] = {{0, 0}, {80, 0}, {0, 80}};
    const std::pair<const char*, std::function<void(HDC)>> ops[] = {
        {"FillRect", [&](HDC dc) { FillRect(dc, &all, black); }},
        {"PatBlt", [&](HDC dc) { PatBlt(dc, 0, 0, 40, 40, BLACKNESS); }},
        {"BitBlt", [&](HDC dc) { BitBlt(dc, 0, 0, 40, 40, src.dc, 0, 0, SRCCOPY); }},
        {"StretchBlt", [&](HDC dc) { StretchBlt(dc, 0, 0, 40, 40, src.dc, 0, 0, 20, 20, SRCCOPY); }},
        {"StretchDIBits",
         [&](HDC dc) { StretchDIBits(dc, 0, 0, 40, 40, 0, 0, 2, 2, dib, &bi, DIB_RGB_COLORS, SRCCOPY); }},
        {"InvertRect", [&](HDC dc) { InvertRect(dc, &all); }},
        {"FrameRect",
         [&](HDC dc) {
             RECT r{12, 12, 28, 28};
             FrameRect(dc, &r, black);
             RECT q{0, 0, 40, 40};
             FrameRect(dc, &q, black);
         }},
        {"FillRgn", [&](HDC dc) { FillRgn(dc, rgnAll, black); }},
        {"LineTo",
         [&](HDC dc) {
             for (int y = 0; y < 40; ++y) {
                 MoveToEx(dc, 0, y, nullptr);
                 LineTo(dc, 40, y);
             }
         }},
        {"Rectangle",
         [&](HDC dc) {
             SelectObject(dc, black);
             Rectangle(dc, 0, 0, 40, 40);
         }},
        {"Ellipse",
         [&](HDC dc) {
             SelectObject(dc, black);
             Ellipse(dc, -20, -20, 60, 60);
         }},
        {"RoundRect",
         [&](HDC dc) {
             SelectObject(dc, black);
             RoundRect(dc, 0, 0, 40, 40, 6, 6);
         }},
        {"Polygon",
         [&](HDC dc) {
             SelectObject(dc, black);
             Polygon(dc, tri, 3);
         }},
        {"SetPixel",
         [&](HDC dc) {
             for (int y = 0; y < 40; ++y)
                 for (int x = 0; x < 40; ++x) SetPixel(dc, x, y, 0);
         }},
        {"ExtTextOut",
         [&](HDC dc) {
             SetBkColor(dc, 0);
             ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &all, "WWWWWWWW", 8, nullptr);
         }},
        {"TextOut",
         [&](HDC dc) {
             SetBkColor(dc, 0);
             for (int y = 0; y < 40; y += 8) TextOutA(dc, 0, y, "WWWWWWWWWW", 10);
         }},
        {"DrawText",
         [&](HDC dc) {
             SetBkColor(dc, 0);
             DrawTextA(dc, "WWWW WWWW WWWW WWWW WWWW WWWW", -1, &all, DT_WORDBREAK | DT_NOCLIP);
         }},
        {"DrawEdge",
         [&](HDC dc) {
             RECT r = all;
             DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
         }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        GdiCanvas c(40, 40);
        // Visible: [10, 30) squared, minus [15, 20) squared; with a shifted viewport the
        // clip stays in device coordinates.
        IntersectClipRect(c.dc, 10, 10, 30, 30);
        ExcludeClipRect(c.dc, 15, 15, 20, 20);
        op(c.dc);
        int inside = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                bool visible = x >= 10 && x < 30 && y >= 10 && y < 30 && !(x >= 15 && x < 20 && y >= 15 && y < 20);
                if (!visible)
                    ASSERT_EQ(c.At(x, y), 0xFFFFFFu) << x << "," << y;
                else
                    inside += c.At(x, y) != 0xFFFFFF;
            }
        EXPECT_GT(inside, 0) << "nothing drawn inside the clip";
    }
    DeleteObject(rgnAll);
}

TEST(GdiDraw, SaveAndRestoreBringBackObjectsAttributesAndClip) {
    GdiCanvas c(10, 10);
    int level = SaveDC(c.dc);
    EXPECT_EQ(level, 1);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ oldPen = SelectObject(c.dc, pen);
    SetTextColor(c.dc, RGB(1, 2, 3));
    SetViewportOrgEx(c.dc, 3, 3, nullptr);
    IntersectClipRect(c.dc, 0, 0, 1, 1);
    RECT box;
    GetClipBox(c.dc, &box);
    EXPECT_EQ(box.right - box.left, 1);
    ASSERT_TRUE(RestoreDC(c.dc, -1));
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_PEN), oldPen);
    EXPECT_EQ(GetTextColor(c.dc), 0u);
    GetClipBox(c.dc, &box);
    EXPECT_EQ(box.right, 10);
    EXPECT_FALSE(RestoreDC(c.dc, -1));  // nothing left to restore
    // A deleted pen still selected stays usable until it is deselected.
    SelectObject(c.dc, pen);
    EXPECT_TRUE(DeleteObject(pen));
    MoveToEx(c.dc, 0, 0, nullptr);
    LineTo(c.dc, 5, 0);
    EXPECT_EQ(c.At(2, 0), 0xFF0000u);
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
}

}  // namespace

// Arc, Pie and Chord over the quarter from the east radial counter-clockwise to the north one
// of a circle of radius 50 centred at (50, 50): the slice holds the centre, the chord leaves
// it out, the arc paints only the quarter's rim; swapped radials take the other three quarters.
TEST(GdiDraw, PieChordAndArcFollowTheRadialsCounterClockwise) {
    const uint32_t kPen = 0x0000FF, kFill = 0x00FF00, kBg = 0xFFFFFF;
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0xFF));
    HBRUSH brush = CreateSolidBrush(RGB(0, 0xFF, 0));
    enum { kPie, kChord, kArc };
    auto draw = [&](GdiCanvas& c, int kind, POINT from, POINT to) {
        HGDIOBJ op = SelectObject(c.dc, pen), ob = SelectObject(c.dc, brush);
        BOOL ok = kind == kPie     ? Pie(c.dc, 0, 0, 100, 100, from.x, from.y, to.x, to.y)
                  : kind == kChord ? Chord(c.dc, 0, 0, 100, 100, from.x, from.y, to.x, to.y)
                                   : Arc(c.dc, 0, 0, 100, 100, from.x, from.y, to.x, to.y);
        EXPECT_TRUE(ok);
        SelectObject(c.dc, op);
        SelectObject(c.dc, ob);
    };
    const POINT east{200, 50}, north{50, -100};
    struct Probe {
        int x, y;
        uint32_t pie, chord, arc;
    } probes[] = {
        {55, 45, kFill, kBg, kBg},    // just inside the quarter, near the centre
        {80, 20, kFill, kFill, kBg},  // inside the quarter beyond the chord
        {20, 80, kBg, kBg, kBg},      // the opposite quarter
        {20, 20, kBg, kBg, kBg},      // the quarter before the start radial
        {99, 50, kPen, kPen, kPen},   // the start of the arc on the east radial
        {50, 0, kPen, kPen, kPen},    // its end on the north radial
        {0, 50, kBg, kBg, kBg},       // the west rim is not part of the arc
        {70, 50, kPen, kBg, kBg},     // the pie's east radius
    };
    for (int kind : {kPie, kChord, kArc}) {
        GdiCanvas c(100, 100);
        draw(c, kind, east, north);
        for (const Probe& p : probes) {
            uint32_t want = kind == kPie ? p.pie : kind == kChord ? p.chord : p.arc;
            EXPECT_EQ(c.At(p.x, p.y), want) << "kind " << kind << " at " << p.x << "," << p.y;
        }
        // The arc's ink stays in the top-right quarter.
        if (kind == kArc) {
            RECT ink = c.Ink();
            EXPECT_GE(ink.left, 49);
            EXPECT_LE(ink.bottom, 51);
        }
    }
    // Radials swapped: the three other quarters (counter-clockwise from north to east).
    GdiCanvas other(100, 100);
    draw(other, kPie, north, east);
    EXPECT_EQ(other.At(80, 20), kBg);
    EXPECT_EQ(other.At(20, 80), kFill);
    EXPECT_EQ(other.At(20, 20), kFill);
    EXPECT_EQ(other.At(80, 80), kFill);
    // Equal radials: the whole ellipse, as Ellipse fills it.
    GdiCanvas whole(100, 100), ellipse(100, 100);
    draw(whole, kPie, east, east);
    HGDIOBJ op = SelectObject(ellipse.dc, pen), ob = SelectObject(ellipse.dc, brush);
    Ellipse(ellipse.dc, 0, 0, 100, 100);
    SelectObject(ellipse.dc, op);
    SelectObject(ellipse.dc, ob);
    EXPECT_EQ(whole.Count(kFill), ellipse.Count(kFill));
    EXPECT_EQ(whole.Count(kPen), ellipse.Count(kPen));
    DeleteObject(pen);
    DeleteObject(brush);
}

// Bezier curves are flattened by the layer itself: a curve whose control points lie on its
// chord paints the same pixels as LineTo (end pixel left out, the current position moved to
// the end), a bent one stays inside its control points' box and meets both ends, and a
// point count that is no whole number of curves draws nothing.
TEST(GdiDraw, BezierCurvesFlattenInsideTheirControlBoxAndLeaveTheEndOut) {
    GdiCanvas line(40, 40), curve(40, 40);
    MoveToEx(line.dc, 2, 3, nullptr);
    LineTo(line.dc, 32, 18);
    MoveToEx(curve.dc, 2, 3, nullptr);
    const POINT straight[3] = {{12, 8}, {22, 13}, {32, 18}};
    ASSERT_TRUE(PolyBezierTo(curve.dc, straight, 3));
    POINT at{};
    GetCurrentPositionEx(curve.dc, &at);
    EXPECT_EQ(at.x, 32);
    EXPECT_EQ(at.y, 18);
    EXPECT_EQ(curve.At(32, 18), 0xFFFFFFu);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(line.At(x, y), curve.At(x, y)) << x << "," << y;

    curve.Clear(0xFFFFFF);
    const POINT bent[4] = {{2, 30}, {2, 5}, {30, 5}, {30, 30}};
    ASSERT_TRUE(PolyBezier(curve.dc, bent, 4));
    const RECT ink = curve.Ink();
    EXPECT_EQ(ink.left, 2);
    EXPECT_EQ(ink.right, 31);
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.bottom, 31);
    EXPECT_EQ(curve.At(2, 30), 0u);
    EXPECT_EQ(curve.At(16, 11), 0u);  // the middle of the curve: 3/4 of the way up to the control points

    curve.Clear(0xFFFFFF);
    EXPECT_FALSE(PolyBezierTo(curve.dc, straight, 2));
    EXPECT_FALSE(PolyBezier(curve.dc, bent, 3));
    EXPECT_EQ(curve.Count(0), 0);
}
