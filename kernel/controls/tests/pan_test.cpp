// The pan control as the console and the track list hold it: a windowless instance in a host
// window, driven by synthetic mouse, key and wheel input, and the window form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/controls/pan.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

using ctltest::Host;

// Make empties it once setup is done, so back() is the mask of the latest report the test itself
// caused.
std::vector<UINT> g_masks;  // the mask of every report

// The control calls this with the LPARAM that was given to PanInst_Init, here the Host pointer.
// Only the first level is kept with the code; tests read the rest through Levels().
LRESULT RecordReport(void*, UINT, LPARAM data, int code, int* levels, UINT mask) {
    reinterpret_cast<Host*>(data)->reports.push_back({code, levels[0]});
    g_masks.push_back(mask);
    return 0;
}

// Stands in for the host window's dispatch to a windowless control. A false return means the
// message is not for the pan, and result is then left untouched.
bool ForwardTo(tKWPAN* p, HWND host, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // WM_MOUSEWHEEL lies inside the mouse range but carries screen coordinates, so it is kept out
    // of the rectangle test and passed on like a key.
    const bool mouse = msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL;
    if (mouse) {
        // The SHORT casts keep the sign. During a captured drag the pointer can be left of or
        // above the client area, and -5 would otherwise arrive as 65531.
        const POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
        // While the host holds the capture a drag is running, and its moves and release must reach
        // the pan even from outside its rectangle.
        if (!PtInRect(&p->rect, pt) && GetCapture() != host) return false;
    } else if (!(msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SETFOCUS || msg == WM_KILLFOCUS ||
                 msg == WM_MOUSEWHEEL || msg == WM_CANCELMODE || msg == WM_CAPTURECHANGED)) {
        return false;
    }
    result = PanInst_Message(p, msg, wParam, lParam);
    return true;
}

// Owns one host and one zero-filled control. SetUp builds the plain style; a test that needs
// another style calls TearDown and Make itself, and the final TearDown then releases that second
// pair.
struct TrackPan : ::testing::Test {
    std::unique_ptr<Host> host;
    tKWPAN* p = nullptr;
    // Running clock for the synthetic input. Tests pass it with += so that event times only ever
    // grow within a test.
    DWORD t = 300000;
    std::vector<NMHDR> notes;

    // The host comes first because Init takes its window, and Move follows Init to give the
    // control its place. Reports and masks are cleared last, so a test starts with empty records.
    void Make(DWORD style, RECT r) {
        host = std::make_unique<Host>(200, 200);
        // The instance size comes from PanInst_GetSize, and the memory starts zeroed, as it also
        // does before the second Init in the host image test.
        p = static_cast<tKWPAN*>(std::calloc(1, PanInst_GetSize()));
        // A failed ASSERT leaves only Make, before the hooks are set. When SetUp was the caller,
        // gtest then skips the test body.
        ASSERT_TRUE(PanInst_Init(p, style, &r, host->hwnd, 9, RecordReport, LPARAM(host.get())));
        PanInst_Move(p, &r);
        host->paint = [this](HDC dc) { PanInst_Draw(p, dc); };
        host->forward = [this](UINT m, WPARAM w, LPARAM l, LRESULT& res) {
            // The header is copied because the pointer belongs to the sender and need not outlive
            // the message. Recording does not consume the message: it still goes on to ForwardTo,
            // which turns WM_NOTIFY down.
            if (m == WM_NOTIFY) notes.push_back(*reinterpret_cast<NMHDR*>(l));
            if (m == WM_NEXTDLGCTL) nextDialogControl.push_back(int(w));
            // The code is checked before the cast to the longer structure, since other
            // notifications need not carry a lock field.
            if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == UINT(KWPNN_LOCKCHANGED))
                lastLock = reinterpret_cast<KWPANLOCKNOTIFY*>(l)->lock;
            return ForwardTo(p, host->hwnd, m, w, l, res);
        };
        kwtest::PumpMessages();
        host->Clear();
        g_masks.clear();
    }
    void SetUp() override { Make(0, RECT{10, 10, 110, 110}); }
    // The hooks go first, so nothing the host still receives can reach the control while it is
    // torn down or after it is freed. The host goes after the control, which was initialised with
    // its window.
    void TearDown() override {
        host->paint = nullptr;
        host->forward = nullptr;
        PanInst_Deinit(p);
        std::free(p);
        host.reset();
        // The cursor clip belongs to the whole desktop, so it is lifted here in case a test ended
        // in the middle of a drag.
        ClipCursor(nullptr);
    }
    // The result has one entry per present speaker, in ascending bit order. With mask 0x57 it has
    // five entries, and index 3 is then the rear right speaker, not the side right one.
    std::vector<int> Levels() {
        std::vector<int> out(size_t(p->levelCount));
        PanInst_Message(p, KWPNM_GETLEVELS, 0, LPARAM(out.data()));
        return out;
    }
    // The defaults mean free movement, mode 0, with all eight speakers sounding. This path reports
    // nothing, so tests can use it between checks of the report list.
    void SetPos(double x, double y, int mode = 0, UINT active = 0xFF) {
        KWPANPOS pos{x, y, mode, active};
        PanInst_Message(p, KWPNM_SETPOS, 0, LPARAM(&pos));
    }
    std::string Text() {
        char text[80] = {};
        PanInst_Message(p, KWPNM_GETTEXT, 0, LPARAM(text));
        return text;
    }
    // In client coordinates. The puck rectangle changes with the position, so tests store the
    // result before a press and ask again after the puck has moved.
    POINT PuckCentre() const { return POINT{(p->puck.left + p->puck.right) / 2, (p->puck.top + p->puck.bottom) / 2}; }
    // Stays -1 until the first KWPNN_LOCKCHANGED arrives, which tells "never notified" apart from
    // lock 0.
    int lastLock = -1;
    std::vector<int> nextDialogControl;  // WM_NEXTDLGCTL directions posted to the host
};

