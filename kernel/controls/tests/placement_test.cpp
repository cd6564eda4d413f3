// The placement control: its list rules and private messages (with the limits kept ordered and
// labels kept terminated), drawing of the default item, the owner's background, edge arrows,
// and the mouse and keys: double-click adds, drags keep inside or not, Escape restores, steps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/controls/placement.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// The executable's own module; SetUp and TearDown pass this same handle, so the initialise and
// terminate calls name one module.
HMODULE Self() { return GetModuleHandleA(nullptr); }

// Holds one 300 x 200 control at (10, 10) in a 320 x 220 host. SetUp wires the host's callback so
// that notifications land in notes and background requests get painted and counted; the tests then
// send messages or input and compare list, notes and pixels. Gtest runs TearDown even when an
// ASSERT stops SetUp.
struct Placement : ::testing::Test {
    ctltest::Host* host = nullptr;
    HWND ctl = nullptr;
    // Copies in order of arrival, since the sender's record need not outlive the WM_NOTIFY call.
    // Tests clear it before the step whose notes they want to see.
    std::vector<tKWPLACENOTIFY> notes;
    int backgrounds = 0;
    // Milliseconds stamped on injected input. The helpers add 10 per event, so two clicks in a row
    // count as a double-click; tests add 2000 first when a press has to stand alone.
    DWORD clock = 1000;

    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(Self()), 1);
        host = new ctltest::Host(320, 220);
        host->forward = [this](UINT msg, WPARAM wParam, LPARAM lParam, LRESULT&) {
            if (msg == WM_NOTIFY) notes.push_back(*reinterpret_cast<const tKWPLACENOTIFY*>(lParam));
            if (msg == KWPLM_DRAWBACKGROUND) {
                // The request arrives by pointer in wParam. Teal is RGB(0, 128, 128), which the
                // pixel check later reads back as 0x008080.
                const auto* req = reinterpret_cast<const tKWPLACEBKGND*>(wParam);
                HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
                FillRect(req->dc, &req->rect, teal);
                DeleteObject(teal);
                ++backgrounds;
            }
            return false;
        };
        // The child id 77 comes back as hdr.idFrom in the notes. The offset of 10 is the same one
        // that the input helpers add, and the size makes (150, 100) the centre, so changing either
        // means changing the expected numbers too.
        ctl = CreateWindowExA(0, KWPLACEMENT_CLASSNAME, "", WS_CHILD | WS_VISIBLE, 10, 10, 300, 200, host->hwnd,
                              HMENU(UINT_PTR(77)), nullptr, nullptr);
        ASSERT_NE(ctl, nullptr);
        kwtest::PumpMessages();
    }
    // The control goes first, while the host that receives its messages still exists, and the
    // control classes are terminated last, when no window uses them.
    void TearDown() override {
        DestroyWindow(ctl);
        delete host;
        KwControls_Terminate(Self());
    }
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(ctl, m, w, l); }
    // A refused index fails the test at the EXPECT but does not stop it; the caller then goes on
    // with a record that started as zeros.
    tKWPLACEITEM Get(int i) {
        tKWPLACEITEM it{};
        EXPECT_EQ(Send(KWPLM_GETITEM, WPARAM(i), LPARAM(&it)), 1);
        return it;
    }
    // Input at the control's client coordinates.
    void Press(int x, int y) { host->Press(x + 10, y + 10, clock += 10); }
    void Move(int x, int y) { host->Move(x + 10, y + 10, clock += 10); }
    void Release(int x, int y) { host->Release(x + 10, y + 10, clock += 10); }
    // Press and release are 10 ms apart, so two calls put the presses 20 ms apart.
    void Click(int x, int y) {
        Press(x, y);
        Release(x, y);
    }
    void Key(UINT vk, bool down = true) { host->Key(vk, down, clock += 10); }
    // Reads the whole control and picks one pixel, row by row from the top, dropping the top byte
    // to leave 0xRRGGBB. It sees what was last painted, so tests invalidate and pump messages
    // before calling it.
    uint32_t Pixel(int x, int y) {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(ctl, px, w, h));
        return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
    }
};

