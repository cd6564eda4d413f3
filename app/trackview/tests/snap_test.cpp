// Grid lengths and snapping: the grid codes, rounding to the tempo map's grid, the candidate
// order and tie rule of the central routine, the entry points with snapping off, trims that
// would cross the event, and events being dragged never attracting.
#include <gtest/gtest.h>

#include "app/base/prefs.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"

namespace {

constexpr LONGLONG kQuarter = 24576;
constexpr LONGLONG kSixteenth = 6144;

struct Snapping : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->setting10103 = 1;
        Prefs_Get()->setting10044 = KWSNAP_GRID;
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(TempoMap_SetGridUnitAt(&p->tempoMap, 0, kSixteenth), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;  // the main view: the grid is the tempo map's
        view.cursor = 10 * kQuarter;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
    }
    tKWEVENT* Add(LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
        return e;
    }
};

TEST_F(Snapping, GridCodesAreNoteLengthsMeasuresOrOne) {
    struct Case {
        LONGLONG code;
        int mediaTimeBase;
        DWORD timeSig;
        double expected;
    };
    const Case cases[] = {
        {-3, 0, 4u | (4u << 16), 2 * kQuarter},          // a half note
        {-2, 0, 4u | (4u << 16), 4 * kQuarter},          // a measure of 4/4
        {-16, 0, 4u | (4u << 16), kSixteenth},
        {-65, 0, 4u | (4u << 16), 4.0 * kQuarter / 96},
        {-6, 0, 4u | (4u << 16), 1.0},                   // not in the table
        {-1000, 0, 4u | (4u << 16), 1.0},
        {-2, 1, 3u | (4u << 16), 15000000.0},            // 3/4 media view at 120: 1.5 s
        {-4, 1, 3u | (4u << 16), 5000000.0},             // a quarter of media time
        {480, 0, 4u | (4u << 16), 480.0},                // a positive code is the length
    };
    for (const Case& c : cases) {
        view.mediaTimeBase = c.mediaTimeBase;
        view.posFormat.tempo = 120.0;
        view.posFormat.timeSig = c.timeSig;
        EXPECT_DOUBLE_EQ(TrackView_EffectiveGridUnit(&view, c.code, nullptr), c.expected) << c.code;
    }
    view.defaultGridUnit = 0.25;
    EXPECT_DOUBLE_EQ(TrackView_EffectiveGridUnit(&view, 0, nullptr), 1.0);
}

TEST_F(Snapping, SnapTimeCandidatesInOrder) {
    struct Case {
        const char* name;
        DWORD flags;
        LONGLONG cursor, selLength, time, expected;
    };
    // The grid is a 16th (6144); the cursor sits at 10 quarters unless a case says otherwise.
    const Case cases[] = {
        {"grid only rounds to nearest", KWSNAP_GRID, 10 * kQuarter, 0, 6000, 6144},
        {"the cursor when nearer", KWSNAP_GRID | KWSNAP_CURSOR, 6500, 0, 6400, 6500},
        {"the grid when strictly nearer", KWSNAP_GRID | KWSNAP_CURSOR, 6500, 0, 6200, 6144},
        {"selection end", KWSNAP_SELEND, 1000, 500, 1400, 1500},
        {"no candidate keeps the time", KWSNAP_SELEND, 1000, 0, 1400, 1400},
    };
    for (const Case& c : cases) {
        view.cursor = c.cursor;
        view.selLength = c.selLength;
        EXPECT_EQ(Snap_SnapTime(&view, nullptr, c.time, c.flags), c.expected) << c.name;
    }
}

TEST_F(Snapping, TiesGoToTheEarlierCandidate) {
    // The mouse halfway between the cursor and the grid line 6144, 50 from either: the cursor is
    // tried first and keeps it.
    view.cursor = 6044;
    EXPECT_EQ(Snap_SnapTime(&view, nullptr, 6094, KWSNAP_GRID | KWSNAP_CURSOR), 6044);
    EXPECT_EQ(Snap_SnapTime(&view, nullptr, 6094, KWSNAP_GRID), 6144);
}

TEST_F(Snapping, ZeroGridLeavesTimesAlone) {
    ASSERT_EQ(TempoMap_SetGridUnitAt(&p->tempoMap, 0, 0), S_OK);
    EXPECT_EQ(TrackView_RoundTimeToGridUnit(&view, 6000, 0), 6000);
    EXPECT_EQ(Snap_SnapTime(&view, nullptr, 6000, KWSNAP_GRID), 6000);
}

TEST_F(Snapping, GridRoundingFollowsTheSignatureSection) {
    // A 3/4 section from measure 2 with an eighth grid: rounding counts from its start.
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * kQuarter + 100, 0, 0, 3u | (4u << 16)), S_OK);
    ASSERT_EQ(TempoMap_SetGridUnitAt(&p->tempoMap, 9 * kQuarter, kQuarter / 2), S_OK);
    EXPECT_EQ(TrackView_RoundTimeToGridUnit(&view, 8 * kQuarter + 100 + 5000, 0), 8 * kQuarter + 100);
    EXPECT_EQ(TrackView_RoundTimeToGridUnit(&view, 8 * kQuarter + 100 + 7000, 0), 8 * kQuarter + 100 + 12288);
    EXPECT_EQ(TrackView_RoundTimeToGridUnit(&view, 8 * kQuarter + 101, 1), 8 * kQuarter + 100 + 12288);
    EXPECT_EQ(TrackView_FloorTimeToGridUnit(&view, 8 * kQuarter + 99), 8 * kQuarter);
    EXPECT_EQ(TrackView_RoundTimeToGridUnit(&view, 123, 7), 123);
    // The model's call rounds up to whole measures of the section.
    EXPECT_EQ(Snap_CeilToGrid(&view, 0, 1), 4 * kQuarter);
    EXPECT_EQ(Snap_CeilToGridOfProject(p, 1, 8 * kQuarter + 101), 8 * kQuarter + 100 + 3 * kQuarter);
}

