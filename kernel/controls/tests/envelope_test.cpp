// The envelope control: its defaults and point messages, locks refused past the list, a
// background per control, end-marker trimming, validation, and the mouse edits (a dragged
// point stops before its neighbour, a dragged range swallows or stops at its neighbour,
// end points never go, read-only refuses) with the reports they post.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/controls/envelope.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

HMODULE Self() { return GetModuleHandleA(nullptr); }

// Holds one envelope control inside a host window and offers helpers in the control's own
// coordinates. Notifications the control posts to the host collect in posts, but only after a test
// has named the host with KWECM_SETNOTIFY and pumped the messages.
struct Envelope : ::testing::Test {
    ctltest::Host* host = nullptr;
    HWND ctl = nullptr;
    DWORD clock = 9000;
    std::vector<std::pair<UINT, LPARAM>> posts;

    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(Self()), 1);
        host = new ctltest::Host(420, 260);
        // Only listens: returning false lets the host's default handling go on as if no callback
        // were set.
        host->forward = [this](UINT msg, WPARAM, LPARAM lParam, LRESULT&) {
            if (msg == KWECN_CHANGED || msg == KWECN_ENDMARKER) posts.emplace_back(msg, lParam);
            return false;
        };
        ctl = Make(10, 10);
    }
    // The order matters: the control goes before its parent, and both before the classes are
    // unregistered.
    void TearDown() override {
        DestroyWindow(ctl);
        delete host;
        KwControls_Terminate(Self());
    }
    // 200 x 100: two pixels per x unit, one per y unit over the default 0..100 ranges.
    HWND Make(int x, int y) {
        HWND w = CreateWindowExA(0, KWENVELOPE_CLASSNAME, "", WS_CHILD | WS_VISIBLE, x, y, 200, 100, host->hwnd,
                                 nullptr, Self(), nullptr);
        EXPECT_NE(w, nullptr);
        kwtest::PumpMessages();
        return w;
    }
    LRESULT Send(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageA(ctl, m, w, l); }
    // The buffer of 64 is larger than the 16 points Set allows by default, and is then cut to the
    // count the control returns.
    std::vector<KWENVPOINT> Points() {
        std::vector<KWENVPOINT> pts(64);
        pts.resize(size_t(Send(KWECM_GETPOINTS, 64, LPARAM(pts.data()))));
        return pts;
    }
    std::vector<int> Xs() {
        std::vector<int> xs;
        for (const KWENVPOINT& p : Points()) xs.push_back(p.x);
        return xs;
    }
    // The capacity comes first because a new control has room for two points only. The assertion
    // leaves just this helper, not the test that called it.
    void Set(std::vector<KWENVPOINT> pts, int capacity = 16) {
        Send(KWECM_SETCAPACITY, 0, capacity);
        ASSERT_EQ(Send(KWECM_SETPOINTS, pts.size(), LPARAM(pts.data())), LRESULT(pts.size()));
    }
    // The control sits at (10, 10) in the host, hence the offset. A full second passes before each
    // press so that two clicks in a row are not taken for a double-click.
    void Press(int x, int y) { host->Press(x + 10, y + 10, clock += 1000); }
    void Move(int x, int y) { host->Move(x + 10, y + 10, clock += 10); }
    void Release(int x, int y) { host->Release(x + 10, y + 10, clock += 10); }
    // The host has helpers for the left button only, so this adds the screen origin itself and
    // injects button 1. Press and release are both queued before the pump.
    void Right(int x, int y) {
        kwplat::WinInjectMouseButton(1, true, host->origin.x + x + 10, host->origin.y + y + 10, clock += 1000);
        kwplat::WinInjectMouseButton(1, false, host->origin.x + x + 10, host->origin.y + y + 10, clock += 10);
        kwtest::PumpMessages();
    }
    uint32_t Pixel(HWND w, int x, int y) {
        std::vector<uint32_t> px;
        int pw = 0, ph = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(w, px, pw, ph));
        return px[size_t(y) * size_t(pw) + size_t(x)] & 0xFFFFFF;
    }
};

