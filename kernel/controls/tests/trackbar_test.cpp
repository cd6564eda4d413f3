// The trackbar as the track list holds it: windowless in a host window, reporting every
// gesture and leaving the steps to its owner.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "kernel/controls/tests/ctlhost.h"
#include "kernel/controls/trackbar.h"
#include "platform/clock.h"
#include "testing/wintest.h"

namespace {

using ctltest::Host;

// The data value is the Host pointer that Make passes to TrackbarInst_Init, so each report lands
// in the reports list of the host that owns the control.
LRESULT RecordReport(void*, UINT, LPARAM data, int code, int position) {
    reinterpret_cast<Host*>(data)->reports.push_back({code, position});
    return 0;
}

// Offers one host message to the windowless control and returns false when the host should handle
// it itself. Mouse messages pass only inside the control's rectangle, or anywhere while the host
// holds the capture, so a drag goes on outside it. The wheel is exempt from that test because its
// lParam holds screen, not client, coordinates.
bool ForwardTo(tKWTRACKBAR* t, HWND host, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    const bool mouse = msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL;
    if (mouse) {
        // The SHORT casts keep the sign: a captured pointer one pixel left of the window arrives
        // as 0xFFFF and must read as -1, not 65535.
        const POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
        if (!PtInRect(&t->rect, pt) && GetCapture() != host) return false;
    } else if (!(msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SETFOCUS || msg == WM_KILLFOCUS ||
                 msg == WM_TIMER || msg == WM_MOUSEWHEEL || msg == WM_CANCELMODE)) {
        return false;
    }
    result = TrackbarInst_Message(t, msg, wParam, lParam);
    return true;
}

struct HostedTrackbar : ::testing::Test {
    std::unique_ptr<Host> host;
    tKWTRACKBAR* t = nullptr;
    // Message time for the simulated input. Each event adds to it, so time never runs backwards
    // within a test.
    DWORD time = 200000;

    void Make(DWORD style, RECT r) {
        host = std::make_unique<Host>(200, 200);
        // The control states its own size, and the block starts zeroed. TearDown releases it with
        // std::free, so it must come from the C allocator.
        t = static_cast<tKWTRACKBAR*>(std::calloc(1, TrackbarInst_GetSize()));
        ASSERT_TRUE(TrackbarInst_Init(t, style, &r, host->hwnd, 9, RecordReport, LPARAM(host.get())));
        TrackbarInst_Move(t, &r);
        host->paint = [this](HDC dc) { TrackbarInst_Draw(t, dc); };
        host->forward = [this](UINT m, WPARAM w, LPARAM l, LRESULT& res) {
            return ForwardTo(t, host->hwnd, m, w, l, res);
        };
        // Focus is given before Clear, so whatever setting up reports does not show in the codes a
        // test compares.
        TrackbarInst_Message(t, WM_SETFOCUS, 0, 0);
        kwtest::PumpMessages();
        host->Clear();
    }
    // The hooks use t, so they are dropped before t is freed; a message or paint during the host's
    // destruction then can't reach freed memory. The host is null if Make never ran.
    void TearDown() override {
        if (host) {
            host->paint = nullptr;
            host->forward = nullptr;
        }
        std::free(t);
        host.reset();
    }
    int Pos() { return int(TrackbarInst_Message(t, KWCM_GETPOS, 0, 0)); }
};

TEST_F(HostedTrackbar, TrackInfoOfTheDefaultLookWithoutButtons) {
    Make(0, RECT{0, 0, 100, 20});
    // The low word is 88 for a width of 100: the same 12 pixels are taken off as in the next test,
    // where 112 leaves a travel of 100.
    EXPECT_EQ(TrackbarInst_Message(t, KWTBM_GETTRACKINFO, 0, 0), MAKELONG(88, 5));
    SIZE s{};
    TrackbarInst_GetMinSize(t, &s);
    EXPECT_EQ(s.cx, 50);
    EXPECT_EQ(s.cy, 19);
}

TEST_F(HostedTrackbar, TheOctaveTaperSpacesOctavesEvenly) {
    Make(KWTKS_TAPER | KWTKS_OCTAVE, RECT{0, 0, 112, 20});  // a travel of 100
    TrackbarInst_Message(t, KWCM_SETRANGEMIN, 0, 20);
    // 20480 is 20 times 2 to the tenth, so the range spans ten octaves. Over 100 pixels that is 10
    // pixels for each doubling, which is the distance expected between 20, 40 and 80.
    TrackbarInst_Message(t, KWCM_SETRANGEMAX, 0, 20480);
    int centre[3] = {};
    const int values[3] = {20, 40, 80};
    for (int k = 0; k < 3; ++k) {
        TrackbarInst_Message(t, KWCM_SETPOS, 0, values[k]);
        const RECT r = TrackbarInst_GetThumbRect(t);
        centre[k] = r.left + (r.right - r.left + 1) / 2;
    }
    EXPECT_EQ(centre[1] - centre[0], centre[2] - centre[1]);
    EXPECT_EQ(centre[1] - centre[0], 10);
}

TEST_F(HostedTrackbar, ADragReportsTrackAndPositionAndEscapeRestoresTheStart) {
    Make(0, RECT{0, 0, 112, 20});
    const RECT thumb = TrackbarInst_GetThumbRect(t);
    const int cx = (thumb.left + thumb.right) / 2;
    host->Press(cx, 10, time += 1000);
    host->Move(cx + 40, 10, time += 100);
    const int dragged = Pos();
    EXPECT_GT(dragged, 50);
    host->Release(cx + 40, 10, time += 10);
    // 5 is SB_THUMBTRACK, 4 SB_THUMBPOSITION and 8 SB_ENDSCROLL; 9 opens the gesture. Index 3 is
    // therefore the final position.
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 5, 5, 4, 8}));
    EXPECT_EQ(host->reports[3].position, dragged);

    host->Clear();
    const RECT again = TrackbarInst_GetThumbRect(t);
    host->Press((again.left + again.right) / 2, 10, time += 1000);
    host->Move(5, 10, time += 100);
    // Escape comes while the button is still down. The codes are compared before the release
    // below, so they show that Escape alone closes the gesture.
    host->Key(VK_ESCAPE, true, time += 10);
    EXPECT_EQ(Pos(), dragged);
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 5, 5, 4, 8}));
    EXPECT_EQ(host->reports[3].position, dragged) << "the start position is what the end reports";
    host->Release(5, 10, time += 10);
}

