// Mouse-wheel routing: pass-to-hover and when it refuses, wheel notches as scroll-bar messages,
// the control under a passed-up message, the mouse driver's exception entry, the region of a
// mark's opaque pixels, and managed auto-scroll: the shaped origin mark that holds focus and
// capture, speeds by distance, direction cursors, what ends it, defaults for zero parameters
// and a picture of the mark ($KW_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/controls/kwwheel.h"
#include "kernel/controls/tests/ctlhost.h"
#include "kernel/foundation/langres.h"
#include "platform/controls.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// Scroll and wheel messages a test window received: message, wParam.
std::vector<std::pair<UINT, WPARAM>> g_got;
// Scroll and wheel messages are recorded and go no further. DefWindowProc would pass an unhandled
// wheel message up to the parent, and a test could then count it twice.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_VSCROLL || msg == WM_HSCROLL || msg == WM_MOUSEWHEEL) {
        g_got.emplace_back(msg, wParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Creates a visible popup, so x and y are screen coordinates and, without a border style, the
// client area starts right there. Pumping lets the creation messages drain before a test begins to
// record.
HWND MakeWindow(int x, int y, int w, int h, DWORD style = 0) {
    WNDCLASSA wc{};
    // The class stays registered for the life of the process, so it is registered by the first
    // call and found by the later ones.
    if (!GetClassInfoA(nullptr, "WheelTestWindow", &wc)) {
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = "WheelTestWindow";
        // Windows takes a system colour plus one as a brush handle, so that colour 0 is not
        // mistaken for no brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(UINT_PTR(COLOR_WINDOW + 1));
        RegisterClassA(&wc);
    }
    HWND hwnd = CreateWindowExA(0, "WheelTestWindow", "", WS_POPUP | WS_VISIBLE | style, x, y, w, h, nullptr, nullptr,
                                nullptr, nullptr);
    kwtest::PumpMessages();
    return hwnd;
}

// Packs a screen point as a wheel message's lParam; the casts keep negative coordinates intact in
// 16 bits.
LPARAM ScreenPoint(int x, int y) { return MAKELPARAM(WORD(SHORT(x)), WORD(SHORT(y))); }

TEST(Wheel, PassToHoverHandsTheWheelToTheWindowUnderThePointerOnly) {
    HWND focus = MakeWindow(10, 10, 200, 200);
    // The windows cover x from 10 to 210 and from 300 to 500. The point (400, 100) is therefore
    // over other, (100, 100) over focus and (700, 500) over neither.
    HWND other = MakeWindow(300, 10, 200, 200);
    const struct {
        const char* what;
        DWORD setting;
        LPARAM at;
        // The high word is the wheel delta, here one notch of 120. KWWHEEL_PASSED is or-ed into
        // the same value to mark a message already handed on.
        WPARAM wParam;
        bool capture;
        bool focused;
        bool passed;
    } cases[] = {
        {"over another window of the program", 1, ScreenPoint(400, 100), WPARAM(120) << 16, false, true, true},
        {"over the focus window itself", 1, ScreenPoint(100, 100), WPARAM(120) << 16, false, true, false},
        {"over no window", 1, ScreenPoint(700, 500), WPARAM(120) << 16, false, true, false},
        {"passed already", 1, ScreenPoint(400, 100), (WPARAM(120) << 16) | KWWHEEL_PASSED, false, true, false},
        {"while a window holds the capture", 1, ScreenPoint(400, 100), WPARAM(120) << 16, true, true, false},
        {"from a window without the focus", 1, ScreenPoint(400, 100), WPARAM(120) << 16, false, false, false},
        {"with the setting off", 0, ScreenPoint(400, 100), WPARAM(120) << 16, false, true, false},
    };
    for (const auto& c : cases) {
        KwWheel_UpdatePrefs(c.setting);
        // The unfocused row gives the focus to the other window, so the window passed to the call
        // is no longer the one that has it.
        SetFocus(c.focused ? focus : other);
        if (c.capture) SetCapture(focus);
        g_got.clear();
        EXPECT_EQ(KwWheel_PassToHover(focus, c.wParam, c.at), c.passed ? TRUE : FALSE) << c.what;
        if (c.passed) {
            ASSERT_EQ(g_got.size(), 1u) << c.what;
            // The receiver gets the same wParam plus the mark. A marked message is refused by the
            // "passed already" row, so two windows can't hand it back and forth.
            EXPECT_EQ(g_got[0].second, c.wParam | KWWHEEL_PASSED) << c.what;
        } else {
            EXPECT_TRUE(g_got.empty()) << c.what;
        }
        // The capture is given up before the next row, where it would make every call refuse.
        if (c.capture) ReleaseCapture();
    }
    KwWheel_UpdatePrefs(1);
    DestroyWindow(focus);
    DestroyWindow(other);
}

TEST(Wheel, TheControlUnderAPassedUpMessage) {
    HWND parent = MakeWindow(10, 10, 200, 200);
    // For a child window the menu argument is its id, 42. The child covers screen 30 to 80 both
    // ways, which contains the point (40, 40).
    HWND child = CreateWindowExA(0, "WheelTestWindow", "", WS_CHILD | WS_VISIBLE, 20, 20, 50, 50, parent,
                                 HMENU(UINT_PTR(42)), nullptr, nullptr);
    int id = 0;
    // Without the KWWHEEL_FROMCHILD flag the message was not passed up, so no control is looked
    // for even though one lies under the point.
    EXPECT_EQ(KwWheel_GetControlWindow(0, ScreenPoint(40, 40), &id), nullptr);
    EXPECT_EQ(KwWheel_GetControlWindow(KWWHEEL_FROMCHILD, ScreenPoint(40, 40), &id), child);
    EXPECT_EQ(id, 42);
    // The id pointer is optional.
    EXPECT_EQ(KwWheel_GetControlWindow(KWWHEEL_FROMCHILD, ScreenPoint(40, 40), nullptr), child);
    DestroyWindow(parent);
}

TEST(Wheel, NotchesBecomeScrollBarMessages) {
    constexpr int kDefault = KWWHEEL_DEFAULT;
    const struct {
        const char* what;
        bool vertical, horizontal, emptyRange, shift;
        UINT lines;
        // Bar 1 is horizontal and 2 vertical; direction 1 goes up or left and 2 down or right.
        // KWWHEEL_DEFAULT leaves the bar to be chosen from the window's styles and Shift, and the
        // count to the system setting.
        int bar, direction, count;
        UINT message;
        WPARAM code;
        size_t sent;
    } cases[] = {
        {"both bars: vertical by the system's lines", true, true, false, false, 4, kDefault, 1, kDefault, WM_VSCROLL,
         SB_LINEUP, 4},
        {"both bars with Shift: horizontal by one line", true, true, false, true, 4, kDefault, 1, kDefault, WM_HSCROLL,
         SB_LINEUP, 1},
        {"only the horizontal bar", false, true, false, false, 4, kDefault, 2, kDefault, WM_HSCROLL, SB_LINEDOWN, 1},
        {"an empty range", true, true, true, false, 4, kDefault, 1, kDefault, 0, 0, 0},
        {"no bars", false, false, false, false, 4, kDefault, 1, kDefault, 0, 0, 0},
        {"a setting of 0 lines scrolls 3", true, false, false, false, 0, kDefault, 2, kDefault, WM_VSCROLL, SB_LINEDOWN,
         3},
        {"the page setting scrolls a page", true, false, false, false, WHEEL_PAGESCROLL, kDefault, 2, kDefault,
         WM_VSCROLL, SB_PAGEDOWN, 1},
        {"an explicit 12 scrolls 5", true, false, false, false, 3, 2, 1, 12, WM_VSCROLL, SB_LINEUP, 5},
        {"bar 1 is horizontal", true, false, false, false, 3, 1, 2, 2, WM_HSCROLL, SB_LINEDOWN, 2},
        {"a count of 0 does nothing", true, false, false, false, 3, 2, 1, 0, 0, 0, 0},
    };
    std::vector<HWND> windows;  // kept alive: the lines are cached per window
    for (const auto& c : cases) {
        HWND w = MakeWindow(10, 10, 100, 100, (c.vertical ? WS_VSCROLL : 0) | (c.horizontal ? WS_HSCROLL : 0));
        windows.push_back(w);
        // A bar the window lacks gets no range, since setting one would add the bar and change
        // what the row tests. A range from 0 to 0 leaves nothing to scroll.
        if (c.vertical) SetScrollRange(w, SB_VERT, 0, c.emptyRange ? 0 : 100, FALSE);
        if (c.horizontal) SetScrollRange(w, SB_HORZ, 0, c.emptyRange ? 0 : 100, FALSE);
        // Set before the window scrolls for the first time. As the lines are cached by window,
        // each row uses a new window and keeps the old ones, so a recycled handle can't bring back
        // another row's count.
        SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, c.lines, nullptr, 0);
        SetFocus(w);
        // The injected key counts only once its message has been pumped. It is released right
        // after the call, so Shift does not reach the next row.
        if (c.shift) kwplat::WinInjectKey(VK_SHIFT, true, 0);
        kwtest::PumpMessages();
        g_got.clear();
        KwWheel_ScrollWindow(w, c.bar, c.direction, c.count);
        if (c.shift) kwplat::WinInjectKey(VK_SHIFT, false, 0);
        kwtest::PumpMessages();
        // The count is checked first and then each message: a page setting gives a single page
        // message, while an explicit 12 is held to 5 line messages.
        ASSERT_EQ(g_got.size(), c.sent) << c.what;
        for (const auto& [message, code] : g_got) {
            EXPECT_EQ(message, c.message) << c.what;
            EXPECT_EQ(code, c.code) << c.what;
        }
    }
    // The line count is a system-wide setting, so it is put back to 3 for the tests that follow.
    SystemParametersInfoA(SPI_SETWHEELSCROLLLINES, 3, nullptr, 0);
    for (HWND w : windows) DestroyWindow(w);
}

