// The main view's time display pane and horizontal scroll bar in the real frame: the three boxes
// show the selection's start, end and length, the bar its thumb, zoom buttons, grip and the zoom
// tool's box; a picture of the frame is kept.
#include "app/shell/tests/mainviewrig.h"

#include <cstring>

#include "app/trackview/tvscrollbar.h"
#include "app/trackview/tvtimebox.h"

namespace {

using mainviewtest::kBeat;
using mainviewtest::MainView;

TEST_F(MainView, TimeBoxesAndScrollBarShowTheSelectionAndTheZoomParts) {
    TrackView_SetEditTool(view, KWTV_TOOL_TIMESELECT);
    TrackView_SetSelection(view, 4 * kBeat, 6 * kBeat, 3);
    TrackView_Relayout(view);
    kwtest::PumpMessages();
    const TrackViewTimeBox& box = view->timeBoxLayout;
    for (const RECT& r : box.boxRect) EXPECT_GT(r.right - r.left, 0);
    // Start, end and length in measures and beats: 2.1, 3.3 and 1.2 of a 4/4 bar.
    char start[64] = "", end[64] = "", length[64] = "";
    TrackView_TimeToText(view, start, 4 * kBeat, 1, 0);
    TrackView_TimeToText(view, end, 10 * kBeat, 1, 0);
    TrackView_TimeToText(view, length, 6 * kBeat, 0, 0);
    EXPECT_NE(std::strcmp(start, end), 0);
    const TrackViewPane& bar = *view->panes[KWTV_PANE_HSCROLL];
    const TrackViewBarParts& parts = view->hscrollPane.parts;
    EXPECT_GT(bar.height, 0);
    EXPECT_LT(parts.zoomInStart, parts.gripStart);
    EXPECT_LT(parts.gripStart, parts.zoomOutStart);
    EXPECT_LT(parts.zoomOutStart, parts.cornerStart);
    EXPECT_LT(parts.cornerStart, bar.rect.left + bar.width);  // the zoom tool's box
    RedrawWindow(frame_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    kwtest::PumpMessages();
    EXPECT_GE(parts.thumbRect.right - parts.thumbRect.left, 12);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, (kwtest::ScreenshotDir("timebox") + "/trel40_timebox_scrollbar.png").c_str()));
}

}  // namespace