TEST_F(TrackPan, LevelsFollowThePositionAndThePresentSpeakers) {
    EXPECT_EQ(Levels(), (std::vector<int>{50, 55, 50, 55, 50, 55, 50, 55})) << "a new instance, puck at the centre";
    const struct {
        double x, y;
        std::vector<int> levels;
    } rows[] = {
        {0, 1, {64, 100, 64, 36, 20, 10, 20, 36}},
        {-1, 1, {100, 55, 29, 0, 0, 0, 29, 55}},
    };
    for (const auto& row : rows) {
        SetPos(row.x, row.y);
        EXPECT_EQ(Levels(), row.levels) << row.x << ", " << row.y;
    }
    EXPECT_TRUE(host->reports.empty()) << "KWPNM_SETPOS reports nothing";
    // Front left, front centre, front right, rear right, rear left: five levels, mask 0x1F.
    PanInst_Message(p, KWPNM_SETCHANNELS, 0, 0x57);
    // 0x57 has bits 0, 1, 2, 4 and 6 set. From the eight levels 100, 55, 29, 0, 0, 0, 29, 55 these
    // pick 100, 55, 29, 0 and 29, closed up without gaps.
    EXPECT_EQ(Levels(), (std::vector<int>{100, 55, 29, 0, 29}));
    // A wheel step is used because setting the position reports nothing. The reported mask counts
    // the packed levels, five low bits, and is not the channel mask 0x57.
    host->Wheel(-120, 60, 60, t += 10);
    ASSERT_FALSE(g_masks.empty());
    EXPECT_EQ(g_masks.back(), 0x1Fu);
}

// The percentage is cut towards zero first and the word chosen from the result. -0.999 gives 99
// and not 100, while 0.004 gives 0 and so reads "Center" instead of "Front: 0 %".
TEST_F(TrackPan, ThePositionTextTruncatesBeforeItPicksTheWords) {
    const struct {
        double x, y;
        const char* text;
    } rows[] = {
        {0.5, -0.25, "Right: 50 %, Rear: 25 %"},
        {0, 0, "Center, Center"},
        {-0.999, 0.004, "Left: 99 %, Center"},
        {-0.3, 0.7, "Left: 30 %, Front: 70 %"},
        {0.001, -1, "Center, Rear: 100 %"},
    };
    for (const auto& row : rows) {
        SetPos(row.x, row.y);
        EXPECT_EQ(Text(), row.text);
    }
}

