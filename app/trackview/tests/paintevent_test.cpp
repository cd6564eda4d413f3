// Painting events with the draw tool, driven through its steps on a view without a window: the
// event is fitted into the free gap and the media, follows the mouse both ways, is never shorter
// than a tick, and leaves one "Draw Event" step, or none when it is rolled back or nothing
// could be painted.
#include <gtest/gtest.h>

#include <string>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvpaintevent.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

constexpr LONGLONG kBeat = 24576;

struct PaintEvent : ::testing::Test {
    TrackViewWnd view;
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 0;  // no snapping: the times are the mouse's
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "t"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        Undo_Reset(Project_GetUndoStore(p));
    }
    void TearDown() override {
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    tKWEVENT* Add(LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
        return e;
    }
    DWORD Records() { return Undo_GetRecordCount(&Project_GetUndoStore(p)->undo); }
    std::string TopRecordName() {
        char name[128] = "";
        Undo_GetRecordName(&Project_GetUndoStore(p)->undo, 0, name, sizeof name);
        return name;
    }
};

}  // namespace

// A paint from a press, through the mouse positions, ends as one event and one step.
TEST_F(PaintEvent, EdgeCasesOfFittingAndFollowingTheMouse) {
    struct Case {
        const char* what;
        DWORD type;
        LONGLONG mediaLength;  // 100 ns; 0 none
        LONGLONG before[2];    // an event before (start, length), length 0 none
        LONGLONG after[2];     // an event after
        LONGLONG press, mouse;
        LONGLONG start, length;  // the painted event
    };
    const Case cases[] = {
        {"stops at the next event", KWTRACKTYPE_LOOP, 0, {0, 0}, {8 * kBeat, kBeat}, 2 * kBeat, 20 * kBeat, 2 * kBeat,
         6 * kBeat},
        {"from the end of one event up to the next", KWTRACKTYPE_LOOP, 0, {0, 2 * kBeat}, {4 * kBeat, kBeat}, 2 * kBeat,
         9 * kBeat, 2 * kBeat, 2 * kBeat},
        {"a one-shot within its media", KWTRACKTYPE_ONESHOT, 10000000, {0, 0}, {0, 0}, 4 * kBeat, 40 * kBeat,
         4 * kBeat, 2 * kBeat},
        {"left of the press ends at the press", KWTRACKTYPE_LOOP, 0, {0, 0}, {0, 0}, 8 * kBeat, 5 * kBeat, 5 * kBeat,
         3 * kBeat},
        {"left, no further than the event before", KWTRACKTYPE_LOOP, 0, {0, 6 * kBeat}, {0, 0}, 8 * kBeat, kBeat,
         6 * kBeat, 2 * kBeat},
        {"never shorter than a tick", KWTRACKTYPE_LOOP, 0, {0, 0}, {0, 0}, 8 * kBeat, 8 * kBeat, 8 * kBeat, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Track_DeleteAllEvents(p, t);
        t->trackType = c.type;
        t->mediaLength = c.mediaLength;
        if (c.before[1]) Add(c.before[0], c.before[1]);
        if (c.after[1]) Add(c.after[0], c.after[1]);
        Undo_Reset(Project_GetUndoStore(p));
        const LONG count = Track_GetEventCount(t);
        view.pressTime = c.press;
        ASSERT_EQ(TvPaint_InsertEvent(&view, p, t, c.press, 1, 1), S_OK);
        TvPaint_ExtendEvent(&view, c.press + kBeat / 2, 1);
        TvPaint_ExtendEvent(&view, c.mouse, 1);
        TvPaint_EndPaint(&view, 0);
        ASSERT_EQ(Track_GetEventCount(t), count + 1);
        const tKWEVENT* e = Track_GetEvent(t, Track_FindEventAt(t, c.start));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->start, c.start);
        EXPECT_EQ(Event_GetLengthTicks(e), c.length);
        EXPECT_EQ(Records(), 1u);
        EXPECT_EQ(TopRecordName(), "Draw Event");
    }
}

// Rolled back (Escape), the event goes and no step stays; a press inside an event paints
// nothing and leaves no step either.
TEST_F(PaintEvent, RollBackAndAPressInsideAnEventLeaveNoStep) {
    view.pressTime = 4 * kBeat;
    ASSERT_EQ(TvPaint_InsertEvent(&view, p, t, 4 * kBeat, 1, 1), S_OK);
    TvPaint_ExtendEvent(&view, 6 * kBeat, 1);
    EXPECT_EQ(Track_GetEventCount(t), 1);
    TvPaint_EndPaint(&view, 1);
    EXPECT_EQ(Track_GetEventCount(t), 0);
    EXPECT_EQ(Records(), 0u);

    Add(0, 2 * kBeat);
    Undo_Reset(Project_GetUndoStore(p));
    view.pressTime = kBeat;
    EXPECT_EQ(TvPaint_InsertEvent(&view, p, t, kBeat, kBeat, 1), S_FALSE);
    EXPECT_EQ(Track_GetEventCount(t), 1);
    EXPECT_EQ(Records(), 0u);
}

// The draw tool counts clicks: a press after a double click is the third only while it comes
// within the double-click time and inside the SM_CXDOUBLECLK box around the double click.
TEST_F(PaintEvent, AThirdClickNeedsTheDoubleClickTimeAndBox) {
    const int box = GetSystemMetrics(SM_CXDOUBLECLK);
    const DWORD late = GetDoubleClickTime();
    ASSERT_GT(box, 0);
    // The message time the press is handled at: a message taken off the queue now.
    auto stampNow = [] {
        PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
        MSG m{};
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    };
    auto press = [&](UINT msg, int x, int y) {
        view.dragKind = 0;
        view.hitCode = KWHIT_OUTSIDE;
        TvEdit_DrawToolMouse(&view, &view.trackArea.pane, msg, 0, MAKELPARAM(x, y));
        ReleaseCapture();
    };
    struct Case {
        const char* what;
        int dx, dy;
        DWORD later;
        bool third;
    };
    const Case cases[] = {
        {"at once, on the spot", 0, 0, 0, true},
        {"at the box's edge", box, -box, 0, true},
        {"right of the box", box + 1, 0, 0, false},
        {"below the box", 0, box + 1, 0, false},
        {"at the end of the double-click time", 0, 0, late, true},
        {"too late", 0, 0, late + 1, false},
    };
    kwplat::ClockHoldForTest(TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stampNow();
        press(WM_LBUTTONDBLCLK, 100, 30);
        EXPECT_EQ(view.stateFlags & KWTV_TRIPLECLICK, 0u);
        kwplat::ClockAdvanceForTest(c.later);
        stampNow();
        press(WM_LBUTTONDOWN, 100 + c.dx, 30 + c.dy);
        EXPECT_EQ((view.stateFlags & KWTV_TRIPLECLICK) != 0, c.third);
        // A fourth press starts a new count.
        press(WM_LBUTTONDOWN, 100 + c.dx, 30 + c.dy);
        EXPECT_EQ(view.stateFlags & KWTV_TRIPLECLICK, 0u);
        kwplat::ClockAdvanceForTest(late + 1);
    }
    kwplat::ClockHoldForTest(FALSE);
}
