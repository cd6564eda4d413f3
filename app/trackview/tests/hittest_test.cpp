// Track area hit testing: lanes from the vertical mapping, event edges and their zones, the
// selection's edges winning over a body, the near-cursor bit, fade handles on narrow events,
// the envelope switch, and the cursor of each code.
#include <gtest/gtest.h>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"

namespace {

// 100 ticks a pixel over an area from x 0 and y 20; lanes of 64 pixels.
struct HitTest : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    void SetUp() override {
        // Prefs are shared by the whole program, so each test starts from the defaults; a switch
        // turned off by one test, such as showASRs, does not carry over into the next.
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->showASRs = 1;
        Prefs_Get()->showSnapMarks = 0;
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);  // timelines are built for the current project
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        // The view only points at the list state, which is a member of the fixture and so outlives
        // every hit test made here.
        view.trackListState = &list;
        view.trackArea.pane.rect = {0, 20, 800, 320};
        view.trackArea.pane.width = 800;
        view.spanPixels = 800;
        // 80000 ticks over 800 pixels give the 100 ticks a pixel that turn 10000 into x 100.
        // Vertically the pane's 300 pixels at 8 units each make 2400 visible units.
        view.visibleSpan = 80000;
        view.vUnitsPerPixel = 8;
        view.vVisibleSpan = 8 * 300;
        // The cursor waits at x 700, well clear of the last event's end at x 430, so neither it
        // nor an empty selection touches the event cases.
        view.cursor = 70000;
        FadeIn(Add(10000, 10000), 1000);  // x 100 .. 200, fade-in to 110
        Add(30000, 200);                  // x 300 .. 302
        FadeIn(Add(40000, 3000), 1000);   // x 400 .. 430, fade-in to 410
        // The events must exist before this call, which builds the timeline the hit test searches;
        // the lanes are laid out last, from the mapping set above.
        Project_UpdateLength(p, TRUE);
        ASSERT_EQ(TrackView_LayoutTrackLanes(&view), 1);
    }
    void TearDown() override {
        TrackView_FreeLanes(&view);
        // The current project is cleared before it is destroyed, so the global never points at a
        // freed project.
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }
    tKWEVENT* Add(LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
        return e;
    }
    void FadeIn(tKWEVENT* e, LONGLONG length) {
        // Starts from the event's own block so that only the fade-in length changes.
        tKWFADEBLOCK f = e->fades;
        f.fadeIn = length;
        EXPECT_EQ(Event_SetFades(e, &f), S_OK);
    }
    // The default y of 40 lies in the upper half of the only lane (20 to 83). Besides the returned
    // code, a call rewrites view.hit and the near-cursor bit.
    DWORD Hit(int x, int y = 40) {
        return TrackView_TrackAreaHitTest(&view, &view.trackArea.pane, x, y);
    }
};

TEST_F(HitTest, LanesAndTrackLookups) {
    const TrackViewLane* lane = TrackView_GetLane(&view, 0);
    ASSERT_NE(lane, nullptr);
    EXPECT_EQ(lane->lane.top, 20);
    EXPECT_EQ(lane->lane.bottom, 84);
    // Bounds are half open: 20 and 83 are in the lane, 84 is already below it, and 320 is past the
    // pane. Each kind of miss has its own negative value.
    EXPECT_EQ(TrackView_TrackIndexAtY(&view, 19), -3);
    EXPECT_EQ(TrackView_TrackIndexAtY(&view, 20), 0);
    EXPECT_EQ(TrackView_TrackIndexAtY(&view, 83), 0);
    EXPECT_EQ(TrackView_TrackIndexAtY(&view, 84), -2);
    EXPECT_EQ(TrackView_TrackIndexAtY(&view, 320), -4);
    EXPECT_EQ(TrackView_TrackIndexNearY(&view, 5), -1);
    // A minimised lane is 24 pixels whatever the zoom.
    t->flags |= KWTRACK_FLAG_MINIMIZED;
    // Lane rectangles come from the layout, so it has to run again after the flag changes.
    TrackView_LayoutTrackLanes(&view);
    EXPECT_EQ(TrackView_GetLane(&view, 0)->lane.bottom - TrackView_GetLane(&view, 0)->lane.top, 24);
}

