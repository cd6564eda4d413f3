// Shaped windows and the pieces a shaped mark is made of: a window region decides where the
// window takes the mouse and where it shows on the screen; elliptic regions as one rectangle per
// row; icons and cursors drawn into a DC with their transparency; the dimension recorded with a
// bitmap; the wheel's lines per notch and the keyboard's repeat settings.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

LRESULT CALLBACK RedProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, red);
        DeleteObject(red);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

uint32_t ScreenAt(const std::vector<uint32_t>& px, int w, int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }

TEST(WindowShape, TheRegionDecidesWhereTheWindowShowsAndTakesTheMouse) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RedProc;
    wc.lpszClassName = "ShapeRed";
    RegisterClassA(&wc);
    WNDCLASSA under{};
    under.lpfnWndProc = DefWindowProcA;
    under.lpszClassName = "ShapeBelow";
    under.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassA(&under);
    HWND below = CreateWindowExA(0, "ShapeBelow", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                                 nullptr);
    HWND shaped = CreateWindowExA(WS_EX_TOPMOST, "ShapeRed", "", WS_POPUP, 100, 100, 40, 40, nullptr, nullptr, nullptr,
                                  nullptr);
    // A ring: the outer box without its middle.
    HRGN ring = CreateRectRgn(0, 0, 40, 40);
    HRGN hole = CreateRectRgn(10, 10, 30, 30);
    CombineRgn(ring, ring, hole, RGN_DIFF);
    DeleteObject(hole);
    ASSERT_TRUE(SetWindowRgn(shaped, ring, FALSE));
    ShowWindow(shaped, SW_SHOWNA);
    UpdateWindow(shaped);
    kwtest::PumpMessages();

    EXPECT_EQ(WindowFromPoint(POINT{105, 105}), shaped);
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), below);  // through the hole
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    kwplat::WinReadScreenPixels(px, w, h);
    EXPECT_EQ(ScreenAt(px, w, 105, 105), 0xFF0000u);
    EXPECT_NE(ScreenAt(px, w, 120, 120), 0xFF0000u);

    // The window keeps a copy the caller can read; a null region gives it back its rectangle.
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(shaped, copy), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(copy, 5, 5));
    EXPECT_FALSE(PtInRegion(copy, 20, 20));
    ASSERT_TRUE(SetWindowRgn(shaped, nullptr, TRUE));
    EXPECT_EQ(GetWindowRgn(shaped, copy), ERROR);
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), shaped);
    DeleteObject(copy);
    DestroyWindow(shaped);
    DestroyWindow(below);
}

TEST(WindowShape, EllipticRegionsAreRowsOfTheInscribedEllipse) {
    HRGN disc = CreateEllipticRgn(0, 0, 32, 32);
    RECT box{};
    EXPECT_EQ(GetRgnBox(disc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 32);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.bottom, 32);
    EXPECT_TRUE(PtInRegion(disc, 16, 16));
    EXPECT_TRUE(PtInRegion(disc, 16, 0));
    EXPECT_FALSE(PtInRegion(disc, 1, 1));
    EXPECT_FALSE(PtInRegion(disc, 31, 31));
    DeleteObject(disc);
    HRGN empty = CreateEllipticRgn(5, 5, 5, 20);
    EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
    DeleteObject(empty);
}

TEST(WindowShape, CursorsAreDrawnWithTheirTransparencyAndBitmapsKeepADimension) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 64, 64);
    HGDIOBJ old = SelectObject(mem, bm);
    RECT all{0, 0, 64, 64};
    HBRUSH key = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(mem, &all, key);
    DeleteObject(key);
    // The information icon: a disc, so the corners stay as they were.
    HICON info = LoadIconA(nullptr, MAKEINTRESOURCEA(32516));
    EXPECT_TRUE(DrawIconEx(mem, 0, 0, info, 32, 32, 0, nullptr, DI_NORMAL));
    int drawn = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) drawn += (GetPixel(mem, x, y) & 0xFFFFFF) != RGB(255, 0, 255);
    EXPECT_GT(drawn, 500);
    EXPECT_EQ(GetPixel(mem, 0, 0) & 0xFFFFFF, RGB(255, 0, 255));
    for (int y = 32; y < 64; ++y) EXPECT_EQ(GetPixel(mem, 40, y) & 0xFFFFFF, RGB(255, 0, 255));
    EXPECT_FALSE(DrawIconEx(mem, 0, 0, nullptr, 32, 32, 0, nullptr, DI_NORMAL));
    SelectObject(mem, old);

    SIZE size{-1, -1};
    EXPECT_TRUE(GetBitmapDimensionEx(bm, &size));
    EXPECT_EQ(size.cx, 0);
    SIZE before{};
    EXPECT_TRUE(SetBitmapDimensionEx(bm, 32, 24, &before));
    EXPECT_TRUE(GetBitmapDimensionEx(bm, &size));
    EXPECT_EQ(size.cx, 32);
    EXPECT_EQ(size.cy, 24);
    EXPECT_FALSE(GetBitmapDimensionEx(nullptr, &size));
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

TEST(WindowShape, WheelLinesPerNotchAreASetting) {
    UINT lines = 0;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    EXPECT_EQ(lines, 3u);
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, WHEEL_PAGESCROLL, nullptr, 0));
    SystemParametersInfoA(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    EXPECT_EQ(lines, WHEEL_PAGESCROLL);
    SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, 3, nullptr, 0);
}

// The keyboard's repeat delay (0-3) and speed (0-31) start at the desktop's usual 1 and 31 and
// keep what is set within their ranges; a value outside is refused and changes nothing.
TEST(WindowShape, KeyboardRepeatDelayAndSpeedAreSettings) {
    UINT delay = 99, speed = 99;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETKEYBOARDDELAY, 0, &delay, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, &speed, 0));
    EXPECT_EQ(delay, 1u);
    EXPECT_EQ(speed, 31u);
    const struct {
        UINT action, get, value;
        BOOL ok;
        UINT want;
    } cases[] = {
        {SPI_SETKEYBOARDDELAY, SPI_GETKEYBOARDDELAY, 0, TRUE, 0},
        {SPI_SETKEYBOARDDELAY, SPI_GETKEYBOARDDELAY, 3, TRUE, 3},
        {SPI_SETKEYBOARDDELAY, SPI_GETKEYBOARDDELAY, 4, FALSE, 3},
        {SPI_SETKEYBOARDSPEED, SPI_GETKEYBOARDSPEED, 0, TRUE, 0},
        {SPI_SETKEYBOARDSPEED, SPI_GETKEYBOARDSPEED, 31, TRUE, 31},
        {SPI_SETKEYBOARDSPEED, SPI_GETKEYBOARDSPEED, 32, FALSE, 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemParametersInfoA(c.action, c.value, nullptr, 0), c.ok) << c.action << " " << c.value;
        UINT got = 99;
        SystemParametersInfoA(c.get, 0, &got, 0);
        EXPECT_EQ(got, c.want) << c.action << " " << c.value;
    }
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETKEYBOARDDELAY, 0, nullptr, 0));
    SystemParametersInfoA(SPI_SETKEYBOARDDELAY, 1, nullptr, 0);
    SystemParametersInfoA(SPI_SETKEYBOARDSPEED, 31, nullptr, 0);
}

}  // namespace
