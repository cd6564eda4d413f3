// Window utilities on the headless screen: placements saved to and restored from the settings
// store (bytes as stored, defaults, minimized and off-screen records, wrong sizes), rectangles
// kept on the desktop, pop-ups at an anchor's corner, caption visibility, centring, monitors
// and the dialog control helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kernel/foundation/winutil.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/memory.h"

namespace {

// Exercises the window helpers with real windows and compares their rectangles with values
// computed from the work area and system metrics, so the expectations follow the screen size
// instead of fixing it. The placement tests share a fixture that opens a settings handle before
// each test and closes it afterwards; the others need no settings. Windows come from MakeFrame,
// and each test destroys the top window it made, which takes children and owned windows along.
// Work supplies the usable desktop area that most expected positions are measured from.
RECT Work() {
    RECT r{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcA(h, m, w, l);
}

// Makes a top-level or child window of one shared class. The class is registered on the first call
// only, since registering the same name twice in a process fails.
HWND MakeFrame(int x, int y, int w, int h, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE, HWND parent = nullptr) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = "WinUtilFrame";
        EXPECT_NE(KwRegisterClass(&wc), 0);
        registered = true;
    }
    return CreateWindowExA(0, "WinUtilFrame", "frame", style, x, y, w, h, parent, nullptr, nullptr, nullptr);
}

// Gives each placement test an open settings handle. The record numbers passed to the calls (7 to
// 10 and 99) keep the records of the tests apart.
class Placement : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, KwMetric_Open(&settings, "WinUtilTest", 0x10000, "Windows")); }
    void TearDown() override { KwMetric_Close(settings); }
    HKWMETRIC settings = nullptr;
};

TEST_F(Placement, SavedPlacementRestoresTheWindow) {
    HWND w = MakeFrame(120, 90, 400, 300);
    ASSERT_NE(w, nullptr);
    // Mode 0 saves the placement under record 7; modes 1 and 2 below restore it.
    ASSERT_EQ(KwWindowPlacement(w, settings, 7, 0), S_OK);
    // Stored field by field: 44 bytes, little-endian.
    BYTE raw[64] = {};
    ASSERT_EQ(KwGetMetricBinary(settings, 7, raw, sizeof raw), 44u);
    // Reads the 32-bit field number i from its four bytes, lowest byte first, so the check does
    // not depend on the byte order or struct layout of the machine. Field 0 is the length, field 2
    // the show command and fields 7 to 10 the normal rectangle.
    auto at = [&](int i) {
        return static_cast<int32_t>(raw[4 * i] | raw[4 * i + 1] << 8 | raw[4 * i + 2] << 16 |
                                    static_cast<uint32_t>(raw[4 * i + 3]) << 24);
    };
    EXPECT_EQ(at(0), 44);
    EXPECT_EQ(at(2), SW_SHOWNORMAL);
    EXPECT_EQ(at(7), 120);
    EXPECT_EQ(at(8), 90);
    // The rectangle is stored as edges, not as a size: 120 + 400 = 520 and 90 + 300 = 390.
    EXPECT_EQ(at(9), 520);
    EXPECT_EQ(at(10), 390);

    // The window is moved away first, so that finding it at the old place proves the restore.
    MoveWindow(w, 10, 10, 200, 150, TRUE);
    EXPECT_EQ(KwWindowPlacement(w, settings, 7, 1), 0);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(r.right, 520);
    EXPECT_EQ(r.bottom, 390);

    // Mode 2 with a stored record: restored too, result 0.
    MoveWindow(w, 10, 10, 200, 150, TRUE);
    EXPECT_EQ(KwWindowPlacement(w, settings, 7, 2), 0);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 120);
    // A mode outside 0 to 2 is refused with E_FAIL.
    EXPECT_EQ(KwWindowPlacement(w, settings, 7, 3), E_FAIL);
    DestroyWindow(w);
}

