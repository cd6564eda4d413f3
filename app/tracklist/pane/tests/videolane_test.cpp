// The video lane's height from the track list: the drag of its lower edge (a lost capture puts
// the height back) and the row's minimise and maximise buttons, which switch between the
// lane's limits and the height it had before. A minimised lane has room for its minimise
// button only, which brings it back.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <cstring>

#include "app/project/model/media_services.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/videolane.h"
#include "kernel/foundation/uilook.h"

namespace {

using tltest::TrackListPane;

class VideoLane : public TrackListPane {
protected:
    void SetUp() override {
        TrackListPane::SetUp();
        if (HasFatalFailure()) return;
        std::strcpy(media.fileName, "/videos/clip.avi");
        p->projectVideo.media = &media;
        Prefs_Get()->videoRulerVisible = TRUE;
        Prefs_Get()->videoRulerHeight = 80;
        SetWindowPos(host.window, nullptr, 0, 0, 1000, 700, SWP_NOZORDER | SWP_NOACTIVATE);
        kwtest::PumpMessages();
        ASSERT_EQ(Lane(), 80);
    }
    void TearDown() override {
        if (p) p->projectVideo.media = nullptr;
        TrackListPane::TearDown();
    }
    LONG Lane() { return view->panes[KWTV_PANE_VIDEO]->height; }
    bool Maximised() { return (view->stateFlags & KWTV_TRACKMAXIMISED) != 0; }
    LRESULT Mouse(UINT msg, POINT at, WPARAM keys = 0) {
        view->hitCode = 0x10000;
        return TrackList_PaneMouse(view, &view->trackListPane, msg, keys, MAKELPARAM(at.x, at.y));
    }
    // The lane's lower edge, as the list's hit test sees it.
    POINT Edge() {
        Layout(0);
        const POINT at{view->trackListPane.rect.left + 60, view->panes[KWTV_PANE_VIDEO]->rect.bottom};
        EXPECT_EQ(TrackList_PaneHitTest(view, &view->trackListPane, at.x, at.y), 19u);
        return at;
    }
    void Click(DWORD code) {
        RECT minimise{}, maximise{};
        ASSERT_TRUE(TrackList_VideoButtons(view, &view->trackListPane, &minimise, &maximise));
        const POINT at = Centre(code == 21 ? minimise : maximise);
        ASSERT_EQ(TrackList_PaneHitTest(view, &view->trackListPane, at.x, at.y), code);
        Mouse(WM_LBUTTONDOWN, at, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, at);
        kwtest::PumpMessages();
    }

    tKWMEDIA media{};
};

// The project time display at the top of the list stays above the video lane's header row
// (which would cover it), and reaches down to the tracks when no lane shows.
TEST_F(VideoLane, TheTimeDisplayStaysAboveTheLanesHeader) {
    auto paint = [&] {
        Layout(0);
        HDC dc = GetDC(host.window);
        TrackList_PaneDraw(view, &view->trackListPane, dc, nullptr);
        ReleaseDC(host.window, dc);
        return TrackList_State(view)->timeDisplay;
    };
    const RECT shown = paint();
    const RECT& lane = view->panes[KWTV_PANE_VIDEO]->rect;
    EXPECT_GT(shown.bottom, shown.top);
    EXPECT_LE(shown.bottom, lane.top);
    p->projectVideo.media = nullptr;
    TrackView_Relayout(view);
    ASSERT_EQ(Lane(), 0);
    EXPECT_EQ(paint().bottom, view->trackArea.pane.rect.top - 1);
}

TEST_F(VideoLane, EdgeDragSetsTheHeightAndACancelPutsItBack) {
    const LONG minimum = KwGetUIFontSize(110)->cy + 13;
    POINT at = Edge();
    Mouse(WM_LBUTTONDOWN, at, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, {at.x, at.y + 30}, MK_LBUTTON);
    EXPECT_EQ(view->dragKind, 15);
    EXPECT_EQ(Lane(), 110);
    EXPECT_EQ(Prefs_Get()->videoRulerHeight, 110);
    // Far up: the lane stops at its minimum.
    Mouse(WM_MOUSEMOVE, {at.x, at.y - 200}, MK_LBUTTON);
    EXPECT_EQ(Prefs_Get()->videoRulerHeight, minimum);
    Mouse(WM_CANCELMODE, {});
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_EQ(Lane(), 80);
    EXPECT_EQ(Prefs_Get()->videoRulerHeight, 80);
    // A drag released keeps its height; the tracks below lose what the lane gains.
    const LONG area = view->trackArea.pane.height;
    at = Edge();
    Mouse(WM_LBUTTONDOWN, at, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, {at.x, at.y + 20}, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, {at.x, at.y + 20});
    EXPECT_EQ(Lane(), 100);
    EXPECT_EQ(view->trackArea.pane.height, area - 20);
    EXPECT_FALSE(Maximised());
}

TEST_F(VideoLane, ButtonsSwitchBetweenTheLimitsAndTheFormerHeight) {
    const LONG minimum = KwGetUIFontSize(110)->cy + 13;
    // The lane may grow until one default track is left beside the list.
    const LONG maximum = 80 + view->trackArea.pane.height - Prefs_Get()->trackHeight;
    const struct {
        DWORD button;
        LONG height;
        bool maximised, atMinimum, atMaximum;
    } steps[] = {
        {21, minimum, false, true, false}, {21, 80, false, false, false}, {22, maximum, true, false, true},
        {22, 80, false, false, false},     {22, maximum, true, false, true}, {21, minimum, false, true, false},
    };
    ASSERT_LT(minimum, 2 + 2 * 15);
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "button " << step.button << " to " << step.height);
        Click(step.button);
        EXPECT_EQ(Lane(), step.height);
        EXPECT_EQ(Prefs_Get()->videoRulerHeight, step.height);
        EXPECT_EQ(Maximised(), step.maximised);
        BOOL atMinimum = FALSE, atMaximum = FALSE;
        LONG remembered = 0;
        VideoTrack_GetLaneLayout(view, &atMinimum, &atMaximum, nullptr, &remembered, nullptr);
        EXPECT_EQ(atMinimum != FALSE, step.atMinimum);
        EXPECT_EQ(atMaximum != FALSE, step.atMaximum);
        EXPECT_EQ(remembered, 80);
    }
    RECT minimise{}, maximise{};
    ASSERT_TRUE(TrackList_VideoButtons(view, &view->trackListPane, &minimise, &maximise));
    EXPECT_FALSE(IsRectEmpty(&minimise));
    EXPECT_TRUE(IsRectEmpty(&maximise));
}

}  // namespace