TEST_F(Placement, NewControlHoldsOneOliveSquareAtTheCentre) {
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 1);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 0);
    const tKWPLACEITEM it = Get(0);
    EXPECT_EQ(it.x, 0.5);
    EXPECT_EQ(it.y, 0.5);
    EXPECT_EQ(it.shape, 2);
    EXPECT_EQ(it.keepInside, 1);
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    // Base radius 300 / 30 = 10 clamped to 7: the square spans [143, 157) x [93, 107).
    EXPECT_EQ(Pixel(150, 100), 0x7F7F00u) << "olive fill";
    // The square's first pixel. Each channel of the fill is raised by 0x48: 0x7F becomes 0xC7 and
    // 0x00 becomes 0x48.
    EXPECT_EQ(Pixel(143, 93), 0xC7C748u) << "light shade at the top-left";
    // The last pixel, as 157 and 107 are already outside. Here 0x48 is taken off: 0x7F becomes
    // 0x37, and the zero blue stays at zero.
    EXPECT_EQ(Pixel(156, 106), 0x373700u) << "dark shade at the bottom-right";
}

TEST_F(Placement, ItemMessagesFollowTheListRules) {
    tKWPLACEITEM outside;
    // Fills in every default first, so that the position and the shape are what set this record
    // apart.
    KwPlaceItem_Init(&outside);
    outside.x = 1.5;
    outside.shape = 0;
    Send(KWPLM_ADDITEM, 0, LPARAM(&outside));
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 2);
    EXPECT_EQ(Get(1).x, 0.5) << "a position outside the field adds a default item";
    // The whole record is replaced, not just the bad x: the shape 0 asked for is lost and the
    // default 2 appears.
    EXPECT_EQ(Get(1).shape, 2);

    tKWPLACEITEM odd = Get(1);
    odd.shape = 9;
    EXPECT_EQ(Send(KWPLM_SETITEM, 1, LPARAM(&odd)), 1);
    EXPECT_EQ(odd.shape, 0) << "the caller's record is corrected too";
    EXPECT_EQ(Get(1).shape, 0);
    // The list holds two items, so index 7 is past the end; -1 has to be refused as well, however
    // it is converted from WPARAM.
    EXPECT_EQ(Send(KWPLM_SETITEM, 7, LPARAM(&odd)), 0);
    EXPECT_EQ(Send(KWPLM_SETITEM, WPARAM(-1), LPARAM(&odd)), 0);
    tKWPLACEITEM sink{};
    EXPECT_EQ(Send(KWPLM_GETITEM, 5, LPARAM(&sink)), 0);
    EXPECT_EQ(Send(KWPLM_GETITEM, 0, 0), 0);

    // A label the owner filled to the last byte is read back terminated.
    tKWPLACEITEM full = Get(0);
    // Leaves no zero byte in the label, so a reader that trusted it would run past the array. The
    // copy read back gives up its last character for the terminator.
    std::memset(full.label, 'x', sizeof full.label);
    ASSERT_EQ(Send(KWPLM_SETITEM, 0, LPARAM(&full)), 1);
    EXPECT_EQ(std::strlen(Get(0).label), sizeof full.label - 1);
    Send(KWPLM_ADDITEM, 0, LPARAM(&full));
    // Adding follows the same rule as setting; the list had two items, so the new one is at index
    // 2.
    EXPECT_EQ(std::strlen(Get(2).label), sizeof full.label - 1);

    EXPECT_EQ(Send(KWPLM_SETCOUNT, 8), 8);
    Send(KWPLM_SETCURSEL, 7);
    // Cutting eight items to five drops the current one, index 7, and the selection moves to the
    // new last index, 4.
    EXPECT_EQ(Send(KWPLM_SETCOUNT, 5), 5);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 4) << "the current index follows the list";
    // Requests above the ceiling of 1000 are cut to it, for the count and for the maximum alike.
    EXPECT_EQ(Send(KWPLM_SETCOUNT, 2000), 1000);
    EXPECT_EQ(Send(KWPLM_SETMAXCOUNT, 1500), 1000);
    EXPECT_EQ(Send(KWPLM_ADDITEM), 0);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 1000) << "a full list refuses additions";

    Send(KWPLM_SETCURSEL, 999);
    // The answer is the number of items left, not the limit; the two are the same here, but
    // further down a maximum of 10 still answers 3.
    EXPECT_EQ(Send(KWPLM_SETMAXCOUNT, 3), 3);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 2) << "the current index stays in the list";

    // A minimum above the maximum stops at the maximum instead of appending without end.
    EXPECT_EQ(Send(KWPLM_SETMINCOUNT, 50), 3);
    // Raising the maximum adds nothing, which shows that the minimum of 50 was stored as 3 and is
    // not waiting to take effect.
    EXPECT_EQ(Send(KWPLM_SETMAXCOUNT, 10), 3);
    // Now there is room below the maximum of 10, so raising the minimum appends two items.
    EXPECT_EQ(Send(KWPLM_SETMINCOUNT, 5), 5);
    EXPECT_EQ(Send(KWPLM_SETMAXCOUNT, 2), 2) << "a maximum below the minimum pulls it down";
    Send(KWPLM_DELETEITEM, 0);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 2) << "the minimum followed the maximum to 2";
    EXPECT_EQ(Send(KWPLM_SETMAXCOUNT, 10), 2);
    // A negative minimum acts as none: the count stays at 2, and the deletion that was refused a
    // moment ago now succeeds.
    EXPECT_EQ(Send(KWPLM_SETMINCOUNT, WPARAM(-4)), 2);
    Send(KWPLM_DELETEITEM, 0);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 1);
    Send(KWPLM_SETMINCOUNT, 1);
    Send(KWPLM_DELETEITEM, 0);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 1) << "the last item stays while the minimum is 1";
    // A negative maximum counts as zero and empties the list, taking the minimum of 1 down with
    // it.
    EXPECT_EQ(Send(KWPLM_SETMAXCOUNT, WPARAM(-1)), 0);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 0);

    int cursors[3] = {};
    EXPECT_EQ(Send(KWPLM_GETCURSORS, 0, LPARAM(cursors)), 1);
    EXPECT_EQ(cursors[0], 55);
    EXPECT_EQ(cursors[1], 54);
    EXPECT_EQ(cursors[2], 32512);
    EXPECT_TRUE(notes.empty()) << "messages notify nothing";
}