// ---- the exception entry ----

constexpr char kExceptions[] = "Control Panel\\Microsoft Input Devices\\Mouse\\Exceptions";

// Cuts the path down to the file name. If there is no separator, find_last_of gives npos, adding
// one wraps to 0 and the whole string is kept.
std::string ProgramName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p = path;
    return p.substr(p.find_last_of("/\\") + 1);
}

// Creating the numbered key also creates the missing keys above it. The name is stored without its
// terminating zero.
void AddEntry(int number, const std::string& file) {
    HKEY key = nullptr;
    const std::string sub = std::string(kExceptions) + "\\" + std::to_string(number);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegSetValueExA(key, "Filename", 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()), DWORD(file.size()));
    RegCloseKey(key);
}

// Lists the names of the numbered entries. A missing Exceptions key counts as an empty list.
std::vector<std::string> Entries() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kExceptions, 0, KEY_READ, &key) != 0) return names;
    for (DWORD i = 0;; ++i) {
        char name[64] = {};
        // The call replaces size with the length it found, so it is reset for each entry;
        // otherwise a longer name after a short one would fail and end the loop early.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

// Returns the raw bytes of a value, so the same helper serves strings and numbers. A stored
// terminating zero would be part of the result and break a comparison with plain text.
std::string Value(int number, const char* name, DWORD* type) {
    HKEY key = nullptr;
    const std::string sub = std::string(kExceptions) + "\\" + std::to_string(number);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &key) != 0) return "(none)";
    char data[300] = {};
    DWORD size = sizeof data - 1;
    RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    return std::string(data, size);
}

