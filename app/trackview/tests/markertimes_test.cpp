// The marker time list: what it gathers, stepping through it with its bounds, the nearest
// marker, and the model's question for the last marker of a project.
#include <gtest/gtest.h>

#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/view_services.h"
#include "app/shell/standins/tests/support/viewtestservices.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/tvmarkers.h"

namespace {

// Checks the sorted list of times that a track view gathers from a project's markers and tempo
// changes, and the queries that read it. The fixture gives each test a fresh project of 100
// quarter notes and a view without a window. A test inserts markers, calls
// MarkerBar_RebuildMarkerTimes and then asks for steps or the nearest marker, rebuilding again
// after it changes the markers. The last test asks about the project itself, without building a
// list first. Times are in ticks, 24576 to a quarter note.
constexpr LONGLONG kQuarter = 24576;

struct MarkerTimes : ::testing::Test {
    TrackViewWnd view;
    TrackListState list{};
    tKWPROJECT* p = nullptr;
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        // At 500000 microseconds a quarter note, the absolute times used below convert evenly: 5 s
        // make 10 quarters and 10 s make 20.
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);  // 120 BPM
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackListState = &list;
        p->lengthTicks = 100 * kQuarter;
    }
    void TearDown() override {
        MarkerBar_FreeMarkerTimes(&view);
        Project_Destroy(p, FALSE);
    }
    // Copies the values out, so a result stays valid after the list is rebuilt. A view that has no
    // list yet gives an empty vector.
    std::vector<LONGLONG> Times() const {
        std::vector<LONGLONG> out;
        for (LONG i = 0; view.markerTimes && i < view.markerTimes->nItems; ++i)
            out.push_back(*static_cast<const LONGLONG*>(KwList_ItemPtr(view.markerTimes, i)));
        return out;
    }
};

TEST_F(MarkerTimes, GatheredSortedWithoutDuplicates) {
    ASSERT_EQ(Marker_Insert(p->markers, -1, 8 * kQuarter, 0, 1, 0, "m", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 2 * kQuarter, 4 * kQuarter, 2, KWMARKER_REGION, "r", nullptr, nullptr), S_OK);
    // A region of length 0 starts and ends at the same tick, so it adds one time, not two.
    ASSERT_EQ(Marker_Insert(p->markers, -1, 20 * kQuarter, 0, 0, KWMARKER_REGION, "empty", nullptr, nullptr), S_OK);
    // A time marker at 5 s: 10 quarter notes at 120 BPM.
    ASSERT_EQ(Marker_Insert(p->timeMarkers, -1, 50000000, 0, 1, KWMARKER_ABSTIME, "t", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(p->commandMarkers, -1, 8 * kQuarter, 0, 0, 0, "dup", nullptr, nullptr), S_OK);
    // Tempo changes count as marker times too. This one lies after the time marker's 10 quarters,
    // so it does not alter that conversion.
    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 12 * kQuarter, 400000, 0, 0), S_OK);
    MarkerBar_RebuildMarkerTimes(&view);
    const std::vector<LONGLONG> expected = {2 * kQuarter, 6 * kQuarter, 8 * kQuarter, 10 * kQuarter, 12 * kQuarter,
                                            20 * kQuarter};
    EXPECT_EQ(Times(), expected);
    // Rebuilding starts afresh: the region's two ends go.
    ASSERT_EQ(Marker_Delete(p->markers, 1), S_OK);
    MarkerBar_RebuildMarkerTimes(&view);
    // 8, 10, 12 and 20 quarters remain. A drop of two can only be the region: 8 is also held by
    // the command marker, and 20 is a single time.
    EXPECT_EQ(Times().size(), expected.size() - 2);
}

