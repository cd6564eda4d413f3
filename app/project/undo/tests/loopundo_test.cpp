// Undo steps of loop tracks keep the loops' stretch markers and beat points: a removed loop
// track comes back with them, redo removes it again, and a duplicated loop track owns copies
// of its own (both tracks go away cleanly).
#include <gtest/gtest.h>

#include <string>

#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/stretchmarkers.h"
#include "kernel/foundation/kwlist.h"

namespace {

// The marker set in comparable form.
std::string Markers(const tKWTRACK* t) {
    const tKWSTRETCHMARKERS& m = t->loopInfo.markers;
    std::string s = std::to_string(m.paramA) + "/" + std::to_string(m.paramB) + "/" + std::to_string(m.stretchMode) +
                    "/" + std::to_string(m.sensitivity) + "/" + std::to_string(m.gridResolution) + ":";
    // A null list adds nothing to the string, so a track that lost its markers gives a shorter
    // text and a failed comparison instead of a crash.
    for (LONG i = 0; m.markers && i < m.markers->nItems; ++i) {
        const StretchMarker* k = LoopList_At<StretchMarker>(m.markers, i);
        s += " m" + std::to_string(k->position) + "," + std::to_string(k->position2) + "," + std::to_string(k->kind);
    }
    for (LONG i = 0; m.beatPoints && i < m.beatPoints->nItems; ++i) {
        const BeatPoint* b = LoopList_At<BeatPoint>(m.beatPoints, i);
        s += " b" + std::to_string(b->position) + "," + std::to_string(b->strength);
    }
    return s;
}

// Gives each test a project with one audio track turned into a loop by hand: type, loop info, two
// stretch markers and two beat points. The text of that set, kept in `original`, is what every
// later state is compared with.
struct LoopUndoFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        t->trackType = KWTRACKTYPE_LOOP;
        LoopInfo_SetLoop(&t->loopInfo.chunk);
        t->loopInfo.chunk.beats = 8;
        tKWSTRETCHMARKERS& m = t->loopInfo.markers;
        m.paramA = 25, m.paramB = 10, m.stretchMode = 2, m.sensitivity = 30, m.gridResolution = 3;
        ASSERT_EQ(KwList_CreateExZ(&m.markers, sizeof(StretchMarker), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0),
                  S_OK);
        for (const StretchMarker& k : {StretchMarker{0, 2, 0, 2}, StretchMarker{4410, 2, 4400, 5}})
            ASSERT_EQ(LoopList_Append(m.markers, &k), S_OK);
        ASSERT_EQ(Stretch_AddBeatPoint(&m, 0, 0.0f), S_OK);
        ASSERT_EQ(Stretch_AddBeatPoint(&m, 2205, 3.5f), S_OK);
        // Creating the track recorded a step of its own. Dropping it makes the step of the test's
        // edit the first one that undo meets.
        Undo_Reset(Project_GetUndoStore(p));
        original = Markers(t);
    }
    void TearDown() override { Project_Destroy(p, FALSE); }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    std::string original;
};

TEST_F(LoopUndoFixture, RemovedLoopTrackComesBackWithItsMarkers) {
    ASSERT_EQ(Project_RemoveTrack(p, t, FALSE), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 0);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    // The restored track is fetched by index and not through `t`, because the removal may have
    // ended the object `t` points to.
    tKWTRACK* back = Project_GetTrack(p, 0);
    EXPECT_EQ(back->trackType, KWTRACKTYPE_LOOP);
    EXPECT_EQ(Markers(back), original);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(Project_GetTrackCount(p), 0);
    // The second undo shows that the history still holds the full marker set after one trip
    // through redo.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_EQ(Markers(Project_GetTrack(p, 0)), original);
}

TEST_F(LoopUndoFixture, DuplicatedLoopTrackOwnsItsMarkers) {
    tKWTRACK* copy = nullptr;
    ASSERT_EQ(Project_DuplicateTrack(p, t, &copy, -1), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Markers(copy), original);
    // Equal text is not enough: two tracks pointing at one list would pass the check above, yet
    // ending either track would take the list from the other. Hence the pointers must differ too.
    EXPECT_NE(copy->loopInfo.markers.markers, t->loopInfo.markers.markers);
    EXPECT_NE(copy->loopInfo.markers.beatPoints, t->loopInfo.markers.beatPoints);
    // Undoing the duplicate destroys the copy; the source keeps its lists intact.
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 1);
    EXPECT_EQ(Markers(Project_GetTrack(p, 0)), original);
    // `copy` is not read again after the undo that destroyed it. The redone duplicate is found at
    // index 1, right after its source.
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    ASSERT_EQ(Project_GetTrackCount(p), 2);
    EXPECT_EQ(Markers(Project_GetTrack(p, 1)), original);
}

}  // namespace
