// The view-services table: what the model's calls into the views and commands answer with
// nothing installed, and a subsystem installing its own entry over the stand-ins.
#include <gtest/gtest.h>

#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/view_services.h"
#include "app/render/loopinfo.h"
#include "app/shell/standins/tests/support/viewtestservices.h"

namespace {

struct ViewServicesFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Marker_Insert(p->markers, -1, 5000, 0, 1, 0, "A", nullptr, nullptr), S_OK);
        p->lengthTime = 123456;
    }
    void TearDown() override {
        // Back to what the test environment installed, for the tests that follow.
        ViewServices_Install(nullptr);
        ViewTestServices_Install();
        Project_Destroy(p, FALSE);
    }
    tKWPROJECT* p = nullptr;
};

TEST_F(ViewServicesFixture, WithNothingInstalledEachCallAnswersAsAProgramWithoutTheViews) {
    ViewServices_Install(nullptr);
    char name[64] = "stale";
    EXPECT_EQ(RenderAs_MakeUniqueFileName("/tmp", 1, "mid", TRUE, name, sizeof(name)), E_NOTIMPL);
    EXPECT_STREQ(name, "");
    tKWTRACK* track = reinterpret_cast<tKWTRACK*>(1);
    EXPECT_EQ(TrkDropFile_MakeNewTrackFromFile(p, "/tmp/a.mid", &track), E_NOTIMPL);
    EXPECT_EQ(track, nullptr);
    EXPECT_EQ(Project_GetTrackCount(p), 0);
    EXPECT_EQ(TrackView_GetPlaybackOrigin(p), 123456);
    EXPECT_EQ(TrackView_GetPlaybackOrigin(nullptr), 0);
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 9000), -1);
    EXPECT_EQ(Snap_CeilToGrid(p, -1, 777), 777);
    EXPECT_EQ(Cmd_ReplaceTrackMedia(nullptr, nullptr, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), E_NOTIMPL);
    EXPECT_EQ(Cmd_SetTrackType(nullptr, KWTRACKTYPE_LOOP, nullptr, FALSE), E_NOTIMPL);
    // A record handed to a command goes even when no command takes it (the leak check sees it).
    for (int call = 0; call < 2; ++call) {
        tKWLOOPINFO* handed = nullptr;
        ASSERT_EQ(LoopInfo_Create(&handed), S_OK);
        const HRESULT hr = call ? Cmd_SetTrackType(nullptr, KWTRACKTYPE_LOOP, handed, FALSE)
                                : Cmd_ReplaceTrackMedia(nullptr, nullptr, KWTRACKTYPE_LOOP, handed, FALSE, FALSE);
        EXPECT_EQ(hr, E_NOTIMPL);
    }
    FxChain_CommitUndo();
}

TEST_F(ViewServicesFixture, AnEntryInstalledOverTheStandInsReplacesOnlyItself) {
    // The test programs' double: the marker bar shows the project's markers.
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 9000), 5000);

    static int commits = 0;
    tKWVIEWSERVICES grid = {};
    grid.ceilToGrid = [](tKWPROJECT*, LONG, LONGLONG tick) -> LONGLONG { return tick + 1; };
    grid.commitFxUndo = [] { ++commits; };
    ViewServices_Install(&grid);
    EXPECT_EQ(Snap_CeilToGrid(p, -1, 1), 2);
    FxChain_CommitUndo();
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(MarkerBar_FindNearestMarker(p, 9000), 5000);
    EXPECT_EQ(TrackView_GetPlaybackOrigin(p), 123456);
}

}  // namespace
