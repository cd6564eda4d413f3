// The view's horizontal scroll bar: its parts by width, the thumb's least size, the edge drag's
// smallest span, the grip's 100 pixels, the zoom-in button held to index 0 and the arrows'
// 75 ms repeat on the test clock, paused while the pointer is off the arrow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/trackview/tests/barepanes.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvtimebox.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

using barepanes::kBare;

constexpr LONGLONG kBar = 4 * 24576;

struct HBar : ::testing::Test {
    TrackViewWnd view;
    HWND hwnd = nullptr;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    void SetUp() override {
        ASSERT_NE(TrackView_RegisterClass(instance), 0);
        TrackView_InitObject(&view, nullptr);
        view.trackArea.editTool = KWTV_TOOL_TIMESELECT;
        for (int i = 0; i < KWTV_PANES; ++i) view.panes[i]->ops = &kBare;
        for (auto& t : view.trackArea.toolTables) t = &kBare;
        view.panes[KWTV_PANE_HSCROLL]->ops = TrackView_HScrollBarOps();
        view.panes[KWTV_PANE_HSCROLL]->paneFlags = 3;
        TrackView_SetTimeExtent(&view, 1000 * kBar);
    }
    void TearDown() override {
        kwplat::ClockHoldForTest(FALSE);
        if (hwnd) DestroyWindow(hwnd);
        kwtest::PumpMessages();
        TrackView_CleanupClasses(instance);
    }
    void Make() {
        hwnd = CreateWindowExA(0, kTrackViewClassName, "view", WS_POPUP | WS_VISIBLE, 0, 0, 800, 300, nullptr, nullptr,
                               instance, &view);
        ASSERT_NE(hwnd, nullptr);
        kwtest::PumpMessages();
    }
    TrackViewPane& Pane() { return *view.panes[KWTV_PANE_HSCROLL]; }
    const TrackViewBarParts& Parts() { return view.hscrollPane.parts; }
    int MidY() { return Pane().rect.top + Pane().height / 2; }
    LPARAM At(int x) { return MAKELPARAM(x, MidY()); }
    // A press as the window routes it: the hover first, then the message.
    void Send(UINT msg, int x, WPARAM keys = 0) {
        if (msg != WM_LBUTTONUP && GetCapture() != hwnd) TrackView_UpdateHoverAt(&view, x, MidY());
        SendMessageA(hwnd, msg, keys, At(x));
    }
    void Paint() {
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        kwtest::PumpMessages();
    }
};

// Below t + 2z + 2a + 6 pixels no zoom buttons or grip; below t + 2a no arrows either.
TEST_F(HBar, PartsByWidth) {
    const int z = std::max(GetSystemMetrics(SM_CXHSCROLL), 15), a = GetSystemMetrics(SM_CXHSCROLL);
    const int t = std::max(GetSystemMetrics(SM_CXHTHUMB), 12), c = std::max(GetSystemMetrics(SM_CXVSCROLL), 15);
    const int r = t + 2 * z + 2 * a + 6;
    const struct {
        int width;
        bool zoom, arrows, corner;
    } cases[] = {{r + c + 50, true, true, true}, {r + c, true, true, true}, {r + c - 1, true, true, false},
                 {r, true, true, false},         {r - 1, false, true, false}, {t + 2 * a, false, true, false},
                 {t + 2 * a - 1, false, false, false}};
    for (const auto& k : cases) {
        RECT remaining = {0, 0, k.width, 100};
        TrackView_HScrollBarLayout(&view, &Pane(), &remaining);
        const TrackViewBarParts& b = Parts();
        EXPECT_EQ(b.cornerStart < k.width, k.corner) << k.width;
        EXPECT_EQ(b.zoomInStart < b.cornerStart, k.zoom) << k.width;
        EXPECT_EQ(b.gripStart + 6 == b.zoomOutStart, k.zoom) << k.width;
        EXPECT_EQ(b.trackStart > 0, k.arrows) << k.width;
        EXPECT_GE(b.thumbTrackLength, 1);
        EXPECT_EQ(remaining.bottom, 100 - std::max(GetSystemMetrics(SM_CYHSCROLL), 14));
    }
}

