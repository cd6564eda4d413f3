// Dragging headers: a track's icon dropped on another header moves the selected tracks before
// or after it as one "Move Track" step (none when nothing changes place), the band between the
// headers is inverted on the screen and leaves the window as it was, a lost capture moves
// nothing, header buttons act only when released over them, and a right-click selects an
// unselected track alone.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <string>
#include <vector>

#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using tltest::TrackListPane;

class MoveTracks : public TrackListPane {
protected:
    void SetUp() override {
        TrackListPane::SetUp();
        if (HasFatalFailure()) return;
        // Every lane in sight.
        SetWindowPos(host.window, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        kwtest::PumpMessages();
        TrackView_OwnerScrollTo(view, 0, view->trackArea.pane.height, 4);
        state->flags |= KWTL_RELAYOUT;
        Layout(0);
        Undo_Reset(Project_GetUndoStore(p));
    }
    // The pointer is over the list (as its hover would have found).
    LRESULT Mouse(UINT msg, POINT at, WPARAM keys = 0) {
        view->hitCode = 0x10000;
        return TrackList_PaneMouse(view, &view->trackListPane, msg, keys, MAKELPARAM(at.x, at.y));
    }
    // Presses on track i's icon and drags to `to` (past the drag threshold on the way).
    void DragIcon(LONG i, POINT to) {
        const POINT from = Centre(Layout(i)->icon);
        Mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, {from.x, from.y + 20}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
    }
    POINT InLane(LONG i, bool lowerHalf) {
        const RECT& r = TrackView_GetLane(view, i)->lane;
        const LONG quarter = (r.bottom - r.top) / 4;
        return {Centre(Layout(i)->icon).x, lowerHalf ? r.bottom - quarter : r.top + quarter};
    }
    std::vector<std::string> Order() {
        std::vector<std::string> names;
        for (LONG i = 0; i < Project_GetTrackCount(p); ++i) names.push_back(Project_GetTrack(p, i)->name);
        return names;
    }
    LONG Steps() { return static_cast<LONG>(Undo_GetTotalCount(Project_GetUndoStore(p))); }
    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(view->hwnd, px, w, h));
        return px;
    }
    void Paint() {
        InvalidateRect(host.window, nullptr, TRUE);
        UpdateWindow(host.window);
        kwtest::PumpMessages();
    }
};

const std::vector<std::string> kStart = {"Loop", "One-shot", "MIDI", "Audio 4", "Audio 5"};

TEST_F(MoveTracks, AnIconDroppedOnAHeaderHalfMovesTheSelectionAsOneStep) {
    DragIcon(4, InLane(1, false));
    EXPECT_TRUE(state->moveMarkShown);
    Mouse(WM_LBUTTONUP, InLane(1, false));
    EXPECT_FALSE(state->moveMarkShown);
    EXPECT_EQ(Order(), (std::vector<std::string>{"Loop", "Audio 5", "One-shot", "MIDI", "Audio 4"}));
    for (LONG i = 0; i < 5; ++i) EXPECT_EQ(Project_GetTrack(p, i)->index, i);
    EXPECT_EQ(Steps(), 1);
    LONG action = 0;
    Undo_GetTopActionId(Project_GetUndoStore(p), &action);
    EXPECT_EQ(action, 47);
    EXPECT_EQ(TrackView_GetFocusTrack(view), 1);  // the moved track keeps the focus

    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Order(), kStart);
}

TEST_F(MoveTracks, SeveralSelectedTracksKeepTheirOrderWherePlaced) {
    const struct {
        LONG lane;
        bool lower;
        std::vector<std::string> order;
    } cases[] = {
        {4, true, {"One-shot", "Audio 4", "Audio 5", "Loop", "MIDI"}},   // after the last
        {1, false, {"Loop", "MIDI", "One-shot", "Audio 4", "Audio 5"}},  // before One-shot
        {3, false, {"One-shot", "Loop", "MIDI", "Audio 4", "Audio 5"}},  // before Audio 4
        {2, false, {"One-shot", "Loop", "MIDI", "Audio 4", "Audio 5"}},  // onto a selected one: before the next
    };
    for (const auto& c : cases) {
        TrackList_SelectTrack(view, 0, 0, FALSE);
        TrackList_SelectTrack(view, 2, KWTL_SELECT_KEEP, FALSE);
        state->anchorTrack = 0;
        TrackList_MoveSelectedTracks(view, 0, InLane(c.lane, c.lower).y);
        EXPECT_EQ(Order(), c.order) << c.lane << (c.lower ? " lower" : " upper");
        while (Steps() > 0 && Project_Undo(p, nullptr) == S_OK && Order() != kStart) {
        }
        ASSERT_EQ(Order(), kStart);
        Undo_Reset(Project_GetUndoStore(p));
    }
}