TEST_F(Placement, DoubleClickAddsAndDragsKeepInsideOrNot) {
    Press(30, 40);  // empty ground: a single press adds nothing
    Release(30, 40);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 1);
    Click(30, 40);  // the second press within the double-click time
    ASSERT_EQ(Send(KWPLM_GETCOUNT), 2);
    // Positions are fractions of the client size: 30 of 300 pixels is 0.1 and 40 of 200 is 0.2.
    EXPECT_DOUBLE_EQ(Get(1).x, 30.0 / 300);
    EXPECT_DOUBLE_EQ(Get(1).y, 40.0 / 200);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 1);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().hdr.code, KWPLN_ADDED);
    EXPECT_EQ(notes.back().hdr.idFrom, 77u);
    EXPECT_EQ(notes.back().index, 1);

    // Drag the centre item past the right edge: it stops at 1.0.
    notes.clear();
    // Lets the double-click time run out, so the next press starts a drag instead of adding an
    // item.
    clock += 2000;
    // Two pixels right of and one below the centre, still within the square. The press makes item
    // 0 current again and is reported before any movement.
    Press(152, 101);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 0);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().hdr.code, KWPLN_SELECTED);
    Move(400, 101);
    EXPECT_EQ(Get(0).x, 1.0);
    EXPECT_EQ(notes.back().hdr.code, KWPLN_MOVED);
    // The note carries the position from before the move, so an owner can undo it without keeping
    // its own copy.
    EXPECT_EQ(notes.back().before.x, 0.5);
    Release(400, 101);
    EXPECT_EQ(notes.back().hdr.code, KWPLN_SELECTED);

    // One that does not keep inside follows the pointer out, and its arrow points back in.
    tKWPLACEITEM loose = Get(1);
    loose.keepInside = 0;
    loose.edgeArrow = 1;
    loose.x = 0.5;
    loose.y = 0.5;
    loose.red = 1.0f;
    loose.green = 0.0f;
    loose.blue = 0.0f;
    Send(KWPLM_SETITEM, 1, LPARAM(&loose));
    Send(KWPLM_SETCURSEL, 1);
    clock += 2000;
    // Item 0 now sits at the right edge, so this press finds item 1 alone at the centre. Grabbed
    // at its exact middle, it follows the pointer to 360 / 300 = 1.2.
    Press(150, 100);
    Move(360, 100);
    EXPECT_DOUBLE_EQ(Get(1).x, 1.2);
    Release(360, 100);
    SetFocus(host->hwnd);  // its own colours, not the blink's highlight
    kwtest::PumpMessages();
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    // r = 7, s = 14: the arrow box spans x 279..293 at the right edge, centred on y 100.
    EXPECT_EQ(Pixel(288, 100), 0xFF0000u) << "the edge arrow in the item's colour";

    // Escape during a drag puts the item back and reports it.
    clock += 2000;
    Send(KWPLM_SETCURSEL, 0);
    const tKWPLACEITEM before = Get(0);
    // Item 0 is at x = 1.0, pixel 300, which is just outside the client area. Two pixels to the
    // left still hits its square.
    const POINT at{LONG(before.x * 300) - 2, LONG(before.y * 200)};
    Press(at.x, at.y);
    Move(at.x - 100, at.y + 50);
    EXPECT_NE(Get(0).x, before.x);
    // Drops the notes of the press and the move, so the one checked below comes from Escape.
    notes.clear();
    Key(VK_ESCAPE);
    Key(VK_ESCAPE, false);
    EXPECT_EQ(Get(0).x, before.x);
    EXPECT_EQ(Get(0).y, before.y);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().hdr.code, KWPLN_MOVED);
    EXPECT_EQ(notes.back().after.x, before.x);
    // The button is still down after Escape; letting it go keeps the injected mouse state from
    // leaking into later tests.
    Release(at.x - 100, at.y + 50);
}

