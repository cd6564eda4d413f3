// Drawing helpers: frames of a thickness painted with a raster operation, the centred label that
// stays inside its rectangle, and the image button's embossed look when disabled.
#include <gtest/gtest.h>

#include <vector>

#include "app/shell/tests/shellrig.h"
#include "app/chrome/uidraw.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"

namespace {

using shelltest::RunningShell;

struct Canvas {
    Canvas(int w, int h) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, w, h);
        old = SelectObject(dc, bitmap);
        ReleaseDC(nullptr, screen);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

TEST_F(RunningShell, PatFrameDrawsBandsOrFillsWhenTheyMeet) {
    const struct {
        int w, h;
        bool centreFilled;
    } cases[] = {{2, 3, false}, {10, 1, true}, {1, 10, true}, {20, 20, true}};
    for (const auto& c : cases) {
        Canvas canvas(30, 20);
        const RECT r{5, 0, 25, 20};  // 20 x 20
        UiDraw_PatFrame(canvas.dc, &r, c.w, c.h, BLACKNESS);
        EXPECT_EQ(GetPixel(canvas.dc, 5, 10), 0x000000u) << c.w;      // the left band
        EXPECT_EQ(GetPixel(canvas.dc, 15, 19), 0x000000u) << c.w;     // the bottom band
        EXPECT_EQ(GetPixel(canvas.dc, 4, 10), 0xFFFFFFu) << c.w;      // nothing outside
        EXPECT_EQ(GetPixel(canvas.dc, 15, 10) == 0x000000u, c.centreFilled) << c.w;
    }
}

TEST_F(RunningShell, ACenteredLabelIsDrawnOpaqueAndClippedToItsRectangle) {
    for (int width : {200, 30}) {
        Canvas canvas(240, 40);
        SetBkColor(canvas.dc, RGB(0, 0, 255));
        SetTextColor(canvas.dc, RGB(255, 255, 0));
        const RECT r{10, 10, 10 + width, 30};
        UiDraw_CenteredLabel(canvas.dc, "A label wider than thirty pixels", &r);
        EXPECT_EQ(GetPixel(canvas.dc, 11, 11), RGB(0, 0, 255)) << width;  // the opaque background
        for (int x = 0; x < 240; ++x) {
            if (x >= r.left && x < r.right) continue;
            for (int y = 0; y < 40; ++y) ASSERT_EQ(GetPixel(canvas.dc, x, y), 0xFFFFFFu) << width << " " << x;
        }
        int yellow = 0;
        for (int x = r.left; x < r.right; ++x)
            for (int y = r.top; y < r.bottom; ++y) yellow += GetPixel(canvas.dc, x, y) == RGB(255, 255, 0);
        EXPECT_GT(yellow, 0) << width;
    }
}

TEST_F(RunningShell, ADisabledImageButtonIsTheGlyphsMaskEmbossed) {
    // One 8 x 8 glyph: a black square on magenta.
    HDC screen = GetDC(nullptr);
    HBITMAP glyph = CreateCompatibleBitmap(screen, 8, 8);
    HDC g = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(g, glyph);
    RECT all{0, 0, 8, 8}, square{2, 2, 6, 6};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(g, &all, magenta);
    FillRect(g, &square, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(g, old);
    DeleteDC(g);
    DeleteObject(magenta);
    ReleaseDC(nullptr, screen);
    HIMAGELIST list = ImageList_Create(8, 8, ILC_COLORDDB | ILC_MASK, 1, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(ImageList_AddMasked(list, glyph, RGB(255, 0, 255)), 0);
    DeleteObject(glyph);

    Canvas canvas(20, 20);
    const RECT cell{0, 0, 20, 20};
    UiDraw_ImageButton(canvas.dc, &cell, 4, 4, 0, list, list, 0, FALSE, FALSE, FALSE, FALSE);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
    EXPECT_EQ(GetPixel(canvas.dc, 7, 7), shadow);       // the glyph's square, in shadow
    EXPECT_EQ(GetPixel(canvas.dc, 10, 10), light);      // its highlight one pixel down-right
    EXPECT_EQ(GetPixel(canvas.dc, 5, 5), 0xFFFFFFu);    // transparent parts untouched
    // Enabled and plain: the glyph itself.
    Canvas plain(20, 20);
    UiDraw_ImageButton(plain.dc, &cell, 4, 4, 0, list, list, 0, TRUE, FALSE, FALSE, FALSE);
    EXPECT_EQ(GetPixel(plain.dc, 7, 7), 0x000000u);
    EXPECT_EQ(GetPixel(plain.dc, 5, 5), 0xFFFFFFu);
    ImageList_Destroy(list);
}

}  // namespace

// The animation's popup is made once and kept (zero size, never shown), carries the caption of
// the latest pane, and goes at shutdown; the window system refuses another kind of animation,
// a missing rectangle and a window that is gone.
TEST(UiDrawAnimation, OneKeptPopupCarriesTheCaption) {
    HWND pane = CreateWindowExA(0, "Static", "pane", WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(pane, nullptr);
    const RECT from{10, 10, 30, 20};
    UiDraw_AnimateWindowRect(pane, "Mixer", &from);
    HWND popup = FindWindowA("Static", "Mixer");
    ASSERT_NE(popup, nullptr);
    RECT r{};
    GetWindowRect(popup, &r);
    EXPECT_TRUE(IsRectEmpty(&r));
    EXPECT_FALSE(IsWindowVisible(popup));
    UiDraw_AnimateWindowRect(pane, "FX Chain", &from);
    EXPECT_EQ(FindWindowA("Static", "FX Chain"), popup);
    EXPECT_EQ(FindWindowA("Static", "Mixer"), nullptr);
    RECT to{};
    GetWindowRect(pane, &to);
    EXPECT_TRUE(DrawAnimatedRects(popup, IDANI_CAPTION, &from, &to));
    EXPECT_FALSE(DrawAnimatedRects(popup, 1, &from, &to));
    EXPECT_FALSE(DrawAnimatedRects(popup, IDANI_CAPTION, nullptr, &to));
    UiDraw_DestroyAnimationWindow();
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_FALSE(DrawAnimatedRects(popup, IDANI_CAPTION, &from, &to));
    UiDraw_DestroyAnimationWindow();  // twice is harmless
    DestroyWindow(pane);
}
