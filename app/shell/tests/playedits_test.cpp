// Playing while the user edits, in the running program from its own start-up, through the
// virtual sound card whose clock the test moves: the exact tone sox makes at 44.1 kHz, opened
// as users open it (no loop information), in a 48 kHz project at the tone's 120 BPM, is heard
// at its pitch; and while 200 edits run on the UI thread (event moves with the view's own move,
// each an undo step, and tempo changes) the card hears no silent or repeated block, and the
// engine skips none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "app/project/document/projprops.h"
#include "app/project/media/bgops.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/engine/enginecb.h"
#include "app/render/tests/spectrum.h"
#include "app/shell/tests/roadshell.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwlist.h"
#include "platform/mmvirtual.h"

namespace {

using namespace roadtest;

class PlayEdits : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Edit Card;formats=s16;extensible=no"));
        dir_ = kwtest::MakeTempDir("playedits");
        tone_ = dir_ + "/tone.wav";
        quiet_ = dir_ + "/quiet.wav";
        ASSERT_TRUE(kwtest::SoxMake(tone_, "-n -r 44100 -c 1 -b 16", "synth 4 sine 1000"));
        ASSERT_TRUE(kwtest::SoxMake(quiet_, "-n -r 44100 -c 1 -b 16", "trim 0 4"));
        RoadShell::SetUp();
    }
    void TearDown() override {
        RoadShell::TearDown();
        VirtualAudio_Configure("");
    }

    // The card's clock moved on by `frames`, a little at a time, each step once the mixer's
    // thread has handed it audio (a bounded wait, as the road's play does).
    void Advance(size_t frames) {
        for (size_t done = 0; done < frames; done += 256) {
            for (int i = 0; i < 2000 && VirtualAudio_QueuedFrames() < 256; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            VirtualAudio_Advance(256);
            kwtest::PumpMessages();
        }
    }

    std::string dir_, tone_, quiet_;
};