TEST_F(Placement, KeysStepAndJumpWithinTheField) {
    SetFocus(ctl);
    kwtest::PumpMessages();
    Key(VK_CONTROL);
    Key(VK_LEFT);
    Key(VK_LEFT, false);
    Key(VK_CONTROL, false);
    // From 0.5, Left with Ctrl held takes off 0.05, which is 15 of the 300 pixels.
    EXPECT_DOUBLE_EQ(Get(0).x, 0.45);
    Key(VK_HOME);
    EXPECT_EQ(Get(0).x, 0.0);
    Key(VK_LEFT);
    EXPECT_EQ(Get(0).x, 0.0) << "keys always clamp";
    // Steps are given in thousandths of the field: 20 makes a plain Right move by 0.02.
    Send(KWPLM_SETXSTEP, 20, 100);
    Key(VK_RIGHT);
    EXPECT_DOUBLE_EQ(Get(0).x, 0.02);
    Key(VK_NEXT);
    EXPECT_EQ(Get(0).y, 1.0);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().hdr.code, KWPLN_MOVED);
    EXPECT_EQ(notes.back().before.y, 0.5);

    // Tab walks the selectable items; the dialog gets Tab back at the ends.
    Send(KWPLM_SETCOUNT, 3);
    tKWPLACEITEM hidden = Get(1);
    hidden.selectable = 0;
    Send(KWPLM_SETITEM, 1, LPARAM(&hidden));
    Send(KWPLM_SETCURSEL, 0);
    // WM_GETDLGCODE carries the pending message in lParam, as a dialog manager sends it, so the
    // control can answer for Tab in particular.
    MSG tab{ctl, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_EQ(Send(WM_GETDLGCODE, VK_TAB, LPARAM(&tab)), DLGC_WANTALLKEYS);
    Key(VK_TAB);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 2) << "the unselectable item is skipped";
    EXPECT_EQ(notes.back().hdr.code, KWPLN_SELECTED);
    // Item 2 is the last selectable one, so the control no longer claims Tab and the dialog can
    // move the focus on.
    EXPECT_EQ(Send(WM_GETDLGCODE, VK_TAB, LPARAM(&tab)), 0);

    // An emptied list has nothing to move.
    Send(KWPLM_SETMAXCOUNT, 0);
    Key(VK_LEFT);
    Key(VK_TAB);
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 0);
}

