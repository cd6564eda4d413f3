// Arrows drawn for the standard controls: the scroll, combo-box and submenu arrows of
// DrawFrameControl at several sizes and states, and the same arrows as scroll bars and a
// drop-down combo box show them on the screen (menu_test.cpp looks at a submenu's arrow).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/gdi.h"
#include "platform/tests/ctl_test_util.h"
#include "platform/tests/gdi_canvas.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

using namespace ctltest;

namespace {

RECT Inset(RECT r, int by) {
    InflateRect(&r, -by, -by);
    return r;
}

TEST(FrameControlArrows, EachPointsItsOwnWayAtEverySizeAndState) {
    const struct {
        const char* what;
        UINT type, state;
        int ink;
        char expected;
    } cases[] = {
        {"scroll up", DFC_SCROLL, DFCS_SCROLLUP, COLOR_BTNTEXT, 'U'},
        {"scroll down", DFC_SCROLL, DFCS_SCROLLDOWN, COLOR_BTNTEXT, 'D'},
        {"scroll left", DFC_SCROLL, DFCS_SCROLLLEFT, COLOR_BTNTEXT, 'L'},
        {"scroll right", DFC_SCROLL, DFCS_SCROLLRIGHT, COLOR_BTNTEXT, 'R'},
        {"combo box", DFC_SCROLL, DFCS_SCROLLCOMBOBOX, COLOR_BTNTEXT, 'D'},
        {"pushed up", DFC_SCROLL, DFCS_SCROLLUP | DFCS_PUSHED, COLOR_BTNTEXT, 'U'},
        {"pushed right", DFC_SCROLL, DFCS_SCROLLRIGHT | DFCS_PUSHED | DFCS_FLAT, COLOR_BTNTEXT, 'R'},
        {"inactive down", DFC_SCROLL, DFCS_SCROLLDOWN | DFCS_INACTIVE, COLOR_BTNSHADOW, 'D'},
        {"inactive left", DFC_SCROLL, DFCS_SCROLLLEFT | DFCS_INACTIVE, COLOR_BTNSHADOW, 'L'},
        {"submenu", DFC_MENU, DFCS_MENUARROW, COLOR_MENUTEXT, 'R'},
    };
    for (int size : {12, 16, 17, 24, 33}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size));
            GdiCanvas canvas(size + 8, size + 8, SysColorPixel(COLOR_BTNFACE));
            RECT r{4, 4, 4 + size, 4 + size};
            ASSERT_TRUE(DrawFrameControl(canvas.dc, &r, c.type, c.state));
            // Inside the button's two edge rings, so that the dark edge is not taken for ink.
            EXPECT_EQ(ArrowPointing(canvas.bits, canvas.w, Inset(r, 2), SysColorPixel(c.ink)), c.expected);
        }
    }
}