// k above the level count read past the levels; a control without travel divided by zero.
TEST_F(TrackPan, LevelQueriesAndTinyControlsStayInsideTheModel) {
    PanInst_Message(p, KWPNM_SETCHANNELS, 0, 0x57);
    SetPos(-1, 1);
    // The high word of wParam asks for a single level, counted from 1: 1 is the first, 5 the last
    // of the five present. Numbers above the count answer 0.
    EXPECT_EQ(PanInst_Message(p, KWPNM_GETLEVELS, MAKEWPARAM(0, 1), 0), 100);
    EXPECT_EQ(PanInst_Message(p, KWPNM_GETLEVELS, MAKEWPARAM(0, 5), 0), 29);
    for (int k : {6, 8, 9, 10, 0xFFFF}) EXPECT_EQ(PanInst_Message(p, KWPNM_GETLEVELS, MAKEWPARAM(0, k), 0), 0) << k;

    // Hostile positions and modes from a host are kept inside [-1, +1] and modes 0 to 12.
    SetPos(std::nan(""), 7.5, 99);
    KWPANSTATE s{};
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_EQ(s.x, 0.0);
    EXPECT_EQ(s.y, 1.0);
    EXPECT_EQ(s.mode, 0);

    // 2 x 40: no horizontal travel; a double click off the puck maps only the axis that has one.
    const RECT tiny{150, 10, 152, 50};
    PanInst_Move(p, &tiny);
    PanInst_Message(p, KWPNM_SETCHANNELS, 0, 0xFF);
    SetPos(0.25, 0);
    // The point is inside the 2 x 40 rectangle but below the puck, which sits at mid-height. x
    // must keep its 0.25 because there is no horizontal travel to map the click onto.
    PanInst_Message(p, WM_LBUTTONDBLCLK, 0, MAKELPARAM(151, 45));
    PanInst_Message(p, WM_LBUTTONUP, 0, MAKELPARAM(151, 45));
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_EQ(s.x, 0.25);
    EXPECT_TRUE(std::isfinite(s.y));
    for (int level : Levels()) EXPECT_TRUE(level >= 0 && level <= 100) << level;
}

TEST_F(TrackPan, ADragFollowsThePointerInsideItsClipAndReportsTheBurst) {
    const POINT c = PuckCentre();
    host->Press(c.x, c.y, t += 1000);
    EXPECT_EQ(GetCapture(), host->hwnd);
    RECT clip{};
    GetClipCursor(&clip);
    // The system clip is in screen coordinates and the drawing rectangle in client ones, hence the
    // host's origin.
    EXPECT_EQ(clip.left, host->origin.x + p->drawing.left);
    EXPECT_EQ(clip.right, host->origin.x + p->drawing.right);
    // Far outside: the pointer stays in the drawing rectangle, the puck on the right line.
    host->Move(190, c.y, t += 100);
    POINT at{};
    GetCursorPos(&at);
    // The right edge of a clip rectangle is exclusive, so the last pixel the pointer can reach is
    // right - 1.
    EXPECT_EQ(at.x, host->origin.x + p->drawing.right - 1);
    KWPANSTATE s{};
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_EQ(s.x, 1.0);
    EXPECT_NEAR(s.y, 0.0, 0.02);
    // The tracking tooltip tells the position while the puck moves.
    ASSERT_NE(p->tooltip, nullptr);
    EXPECT_TRUE(IsWindowVisible(p->tooltip));
    char tip[80] = {};
    // A copy, so that the text pointer can be aimed at the local buffer without changing the
    // control's own tool record. This has to happen before the release, which removes the tooltip.
    TOOLINFOA info = p->tool;
    info.lpszText = tip;
    SendMessageA(p->tooltip, TTM_GETTEXTA, sizeof tip, LPARAM(&info));
    EXPECT_EQ(std::string(tip), Text());
    host->Release(190, c.y, t += 10);
    EXPECT_EQ(p->tooltip, nullptr);
    // The whole sequence from press to release, in order and each code once. A repeated or missing
    // report fails here.
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 5, 4, 8}));
    GetClipCursor(&clip);
    EXPECT_EQ(clip.left, 0) << "the clip goes with the release";
    EXPECT_EQ(Levels()[3], 100) << "side right";

    // Escape puts the puck back where the press began.
    host->Clear();
    // The first drag left the puck at the right end, so the old centre no longer hits it.
    const POINT c2 = PuckCentre();
    host->Press(c2.x, c2.y, t += 1000);
    host->Move(c2.x - 40, c2.y + 20, t += 100);
    // Escape alone ends the drag: x returns to 1.0, the last report is 8 and the capture is gone,
    // so no button release follows.
    host->Key(VK_ESCAPE, true, t += 10);
    host->Key(VK_ESCAPE, false, t += 10);
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_EQ(s.x, 1.0);
    EXPECT_EQ(host->Codes().back(), 8);
    EXPECT_NE(GetCapture(), host->hwnd);
}

