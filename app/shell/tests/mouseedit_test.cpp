// Mouse editing of events in the main view, driven by injected input through the program's own
// message pump (its accelerators and its Escape handling): at 96 ticks a pixel with snapping to
// the sixteenth, a body drag moves an event as one undo step, Shift frees it from the grid,
// Escape and a cancelled right-button menu leave it; clicks count up to three; the edges trim
// within their limits; a failing move rolls back whole; a new selection resolves the overlaps
// of the old one as an undoable step.
#include "app/shell/tests/mouseeditrig.h"

#include <cstring>

namespace {

using mainviewtest::kBeat;
using mainviewtest::MouseEdit;

TEST_F(MouseEdit, ABodyDragMovesTheEventToTheGridInOneUndoStep) {
    Add(0, kBeat, 2 * kBeat);
    const DWORD before = Records();
    const int x0 = TrackView_TimeToX(view, 2 * kBeat);
    BodyDrag(x0, 130, LaneY(0));
    // 24576 + 130 × 96 = 37056, snapped to the nearest sixteenth.
    EXPECT_EQ(First(0)->start, 36864);
    EXPECT_EQ(Event_GetLengthTicks(First(0)), 2 * kBeat);
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecordName(), "Move Event");
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    // Ctrl+Z and Ctrl+Shift+Z through the frame's keys.
    Key(VK_CONTROL, true);
    Tap('Z');
    EXPECT_EQ(First(0)->start, kBeat);
    Key(VK_SHIFT, true);
    Tap('Z');
    Key(VK_SHIFT, false);
    Key(VK_CONTROL, false);
    EXPECT_EQ(First(0)->start, 36864);
}

TEST_F(MouseEdit, ShiftEscapeAndACancelledMenuChangeTheDrop) {
    Add(0, kBeat, 2 * kBeat);
    const int x0 = TrackView_TimeToX(view, 2 * kBeat);
    const int y = LaneY(0);
    // Shift pressed after the drag started: no snapping.
    BodyDrag(x0, 130, y, true);
    EXPECT_EQ(First(0)->start, 37056);
    UndoStep();
    ASSERT_EQ(First(0)->start, kBeat);
    const DWORD records = Records();
    // Escape before the release: the event goes back and no step is recorded.
    BodyDrag(x0, 130, y, false, true);
    EXPECT_EQ(First(0)->start, kBeat);
    EXPECT_EQ(Records(), records);
    // A right-button drag shows outlines and a menu at the drop; its cancel leaves the event.
    Later();
    MoveTo(x0, y);
    Button(1, true, x0, y);
    MoveTo(x0 + 3, y);
    EXPECT_EQ(view->dragKind, KWDRAG_PENDING) << "the right button doubles the threshold";
    MoveTo(x0 + 5, y);
    EXPECT_EQ(view->dragKind, KWDRAG_MOVE);
    EXPECT_TRUE(view->stateFlags & KWTV_OUTLINEDRAG);
    MoveTo(x0 + 130, y);
    EXPECT_EQ(First(0)->start, kBeat) << "outlines only while dragging";
    UpdateWindow(hwnd);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("trackview") + "/mouseedit_right_drag_outlines.png"));
    // The release opens the menu; the queued Escape closes it unchosen.
    Button(1, false, x0 + 130, y, false);
    Key(VK_ESCAPE, true, false);
    Key(VK_ESCAPE, false, false);
    Pump();
    EXPECT_EQ(First(0)->start, kBeat);
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(view->dragSet, nullptr);
    EXPECT_FALSE(view->stateFlags & (KWTV_OUTLINEDRAG | KWTV_RIGHTDRAG));
}

TEST_F(MouseEdit, ClicksCountToThreeAndCtrlDoesNotToggleInADoubleClick) {
    Add(0, kBeat, 2 * kBeat);
    Add(1, 4 * kBeat, 2 * kBeat);
    Project_UpdateLength(p, TRUE);
    const int y = LaneY(0);
    const int empty = TrackView_TimeToX(view, 3 * kBeat + kBeat / 2);
    auto click = [&](int x, int yy) {
        MoveTo(x, yy);
        Button(0, true, x, yy);
        Button(0, false, x, yy);
    };
    // Double click, then a third click: the whole project is selected.
    Later();
    click(empty, y);
    click(empty, y);
    click(empty, y);
    LONGLONG s = -1, n = -1;
    TrackView_GetSelectionRaw(view, &s, &n);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(n, p->lengthTicks);
    // A fourth is no third click again (it comes as a double click: a span of the lane).
    click(empty + 1, y);
    EXPECT_FALSE(view->stateFlags & KWTV_TRIPLECLICK);
    TrackView_GetSelectionRaw(view, &s, &n);
    EXPECT_LT(n, p->lengthTicks);
    // Ctrl on an event: a single click toggles, a double click leaves the selection.
    Later();
    const int body = TrackView_TimeToX(view, 2 * kBeat);
    Key(VK_CONTROL, true);
    click(body, y);
    EXPECT_TRUE(First(0)->flags & KWEVENT_FLAG_SELECTED);
    click(body, y);
    EXPECT_TRUE(First(0)->flags & KWEVENT_FLAG_SELECTED) << "the second click of a double click";
    Key(VK_CONTROL, false);
    EXPECT_EQ(TvEdit_CountSelectedEvents(view), 1);
}

