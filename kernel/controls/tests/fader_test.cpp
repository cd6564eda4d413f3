// The fader as the console holds it: a windowless instance in a host window, driven by real
// (synthetic) mouse, key and wheel input. Positions in tenths of dB on the console's range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/controls/fader.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

using ctltest::Host;

LRESULT RecordReport(void*, UINT, LPARAM data, int code, int* positions, UINT) {
    // The data pointer is the Host that SetUp passes to FaderInst_Init. The first position alone
    // is kept, so a test on a pair reads the second thumb with KWFDM_GETTHUMBPOS.
    reinterpret_cast<Host*>(data)->reports.push_back({code, positions[0]});
    return 0;
}

// Forwards what a host forwards: mouse messages in the rectangle or during the capture, keys,
// focus, timers, the wheel and the private messages.
bool ForwardTo(tKWFADER* f, HWND host, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // WM_MOUSEWHEEL lies inside the WM_MOUSEFIRST to WM_MOUSELAST range, but its lParam holds
    // screen coordinates. Taking it out here keeps it from the client rectangle test; it is let
    // through below by name.
    const bool mouse = msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL;
    if (mouse) {
        // The casts to SHORT keep the sign: during a capture the pointer can be above or left of
        // the client area, where a y of -1 arrives as 0xFFFF and would otherwise read as 65535.
        const POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
        // A windowless fader has no window to capture with, so the host's capture stands for its
        // own. While it is held, moves outside the rectangle still go through and a drag can run
        // past the edge. PtInRect leaves out the right and bottom edges, so y 437 is the last row
        // of a 438 high control.
        if (!PtInRect(&f->rect, pt) && GetCapture() != host) return false;
    } else if (!(msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SETFOCUS || msg == WM_KILLFOCUS ||
                 msg == WM_TIMER || msg == WM_MOUSEWHEEL || msg == WM_CANCELMODE || msg == WM_SETCURSOR)) {
        // The result stays untouched for a message the fader does not get.
        return false;
    }
    result = FaderInst_Message(f, msg, wParam, lParam);
    return true;
}

// Every test gets a fresh host and a fader 28 by 438 at the host's origin, so client coordinates
// are the fader's own. Input sent to the host runs through its forward hook into ForwardTo and on
// to FaderInst_Message; reports come back through RecordReport into the host's list. Tests then
// compare the position, the list and the record's own fields.
struct ConsoleFader : ::testing::Test {
    std::unique_ptr<Host> host;
    tKWFADER* f = nullptr;
    // The synthetic message time, which tests only move forward. Advancing it 1000 ms before a
    // press stays beyond the usual 500 ms double-click time.
    DWORD t = 100000;

    void SetUp() override {
        host = std::make_unique<Host>(60, 460);
        // The control tells its own size and the caller owns the block. It starts zeroed, and
        // TearDown frees it after FaderInst_Deinit.
        f = static_cast<tKWFADER*>(std::calloc(1, FaderInst_GetSize()));
        const RECT r{0, 0, 28, 438};
        // If this assertion fails, SetUp stops and the test body is skipped, but TearDown still
        // runs.
        ASSERT_TRUE(FaderInst_Init(f, 0x0081, &r, host->hwnd, 7, RecordReport, LPARAM(host.get())));
        FaderInst_Move(f, &r);
        // Both bounds travel as signed 16-bit halves, the minimum in the low word: -720 becomes
        // 0xFD30 and 120 becomes 0x0078, so lParam is 0x0078FD30.
        FaderInst_Message(f, KWCM_SETRANGE, 0, MAKELONG(WORD(SHORT(-720)), WORD(120)));
        FaderInst_Message(f, KWCM_SETPOS, 0, 0);
        host->paint = [this](HDC dc) { FaderInst_Draw(f, dc); };
        host->forward = [this](UINT m, WPARAM w, LPARAM l, LRESULT& r) { return ForwardTo(f, host->hwnd, m, w, l, r); };
        SetFocus(host->hwnd);
        // SetFocus sends no message when the window already has the focus, so the fader is told
        // directly as well.
        FaderInst_Message(f, WM_SETFOCUS, 0, 0);
        // Pending paints and input are worked off before the list is cleared; the tests compare
        // whole report sequences and must not see anything left from the setup.
        kwtest::PumpMessages();
        host->Clear();
    }
    void TearDown() override {
        // The hooks go first because both lambdas use the fader: a paint or focus message during
        // the teardown would otherwise reach freed memory. The host goes last, since the fader was
        // given its window handle.
        host->paint = nullptr;
        host->forward = nullptr;
        FaderInst_Deinit(f);
        std::free(f);
        host.reset();
    }
    int Pos() { return int(FaderInst_Message(f, KWCM_GETPOS, 0, 0)); }
};