// With Ctrl held a pixel counts 0.005, so 10 pixels give 0.05. The pointer is then moved back onto
// the puck, which is why the release uses the cursor's real position and not the one last sent.
TEST_F(TrackPan, CtrlDragsFineAndPullsThePointerOntoThePuck) {
    const POINT c = PuckCentre();
    host->Press(c.x, c.y, t += 1000);
    host->Key(VK_CONTROL, true, t += 10);
    host->Move(c.x + 10, c.y, t += 100);
    host->Key(VK_CONTROL, false, t += 10);
    KWPANSTATE s{};
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_NEAR(s.x, 0.05, 1e-9) << "ten pixels give five hundredths";
    EXPECT_EQ(s.y, 0.0);
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x - host->origin.x, PuckCentre().x) << "pulled back onto the puck";
    host->Release(at.x - host->origin.x, c.y, t += 10);
}

// Where the pointer cannot be moved (Wayland), each fine step still counts from the puck's own
// pixel: the puck follows in halves and a pointer that stands still moves nothing.
TEST_F(TrackPan, AFineDragWorksWhereThePointerCannotBeMoved) {
    // This switch outlives the test unless it is reset at the end. The checks in between are
    // EXPECTs, which do not leave the function; an ASSERT that failed would skip the reset.
    kwplat::WinRefuseCursorWarpsForTest(true);
    const POINT c = PuckCentre();
    host->Press(c.x, c.y, t += 1000);
    host->Key(VK_CONTROL, true, t += 10);
    host->Move(c.x + 10, c.y, t += 100);
    KWPANSTATE s{};
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_NEAR(s.x, 0.05, 1e-9);
    POINT at{};
    GetCursorPos(&at);
    EXPECT_EQ(at.x - host->origin.x, c.x + 10) << "left where it was";
    // The same point again must add nothing, although the pointer still stands away from the puck
    // because it was never pulled back.
    host->Move(c.x + 10, c.y, t += 100);
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_NEAR(s.x, 0.05, 1e-9) << "no move, no step";
    host->Move(c.x + 12, c.y, t += 100);
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    // The step adds 0.06 to the 0.05. Counting only the two pixels since the last move would add
    // 0.01 and end at 0.06.
    EXPECT_NEAR(s.x, 0.11, 1e-9) << "half the way from the puck to the pointer";
    host->Key(VK_CONTROL, false, t += 10);
    host->Release(c.x + 12, c.y, t += 10);
    kwplat::WinRefuseCursorWarpsForTest(false);
}

