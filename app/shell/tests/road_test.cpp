// The main road in-process, from the program's own start-up on the headless screen, step by
// step so that a failure names its step: three sox loops opened with /OPEN become loop tracks,
// the draw tool paints eight bars on each, the tempo goes to 100 BPM, Space plays eight bars
// through the virtual sound card (the drums heard on the project's beats), the project is
// saved, the program ends and starts again, the project reopens as it was saved and plays the
// same audio, sample for sample.
#include <gtest/gtest.h>

#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/media_services.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/shell/tests/roadshell.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/transport/engineapi.h"
#include "platform/clock.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"

namespace {

using namespace roadtest;

BOOL ProbeIdle(void*) { return TRUE; }

class Road : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Road Card;formats=s16;extensible=no"));
        dir_ = kwtest::MakeTempDir("road");
        ASSERT_TRUE(MakeLoops(dir_, &loops_));
        RoadShell::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string* loop : {&loops_.drums, &loops_.bass, &loops_.pad}) ASSERT_TRUE(WriteLoopInfo(*loop));
    }
    void TearDown() override {
        RoadShell::TearDown();
        VirtualAudio_Configure("");
    }

    std::string dir_;
    Loops loops_;
};

TEST_F(Road, OpenPaintSetTempoPlaySaveRestartReopenPlay) {
    tKWPROJECT* p = nullptr;
    {
        SCOPED_TRACE("open the three loops with /OPEN");
        ASSERT_EQ(App_ProcessCommandLine({"trel40", "/OPEN", loops_.drums, "/OPEN", loops_.bass, "/OPEN", loops_.pad}, 1),
                  S_OK);
        // The files open in the background, one after the other.
        shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 3; });
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_GetTrackCount(p), 3)
            << "each loop becomes a track; boxes: " << (shelltest::Boxes().empty() ? "" : shelltest::Boxes().front());
        for (LONG i = 0; i < 3; ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP) << "track " << i;
            EXPECT_NEAR(Track_GetTempo(t), kLoopBpm, 0.01) << "track " << i << " takes the loop's tempo";
        }
        EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();
    }
    {
        SCOPED_TRACE("leave the program and come back: the loops come back online");
        tKWMEDIA* media = Project_GetTrack(p, 0)->media;
        ASSERT_NE(media, nullptr);
        Prefs_Get()->closeMediaWhenInactive = 1;
        Frame_LastTimeStamp = timeGetTime() - 60000;  // the user was away a minute
        kwplat::WinInjectAppActivation(false);
        kwtest::PumpMessages();
        ASSERT_TRUE(media->flags & KWMEDIA_OFFLINE) << "leaving did not let go of the files";
        kwplat::WinInjectAppActivation(true);
        EXPECT_TRUE(shelltest::PumpUntil([&] { return !(media->flags & KWMEDIA_OFFLINE) && !BgOps_IsBusy(); }))
            << "the loops stayed offline";
    }
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    {
        SCOPED_TRACE("paint eight bars on every track with the draw tool");
        for (LONG i = 0; i < 3; ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            // Whatever the open put on the track goes first: the painted event is the only one.
            while (Track_GetEventCount(t) > 0) {
                ProjectWriteLock lock(p);
                ASSERT_EQ(Event_Delete(p, Track_GetEvent(t, 0), FALSE, TRUE), S_OK);
            }
            view->pressTime = 0;
            ASSERT_EQ(TvPaint_InsertEvent(view, p, t, 0, 1, 1), S_OK);
            TvPaint_ExtendEvent(view, kBars * 4 * kBeat, 1);
            TvPaint_EndPaint(view, 0);
            ASSERT_EQ(Track_GetEventCount(t), 1);
            EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(t, 0)), kBars * 4 * kBeat);
        }
    }
    {
        SCOPED_TRACE("set the tempo to 100 BPM");
        ASSERT_EQ(TrackList_ApplyTempoText(view, "100"), S_OK);
        EXPECT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 600000u);
    }
    Wav first;
    {
        SCOPED_TRACE("play eight bars");
        first = PlayEightBars();
        ASSERT_GE(first.Frames(), kPlayFrames);
        EXPECT_GT(Rms(first), 0.01) << "the card heard silence";
        ExpectOnsetsOnTheBeat(first, kBars * 4, "first play");
        // The play line followed the transport, and after the stop the frame's own idle tick
        // (autosave, meters) has the main loop's idle step again.
        EXPECT_GT(playLine_, 4 * kBeat) << "the play line did not move during play";
        App_WaitForMessage();
        EXPECT_FALSE(App_SetIdleCallback(ProbeIdle, 10, nullptr)) << "no idle tick after play";
        EXPECT_TRUE(App_EnableIdleTimer(TRUE)) << "the frame's idle tick did not come back";
    }
    const std::string saved = dir_ + "/Road.trd";
    {
        SCOPED_TRACE("save");
        ASSERT_EQ(Save_SaveProject(p, saved.c_str(), FALSE, FALSE), S_OK);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        EXPECT_EQ(Save_GetLastResult(), S_OK);
    }
    {
        SCOPED_TRACE("quit and start again");
        ASSERT_NO_FATAL_FAILURE(Restart());
    }
    {
        SCOPED_TRACE("reopen the saved project");
        ASSERT_EQ(App_ProcessCommandLine({"trel40", saved}, 1), S_OK);
        shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 3; });
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_GetTrackCount(p), 3);
        EXPECT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 600000u);
        for (LONG i = 0; i < 3; ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP);
            ASSERT_EQ(Track_GetEventCount(t), 1) << "track " << i;
            EXPECT_EQ(Event_GetLengthTicks(Track_GetEvent(t, 0)), kBars * 4 * kBeat);
        }
    }
    {
        SCOPED_TRACE("play again: the same audio");
        const Wav second = PlayEightBars();
        ASSERT_GE(second.Frames(), kPlayFrames);
        EXPECT_GT(Rms(second), 0.01) << "the card heard silence";
        ExpectOnsetsOnTheBeat(second, kBars * 4, "second play");
        // Sample for sample the same.
        EXPECT_GE(AlignedDifference(first, second, kPlayFrames), 0.0);
        EXPECT_LE(AlignedDifference(first, second, kPlayFrames), 1e-6) << "the second play differs from the first";
    }
}

}  // namespace