TEST_F(ConsoleFader, LaysOutTheChannelAndTheThumbAtZeroThroughTheTaper) {
    EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMIN, 0, 0), -720);
    EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMAX, 0, 0), 120);
    EXPECT_EQ(f->defaultPosition, 0);
    // The channel leaves 8 pixels free at each end: 438 - 8 = 430. The travel of 420 is two pixels
    // less than the channel's height of 422.
    EXPECT_EQ(f->channel.top, 8);
    EXPECT_EQ(f->channel.bottom, 430);
    EXPECT_EQ(f->travel, 420);
    EXPECT_EQ(f->taperOffset, -169);
    EXPECT_EQ(f->taperSpan, 1453);
    const RECT thumb = f->thumbs[0].rect;
    EXPECT_EQ(thumb.top, 145);
    // Right and bottom are exclusive, so a bottom of 163 means 162 is the last row drawn. The
    // centre, (145 + 163) / 2 = 154, is the y at which the drag tests press.
    EXPECT_EQ(thumb.bottom - 1, 162);
    EXPECT_EQ(thumb.left, 7);
    EXPECT_EQ(thumb.right - 1, 19);
    EXPECT_EQ((thumb.top + thumb.bottom) / 2, 154);
}

TEST_F(ConsoleFader, ADragFromTheThumbEndsOnTheTaperedValueUnderThePointer) {
    // Without the taper 840 tenths over 420 pixels would be 2 a pixel, and ten pixels up from 154
    // would give 20; the taper gives 3. It is finest around zero and coarser further out: 50
    // pixels up give 20, the next 50 another 28. The channel's ends, y 8 and y 430, give exactly
    // the range's bounds.
    struct Row {
        int y, value;
    } rows[] = {{144, 3},   {104, 20},    {54, 48},     {9, 119},     {8, 120},
                {164, -4},  {204, -20},   {354, -319},  {429, -718},  {430, -720}};
    for (const Row& row : rows) {
        FaderInst_Message(f, KWCM_SETPOS, 1, 0);
        kwtest::PumpMessages();
        host->Clear();
        // 154 is the thumb's centre at position 0, so the grab adds no offset between the pointer
        // and the thumb. The position is set back to 0 for each row to keep this true.
        host->Press(14, 154, t += 1000);
        host->Move(14, row.y, t += 100);
        host->Release(14, row.y, t += 10);
        EXPECT_EQ(Pos(), row.value) << "released at y " << row.y;
        // One drag makes one burst: 9 opens it, 5 (SB_THUMBTRACK) tracks, 4 (SB_THUMBPOSITION)
        // settles and 8 (SB_ENDSCROLL) closes. There are two track reports although the test sends
        // a single move.
        EXPECT_EQ(host->Codes(), (std::vector<int>{9, 5, 5, 4, 8})) << "released at y " << row.y;
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

TEST_F(ConsoleFader, CtrlMakesTheDragFineAndPullsThePointerOntoTheThumb) {
    host->Key(VK_CONTROL, true, t += 10);
    host->Press(14, 154, t += 1000);
    // A fine drag moves the value by half a unit per pixel, halves rounded away from zero: 1 up is
    // 0.5 and gives 1, 3 up is 1.5 and gives 1 + 2 = 3, 2 down gives 3 - 1 = 2.
    struct Step {
        int dy, value;
    } steps[] = {{-1, 1}, {-3, 3}, {2, 2}};
    for (const Step& s : steps) {
        POINT at{};
        GetCursorPos(&at);
        // Each step starts from where the last warp left the pointer, not from the last y sent.
        // GetCursorPos gives screen coordinates, so the host's origin is taken off to get client
        // ones.
        host->Move(14, at.y - host->origin.y + s.dy, t += 100);
        EXPECT_EQ(Pos(), s.value) << "moved by " << s.dy;
        // The pointer sits on the thumb's centre again; the move that warp caused changes nothing.
        GetCursorPos(&at);
        const RECT& thumb = f->thumbs[0].rect;
        EXPECT_EQ(at.y - host->origin.y, thumb.top + (thumb.bottom - thumb.top) / 2);
        kwtest::PumpMessages();
        EXPECT_EQ(Pos(), s.value);
    }
    // The button goes up before Control, so the whole drag stays fine. The release at y 150 must
    // not place the thumb there: the value stays 2.
    host->Release(14, 150, t += 10);
    host->Key(VK_CONTROL, false, t += 10);
    EXPECT_EQ(Pos(), 2);
}

// Where the pointer cannot be moved (a Wayland session) a fine drag follows the real pointer:
// every two pixels still move the value by one, with no jump after the refused warp.
TEST_F(ConsoleFader, AFineDragWorksWhereThePointerCannotBeMoved) {
    // A range far finer than the pixels: a warp would put the pointer back where it started.
    KWFADERSETUP setup{0, 10000, 0, 1, 0, 0, int(KWFDS_TAPER), 0, nullptr};
    FaderInst_Message(f, KWFDM_SETUP, 0, LPARAM(&setup));
    FaderInst_Message(f, KWCM_SETPOS, 0, 5000);
    const RECT& thumb = f->thumbs[0].rect;
    int y = (thumb.top + thumb.bottom) / 2;
    // This switch is not tied to the fader under test, so it is turned off again at the end. The
    // checks in between are EXPECTs, which let the test run on to that point after a failure.
    kwplat::WinRefuseCursorWarpsForTest(true);
    host->Key(VK_CONTROL, true, t += 10);
    host->Press(14, y, t += 1000);
    // Each move is 4 pixels up and worth 2. Were the distance taken from the thumb's centre, as
    // after a warp that worked, the moves would count as 4, 8 and 12 pixels and the second would
    // already land on 5006.
    for (int want : {5002, 5004, 5006}) {
        y -= 4;
        host->Move(14, y, t += 100);
        EXPECT_EQ(Pos(), want) << "at y " << y;
    }
    host->Release(14, y, t += 10);
    host->Key(VK_CONTROL, false, t += 10);
    kwplat::WinRefuseCursorWarpsForTest(false);
}

TEST_F(ConsoleFader, EscapeMidDragRestoresTheStartAndStillEndsTheBurst) {
    host->Press(14, 154, t += 1000);
    host->Move(14, 104, t += 100);
    EXPECT_EQ(Pos(), 20);
    host->Key(VK_ESCAPE, true, t += 10);
    EXPECT_EQ(Pos(), 0);
    // The cancel closes the burst just as a release does, so a listener sees the same codes, with
    // the restored position in the last report.
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 5, 5, 4, 8}));
    EXPECT_EQ(host->reports.back().position, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    // The capture is gone, but y 104 lies inside the rectangle, so ForwardTo still passes this
    // release on. The fader itself has to ignore it.
    host->Release(14, 104, t += 10);
    EXPECT_EQ(Pos(), 0) << "the release after the cancel is no second end";
}

