// The selection tool's rubber band and the zoom tool's rectangle in the main view, driven by
// injected input: the band selects what it touches (Ctrl toggles inside it and keeps the rest,
// Escape gives the old selection back), its XOR outline leaves no trace, and the zoom tool
// zooms to its rectangle, to time or tracks only, or fully out after a small drag.
#include "app/shell/tests/mouseeditrig.h"

#include <vector>

using mainviewtest::kBeat;
using mainviewtest::MouseEdit;

namespace {

class RubberBand : public MouseEdit {
protected:
    void SetUp() override {
        MouseEdit::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        Add(0, 0, kBeat);
        Add(0, 2 * kBeat, kBeat);
        Add(1, kBeat, kBeat);
        Add(2, 4 * kBeat, kBeat);
        Project_UpdateLength(p, TRUE);
        TrackView_SetEditTool(view, KWTV_TOOL_SELECT);
        Pump();
    }
    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
        return px;
    }
    // From empty T0 at 86016 to T1 at 12288: the band is shown when this returns.
    void DragBand() {
        Later();
        MoveTo(x0, LaneY(0));
        Button(0, true, x0, LaneY(0));
        MoveTo(x0 - 20, LaneY(0));
        ASSERT_EQ(view->dragKind, KWDRAG_RANGE);
        MoveTo(x1, LaneY(1));
    }
    std::vector<bool> Selected() {
        return {Selected(0, 0), Selected(0, 1), Selected(1, 0), Selected(2, 0)};
    }
    bool Selected(int track, LONG index) {
        return (Track_GetEvent(tracks[track], index)->flags & KWEVENT_FLAG_SELECTED) != 0;
    }
    int x0 = 0, x1 = 0;
};

TEST_F(RubberBand, SelectsTheEventsItTouchesAndEscapeRestoresTheSelection) {
    x0 = TrackView_TimeToX(view, 86016);
    x1 = TrackView_TimeToX(view, 12288);
    DragBand();
    EXPECT_EQ(Selected(), (std::vector<bool>{true, true, true, false}));
    // The XOR outline drawn twice over the frame leaves it as it was.
    const std::vector<uint32_t> shown = Pixels();
    HDC dc = GetDC(hwnd);
    TvSelect_DrawBandXor(dc, view);
    EXPECT_NE(Pixels(), shown);
    TvSelect_DrawBandXor(dc, view);
    ReleaseDC(hwnd, dc);
    EXPECT_EQ(Pixels(), shown);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("trackview") + "/mouseedit_rubber_band.png"));
    Button(0, false, x1, LaneY(1));
    EXPECT_EQ(Selected(), (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(TvEdit_CountSelectedEvents(view), 3);
    EXPECT_EQ(view->bandPen, nullptr);
    // No trace of the band: the area is what a full repaint gives.
    UpdateWindow(hwnd);
    const std::vector<uint32_t> after = Pixels();
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    EXPECT_EQ(after, Pixels());
    // Escape mid-drag gives the selection from before the band back.
    TvEdit_DeselectAllEvents(view);
    TvEdit_AddEventToSelection(view, Track_GetEvent(tracks[2], 0));
    DragBand();
    EXPECT_EQ(Selected(), (std::vector<bool>{true, true, true, false}));
    Tap(VK_ESCAPE);
    Button(0, false, x1, LaneY(1));
    EXPECT_EQ(Selected(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(TvEdit_CountSelectedEvents(view), 1);
    EXPECT_EQ(view->dragKind, 0);
}

TEST_F(RubberBand, CtrlTogglesInsideAndKeepsTheRest) {
    x0 = TrackView_TimeToX(view, 86016);
    x1 = TrackView_TimeToX(view, 12288);
    TvEdit_AddEventToSelection(view, Track_GetEvent(tracks[0], 0));
    Key(VK_CONTROL, true);
    DragBand();
    Button(0, false, x1, LaneY(1));
    Key(VK_CONTROL, false);
    EXPECT_EQ(Selected(), (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(TvEdit_CountSelectedEvents(view), 2);
}

// The zoom tool: a rectangle zooms to it (time only, tracks only after right clicks), a drag
// of 10 pixels or less zooms fully out.
TEST_F(RubberBand, TheZoomToolZoomsToItsRectangleOrFullyOut) {
    TrackView_SetEditTool(view, KWTV_TOOL_ZOOM);
    const int y = LaneY(0);
    const int x = TrackView_TimeToX(view, kBeat);
    struct Case {
        const char* what;
        int rightClicks;  // each cycles the band mode
        int dx, dy;
        bool timeChanges, heightChanges, fullyOut;
    };
    const Case cases[] = {
        {"time only", 1, 200, 100, true, false, false},
        {"tracks only", 2, 200, 100, false, true, false},
        {"both", 0, 200, 100, true, true, false},
        {"ten pixels is a click", 0, 10, 10, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackView_SetScrollPosition(view, 0, static_cast<LONGLONG>(view->spanPixels) * 96, 1);
        TrackView_ScrollTo(view, 0, view->vPixels * 512 / 128, 5);
        view->bandMode = 0;
        Pump();
        const LONGLONG span = view->visibleSpan;
        const LONG vspan = view->vVisibleSpan;
        Later();
        MoveTo(x, y);
        Button(0, true, x, y);
        MoveTo(x + c.dx, y + c.dy);
        for (int i = 0; i < c.rightClicks; ++i) {
            Button(1, true, x + c.dx, y + c.dy);
            Button(1, false, x + c.dx, y + c.dy);
        }
        Button(0, false, x + c.dx, y + c.dy);
        EXPECT_EQ(view->visibleSpan != span, c.timeChanges);
        EXPECT_EQ(view->vVisibleSpan != vspan, c.heightChanges);
        if (c.fullyOut) {
            EXPECT_EQ(view->hscrollPane.zoomIndex, view->hscrollPane.zoomIndexMax);
        } else if (c.timeChanges) {
            EXPECT_EQ(view->visibleSpan, c.dx * 96);
        }
        EXPECT_EQ(view->dragKind, 0);
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

// A band without Ctrl or Shift gives the old selection up: the overlaps it left are resolved
// as an undoable step, as a click away does.
TEST_F(RubberBand, ANewBandResolvesTheOldSelectionsOverlapsUndoably) {
    tKWEVENT* top = Add(2, 4 * kBeat + kBeat / 4, kBeat / 2);
    Project_UpdateLength(p, TRUE);
    TvEdit_AddEventToSelection(view, top);
    x0 = TrackView_TimeToX(view, 86016);
    x1 = TrackView_TimeToX(view, 12288);
    DragBand();
    Button(0, false, x1, LaneY(1));
    // T2's long event was cut around the short one.
    ASSERT_EQ(Track_GetEventCount(tracks[2]), 3);
    UndoStep();
    ASSERT_EQ(Track_GetEventCount(tracks[2]), 2);
    EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(tracks[2], 0)), kBeat);
}

}  // namespace