TEST_F(MoveTracks, ADropOnItsOwnPlaceChangesNothing) {
    for (bool lower : {false, true}) {
        DragIcon(4, InLane(4, lower));
        Mouse(WM_LBUTTONUP, InLane(4, lower));
        EXPECT_EQ(Order(), kStart);
        EXPECT_EQ(Steps(), 0) << lower;
    }
    // Before the next track is its own place too.
    DragIcon(2, InLane(3, false));
    Mouse(WM_LBUTTONUP, InLane(3, false));
    EXPECT_EQ(Order(), kStart);
    EXPECT_EQ(Steps(), 0);
}

TEST_F(MoveTracks, TheMarkLeavesTheWindowAsItWasAndALostCaptureMovesNothing) {
    TrackList_SelectTrack(view, 4, 0, FALSE);  // as the press will leave it
    Paint();
    const std::vector<uint32_t> before = Pixels();
    DragIcon(4, InLane(1, false));
    ASSERT_TRUE(state->moveMarkShown);
    EXPECT_NE(Pixels(), before);
    // Moved within the same band: nothing redrawn; to another band and back: still one band.
    Mouse(WM_MOUSEMOVE, InLane(0, true), MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, InLane(3, true), MK_LBUTTON);
    const RECT band = state->moveMark;
    RECT expected;
    TrackList_MoveMarkRect(view, 0, InLane(3, true).y, &expected);
    EXPECT_TRUE(EqualRect(&band, &expected));
    EXPECT_EQ(band.bottom, TrackView_GetLane(view, 3)->lane.bottom);
    EXPECT_EQ(band.bottom - band.top, 2);

    Mouse(WM_MOUSEMOVE, InLane(3, true), MK_LBUTTON);  // the pointer rests on the list
    SendMessageA(view->hwnd, WM_CANCELMODE, 0, 0);
    EXPECT_FALSE(state->moveMarkShown);
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_NE(GetCapture(), view->hwnd);
    EXPECT_EQ(Pixels(), before);
    Mouse(WM_LBUTTONUP, InLane(1, false));
    EXPECT_EQ(Order(), kStart);
    EXPECT_EQ(Steps(), 0);
}

TEST_F(MoveTracks, AHeaderButtonActsOnlyWhenReleasedOverIt) {
    const RECT button = Layout(0)->minimize;
    ASSERT_FALSE(Empty(button));
    const POINT on = Centre(button);
    const POINT off = {on.x, button.bottom + 30};
    // Released off the button: nothing.
    Mouse(WM_LBUTTONDOWN, on, MK_LBUTTON);
    EXPECT_EQ(state->pressedCode, 193u);
    Mouse(WM_MOUSEMOVE, off, MK_LBUTTON);
    EXPECT_EQ(state->pressedCode, 0u);
    Mouse(WM_LBUTTONUP, off);
    EXPECT_FALSE(tracks[0]->flags & KWTRACK_FLAG_MINIMIZED);
    // Off and back on again re-arms it.
    Mouse(WM_LBUTTONDOWN, on, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, off, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, on, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, on);
    EXPECT_TRUE(tracks[0]->flags & KWTRACK_FLAG_MINIMIZED);
}

TEST_F(MoveTracks, PressesSelect) {
    TrackList_SelectTrack(view, 0, 0, FALSE);
    TrackList_SelectTrack(view, 1, KWTL_SELECT_KEEP, FALSE);
    // A press on a selected track keeps the selection (a drag moves them all); the release
    // without Ctrl or Shift leaves it alone.
    const POINT body = Centre(Layout(1)->icon);
    Mouse(WM_LBUTTONDOWN, body, MK_LBUTTON);
    EXPECT_EQ(Selected(), (std::vector<int>{1, 1, 0, 0, 0}));
    Mouse(WM_LBUTTONUP, body);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 0, 0, 0}));
    // Right-click: an unselected track alone, a selected one keeps the selection.
    TrackList_SelectTrack(view, 3, KWTL_SELECT_KEEP, FALSE);
    Mouse(WM_RBUTTONDOWN, Centre(Layout(3)->icon), MK_RBUTTON);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 0, 1, 0}));
    Mouse(WM_CANCELMODE, {});
    Mouse(WM_RBUTTONDOWN, Centre(Layout(4)->icon), MK_RBUTTON);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 0, 0, 1}));
    Mouse(WM_CANCELMODE, {});
}