TEST_F(Placement, MinimizedOffscreenAndDamagedRecords) {
    HWND w = MakeFrame(50, 60, 300, 200);
    // Stored: a minimized window with its normal rectangle far off the screen.
    ASSERT_EQ(KwWindowPlacement(w, settings, 8, 0), S_OK);
    BYTE raw[44];
    KwGetMetricBinary(settings, 8, raw, sizeof raw);
    // The values replace the record from the show command on: two pairs of points, then a normal
    // rectangle of 300 by 200 at (5000, 4000). The length and flags in the first 8 bytes stay as
    // saved.
    const int32_t fields[] = {SW_SHOWMINIMIZED, 0, 0, 0, 0, 5000, 4000, 5300, 4200};
    for (int i = 0; i < 9; ++i) {
        uint32_t v = static_cast<uint32_t>(fields[i]);
        for (int b = 0; b < 4; ++b) raw[8 + 4 * i + b] = static_cast<BYTE>(v >> (8 * b));
    }
    ASSERT_EQ(KwSetMetricBinary(settings, 8, raw, sizeof raw), S_OK);
    EXPECT_EQ(KwWindowPlacement(w, settings, 8, 1), 0);
    // A window saved as minimized comes back in its normal state, so that the user can see it.
    EXPECT_FALSE(IsIconic(w));
    RECT r;
    GetWindowRect(w, &r);
    const RECT work = Work();
    EXPECT_EQ(r.right, work.right);  // moved back onto the desktop, size kept
    EXPECT_EQ(r.bottom, work.bottom);
    EXPECT_EQ(r.right - r.left, 300);

    // A stored value of the wrong size is never applied.
    MoveWindow(w, 50, 60, 300, 200, TRUE);
    ASSERT_EQ(KwSetMetricBinary(settings, 9, raw, 40), S_OK);
    // With 40 bytes instead of 44 the call returns 1 and leaves the window where it was.
    EXPECT_EQ(KwWindowPlacement(w, settings, 9, 1), 1);
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(KwWindowPlacement(w, settings, 10, 1), 1);  // nothing stored
    DestroyWindow(w);
}

TEST_F(Placement, DefaultRecordInsetsTheWorkAreaBySixteenths) {
    WINDOWPLACEMENT wp{};
    // With no record stored, the result is 1 and the structure is filled with a default.
    EXPECT_EQ(KwLoadWindowPlacement(settings, 99, 2, &wp), 1);
    const RECT work = Work();
    // On a work area 1024 wide, a sixteenth is 64 pixels, taken off the left and the right side
    // alike.
    const LONG dx = (work.right - work.left) / 16, dy = (work.bottom - work.top) / 16;
    EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
    EXPECT_EQ(wp.ptMinPosition.x, -1);
    EXPECT_EQ(wp.ptMaxPosition.y, -1);
    EXPECT_EQ(wp.rcNormalPosition.left, work.left + dx);
    EXPECT_EQ(wp.rcNormalPosition.top, work.top + dy);
    EXPECT_EQ(wp.rcNormalPosition.right, work.right - dx);
    EXPECT_EQ(wp.rcNormalPosition.bottom, work.bottom - dy);
    EXPECT_EQ(KwLoadWindowPlacement(settings, 99, 1, &wp), 1);
}