TEST_F(ConsoleFader, DigitsKeysAndTheWheelStepTheValue) {
    // Digits pick tenths of the range in plain proportion, without the taper: 5 gives -720 + 840 *
    // 5 / 10 = -300 and 9 gives -720 + 756 = 36.
    struct Row {
        UINT key;
        int value;
    } digits[] = {{'5', -300}, {'0', -720}, {'9', 36}};
    for (const Row& r : digits) {
        host->Key(r.key, true, t += 10);
        host->Key(r.key, false, t += 10);
        EXPECT_EQ(Pos(), r.value) << char(r.key);
    }
    host->Key(VK_NUMPAD0 + 5, true, t += 10);
    host->Key(VK_NUMPAD0 + 5, false, t += 10);
    EXPECT_EQ(Pos(), 36) << "keypad digits are not the main keyboard's";

    FaderInst_Message(f, KWCM_SETPOS, 0, 0);
    host->Clear();
    // One wheel notch is 120 and steps by 10, with Control by 1; -240 is two notches, so 11 goes
    // to -9. The pointer is at y 300, well off the thumb, since the wheel works from anywhere on
    // the control. A notch reports 9, 5, 8 without the 4 that settles a drag.
    host->Wheel(120, 14, 300, t += 10);
    EXPECT_EQ(Pos(), 10);
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 5, 8}));
    host->Key(VK_CONTROL, true, t += 10);
    host->Wheel(120, 14, 300, t += 10);
    host->Key(VK_CONTROL, false, t += 10);
    EXPECT_EQ(Pos(), 11);
    host->Wheel(-240, 14, 300, t += 10);
    EXPECT_EQ(Pos(), -9);
    EXPECT_EQ(FaderInst_Message(f, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0), 105);
}