TEST_F(MoveTracks, AHeaderDraggedBelow36PixelsMinimisesAndKeepsItsHeight) {
    const LONG bottom = TrackView_GetLane(view, 1)->lane.bottom;
    const int x = Centre(Layout(1)->icon).x;
    // Taller: the track takes the dragged height.
    Mouse(WM_LBUTTONDOWN, {x, bottom}, MK_LBUTTON);
    EXPECT_EQ(state->pressCode, 2u);
    Mouse(WM_MOUSEMOVE, {x, bottom + 32}, MK_LBUTTON);
    EXPECT_EQ(TrackList_GetLaneHeight(view, 1), 80);
    Mouse(WM_LBUTTONUP, {x, bottom + 32});
    EXPECT_EQ(tracks[1]->height, 80);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 0, 0, 0, 0}));  // an edge press selects nothing
    // Down to 30: minimised, the 48 kept for restoring.
    TrackList_SetTrackHeight(view, tracks[1], 48);
    Layout(1);
    const LONG edge = TrackView_GetLane(view, 1)->lane.bottom;
    Mouse(WM_LBUTTONDOWN, {x, edge}, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, {x, edge - 18}, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, {x, edge - 18});
    EXPECT_TRUE(tracks[1]->flags & KWTRACK_FLAG_MINIMIZED);
    EXPECT_EQ(TrackList_GetLaneHeight(view, 1), KWTL_MINIMIZED_HEIGHT);
    EXPECT_EQ(tracks[1]->height, 48);
    // The restore button gives the 48 back.
    TrackList_SelectTrack(view, 1, 0, FALSE);
    const POINT restore = Centre(Layout(1)->minimize);
    Mouse(WM_LBUTTONDOWN, restore, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, restore);
    EXPECT_FALSE(tracks[1]->flags & KWTRACK_FLAG_MINIMIZED);
    EXPECT_EQ(TrackList_GetLaneHeight(view, 1), 48);
    EXPECT_EQ(Steps(), 0);
}

TEST_F(MoveTracks, ALostCaptureRestoresTheStartWidthOrHeight) {
    // A height drag that minimised the track on the way.
    const LONG bottom = TrackView_GetLane(view, 2)->lane.bottom;
    const int x = Centre(Layout(2)->icon).x;
    Mouse(WM_LBUTTONDOWN, {x, bottom}, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, {x, bottom - 30}, MK_LBUTTON);
    ASSERT_TRUE(tracks[2]->flags & KWTRACK_FLAG_MINIMIZED);
    Mouse(WM_MOUSEMOVE, {x, bottom + 60}, MK_LBUTTON);
    EXPECT_EQ(TrackList_GetLaneHeight(view, 2), 108);
    SendMessageA(view->hwnd, WM_CANCELMODE, 0, 0);
    EXPECT_FALSE(tracks[2]->flags & KWTRACK_FLAG_MINIMIZED);
    EXPECT_EQ(tracks[2]->height, 48);
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_NE(GetCapture(), view->hwnd);
    // The pane's width, by its splitter.
    const RECT pane = view->trackListPane.rect;
    const LONG width = state->width;
    const POINT splitter = {pane.right - 2, (pane.top + pane.bottom) / 2};
    Mouse(WM_LBUTTONDOWN, splitter, MK_LBUTTON);
    EXPECT_EQ(state->pressCode, 1u);
    Mouse(WM_MOUSEMOVE, {splitter.x + 40, splitter.y}, MK_LBUTTON);
    EXPECT_EQ(state->width, width + 40);
    Mouse(WM_CANCELMODE, {});
    EXPECT_EQ(state->width, width);
    // Released, the width stays.
    Mouse(WM_LBUTTONDOWN, splitter, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, {splitter.x + 40, splitter.y}, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, {splitter.x + 40, splitter.y});
    EXPECT_EQ(state->width, width + 40);
    EXPECT_FALSE(state->hidden);
}

// The picture: track 5 dragged to above the second header, the band shown.
TEST_F(MoveTracks, PictureOfATrackMoveMidDrag) {
    Paint();
    TrackList_SelectTrack(view, 4, 0, FALSE);
    Paint();
    DragIcon(4, InLane(1, false));
    ASSERT_TRUE(state->moveMarkShown);
    const std::string path = kwtest::ScreenshotDir("tracklist") + "/track_move_mid_drag.png";
    ASSERT_TRUE(kwtest::SaveWindowPng(host.window, path));
    Mouse(WM_CANCELMODE, {});
}

}  // namespace