// The first and last points belong to the ends of the x range: 10 and 90 are moved to 0 and 100,
// while the point at 50 stays. Out-of-range requests are refused with 0 and do not get clamped.
TEST_F(Envelope, PointMessagesPinTheEndsAndKeepTheirLimits) {
    const std::vector<KWENVPOINT> fresh = Points();
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].x, 0);
    EXPECT_EQ(fresh[0].y, 100);
    EXPECT_EQ(fresh[1].x, 100);
    EXPECT_EQ(fresh[1].y, 100);
    EXPECT_EQ(Send(KWECM_GETCAPACITY), 2);
    EXPECT_EQ(Send(KWECM_SETCAPACITY, 0, 5000), 0);
    EXPECT_EQ(Send(KWECM_SETCAPACITY, 0, 1), 0);
    Set({{10, 5}, {50, 60}, {90, 7}});
    EXPECT_EQ(Xs(), (std::vector<int>{0, 50, 100}));
    EXPECT_EQ(Send(KWECM_SETMINPOINTS, 0, 17), 0) << "above the capacity";
    EXPECT_EQ(Send(KWECM_SETMINPOINTS, 0, 3), 3);

    // Locks take existing points only.
    EXPECT_EQ(Send(KWECM_LOCKPOINT, 1, 1), 1);
    EXPECT_EQ(Send(KWECM_LOCKPOINT, 1, 1), 1) << "locking twice";
    EXPECT_EQ(Send(KWECM_LOCKPOINT, 1, 3), 0) << "the index equal to the count";
    EXPECT_EQ(Send(KWECM_LOCKPOINT, 1, -1), 0);
    EXPECT_EQ(Send(KWECM_LOCKPOINT, 0, 2), 1) << "unlocking an unlocked point";
    EXPECT_EQ(Send(KWECM_SETPOINTYLOW, 3, 10), 0);
    EXPECT_EQ(Send(KWECM_SETPOINTYLOW, 1, 10), 1);
    EXPECT_EQ(Send(KWECM_REMOVEPOINTRANGE, 1), 1);
    EXPECT_EQ(Send(KWECM_REMOVEPOINTRANGE, 1), 0);

    // Validation drops points that do not move right and pins the ends.
    Send(KWECM_SETMINPOINTS, 0, 2);
    Set({{0, 1}, {40, 2}, {40, 3}, {30, 4}, {70, 5}, {200, 6}});
    EXPECT_EQ(Send(KWECM_VALIDATE), 1);
    // The second 40 and the 30 do not lie right of the 40 before them and go, and the last point
    // ends at 100 instead of 200.
    EXPECT_EQ(Xs(), (std::vector<int>{0, 40, 70, 100}));
}

// Enabled without a position, the marker stands at the end of the range. Moved to 60 it removes
// the point at 70 and pulls the last point in to 60. Moved to 1 it also removes the point at 30,
// and then the minimum of two holds.
TEST_F(Envelope, TheEndMarkerTrimsThePoints) {
    Set({{0, 10}, {30, 20}, {70, 30}, {100, 40}});
    Send(KWECM_ENABLEENDMARKER, 1);
    int end = 0;
    Send(KWECM_GETENDMARKER, 0, LPARAM(&end));
    EXPECT_EQ(end, 100);
    Send(KWECM_SETENDMARKER, 0, 60);
    const std::vector<KWENVPOINT> pts = Points();
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[1].x, 30);
    EXPECT_EQ(pts[2].x, 60);
    EXPECT_EQ(pts[2].y, 40) << "the former last point's y";
    Send(KWECM_SETENDMARKER, 0, 1);
    EXPECT_EQ(Points().size(), 2u) << "two points always stay";
}