TEST_F(HostedTrackbar, AChannelHoldRepeatsEveryQuarterSecondUntilReleased) {
    Make(0, RECT{0, 0, 112, 20});
    // Position 90 moves the thumb far to the right, so the press at x = 10 hits the channel before
    // it and pages up.
    TrackbarInst_Message(t, KWCM_SETPOS, 0, 90);
    host->Press(10, 10, time += 1000);
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, SB_PAGEUP}));
    for (int i = 0; i < 3; ++i) {
        // The test clock moves by one repeat interval and pumping delivers the timer. The press
        // reported one step at once, so three rounds make four codes of 2 (SB_PAGEUP).
        kwplat::ClockAdvanceForTest(250);
        kwtest::PumpMessages();
    }
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, 2, 2, 2, 2}));
    host->Release(10, 10, time += 10);
    EXPECT_EQ(host->Codes().back(), SB_ENDSCROLL);
    EXPECT_EQ(Pos(), 90) << "the owner applies the steps";
}

TEST_F(HostedTrackbar, AVerticalTrackbarsKeysAndWheelIncreaseUpward) {
    Make(KWTKS_VERT, RECT{0, 0, 20, 150});
    struct Row {
        UINT key;
        int code;
    } rows[] = {{VK_UP, SB_LINEUP}, {VK_RIGHT, SB_LINEUP}, {VK_DOWN, SB_LINEDOWN}, {VK_HOME, SB_TOP},
                {VK_NEXT, SB_PAGEDOWN}};
    // A key press reports its step without the opening 9 of a mouse gesture, and the key's release
    // reports the end.
    for (const Row& r : rows) {
        host->Clear();
        host->Key(r.key, true, time += 10);
        host->Key(r.key, false, time += 10);
        EXPECT_EQ(host->Codes(), (std::vector<int>{r.code, SB_ENDSCROLL})) << r.key;
    }
    EXPECT_EQ(TrackbarInst_DefScrollProc(t, SB_LINEUP, 0, 1, 0), 51);
    host->Clear();
    // 240 is two notches of 120, hence two page steps between the opening 9 and the closing 8.
    host->Wheel(240, 10, 50, time += 10);
    EXPECT_EQ(host->Codes(), (std::vector<int>{9, SB_PAGEUP, SB_PAGEUP, 8}));
    host->Clear();
    // A digit sets the position itself, 7 giving 70, instead of leaving a step to the owner. No
    // key release follows, so the position is the last report.
    host->Key('7', true, time += 10);
    EXPECT_EQ(Pos(), 70);
    EXPECT_EQ(host->reports.back().code, SB_THUMBPOSITION);
    EXPECT_EQ(host->reports.back().position, 70);
}

TEST_F(HostedTrackbar, HostileRangesKeepTheThumbInsideAndDragsDivideByNothing) {
    Make(KWTKS_TAPER, RECT{0, 0, 112, 20});
    struct Row {
        int lo, hi;
    } rows[] = {{7, 7}, {300, -300}, {-32768, 32767}};
    for (const Row& r : rows) {
        // Casting through SHORT and WORD packs signed bounds into the two halves, so -300 travels
        // as 0xFED4. The rows are an empty range, a reversed one and the widest that fits, which
        // spans 65535 units.
        TrackbarInst_Message(t, KWCM_SETRANGE, 1, MAKELONG(WORD(SHORT(r.lo)), WORD(SHORT(r.hi))));
        const int lo = int(TrackbarInst_Message(t, KWCM_GETRANGEMIN, 0, 0));
        const int hi = int(TrackbarInst_Message(t, KWCM_GETRANGEMAX, 0, 0));
        EXPECT_LE(lo, hi);
        const RECT thumb = TrackbarInst_GetThumbRect(t);
        EXPECT_GE(thumb.left, t->rect.left);
        EXPECT_LE(thumb.right, t->rect.right);
        host->Press((thumb.left + thumb.right) / 2, 10, time += 1000);
        host->Move(100, 10, time += 100);
        host->Move(101, 10, time += 100);
        host->Release(101, 10, time += 10);
        // The bounds are those read back from the control, since the reversed row is not expected
        // to return as it was given.
        EXPECT_GE(Pos(), lo);
        EXPECT_LE(Pos(), hi);
    }
}

}  // namespace
