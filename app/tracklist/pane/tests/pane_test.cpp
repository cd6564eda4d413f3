// The track list pane in the main view, headless: five tracks of 48 pixels (an audio loop, a
// one-shot, a MIDI track and two audio tracks) on a page of 200 pixels. The pane's width and
// visibility, the zoom levels and lane heights, scrolling that lands on a lane's top, and the
// selection with its focus and anchor.
#include "app/tracklist/pane/tests/tlfixture.h"

namespace {

using tltest::TrackListPane;

// The width: a first start opens 250 wide; a drag below 12 collapses to the 3-pixel strip,
// releasing there hides the list and showing it again brings back the last width. The pane
// leaves the track area 100 pixels and is never narrower than 7 with its splitter.
TEST_F(TrackListPane, WidthCollapsesHidesAndComesBack) {
    Prefs_Get()->setting10058 = 0;
    Prefs_Get()->setting10379 = TRUE;
    TrackList_PaneCreate(view, view->panes[KWTV_PANE_TRACKLIST], 0);
    EXPECT_EQ(state->width, 250);
    EXPECT_FALSE(state->hidden);
    EXPECT_EQ(view->panes[KWTV_PANE_TRACKLIST]->width, 255);
    EXPECT_EQ(view->trackArea.pane.rect.left, view->panes[KWTV_PANE_TRACKLIST]->rect.right);

    struct Step {
        LONG width;
        BOOL dragging;
        LONG stored;
        BOOL hidden;
    };
    const Step steps[] = {{10, TRUE, 3, FALSE},   // dragged narrow: the strip, still shown
                          {10, FALSE, 3, TRUE},   // released there: hidden
                          {400, TRUE, 400, TRUE}, {400, FALSE, 400, FALSE}, {20000, FALSE, 16384, FALSE}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.width * 10 + s.dragging);
        TrackList_SetPaneWidth(view, s.width, s.dragging);
        EXPECT_EQ(state->width, s.stored);
        EXPECT_EQ(state->hidden, s.hidden);
    }
    TrackList_SetPaneWidth(view, 250, FALSE);
    TrackList_SetHidden(view, TRUE);
    EXPECT_EQ(state->width, 3);
    EXPECT_TRUE(Prefs_Get()->setting10379);
    TrackList_ToggleHidden(view);
    EXPECT_EQ(state->width, 250);
    EXPECT_EQ(Prefs_Get()->setting10058, 250);

    const struct {
        LONG stored, available, width;
    } layouts[] = {{250, 1000, 255}, {250, 300, 200}, {3, 1000, 8}, {250, 50, 7}, {0, 1000, 7}};
    for (const auto& c : layouts) {
        SCOPED_TRACE(c.available);
        state->width = c.stored;
        TrackViewPane pane{};
        RECT remaining = {10, 0, 10 + c.available, 100};
        TrackList_PaneLayout(view, &pane, &remaining);
        EXPECT_EQ(pane.width, c.width);
        EXPECT_EQ(remaining.left, 10 + c.width);
    }
}

// Zoom levels of a page: the page, three quarters, the page's fractions, then round steps.
TEST_F(TrackListPane, ZoomLevelsOfAPage) {
    LONG levels[64];
    const int n = TrackList_ZoomLevels(400, levels, 64);
    EXPECT_EQ(std::vector<LONG>(levels, levels + n), (std::vector<LONG>{400, 300, 200, 133, 100, 80, 66, 57, 50, 44, 30}));
    EXPECT_EQ(TrackList_NextZoomLevel(400, 46, 1), 50);
    EXPECT_EQ(TrackList_NextZoomLevel(400, 46, -1), 44);
    EXPECT_EQ(TrackList_NextZoomLevel(400, 30, -1), 24);  // below the last: minimise all
    EXPECT_EQ(TrackList_NextZoomLevel(400, 400, 1), 400);
}

// Zooming the lanes: a step to the next level, minimise-all below 25, the first visible track
// maximised when zoomed in from just under the page, and minimise-all ending maximised mode.
TEST_F(TrackListPane, ZoomingTheLaneHeights) {
    TrackList_ZoomTrackHeights(view, -1, FALSE);  // levels of 200: ... 66, 50, 40, 30
    EXPECT_EQ(Heights(), (std::vector<LONG>{40, 40, 40, 40, 40}));
    TrackList_ZoomTrackHeights(view, 1, FALSE);
    EXPECT_EQ(Heights(), (std::vector<LONG>{50, 50, 50, 50, 50}));

    for (tKWTRACK* t : tracks) t->height = 30;
    TrackList_ZoomTrackHeights(view, -1, FALSE);
    EXPECT_TRUE(TrackList_IsMinimizeAll(view));
    for (tKWTRACK* t : tracks) EXPECT_NE(t->flags & KWTRACK_FLAG_MINIMIZED, 0u);
    EXPECT_EQ(Heights(), (std::vector<LONG>{24, 24, 24, 24, 24}));

    TrackList_ToggleMinimizeAll(view, FALSE);  // back to 48 each
    EXPECT_EQ(Heights(), (std::vector<LONG>{48, 48, 48, 48, 48}));
    for (tKWTRACK* t : tracks) TrackList_SetTrackHeight(view, t, 199);
    TrackList_ZoomTrackHeights(view, 1, FALSE);
    EXPECT_NE(view->stateFlags & KWTV_TRACKMAXIMISED, 0u);
    EXPECT_EQ(TrackList_GetLaneHeight(view, 0), kPage);

    TrackList_ToggleMinimizeAll(view, TRUE);  // while maximised: minimises all, ends maximised
    EXPECT_EQ(view->stateFlags & KWTV_TRACKMAXIMISED, 0u);
    EXPECT_TRUE(TrackList_IsMinimizeAll(view));
    TrackList_ToggleMinimizeAll(view, TRUE);
    EXPECT_FALSE(TrackList_IsMinimizeAll(view));
    EXPECT_EQ(tracks[0]->height, 199);
}