TEST_F(TrackPan, KeysTheWheelAndSpeakerClicks) {
    host->Wheel(120, 60, 60, t += 10);
    KWPANSTATE s{};
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    // One notch of 120 moves the puck by 0.1 vertically; with Ctrl the same notch moves it by
    // 0.01, which gives the 0.11 below.
    EXPECT_NEAR(s.y, 0.1, 1e-9);
    host->Key(VK_CONTROL, true, t += 10);
    host->Wheel(120, 60, 60, t += 10);
    host->Key(VK_CONTROL, false, t += 10);
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_NEAR(s.y, 0.11, 1e-9);

    host->Clear();
    SetFocus(host->hwnd);
    // SetFocus sends a message only if the focus really changes, so the control is also told
    // directly. It has no window of its own to receive the focus.
    PanInst_Message(p, WM_SETFOCUS, 0, 0);
    host->Key(VK_RIGHT, true, t += 10);
    host->Key(VK_RIGHT, false, t += 10);
    EXPECT_EQ(host->Codes(), (std::vector<int>{17, 8}));
    // Numpad 9 jumps straight to the top right corner, whatever the position was before.
    host->Key(VK_NUMPAD9, true, t += 10);
    host->Key(VK_NUMPAD9, false, t += 10);
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_EQ(s.x, 1.0);
    EXPECT_EQ(s.y, 1.0);

    // X outside a drag: released, it turns horizontal-only dragging on, and again off.
    host->Key('X', true, t += 10);
    host->Key('X', false, t += 10);
    EXPECT_EQ(PanInst_Message(p, KWPNM_GETLOCK, 0, 0), 1);
    EXPECT_EQ(lastLock, 1);
    host->Key('X', true, t += 10);
    host->Key('X', false, t += 10);
    EXPECT_EQ(lastLock, 0);

    // A click on the rear-left speaker mutes it; Ctrl+click on the front-left solos that one.
    SetPos(0, 0);
    const RECT rl = p->cells[6].rect, fl = p->cells[0].rect;
    host->Press((rl.left + rl.right) / 2, (rl.top + rl.bottom) / 2, t += 1000);
    host->Release((rl.left + rl.right) / 2, (rl.top + rl.bottom) / 2, t += 10);
    // Cell index and speaker bit agree: cell 6 is bit 6, 0x40.
    EXPECT_EQ(PanInst_Message(p, KWPNM_GETMUTED, 0, 0), 0x40);
    EXPECT_EQ(Levels()[6], 0);
    host->Key(VK_CONTROL, true, t += 1000);
    host->Press((fl.left + fl.right) / 2, (fl.top + fl.bottom) / 2, t += 1000);
    host->Release((fl.left + fl.right) / 2, (fl.top + fl.bottom) / 2, t += 10);
    host->Key(VK_CONTROL, false, t += 10);
    // Solo silences the other seven but does not rescale the one left: 50 is what the front left
    // speaker has at the centre with all sounding. The active mask read below is therefore bit 0
    // alone.
    EXPECT_EQ(Levels(), (std::vector<int>{50, 0, 0, 0, 0, 0, 0, 0}));
    KWPANPOS pos{};
    PanInst_Message(p, KWPNM_GETPOS, 0, LPARAM(&pos));
    EXPECT_EQ(pos.active, 0x01u);
}

TEST_F(TrackPan, ADoubleClickOnThePuckResetsByMode) {
    const struct {
        int mode;
        double x, y;     // before
        double rx, ry;   // after
    } rows[] = {{0, 0.4, -0.6, 0, 1}, {1, 0.4, -0.6, 0.4, 0}, {3, 0.4, -0.6, 0, -0.6}, {12, 0.4, -0.6, 0.4, -0.6}};
    // Mode 0 resets to the front centre (0, 1), not to the middle of the field. Modes 1 and 3
    // reset one axis and keep the other, and mode 12 keeps both, yet each row still reports one
    // code 4.
    for (const auto& row : rows) {
        SetPos(row.x, row.y, row.mode);
        host->Clear();
        const POINT c = PuckCentre();
        EXPECT_EQ(PanInst_Message(p, WM_LBUTTONDBLCLK, 0, MAKELPARAM(c.x, c.y)), 1) << row.mode;
        KWPANSTATE s{};
        PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
        EXPECT_EQ(s.x, row.rx) << row.mode;
        EXPECT_EQ(s.y, row.ry) << row.mode;
        EXPECT_EQ(host->Codes(), (std::vector<int>{4})) << row.mode;
        EXPECT_NE(GetCapture(), host->hwnd) << "no press begins";
    }
}

TEST_F(TrackPan, ShiftSnapsADragToFortyFiveDegreeDirections) {
    const POINT c = PuckCentre();
    host->Press(c.x, c.y, t += 1000);
    host->Key(VK_SHIFT, true, t += 10);
    // 30 right and 10 up is about 18 degrees, below the 22.5 where the next direction takes over,
    // so it snaps to 0. The later 20 right and 22 up is about 48 degrees and snaps to 45. Screen y
    // grows downwards, hence the minus.
    host->Move(c.x + 30, c.y - 10, t += 100);
    KWPANSTATE s{};
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_NEAR(s.y, 0.0, 1e-12) << "the 0 degree direction";
    EXPECT_GT(s.x, 0.9);
    host->Move(c.x + 20, c.y - 22, t += 100);
    PanInst_Message(p, KWPNM_GETSTATE, 0, LPARAM(&s));
    EXPECT_NEAR(s.x, s.y, 1e-12) << "45 degrees";
    host->Key(VK_SHIFT, false, t += 10);
    host->Release(c.x + 20, c.y - 22, t += 10);
}

