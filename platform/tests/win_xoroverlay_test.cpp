// What drag outlines rely on, on the headless back end: inverting is its own undoing on every
// pixel of what a window shows; a window's DC (GetDC) draws into the surface that is shown; a
// child draws into its top-level window's surface, clipped to itself; and pop-up menus and
// tooltips are windows of their own, so an inverted outline under them is still there while
// they are up and after they go.
#include <gtest/gtest.h>

#include <vector>

#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "platform/tests/win_log.h"
#include "testing/wintest.h"

namespace {

// A window that paints a pattern of many colours once and never erases afterwards, so what
// the test draws over it stays until the test draws again.
int g_paints = 0;
LRESULT PatternProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ERASEBKGND) return 1;
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (g_paints++ == 0) {
            RECT r;
            GetClientRect(hwnd, &r);
            for (int y = 0; y < r.bottom; y += 4)
                for (int x = 0; x < r.right; x += 4) {
                    HBRUSH b = CreateSolidBrush(RGB(x * 7 & 0xFF, y * 5 & 0xFF, (x + y) * 3 & 0xFF));
                    RECT cell{x, y, x + 4, y + 4};
                    FillRect(dc, &cell, b);
                    DeleteObject(b);
                }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::vector<uint32_t> Pixels(HWND hwnd, int* width = nullptr) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
    if (width) *width = w;
    return px;
}

HWND PatternWindow(int x, int y, int w, int h) {
    wintest::RegisterOnce("XorPattern", PatternProc, 0, nullptr);
    g_paints = 0;
    HWND hwnd = CreateWindowExA(0, "XorPattern", "", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, x, y, w, h, nullptr,
                                nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    return hwnd;
}

// A 2-pixel inverted frame, as the drag set draws its outlines.
void InvertFrame(HDC dc, const RECT& r) {
    PatBlt(dc, r.left, r.top, r.right - r.left, 2, DSTINVERT);
    PatBlt(dc, r.left, r.bottom - 2, r.right - r.left, 2, DSTINVERT);
    PatBlt(dc, r.left, r.top + 2, 2, r.bottom - r.top - 4, DSTINVERT);
    PatBlt(dc, r.right - 2, r.top + 2, 2, r.bottom - r.top - 4, DSTINVERT);
}

TEST(XorOverlay, InvertingTwiceThroughAWindowDcGivesBackEveryShownPixel) {
    ASSERT_STREQ(kwplat::WinBackendName(), "headless");
    HWND w = PatternWindow(0, 0, 120, 90);
    const std::vector<uint32_t> plain = Pixels(w);
    HDC dc = GetDC(w);
    ASSERT_TRUE(PatBlt(dc, 0, 0, 120, 90, DSTINVERT));
    // Drawn through GetDC: in the shown surface at once, each pixel the complement.
    const std::vector<uint32_t> inverted = Pixels(w);
    ASSERT_EQ(inverted.size(), plain.size());
    size_t wrong = 0;
    for (size_t i = 0; i < plain.size(); ++i) wrong += ((plain[i] ^ inverted[i]) & 0xFFFFFF) != 0xFFFFFF;
    EXPECT_EQ(wrong, 0u);
    std::vector<uint32_t> screen;
    int sw = 0, sh = 0;
    kwplat::WinReadScreenPixels(screen, sw, sh);
    EXPECT_EQ(screen[static_cast<size_t>(45) * sw + 60] & 0xFFFFFF, inverted[static_cast<size_t>(45) * 120 + 60] & 0xFFFFFF);
    PatBlt(dc, 0, 0, 120, 90, DSTINVERT);
    ReleaseDC(w, dc);
    EXPECT_EQ(Pixels(w), plain);
    DestroyWindow(w);
}

TEST(XorOverlay, AChildDrawsIntoItsTopLevelSurfaceClippedToItself) {
    HWND top = PatternWindow(0, 0, 120, 90);
    HWND child = CreateWindowExA(0, "XorPattern", "", WS_CHILD | WS_VISIBLE, 20, 10, 50, 40, top, nullptr, nullptr,
                                 nullptr);
    g_paints = 1;  // the child keeps what the parent painted under it
    kwtest::PumpMessages();
    int width = 0;
    const std::vector<uint32_t> plain = Pixels(top, &width);
    HDC dc = GetDC(child);
    PatBlt(dc, -30, -30, 200, 200, DSTINVERT);  // far past the child's edges
    ReleaseDC(child, dc);
    const std::vector<uint32_t> after = Pixels(top);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            const bool inChild = x >= 20 && x < 70 && y >= 10 && y < 50;
            ASSERT_EQ((plain[i] ^ after[i]) & 0xFFFFFF, inChild ? 0xFFFFFFu : 0u) << x << "," << y;
        }
    DestroyWindow(top);
}

