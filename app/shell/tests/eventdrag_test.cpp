// Event drags and moves in the main view beyond the plain body drag: the right-button drop
// menu's move and copy, a drag left of time 0, the trim tool difference of the draw tool, the
// numeric pad's nudges, and the snap offset mark (click, drag limits, Shift snapping, cancel,
// drawing).
#include "app/shell/tests/mouseeditrig.h"

#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/eventedit.h"
#include "kernel/foundation/kwlist.h"

namespace {

using mainviewtest::kBeat;
using mainviewtest::MouseEdit;

// The command id that Answer hands back as the user's choice. A test sets it before the mouse
// button is released, since the menu is asked for and answered within that release.
UINT g_menuAnswer = 0;
// Menus asked for, coded as id × 10 + position, so menu 125 at position 2 is stored as 1252. The
// list grows across tests, so a test that compares it has to clear it first.
std::vector<int> g_menusLoaded;
HMENU LoadNothing(UINT id, int position) {
    g_menusLoaded.push_back(static_cast<int>(id) * 10 + position);
    return CreatePopupMenu();
}
// Stands in for showing the popup: it returns at once instead of waiting for input. It destroys
// the empty menu LoadNothing created, so the handle is dead once this returns.
UINT Answer(HWND, HMENU menu, const POINT*, UINT) {
    DestroyMenu(menu);
    return g_menuAnswer;
}
const TrackViewMenuServices kAnswering = {LoadNothing, Answer};

TEST_F(MouseEdit, TheDropMenuMovesOrCopiesTheDraggedEvents) {
    // The services in place are kept and put back at the end, as kAnswering would otherwise go on
    // answering menus in later tests.
    const TrackViewMenuServices* shell = TrackView_GetMenuServices();
    TrackView_SetMenuServices(&kAnswering);
    Add(0, kBeat, kBeat);
    const int y = LaneY(0);
    const int x0 = TrackView_TimeToX(view, kBeat + kBeat / 2);
    struct Case {
        const char* what;
        UINT answer;
        std::vector<LONGLONG> starts;  // T0's events after the drop
    };
    // The answer 2 is neither of the two commands, so that drop must leave the event at one beat
    // and record nothing.
    const Case cases[] = {
        {"move here", KWCMD_MOVEHERE, {2 * kBeat}},
        {"copy here", KWCMD_COPYHERE, {kBeat, 2 * kBeat}},
        {"cancel", 2, {kBeat}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_menuAnswer = c.answer;
        const DWORD records = Records();
        Later();
        MoveTo(x0, y);
        Button(1, true, x0, y);
        MoveTo(x0 + 5, y);
        // A pixel is 96 ticks here, as the nudge test shows, so 256 pixels are 24576 ticks, one
        // beat: the start goes from kBeat to 2 * kBeat.
        MoveTo(x0 + 256, y);  // a beat on
        Button(1, false, x0 + 256, y);
        std::vector<LONGLONG> starts;
        for (LONG i = 0; i < Track_GetEventCount(tracks[0]); ++i) starts.push_back(Track_GetEvent(tracks[0], i)->start);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(Records(), records + (c.answer == 2 ? 0u : 1u));
        // Takes the drop back so that the next case again finds a single event at kBeat. The
        // cancelled drop left no record, so an undo there would take back something older.
        if (c.answer != 2) UndoStep();
    }
    TrackView_SetMenuServices(shell);
}

TEST_F(MouseEdit, ADragLeftOfTheStartStopsTheEventsTogether) {
    Add(0, kBeat, kBeat);
    Add(1, 3 * kBeat, kBeat);
    Project_UpdateLength(p, TRUE);
    TvEdit_AddEventToSelection(view, First(0));
    TvEdit_AddEventToSelection(view, First(1));
    const int y = LaneY(0);
    const int x0 = TrackView_TimeToX(view, kBeat + kBeat / 2);
    Later();
    MoveTo(x0, y);
    Button(0, true, x0, y);
    // Three pixels are enough to turn the press into a move drag, and the drag kind is checked
    // before the long move.
    MoveTo(x0 - 3, y);
    ASSERT_EQ(view->dragKind, KWDRAG_MOVE);
    MoveTo(view->trackArea.pane.rect.left, y);
    Button(0, false, view->trackArea.pane.rect.left, y);
    // The shift is cut to the one beat the earlier event has in front of it. The other event moves
    // by the same beat, from 3 to 2, so the gap of two beats between them is kept.
    EXPECT_EQ(First(0)->start, 0);
    EXPECT_EQ(First(1)->start, 2 * kBeat);
    EXPECT_EQ(TopRecordName(), "Move Events");
}

// A start trim keeps the media in place on the time line, except with the draw tool, whose
// media moves with the start.
TEST_F(MouseEdit, TheDrawToolsStartTrimMovesTheMediaWithTheEdge) {
    Add(0, kBeat, 2 * kBeat);
    for (int tool : {KWTV_TOOL_TIMESELECT, KWTV_TOOL_DRAW}) {
        SCOPED_TRACE(tool);
        TrackView_SetEditTool(view, tool);
        tKWEVENT* e = First(0);
        const LONGLONG offset = e->mediaOffset;
        // The hit and the press time are filled in by hand in place of a real mouse press, and
        // must be set before the drag begins. The press time is that of the edge being dragged,
        // here the start.
        view->hit = {0, tracks[0], 0, e, -1};
        view->pressTime = e->start;
        ASSERT_EQ(TvEdit_BeginEdgeDrag(view, KWDRAG_STARTEDGE), 1);
        // The step takes the distance from the press, not a target time: half a beat added to a
        // start at one beat gives 1.5 beats.
        TvEdit_EdgeDragStep(view, KWDRAG_STARTEDGE, kBeat / 2, 1);
        TvEdit_EndEdgeDrag(view, 0);
        e = First(0);
        EXPECT_EQ(e->start, kBeat + kBeat / 2);
        if (tool == KWTV_TOOL_DRAW) {
            EXPECT_EQ(e->mediaOffset, offset);
        } else {
            EXPECT_NE(e->mediaOffset, offset);
        }
        // Restores the untrimmed event, so both tools are tried on the same start and media
        // offset.
        UndoStep();
    }
}

TEST_F(MouseEdit, TheNumericPadNudgesTheSelectedEvents) {
    Add(0, kBeat, kBeat);
    Add(1, 3 * kBeat, 2 * kBeat);
    Project_UpdateLength(p, TRUE);
    struct Case {
        const char* what;
        int step, mode;
        LONGLONG first, second;
    };
    const auto grid = static_cast<LONGLONG>(view->gridUnit);
    // Mode 0 steps by a pixel, 1 by a grid unit and 3 by the first event's length; mode 2 moves
    // nothing. In the length case the second event is two beats long and still moves by one, the
    // length of the first.
    const Case cases[] = {
        {"a pixel right", 1, 0, kBeat + 96, 3 * kBeat + 96},
        {"a grid unit right", 1, 1, kBeat + grid, 3 * kBeat + grid},
        {"the first event's length left", -1, 3, 0, 2 * kBeat},
        {"Alt alone: nowhere", 1, 2, kBeat, 3 * kBeat},
        {"left past the start: together at 0", -1, 3, 0, 2 * kBeat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TvEdit_SelectNoEvents(view);
        TvEdit_AddEventToSelection(view, First(0));
        TvEdit_AddEventToSelection(view, First(1));
        // The case is recognised by the word "past" in its label, so rewording the label would
        // drop the extra nudge. That nudge already brings the events to 0 and two beats, and the
        // one after it must leave them there.
        if (std::string(c.what).find("past") != std::string::npos) {
            // Two lengths left of an event one length from the start.
            TvEdit_NudgeSelectedEvents(view, -1, 3);
        }
        TvEdit_NudgeSelectedEvents(view, c.step, c.mode);
        EXPECT_EQ(First(0)->start, c.first);
        EXPECT_EQ(First(1)->start, c.second);
        while (First(0)->start != kBeat && Records() > 0) UndoStep();
        // The undo loop watches the first event alone, so this makes sure the second came back
        // with it before the next case.
        ASSERT_EQ(First(1)->start, 3 * kBeat);
    }
    // The keys themselves, and during a drag they move the pointer instead.
    TvEdit_SelectNoEvents(view);
    TvEdit_AddEventToSelection(view, First(0));
    SetFocus(hwnd);
    Tap(VK_NUMPAD6);
    EXPECT_EQ(First(0)->start, kBeat + 96);
    // Sets a drag state by hand, without a button press. The same nudge must now move the pointer
    // one pixel left and leave the event where the key put it.
    view->dragKind = KWDRAG_CAPTURED;
    POINT before{}, after{};
    GetCursorPos(&before);
    TvEdit_NudgeSelectedEvents(view, -1, 0);
    GetCursorPos(&after);
    // Cleared before the checks, so that the made-up drag doesn't outlast the nudge.
    view->dragKind = 0;
    EXPECT_EQ(after.x, before.x - 1);
    EXPECT_EQ(First(0)->start, kBeat + 96);
}

class SnapMark : public MouseEdit {
protected:
    void SetUp() override {
        MouseEdit::SetUp();
        // A base set-up that failed or skipped returns here normally, and the code below needs the
        // view and tracks it prepares.
        if (HasFatalFailure() || IsSkipped()) return;
        Prefs_Get()->showSnapMarks = 1;
        e_ = Add(0, kBeat, 2 * kBeat);
        // The offset counts in ticks from the event's start, so the mark stands at 1.5 beats. It
        // is written straight into the event, so the view is told of a change afterwards.
        e_->snapOffset = kBeat / 2;
        Project_UpdateLength(p, TRUE);
        TrackView_OnUiChange(view, 0, 0x1);
        Pump();
    }
    // Runs even after a failed or skipped SetUp. The preference isn't part of the fixture, so it
    // is switched off again here.
    void TearDown() override {
        Prefs_Get()->showSnapMarks = 0;
        MouseEdit::TearDown();
    }
    // A point inside the mark's triangle, just right of its line and just above the lane's bottom.
    // It is worked out from e_ as it is now, so e_ and its offset must be current before the call.
    POINT Mark() {
        const TrackViewLane* l = TrackView_GetLane(view, 0);
        return {TrackView_TimeToX(view, e_->start + e_->snapOffset) + 2, l->lane.bottom - 4};
    }
    tKWEVENT* e_ = nullptr;
};

TEST_F(SnapMark, AClickMovesTheCursorAndADragIsOneStepWithinTheEvent) {
    const POINT m = Mark();
    EXPECT_EQ(TvEdit_HitSnapMark(view, e_, m.x, m.y), 1);
    EXPECT_EQ(TvEdit_HitSnapMark(view, e_, m.x + 8, m.y), 0);
    // A click: the cursor at the mark, nothing recorded.
    const DWORD records = Records();
    Later();
    MoveTo(m.x, m.y);
    ASSERT_EQ(view->hitCode & 0xFFFF, KWHIT_SNAPMARK);
    Button(0, true, m.x, m.y);
    Button(0, false, m.x, m.y);
    // The cursor lands on the mark's own time, not on the clicked point two pixels (192 ticks) to
    // its right.
    EXPECT_EQ(TrackView_GetCursor(view), kBeat + kBeat / 2);
    EXPECT_EQ(Records(), records);
    struct Case {
        const char* what;
        LONGLONG to;  // the time the mouse goes to
        bool shift, escape;
        LONGLONG offset;
    };
    // 960 * 7 is 6720 ticks, exactly 70 pixels, so going through a pixel position loses nothing.
    // With Shift the same point gives 6144, a quarter of a beat. The plain case shows that the
    // offset follows the pointer's time: the two pixels between the mark and the press don't shift
    // it.
    const Case cases[] = {
        {"past the end: the length", 5 * kBeat, false, false, 2 * kBeat},
        {"before the start: 0", 0, false, false, 0},
        {"follows the mouse", kBeat + 960 * 7, false, false, 960 * 7},
        {"Shift snaps", kBeat + 960 * 7, true, false, 6144},
        {"Escape puts it back", 2 * kBeat, false, true, kBeat / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e_ = First(0);
        // Puts the offset back directly rather than by undo, so earlier records stay in the
        // history and the count is taken afresh for this case.
        e_->snapOffset = kBeat / 2;
        const DWORD before = Records();
        const POINT at = Mark();
        const int x = TrackView_TimeToX(view, c.to);
        Later();
        MoveTo(at.x, at.y);
        Button(0, true, at.x, at.y);
        // Shift goes down after the press and up after the release, so it is held for the whole
        // move and the drop.
        if (c.shift) Key(VK_SHIFT, true);
        MoveTo(x, at.y);
        // Escape comes while the button is still down; the release that follows must not record a
        // step.
        if (c.escape) Tap(VK_ESCAPE);
        Button(0, false, x, at.y);
        if (c.shift) Key(VK_SHIFT, false);
        EXPECT_EQ(First(0)->snapOffset, c.offset);
        EXPECT_EQ(Records(), before + (c.escape ? 0u : 1u));
        if (!c.escape) {
            EXPECT_EQ(TopRecordName(), "Snap Offset Change");
        }
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

TEST_F(SnapMark, AMarkAtTheStartShowsOnlyItsTriangle) {
    HDC screen = GetDC(hwnd);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 1280, 200);
    ReleaseDC(hwnd, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT rect = {TrackView_TimeToX(view, e_->start), 10, TrackView_TimeToX(view, e_->start + 2 * kBeat), 110};
    // Both values in the braces need the same type for the loop to compile, hence LONGLONG{0}.
    for (LONGLONG offset : {LONGLONG{0}, kBeat / 2}) {
        SCOPED_TRACE(offset);
        RECT all = {0, 0, 1280, 200};
        HBRUSH grey = CreateSolidBrush(RGB(0x40, 0x40, 0x40));
        // Repainted on both passes, so that pixels left by the last mark can't satisfy the checks.
        FillRect(dc, &all, grey);
        DeleteObject(grey);
        e_->snapOffset = offset;
        TvEdit_DrawOffsetMark(dc, view, e_, &rect, 0);
        const int x = TvEdit_SnapMarkX(view, e_, offset);
        // The line above the triangle, and the triangle's inside at its bottom.
        EXPECT_EQ(GetPixel(dc, x, 30), offset > 0 ? RGB(0, 0, 0) : RGB(0x40, 0x40, 0x40));
        EXPECT_EQ(GetPixel(dc, x + 2, rect.bottom - 2), RGB(255, 255, 255));
    }
    // The bitmap has to be selected out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

}  // namespace

namespace {

// An end trim of a loop is limited only by the next event; a reversed one-shot's end stops
// where its media begins (the media available in its playing direction).
TEST_F(MouseEdit, AReversedOneShotsEndStopsAtItsMediasStart) {
    ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[1], tracks[1]->media, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    tKWEVENT* shot = Add(1, 0, kBeat / 2);
    ASSERT_NE(shot, nullptr);
    // Some way into the media and played backwards: the media before it is what it can reach.
    EventProps_SetStartOffset(shot, 2500000);
    ASSERT_TRUE(SUCCEEDED(Event_ToggleReverse(shot)));
    ASSERT_TRUE(shot->flags & KWEVENT_FLAG_REVERSE);
    Project_UpdateLength(p, TRUE);
    LONGLONG o = 0, length = 0;
    ASSERT_EQ(Event_GetMediaOffsetAndLength(p, shot, &o, &length, FALSE), S_OK);
    view->hit = {1, tracks[1], 0, shot, -1};
    view->pressTime = Event_GetEndTicks(shot);
    ASSERT_EQ(TvEdit_BeginEdgeDrag(view, KWDRAG_ENDEDGE), 1);
    // The limit is a distance for the edge: the media within reach less the length the event
    // already has.
    EXPECT_EQ(view->dragMax, o - Event_GetLengthTicks(shot));
    TvEdit_EdgeDragStep(view, KWDRAG_ENDEDGE, 20 * kBeat, 1);
    TvEdit_EndEdgeDrag(view, 0);
    // The step asked for 20 beats and was held at the limit, so the length ends as exactly the
    // reachable media. The check below makes sure that 20 beats really was more than that.
    EXPECT_EQ(Event_GetLengthTicks(First(1)), o);
    EXPECT_LT(o, 20 * kBeat);
}

}  // namespace

namespace {

// A right click asks for the context menu of what it hit: 2 an event, 3 a track, 1 nothing.
TEST_F(MouseEdit, ARightClickAsksForTheMenuOfWhatItHit) {
    const TrackViewMenuServices* shell = TrackView_GetMenuServices();
    TrackView_SetMenuServices(&kAnswering);
    // Zero means that no command was chosen, so the click does nothing beyond loading its menu.
    g_menuAnswer = 0;
    Add(0, kBeat, kBeat);
    Project_UpdateLength(p, TRUE);
    // Room below the tracks under the bars and rulers: the last lane minimised.
    tracks[2]->flags |= KWTRACK_FLAG_MINIMIZED;
    TrackView_OnUiChange(view, 0, 0x2000000);
    TrackView_LayoutTrackLanes(view);
    const TrackViewLane* last = TrackView_GetLane(view, 2);
    // The third case clicks four pixels below the last lane, which must still lie inside the track
    // pane.
    ASSERT_LT(last->lane.bottom + 4, view->trackArea.pane.rect.bottom);
    struct Case {
        const char* what;
        int x, y;
        int menu;  // id × 10 + variant
    };
    const Case cases[] = {
        {"an event", TrackView_TimeToX(view, kBeat + kBeat / 2), LaneY(0), 1252},
        {"a track", TrackView_TimeToX(view, 3 * kBeat), LaneY(1), 1253},
        {"below the tracks", TrackView_TimeToX(view, 3 * kBeat), last->lane.bottom + 4, 1251},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_menusLoaded.clear();
        Later();
        MoveTo(c.x, c.y);
        Button(1, true, c.x, c.y);
        Button(1, false, c.x, c.y);
        // Comparing the whole list also fails if a click loads a second menu or none.
        EXPECT_EQ(g_menusLoaded, std::vector<int>{c.menu});
        EXPECT_EQ(GetCapture(), nullptr);
    }
    TrackView_SetMenuServices(shell);
}

}  // namespace
