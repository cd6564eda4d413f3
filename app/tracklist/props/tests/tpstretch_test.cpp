// The stretch markers of a loop as the marker bar edits them: inserts near the end refused and
// kept in order, Delete refused on automatic markers, Reset All, disabling a moved automatic
// marker, a click without a move, a drag held before the end, the glyph of a damaged state,
// each edit one undo step after which the segments follow the markers.
#include "app/tracklist/props/tests/tpfixture.h"

#include <algorithm>

#include "app/render/stretchmarkers.h"
#include "app/tracklist/props/tpstretch.h"

namespace {

class StretchBarTest : public TrackPropsFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Make(4.0, KWTRACKTYPE_LOOP));
        ASSERT_EQ(Stretch_BuildMarkerSegments(&t->loopInfo, 0, nullptr), S_OK);
        ASSERT_GT(Count(), 1);
    }
    LONG Count() { return t->loopInfo.markers.markers ? t->loopInfo.markers.markers->nItems : 0; }
    const StretchMarker& At(LONG i) { return *TrackProps_StretchMarkerAt(t, i); }
    bool Sorted() {
        for (LONG i = 1; i < Count(); ++i)
            if (At(i - 1).position >= At(i).position) return false;
        return true;
    }
    LONG Find(int64_t position) {
        for (LONG i = 0; i < Count(); ++i)
            if (At(i).position == position) return i;
        return -1;
    }
    LONG FirstAuto() {
        for (LONG i = 0; i < Count(); ++i)
            if (At(i).kind == KWSTRETCH_AUTO && At(i).position2 != 0) return i;
        return -1;
    }
    // The first slice starts at every enabled marker: the segments follow the list.
    bool SliceStartsAt(int64_t position) {
        const tKWLIST* s = t->loopInfo.slices;
        for (LONG i = 0; s && i < s->nItems; ++i)
            if (LoopList_At<StretchSlice>(s, i)->start == position) return true;
        return false;
    }
};

TEST_F(StretchBarTest, MarkerEdits) {
    const int64_t frames = TrackProps_LoopFrames(t);
    const LONG autos = Count();
    struct Case {
        const char* what;
        int64_t position;
        HRESULT result;
    } const inserts[] = {
        {"within 200 samples of the end", frames - 150, S_FALSE},
        {"exactly 200 before the end", frames - 200, S_OK},
        {"past the end", frames + 5, S_FALSE},
        {"before the start", -1, S_FALSE},
    };
    for (const Case& c : inserts) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TrackProps_InsertStretchMarker(t, c.position), c.result);
    }
    EXPECT_EQ(Steps(), 1);
    // Inserts in reverse order stay sorted (each at its place, not at the front).
    for (int64_t pos : {150000, 120000, 70000, 30000}) ASSERT_EQ(TrackProps_InsertStretchMarker(t, pos), S_OK);
    EXPECT_TRUE(Sorted());
    EXPECT_EQ(Count(), autos + 5);
    EXPECT_EQ(Steps(), 5);
    EXPECT_TRUE(SliceStartsAt(70000));

    // Delete applies to user markers only.
    const LONG autoIndex = FirstAuto();
    ASSERT_GE(autoIndex, 0);
    EXPECT_EQ(TrackProps_DeleteStretchMarker(t, autoIndex), S_FALSE);
    ASSERT_EQ(TrackProps_DeleteStretchMarker(t, Find(70000)), S_OK);
    EXPECT_EQ(Find(70000), -1);
    EXPECT_FALSE(SliceStartsAt(70000));
    EXPECT_EQ(Steps(), 6);

    // Reset All removes the user's markers and brings every automatic one back enabled.
    const LONG disabledAt = FirstAuto();
    ASSERT_EQ(TrackProps_DisableStretchMarker(t, disabledAt), S_OK);
    EXPECT_EQ(At(disabledAt).kind, KWSTRETCH_DISABLED);
    ASSERT_EQ(TrackProps_ResetStretchMarkers(t), S_OK);
    EXPECT_EQ(Count(), autos);
    for (LONG i = 0; i < Count(); ++i) EXPECT_EQ(At(i).kind, KWSTRETCH_AUTO) << i;
    EXPECT_EQ(Steps(), 8);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Count(), autos + 4);  // the four user markers left before the reset
}

TEST_F(StretchBarTest, MarkerDrags) {
    const int64_t frames = TrackProps_LoopFrames(t);
    // A click without a move records nothing.
    LONG index = FirstAuto();
    ASSERT_GE(index, 0);
    const int64_t detected = At(index).position;
    ASSERT_EQ(TrackProps_BeginMarkerMove(t, index), S_OK);
    EXPECT_EQ(TrackProps_EndMarkerMove(t, FALSE), S_FALSE);
    EXPECT_EQ(Steps(), 0);

    // A moved automatic marker becomes an enabled user marker; disabling it puts it back.
    ASSERT_EQ(TrackProps_BeginMarkerMove(t, index), S_OK);
    ASSERT_TRUE(TrackProps_MoveMarkerTo(t, detected + 500));
    ASSERT_EQ(TrackProps_EndMarkerMove(t, FALSE), S_OK);
    EXPECT_EQ(Steps(), 1);
    index = Find(detected + 500);
    ASSERT_GE(index, 0);
    EXPECT_EQ(At(index).kind, KWSTRETCH_USER);
    EXPECT_TRUE(SliceStartsAt(detected + 500));
    EXPECT_EQ(TrackProps_DeleteStretchMarker(t, index), S_FALSE);  // still detection's marker
    ASSERT_EQ(TrackProps_DisableStretchMarker(t, index), S_OK);
    index = Find(detected);
    ASSERT_GE(index, 0);
    EXPECT_EQ(At(index).kind, KWSTRETCH_DISABLED);

    // A drag to the end stops 200 samples before it; a cancelled drag restores the marker.
    const LONG last = Count() - 1;
    const int64_t lastAt = At(last).position;
    ASSERT_EQ(TrackProps_BeginMarkerMove(t, last), S_OK);
    TrackProps_MoveMarkerTo(t, frames + 1000);
    EXPECT_EQ(At(last).position, frames - KWSTRETCH_END_GAP);
    // ...and not past its neighbour.
    TrackProps_MoveMarkerTo(t, 0);
    EXPECT_EQ(At(last).position, At(last - 1).position + 1);
    EXPECT_EQ(TrackProps_EndMarkerMove(t, TRUE), S_FALSE);
    EXPECT_EQ(At(last).position, lastAt);
    EXPECT_TRUE(Sorted());
    EXPECT_EQ(Steps(), 2);

    // Glyphs: a damaged state stays inside the five-glyph strip.
    for (uint32_t state : {0u, 2u, 4u, 9u, 0xFFFFFFFFu}) {
        const int g = TrackProps_StretchGlyphIndex(state);
        EXPECT_GE(g, 0);
        EXPECT_LT(g, KWSTRETCH_GLYPHS);
    }
    EXPECT_EQ(TrackProps_StretchGlyphIndex(9), 3);
}

}  // namespace