TEST_F(Snapping, EntryPointsReturnTheirInputWithSnappingOff) {
    Prefs_Get()->setting10103 = 0;
    Prefs_Get()->setting10044 = 0xFF;
    tKWEVENT* e = Add(0, 4 * kQuarter);
    const LONGLONG x = 6001;
    EXPECT_EQ(Snap_SnapTime(&view, e, x, 0xFF), x);
    EXPECT_EQ(Snap_SnapTimeDefault(&view, x), x);
    EXPECT_EQ(Snap_SnapFadeHandle(&view, x, e), x);
    EXPECT_EQ(Snap_SnapCursorTime(&view, nullptr, x), x);
    EXPECT_EQ(Snap_SnapTimeForMarker(&view, x, 1), x);
    EXPECT_EQ(Snap_SnapRulerTime(&view, nullptr, x), x);
    EXPECT_EQ(Snap_SnapTimeToCursorOrLoop(&view, x, 1), x);
    EXPECT_EQ(Snap_SnapEventMove(&view, e, x), x);
    EXPECT_EQ(Snap_SnapTrimStart(&view, e, x), x);
    EXPECT_EQ(Snap_SnapTrimEnd(&view, e, x, 0), x);
    EXPECT_EQ(Snap_SnapEventEdge(&view, e, x, 100), x);
    EXPECT_EQ(Snap_SnapEnvelopePoint(&view, t, x), x);
}

TEST_F(Snapping, TrimStartPastTheEndComesBackBeforeIt) {
    // The nearest grid line to a trim just before the event's end lies past the end.
    view.gridUnit = kSixteenth;
    tKWEVENT* e = Add(4 * kQuarter, kSixteenth + 5000);
    const LONGLONG end = Event_GetEndTicks(e);
    const LONGLONG r = Snap_SnapTrimStart(&view, e, end - 10);
    EXPECT_LT(r, end);
    EXPECT_EQ(r, 4 * kQuarter + kSixteenth);
    // A trim end before the start goes to the first snap point after it.
    EXPECT_EQ(Snap_SnapTrimEnd(&view, e, 4 * kQuarter + 100, 0), 4 * kQuarter + kSixteenth);
}

TEST_F(Snapping, EventsBeingDraggedAreNeverCandidates) {
    Prefs_Get()->setting10044 = KWSNAP_EVENTS;
    tKWEVENT* other = Add(0, 5000);
    tKWEVENT* moving = Add(20000, 3000);
    tKWEVENT* dragged = Add(40000, 3000);
    moving->flags |= KWEVENT_FLAG_MOVING;
    // The end of the still event attracts; the end of the one being moved does not.
    EXPECT_EQ(Snap_SnapEventMove(&view, moving, 5300), 5000);
    other->flags |= KWEVENT_FLAG_MOVING;
    // Only the last event is left: its start minus the moved length (the ends touch).
    EXPECT_EQ(Snap_SnapEventMove(&view, moving, 5300), 37000);
    EXPECT_EQ(Snap_SnapEventMove(&view, moving, 36800), 37000);
    dragged->flags |= KWEVENT_FLAG_MOVING;
    EXPECT_EQ(Snap_SnapEventMove(&view, moving, 36800), 36800);
}

TEST_F(Snapping, AdjacentSnapPointsLieStrictlyBeyond) {
    view.gridUnit = kSixteenth;
    EXPECT_EQ(Snap_FindAdjacentSnapPoint(&view, nullptr, kSixteenth, KWSNAP_GRID), 2 * kSixteenth);
    EXPECT_EQ(Snap_FindAdjacentSnapPoint(&view, nullptr, kSixteenth, KWSNAP_GRID | KWSNAP_BACKWARD), 0);
    EXPECT_EQ(Snap_FindAdjacentSnapPoint(&view, nullptr, 100, KWSNAP_GRID), kSixteenth);
    view.cursor = 7000;
    EXPECT_EQ(Snap_FindAdjacentSnapPoint(&view, nullptr, 6500, KWSNAP_GRID | KWSNAP_CURSOR), 7000);
}

TEST_F(Snapping, LoopEndsCountAsMarkersWhenStepping) {
    view.stateFlags |= KWTV_LOOPON;
    view.loopStart = 1000;
    view.loopLength = 2000;
    int found = 0;
    EXPECT_EQ(Snap_StepMarkerOrLoop(&view, 1500, 1, &found), 3000);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(Snap_StepMarkerOrLoop(&view, 1500, -1, &found), 1000);
    EXPECT_EQ(found, 1);
    view.stateFlags &= ~KWTV_LOOPON;
    Snap_StepMarkerOrLoop(&view, 1500, 1, &found);
    EXPECT_EQ(found, 0);
}

}  // namespace
