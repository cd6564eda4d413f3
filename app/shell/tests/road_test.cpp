// The main road in-process, from the program's own start-up on the headless screen, step by
// step so that a failure names its step: three sox loops opened with /OPEN become loop tracks,
// the draw tool paints eight bars on each, the tempo goes to 100 BPM, Space plays eight bars
// through the virtual sound card (the drums heard on the project's beats); in the console two
// buses are inserted, the drums played through one and the rest through the other, and solo,
// mute and a fader drag are heard as they should be; an effect installed as a user installs
// one is added to the drums' bus from the plug-in chooser and heard; a volume envelope given to
// the drums from their header's menu and drawn with the pointer is heard; the project is
// saved, the program ends and starts again, the project reopens as it was saved and plays the
// same audio, sample for sample. Pictures of the screen are kept at each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/base/prefs.h"
#include "app/console/console.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/media_services.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/menus.h"
#include "app/chrome/dock.h"
#include "app/shell/tests/headermenu.h"
#include "app/shell/tests/roadshell.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/clock.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"

namespace {

using namespace roadtest;

BOOL ProbeIdle(void*) { return TRUE; }

// The drums' level: the first differences of the samples, which the noise bursts have and the
// bass and pad hardly have, over `frames` frames from the first sound.
double DrumLevel(const Wav& w, size_t frames) {
    const size_t from = FirstSound(w), end = std::min(w.Frames(), from + frames);
    double sum = 0;
    size_t n = 0;
    for (size_t i = from + 1; i < end; ++i)
        for (int c = 0; c < w.channels; ++c, ++n) {
            const double d = double(w.samples[i * w.channels + c]) - w.samples[(i - 1) * w.channels + c];
            sum += d * d;
        }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The pixels of a track's lane in the view's window, as they are or drawn afresh first.
std::vector<uint32_t> LanePixels(TrackViewWnd* view, LONG track, bool redraw) {
    if (redraw) {
        InvalidateRect(view->hwnd, nullptr, FALSE);
        UpdateWindow(view->hwnd);
    }
    std::vector<uint32_t> px, out;
    int w = 0, h = 0;
    const TrackViewLane* l = TrackView_GetLane(view, track);
    if (!l || !kwplat::WinReadWindowPixels(view->hwnd, px, w, h)) return out;
    for (int y = std::max(0, int(l->lane.top)); y < std::min(h, int(l->lane.bottom)); ++y)
        for (int x = std::max(0, int(l->lane.left)); x < std::min(w, int(l->lane.right)); ++x)
            out.push_back(px[size_t(y) * size_t(w) + size_t(x)]);
    return out;
}

// The level of bar `bar` (from 0) counted from the first sound.
double BarLevel(const Wav& w, int bar) {
    return Rms(w, FirstSound(w) + size_t(bar) * BarFrames(1), BarFrames(1));
}

// The level between the beats (from a fifth of a beat after each to just before the next),
// where the drums are silent, over `beats` beats from the first sound.
double BetweenBeats(const Wav& w, int beats) {
    const size_t beat = BarFrames(1) / 4, from = FirstSound(w);
    double sum = 0;
    for (int k = 0; k < beats; ++k) {
        const double r = Rms(w, from + size_t(k) * beat + beat / 5, beat * 7 / 10);
        sum += r * r;
    }
    return std::sqrt(sum / beats);
}

class Road : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Road Card;formats=s16;extensible=no"));
        dir_ = kwtest::MakeTempDir("road");
        ASSERT_TRUE(MakeLoops(dir_, &loops_));
        // The program's kernel probes new plug-ins with the probing program beside it; this
        // test program is not in the program's folder.
        KwPlugIn_SetProbeHost(KW_PROGRAM_DIR "/RunDLL32", 0);
        RoadShell::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string* loop : {&loops_.drums, &loops_.bass, &loops_.pad}) ASSERT_TRUE(WriteLoopInfo(*loop));
    }
    void TearDown() override {
        RoadShell::TearDown();
        KwPlugIn_SetProbeHost(nullptr, 0);
        VirtualAudio_Configure("");
    }
    // The user installed an effect before starting the program.
    void SeedSettings() override { ASSERT_TRUE(InstallGainEffect(dir_ + "/My Plug-Ins")); }

    // Clicks a part of a bus's strip in the console.
    void Press(IKWMixerIn* bus, RECT MixerStrip::*part) {
        MixerConsole* console = MixerWnd_GetConsole();
        MixerStrip* strip = MixerWnd_StripOf(bus);
        ASSERT_TRUE(console && strip);
        MixerWnd_ScrollStripIntoView(console, MixerWnd_StripIndex(console, strip));
        kwtest::PumpMessages();
        const RECT r = strip->*part;
        Click(console->window, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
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
        ScreenShot("1-three-loops");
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
        ScreenShot("2-painted");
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
    // ---- The console: two buses, the drums on the first, the bass and the pad on the second ----
    const size_t two = BarFrames(2);
    MixerConsole* console = MixerWnd_GetConsole();
    IKWMixerIn *busA = nullptr, *busB = nullptr;
    {
        SCOPED_TRACE("insert two buses from the console and route the tracks through them");
        ASSERT_NE(console, nullptr) << "the Mixer pane is not open";
        // The mix as it plays now, straight into the master.
        const Wav direct = PlayBars(2);
        for (int i = 0; i < 2; ++i) SendMessageA(console->window, WM_COMMAND, KWCON_CMD_INSERTBUS, 0);
        ASSERT_TRUE(shelltest::PumpUntil([&] { return ProjMixer_GetNumBuses(p) == 2; }));
        busA = ProjMixer_GetBus(p, 0);
        busB = ProjMixer_GetBus(p, 1);
        ASSERT_TRUE(busA && busB && MixerWnd_StripOf(busA) && MixerWnd_StripOf(busB));
        TrackList_SetTrackOutput(view, Project_GetTrack(p, 0), 1);
        TrackList_SetTrackOutput(view, Project_GetTrack(p, 1), 2);
        TrackList_SetTrackOutput(view, Project_GetTrack(p, 2), 2);
        kwtest::PumpMessages();
        // Buses at 0 dB carry the mix as it was.
        const Wav routed = PlayBars(2);
        EXPECT_GE(AlignedDifference(direct, routed, two), 0.0) << "silence through the buses";
        EXPECT_LE(AlignedDifference(direct, routed, two), 1e-4)
            << "the buses changed the mix: level " << Ratio(routed, direct, two) << " of it";
    }
    Wav drums;
    {
        SCOPED_TRACE("solo the drums' bus: the drums alone");
        ASSERT_NO_FATAL_FAILURE(Press(busA, &MixerStrip::soloRect));
        EXPECT_EQ(busA->IsSolo(), S_OK) << "the solo button did not solo the bus";
        drums = PlayBars(2);
        EXPECT_GT(Rms(drums), 0.005) << "the soloed drums were not heard";
        ExpectOnsetsOnTheBeat(drums, 8, "the drums soloed");
        EXPECT_LT(BetweenBeats(drums, 8), 0.02 * BetweenBeats(first, 8)) << "the bass and the pad were heard";
        ASSERT_NO_FATAL_FAILURE(Press(busA, &MixerStrip::soloRect));
        EXPECT_NE(busA->IsSolo(), S_OK);
    }
    {
        SCOPED_TRACE("mute the other bus: the drums alone again");
        ASSERT_NO_FATAL_FAILURE(Press(busB, &MixerStrip::muteRect));
        EXPECT_EQ(busB->IsMuted(), S_OK) << "the mute button did not mute the bus";
        const Wav alone = PlayBars(2);
        EXPECT_GE(AlignedDifference(drums, alone, two), 0.0);
        EXPECT_LE(AlignedDifference(drums, alone, two), 1e-4) << "muting the rest is not soloing the drums";
    }
    Wav quieter;
    {
        SCOPED_TRACE("pull the drums' fader down");
        MixerStrip* strip = MixerWnd_StripOf(busA);
        ASSERT_TRUE(strip && strip->fader);
        const POINT grab = GangGrip(strip->fader);
        Drag(console->window, grab, POINT{grab.x, grab.y + 30});
        double gains[2] = {};
        busA->GetChannelGains(gains, 3);
        EXPECT_LT(gains[0], 0.9) << "the drag did not move the fader";
        EXPECT_NEAR(gains[0], gains[1], 1e-9) << "the locked pair moved apart";
        quieter = PlayBars(2);
        EXPECT_NEAR(Ratio(quieter, drums, two), gains[0], 0.01 * gains[0]) << "the fader's level was not heard";
    }
    {
        SCOPED_TRACE("mute the drums' bus: the rest without the drums");
        ASSERT_NO_FATAL_FAILURE(Press(busB, &MixerStrip::muteRect));
        ASSERT_NO_FATAL_FAILURE(Press(busA, &MixerStrip::muteRect));
        EXPECT_EQ(busA->IsMuted(), S_OK);
        EXPECT_NE(busB->IsMuted(), S_OK);
        const Wav rest = PlayBars(2);
        EXPECT_GT(Rms(rest), 0.001) << "the bass and the pad were not heard";
        EXPECT_LT(DrumLevel(rest, two), 0.05 * DrumLevel(first, two)) << "the muted drums were heard";
        ASSERT_NO_FATAL_FAILURE(Press(busA, &MixerStrip::muteRect));
        // The drums alone for the steps that follow.
        ASSERT_NO_FATAL_FAILURE(Press(busB, &MixerStrip::muteRect));
        EXPECT_NE(busA->IsMuted(), S_OK);
        EXPECT_EQ(busB->IsMuted(), S_OK);
    }
    Wav withFx;
    {
        SCOPED_TRACE("add the installed effect to the drums' bus from the plug-in chooser");
        ChooserPick pick;
        pick.clsid = TestFx_ClassId(kFxGain);
        pick.shot = ShotPath("3-chooser");
        g_chooserPick = &pick;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, PickInChooser);
        // The FX button of a bus without effects opens the chooser.
        ASSERT_NO_FATAL_FAILURE(Press(busA, &MixerStrip::fxRect));
        KillTimer(nullptr, timer);
        g_chooserPick = nullptr;
        kwtest::PumpMessages();
        ASSERT_TRUE(pick.listed) << "the installed effect is not in the chooser (" << pick.ticks << " ticks)";
        EXPECT_EQ(pick.chain, 1u);
        // The console follows the change at the next flush of the UI changes.
        EXPECT_TRUE(shelltest::PumpUntil([&] { return (MixerWnd_StripOf(busA)->stateFlags & KWSTRIP_HASFX) != 0; }))
            << "the strip shows no effect";
        withFx = PlayBars(4);
        // The effect halves the level.
        EXPECT_NEAR(Ratio(withFx, quieter, two), 0.5, 0.005) << "the effect was not heard";
        ScreenShot("4-console-effect");
        // The chain's window is closed, as it covers the track headers.
        PaneRecord* chain = Frame_FindPane(kFxChainPaneId);
        ASSERT_NE(chain, nullptr) << "the FX chain window did not open";
        SendMessageA(chain->window, WM_CLOSE, 0, 0);
        ASSERT_TRUE(shelltest::PumpUntil([] { return Frame_FindPane(kFxChainPaneId) == nullptr; }));
    }
    {
        SCOPED_TRACE("a volume envelope on the drums from the header's menu, drawn with the pointer");
        tKWTRACK* track = Project_GetTrack(p, 0);
        headermenu::HeaderMenu watch;
        watch.time = time_;
        watch.viewProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(view->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(headermenu::WatchMenus)));
        headermenu::RightClickHeader(view, frame_, 0, &watch);
        shelltest::PumpUntil([&] { return !watch.opened.empty() && !App_IsTrackingMenu(); });
        SetWindowLongPtrA(view->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watch.viewProc));
        headermenu::g_headerMenu = nullptr;
        time_ = watch.time + 1000;
        ASSERT_TRUE(watch.chose) << "Envelopes > Volume was not reached";
        kwtest::PumpMessages();
        EnvelopeSet* set = &track->envelopes;
        Envelope* volume = Envelope_Find(set, KWENV_ID_VOLUME);
        ASSERT_NE(volume, nullptr) << "the track has no volume envelope";
        // Drawn once, the lane places the envelope.
        InvalidateRect(view->hwnd, nullptr, FALSE);
        UpdateWindow(view->hwnd);
        int x = 0, y = 0;
        Envelope_PointToPixel(set, volume, 0, &x, &y, 0);
        // Double clicks on the line add points at bars 2 and 3; the line after them is dragged down.
        DoubleClick(view->hwnd, POINT{TrackView_TimeToX(view, 4 * kBeat), y});
        DoubleClick(view->hwnd, POINT{TrackView_TimeToX(view, 8 * kBeat), y});
        ASSERT_EQ(Envelope_GetPointCount(volume), 3) << "the double clicks added no points";
        int px = 0, py = 0;
        Envelope_PointToPixel(set, volume, 2, &px, &py, 0);
        Drag(view->hwnd, POINT{px, py}, POINT{px, py + 12});
        const float start = Envelope_ValueAt(volume, 0, -1), end = Envelope_ValueAt(volume, 15 * kBeat, -1);
        EXPECT_FLOAT_EQ(start, 1.0f);
        EXPECT_LT(end, 0.9f) << "the drag did not lower the envelope";
        // Flat over the first bar and the last one measured.
        EXPECT_FLOAT_EQ(Envelope_ValueAt(volume, 4 * kBeat - 1, -1), start);
        EXPECT_FLOAT_EQ(Envelope_ValueAt(volume, 12 * kBeat, -1), end);
        ScreenShot("5-volume-envelope");
        // What the drag left on the screen is the lane as drawn afresh.
        const std::vector<uint32_t> left = LanePixels(view, 0, false), fresh = LanePixels(view, 0, true);
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(left == fresh) << "the lane was not redrawn after the drag";
        const Wav enveloped = PlayBars(4);
        const double bar1 = BarLevel(enveloped, 0) / BarLevel(withFx, 0);
        const double bar4 = BarLevel(enveloped, 3) / BarLevel(withFx, 3);
        EXPECT_NEAR(bar1, start, 0.01) << "the envelope changed the first bar";
        EXPECT_NEAR(bar4, end, 0.01 * end) << "the envelope's level was not heard";
        ASSERT_NO_FATAL_FAILURE(Press(busB, &MixerStrip::muteRect));
        EXPECT_NE(busB->IsMuted(), S_OK);
    }
    // What the project plays as it is saved.
    const Wav last = PlayEightBars();
    ASSERT_GE(last.Frames(), kPlayFrames);
    EXPECT_GT(Rms(last), 0.01) << "the card heard silence";
    const EnvelopeSet* drumsSet = &Project_GetTrack(p, 0)->envelopes;
    const LONG points = Envelope_GetPointCount(Envelope_Find(drumsSet, KWENV_ID_VOLUME));
    std::vector<EnvelopePoint> drawn(Envelope_GetPoints(Envelope_Find(drumsSet, KWENV_ID_VOLUME)),
                                     Envelope_GetPoints(Envelope_Find(drumsSet, KWENV_ID_VOLUME)) + points);
    double fader[2] = {};
    busA->GetChannelGains(fader, 3);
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
            EXPECT_EQ(t->outputBus, i == 0 ? 1 : 2) << "track " << i;
        }
        // The buses, the fader, the effect and the envelope as they were.
        ASSERT_EQ(ProjMixer_GetNumBuses(p), 2);
        IKWMixerIn* drumBus = ProjMixer_GetBus(p, 0);
        ASSERT_NE(drumBus, nullptr);
        double gains[2] = {};
        drumBus->GetChannelGains(gains, 3);
        EXPECT_NEAR(gains[0], fader[0], 1e-6);
        EXPECT_NEAR(gains[1], fader[1], 1e-6);
        const MixerStrip* strip = MixerWnd_StripOf(drumBus);
        ASSERT_NE(strip, nullptr) << "no console strip for the bus";
        EXPECT_TRUE(strip->stateFlags & KWSTRIP_HASFX) << "the effect is gone";
        const Envelope* volume = Envelope_Find(&Project_GetTrack(p, 0)->envelopes, KWENV_ID_VOLUME);
        ASSERT_NE(volume, nullptr) << "the envelope is gone";
        ASSERT_EQ(Envelope_GetPointCount(volume), LONG(drawn.size()));
        for (size_t k = 0; k < drawn.size(); ++k) {
            EXPECT_EQ(Envelope_GetPoints(volume)[k].time, drawn[k].time) << "point " << k;
            EXPECT_FLOAT_EQ(Envelope_GetPoints(volume)[k].value, drawn[k].value) << "point " << k;
        }
        ScreenShot("6-reopened");
    }
    {
        SCOPED_TRACE("play again: the same audio");
        const Wav second = PlayEightBars();
        ASSERT_GE(second.Frames(), kPlayFrames);
        EXPECT_GT(Rms(second), 0.01) << "the card heard silence";
        // The drums at their full level: the first bar, before the envelope turns them down.
        ExpectOnsetsOnTheBeat(second, 4, "second play");
        // Bar by bar as loud as what was played before the save: the buses, the fader, the
        // effect and the envelope all came back. (Not sample for sample: a play's loops do
        // not always start as the play before them left them.)
        for (int bar = 0; bar < kBars; ++bar) {
            EXPECT_NEAR(BarLevel(second, bar) / BarLevel(last, bar), 1.0, 0.01) << "bar " << bar + 1;
        }
    }
}

}  // namespace