TEST_F(ConsoleFader, UnclampedPositionsAreKeptButTheThumbStaysInsideTheControl) {
    EXPECT_EQ(FaderInst_Message(f, KWCM_SETPOS, 1, 100000), 100000);
    EXPECT_EQ(Pos(), 100000) << "stored as given";
    EXPECT_GE(f->thumbs[0].rect.top, f->rect.top);
    // Here lParam is the position itself; the calls with 0 in the high word pass a pointer to two
    // positions instead.
    FaderInst_Message(f, KWFDM_SETTHUMBPOS, MAKEWPARAM(1, 1), -100000);
    EXPECT_LE(f->thumbs[0].rect.bottom, f->rect.bottom);
    kwtest::PumpMessages();  // paints without reaching outside
}

// Ranges that once divided by zero or ran backwards: equal bounds give no travel, a minimum
// above the maximum is put in order, and a drag on either stays put.
TEST_F(ConsoleFader, HostileRangesAreNormalisedAndDragsOnThemAreHarmless) {
    // The last row spans 65535, more than a signed 16-bit difference can hold.
    struct Row {
        int lo, hi, wantMin, wantMax;
    } rows[] = {{5, 5, 5, 5}, {120, -720, -720, 120}, {0, -1, -1, 0}, {-32768, 32767, -32768, 32767}};
    for (const Row& r : rows) {
        KWFADERSETUP setup{r.lo, r.hi, 0, 1, 0, 0, 0, 0, nullptr};
        FaderInst_Message(f, KWFDM_SETUP, 0, LPARAM(&setup));
        EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMIN, 0, 0), r.wantMin);
        EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMAX, 0, 0), r.wantMax);
        // The thumb sits elsewhere for each range, so the press follows it: 9 down is the middle
        // of an 18 high thumb.
        host->Press(14, f->thumbs[0].rect.top + 9, t += 1000);
        host->Move(14, 40, t += 100);
        host->Move(14, 39, t += 100);
        host->Release(14, 39, t += 10);
        // For the row with equal bounds these two checks together pin the position to 5.
        EXPECT_GE(Pos(), r.wantMin);
        EXPECT_LE(Pos(), r.wantMax);
    }
    // One bound at a time: a maximum set below the minimum swaps them.
    FaderInst_Message(f, KWCM_SETRANGEMIN, 0, 10);
    // The minimum is already 10, so -20 arrives below it and the range becomes -20 to 10.
    FaderInst_Message(f, KWCM_SETRANGEMAX, 0, -20);
    EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMIN, 0, 0), -20);
    EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMAX, 0, 0), 10);
    // The low word is the minimum, 0, and the high word 0xFFFF reads as a maximum of -1. They
    // arrive in the wrong order and are swapped to -1 and 0.
    FaderInst_Message(f, KWCM_SETRANGE, 0, LPARAM(0xFFFF0000u));
    EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMIN, 0, 0), -1);
    EXPECT_EQ(FaderInst_Message(f, KWCM_GETRANGEMAX, 0, 0), 0);
}

TEST_F(ConsoleFader, ADoubleClickOnTheFirstThumbOfAPairMovesTheSecondOntoIt) {
    // The fixture's fader is taken down and its block zeroed again, the state in which SetUp
    // handed it to FaderInst_Init. TearDown then ends this second instance as usual.
    FaderInst_Deinit(f);
    std::memset(f, 0, FaderInst_GetSize());
    const RECT r{0, 0, 40, 200};
    FaderInst_Init(f, KWFDS_VERT | KWFDS_DUAL | KWFDS_NOTIFY, &r, host->hwnd, 3, RecordReport, LPARAM(host.get()));
    FaderInst_Move(f, &r);
    int both[2] = {20, 80};
    FaderInst_Message(f, KWFDM_SETTHUMBPOS, MAKEWPARAM(1, 0), LPARAM(both));
    // The first thumb's outer half takes it alone.
    const RECT t0 = f->thumbs[0].rect;
    const int y = (t0.top + t0.bottom) / 2;
    // This message goes straight to the fader, past the host and ForwardTo. The second thumb jumps
    // from 80 to 20 while the first keeps its place, and the last report is the settling one.
    FaderInst_Message(f, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(t0.left + 1, y));
    int got[2] = {};
    FaderInst_Message(f, KWFDM_GETTHUMBPOS, 0, LPARAM(got));
    EXPECT_EQ(got[0], 20);
    EXPECT_EQ(got[1], 20);
    EXPECT_EQ(host->reports.back().code, SB_THUMBPOSITION);
    FaderInst_Message(f, KWFDM_SELECTTHUMBS, 0, 4);
    EXPECT_EQ(f->selected, 1u) << "bits beyond the thumbs are dropped";
}