TEST(Wheel, TheProgramIsEnteredOnceAfterTheLargestNumberBelow2000) {
    // An empty list starts at 1001; a second call finds the entry and writes nothing.
    EXPECT_EQ(KwWheel_Initialize(nullptr, 1), 0);
    DWORD type = 0;
    EXPECT_EQ(Value(1001, "Filename", &type), ProgramName());
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(Value(1001, "Description", &type), "Vantorel Application");
    // The value is read into a variable first, because the call is what fills type for the check
    // after it.
    const std::string version = Value(1001, "Version", &type);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    // The version is a DWORD of 0xFFFFFFFF, seen here as four bytes of FF.
    EXPECT_EQ(version, std::string(4, '\xFF'));
    EXPECT_EQ(KwWheel_ExcludeIntelliPointScrolling(), 0);
    EXPECT_EQ(Entries(), std::vector<std::string>{"1001"});

    // Other programs at 1001 and 1003, and an entry out of range: the program becomes 1004.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kExceptions) + "\\1001").c_str()), 0);
    AddEntry(1001, "other.exe");
    AddEntry(1003, "another.exe");
    AddEntry(2500, "ignored.exe");
    EXPECT_EQ(KwWheel_ExcludeIntelliPointScrolling(), 0);
    // The largest number below 2000 is 1003, so the new entry is 1004. The gap at 1002 is not
    // filled, and 2500 does not count. With the three added entries that makes four.
    EXPECT_EQ(Value(1004, "Filename", &type), ProgramName());
    EXPECT_EQ(Entries().size(), 4u);
}