TEST_F(Placement, OwnerPaintsTheFieldAndHearsRightClicks) {
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    EXPECT_EQ(backgrounds, 0);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    // A COLORREF holds red in its low byte, while Pixel returns red in the high one, so the
    // channels are put in the other order.
    EXPECT_EQ(Pixel(20, 20), uint32_t(GetRValue(window)) << 16 | uint32_t(GetGValue(window)) << 8 | GetBValue(window));
    EXPECT_NE(Pixel(0, 0), Pixel(20, 20)) << "the sunken frame";
    Send(KWPLM_SETOPTIONS, 0, 3);
    DWORD options = 0;
    Send(KWPLM_GETOPTIONS, 0, LPARAM(&options));
    EXPECT_EQ(options, 3u);
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    // A lower bound, as the number of paints is not fixed.
    EXPECT_GE(backgrounds, 1);
    EXPECT_EQ(Pixel(20, 20), 0x008080u) << "the owner's background";
    notes.clear();
    // Takes the host's origin plus 60, which is (50, 50) in the control and far from the item at
    // the centre; the note still names index 0.
    kwplat::WinInjectMouseButton(1, true, host->origin.x + 60, host->origin.y + 60, clock += 10);
    kwtest::PumpMessages();
    kwplat::WinInjectMouseButton(1, false, host->origin.x + 60, host->origin.y + 60, clock += 10);
    kwtest::PumpMessages();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].hdr.code, KWPLN_RCLICK);
    EXPECT_EQ(notes[0].index, 0);
}

// The context menu runs its own message loop, so the test cannot go on until something is chosen.
// This timer fires inside that loop, and Down then Return picks the first entry. It kills itself
// first, or it would keep injecting keys every interval.
void CALLBACK ChooseFirstItem(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    kwplat::WinInjectKey(VK_DOWN, true, 0);
    kwplat::WinInjectKey(VK_DOWN, false, 0);
    kwplat::WinInjectKey(VK_RETURN, true, 0);
    kwplat::WinInjectKey(VK_RETURN, false, 0);
}

TEST_F(Placement, TheCurrentItemBlinksOnlyWithTheFocusAndResetStartsOver) {
    // The control keeps the pointer to its state in window slot 0. Reading through it shows the
    // blink phase live, without waiting for a repaint.
    const auto* p = reinterpret_cast<const tKWPLACEMENT*>(GetWindowLongPtrA(ctl, 0));
    SetFocus(ctl);
    kwtest::PumpMessages();
    EXPECT_EQ(p->blinkPhase, TRUE);
    // Sending the tick directly flips the phase at once and keeps real time out of the test.
    SendMessageA(ctl, WM_TIMER, KWPL_BLINKTIMER, 0);
    EXPECT_EQ(p->blinkPhase, FALSE);
    InvalidateRect(ctl, nullptr, FALSE);
    kwtest::PumpMessages();
    const COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
    EXPECT_EQ(Pixel(150, 100), uint32_t(GetRValue(hi)) << 16 | uint32_t(GetGValue(hi)) << 8 | GetBValue(hi));
    SetFocus(host->hwnd);
    SendMessageA(ctl, WM_TIMER, KWPL_BLINKTIMER, 0);
    EXPECT_EQ(p->blinkPhase, TRUE) << "without the focus it shows its own colours";
    SendMessageA(ctl, WM_TIMER, KWPL_BLINKTIMER, 0);
    EXPECT_EQ(p->blinkPhase, TRUE);

    // The context menu's "Reset": one default item again.
    Send(KWPLM_SETCOUNT, 4);
    Send(KWPLM_SETCURSEL, 3);
    notes.clear();
    // Set before the click, because the pump below does not return while the menu is open.
    SetTimer(nullptr, 0, 100, ChooseFirstItem);
    kwplat::WinInjectMouseButton(1, true, host->origin.x + 60, host->origin.y + 60, clock += 10);
    kwtest::PumpMessages();
    kwplat::WinInjectMouseButton(1, false, host->origin.x + 60, host->origin.y + 60, clock += 10);
    kwtest::PumpMessages();
    EXPECT_EQ(Send(KWPLM_GETCOUNT), 1);
    EXPECT_EQ(Send(KWPLM_GETCURSEL), 0);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().hdr.code, KWPLN_RESET);
}

}  // namespace