TEST_F(HitTest, CodesOfTheTrackArea) {
    struct Case {
        const char* name;
        int x, y;
        LONGLONG selStart, selLength;
        DWORD expected;
    };
    const Case cases[] = {
        {"4 px left of the start is the start edge", 96, 40, 0, 0, KWHIT_EVENTSTART},
        {"5 px left is not", 95, 40, 0, 0, KWHIT_TRACK},
        {"inside the start zone", 104, 40, 0, 0, KWHIT_EVENTSTART},
        {"the body", 150, 40, 0, 0, KWHIT_EVENTBODY},
        {"the end zone", 203, 40, 0, 0, KWHIT_EVENTEND},
        {"2-px event: before its start", 297, 40, 0, 0, KWHIT_EVENTSTART},
        {"2-px event: no inner zone", 301, 40, 0, 0, KWHIT_EVENTBODY},
        {"2-px event: after its end", 304, 40, 0, 0, KWHIT_EVENTEND},
        {"below the last lane", 150, 100, 0, 0, KWHIT_OUTSIDE},
        {"the selection's start over a body", 152, 40, 15000, 3000, KWHIT_SELSTART},
        {"the selection's end over a body", 178, 40, 15000, 3000, KWHIT_SELEND},
        {"an edge beats the selection", 103, 40, 10100, 3000, KWHIT_EVENTSTART},
        {"a wide event's fade handle", 108, 70, 0, 0, 0x301},
        {"a narrow event's handle, upper half", 410, 30, 0, 0, 0x301},
        {"a narrow event's handle, lower half: the body", 408, 70, 0, 0, KWHIT_EVENTBODY},
    };
    for (const Case& c : cases) {
        // The cursor doubles as the selection's start: 15000 with length 3000 puts the edges at x
        // 150 and 180, each 2 pixels from the tested points. Both fields are set for every case,
        // so no selection is left from the one before.
        view.cursor = c.selLength ? c.selStart : 70000;
        view.selLength = c.selLength;
        EXPECT_EQ(Hit(c.x, c.y), c.expected) << c.name;
    }
}

TEST_F(HitTest, HitRecordAndNearCursorBit) {
    EXPECT_EQ(Hit(150), KWHIT_EVENTBODY);
    EXPECT_EQ(view.hit.trackIndex, 0);
    EXPECT_EQ(view.hit.track, t);
    EXPECT_EQ(view.hit.eventIndex, 0);
    ASSERT_NE(view.hit.event, nullptr);
    EXPECT_EQ(view.hit.event->start, 10000);
    // 3 pixels from the cursor on an empty stretch: the bit; on an event, never.
    EXPECT_EQ(Hit(703), KWHIT_TRACK);
    EXPECT_TRUE(view.viewFlags & KWTV_NEARCURSOR);
    EXPECT_EQ(view.hit.event, nullptr);
    // The cursor is now at x 150, only 2 pixels away, and the bit is still set from the hit at
    // 703, so this hit has to clear it.
    view.cursor = 15000;
    EXPECT_EQ(Hit(152), KWHIT_EVENTBODY);
    EXPECT_FALSE(view.viewFlags & KWTV_NEARCURSOR);
    // y 300 is inside the pane but below the lane; the record then holds -1, not the -2 that
    // TrackView_TrackIndexAtY gives there.
    EXPECT_EQ(Hit(150, 300), KWHIT_OUTSIDE);
    EXPECT_EQ(view.hit.trackIndex, -1);
}

TEST_F(HitTest, EnvelopesOffFallThroughToTheEvents) {
    Prefs_Get()->showTrackEnvelopes = 0;
    EXPECT_EQ(Hit(150), KWHIT_EVENTBODY);
    EXPECT_EQ(Hit(96), KWHIT_EVENTSTART);
    Prefs_Get()->showASRs = 0;
    // This point gave 0x301 with the handles shown. At 8 pixels from the start it is also outside
    // the edge zone, so the body is left.
    EXPECT_EQ(Hit(108, 70), KWHIT_EVENTBODY);
}

TEST_F(HitTest, CursorsAndClasses) {
    struct Case {
        DWORD hit;
        int cursor;
    };
    const Case cases[] = {{1, 0x7F00}, {2, 0x7F00}, {4, 0x7F00}, {5, 100}, {6, 101}, {7, 7}, {253, 13}, {254, 13}};
    for (const Case& c : cases) EXPECT_EQ(TvEdit_GetCursorForHit(&view, nullptr, c.hit), c.cursor) << c.hit;
    // Code 2 has a different cursor under this tool, while code 5 keeps the same one.
    EXPECT_EQ(TvEdit_TimeSelectionToolCursor(&view, nullptr, 2), 127);
    EXPECT_EQ(TvEdit_TimeSelectionToolCursor(&view, nullptr, 5), 100);
    // The flags are tested by priority, not by equality: 7 (1, 2 and 4) and 0xC (4 and 8) both
    // give 3, so bit 4 wins over the others.
    const std::pair<DWORD, int> classes[] = {{1, 1}, {2, 2}, {4, 3}, {7, 3}, {768, 3}, {8, 4}, {0x10, 0}, {0xC, 3}};
    for (auto [flags, kind] : classes) EXPECT_EQ(TvEdit_ClassifyHitCode(flags), kind) << flags;
}

TEST_F(HitTest, PreviousOverlappingEvent) {
    tKWEVENT* inner = nullptr;
    ASSERT_EQ(Event_Create(&inner, p, t, 15000, 1000, 0, FALSE), S_OK);
    // The new event covers 15000 to 16000, inside the first one's 10000 to 20000; the timeline is
    // rebuilt so the search can find that overlap.
    Project_UpdateLength(p, FALSE);
    EXPECT_EQ(TvEdit_FindPreviousEvent(t, inner), Track_GetEvent(t, 0));
    EXPECT_EQ(TvEdit_FindPreviousEvent(t, Track_GetEvent(t, 0)), nullptr);
}

}  // namespace