// The track area always starts at a lane's top: a scroll into the middle of a lane lands on it,
// and the lanes of the view follow the heights.
TEST_F(TrackListPane, ScrollLandsOnALanesTop) {
    TrackView_ScrollTo(view, 70, kPage, 0);  // inside the second lane (48..96)
    EXPECT_EQ(view->vScrollPos, 48);
    EXPECT_EQ(view->firstVisibleTrack, 1);
    EXPECT_EQ(state->topLaneHeight, 48);
    const TrackViewLane* lane = TrackView_GetLane(view, 1);
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->lane.top, view->trackArea.pane.rect.top);
    EXPECT_EQ(lane->lane.bottom - lane->lane.top, 48);

    LONG offset = 100;
    LONG height = 0;
    EXPECT_EQ(TrackList_TrackAtOffset(view, &offset, &height), 2);
    EXPECT_EQ(offset, 96);
    EXPECT_EQ(height, 48);
    LONG past = 1000;
    EXPECT_EQ(TrackList_TrackAtOffset(view, &past, &height), 5);
    EXPECT_EQ(TrackList_LaneOffset(view, 3, &height), 144);

    // A stored height of 0 would have kept the walk on its first lane for ever.
    TrackList_SetTrackHeight(view, tracks[0], 0);
    EXPECT_EQ(tracks[0]->height, 24);
    offset = 30;
    EXPECT_EQ(TrackList_TrackAtOffset(view, &offset, &height), 1);

    // Scrolling to a lane below the page brings in whole lanes.
    TrackView_ScrollTo(view, 0, kPage, 0);
    TrackList_EnsureTrackVisible(view, 4, FALSE);
    EXPECT_EQ(view->firstVisibleTrack, 1);
    TrackList_EnsureTrackVisible(view, 0, FALSE);
    EXPECT_EQ(view->vScrollPos, 0);
}

// Selection: Shift with no anchor selects only the clicked track and keeps no anchor; Ctrl
// toggles and moves the anchor, which a following Shift-click extends from.
TEST_F(TrackListPane, SelectionFocusAndAnchor) {
    struct Click {
        LONG index;
        DWORD flags;
        std::vector<int> selected;
        LONG anchor;
    };
    const Click clicks[] = {
        {3, KWTL_SELECT_RANGE, {0, 0, 0, 1, 0}, -1},
        {1, KWTL_SELECT_RANGE, {0, 1, 0, 0, 0}, -1},
        {2, KWTL_SELECT_KEEP, {0, 1, 1, 0, 0}, 2},
        {4, KWTL_SELECT_RANGE, {0, 0, 1, 1, 1}, 2},
        {0, KWTL_SELECT_RANGE | KWTL_SELECT_KEEP, {1, 1, 1, 1, 1}, 2},
        {2, KWTL_SELECT_KEEP, {1, 1, 0, 1, 1}, 2},
        {3, KWTL_SELECT_UNLESS, {1, 1, 0, 1, 1}, 3},
        {9, 0, {0, 0, 0, 0, 1}, 4},  // clamped to the last track
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.index * 10 + static_cast<LONG>(c.flags));
        TrackList_SelectTrack(view, c.index, c.flags, FALSE);
        EXPECT_EQ(Selected(), c.selected);
        EXPECT_EQ(state->anchorTrack, c.anchor);
        EXPECT_EQ(TrackView_GetFocusTrack(view), c.index > 4 ? 4 : c.index);
    }
    BOOL several = FALSE;
    EXPECT_EQ(TrackView_GetSingleSelectedTrack(view, &several), tracks[4]);
    EXPECT_FALSE(several);
    TrackList_MoveFocus(view, -2, TRUE);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 1, 1, 1}));
    LONG first = -1;
    EXPECT_EQ(TrackView_CountSelectedTracks(view, &first), 3);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(TrackList_RemapFocusIndex(view, 2, 7), 4);
    EXPECT_EQ(view->focusTrack, 4);

    tKWPROJECT* empty = Project_Create();
    TrackView_SetProject(view, empty);
    TrackList_SelectTrack(view, 0, 0, FALSE);
    EXPECT_EQ(TrackView_GetFocusTrack(view), -1);
    TrackView_SetProject(view, p);
    Project_Destroy(empty, FALSE);
}

}  // namespace
