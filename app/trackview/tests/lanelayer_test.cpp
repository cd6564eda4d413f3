// What the lane pictures take from the window system, pinned: lines leave out their end pixel,
// rectangles their right column and bottom row, 2-pixel pens are geometric (drawn to their end), the
// fade curves' Bezier flattening is ours (one curve kept as a golden), and the notices' UI font
// 110 keeps its face and pixel size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/trackview/tvlanedraw.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/tests/gdi_canvas.h"

namespace {

bool Black(HDC dc, int x, int y) {
    return GetPixel(dc, x, y) == 0;
}

}  // namespace

TEST(LaneLayer, LinesAndRectanglesLeaveOutTheirEndAndFarEdges) {
    GdiCanvas canvas(40, 40);
    HDC dc = canvas.dc;
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    MoveToEx(dc, 2, 5, nullptr);
    LineTo(dc, 12, 5);
    EXPECT_TRUE(Black(dc, 2, 5));
    EXPECT_TRUE(Black(dc, 11, 5));
    EXPECT_FALSE(Black(dc, 12, 5));
    SelectObject(dc, old);
    RECT r{5, 10, 15, 20};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_TRUE(Black(dc, 5, 10));
    EXPECT_TRUE(Black(dc, 14, 19));
    EXPECT_FALSE(Black(dc, 15, 15));
    EXPECT_FALSE(Black(dc, 10, 20));
}

// The 2-pixel pen of selected fade lines: 2 rows thick, drawn to its end point.
TEST(LaneLayer, TwoPixelPensAreGeometric) {
    GdiCanvas canvas(40, 40);
    HDC dc = canvas.dc;
    HPEN pen = CreatePen(PS_SOLID, 2, 0);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, 10, 20, nullptr);
    LineTo(dc, 30, 20);
    SelectObject(dc, old);
    DeleteObject(pen);
    int rows = 0;
    for (int y = 15; y < 25; ++y) rows += Black(dc, 20, y);
    EXPECT_EQ(rows, 2);
    // Geometric: unlike the 1-pixel pen the end pixel is drawn; the round caps of a 2-pixel pen
    // stay within the pixels either end.
    EXPECT_TRUE(Black(dc, 29, 20) && Black(dc, 30, 20) && Black(dc, 30, 21));
    EXPECT_FALSE(Black(dc, 31, 20));
    EXPECT_FALSE(Black(dc, 9, 20));
    EXPECT_FALSE(Black(dc, 5, 20));
}

// The smooth fade-in curve in a 40 x 20 box, flattened by our own Bezier code: its painted
// pixels are kept as a golden (their count and a position hash), so a change of flattening
// shows here first.
TEST(LaneLayer, FadeCurveFlatteningKeepsItsGolden) {
    GdiCanvas canvas(60, 40);
    HDC dc = canvas.dc;
    HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
    const RECT box{5, 5, 45, 25};
    MoveToEx(dc, box.left, box.top, nullptr);
    Fade_DrawCurve(dc, &box, 4);
    SelectObject(dc, old);
    int count = 0;
    uint32_t hash = 2166136261u;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            if (Black(dc, x, y)) {
                ++count;
                hash = (hash ^ static_cast<uint32_t>(y * 60 + x)) * 16777619u;
            }
    EXPECT_EQ(count, 40);
    EXPECT_EQ(hash, 3285510353u);
}

// The notices' font: face and pixel height as this system's UI look gives them.
TEST(LaneLayer, UiFont110KeepsItsFaceAndPixelSize) {
    GdiCanvas canvas(10, 10);
    HGDIOBJ old = SelectObject(canvas.dc, KwGetUIFont(110));
    char face[64] = "";
    GetTextFaceA(canvas.dc, sizeof face, face);
    TEXTMETRICA tm{};
    GetTextMetricsA(canvas.dc, &tm);
    SelectObject(canvas.dc, old);
    EXPECT_STREQ(face, "Small Fonts");
    EXPECT_EQ(tm.tmHeight, 10);
}