// Each case gives a rectangle, a margin used in both directions and the expected result. In the
// first, a rectangle 100 wide at -50 moves right by 60 to start at the margin of 10; the fifth
// already lies inside and stays as it is.
TEST(WinUtil, RectanglesAreMovedOntoTheDesktopNeverResized) {
    const RECT work = Work();
    struct Case {
        RECT in;
        int margin;
        RECT out;
    } cases[] = {
        {{-50, 100, 50, 200}, 10, {10, 100, 110, 200}},
        {{work.right - 20, 100, work.right + 80, 200}, 10, {work.right - 110, 100, work.right - 10, 200}},
        {{100, -30, 200, 20}, 5, {100, 5, 200, 55}},
        {{100, work.bottom, 200, work.bottom + 40}, 0, {100, work.bottom - 40, 200, work.bottom}},
        {{300, 300, 400, 400}, 10, {300, 300, 400, 400}},
        // Wider than the desktop: at the left margin.
        {{100, 0, 100 + work.right + 50, 40}, 10, {10, 10, 10 + work.right + 50, 50}},
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        KwForceRectOntoDesktop(&r, c.margin, c.margin);
        EXPECT_TRUE(EqualRect(&r, &c.out)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(WinUtil, PopupsOpenTowardsTheMiddleOfTheScreen) {
    const RECT work = Work();
    // The anchor lies in the lower right part of the screen, so the pop-up opens up and to the
    // left: its lower right corner meets the anchor's upper left corner.
    RECT anchor{work.right - 200, work.bottom - 100, work.right - 150, work.bottom - 80};  // lower right
    RECT popup{0, 0, 120, 60};
    KwForcePopupRectOntoDesktop(&popup, &anchor, 4, 4);
    EXPECT_EQ(popup.right, anchor.left);
    EXPECT_EQ(popup.bottom, anchor.top);
    EXPECT_EQ(popup.right - popup.left, 120);

    RECT upperLeft{100, 100, 150, 120};
    popup = RECT{0, 0, 120, 60};
    KwForcePopupRectOntoDesktop(&popup, &upperLeft, 4, 4);
    // For an anchor in the upper left part it is the other way round: the pop-up starts at the
    // anchor's lower right corner, (150, 120).
    EXPECT_EQ(popup.left, 150);
    EXPECT_EQ(popup.top, 120);

    // Taller than the space above the anchor: moved down to the vertical margin.
    popup = RECT{0, 0, 120, work.bottom};
    KwForcePopupRectOntoDesktop(&popup, &anchor, 4, 7);
    // Ending at the anchor's top would put the start of the pop-up above the screen. Only the
    // vertical position is corrected; the right edge still touches the anchor.
    EXPECT_EQ(popup.top, work.top + 7);
    EXPECT_EQ(popup.right, anchor.left);
}

TEST(WinUtil, CaptionVisibilityAndMonitors) {
    const RECT work = Work();
    RECT on{100, 100, 500, 400}, off{5000, 100, 5400, 400}, sliver{work.right - 2, 100, work.right + 400, 400};
    EXPECT_TRUE(KwIsWindowCaptionVisible(&on));
    EXPECT_FALSE(KwIsWindowCaptionVisible(&off));
    EXPECT_FALSE(KwIsWindowCaptionVisible(&sliver));  // 2 pixels are not enough

    MONITORINFOEXA info{};
    // The size has to be set before the call, because it tells that the longer structure with room
    // for the device name was passed.
    info.cbSize = sizeof info;
    HMONITOR m = KwMonitor_MonitorFromRect(&on, MONITOR_DEFAULTTONULL);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(KwMonitor_GetMonitorInfo(m, reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_STREQ(info.szDevice, "DISPLAY");
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    EXPECT_EQ(info.rcMonitor.right, GetSystemMetrics(SM_CXSCREEN));
    // A rectangle on no monitor gives null or the primary monitor, depending on the default the
    // caller asks for.
    EXPECT_EQ(KwMonitor_MonitorFromRect(&off, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(KwMonitor_MonitorFromRect(&off, MONITOR_DEFAULTTOPRIMARY), m);
    EXPECT_TRUE(KwMonitor_IsPointOnScreen(POINT{10, 10}));
    EXPECT_FALSE(KwMonitor_IsPointOnScreen(POINT{-10, 10}));

    RECT big{300, 200, 300 + work.right + 100, 200 + work.bottom + 100};
    EXPECT_TRUE(KwMonitor_ClipRectToMonitor(nullptr, &big, TRUE));
    // A rectangle larger than the monitor is aligned at the upper left and keeps its size.
    EXPECT_EQ(big.left, work.left);
    EXPECT_EQ(big.top, work.top);
    EXPECT_EQ(big.right - big.left, work.right + 100);
    RECT small{-40, 700, 60, 900};
    KwMonitor_ClipRectToMonitor(nullptr, &small, TRUE);
    // One that fits is moved by the smallest amount: to the right until its left edge is 0, and up
    // until its bottom meets the work area.
    EXPECT_EQ(small.left, 0);
    EXPECT_EQ(small.bottom, work.bottom);
}

TEST(WinUtil, CentringOnTheScreenTheParentAndAPoint) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    HWND w = MakeFrame(0, 0, 200, 100);
    ASSERT_TRUE(KwWndCenter(w, nullptr, POINT{}, 0));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, (cx - 200) / 2);
    EXPECT_EQ(r.top, (cy - 100) / 2);
    KwWndCenter(w, nullptr, POINT{}, 1);  // a third down
    GetWindowRect(w, &r);
    // Both the screen height and the window height are divided by 3: on a screen 768 high the top
    // is 256 - 33 = 223.
    EXPECT_EQ(r.top, cy / 3 - 100 / 3);
    KwWndCenter(w, nullptr, POINT{400, 300}, 3);
    GetWindowRect(w, &r);
    // Mode 3 puts the middle of the window on the given point: 400 - 200 / 2 = 300 and 300 - 100 /
    // 2 = 250.
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 250);

    // A child centred in its parent's client area, in the parent's coordinates.
    HWND parent = MakeFrame(100, 100, 500, 400);
    HWND child = MakeFrame(0, 0, 100, 50, WS_CHILD | WS_VISIBLE, parent);
    // No parent is passed, so the helper has to find it from the child itself.
    ASSERT_TRUE(KwWndCenter(child, nullptr, POINT{}, 0x8000 | 0x1000));
    RECT pc;
    GetClientRect(parent, &pc);
    GetWindowRect(child, &r);
    POINT tl{r.left, r.top};
    // GetWindowRect answers in screen coordinates, so the corner is converted before it is
    // compared with the parent's client area.
    ScreenToClient(parent, &tl);
    EXPECT_EQ(tl.x, (pc.right - 100) / 2);
    EXPECT_EQ(tl.y, (pc.bottom - 50) / 2);
    // A minimized parent: the screen instead.
    ShowWindow(parent, SW_MINIMIZE);
    HWND owned = MakeFrame(0, 0, 100, 50, WS_CHILD, parent);
    KwWndCenter(owned, nullptr, POINT{}, 0x8000);
    GetWindowRect(owned, &r);
    EXPECT_EQ(r.right - r.left, 100);
    DestroyWindow(parent);
    // A hidden owner: across the screen, as if there were none.
    HWND hidden = MakeFrame(10, 10, 200, 100, WS_OVERLAPPEDWINDOW);
    // For a pop-up window the last argument is its owner, not a parent, and the owner was created
    // without WS_VISIBLE.
    HWND popup = MakeFrame(0, 0, 100, 50, WS_POPUP, hidden);
    KwWndCenter(popup, nullptr, POINT{}, 0x8000);
    GetWindowRect(popup, &r);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 100) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 50) / 2);
    DestroyWindow(hidden);

    RECT real;
    HWND scrolled = MakeFrame(0, 0, 300, 200, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL);
    GetClientRect(scrolled, &r);
    ASSERT_TRUE(KwGetRealClientRect(scrolled, &real));
    // The real client rectangle includes the strips taken by the scroll bars, which GetClientRect
    // leaves out.
    EXPECT_EQ(real.right, r.right + GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(real.bottom, r.bottom + GetSystemMetrics(SM_CYHSCROLL));
    DestroyWindow(scrolled);
    DestroyWindow(w);
}

TEST(WinUtil, DialogControlHelpers) {
    HWND dlg = MakeFrame(50, 50, 400, 300, WS_POPUP | WS_VISIBLE);
    // For a child window the menu argument carries the control ID, hence the cast from a number to
    // HMENU.
    auto button = [&](int id, int x, DWORD style) {
        return CreateWindowExA(0, "Button", "b", WS_CHILD | WS_VISIBLE | style, x, 10, 60, 20, dlg,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    };
    button(11, 10, BS_AUTORADIOBUTTON);
    button(12, 80, BS_AUTORADIOBUTTON);
    button(13, 150, BS_AUTORADIOBUTTON);
    // With no button checked, the caller's default of 99 comes back.
    EXPECT_EQ(KwDlgWhichRadioButton(dlg, 11, 13, 99), 99);
    CheckDlgButton(dlg, 12, BST_CHECKED);
    EXPECT_EQ(KwDlgWhichRadioButton(dlg, 11, 13, 99), 12);
    EXPECT_EQ(KwDlgWhichRadioButton(dlg, 13, 11, 99), 99);  // first above last

    RECT r;
    // A control can be named by its ID or, as further down, by its window handle with an ID of 0.
    ASSERT_TRUE(KwDlgGetControlRect(dlg, nullptr, 11, &r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_TRUE(KwDlgDeltaControlMove(dlg, 11, 5, 7));
    EXPECT_TRUE(KwDlgDeltaControlSize(dlg, 11, 10, 2));
    KwDlgGetControlRect(dlg, GetDlgItem(dlg, 11), 0, &r);
    // The move adds to the position, 10 + 5 and 10 + 7; the size change adds to the width and
    // height, 60 + 10 and 20 + 2, and leaves the corner in place.
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 17);
    EXPECT_EQ(r.right - r.left, 70);
    EXPECT_EQ(r.bottom - r.top, 22);
    EXPECT_FALSE(KwDlgDeltaControlMove(dlg, 77, 1, 1));
    EXPECT_FALSE(KwDlgGetControlRect(dlg, nullptr, 77, &r));
    // For an unknown control the rectangle is emptied, so values from the earlier call do not
    // survive.
    EXPECT_TRUE(IsRectEmpty(&r));
    // Button 11 now covers 15 to 85 across and 17 to 39 down, so (20, 20) lies inside and (5, 5)
    // outside.
    EXPECT_TRUE(KwIsMouseInControl(dlg, 11, 20, 20, TRUE));
    EXPECT_FALSE(KwIsMouseInControl(dlg, 11, 5, 5, TRUE));

    const int ids[] = {12, 13};
    KwDlgEnableControls(dlg, ids, 2, FALSE);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 13)));
    KwDlgShowControls(dlg, ids, 2, FALSE);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, 12)));
    KwDlgShowControls(dlg, ids, 0, TRUE);  // a count of 0 does nothing
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg, 12)));
    EXPECT_FALSE(KwDlgUndropComboBox(0));
    DestroyWindow(dlg);
}