TEST_F(TrackPan, WithModeMuteTheModesGroupDecidesWhatSounds) {
    TearDown();
    Make(KWPNS_MODEMUTE, RECT{10, 10, 110, 110});
    // Pinned to the inner top line (group front left, centre, right), the centre switched off.
    SetPos(0, 1, 3, 0x05);
    // The group of mode 3 is bits 0 to 2, 0x07. The active mask 0x05 leaves out 0x02, and that is
    // the muted part.
    EXPECT_EQ(PanInst_Message(p, KWPNM_GETMODEMUTED, 0, 0), 0x02);
    KWPANPOS pos{};
    PanInst_Message(p, KWPNM_GETPOS, 0, LPARAM(&pos));
    EXPECT_EQ(pos.active, 0x05u);
    EXPECT_EQ(pos.mode, 3);
    // Without muting, this position gives 64, 100, 64 in front and 36, 20, 10, 20, 36 around. The
    // centre is silent because it was switched off, the last five because they are outside the
    // group.
    EXPECT_EQ(Levels(), (std::vector<int>{64, 0, 64, 0, 0, 0, 0, 0}));
    // A key step leaves the mode: free again, every speaker sounds.
    host->Key(VK_RIGHT, true, t += 10);
    host->Key(VK_RIGHT, false, t += 10);
    PanInst_Message(p, KWPNM_GETPOS, 0, LPARAM(&pos));
    EXPECT_EQ(pos.mode, 0);
    EXPECT_EQ(pos.active, 0xFFu);
}

TEST_F(TrackPan, TabWalksThePresentSpeakersAndSpaceTogglesTheSelectedOne) {
    TearDown();
    Make(KWPNS_SPEAKERKEYS, RECT{10, 10, 110, 110});
    PanInst_Message(p, KWPNM_SETCHANNELS, 0, 0x57);  // selects the first speaker
    // Sends one Tab, with Shift held around it for the way back, and returns the selection. That
    // is a speaker's bit index, not its place among the present ones: with 0x57 the walk is 0, 1,
    // 2, 4, 6.
    const auto tab = [&](bool back) {
        if (back) host->Key(VK_SHIFT, true, t += 10);
        host->Key(VK_TAB, true, t += 10);
        host->Key(VK_TAB, false, t += 10);
        if (back) host->Key(VK_SHIFT, false, t += 10);
        return p->selected;
    };
    EXPECT_EQ(tab(false), 1);
    EXPECT_EQ(tab(false), 2);
    EXPECT_EQ(tab(false), 4);
    EXPECT_EQ(tab(true), 2);
    host->Key(VK_SPACE, true, t += 10);
    host->Key(VK_SPACE, false, t += 10);
    EXPECT_EQ(PanInst_Message(p, KWPNM_GETMUTED, 0, 0), 0x04);
    EXPECT_TRUE(nextDialogControl.empty());
    // From speaker 2 these two steps reach 4 and 6. Only the third wraps to 0, and only that one
    // may ask the dialog to move on.
    tab(false);
    tab(false);
    EXPECT_EQ(tab(false), 0) << "past the last speaker the search wraps";
    ASSERT_EQ(nextDialogControl.size(), 1u);
    EXPECT_EQ(nextDialogControl[0], 0) << "and the dialog's focus moves forward";
    EXPECT_TRUE(host->reports.empty()) << "selection and toggles report nothing";
}