// Read from inside the menu loop: the window's surface under the pop-up, and what the screen
// shows there.
struct UnderMenu {
    HWND window = nullptr;
    POINT at{};
    uint32_t surface = 0, screen = 0;
    HWND popup = nullptr, popupRoot = nullptr;
    RECT popupRect{};
};
UnderMenu g_under;
void LookUnderTheMenu(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_under.popup = FindWindowA("KwMenuPopup", nullptr);
    if (g_under.popup) UpdateWindow(g_under.popup);
    if (g_under.popup) GetWindowRect(g_under.popup, &g_under.popupRect);
    g_under.popupRoot = GetAncestor(g_under.popup, GA_ROOT);
    int width = 0;
    const std::vector<uint32_t> px = Pixels(g_under.window, &width);
    g_under.surface = px[static_cast<size_t>(g_under.at.y) * width + g_under.at.x] & 0xFFFFFF;
    std::vector<uint32_t> screen;
    int sw = 0, sh = 0;
    kwplat::WinReadScreenPixels(screen, sw, sh);
    g_under.screen = screen[static_cast<size_t>(g_under.at.y) * sw + g_under.at.x] & 0xFFFFFF;
    EndMenu();
}

TEST(XorOverlay, AnOutlineUnderAPopupMenuOrATooltipSurvivesThem) {
    HWND w = PatternWindow(0, 0, 300, 200);
    const RECT frame{40, 40, 260, 160};
    const std::vector<uint32_t> plain = Pixels(w);
    HDC dc = GetDC(w);
    InvertFrame(dc, frame);
    ReleaseDC(w, dc);
    int width = 0;
    const std::vector<uint32_t> outlined = Pixels(w, &width);
    const POINT onFrame{frame.left + 20, frame.top};  // a pixel of the frame's top edge
    const size_t at = static_cast<size_t>(onFrame.y) * width + onFrame.x;

    // The menu opens with its corner just above and left of that pixel.
    HMENU menu = CreatePopupMenu();
    for (UINT id = 1; id <= 4; ++id) AppendMenuA(menu, MF_STRING, id, "Add as something long");
    g_under = UnderMenu{w, onFrame};
    SetTimer(nullptr, 0, 1, LookUnderTheMenu);
    TrackPopupMenuEx(menu, TPM_RETURNCMD, onFrame.x - 10, onFrame.y - 10, w, nullptr);
    DestroyMenu(menu);
    ASSERT_NE(g_under.popup, nullptr);
    EXPECT_EQ(g_under.popupRoot, g_under.popup) << "the pop-up is a top-level window";
    EXPECT_TRUE(PtInRect(&g_under.popupRect, onFrame)) << "the pop-up covers the outline's pixel";
    EXPECT_EQ(g_under.surface, outlined[at] & 0xFFFFFF) << "the window's own surface keeps the outline";
    EXPECT_NE(g_under.screen, outlined[at] & 0xFFFFFF) << "the screen shows the menu there";
    kwtest::PumpMessages();
    EXPECT_EQ(Pixels(w), outlined);

    // A tooltip over the outline: a window of its own as well.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "Drop here", WS_POPUP, onFrame.x - 5, onFrame.y - 5, 80,
                               20, w, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    ShowWindow(tip, SW_SHOWNOACTIVATE);
    UpdateWindow(tip);
    kwtest::PumpMessages();
    EXPECT_EQ(GetAncestor(tip, GA_ROOT), tip);
    EXPECT_EQ(Pixels(w), outlined);
    DestroyWindow(tip);
    kwtest::PumpMessages();
    EXPECT_EQ(Pixels(w), outlined);
    // And inverting once more takes the outline away.
    dc = GetDC(w);
    InvertFrame(dc, frame);
    ReleaseDC(w, dc);
    EXPECT_EQ(Pixels(w), plain);
    DestroyWindow(w);
}

}  // namespace