// The thumb is never narrower than 12 pixels and at the far right meets the right arrow.
TEST_F(HBar, ThumbLeastWidthAndFarRight) {
    Make();
    TrackView_SetScrollPosition(&view, 0, view.spanPixels * 10LL, 1);  // the smallest span
    Paint();
    EXPECT_GE(Parts().thumbRect.right - Parts().thumbRect.left, 12);
    TrackView_SetScrollPosition(&view, 1000 * kBar - 100 * kBar, 100 * kBar, 1);
    Paint();
    EXPECT_EQ(Parts().thumbRect.right, Parts().trackEnd);
}

// Dragging the thumb's left edge right stops at 10 ticks a pixel; the grip's 100 pixels cover
// the whole zoom range.
TEST_F(HBar, EdgeDragStopsAtTenTicksAPixelAndGripCoversTheRangeIn100Pixels) {
    Make();
    TrackView_SetScrollPosition(&view, 0, 100 * kBar, 1);
    Paint();
    const RECT thumb = Parts().thumbRect;
    Send(WM_LBUTTONDOWN, thumb.left + 1, MK_LBUTTON);
    EXPECT_EQ(view.hitCode & 0xFFFF, KWSB_THUMBLEFT);
    Send(WM_MOUSEMOVE, thumb.right + 200, MK_LBUTTON);
    Send(WM_LBUTTONUP, thumb.right + 200);
    EXPECT_EQ(view.visibleSpan, view.spanPixels * 10LL);

    ASSERT_GT(view.hscrollPane.zoomIndexMax, 0);
    const int gripX = (Parts().gripStart + Parts().zoomOutStart) / 2;
    Send(WM_LBUTTONDOWN, gripX, MK_LBUTTON);
    EXPECT_EQ(view.hitCode & 0xFFFF, KWSB_GRIP);
    const int start = view.hscrollPane.zoomIndex;
    Send(WM_MOUSEMOVE, gripX + 100, MK_LBUTTON);
    EXPECT_EQ(view.hscrollPane.zoomIndex, view.hscrollPane.zoomIndexMax);
    Send(WM_MOUSEMOVE, gripX - 100, MK_LBUTTON);
    EXPECT_EQ(view.hscrollPane.zoomIndex, 0);
    Send(WM_LBUTTONUP, gripX - 100);
    (void)start;
}

// Held zoom-in steps one index a tick on the 75 ms timer and ends by itself at index 0.
TEST_F(HBar, HeldZoomInStopsAtIndexZero) {
    Make();
    kwplat::ClockHoldForTest(TRUE);
    const int zoomIn = (Parts().zoomInStart + Parts().gripStart) / 2;
    // The pointer stays on the button for the repeat's look-up.
    POINT screen = {zoomIn, MidY()};
    ClientToScreen(hwnd, &screen);
    SetCursorPos(screen.x, screen.y);
    view.hscrollPane.zoomIndex = 3;
    Send(WM_LBUTTONDOWN, zoomIn, MK_LBUTTON);
    EXPECT_EQ(view.hscrollPane.zoomIndex, 2);
    EXPECT_EQ(GetCapture(), hwnd);
    for (int want : {1, 0}) {
        kwplat::ClockAdvanceForTest(75);
        kwtest::PumpMessages();
        EXPECT_EQ(view.hscrollPane.zoomIndex, want);
    }
    kwplat::ClockAdvanceForTest(75);
    kwtest::PumpMessages();
    EXPECT_NE(GetCapture(), hwnd);
    EXPECT_EQ(view.repeatTimerId, 0u);
    EXPECT_EQ(Parts().pressedPart, 0u);
}