TEST_F(TrackPan, HostImagesSizeTheCellsAndAreNeverTheControls) {
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLORDDB | ILC_MASK, 18, 0);
    ASSERT_NE(list, nullptr);
    KWPANIMAGES images{nullptr, nullptr, list, 16, 16, 10, 10, 0, 0};
    PanInst_Message(p, KWPNM_SETIMAGES, 0, LPARAM(&images));
    for (const auto& cell : p->cells) {
        EXPECT_EQ(cell.width, 16);
        EXPECT_EQ(cell.height, 16);
    }
    EXPECT_EQ(p->puckWidth, 10);
    EXPECT_EQ(p->puckHitWidth, 10);
    EXPECT_EQ(p->cells[2].active, 7);
    PanInst_Message(p, KWPNM_SETIMAGES, 0, 0);
    EXPECT_EQ(p->cells[1].width, 24) << "drawn images again: s = 98 / 8";
    EXPECT_NE(p->images, list);
    int cx = 0, cy = 0;
    // The size query serves as a sign of life: it must still succeed on the host's list after the
    // control has let go of it.
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy)) << "the host's list is left alone";
    EXPECT_EQ(cx, 16);
    // A host list that stays until Deinit is not destroyed by it either.
    PanInst_Message(p, KWPNM_SETIMAGES, 0, LPARAM(&images));
    // The control is shut down while the list still exists, and the list is destroyed after that.
    // The memory is then zeroed and initialised anew because TearDown will call Deinit on it once
    // more.
    PanInst_Deinit(p);
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    ImageList_Destroy(list);
    std::memset(p, 0, PanInst_GetSize());
    const RECT r{10, 10, 110, 110};
    PanInst_Init(p, 0, &r, host->hwnd, 9, RecordReport, LPARAM(host.get()));
    PanInst_Move(p, &r);
}

// A host's picture is stretched behind the speakers, cached or painted each time; the frame
// goes over it only when the host asks.
TEST_F(TrackPan, AHostBackgroundIsStretchedAndFramedOnRequest) {
    TearDown();
    Make(KWPNS_FRAME, RECT{10, 10, 110, 110});
    // Header and pixels of a 2 x 2 picture. A 32 bit BI_RGB bitmap needs no colour table, so the
    // bare header can be passed as a BITMAPINFO.
    struct {
        BITMAPINFOHEADER header;
        BYTE bits[2 * 2 * 4];
    } picture{};
    picture.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Pixels are stored blue, green, red, unused, so offset 2 is red. 200 is 0xC8, which gives the
    // 0xC80000 expected on screen.
    for (int i = 0; i < 4; ++i) picture.bits[i * 4 + 2] = 200;  // red
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLORDDB | ILC_MASK, 18, 0);
    const auto pixel = [&](int x, int y) {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        kwplat::WinReadWindowPixels(host->hwnd, px, w, h);
        return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFFu;
    };
    const struct {
        UINT cache, frameOver;
        bool cached, framed;
    } rows[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, true, true}};
    for (const auto& row : rows) {
        KWPANIMAGES images{reinterpret_cast<const BITMAPINFO*>(&picture.header), picture.bits, list, 16, 16, 8, 8,
                           row.cache, row.frameOver};
        PanInst_Message(p, KWPNM_SETIMAGES, 0, LPARAM(&images));
        InvalidateRect(host->hwnd, nullptr, TRUE);
        kwtest::PumpMessages();
        EXPECT_EQ(p->cachedBackground != nullptr, row.cached) << row.cache << row.frameOver;
        EXPECT_EQ(pixel(60, 40), 0xC80000u) << "the picture behind the field";
        // x = 10 is the control's leftmost column, where a frame would lie. Picture red there
        // means that no frame was drawn over it.
        EXPECT_EQ(pixel(10, 60) == 0xC80000u, !row.framed) << row.cache << row.frameOver;
    }
    // The control goes back to its drawn images before the list is destroyed, so it never holds a
    // dead handle.
    PanInst_Message(p, KWPNM_SETIMAGES, 0, 0);
    ImageList_Destroy(list);
}

TEST(PanLayout, AFramedEightyPixelControl) {
    auto* p = static_cast<tKWPAN*>(std::calloc(1, PanInst_GetSize()));
    const RECT r{0, 0, 80, 80};
    // Neither window nor callback is given, since only the layout is checked; this instance gets
    // no input and is never painted.
    PanInst_Init(p, KWPNS_FRAME, &r, nullptr, 1, nullptr, 0);
    PanInst_Move(p, &r);
    EXPECT_EQ(p->drawing.right - p->drawing.left, 74);
    EXPECT_EQ(p->puckWidth, 7);
    EXPECT_EQ(p->puckHitWidth, 8);
    // The unit is the drawing width over 8, cut to a whole number: 74 / 8 = 9. The top cell is two
    // units by one, 18 x 9, and the side cell is the same turned upright.
    EXPECT_EQ(p->cells[1].width, 18);
    EXPECT_EQ(p->cells[1].height, 9);
    EXPECT_EQ(p->cells[3].width, 9);
    EXPECT_EQ(p->cells[3].height, 18);
    EXPECT_EQ(p->cells[0].width, 19);
    const RECT small{0, 0, 7, 20};
    PanInst_Move(p, &small);
    EXPECT_EQ(p->drawing.left, 1) << "too small for the frame: one pixel";
    PanInst_Deinit(p);
    std::free(p);
}