// The caption's close glyph is a cross whose two strokes mirror each other, and a small button's
// arrow is tall enough to read (a 13-pixel pane button: at least 7 pixels).
TEST(FrameControlArrows, TheCloseCrossIsSymmetricAndSmallArrowsReadable) {
    for (int size : {13, 16, 21}) {
        SCOPED_TRACE(size);
        GdiCanvas canvas(size, size, SysColorPixel(COLOR_BTNFACE));
        RECT r{0, 0, size, size};
        ASSERT_TRUE(DrawFrameControl(canvas.dc, &r, DFC_CAPTION, DFCS_CAPTIONCLOSE));
        const uint32_t ink = SysColorPixel(COLOR_BTNTEXT);
        int inked = 0, minX = size, maxX = -1, minY = size, maxY = -1;
        for (int y = 2; y < size - 2; ++y)
            for (int x = 2; x < size - 2; ++x) {
                const bool on = canvas.bits[y * size + x] == ink;
                if (!on) continue;
                ++inked;
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        ASSERT_GT(inked, 0);
        EXPECT_GE(maxX - minX, 4);
        EXPECT_EQ(maxX - minX, maxY - minY);  // square
        for (int y = minY; y <= maxY; ++y)
            for (int x = minX; x <= maxX; ++x)
                EXPECT_EQ(canvas.bits[y * size + x] == ink, canvas.bits[y * size + (minX + maxX - x)] == ink)
                    << x << "," << y;

        GdiCanvas arrow(size, size, SysColorPixel(COLOR_BTNFACE));
        ASSERT_TRUE(DrawFrameControl(arrow.dc, &r, DFC_SCROLL, DFCS_SCROLLLEFT));
        int top = size, bottom = -1;
        for (int y = 2; y < size - 2; ++y)
            for (int x = 2; x < size - 2; ++x)
                if (arrow.bits[y * size + x] == ink) top = std::min(top, y), bottom = std::max(bottom, y);
        EXPECT_GE(bottom - top + 1, 7);
    }
}

// The size grip: the face colour with diagonal ridges in the bottom-right corner only, each
// ridge a shadow pair and a highlight pair, and nothing outside its rectangle.
TEST(FrameControlArrows, TheSizeGripRidgesSitInTheBottomRightCorner) {
    const int size = 16;
    GdiCanvas canvas(size + 4, size + 4, 0x123456);
    RECT r{2, 2, 2 + size, 2 + size};
    ASSERT_TRUE(DrawFrameControl(canvas.dc, &r, DFC_SCROLL, DFCS_SCROLLSIZEGRIP));
    const uint32_t face = SysColorPixel(COLOR_BTNFACE), shadow = SysColorPixel(COLOR_BTNSHADOW),
                   light = SysColorPixel(COLOR_BTNHIGHLIGHT);
    int shadows = 0, lights = 0;
    for (int y = 0; y < canvas.h; ++y)
        for (int x = 0; x < canvas.w; ++x) {
            const uint32_t p = canvas.bits[y * canvas.w + x];
            const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            if (!inside) {
                EXPECT_EQ(p, 0x123456u) << x << "," << y;
                continue;
            }
            if (p == face) continue;
            // Every ridge pixel lies on a diagonal below the one from the top-right to the
            // bottom-left corner of the grip's last 12 pixels.
            EXPECT_GE((x - r.left) + (y - r.top), 2 * size - 14) << x << "," << y;
            shadows += p == shadow;
            lights += p == light;
        }
    EXPECT_GT(shadows, 0);
    EXPECT_GT(lights, 0);
    EXPECT_EQ(canvas.bits[r.top * canvas.w + r.left], face);  // the top-left corner is plain
}

TEST(ControlArrows, ScrollBarsPointAwayFromTheirTrack) {
    HWND parent = MakeParent();
    const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    HWND vert = CreateWindowExA(0, WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | SBS_VERT, 10, 10, cx, 150, parent,
                                nullptr, nullptr, nullptr);
    HWND horz = CreateWindowExA(0, WC_SCROLLBARA, "", WS_CHILD | WS_VISIBLE | SBS_HORZ, 50, 10, 200, cy, parent,
                                nullptr, nullptr, nullptr);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 40, 0};
    SetScrollInfo(vert, SB_CTL, &si, TRUE);
    SetScrollInfo(horz, SB_CTL, &si, TRUE);
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(parent, px, w, h));
    const uint32_t ink = SysColorPixel(COLOR_BTNTEXT);
    // Each arrow button is as long as the bar is thick, at either end of the bar.
    EXPECT_EQ(ArrowPointing(px.data(), w, Inset({10, 10, 10 + cx, 10 + cx}, 2), ink), 'U');
    EXPECT_EQ(ArrowPointing(px.data(), w, Inset({10, 160 - cx, 10 + cx, 160}, 2), ink), 'D');
    EXPECT_EQ(ArrowPointing(px.data(), w, Inset({50, 10, 50 + cy, 10 + cy}, 2), ink), 'L');
    EXPECT_EQ(ArrowPointing(px.data(), w, Inset({250 - cy, 10, 250, 10 + cy}, 2), ink), 'R');
    DestroyWindow(parent);
}

TEST(ControlArrows, DropDownButtonPointsDown) {
    HWND parent = MakeParent();
    HWND combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 20, 20, 150, 120,
                                 parent, nullptr, nullptr, nullptr);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(combo, px, w, h));
    // The button sits inside the field's sunken edge, a scroll bar's width wide.
    const RECT button{w - 2 - GetSystemMetrics(SM_CXVSCROLL), 2, w - 2, h - 2};
    EXPECT_EQ(ArrowPointing(px.data(), w, Inset(button, 2), SysColorPixel(COLOR_BTNTEXT)), 'D');
    DestroyWindow(parent);
}

}  // namespace