TEST_F(Envelope, EachControlKeepsItsOwnBackground) {
    HWND other = Make(220, 10);
    Send(KWECM_SETBKCOLOR, 0, RGB(200, 30, 30));
    Send(KWECM_SETBKCOLOR, 0, RGB(30, 30, 200));  // the first brush is replaced
    InvalidateRect(ctl, nullptr, FALSE);
    // The second control is repainted too, since a background shared between the controls would
    // show only after a paint.
    InvalidateRect(other, nullptr, FALSE);
    kwtest::PumpMessages();
    // 30 is 0x1E and 200 is 0xC8, so this is the second colour. A new control's line runs along
    // the top edge at y 100, so row 10 shows plain background.
    EXPECT_EQ(Pixel(ctl, 30, 10), 0x1E1EC8u);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    EXPECT_EQ(Pixel(other, 30, 10), uint32_t(GetRValue(window)) << 16 | uint32_t(GetGValue(window)) << 8 |
                                         GetBValue(window));
    DestroyWindow(other);
}

// Pixels halve into x units, and y counts down from 100 at the top. Dragging to pixel (300, 20)
// asks for x 150, which stops at 99, and y 80.
TEST_F(Envelope, DraggedPointsStopBeforeTheirNeighbours) {
    Set({{0, 50}, {50, 50}, {100, 50}});
    Send(KWECM_SETNOTIFY, 1, LPARAM(host->hwnd));
    Press(100, 50);  // point 1 at pixel (100, 50)
    Move(300, 20);
    Release(300, 20);
    kwtest::PumpMessages();
    const std::vector<KWENVPOINT> pts = Points();
    EXPECT_EQ(pts[1].x, 99) << "one unit before the right neighbour";
    EXPECT_EQ(pts[1].y, 80);
    ASSERT_FALSE(posts.empty());
    // The report packs the changed points as first index in the low half and last index in the
    // high half, here 1 and 1.
    EXPECT_EQ(posts.back().second, LPARAM(1 | (1 << 16)));

    // With exactly the minimum a selected range stops one unit before its neighbour.
    Set({{0, 50}, {20, 50}, {40, 50}, {60, 50}, {100, 50}});
    Send(KWECM_SETMINPOINTS, 0, 5);
    // The band spans x 15 to 45, which encloses the points at 20 and 40 and leaves out the one at
    // 60.
    Press(30, 5);  // empty ground: a rubber band over points 1 and 2
    Move(90, 95);
    Release(90, 95);
    Press(80, 50);  // inside the selection
    // Fifty pixels are 25 units, which would take 40 to 65, past the neighbour at 60. The range
    // moves 19 units as a whole, to 39 and 59, and keeps its spacing.
    Move(130, 50);
    Release(130, 50);
    EXPECT_EQ(Xs(), (std::vector<int>{0, 39, 59, 60, 100}));
    // Above the minimum it swallows the neighbour it passes.
    Send(KWECM_SETMINPOINTS, 0, 2);
    // Pixel 118 is the selected point at 59. This time the full 25 units apply, giving 64 and 84,
    // and the point at 60 is swallowed because four points still exceed the minimum.
    Press(118, 50);
    Move(168, 50);
    Release(168, 50);
    EXPECT_EQ(Xs(), (std::vector<int>{0, 64, 84, 100}));
}

TEST_F(Envelope, EndPointsNeverGoAndReadOnlyRefusesEdits) {
    Set({{0, 50}, {50, 50}, {100, 50}});
    Send(KWECM_SETNOTIFY, 1, LPARAM(host->hwnd));
    Right(0, 50);
    // The last point maps to pixel 200, one past the control's final column, so 199 is the nearest
    // place to click.
    Right(199, 50);
    EXPECT_EQ(Points().size(), 3u);
    Send(KWECM_SETREADONLY, 1);
    Right(100, 50);
    Press(100, 50);
    Move(150, 10);
    Release(150, 10);
    EXPECT_EQ(Points().size(), 3u);
    EXPECT_EQ(Points()[1].x, 50);
    Send(KWECM_SETREADONLY, 0);
    // Earlier reports are dropped so that the single post counted below belongs to this deletion.
    posts.clear();
    Right(100, 50);
    kwtest::PumpMessages();
    EXPECT_EQ(Xs(), (std::vector<int>{0, 100}));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(HIWORD(posts[0].second), 1) << "the deleted index in the high half";
    // A click on a segment inserts a point there.
    Press(60, 50);
    Release(60, 50);
    EXPECT_EQ(Xs(), (std::vector<int>{0, 30, 100}));
}