// A held arrow repeats every 75 ms, pauses while the pointer is off it and shows it raised, and
// resumes when it comes back.
TEST_F(HBar, ArrowRepeatPausesOffTheArrow) {
    Make();
    TrackView_SetScrollPosition(&view, 500 * kBar, 20 * kBar, 1);
    kwplat::ClockHoldForTest(TRUE);
    const int arrow = Parts().trackStart / 2;
    POINT on = {arrow, MidY()}, off = {arrow, MidY() - 40};
    ClientToScreen(hwnd, &on);
    ClientToScreen(hwnd, &off);
    SetCursorPos(on.x, on.y);
    Send(WM_LBUTTONDOWN, arrow, MK_LBUTTON);
    const LONGLONG step = view.visibleSpan / 20;
    const LONGLONG first = view.scrollStart;
    EXPECT_EQ(first, 500 * kBar - step);
    kwplat::ClockAdvanceForTest(75);
    kwtest::PumpMessages();
    EXPECT_EQ(view.scrollStart, first - step);
    SetCursorPos(off.x, off.y);
    Send(WM_MOUSEMOVE, arrow, MK_LBUTTON);
    SendMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(arrow, MidY() - 40));
    EXPECT_EQ(Parts().pressedPart, 0u);
    kwplat::ClockAdvanceForTest(150);
    kwtest::PumpMessages();
    EXPECT_EQ(view.scrollStart, first - step);
    SetCursorPos(on.x, on.y);
    SendMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, At(arrow));
    EXPECT_EQ(Parts().pressedPart, 0x20001u);
    kwplat::ClockAdvanceForTest(75);
    kwtest::PumpMessages();
    EXPECT_EQ(view.scrollStart, first - 2 * step);
    Send(WM_LBUTTONUP, arrow);
    EXPECT_EQ(view.repeatTimerId, 0u);
}

// A double click on the thumb shows the whole extent; the next one, with nothing left to zoom
// out, shows the selection filling the span's pixels with half the right margin free.
TEST_F(HBar, ThumbDoubleClicksShowTheExtentThenTheSelection) {
    Make();
    TrackView_SetScrollPosition(&view, 100 * kBar, 10 * kBar, 1);
    TrackView_SetSelection(&view, 300 * kBar, 20 * kBar, 3);
    Paint();
    auto doubleClick = [&] {
        const int mid = (Parts().thumbRect.left + Parts().thumbRect.right) / 2;
        Send(WM_LBUTTONDOWN, mid, MK_LBUTTON);
        Send(WM_LBUTTONUP, mid);
        ASSERT_EQ(view.hitCode, 0x2000Au);
        Send(WM_LBUTTONDBLCLK, mid, MK_LBUTTON);
        Send(WM_LBUTTONUP, mid);
        Paint();
    };
    doubleClick();
    EXPECT_EQ(view.hscrollPane.zoomIndex, view.hscrollPane.zoomIndexMax);
    EXPECT_GE(view.visibleSpan, 1000 * kBar);
    doubleClick();
    const LONGLONG length = 20 * kBar;
    const LONGLONG d = std::llround(static_cast<double>(length) * (view.trackArea.pane.width - view.spanPixels) /
                                    view.spanPixels);
    EXPECT_EQ(view.visibleSpan, length);
    EXPECT_EQ(view.scrollStart, 300 * kBar - d / 2);
}

// The vertical bars: a thumb whose share is under 12 pixels is drawn 12 high, moved up in
// proportion to the content above it; the grip's 200 pixels upward cover the height range.
struct VBar : HBar {
    std::vector<LPARAM> heights;
    static VBar* current;
    static LRESULT OnHeight(TrackViewWnd*, WPARAM, LPARAM index) {
        current->heights.push_back(index);
        return 1;
    }
    TrackViewOwnerOps owner{};
    void SetUp() override {
        HBar::SetUp();
        current = this;
        view.panes[KWTV_PANE_VSCROLL]->ops = TrackView_VScrollBarOps();
        owner.onTrackScrollBar = OnHeight;
        view.owner = &owner;
    }
    TrackViewPane& VPane() { return *view.panes[KWTV_PANE_VSCROLL]; }
    const TrackViewBarParts& VParts() { return view.vscrollPane.parts; }
    int MidX() { return VPane().rect.left + VPane().width / 2; }
};
VBar* VBar::current = nullptr;