TEST_F(MarkerTimes, StepsAndTheNearestMarker) {
    for (LONGLONG q : {4, 8, 12}) ASSERT_EQ(Marker_Insert(p->markers, -1, q * kQuarter, 0, 0, 0, "", nullptr, nullptr), S_OK);
    MarkerBar_RebuildMarkerTimes(&view);
    struct Case {
        LONGLONG position;
        int n;
        LONGLONG expected;
        // The place in the sorted list of the time returned, or -1 when the answer is a bound or
        // the position itself.
        LONG index;
    } cases[] = {
        {0, 1, 4 * kQuarter, 0},
        {4 * kQuarter, 1, 8 * kQuarter, 1},     // an equal time is skipped
        {4 * kQuarter, 2, 12 * kQuarter, 2},
        {12 * kQuarter, 1, 100 * kQuarter, -1},  // past the last: the project end
        {13 * kQuarter, -1, 12 * kQuarter, 2},
        {12 * kQuarter, -1, 8 * kQuarter, 1},
        {5 * kQuarter, -2, 0, -1},               // before the first: 0
        {200 * kQuarter, 0, 100 * kQuarter, -1},  // no step: the position, at most the end
        {50 * kQuarter, 0, 50 * kQuarter, -1},
    };
    for (const Case& c : cases) {
        // 7 is an index no case expects, so a call that left the output unwritten would fail the
        // check below.
        LONG index = 7;
        EXPECT_EQ(MarkerBar_StepMarkerTime(&view, c.position, c.n, &index), c.expected) << c.position << " " << c.n;
        EXPECT_EQ(index, c.index) << c.position << " " << c.n;
    }
    LONG index = 7;
    EXPECT_EQ(MarkerBar_FindNearestMarker(&view, 6 * kQuarter, &index), 4 * kQuarter);  // a tie: the earlier
    EXPECT_EQ(index, 0);
    EXPECT_EQ(MarkerBar_FindNearestMarker(&view, 7 * kQuarter, &index), 8 * kQuarter);
    // The nearest marker is not bounded by the project's end: far past it, the answer is still the
    // last marker.
    EXPECT_EQ(MarkerBar_FindNearestMarker(&view, 999 * kQuarter, &index), 12 * kQuarter);
    EXPECT_EQ(MarkerBar_FindNearestMarker(&view, 0, &index), 4 * kQuarter);
    // A later marker than the project's end bounds the steps instead.
    ASSERT_EQ(Marker_Insert(p->markers, -1, 150 * kQuarter, 0, 0, 0, "", nullptr, nullptr), S_OK);
    MarkerBar_RebuildMarkerTimes(&view);
    // The same call gave 100 quarters before the insertion; the limit is the later of the
    // project's end and the last marker.
    EXPECT_EQ(MarkerBar_StepMarkerTime(&view, 200 * kQuarter, 0, &index), 150 * kQuarter);
}

TEST_F(MarkerTimes, AnEmptyListAnswersWithItsBounds) {
    MarkerBar_RebuildMarkerTimes(&view);
    LONG index = 7;
    // With no marker to choose, the result is 0 and not the position asked about, so the index of
    // -1 is what tells it from a marker at 0.
    EXPECT_EQ(MarkerBar_FindNearestMarker(&view, 5 * kQuarter, &index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(MarkerBar_StepMarkerTime(&view, 5 * kQuarter, 1, &index), 100 * kQuarter);
    EXPECT_EQ(MarkerBar_StepMarkerTime(&view, 5 * kQuarter, -1, &index), 0);
}

// The model lengthens a project to its last marker: the track view answers with every kind.
TEST_F(MarkerTimes, TheModelAsksForTheLastMarkerOfAProject) {
    TrackView_InstallServices();
    // 1 << 60 lies far beyond the times used here, so the nearest marker is the last one. Without
    // markers this form answers -1, where the form taking a view answers 0.
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 1LL << 60), -1);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 8 * kQuarter, 0, 0, 0, "", nullptr, nullptr), S_OK);
    ASSERT_EQ(Marker_Insert(p->markers, -1, 9 * kQuarter, 3 * kQuarter, 0, KWMARKER_REGION, "", nullptr, nullptr), S_OK);
    // The region counts with its end: 9 + 3 = 12 quarters, later than the marker at 8.
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 1LL << 60), 12 * kQuarter);
    ASSERT_EQ(Marker_Insert(p->timeMarkers, -1, 100000000, 0, 0, KWMARKER_ABSTIME, "", nullptr, nullptr), S_OK);
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 1LL << 60), 20 * kQuarter);  // 10 s at 120 BPM
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 9 * kQuarter), 9 * kQuarter);
    // The installed services outlive the test, so the ones for tests are put back for whatever
    // runs next.
    ViewServices_Install(nullptr);
    ViewTestServices_Install();
}

}  // namespace
