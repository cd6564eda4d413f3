// The paint and erase tools driven by injected input in the main view (96 ticks a pixel, the
// sixteenth grid, two-beat loops): the events a stroke leaves, one undo step a stroke, Escape
// rolling a whole stroke back, a one-shot run that cannot move on ending, whole one-shots
// repeated on the grid lines a stroke passes, and the scroll of a stroke past the area's edges.
#include "app/shell/tests/mouseeditrig.h"

#include <vector>

#include "app/project/model/eventedit.h"
#include "app/shell/shell.h"
#include "app/trackview/tvpainttool.h"

namespace {

using mainviewtest::kBeat;
using mainviewtest::MouseEdit;

constexpr LONGLONG kSixteenth = kBeat / 4;
constexpr LONGLONG kLoop = 2 * kBeat;

struct Span {
    LONGLONG start, length;
    bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.start << "," << s.length << "}";
}

class PaintStroke : public MouseEdit {
protected:
    int X(LONGLONG t) { return view->trackArea.pane.rect.left + static_cast<int>(t / 96); }
    std::vector<Span> Spans(int track) {
        std::vector<Span> v;
        for (LONG i = 0; i < Track_GetEventCount(tracks[track]); ++i) {
            const tKWEVENT* e = Track_GetEvent(tracks[track], i);
            v.push_back({e->start, Event_GetLengthTicks(e)});
        }
        return v;
    }
    // A stroke with a button (0 left, 1 right) from time a to b on a track's lane.
    void Stroke(int button, LONGLONG a, LONGLONG b, int track, bool escape = false) {
        Later();
        const int y = LaneY(track);
        MoveTo(X(a), y);
        Button(button, true, X(a), y);
        MoveTo((X(a) + X(b)) / 2, y);
        MoveTo(X(b), y);
        if (escape) Tap(VK_ESCAPE);
        Button(button, false, X(b), y);
    }
};

// A press on an empty loop track paints one grid unit at the grid line before it, its loop in
// step with the timeline; dragging right stretches it in whole units; one undo step.
TEST_F(PaintStroke, PaintedLoopStartsOnTheGridAndStretchesInWholeUnits) {
    tracks[0]->loopInfo.chunk.beats = 2;  // the file's loop length as its loop information says
    TrackView_SetEditTool(view, KWTV_TOOL_PAINT);
    Pump();
    const DWORD before = Records();
    // The view's grid unit at this zoom; times below are off its lines.
    const LONGLONG u = static_cast<LONGLONG>(TrackView_GetGridAt(view, 0, nullptr));
    ASSERT_GT(u, 96);
    auto line = [u](LONGLONG t) { return t / u * u; };
    Stroke(0, kSixteenth + 960, 4 * kSixteenth + 960, 0);
    ASSERT_EQ(Spans(0), (std::vector<Span>{{line(kSixteenth + 960), line(4 * kSixteenth + 960) + u - line(kSixteenth + 960)}}));
    LONGLONG offset = 0, length = 0;
    ASSERT_EQ(Event_GetMediaOffsetAndLength(p, First(0), &offset, &length, FALSE), S_OK);
    ASSERT_EQ(length, kLoop);
    EXPECT_EQ(offset % kLoop, line(kSixteenth + 960));  // the loop in step with the timeline
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecordName(), "Paint Event");
    // Shift paints without the grid: exactly the ticks under the press and the drag.
    Key(VK_SHIFT, true);
    Stroke(0, 10 * kSixteenth + 960, 10 * kSixteenth + 960 + 96 * 20, 0);
    Key(VK_SHIFT, false);
    EXPECT_EQ(Spans(0).back(), (Span{10 * kSixteenth + 960, 96 * 20}));
}

// Painting into the next event makes the painted one take it over; Escape rolls a whole stroke
// back, nothing of it left and no undo step.
TEST_F(PaintStroke, PaintingIntoANeighbourJoinsItAndEscapeRollsTheStrokeBack) {
    Add(0, 8 * kSixteenth, 2 * kSixteenth);
    TrackView_SetEditTool(view, KWTV_TOOL_PAINT);
    Pump();
    Stroke(0, kSixteenth + 960, 9 * kSixteenth + 960, 0);
    EXPECT_EQ(Spans(0), (std::vector<Span>{{kSixteenth, 9 * kSixteenth}}));
    const std::vector<Span> kept = Spans(0);
    const DWORD records = Records();
    Stroke(0, 12 * kSixteenth + 960, 15 * kSixteenth + 960, 0, true);
    EXPECT_EQ(Spans(0), kept);
    EXPECT_EQ(Records(), records);
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_NE(GetCapture(), hwnd);
}

