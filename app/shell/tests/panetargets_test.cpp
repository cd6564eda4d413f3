// Panes that hold a project, a track or a bus let go of it when it goes: the docked console,
// the surround panner on a track and the MIDI FX pane on a MIDI track, then File > Close,
// File > New, opening another project and undoing the insert of the panes' tracks. Each pane
// paints at once after a project change, before the frame's change broadcast (a project is
// destroyed inside the command that replaces it), and again after the broadcast.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/console/console.h"
#include "app/console/panner/panner.h"
#include "app/project/document/projsave.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/dock.h"
#include "app/shell/shellpanes.h"
#include "app/midifx/midifxpane.h"
#include "app/shell/openlist.h"
#include "app/pannerwnd/pannerwnd.h"
#include "app/shell/tests/shellrig.h"
#include "app/render/mixer/busedit.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/panlane.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// The MIDI FX pane opens the chain editor first on a track without MIDI FX; cancelled, the
// pane still opens.
HRESULT PaneTargetsCancelEditor(HWND, TrackListMidiChainEdit*) {
    return S_FALSE;
}
const TrackListCommandHooks kPaneTargetsHooks = [] {
    TrackListCommandHooks h{};
    h.editMidiChain = PaneTargetsCancelEditor;
    return h;
}();

class PaneTargets : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        TrackList_InstallCommandHooks(&kPaneTargetsHooks);
    }
    void TearDown() override {
        FxChain_ShowChainPane(frame_, nullptr, TRUE);
        Panner_ShowWindow(frame_, TRUE, nullptr);
        RunningShell::TearDown();
    }
    // The current project made surround with a sub bus, an audio and a MIDI track (each an
    // undo step of its own); the console docked, the panner on the audio track and the MIDI
    // FX pane on the MIDI track.
    void OpenPanesOnNewTracks() {
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        p->mixerProps.mixerType = KWMIXER_SURROUND;
        p->mixerProps.channelCount = 6;
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
        ASSERT_EQ(Project_CreateTrack(&midi_, p, KWTRACK_MIDI, -1, "Keys"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&audio_, p, KWTRACK_AUDIO, -1, "Panned"), S_OK);
        audio_->mixPrefs2[0] = 0x3F;
        kwtest::PumpMessages();
        App_FlushUiChanges();
        ASSERT_NE(MixerWnd_Show(context_, FALSE), nullptr);
        Panner_OpenForTrack(audio_, nullptr, nullptr);
        ASSERT_EQ(FxChain_ShowChainPane(frame_, midi_, FALSE), 1);
        kwtest::PumpMessages();
        App_FlushUiChanges();
        ASSERT_NE(Panner_GetView(), nullptr);
        ASSERT_EQ(Panner_GetView()->target.object, audio_);
        MidiFxPaneState s{};
        ASSERT_TRUE(MidiFxPane_GetState(&s));
        ASSERT_EQ(s.track, midi_);
        ASSERT_NE(MixerWnd_GetConsole(), nullptr);
        ASSERT_EQ(MixerWnd_GetConsole()->project, p);
    }
    // Every pane that is open paints now.
    void PaintPanes() {
        for (int id : {3, kPannerPaneId, kMidiFxPaneId})
            if (PaneRecord* pane = Frame_FindPane(id))
                if (pane->window)
                    RedrawWindow(pane->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
    void ExpectNoStaleTargets() {
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        if (MixerConsole* c = MixerWnd_GetConsole()) {
            EXPECT_EQ(c->project, p);
        }
        if (PannerView* v = Panner_GetView()) {
            EXPECT_EQ(v->target.kind, KWPANTARGET_NONE);
            EXPECT_EQ(v->target.object, nullptr);
        }
        MidiFxPaneState s{};
        if (MidiFxPane_GetState(&s)) {
            EXPECT_EQ(s.track, nullptr);
        }
    }
    tKWTRACK* audio_ = nullptr;
    tKWTRACK* midi_ = nullptr;
};

TEST_F(PaneTargets, PanesDropWhatTheProjectChangeTookAway) {
    const std::string dir = kwtest::MakeTempDir("panetargets");
    const std::string other = dir + "/other.trd";
    // Another project on disk to open, with tracks of its own.
    {
        tKWPROJECT* p = Project_GetCurrent();
        tKWTRACK* t = nullptr;
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Saved"), S_OK);
        ASSERT_EQ(Save_SaveProjectFile(p, other.c_str(), FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
        ASSERT_EQ(Save_GetLastResult(), S_OK);
    }
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"File > Close", [&] { Command(40102); }},
        // Shift held: without the new project's sheet.
        {"File > New",
         [&] {
             SetActiveWindow(frame_);
             kwplat::WinInjectKey(VK_SHIFT, true, 0);
             kwtest::PumpMessages();
             Command(40100);
             kwplat::WinInjectKey(VK_SHIFT, false, 0);
         }},
        {"open another project",
         [&] {
             OpenList_OpenFile(other.c_str());
             BgOps_WaitUntilIdle();
         }},
        {"undo of the tracks' insert",
         [&] {
             Command(40200);
             Command(40200);
             // The change broadcast the message loop runs after each command, before any paint.
             App_FlushUiChanges();
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(OpenPanesOnNewTracks());
        Undo_SetModified(Project_GetCurrent(), 0);
        shelltest::Boxes().clear();
        step.act();
        PaintPanes();
        ExpectNoStaleTargets();
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
        PaintPanes();
        ExpectNoStaleTargets();
        EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();
    }
}

}  // namespace

namespace {

// Undo and redo of a change on every bus run on the background worker, which replaces the
// console's strip records (their meters and faders with them) while the UI thread goes on
// painting the docked console and ticking its meters: neither may reach a record that goes.
TEST_F(PaneTargets, ConsolePaintsAndMetersBesideAnUndoOfItsBuses) {
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 12; ++i) ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_SUB, nullptr, nullptr, FALSE), S_OK);
    kwtest::PumpMessages();
    App_FlushUiChanges();
    ASSERT_NE(MixerWnd_Show(context_, FALSE), nullptr);
    kwtest::PumpMessages();
    MixerConsole* c = MixerWnd_GetConsole();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->window, nullptr);
    RedrawWindow(c->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // One step that saves the whole state of every bus (its console strip included) and mutes it.
    Undo_Reset(Project_GetUndoStore(p));
    ASSERT_EQ(Undo_Begin(p, 1, "mute every bus"), S_OK);
    tKWLIST* buses = ProjMixer_GetBusList(p);
    ASSERT_NE(buses, nullptr);
    ASSERT_GE(buses->nItems, 12);
    for (LONG i = 0; i < buses->nItems; ++i) {
        auto* bus = static_cast<IKWMixerIn*>(KwList_Word(buses, i));
        if (bus->GetKind() != KWBUS_SUB) continue;
        ASSERT_EQ(Undo_SaveBus(p, KWBUS_SUB, bus->GetNumber(), 23), S_OK);
        bus->SetMute(TRUE);
    }
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    auto busy = [] { return BgOps_IsBusy() != 0; };
    // The console asks to be painted all the while: the command pumps the UI thread's messages
    // until its steps are done.
    std::atomic<bool> stop{false};
    HWND consoleWindow = c->window;
    std::thread painter([&] {
        while (!stop.load()) {
            InvalidateRect(consoleWindow, nullptr, FALSE);
            Sleep(0);
        }
    });
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            thread.join();
        }
    } joined{stop, painter};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Command(round % 2 ? 40201 : 40200);
        ASSERT_TRUE(shelltest::PumpUntil([&] { return !busy(); }));
        PaintPanes();
        MixerWnd_OnMeterTick(0, 0);
        // The steps took effect: every sub bus is muted after a redo, none after an undo.
        for (LONG i = 0; i < ProjMixer_GetBusList(p)->nItems; ++i) {
            auto* bus = static_cast<IKWMixerIn*>(KwList_Word(ProjMixer_GetBusList(p), i));
            if (bus->GetKind() == KWBUS_SUB) {
                EXPECT_EQ(bus->IsMuted() == S_OK, round % 2 == 1) << i;
            }
        }
        ASSERT_NE(MixerWnd_GetConsole(), nullptr);
        for (LONG i = 0; i < MixerWnd_StripCount(MixerWnd_GetConsole()); ++i)
            EXPECT_NE(MixerWnd_StripAt(MixerWnd_GetConsole(), i), nullptr) << "bus " << i << " lost its strip";
    }
    EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes().front();
}

}  // namespace