// ---- the mark's shape ----

TEST(Wheel, RegionOfABitmapsOpaquePixels) {
    HDC screen = GetDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(screen, 8, 6);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bm);
    // The block is 3 by 2 pixels inside the picture, and the dot is the single pixel in the last
    // column and row, where a scan that stops too soon would miss it.
    const RECT all{0, 0, 8, 6}, block{2, 1, 5, 3}, dot{7, 5, 8, 6};
    HBRUSH key = CreateSolidBrush(RGB(255, 0, 255));
    FillRect(mem, &all, key);
    FillRect(mem, &block, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    FillRect(mem, &dot, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // A bitmap can be selected into only one device context at a time, so it is taken out before
    // the function under test needs it.
    SelectObject(mem, old);
    EXPECT_EQ(kwwheel::RegionFromBitmap(bm, RGB(255, 0, 255)), nullptr);  // no dimension recorded
    SetBitmapDimensionEx(bm, 8, 6, nullptr);
    // A key colour of 0 is refused even though the picture has black pixels.
    EXPECT_EQ(kwwheel::RegionFromBitmap(bm, 0), nullptr);
    HRGN shape = kwwheel::RegionFromBitmap(bm, RGB(255, 0, 255));
    ASSERT_NE(shape, nullptr);
    // Regions and FillRect both leave out the right and bottom edges, so the same rectangles
    // describe the painted pixels and the expected shape.
    HRGN expect = CreateRectRgnIndirect(&block);
    HRGN d = CreateRectRgnIndirect(&dot);
    CombineRgn(expect, expect, d, RGN_OR);
    EXPECT_TRUE(EqualRgn(shape, expect));
    // A picture without the key colour has no region.
    SelectObject(mem, bm);
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(mem, old);
    EXPECT_EQ(kwwheel::RegionFromBitmap(bm, RGB(255, 0, 255)), nullptr);
    // The bitmap is out of the device context by now, so it can be deleted; the casts give the
    // list a single element type.
    for (HGDIOBJ o : {HGDIOBJ(shape), HGDIOBJ(expect), HGDIOBJ(d), HGDIOBJ(key), HGDIOBJ(bm)}) DeleteObject(o);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

// ---- auto-scroll ----

struct Scrolled {
    HWND window;
    POINT origin{100, 100};  // client coordinates of the start
    Scrolled(DWORD bars) {
        window = MakeWindow(100, 50, 300, 260, bars);
        // A range given to a bar the window lacks would add that bar.
        if (bars & WS_VSCROLL) SetScrollRange(window, SB_VERT, 0, 100, FALSE);
        if (bars & WS_HSCROLL) SetScrollRange(window, SB_HORZ, 0, 100, FALSE);
        SetFocus(window);
        kwtest::PumpMessages();
    }
    ~Scrolled() { DestroyWindow(window); }
    // Everything not set here is zero. KWWHEEL_DEFAULT asks AutoScrollInit to fill in its own
    // value; for halfSize that is 16.
    tKWAUTOSCROLL Record() const {
        tKWAUTOSCROLL r{};
        r.window = window;
        r.instance = GetModuleHandleA(nullptr);
        r.x = origin.x;
        r.y = origin.y;
        r.managed = 1;
        r.halfSize = r.period = r.pixelsPerStep = r.horizontalDivider = KWWHEEL_DEFAULT;
        return r;
    }
    // Puts the pointer at client (x, y) relative to the origin.
    void Pointer(int dx, int dy) const {
        POINT p{origin.x + dx, origin.y + dy};
        ClientToScreen(window, &p);
        SetCursorPos(p.x, p.y);
    }
    // Sends the timer message straight to the mark instead of waiting out a period, and returns
    // how many scroll messages that one tick caused. The mark must exist. g_got then holds this
    // tick's messages only.
    size_t Tick(tKWAUTOSCROLL& r) {
        g_got.clear();
        SendMessageA(r.markWindow, WM_TIMER, KWWHEEL_DEFAULT, 0);
        return g_got.size();
    }
};

TEST(AutoScroll, TheShapedMarkHoldsFocusAndCaptureAndTheDistanceSetsTheSpeed) {
    SetCursorPos(0, 0);
    Scrolled s(WS_VSCROLL);
    tKWAUTOSCROLL r = s.Record();
    ASSERT_TRUE(KwWheel_AutoScrollInit(&r));
    EXPECT_TRUE(r.vertical);
    EXPECT_FALSE(r.horizontal);
    // The origin rectangle reaches 16 pixels either way from the start at 100: from 84 to 116.
    EXPECT_EQ(r.origin.left, 84);
    EXPECT_EQ(r.origin.bottom, 116);
    ASSERT_TRUE(IsWindow(r.markWindow));
    EXPECT_TRUE(IsWindowVisible(r.markWindow));
    EXPECT_NE(GetWindowLongA(r.markWindow, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(GetCapture(), r.markWindow);
    EXPECT_EQ(GetFocus(), r.markWindow);
    EXPECT_TRUE(KwWheel_AutoScrollInProgress(&r));
    // The mark is its cursor's shape: its middle takes the mouse, its corner does not.
    POINT centre = s.origin;
    ClientToScreen(s.window, &centre);
    EXPECT_EQ(WindowFromPoint(centre), r.markWindow);
    // This point is inside the mark's 32-pixel square but outside its shape, so the window below
    // gets the mouse.
    EXPECT_EQ(WindowFromPoint(POINT{centre.x - 15, centre.y - 15}), s.window);
    kwtest::SaveScreenPng(ctltest::ShotPath("autoscroll_mark.png"));

    // The distance counts from the edge of the zone. At 16 pixels nothing scrolls, 17 already
    // gives one line, and 200 gives five. The sign of dy picks the direction.
    const struct {
        int dy;
        size_t lines;
        WPARAM code;
    } speeds[] = {{0, 0, 0}, {30, 1, SB_LINEDOWN}, {-30, 1, SB_LINEUP}, {200, 5, SB_LINEDOWN}, {16, 0, 0},
                  {17, 1, SB_LINEDOWN}};
    for (const auto& c : speeds) {
        s.Pointer(0, c.dy);
        EXPECT_EQ(s.Tick(r), c.lines) << c.dy;
        for (const auto& m : g_got) EXPECT_EQ(m, (std::pair<UINT, WPARAM>{WM_VSCROLL, c.code})) << c.dy;
    }

    // The wheel button released on the spot keeps it going; a left press ends it.
    s.Pointer(0, 0);
    SendMessageA(r.markWindow, WM_MBUTTONUP, 0, MAKELPARAM(16, 16));
    EXPECT_TRUE(KwWheel_AutoScrollInProgress(&r));
    // The handle is copied because ending the scroll clears the record, and the checks below still
    // need it.
    HWND mark = r.markWindow;
    SendMessageA(mark, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(16, 16));
    EXPECT_FALSE(IsWindow(mark));
    EXPECT_EQ(r.window, nullptr);  // the record is cleared
    EXPECT_NE(GetCapture(), mark);
    EXPECT_EQ(GetFocus(), s.window);
}

TEST(AutoScroll, WhatEndsIt) {
    // The middle release is the one message here whose position matters: (16, 16) is the mark's
    // centre, while (16, 90) lies 74 pixels below it. The other rows end the scroll even at the
    // centre or the corner.
    const struct {
        const char* what;
        UINT message;
        POINT at;  // in the mark's client coordinates
        bool ends;
    } cases[] = {
        {"middle release on the spot", WM_MBUTTONUP, {16, 16}, false},
        {"middle release away from it", WM_MBUTTONUP, {16, 90}, true},
        {"middle press", WM_MBUTTONDOWN, {16, 16}, true},
        {"right release", WM_RBUTTONUP, {16, 16}, true},
        {"a key", WM_KEYDOWN, {0, 0}, true},
        {"a wheel turn", WM_MOUSEWHEEL, {0, 0}, true},
    };
    for (const auto& c : cases) {
        Scrolled s(WS_VSCROLL);
        tKWAUTOSCROLL r = s.Record();
        ASSERT_TRUE(KwWheel_AutoScrollInit(&r)) << c.what;
        HWND mark = r.markWindow;
        SendMessageA(mark, c.message, 0, MAKELPARAM(c.at.x, c.at.y));
        EXPECT_EQ(!IsWindow(mark), c.ends) << c.what;
        EXPECT_EQ(r.markWindow == nullptr, c.ends) << c.what;
        // The one row that keeps going is ended by hand, so its mark does not outlive the window
        // and the next row starts clean.
        if (!c.ends) KwWheel_AutoScrollTerminate(&r);
        EXPECT_FALSE(IsWindow(mark)) << c.what;
    }
    // The capture moving elsewhere ends it too.
    Scrolled s(WS_VSCROLL);
    tKWAUTOSCROLL r = s.Record();
    ASSERT_TRUE(KwWheel_AutoScrollInit(&r));
    HWND mark = r.markWindow;
    // Windows tells the mark that it has lost the capture, and the scroll ends inside this call.
    SetCapture(s.window);
    EXPECT_FALSE(IsWindow(mark));
    ReleaseCapture();
}

TEST(AutoScroll, HorizontalLinesEveryThirdTickAndZeroParametersTakeTheDefaults) {
    Scrolled s(WS_HSCROLL);
    tKWAUTOSCROLL r = s.Record();
    r.pixelsPerStep = 0;      // would divide by zero
    r.horizontalDivider = 0;  // would scroll on no tick at all
    ASSERT_TRUE(KwWheel_AutoScrollInit(&r));
    // The replaced values are written back to the record: 25 pixels a step and every third tick.
    EXPECT_EQ(r.pixelsPerStep, 25);
    EXPECT_EQ(r.horizontalDivider, 3);
    EXPECT_TRUE(r.horizontal);
    EXPECT_FALSE(r.vertical);
    s.Pointer(200, 0);  // 184 beyond the zone: 7 lines
    std::vector<size_t> perTick;
    for (int i = 0; i < 6; ++i) perTick.push_back(s.Tick(r));
    size_t lines = 0;
    for (size_t n : perTick) lines += n;
    // With a divider of 3, six ticks hold two that scroll. Each gives 184 / 25 = 7 lines, so 14 in
    // all, and the other four ticks give none.
    EXPECT_EQ(lines, 14u);
    EXPECT_EQ(std::count(perTick.begin(), perTick.end(), size_t(0)), 4);
    for (const auto& m : g_got) EXPECT_EQ(m.first, UINT(WM_HSCROLL));
    // On the zone's right edge: the right arrow shows, but nothing scrolls.
    s.Pointer(16, 0);
    KwWheel_AutoScrollSetCursor(&r);
    EXPECT_EQ(GetCursor(), KwLoadCursor(nullptr, MAKEINTRESOURCEA(40)));
    // Three ticks cover a full round of the divider, so one of them would scroll if the edge
    // counted as outside the zone.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Tick(r), 0u);
    KwWheel_AutoScrollTerminate(&r);
}

TEST(AutoScroll, DirectionCursorsFollowThePointer) {
    Scrolled s(WS_VSCROLL | WS_HSCROLL);
    // The cursor depends only on the directions allowed. With both, each of the nine positions has
    // its own; with one, the other axis is ignored, so (-40, -40) shows the plain left arrow 42 or
    // the up arrow 39. At rest the cursor is 49 for both, 48 for horizontal and 47 for vertical.
    const struct {
        bool horizontal, vertical;
        int dx, dy;
        int cursor;
    } cases[] = {
        {true, true, -40, -40, 45}, {true, true, 0, -40, 39},  {true, true, 40, -40, 43}, {true, true, -40, 0, 42},
        {true, true, 0, 0, 49},     {true, true, 40, 0, 40},   {true, true, -40, 40, 46}, {true, true, 0, 40, 41},
        {true, true, 40, 40, 44},   {true, false, -40, -40, 42}, {true, false, 0, 40, 48}, {true, false, 40, 0, 40},
        {false, true, -40, -40, 39}, {false, true, 40, 0, 47}, {false, true, 0, 40, 41},
    };
    for (const auto& c : cases) {
        tKWAUTOSCROLL r = s.Record();
        r.managed = 0;  // unmanaged: the owner says which directions
        r.horizontal = c.horizontal;
        r.vertical = c.vertical;
        ASSERT_TRUE(KwWheel_AutoScrollInit(&r));
        EXPECT_EQ(r.markWindow, nullptr);  // unmanaged: the mark comes when asked for
        s.Pointer(c.dx, c.dy);
        KwWheel_AutoScrollSetCursor(&r);
        EXPECT_EQ(GetCursor(), KwLoadCursor(nullptr, MAKEINTRESOURCEA(c.cursor))) << c.dx << "," << c.dy;
        // 40 pixels is well beyond the half size of 16, so only the row at (0, 0) lies in the
        // origin.
        EXPECT_EQ(KwWheel_AutoScrollPtInOrigin(&r, s.origin.x + c.dx, s.origin.y + c.dy), c.dx == 0 && c.dy == 0);
        KwWheel_AutoScrollTerminate(&r);
    }
}

TEST(AutoScroll, UnmanagedTheOwnerGetsTheMarksMouseMessages) {
    Scrolled s(WS_VSCROLL);
    tKWAUTOSCROLL r = s.Record();
    r.managed = 0;
    r.vertical = 1;
    ASSERT_TRUE(KwWheel_AutoScrollInit(&r));
    // The second argument is a command: 1 creates the mark, 3 hides it, 4 shows it again and 2
    // destroys it.
    KwWheel_AutoScrollOriginIcon(&r, 1);
    ASSERT_TRUE(IsWindow(r.markWindow));
    // An unmanaged mark leaves the focus alone, and AutoScrollInProgress reports managed scrolling
    // only, so it is false although the mark is up.
    EXPECT_NE(GetFocus(), r.markWindow);
    EXPECT_FALSE(KwWheel_AutoScrollInProgress(&r));
    KwWheel_AutoScrollOriginIcon(&r, 3);
    EXPECT_FALSE(IsWindowVisible(r.markWindow));
    KwWheel_AutoScrollOriginIcon(&r, 4);
    EXPECT_TRUE(IsWindowVisible(r.markWindow));
    HWND mark = r.markWindow;
    KwWheel_AutoScrollOriginIcon(&r, 2);
    EXPECT_FALSE(IsWindow(mark));
    // Destroying the mark also gives up the drawing context kept in the record, while the rest of
    // the record lasts until Terminate.
    EXPECT_EQ(r.memoryDC, nullptr);
    KwWheel_AutoScrollTerminate(&r);
    EXPECT_EQ(r.window, nullptr);
}

TEST(AutoScroll, InitRefusesAndStartsNothing) {
    Scrolled s(0);  // no scroll bars
    const struct {
        const char* what;
        bool nullInstance, goneWindow, managed;
    } cases[] = {
        {"no direction can scroll", false, false, true},
        {"null module instance", true, false, false},
        {"the window is gone", false, true, false},
    };
    for (const auto& c : cases) {
        tKWAUTOSCROLL r = s.Record();
        r.managed = c.managed;
        // The unmanaged rows name a direction, so each fails for its own reason and not for want
        // of one. The managed row finds none because the window has no bars.
        if (!c.managed) r.vertical = 1;
        if (c.nullInstance) r.instance = nullptr;
        HWND gone = nullptr;
        if (c.goneWindow) {
            gone = MakeWindow(0, 0, 10, 10);
            // A destroyed window leaves a handle that is not null but no longer valid, which a
            // mere null test would let through.
            DestroyWindow(gone);
            r.window = gone;
        }
        EXPECT_FALSE(KwWheel_AutoScrollInit(&r)) << c.what;
        EXPECT_EQ(r.markWindow, nullptr) << c.what;
        // Refusal comes after the parameters are filled in, but before a mark is created or the
        // capture taken.
        EXPECT_EQ(r.halfSize, 16) << c.what;  // the defaults and the origin rectangle are set
        EXPECT_EQ(r.origin.right, s.origin.x + 16) << c.what;
        EXPECT_EQ(GetCapture(), nullptr) << c.what;
    }
}

}  // namespace