// The erase tool: with the grid whole cells go, with Shift exactly the ticks passed, with Ctrl
// every event touched goes whole; the paint tool's right button erases too.
TEST_F(PaintStroke, EraseByCellsTicksOrWholeEvents) {
    const LONGLONG u = static_cast<LONGLONG>(TrackView_GetGridAt(view, 0, nullptr));
    const LONGLONG a = 2 * kSixteenth + 960, b = a + 96 * 30, whole = 16 * kSixteenth;
    // The cells from the line at or before the press to the line after the last point.
    const LONGLONG cellsFrom = a / u * u, cellsTo = (b / u + 1) * u;
    struct Case {
        const char* what;
        UINT held;
        int button;
        int tool;
        std::vector<Span> after;
    } cases[] = {
        {"grid cells", 0, 0, KWTV_TOOL_ERASE, {{0, cellsFrom}, {cellsTo, whole - cellsTo}}},
        {"ticks", VK_SHIFT, 0, KWTV_TOOL_ERASE, {{0, a}, {b + 1, whole - b - 1}}},
        {"whole events", VK_CONTROL, 0, KWTV_TOOL_ERASE, {}},
        {"paint tool's right button", 0, 1, KWTV_TOOL_PAINT, {{0, cellsFrom}, {cellsTo, whole - cellsTo}}},
    };
    for (const Case& c : cases) {
        Track_DeleteAllEvents(p, tracks[0]);
        Add(0, 0, whole);
        TrackView_SetEditTool(view, c.tool);
        Pump();
        if (c.held) Key(c.held, true);
        Stroke(c.button, a, b, 0);
        if (c.held) Key(c.held, false);
        EXPECT_EQ(Spans(0), c.after) << c.what;
        EXPECT_EQ(TopRecordName(), "Erase Event") << c.what;
    }
}

// A press on a track that takes no painting (not audio or MIDI) gives hit code 2; an empty
// place on a track 2, an event 4; outside the tracks 1.
TEST_F(PaintStroke, HitCodesOfThePaintTools) {
    TrackView_SetEditTool(view, KWTV_TOOL_PAINT);
    Pump();
    EXPECT_EQ(TvEdit_PaintEraseHitTest(view, nullptr, X(kBeat), LaneY(0)), 2u);
    Add(0, 0, kBeat);
    EXPECT_EQ(TvEdit_PaintEraseHitTest(view, nullptr, X(kBeat / 2), LaneY(0)), 4u);
    EXPECT_EQ(TvEdit_PaintEraseHitTest(view, nullptr, X(kBeat), view->trackArea.pane.rect.top - 1), 1u);
    const DWORD kind = tracks[1]->kind;
    tracks[1]->kind = 8;
    EXPECT_EQ(TvEdit_PaintEraseHitTest(view, nullptr, X(kBeat), LaneY(1)), 2u);
    tracks[1]->kind = kind;
}

// A new one-shot stroke's run to the right: the painted event, pitched an octave up, plays its
// media in one beat and cannot grow further, while the media (at its own rate) ends only after
// two beats. The pass that can neither paint a new piece nor move on ends the run.
TEST_F(PaintStroke, AOneShotRunThatCannotAdvanceEnds) {
    tracks[0]->trackType = KWTRACKTYPE_ONESHOT;
    tKWEVENT* e = Add(0, 0, kSixteenth);
    ASSERT_EQ(Event_SetPitch(e, 12.0f), 1);  // changed
    ASSERT_EQ(Track_GetOneShotMediaTicks(tracks[0], e, 0, TRUE), kBeat);
    ASSERT_EQ(Track_GetOneShotMediaTicks(tracks[0], nullptr, 0, TRUE), 2 * kBeat);
    view->hit = {0, tracks[0], 0, e, -1};
    view->paintNewOneShot = 1;
    view->dragMin = 0;
    view->dragMax = kSixteenth;
    view->paintLastTime = 0;
    EXPECT_EQ(TvEdit_PaintOneShotRun(view, 4 * kBeat, 0, 0), 1);
    EXPECT_EQ(Spans(0), (std::vector<Span>{{0, kBeat}}));
    EXPECT_EQ(view->paintLastTime, 4 * kBeat);
    tracks[0]->trackType = KWTRACKTYPE_LOOP;
}