TEST(PanWindow, TheWindowFormAnswersAndReportsToItsParent) {
    ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
    {
        Host host(200, 200);
        std::vector<int> codes;
        host.forward = [&](UINT m, WPARAM, LPARAM l, LRESULT&) {
            // The cast is made for every message, but the pointer is read only after the WM_NOTIFY
            // check has passed.
            const auto* n = reinterpret_cast<const KWFADERNOTIFY*>(l);
            if (m == WM_NOTIFY && n->hdr.code == UINT(KWN_SCROLL)) codes.push_back(n->code);
            return false;
        };
        HWND pan = CreateWindowExA(0, KWPAN_CLASSNAME, "", WS_CHILD | WS_VISIBLE | KWPNS_FRAME, 20, 20, 120, 120,
                                   host.hwnd, reinterpret_cast<HMENU>(5), nullptr, nullptr);
        ASSERT_NE(pan, nullptr);
        KWPANPOS pos{0, 1, 0, 0xFF};
        SendMessageA(pan, KWPNM_SETPOS, 0, LPARAM(&pos));
        // Level 2 is the front centre speaker, full with the puck right on it. One notch back
        // takes y from 1 to 0.9 and the level to 95.
        EXPECT_EQ(SendMessageA(pan, KWPNM_GETLEVELS, MAKEWPARAM(0, 2), 0), 100);
        SendMessageA(pan, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(SHORT(-120))), MAKELPARAM(80, 80));
        EXPECT_EQ(codes, (std::vector<int>{5}));
        EXPECT_EQ(SendMessageA(pan, KWPNM_GETLEVELS, MAKEWPARAM(0, 2), 0), 95);
        // The lambda writes to codes, which is declared after host and so destroyed before it. It
        // must be gone before the host's own destruction can send another message.
        host.forward = nullptr;
        DestroyWindow(pan);
    }
    KwControls_Terminate(GetModuleHandleA(nullptr));
}

// The focus shows as an inverted puck: a caret, with blinking off so pictures see it.
TEST_F(TrackPan, TheFocusCaretInvertsThePuck) {
    const UINT blink = GetCaretBlinkTime();
    // The blink time is a system setting and is put back at the end. An ASSERT added in between
    // could skip that.
    SetCaretBlinkTime(INFINITE);
    InvalidateRect(host->hwnd, nullptr, TRUE);
    kwtest::PumpMessages();
    // Collects the puck's pixels row by row. The puck stays in place during the test, so equal
    // indexes in two results mean the same screen pixel.
    const auto pixels = [&] {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        kwplat::WinReadWindowPixels(host->hwnd, px, w, h);
        std::vector<uint32_t> puck;
        for (int y = p->puck.top; y < p->puck.bottom; ++y)
            for (int x = p->puck.left; x < p->puck.right; ++x) puck.push_back(px[size_t(y) * size_t(w) + size_t(x)]);
        return puck;
    };
    const auto before = pixels();
    SetFocus(host->hwnd);
    PanInst_Message(p, WM_SETFOCUS, 0, 0);
    kwtest::PumpMessages();
    const auto focused = pixels();
    int inverted = 0;
    // Flipping the 24 colour bits of the earlier pixel must give the new one. The comparison
    // counts as 0 or 1, so the sum is the number of inverted pixels.
    for (size_t i = 0; i < before.size(); ++i) inverted += focused[i] == (before[i] ^ 0xFFFFFFu);
    EXPECT_GT(inverted, 4);
    PanInst_Message(p, WM_KILLFOCUS, 0, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(pixels(), before);
    SetCaretBlinkTime(blink);
}

}  // namespace