namespace {

// The feedback the envelope editor, the colour picker and the placement control draw outside
// WM_PAINT: a dotted focus frame, an R2_NOT polyline and a one-pixel PATINVERT line, each
// drawn twice through a window DC.
TEST(XorOverlay, FocusDotsPolylinesAndPatInvertLinesUndoThemselves) {
    HWND w = PatternWindow(0, 0, 120, 90);
    const std::vector<uint32_t> plain = Pixels(w);
    HDC dc = GetDC(w);
    const RECT frame{10, 10, 60, 40};
    ASSERT_TRUE(DrawFocusRect(dc, &frame));
    std::vector<uint32_t> dotted = Pixels(w);
    // The frame's dots alternate along its top edge: every other pixel is the complement.
    for (int x = 10; x < 20; ++x) {
        const size_t i = size_t(10) * 120 + size_t(x);
        const bool inverted = ((plain[i] ^ dotted[i]) & 0xFFFFFF) == 0xFFFFFF;
        EXPECT_EQ(inverted, (x - 10) % 2 == 0) << x;
    }
    EXPECT_EQ(dotted[size_t(20) * 120 + 30] & 0xFFFFFF, plain[size_t(20) * 120 + 30] & 0xFFFFFF) << "inside untouched";
    DrawFocusRect(dc, &frame);
    EXPECT_EQ(Pixels(w), plain);

    const int oldRop = SetROP2(dc, R2_NOT);
    const POINT line[4] = {{5, 80}, {40, 50}, {80, 70}, {110, 20}};
    ASSERT_TRUE(Polyline(dc, line, 4));
    EXPECT_NE(Pixels(w), plain);
    Polyline(dc, line, 4);
    SetROP2(dc, oldRop);
    EXPECT_EQ(Pixels(w), plain);

    HBRUSH brush = CreateSolidBrush(RGB(0, 200, 90));
    HGDIOBJ old = SelectObject(dc, brush);
    ASSERT_TRUE(PatBlt(dc, 0, 44, 120, 1, PATINVERT));
    const std::vector<uint32_t> lined = Pixels(w);
    const size_t at = size_t(44) * 120 + 7;
    EXPECT_EQ((lined[at] ^ plain[at]) & 0xFFFFFF, 0x00C85Au) << "the pattern's colour is xored in";
    PatBlt(dc, 0, 44, 120, 1, PATINVERT);
    SelectObject(dc, old);
    DeleteObject(brush);
    ReleaseDC(w, dc);
    EXPECT_EQ(Pixels(w), plain);
    DestroyWindow(w);
}

// The screen DC read as a blit source shows the windows as they compose the screen, so an
// eyedropper copies what the user sees; a hidden window is not part of it.
TEST(ScreenDc, ABlitFromTheScreenReadsTheComposedWindows) {
    HWND w = PatternWindow(300, 200, 40, 30);
    const std::vector<uint32_t> shown = Pixels(w);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 40, 30);
    HGDIOBJ old = SelectObject(mem, bm);
    ASSERT_TRUE(BitBlt(mem, 0, 0, 40, 30, screen, 300, 200, SRCCOPY));
    for (const POINT p : {POINT{0, 0}, POINT{17, 9}, POINT{39, 29}}) {
        const COLORREF c = GetPixel(mem, p.x, p.y);
        const uint32_t want = shown[size_t(p.y) * 40 + size_t(p.x)] & 0xFFFFFF;
        EXPECT_EQ(uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c), want) << p.x << "," << p.y;
    }
    // A window on top covers it; hidden again, the pattern shows through once more.
    wintest::RegisterOnce("ScreenDcCover", DefWindowProcA, 0, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
    HWND cover = CreateWindowExA(WS_EX_TOPMOST, "ScreenDcCover", "", WS_POPUP | WS_VISIBLE, 290, 190, 60, 50, nullptr,
                                 nullptr, nullptr, nullptr);
    kwtest::PumpMessages();
    BitBlt(mem, 0, 0, 40, 30, screen, 300, 200, SRCCOPY);
    EXPECT_EQ(GetPixel(mem, 17, 9), GetSysColor(COLOR_HIGHLIGHT));
    ShowWindow(cover, SW_HIDE);
    BitBlt(mem, 0, 0, 40, 30, screen, 300, 200, SRCCOPY);
    const COLORREF back = GetPixel(mem, 17, 9);
    EXPECT_EQ(uint32_t(GetRValue(back)) << 16 | uint32_t(GetGValue(back)) << 8 | GetBValue(back),
              shown[size_t(9) * 40 + 17] & 0xFFFFFF);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    DestroyWindow(cover);
    DestroyWindow(w);
}

}  // namespace
