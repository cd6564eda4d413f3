// How the frame's menus look to a user who opens them from the menu bar: the marks of the View
// menu follow the panes (drawn by the frame's owner-drawn menus with the skin's glyphs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/tests/shellrig.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using shelltest::PumpUntil;
using shelltest::RunningShell;

constexpr int kViewMenu = 2;
constexpr UINT kCmdStatusBar = 40425;

struct OpenedPopup {
    POINT under{};  // a point inside the pop-up (just under its title)
    std::string shot;
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    bool read = false;
} g_popup;

HWND MenuPopupAt(POINT screen) {
    HWND w = WindowFromPoint(screen);
    char cls[32] = {};
    if (w) GetClassNameA(w, cls, sizeof cls);
    return std::string(cls) == "KwMenuPopup" ? w : nullptr;
}

void ReadPopupThenLeave(HWND window, UINT, UINT_PTR id, DWORD) {
    KillTimer(window, id);
    if (HWND popup = MenuPopupAt(g_popup.under)) {
        g_popup.read = kwplat::WinReadWindowPixels(popup, g_popup.px, g_popup.w, g_popup.h);
        if (!g_popup.shot.empty()) kwtest::SaveScreenPng(g_popup.shot);
    }
    EndMenu();
}

class MenuLook : public RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        ShowWindow(frame_, SW_SHOWNORMAL);
        MoveWindow(frame_, 0, 0, 1000, 700, TRUE);
        UpdateWindow(frame_);
        kwtest::PumpMessages();
    }
    // The middle of a title of the menu bar, laid out as the bar lays out its titles: side by
    // side from the client's left, each its text's width and 16.
    POINT Title(int index) {
        HMENU bar = GetMenu(frame_);
        HDC dc = GetDC(frame_);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        POINT client{0, 0};
        ClientToScreen(frame_, &client);
        int x = client.x;
        for (int i = 0; i < index; ++i) {
            char text[64] = {};
            GetMenuStringA(bar, UINT(i), text, sizeof text, MF_BYPOSITION);
            SIZE s{};
            GetTextExtentPoint32A(dc, text, int(strlen(text)), &s);
            x += s.cx + 16;
        }
        SelectObject(dc, old);
        ReleaseDC(frame_, dc);
        return POINT{x + 8, client.y - 10};
    }
    // Opens a menu of the bar with a click on its title and reads its pop-up as it shows.
    bool OpenAndRead(int index, const std::string& shot = {}) {
        g_popup = {};
        const POINT title = Title(index);
        g_popup.under = POINT{title.x, title.y + 30};
        g_popup.shot = shot;
        SetTimer(frame_, 91, 50, ReadPopupThenLeave);
        // Clicks far apart in time: two on one title are no double click.
        static DWORD time = 100000;
        time += 10000;
        kwplat::WinInjectMouseMove(title.x, title.y, time);
        kwplat::WinInjectMouseButton(0, true, title.x, title.y, time);
        kwplat::WinInjectMouseButton(0, false, title.x, title.y, time + 50);
        PumpUntil([] { return g_popup.read; });
        kwtest::PumpMessages();
        return g_popup.read;
    }
};

// Pixel difference of two pictures of one size: its bounding box (empty when none).
RECT Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int h) {
    RECT box{w, h, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((a[size_t(y * w + x)] ^ b[size_t(y * w + x)]) & 0xFFFFFFu) {
                box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box.right > box.left ? box : RECT{};
}

int CountOf(const std::vector<uint32_t>& px, int w, RECT box, uint32_t colour) {
    int n = 0;
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x) n += (px[size_t(y * w + x)] & 0xFFFFFFu) == colour;
    return n;
}

uint32_t Pixel(int sysColor) {
    const COLORREF c = GetSysColor(sysColor);
    return uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c);
}

}  // namespace

// The View menu opened from the bar marks Status Bar while the status bar shows; once it is
// hidden the mark is gone and nothing else of the pop-up changed. The mark stands in the image
// column at the item's left and is drawn in the menu text colour.
TEST_F(MenuLook, TheViewMenusMarksFollowThePanes) {
    ASSERT_TRUE(context_->statusBar && IsWindowVisible(context_->statusBar));
    const std::string dir = kwtest::ScreenshotDir("menus");
    ASSERT_TRUE(OpenAndRead(kViewMenu, dir + "/trel40_view_menu.png"));
    const std::vector<uint32_t> shown = g_popup.px;
    const int w = g_popup.w, h = g_popup.h;

    Command(kCmdStatusBar);
    kwtest::PumpMessages();
    ASSERT_FALSE(IsWindowVisible(context_->statusBar));
    ASSERT_TRUE(OpenAndRead(kViewMenu));
    ASSERT_EQ(g_popup.w, w);
    ASSERT_EQ(g_popup.h, h);
    const RECT changed = Difference(shown, g_popup.px, w, h);
    ASSERT_GT(changed.bottom, changed.top) << "the mark went with the status bar";
    EXPECT_LE(changed.right, 3 + 26) << "only the image column changed";
    EXPECT_LE(changed.bottom - changed.top, 26) << "in one item";
    EXPECT_GT(CountOf(shown, w, changed, Pixel(COLOR_MENUTEXT)), 4) << "a mark in the text colour";
    EXPECT_EQ(CountOf(g_popup.px, w, changed, Pixel(COLOR_MENUTEXT)), 0);

    Command(kCmdStatusBar);  // and back: the mark returns
    kwtest::PumpMessages();
    ASSERT_TRUE(OpenAndRead(kViewMenu));
    EXPECT_EQ(Difference(shown, g_popup.px, w, h).right, 0);
}