// With "Paint Whole Oneshot" (or Ctrl) and the grid, a stroke to the right over a one-shot
// track puts a whole one-shot on every grid line it passes, in one undo step.
TEST_F(PaintStroke, WholeOneShotsRepeatOnEveryGridLinePassed) {
    tracks[0]->trackType = KWTRACKTYPE_ONESHOT;
    const LONGLONG u = static_cast<LONGLONG>(TrackView_GetGridAt(view, 0, nullptr));
    const LONGLONG media = Track_GetOneShotMediaTicks(tracks[0], nullptr, 0, TRUE);
    ASSERT_GT(media, 3 * u);
    struct Case {
        const char* what;
        BOOL setting;
        UINT held;
    } cases[] = {{"the setting", TRUE, 0}, {"Ctrl", FALSE, VK_CONTROL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track_DeleteAllEvents(p, tracks[0]);
        Prefs_Get()->paintWholeOneshot = c.setting;
        TrackView_SetEditTool(view, KWTV_TOOL_PAINT);
        Pump();
        const DWORD before = Records();
        if (c.held) Key(c.held, true);
        Stroke(0, 4 * u + 96 * 3, 7 * u + 96 * 3, 0);
        if (c.held) Key(c.held, false);
        std::vector<LONGLONG> starts;
        for (LONG i = 0; i < Track_GetEventCount(tracks[0]); ++i) starts.push_back(Track_GetEvent(tracks[0], i)->start);
        EXPECT_EQ(starts, (std::vector<LONGLONG>{4 * u, 5 * u, 6 * u, 7 * u}));
        EXPECT_EQ(Event_GetEndTicks(Track_GetEvent(tracks[0], Track_GetEventCount(tracks[0]) - 1)), 7 * u + media);
        EXPECT_EQ(Records(), before + 1);
    }
    Prefs_Get()->paintWholeOneshot = FALSE;
    tracks[0]->trackType = KWTRACKTYPE_LOOP;
}

// The scroll filter a stroke installs, as the main loop hands it over.
TrackViewFilterProc g_strokeFilter = nullptr;
BOOL RecordStrokeFilter(TrackViewFilterProc filter, void*) {
    g_strokeFilter = filter;
    return TRUE;
}

// Past the area's right edge a stroke scrolls the view on idle, by the overshoot in pixels, and
// paints on under the pointer; past the left edge it scrolls back and stops at the start, where
// a stroke scrolls nothing. Back inside the zone, or once the stroke has ended, the scroll goes.
TEST_F(PaintStroke, AStrokePastTheEdgeScrollsAndPaintsOn) {
    TrackView_SetMessageFilterHook(RecordStrokeFilter);
    g_strokeFilter = nullptr;
    TrackView_SetEditTool(view, KWTV_TOOL_PAINT);
    Pump();
    const LONGLONG u = static_cast<LONGLONG>(TrackView_GetGridAt(view, 0, nullptr));
    const RECT area = view->trackArea.pane.rect;
    const int y = LaneY(0);
    const DWORD before = Records();
    Later();
    MoveTo(X(kBeat), y);
    Button(0, true, X(kBeat), y);
    ASSERT_EQ(view->dragKind, KWDRAG_PAINTSTROKE);
    MoveTo(area.left - 10, y);  // at the start: nothing to scroll back to
    EXPECT_EQ(g_strokeFilter, nullptr);
    const int right = area.right + 10;  // 15 pixels past the zone
    MoveTo(right, y);
    ASSERT_NE(g_strokeFilter, nullptr);
    const LONGLONG step = 15 * 96;
    LONGLONG pointer = 0;
    for (int i = 0; i < 3; ++i) {
        const LONGLONG start = view->scrollStart;
        pointer = TrackView_XToTime(view, right);
        EXPECT_TRUE(g_strokeFilter(nullptr, view));
        EXPECT_EQ(view->scrollStart, start + step);
    }
    ASSERT_EQ(Track_GetEventCount(tracks[0]), 1);
    EXPECT_EQ(Event_GetEndTicks(First(0)), pointer / u * u + u);  // painted to the cell under the pointer
    // Past the left edge: back towards the start, and no further.
    MoveTo(area.left - 10, y);
    for (int i = 0; i < 6; ++i) g_strokeFilter(nullptr, view);
    EXPECT_EQ(view->scrollStart, 0);
    // Inside the zone again the scroll removes itself.
    MoveTo((area.left + area.right) / 2, y);
    POINT inside{(area.left + area.right) / 2, y};
    ClientToScreen(hwnd, &inside);
    SetCursorPos(inside.x, inside.y);
    if (g_strokeFilter) {
        EXPECT_FALSE(g_strokeFilter(nullptr, view));
    }
    EXPECT_EQ(g_strokeFilter, nullptr);
    // The release ends the stroke: one step, and a scroll started again goes with it.
    MoveTo(right, y);
    ASSERT_NE(g_strokeFilter, nullptr);
    Button(0, false, right, y);
    EXPECT_EQ(g_strokeFilter, nullptr);
    EXPECT_EQ(view->dragKind, 0);
    EXPECT_EQ(Records(), before + 1);
    EXPECT_EQ(TopRecordName(), "Paint Event");
    TrackView_SetMessageFilterHook(App_SetMessageFilter);
}

}  // namespace