// The window form of the console's fader: the same drags land on the same values, reported to
// the parent as scroll messages.
TEST(FaderWindow, TheWindowFormDragsToTheSameValues) {
    // The window classes must be registered before any CreateWindowExA below can find them.
    ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
    {
        // The host has its own block so that it is destroyed before KwControls_Terminate runs.
        Host host(60, 460);
        // For a child window the menu argument carries the control's id, here 3. The fader sits at
        // 0,0 of the host, so the host's coordinates are the fader's too and the rows match those
        // of the windowless test.
        HWND fader = CreateWindowExA(0, KWFADER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | 0x0081, 0, 0, 28, 438,
                                     host.hwnd, reinterpret_cast<HMENU>(3), nullptr, nullptr);
        ASSERT_NE(fader, nullptr);
        SendMessageA(fader, KWCM_SETRANGE, 0, MAKELONG(WORD(SHORT(-720)), WORD(120)));
        std::vector<int> codes;
        // Scroll codes arrive in the low word of WM_VSCROLL. Returning false marks the message as
        // not handled, so the hook only listens.
        host.forward = [&](UINT m, WPARAM w, LPARAM, LRESULT&) {
            if (m == WM_VSCROLL) codes.push_back(LOWORD(w));
            return false;
        };
        DWORD t = 900000;
        struct Row {
            int y, value;
        } rows[] = {{144, 3}, {9, 119}, {354, -319}, {430, -720}};
        for (const Row& row : rows) {
            SendMessageA(fader, KWCM_SETPOS, 1, 0);
            kwtest::PumpMessages();
            codes.clear();
            host.Press(14, 154, t += 1000);
            host.Move(14, row.y, t += 100);
            host.Release(14, row.y, t += 10);
            EXPECT_EQ(SendMessageA(fader, KWCM_GETPOS, 0, 0), row.value) << row.y;
            EXPECT_EQ(codes, (std::vector<int>{9, 5, 5, 4, 8})) << row.y;
        }
        // The hook refers to codes, which is destroyed before the host, so it is removed while
        // both still exist.
        host.forward = nullptr;
        DestroyWindow(fader);
    }
    KwControls_Terminate(GetModuleHandleA(nullptr));
}