TEST_F(VBar, SmallThumbIsTwelveHighMovedUpInProportion) {
    Make();
    const struct {
        LONG pos;
    } cases[] = {{0}, {50000}, {99900}};
    for (const auto& c : cases) {
        view.vscrollPane.contentHeight = 100000;
        view.vScrollPos = c.pos;
        view.vVisibleSpan = 100;
        HDC dc = GetDC(hwnd);
        TrackView_VScrollBarDraw(&view, &VPane(), dc, nullptr);
        ReleaseDC(hwnd, dc);
        const RECT& t = VParts().thumbRect;
        EXPECT_EQ(t.bottom - t.top, 12) << c.pos;
        const unsigned l = static_cast<unsigned>(VParts().thumbTrackLength);
        const int top = VParts().trackStart + static_cast<int>((l * static_cast<unsigned long long>(c.pos) + 50000) / 100000);
        const int bottom =
            VParts().trackStart + static_cast<int>((l * static_cast<unsigned long long>(c.pos + 100) + 50000) / 100000);
        const LONG before = 100000 - 100;
        const int shift = static_cast<int>((static_cast<long long>(c.pos) * (12 - (bottom - top)) + before / 2) / before);
        EXPECT_EQ(t.top, std::max(top - shift, VParts().trackStart)) << c.pos;
        EXPECT_LE(t.bottom, VParts().trackEnd) << c.pos;
    }
}

TEST_F(VBar, GripCoversTheHeightRangeIn200PixelsUpward) {
    Make();
    view.vscrollPane.contentHeight = 100000;
    view.vVisibleSpan = 10000;
    view.vscrollPane.trackHeightIndexMax = 150;
    view.vscrollPane.trackHeightIndex = 0;
    const int gripY = (VParts().gripStart + VParts().zoomOutStart) / 2;
    ASSERT_GT(VParts().zoomOutStart, VParts().gripStart);
    TrackView_UpdateHoverAt(&view, MidX(), gripY);
    ASSERT_EQ(view.hitCode, 0x30006u);
    SendMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(MidX(), gripY));
    SendMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(MidX(), gripY - 100));
    EXPECT_EQ(view.vscrollPane.trackHeightIndex, 75);
    SendMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(MidX(), gripY - 200));
    EXPECT_EQ(view.vscrollPane.trackHeightIndex, 150);
    SendMessageA(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(MidX(), gripY + 50));
    EXPECT_EQ(view.vscrollPane.trackHeightIndex, 0);
    SendMessageA(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(MidX(), gripY + 50));
    EXPECT_EQ(heights, (std::vector<LPARAM>{75, 150, 0}));
    EXPECT_NE(GetCapture(), hwnd);
}

// The bus rows' bar takes the tracks' bar column from the bus area's top down, below its
// 6-pixel splitter strip; the tracks' bar ends there.
TEST_F(VBar, BusBarSplitsTheTracksColumnAtTheBusArea) {
    TrackViewPane& tracks = VPane();
    TrackViewPane& bus = *view.panes[KWTV_PANE_BUSVSCROLL];
    RECT remaining = {0, 0, 600, 400};
    TrackView_VScrollBarLayout(&view, &tracks, &remaining);
    for (int top : {250, 400, 0}) {
        RECT r = remaining;
        TrackView_VScrollBarLayout(&view, &tracks, &r);
        view.busAreaPane.pane.rect.top = top;
        TrackView_BusVScrollBarLayout(&view, &bus, &r);
        EXPECT_EQ(bus.rect.left, tracks.rect.left);
        EXPECT_EQ(bus.width, tracks.width);
        EXPECT_EQ(bus.rect.top, top);
        EXPECT_EQ(bus.height, 400 - top);
        EXPECT_EQ(tracks.height, top);
        if (bus.height > 6) {
            EXPECT_GE(view.busVScrollPane.parts.trackStart, top + 6);
        }
        EXPECT_LE(view.vscrollPane.parts.cornerStart, top);
    }
}

}  // namespace