// The longest run of frames quieter than `level` on both channels, from the first sound on.
size_t LongestQuiet(const Wav& w, float level) {
    size_t run = 0, longest = 0;
    for (size_t f = FirstSound(w); f < w.Frames(); ++f) {
        bool quiet = true;
        for (int c = 0; c < w.channels; ++c) quiet = quiet && std::fabs(w.samples[f * w.channels + c]) < level;
        run = quiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Whether some block of `block` frames (from the first sound) repeats the one before it exactly.
bool RepeatsABlock(const Wav& w, size_t block) {
    const size_t from = FirstSound(w);
    for (size_t at = from + block; at + block <= w.Frames(); at += block)
        if (std::equal(w.samples.begin() + long(at * w.channels), w.samples.begin() + long((at + block) * w.channels),
                       w.samples.begin() + long((at - block) * w.channels)))
            return true;
    return false;
}

TEST_F(PlayEdits, ATwoHundredEditRunWhilePlayingNeitherSilencesNorSkipsABlock) {
    tKWPROJECT* p = nullptr;
    {
        SCOPED_TRACE("open the tone and a silent file as users open them");
        ASSERT_EQ(App_ProcessCommandLine({"trel40", "/OPEN", tone_, "/OPEN", quiet_}, 1), S_OK);
        shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 2; });
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_GetTrackCount(p), 2);
        ASSERT_EQ(Project_GetTrack(p, 0)->trackType, KWTRACKTYPE_LOOP) << "a four-second file opens as a loop";
        EXPECT_NEAR(Track_GetTempo(Project_GetTrack(p, 0)), 120.0, 0.01);
    }
    {
        SCOPED_TRACE("the project at 48 kHz from its properties");
        ProjPropsState s;
        ProjProps_InitFromProject(&s, p);
        ASSERT_EQ(ProjProps_BeginSheet(&s, p), S_OK);
        s.mixerEdited.sampleRate = 48000;
        s.audioApplied = s.changed = TRUE;
        ASSERT_EQ(ProjProps_ApplyToProject(&s, p), S_OK);
        ASSERT_EQ(ProjProps_EndSheet(&s), S_OK);
        EXPECT_EQ(p->mixerProps.sampleRate, 48000u);
    }
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    {
        SCOPED_TRACE("paint sixteen bars on both tracks, tempo 120 BPM");
        for (LONG i = 0; i < 2; ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            while (Track_GetEventCount(t) > 0) {
                ProjectWriteLock lock(p);
                ASSERT_EQ(Event_Delete(p, Track_GetEvent(t, 0), FALSE, TRUE), S_OK);
            }
            view->pressTime = 0;
            ASSERT_EQ(TvPaint_InsertEvent(view, p, t, 0, 1, 1), S_OK);
            TvPaint_ExtendEvent(view, 16 * 4 * kBeat, 1);
            TvPaint_EndPaint(view, 0);
            ASSERT_EQ(Track_GetEventCount(t), 1);
        }
        ASSERT_TRUE(SUCCEEDED(TrackList_ApplyTempoText(view, "120")));
        EXPECT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 500000u);
    }
    // Every edit is waited for, however long a loaded machine makes it: the verdict is what
    // the card heard and the skip count, never how fast the edits went.
    Engine_Prefs().blockLockWaitMs = 60000;
    TrackView_SetSelection(view, 0, 0, 0);
    SetFocus(context_->trackViewWindow);
    for (int i = 0; i < 4; ++i) VirtualAudio_Advance(512);
    size_t from = VirtualAudio_ReadCapture(0, nullptr, 0);
    Tap(VK_SPACE);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; })) << "Space did not play";
    if (VirtualAudio_ReadCapture(0, nullptr, 0) < from) from = 0;
    // The mixing thread counts skipped blocks with interlocked increments: read atomically.
    const auto skipped = [] { return __atomic_load_n(&Engine_GetMixState()->resyncs, __ATOMIC_ACQUIRE); };
    const LONG skippedBefore = skipped();
    {
        SCOPED_TRACE("three seconds untouched: the tone at its pitch");
        Advance(48000 * 4);
        const Wav heard = CaptureFrom(from);
        ASSERT_EQ(heard.rate, 48000);
        const size_t start = FirstSound(heard) + 4800;
        constexpr size_t kN = size_t(1) << 17;
        ASSERT_GE(heard.Frames(), start + kN) << "the card heard too little";
        std::vector<double> left(kN);
        for (size_t i = 0; i < kN; ++i) left[i] = heard.samples[(start + i) * heard.channels];
        const spectrum::Line line = spectrum::Measure(left, heard.rate);
        EXPECT_LT(std::fabs(spectrum::Cents(line.hz, 1000.0)), 0.1) << line.hz << " Hz";
        EXPECT_LT(line.skirtDb, -60.0);
    }
    {
        SCOPED_TRACE("200 edits on the UI thread while playing");
        const size_t editsFrom = VirtualAudio_ReadCapture(0, nullptr, 0);
        for (int edit = 0; edit < 200; ++edit) {
            if (edit % 4 == 3) {
                // A tempo change from bar 8 on, as one undo step of the model's own (the tempo
                // box also stops and restarts play around it).
                UndoEdit step(p, KWACT_INSERT_TEMPO);
                {
                    ProjectWriteLock lock(p);
                    ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 8 * 4 * kBeat, edit % 8 == 3 ? 495868 : 500000,
                                                    p->tempoMap.defaultKey, p->tempoMap.defaultTimeSig),
                              S_OK);
                }
                for (LONG i = 0; i < Project_GetTrackCount(p); ++i) Track_RebuildTimeline(Project_GetTrack(p, i));
                step.Finish(S_OK);
            } else {
                // The silent track's event moved a beat on and back with the view's own move, one
                // undo step each.
                tKWLIST* list = nullptr;
                ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 1, 4, 0, 0, 0, 0), S_OK);
                void* word = Track_GetEvent(Project_GetTrack(p, 1), 0);
                KwList_InsertList(list, -1, &word, 1);
                EXPECT_EQ(TvEdit_MoveEventsByOffset(view, list, edit % 2 ? -kBeat : kBeat, 0), S_OK);
                KwList_Destroy(list);
            }
            kwtest::PumpMessages();
            Advance(512);
        }
        Advance(4800);
        const Wav heard = CaptureFrom(editsFrom);
        ASSERT_GT(heard.Frames(), size_t(200 * 512)) << "the card heard too little";
        EXPECT_EQ(skipped(), skippedBefore) << "blocks skipped while editing";
        EXPECT_LT(LongestQuiet(heard, 0.01f), size_t(48)) << "a silent block while editing";
        EXPECT_FALSE(RepeatsABlock(heard, 256)) << "a repeated block while editing";
    }
    Tap(VK_SPACE);
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(512);
        return !Transport_IsPlaying();
    })) << "Space did not stop";
}

}  // namespace