// The classic and bitmap looks of the window form paint from the cached image: what shows must
// be what a windowless twin draws straight into its host, wherever the thumbs stand.
TEST(FaderWindow, TheCachedImagePaintsWhatDirectDrawingPaints) {
    ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
    HDC screen = GetDC(nullptr);
    // The bitmap is made from the screen's DC because a new memory DC holds a monochrome one and
    // would give a bitmap without colour.
    HBITMAP thumb = CreateCompatibleBitmap(screen, 12, 12);
    ReleaseDC(nullptr, screen);
    {
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, thumb);
        RECT all{0, 0, 12, 12}, in{3, 3, 9, 9};
        FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        FillRect(mem, &in, GetSysColorBrush(COLOR_HIGHLIGHT));
        // A bitmap can be selected into one DC at a time, so it is released here before a fader
        // draws with it.
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    const struct Case {
        const char* name;
        DWORD style;
        int w, h;
        bool bitmap;
    } cases[] = {
        {"vertical classic with ticks", KWFDS_VERT | 0x1000, 30, 200, false},
        {"horizontal pair", KWFDS_DUAL | 0x1000, 200, 31, false},
        {"thumb bitmap", KWFDS_VERT | 0x1000, 30, 200, true},
    };
    for (const Case& c : cases) {
        Host host(480, 240);
        HWND window = CreateWindowExA(0, KWFADER_CLASSNAME, "", WS_CHILD | WS_VISIBLE | c.style, 10, 10, c.w, c.h,
                                      host.hwnd, reinterpret_cast<HMENU>(3), nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // The window keeps its record in its extra bytes at offset 0 and owns it; the test
        // deinitialises and frees the twin alone.
        auto* record = reinterpret_cast<tKWFADER*>(GetWindowLongPtrA(window, 0));
        auto* twin = static_cast<tKWFADER*>(std::calloc(1, FaderInst_GetSize()));
        // The record's rectangle is relative to its own window, the twin's to the host. At most
        // 200 wide, the pictures at x 10 and x 240 do not overlap and both fit the 480 by 240
        // host.
        const RECT place{240, 10, 240 + c.w, 10 + c.h}, client{0, 0, c.w, c.h};
        FaderInst_Init(twin, c.style, &place, host.hwnd, 4, nullptr, 0);
        for (tKWFADER* f : {record, twin}) FaderInst_SetThumbBitmap(f, c.bitmap ? thumb : nullptr, nullptr);
        FaderInst_Move(record, &client);
        FaderInst_Move(twin, &place);
        EXPECT_NE(record->cachedBackground, nullptr) << c.name;
        EXPECT_EQ(twin->cachedBackground, nullptr) << c.name << ": only the window form caches";
        host.paint = [&](HDC dc) { FaderInst_Message(twin, WM_ERASEBKGND, WPARAM(dc), 0); };
        for (int position : {0, 37, 100}) {
            // 37 gives the pair 37 and 63; at 100 the two thumbs have changed ends, so crossed
            // thumbs are compared as well.
            int both[2] = {position, 100 - position};
            SendMessageA(window, KWFDM_SETTHUMBPOS, MAKEWPARAM(1, 0), LPARAM(both));
            FaderInst_Message(twin, KWFDM_SETTHUMBPOS, MAKEWPARAM(0, 0), LPARAM(both));
            // The twin has no window, so it is redrawn through the host's paint hook; the window
            // form is invalidated on its own, without an erase.
            InvalidateRect(host.hwnd, nullptr, TRUE);
            InvalidateRect(window, nullptr, FALSE);
            kwtest::PumpMessages();
            std::vector<uint32_t> px;
            int w = 0, h = 0;
            ASSERT_TRUE(kwplat::WinReadWindowPixels(host.hwnd, px, w, h));
            // Pixel (10 + x, 10 + y) of the window is held against (240 + x, 10 + y) of the twin.
            // Each difference adds one, so a single stray pixel fails the case.
            int differing = 0;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    differing += px[size_t(10 + y) * size_t(w) + size_t(10 + x)] !=
                                 px[size_t(10 + y) * size_t(w) + size_t(240 + x)];
            EXPECT_EQ(differing, 0) << c.name << " at " << position;
        }
        // Destroying the window uncovers part of the host, and a paint then must not find a freed
        // twin.
        host.paint = nullptr;
        FaderInst_Deinit(twin);
        std::free(twin);
        DestroyWindow(window);
    }
    // Deleted last, after each fader that drew with it is gone.
    DeleteObject(thumb);
    KwControls_Terminate(GetModuleHandleA(nullptr));
}

TEST(FaderSizes, MinimumSizesAndTheTwoThumbFit) {
    auto* f = static_cast<tKWFADER*>(std::calloc(1, FaderInst_GetSize()));
    const RECT r{0, 0, 100, 28};
    // No window and no callback are given: sizes and layout are worked out from the style and
    // rectangle.
    FaderInst_Init(f, KWFDS_DUAL, &r, nullptr, 1, nullptr, 0);
    SIZE s{};
    FaderInst_GetMinSize(f, &s);
    EXPECT_EQ(s.cx, 34);
    EXPECT_EQ(s.cy, 28);
    EXPECT_TRUE(f->flags & (1u << 6)) << "28 high loses a pixel to even lanes: too small";
    const RECT r29{0, 0, 100, 29};
    // Moving works the too-small flag out afresh, in both directions: one more pixel of height
    // clears it.
    FaderInst_Move(f, &r29);
    EXPECT_FALSE(f->flags & (1u << 6));
    FaderInst_Deinit(f);
    std::free(f);
}

}  // namespace