TEST_F(Envelope, KeysSelectMoveInsertDeleteAndEscapeRestores) {
    Set({{0, 50}, {20, 50}, {40, 50}, {60, 50}, {100, 50}});
    Send(KWECM_SETNOTIFY, 1, LPARAM(host->hwnd));
    SetFocus(ctl);
    kwtest::PumpMessages();
    // Modifiers go down before the key and come up after it in reverse order, so the control sees
    // them held for the whole stroke.
    const auto key = [&](UINT vk, bool ctrl = false, bool shift = false) {
        if (ctrl) host->Key(VK_CONTROL, true, clock += 10);
        if (shift) host->Key(VK_SHIFT, true, clock += 10);
        host->Key(vk, true, clock += 10);
        host->Key(vk, false, clock += 10);
        if (shift) host->Key(VK_SHIFT, false, clock += 10);
        if (ctrl) host->Key(VK_CONTROL, false, clock += 10);
    };
    // The selection is read straight from the control's structure. The pointer is good only while
    // the window lives, and each check through it sees the current values.
    const auto* e = reinterpret_cast<const tKWENVELOPE*>(GetWindowLongPtrA(ctl, 0));
    key('A', true);
    EXPECT_EQ(e->selFirst, 0);
    EXPECT_EQ(e->selLast, 4);
    key(VK_DELETE);
    EXPECT_EQ(Points().size(), 5u) << "a selection holding the end points is not deleted";
    key('A', true, true);
    EXPECT_EQ(e->selFirst, -1);
    // With nothing selected the first Ctrl+Tab lands on point 0 and the second on point 1.
    key(VK_TAB, true);  // Ctrl+Tab: the first point, then the next
    key(VK_TAB, true);
    EXPECT_EQ(e->selFirst, 1);
    key(VK_RIGHT, false, true);  // Shift+Right grows the far end
    EXPECT_EQ(e->selLast, 2);
    posts.clear();
    key(VK_RIGHT, true);  // Ctrl+Right moves the selection one unit
    kwtest::PumpMessages();
    EXPECT_EQ(Xs(), (std::vector<int>{0, 21, 41, 60, 100}));
    ASSERT_FALSE(posts.empty());
    // Both selected points moved, so the report names first index 1 and last index 2.
    EXPECT_EQ(posts.back().second, LPARAM(1 | (2 << 16)));
    key(VK_UP, true);
    EXPECT_EQ(Points()[1].y, 51);
    key(VK_INSERT);  // 10 pixels (5 units) right of the last selected point
    EXPECT_EQ(Xs(), (std::vector<int>{0, 21, 41, 46, 60, 100}));
    EXPECT_EQ(e->selLast, 3);
    // The selection grew to take in the inserted point, so this removes 21, 41 and 46 together.
    key(VK_DELETE);
    EXPECT_EQ(Xs(), (std::vector<int>{0, 60, 100}));
    EXPECT_EQ(e->selFirst, -1);

    // Escape during a drag puts the values back and reports -1.
    Press(120, 50);
    // The point at 60 is now dragged toward 75, so there is a changed value for Escape to put
    // back.
    Move(150, 20);
    EXPECT_NE(Points()[1].x, 60);
    // Cleared in mid-drag, so that the first post seen afterwards is the one Escape causes.
    posts.clear();
    key(VK_ESCAPE);
    // The button comes up after the cancel and must not apply the dragged position once more.
    Release(150, 20);
    kwtest::PumpMessages();
    EXPECT_EQ(Points()[1].x, 60);
    EXPECT_EQ(Points()[1].y, 50);
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().second, LPARAM(-1));
}

}  // namespace