TEST(WinUtil, ToolbarSizeCountsVisibleButtons) {
    HWND frame = MakeFrame(10, 10, 400, 200);
    HWND tb = KwCreateToolbarEmpty(nullptr, frame, WS_CHILD | WS_VISIBLE, 55);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(GetDlgCtrlID(tb), 55);
    // Starts with 9 so that the zeros below prove that the helper wrote both values for a toolbar
    // without buttons.
    SIZE size{9, 9};
    ASSERT_TRUE(KwGetToolbarSize(tb, &size));
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
    TBBUTTON buttons[3] = {};
    for (int i = 0; i < 3; ++i) {
        buttons[i].iBitmap = i;
        buttons[i].idCommand = 100 + i;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].iString = -1;
    }
    // The middle button is hidden and must add nothing to the width.
    buttons[1].fsState |= TBSTATE_HIDDEN;
    SendMessageA(tb, TB_ADDBUTTONSA, 3, reinterpret_cast<LPARAM>(buttons));
    RECT a{}, c{};
    SendMessageA(tb, TB_GETRECT, 100, reinterpret_cast<LPARAM>(&a));
    SendMessageA(tb, TB_GETRECT, 102, reinterpret_cast<LPARAM>(&c));
    ASSERT_TRUE(KwGetToolbarSize(tb, &size));
    EXPECT_GT(size.cx, 0);
    // The width is the sum of the two visible buttons, the height that of the taller one.
    // TB_GETRECT takes the command IDs 100 and 102, not positions.
    EXPECT_EQ(size.cx, (a.right - a.left) + (c.right - c.left));
    EXPECT_EQ(size.cy, std::max(a.bottom - a.top, c.bottom - c.top));
    DestroyWindow(frame);
}

TEST(WinUtil, CopiesOfGlobalMemoryAndClasses) {
    // Five bytes: four letters and the terminating zero.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 5);
    std::memcpy(GlobalLock(h), "abcd", 5);
    GlobalUnlock(h);
    HGLOBAL copy = KwCopyHandle(h);
    // The copy is a block of its own, so both handles are freed separately.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GlobalSize(copy), 5u);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(copy)), "abcd");
    GlobalUnlock(copy);
    GlobalFree(copy);
    GlobalFree(h);
    EXPECT_FALSE(KwUnregisterClass(nullptr, nullptr));
    EXPECT_FALSE(KwUnregisterClass("NoSuchClassHere", nullptr));
    EXPECT_EQ(KwActivatePrevAppInstance("NoSuchClassHere"), nullptr);
}

}  // namespace