// The edges: the limits of each kind, and a drag that finds no room.
TEST_F(MouseEdit, EdgeDragsTrimWithinTheirLimits) {
    Add(0, 0, 2 * kBeat);
    Add(0, 2 * kBeat, 2 * kBeat);
    Add(0, 8 * kBeat, 2 * kBeat);
    Project_UpdateLength(p, TRUE);
    struct Case {
        const char* what;
        LONG index;  // of T0's events
        int kind;
        LONGLONG delta;
        LONGLONG start, length;  // after the drag
    };
    const Case cases[] = {
        {"a start past the end leaves one tick at the end", 2, KWDRAG_STARTEDGE, 5 * kBeat, 10 * kBeat - 1, 1},
        {"a loop's end stops at the next start", 1, KWDRAG_ENDEDGE, 20 * kBeat, 2 * kBeat, 6 * kBeat},
        {"a loop's start stops at the previous end", 2, KWDRAG_STARTEDGE, -20 * kBeat, 4 * kBeat, 6 * kBeat},
        {"an end never below one tick", 1, KWDRAG_ENDEDGE, -20 * kBeat, 2 * kBeat, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const DWORD records = Records();
        tKWEVENT* e = Track_GetEvent(tracks[0], k.index);
        view->hit = {0, tracks[0], k.index, e, -1};
        view->pressTime = e->start;
        ASSERT_EQ(TvEdit_BeginEdgeDrag(view, k.kind), 1);
        TvEdit_EdgeDragStep(view, k.kind, k.delta, 1);
        TvEdit_EndEdgeDrag(view, 0);
        e = view->hit.event;
        EXPECT_EQ(e->start, k.start);
        EXPECT_EQ(Event_GetLengthTicks(e), k.length);
        EXPECT_EQ(Records(), records + 1);
        UndoStep();
    }
    // A one-tick event right after another: its start can move neither way, so no
    // transaction is opened (the next edit records normally).
    Add(1, 0, 2 * kBeat);
    tKWEVENT* tick = Add(1, 2 * kBeat, 1);
    Project_UpdateLength(p, TRUE);
    view->hit = {1, tracks[1], Event_GetIndex(tick), tick, -1};
    view->pressTime = tick->start;
    const DWORD records = Records();
    EXPECT_EQ(TvEdit_BeginEdgeDrag(view, KWDRAG_STARTEDGE), 0);
    EXPECT_EQ(Project_GetUndoStore(p)->depth, 0);
    EXPECT_EQ(Records(), records);
}

// A move that fails part way (an event that has left its track) is rolled back whole: nothing
// stays moved outside undo's reach.
TEST_F(MouseEdit, AFailingMoveRollsBackTheEventsItMoved) {
    Add(0, kBeat, kBeat);
    tKWEVENT* gone = Add(1, kBeat, kBeat);
    ASSERT_EQ(Event_Detach(p, gone, FALSE), S_OK);
    ASSERT_EQ(gone->track, nullptr);
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 2, 16, 0, 0, 0, 0), S_OK);
    void* words[2] = {First(0), gone};
    KwList_InsertList(list, -1, words, 2);
    const DWORD records = Records();
    EXPECT_TRUE(FAILED(TvEdit_MoveEventsByOffset(view, list, 4 * kBeat, 0)));
    EXPECT_EQ(First(0)->start, kBeat);
    EXPECT_EQ(Records(), records);
    KwList_Destroy(list);
    ASSERT_EQ(Event_MoveToTrack(p, tracks[1], gone, kBeat, FALSE), S_OK);
    Event_Delete(p, gone, FALSE, TRUE);
}

// Clicking away from a selected event that overlaps another resolves the overlap as a step of
// its own: undo gives the covered event back.
TEST_F(MouseEdit, ANewSelectionResolvesTheOldOnesOverlapsUndoably) {
    Add(0, 0, 4 * kBeat);
    tKWEVENT* top = Add(0, kBeat, kBeat);
    Project_UpdateLength(p, TRUE);
    TvEdit_AddEventToSelection(view, top);
    const int y = LaneY(1);
    const int away = TrackView_TimeToX(view, kBeat);
    Later();
    MoveTo(away, y);
    Button(0, true, away, y);
    Button(0, false, away, y);
    EXPECT_EQ(TvEdit_CountSelectedEvents(view), 0);
    // The long event was cut around the short one.
    ASSERT_EQ(Track_GetEventCount(tracks[0]), 3);
    EXPECT_EQ(Event_GetLengthTicks(First(0)), kBeat);
    UndoStep();
    ASSERT_EQ(Track_GetEventCount(tracks[0]), 2);
    EXPECT_EQ(Event_GetLengthTicks(First(0)), 4 * kBeat);
}

}  // namespace

namespace {

// A double click on an empty place of a lane selects the stretch between the events around
// it; on an event, the event's extent.
TEST_F(MouseEdit, ADoubleClickSelectsTheSpanAroundIt) {
    Add(0, 0, kBeat);
    Add(0, 3 * kBeat, kBeat);
    Project_UpdateLength(p, TRUE);
    struct Case {
        const char* what;
        LONGLONG at;
        LONGLONG start, length;
    };
    const Case cases[] = {
        {"between two events", 2 * kBeat, kBeat, 2 * kBeat},
        {"on an event", 3 * kBeat + kBeat / 2, 3 * kBeat, kBeat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int x = TrackView_TimeToX(view, c.at);
        Later();
        MoveTo(x, LaneY(0));
        for (int i = 0; i < 2; ++i) {
            Button(0, true, x, LaneY(0));
            Button(0, false, x, LaneY(0));
        }
        LONGLONG s = -1, n = -1;
        TrackView_GetSelectionRaw(view, &s, &n);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(n, c.length);
        EXPECT_EQ(view->dragKind, 0);
    }
}

}  // namespace
