// The transport front end in the running program over the virtual sound card (its clock moved
// by the test): what play, seek, the nested hold, previews and a record start hand the engine;
// the hold around a track's "Delete All" effects and a tempo drag while playing, in the window;
// shortcuts resolved through the program's shell-link object; the driver model chosen at
// start-up.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/output/explorerhelpers.h"
#include "app/output/transportui.h"
#include "app/prefsui/midiportprefs.h"
#include "app/project/media/media.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/media_services.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/trackfx.h"
#include "app/render/mediastream.h"
#include "app/render/mixer/projmixer.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/plugins/tests/fxtest.h"
#include "platform/commctrl_views.h"
#include "platform/mmvirtual.h"
#include "platform/prsht.h"
#include "testing/tools.h"

namespace {

using namespace mainviewtest;

constexpr LONGLONG kSecond = 10000000;
constexpr DWORD kBlock = 512;
// One device block at 44.1 kHz in 100-ns units, rounded up.
constexpr LONGLONG kBlockTime = (LONGLONG(kBlock) * kSecond + 44099) / 44100;

class FrontEnd : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        saved_ = *Prefs_Get();
        // The transport's position from the card's clock, which the test moves (the program
        // estimates it from the wall clock between polls).
        DWORD poll = 0;
        Transport_SetMetric(256, &poll);
    }
    void TearDown() override {
        if (p) {
            TransportUI_StopEverything(0);
            Advance(4);
        }
        if (saved_.meterRefreshRateMs) *Prefs_Get() = saved_;
        MainView::TearDown();
        VirtualAudio_Configure("");
    }
    void Advance(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            VirtualAudio_Advance(kBlock);
            kwtest::PumpMessages();
        }
    }
    // A play from `start` with the loop 10 to 20 s on.
    HRESULT PlayLooped(LONGLONG start) {
        return TransportUI_Play(p, start, 60 * kSecond, 10 * kSecond, 10 * kSecond, TRUE, 1.0);
    }
    void Stop() {
        TransportUI_Stop(p, -1);
        ASSERT_TRUE(shelltest::PumpUntil([] {
            VirtualAudio_Advance(kBlock);
            return !Transport_IsPlaying();
        }));
    }
    // A generated media file of the project's pool (`seconds` long) and its audio stream.
    tKWMEDIASTREAM* Stream(const char* name, int seconds) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth " + std::to_string(seconds) + " sine 330"));
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        return media ? Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO) : nullptr;
    }
    AppPrefs saved_{};
};

TEST_F(FrontEnd, PlayAndSeekHandTheEngineTheLoopClampedStart) {
    Prefs_Get()->onlyPlayLoopRegionWhenLoopingIsEnabled = TRUE;
    constexpr double kNear = double(kBlockTime);
    struct Case {
        LONGLONG start, expected;
    };
    // Before the loop: its start. After it: its end, where the loop goes round to its start at
    // once (unclamped, the run would stand at 25 s); at its end: the same.
    for (const Case& c : {Case{5 * kSecond, 10 * kSecond}, Case{25 * kSecond, 10 * kSecond}, Case{20 * kSecond, 10 * kSecond},
                          Case{12 * kSecond, 12 * kSecond}}) {
        ASSERT_EQ(PlayLooped(c.start), S_OK) << c.start;
        ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
        EXPECT_NEAR(double(Transport_GetPosEx(0)), double(c.expected), kNear) << c.start;
        // The play request keeps what was asked, unclamped.
        EXPECT_EQ(TransportUI_GetPlayRequest()->cursor, c.start);
        Stop();
    }
    // A seek whose fields are -1 keeps the remembered ones; the loop flag is always taken.
    ASSERT_EQ(PlayLooped(12 * kSecond), S_OK);
    Advance(2);
    TransportUI_Seek(p, 14 * kSecond, -1, -1, -1, TRUE);
    EXPECT_EQ(TransportUI_GetPlayRequest()->loopStart, 10 * kSecond);
    EXPECT_EQ(TransportUI_GetPlayRequest()->loopLength, 10 * kSecond);
    EXPECT_EQ(TransportUI_GetPlayRequest()->end, 60 * kSecond);
    TransportUI_Seek(p, 14 * kSecond, 50 * kSecond, 11 * kSecond, -1, FALSE);
    EXPECT_EQ(TransportUI_GetPlayRequest()->loopStart, 11 * kSecond);
    EXPECT_EQ(TransportUI_GetPlayRequest()->loopLength, 10 * kSecond);
    EXPECT_EQ(TransportUI_GetPlayRequest()->end, 50 * kSecond);
    EXPECT_FALSE(TransportUI_GetPlayRequest()->loopOn);
    Stop();
}

// A stop the engine reports on its own thread leaves a stop pending until the frame handled
// it: play asks nothing of the engine meanwhile.
TEST_F(FrontEnd, PlayWithAStopPendingAnswersOneAndStartsNothing) {
    std::thread engine([] {
        DWORD flags = 0;
        TransportUI_OnEngineNotify(nullptr, 7, &flags, reinterpret_cast<ULONG_PTR>(TransportUI_GetClientContext()),
                                   nullptr, 0);
    });
    engine.join();
    ASSERT_TRUE(TransportUI_IsStopInProgress());
    EXPECT_EQ(PlayLooped(12 * kSecond), 1);
    EXPECT_FALSE(Transport_IsPlaying());
    // The frame's handler clears it.
    ASSERT_TRUE(shelltest::PumpUntil([] { return !TransportUI_IsStopInProgress(); }));
    EXPECT_EQ(PlayLooped(12 * kSecond), S_OK);
}

// Notifications on an engine thread racing the UI thread's requests: flags only, no view
// touched off the UI thread (run under the thread sanitizer by scripts/tsan.sh).
TEST_F(FrontEnd, NotificationsFromAnEngineThreadOnlyPostToTheFrame) {
    std::atomic<bool> go{true};
    std::thread engine([&go] {
        const auto context = reinterpret_cast<ULONG_PTR>(TransportUI_GetClientContext());
        LONGLONG at = 0;
        for (int i = 0; i < 200 && go; ++i) {
            DWORD flags = 0;
            TransportUI_OnEngineNotify(nullptr, i % 2 ? 0x8007 : 0x8001, &flags, context, &at, 0);
            TransportUI_OnEngineNotify(nullptr, 0, &flags, context, &at, 0);
        }
    });
    for (int i = 0; i < 50; ++i) {
        TransportUI_IsPreviewing();
        TransportUI_GetStatus();
        kwtest::PumpMessages();
    }
    go = false;
    engine.join();
    ASSERT_TRUE(shelltest::PumpUntil([] { return !TransportUI_IsStopInProgress(); }));
    EXPECT_FALSE(TransportUI_IsPreviewing());
}

TEST_F(FrontEnd, TheNestedHoldRestoresAtTheOutermostRelease) {
    ASSERT_EQ(PlayLooped(12 * kSecond), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    // Some seconds on (the card's clock moved as the mixer keeps up).
    ASSERT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_GetPosEx(0) > 14 * kSecond;
    }));
    const LONGLONG held = Transport_GetPos();
    EXPECT_EQ(Transport_Suspend(), S_OK);
    EXPECT_FALSE(Transport_IsPlaying());
    EXPECT_EQ(Transport_Suspend(), S_OK);
    EXPECT_EQ(TransportUI_GetHoldCount(), 2);
    // The inner release restores nothing.
    EXPECT_EQ(Transport_Resume(0), 1);
    Advance(2);
    EXPECT_FALSE(Transport_IsPlaying());
    // The outer one plays again from where the hold stopped.
    EXPECT_EQ(Transport_Resume(0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    EXPECT_NEAR(double(Transport_GetPosEx(0)), double(held), double(kBlockTime));
    EXPECT_GT(held, 14 * kSecond);
    // A release without a hold.
    EXPECT_EQ(Transport_Resume(0), 1);
    // A release that keeps things stopped consumes its level and restores nothing.
    EXPECT_EQ(Transport_Suspend(), S_OK);
    EXPECT_EQ(Transport_Resume(1), 1);
    Advance(2);
    EXPECT_FALSE(Transport_IsPlaying());
    EXPECT_EQ(TransportUI_GetHoldCount(), 0);
}

TEST_F(FrontEnd, APreviewPlaysToTheStreamsEndAndLoopsOnlyFromBeforeTheLoopEnd) {
    tKWMEDIASTREAM* stream = Stream("ten.wav", 10);
    ASSERT_NE(stream, nullptr);
    // From 4 s with no length: the 6 s to the end.
    ASSERT_EQ(TransportUI_StartPreview(stream, nullptr, 4 * kSecond, -1, -1, -1, FALSE, 0, 1.0, 0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    const int sixSeconds = int(6 * 44100 / kBlock);
    Advance(sixSeconds - 8);
    EXPECT_FALSE(Transport_IsPreviewStopped()) << "stopped before 6 s";
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_IsPreviewStopped() != FALSE && !TransportUI_IsPreviewing();
    }));
    // From 8 s with the loop 2 to 4 s: past the loop's end, so no loop: it ends with the stream.
    ASSERT_EQ(TransportUI_StartPreview(stream, nullptr, 8 * kSecond, -1, 2 * kSecond, 2 * kSecond, TRUE, 0, 1.0, 0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_IsPreviewStopped() != FALSE;
    }));
    EXPECT_EQ(TransportUI_StartPreview(nullptr, nullptr, 0, -1, -1, -1, FALSE, 0, 1.0, 0), E_UNEXPECTED);
}

// A MIDI file previewed through the front end runs the engine's MIDI preview over the file's
// media (no track named: the mixer's preview synth plays it); the stop clears what the
// preview named.
TEST_F(FrontEnd, AMidiFilePreviewRunsAndItsStopClearsThePreviewFields) {
    GiveMidiFile(tracks[2], "phrase.mid");
    tKWMEDIASTREAM* stream = Media_GetFirstStreamOfType(tracks[2]->media, KWSTREAM_MIDI);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(TransportUI_StartPreview(stream, nullptr, 0, -1, -1, -1, FALSE, 0, 1.0, 0), S_OK);
    const tKWMIDICONTEXT* midi = Midi_GetContext();
    EXPECT_EQ(midi->previewKind, KWMIDIPREVIEW_MIDI);
    EXPECT_EQ(midi->previewMedia, tracks[2]->media);
    EXPECT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return (TransportUI_GetStatus() & 0x200) != 0 || TransportUI_IsPreviewing();
    }));
    EXPECT_EQ(TransportUI_StopPreview(0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_IsPreviewStopped() != FALSE && !TransportUI_IsPreviewing();
    }));
    EXPECT_EQ(midi->previewKind, 0);
    EXPECT_EQ(midi->previewMedia, nullptr);
    EXPECT_EQ(midi->previewTrack, nullptr);
}

TEST_F(FrontEnd, ARecordWithoutALengthHasNoLimit) {
    const std::string take = dir_ + "/take.wav";
    TransportUI_StartRecord(p, take.c_str(), 0, 0, -1, -1, -1, FALSE, 0, 0, FALSE);
    EXPECT_EQ(Transport_GetLength(), 0x0FFFFFFFFFFFFFFFLL);
    if (!Transport_IsRecording()) GTEST_SKIP() << "the card gives no input to record";
    // Play while recording is refused and the take goes on.
    EXPECT_EQ(PlayLooped(12 * kSecond), 0x0004E001);
    Advance(4);
    EXPECT_TRUE(Transport_IsRecording());
    TransportUI_StopRecord(p, 1, 1, 0);
}

// The frames the card played from its last open, as 16-bit stereo.
std::vector<int16_t> Captured() {
    std::vector<int16_t> out(VirtualAudio_ReadCapture(0, nullptr, 0) / 2);
    VirtualAudio_ReadCapture(0, out.data(), out.size() * 2);
    return out;
}

// The lag in frames (within +-2048) at which `b` matches `a` best, over a second of sound
// from the first audible frame of `a`; -99999 when either holds no such second.
int BestLag(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    size_t from = 0;
    while (from < a.size() && std::abs(a[from]) < 64) ++from;
    from /= 2;
    const size_t frames = 44100;
    if ((from + frames + 2048) * 2 > a.size()) return -99999;
    int best = -99999;
    double bestError = 1e300;
    for (int lag = -2048; lag <= 2048; ++lag) {
        if (LONGLONG(from) + lag < 0 || (from + lag + frames) * 2 > b.size()) continue;
        double error = 0;
        for (size_t f = 0; f < frames; f += 7) error += std::abs(double(a[(from + f) * 2]) - double(b[(from + lag + f) * 2]));
        if (error < bestError) {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

// The track header's FX menu, "Delete All": the edit suspends the transport and resumes it,
// and the run goes on from where it was held: what the card plays then is what a play started
// at the held position plays, within one block.
TEST_F(FrontEnd, DeleteAllFxStopsAndRestartsThePlayWhereItWas) {
    const CLSID gain = TestFx_ClassId(kFxGain);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    ASSERT_EQ(Track_AddFxByClsid(p, tracks[0], gain), S_OK);
    SetFocus(hwnd);
    TrackView_SetSelection(view, 0, 0, 0);
    kwplat::WinInjectKey(VK_SPACE, true, 1000);
    kwplat::WinInjectKey(VK_SPACE, false, 1005);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    Advance(40);
    const LONGLONG held = Transport_GetPos();
    // The menu is answered with its "&Delete All" key once it runs.
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        kwplat::WinInjectKey('D', true, 2000);
        kwplat::WinInjectKey('D', false, 2005);
    });
    TrackList_FxButtonMenu(view, 10, 10, tracks[0]);
    EXPECT_EQ(tracks[0]->fxList ? tracks[0]->fxList->nItems : 0, 0) << "the menu's Delete All did not run";
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    EXPECT_EQ(TransportUI_GetHoldCount(), 0);
    Advance(160);
    const std::vector<int16_t> resumed = Captured();
    Stop();
    // The same project played from the held position.
    ASSERT_EQ(TransportUI_Play(p, held, 60 * kSecond, -1, -1, FALSE, 1.0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    Advance(160);
    const std::vector<int16_t> fresh = Captured();
    const int lag = BestLag(resumed, fresh);
    EXPECT_LE(std::abs(lag), int(kBlock)) << "the resumed play is " << lag << " frames off the held position";
}

// Dragging the first tempo from 120 to 140 BPM while playing: the play line's tick stays
// where it was (the engine restarts at the time of that tick in the new map).
TEST_F(FrontEnd, ATempoDragWhilePlayingKeepsThePlayLineOnItsTick) {
    ASSERT_EQ(TransportUI_Play(p, 2 * kSecond, 60 * kSecond, -1, -1, FALSE, 1.0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    Advance(20);
    // The view's tempo bracket, as the tempo bar and the track list's tempo control make it.
    TransportUI_BeginTempoChange(LONGLONG(0));
    const LONGLONG timeBefore = Transport_GetPosEx(0);
    LONGLONG tickBefore = 0;
    TempoMap_TimeToTicks(&p->tempoMap, timeBefore, &tickBefore);
    {
        ProjectWriteLock lock(p);
        ASSERT_EQ(TempoMap_SetChangeFields(&p->tempoMap, 0, 428571, 0, 0), S_OK);  // 140 BPM
    }
    TransportUI_EndTempoChange();
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    LONGLONG tickAfter = 0;
    TempoMap_TimeToTicks(&p->tempoMap, Transport_GetPosEx(0), &tickAfter);
    // One block at 140 BPM in ticks.
    const double blockTicks = double(kBlockTime) * 24576.0 * 140.0 / 600000000.0;
    EXPECT_NEAR(double(tickAfter), double(tickBefore), blockTicks);
    // The time moved: at the old time the tick would have jumped by a sixth.
    EXPECT_LT(Transport_GetPosEx(0), timeBefore);
}

// Pause (its button, Enter's command) stops at the play position: the cursor stands there, the
// time box reads it and the view draws it; Pause again plays on from there. Through the
// frame's command, as the time box's button sends it.
TEST_F(FrontEnd, PauseHoldsThePlayPositionAndPlaysOnFromIt) {
    TrackView_SetSelection(view, 0, 0, 0);
    SendMessageA(frame_, WM_COMMAND, 40301, 0);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    // Past 2 s (in the second measure at 120 BPM) on the card's clock, then held there until
    // the engine has caught up with the clock (a loaded machine lags it).
    ASSERT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return Transport_GetPosEx(0) > 2 * kSecond;
    }));
    LONGLONG playedTo = Transport_GetPosEx(0);
    for (int i = 0; i < 200; ++i) {
        kwtest::PumpMessages();
        Sleep(10);
        const LONGLONG now = Transport_GetPosEx(0);
        if (now == playedTo && i >= 5) break;
        playedTo = now;
    }
    ASSERT_GT(playedTo, 2 * kSecond);
    SendMessageA(frame_, WM_COMMAND, 40303, 0);
    ASSERT_TRUE(shelltest::PumpUntil([] {
        VirtualAudio_Advance(kBlock);
        return !Transport_IsPlaying();
    }));
    kwtest::PumpMessages();
    // Where it stopped, to the grid (a sixteenth: 125 ms) and the blocks the stop took.
    const LONGLONG cursorTime = TempoMap_TickToTime(&p->tempoMap, view->cursor);
    EXPECT_NEAR(double(cursorTime), double(playedTo), double(1250000 + 8 * kBlockTime));
    char absText[64] = "", musicText[64] = "";
    TrackView_GetDisplayPosition(view, absText, musicText);
    EXPECT_STRNE(musicText, "1.1.000");
    EXPECT_EQ(std::string(musicText).rfind("2.", 0), 0u) << musicText;
    // The cursor's line: its column changes when the cursor goes back to the start.
    const int x = TrackView_TimeToX(view, view->cursor);
    const RECT lanes = view->trackArea.pane.rect;
    ASSERT_GT(x, lanes.left);
    ASSERT_LT(x, lanes.right);
    auto column = [&] {
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(hwnd, px, w, h));
        std::vector<uint32_t> col;
        for (int y = lanes.top; y < lanes.bottom && y < h; ++y) col.push_back(px[size_t(y) * size_t(w) + size_t(x)]);
        return col;
    };
    const std::vector<uint32_t> paused = column();
    const LONGLONG pausedAt = view->cursor;
    // Pause again plays on from the cursor.
    SendMessageA(frame_, WM_COMMAND, 40303, 0);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    EXPECT_NEAR(double(Transport_GetPosEx(0)), double(cursorTime), double(4 * kBlockTime));
    Stop();
    TrackView_SetCursorAt(view, 0, 0);
    kwtest::PumpMessages();
    const std::vector<uint32_t> atStart = column();
    size_t differing = 0;
    for (size_t i = 0; i < paused.size(); ++i) differing += paused[i] != atStart[i];
    EXPECT_GT(differing, paused.size() / 4) << "no cursor line at the paused position " << pausedAt;
}

TEST_F(FrontEnd, ShortcutsResolveThroughTheProgramsShellLink) {
    const std::string target = dir_ + "/Loop.wav";
    ASSERT_TRUE(kwtest::SoxMake(target, "-n -r 44100 -c 2 -b 16", "synth 1 sine 220"));
    const std::string link = dir_ + "/Loop.WAV.LNK";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    char out[260] = {};
    EXPECT_EQ(MediaExplorer_ResolveShortcut(link.c_str(), out), 1);
    EXPECT_EQ(std::string(out), target);
    // A dangling link keeps its own path.
    const std::string gone = dir_ + "/Gone.lnk";
    ASSERT_EQ(symlink((dir_ + "/missing.wav").c_str(), gone.c_str()), 0);
    EXPECT_EQ(MediaExplorer_ResolveShortcut(gone.c_str(), out), 0);
    EXPECT_EQ(std::string(out), gone);
}

// The driver model of the preferences is looked up among the engine's at start-up.
TEST_F(FrontEnd, TheStoredDriverModelIsChosenOrForgotten) {
    IEnumDriverModel* models = nullptr;
    ASSERT_EQ(Mixer_EnumDriverModels(&models), S_OK);
    IMixerDriverModel* first = nullptr;
    ASSERT_EQ(models->Next(1, &first, nullptr), S_OK);
    models->Release();
    AUDIODRVMODEL id = 0;
    char name[260] = {};
    first->GetModel(&id);
    first->GetName(name, sizeof name);
    first->Release();
    AppPrefs* prefs = Prefs_Get();
    // An empty name takes the first model of the id; a label naming no device gives device 0.
    prefs->mixerDriverModel = LONG(id);
    prefs->mixerDriverModelName[0] = 0;
    std::snprintf(prefs->defaultMasterPortLabel, sizeof prefs->defaultMasterPortLabel, "No Such Device");
    prefs->defaultMasterPort = 3;
    prefs->setting10093 = 256;  // more routing words than the table holds: clamped
    EXPECT_EQ(TransportUI_SelectDriverModel(), S_OK);
    EXPECT_STREQ(prefs->mixerDriverModelName, name);
    EXPECT_EQ(prefs->defaultMasterPort, 0);
    EXPECT_EQ(TransportUI_GetOutputRouting()[0], 0u);
    EXPECT_EQ(TransportUI_GetOutputRouting()[KW_OUTPUT_ROUTING_WORDS - 1], 0x80000000u);
    // A new project's mixer opens the chosen model and device.
    _tmixerprops fresh{};
    ProjMixer_InitMixerProps(&fresh);
    EXPECT_EQ(fresh.driverModel, LONG(id));
    EXPECT_STREQ(fresh.deviceName, name);
    // A model that is gone clears the three preferences.
    prefs->mixerDriverModel = 999;
    prefs->defaultMasterPort = 2;
    EXPECT_EQ(TransportUI_SelectDriverModel(), S_FALSE);
    EXPECT_EQ(prefs->mixerDriverModel, 0);
    EXPECT_STREQ(prefs->mixerDriverModelName, "");
    EXPECT_EQ(prefs->defaultMasterPort, 0);
    ProjMixer_InitMixerProps(&fresh);
    EXPECT_EQ(fresh.driverModel, 0) << "the engine's default";
}

// The preview track's time scaled by its rate: a loop at the project's tempo by the project's
// tempo over its own; a track with no tempo of its own is left alone (no division by it).
TEST_F(FrontEnd, APreviewTracksTimeIsScaledByItsRate) {
    const double own = Track_GetTempo(tracks[0]);
    ASSERT_GT(own, 0.0);
    {
        ProjectWriteLock lock(p);
        ASSERT_EQ(TempoMap_SetChangeFields(&p->tempoMap, 0, 400000, 0, 0), S_OK);  // 150 BPM
    }
    TransportUI_SetPreviewTrack(tracks[0]);
    LONGLONG time = kSecond;
    EXPECT_EQ(TransportUI_ScalePreviewTime(nullptr, nullptr, &time), 1);
    EXPECT_NEAR(double(time), double(kSecond) * 150.0 / own, 1.0);
    TransportUI_SetPreviewTrack(tracks[2]);  // MIDI: no tempo of its own
    time = kSecond;
    EXPECT_EQ(TransportUI_ScalePreviewTime(nullptr, nullptr, &time), Track_GetTempo(tracks[2]) > 0 ? 1 : 0);
    if (Track_GetTempo(tracks[2]) <= 0) {
        EXPECT_EQ(time, kSecond);
    }
    TransportUI_SetPreviewTrack(nullptr);
    EXPECT_EQ(TransportUI_ScalePreviewTime(nullptr, nullptr, &time), 0);
}

// The tab a Preferences sheet opened on, closed with Cancel as soon as it shows.
std::string g_sheetTab;
void CALLBACK CloseSheet(HWND, UINT, UINT_PTR id, DWORD) {
    HWND sheet = GetActiveWindow();
    HWND tab = sheet ? reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0)) : nullptr;
    if (!tab) return;
    KillTimer(nullptr, id);
    char text[64] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(SendMessageA(tab, TCM_GETCURSEL, 0, 0)),
                 reinterpret_cast<LPARAM>(&item));
    g_sheetTab = text;
    SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

// Time code out (F7) and clock out (Shift+F7) with no port of their name set up: the command
// opens Preferences on its Sync page and answers 1; nothing is switched on.
TEST_F(FrontEnd, SyncOutputsWithoutTheirPortOpenTheSyncPage) {
    std::snprintf(Prefs_Get()->mtcOutputDevice, sizeof Prefs_Get()->mtcOutputDevice, "No Such Port");
    Prefs_Get()->mclkOutputDevice[0] = 0;
    TransportUI_ApplySyncSettings();
    for (UINT command : {40541u, 40543u}) {
        g_sheetTab.clear();
        SetTimer(nullptr, 0, 20, CloseSheet);
        EXPECT_EQ(Frame_OnCommand(context_, command, 0, 0), 1) << command;
        EXPECT_EQ(g_sheetTab, "Sync") << command;
    }
    EXPECT_FALSE(TransportUI_GetStatus() & (0x100000 | 0x400000));
    EXPECT_TRUE(TransportUI_IsSyncOn(KW_SYNC_MTC, TRUE)) << "time code out reads as off";
    // While playing the three toggles do nothing and answer 1 (no sheet opens).
    ASSERT_EQ(PlayLooped(12 * kSecond), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    g_sheetTab.clear();
    for (UINT command : {40540u, 40541u, 40543u}) EXPECT_EQ(Frame_OnCommand(context_, command, 0, 0), 1) << command;
    EXPECT_EQ(g_sheetTab, "");
}

// A track's media the renderer cannot resample to the project's rate (a 1 kHz file in a
// 384 kHz project: 384 times its rate) shows offline with the reason once play starts, while
// the other track's media stays online and the play runs; at the project's own rate again the
// media plays.
TEST_F(FrontEnd, MediaBeyondTheResamplingRatioOfTheProjectRateGoesOfflineWhenPlayStarts) {
    const std::string path = dir_ + "/low.wav";
    ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 1000 -c 1 -b 16", "synth 1 sine 100"));
    tKWMEDIA* low = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &low, 0, nullptr), S_OK);
    ASSERT_EQ(Cmd_ReplaceTrackMedia(tracks[1], low, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_EQ(tracks[1]->media, low);
    EXPECT_FALSE(low->flags & KWMEDIA_OFFLINE);
    const LONG projectRate = p->mixerProps.sampleRate;
    p->mixerProps.sampleRate = 384000;
    TransportUI_Play(p, 0, 60 * kSecond, -1, -1, FALSE, 1.0);
    EXPECT_TRUE(low->flags & KWMEDIA_OFFLINE);
    EXPECT_TRUE(Media_IsStreamOffline(Track_FindMediaStream(tracks[1], KWSTREAM_AUDIO)));
    HRESULT status = S_OK;
    char text[300] = {};
    EXPECT_EQ(Media_GetLastError(low, &status, text, sizeof(text)), S_OK);
    EXPECT_EQ(status, KW_E_UNPLAYABLE);
    EXPECT_NE(std::strstr(text, "(1000 Hz)"), nullptr) << text;
    EXPECT_NE(std::strstr(text, "at 384000 Hz"), nullptr) << text;
    EXPECT_FALSE(Media_IsStreamOffline(Track_FindMediaStream(tracks[0], KWSTREAM_AUDIO)));
    if (Transport_IsPlaying()) Stop();
    p->mixerProps.sampleRate = projectRate;
    ASSERT_EQ(TransportUI_Play(p, 0, 60 * kSecond, -1, -1, FALSE, 1.0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    EXPECT_FALSE(low->flags & KWMEDIA_OFFLINE);
    EXPECT_FALSE(Media_IsStreamOffline(Track_FindMediaStream(tracks[1], KWSTREAM_AUDIO)));
    Stop();
}

// Chasing time code with no input set up opens the Sync page too; the media-in-use count the
// chase holds goes back to where it was whatever ends the chase.
TEST_F(FrontEnd, ChasingHoldsTheMediaInUseCountOnlyWhileOn) {
    const LONG start = MediaBusyCount;
    Prefs_Get()->mtcInputDevice[0] = 0;
    TransportUI_ApplySyncSettings();
    if (Transport_CanEnableExternalSync(1) != S_OK) {
        g_sheetTab.clear();
        SetTimer(nullptr, 0, 20, CloseSheet);
        EXPECT_EQ(TransportUI_ToggleExternalSync(), 1);
        EXPECT_EQ(g_sheetTab, "Sync");
        EXPECT_FALSE(TransportUI_IsChasingSync());
        EXPECT_EQ(MediaBusyCount, start);
        return;
    }
    // On and off by the command.
    TransportUI_ToggleExternalSync();
    EXPECT_TRUE(TransportUI_IsChasingSync());
    EXPECT_EQ(MediaBusyCount, start + 1);
    TransportUI_ToggleExternalSync();
    EXPECT_FALSE(TransportUI_IsChasingSync());
    EXPECT_EQ(MediaBusyCount, start);
    // On, then ended by a stop.
    TransportUI_ToggleExternalSync();
    TransportUI_Stop(p, -1);
    EXPECT_FALSE(TransportUI_IsChasingSync());
    EXPECT_EQ(MediaBusyCount, start);
}

// The MIDI port choices are saved when the engine ends and read back when it starts.
class FrontEndRestart : public shelltest::RunningShell {};

TEST_F(FrontEndRestart, MidiPortChoicesSurviveARestart) {
    PrefsMidiPortList ports = Prefs_GetMidiPortList();
    const size_t outs = ports.outs.size();
    Prefs_ReleaseMidiPortList(&ports);
    if (outs == 0) GTEST_SKIP() << "the MIDI driver lists no output port";
    const LONG chosen = Prefs_Get()->midiOutputEnabled[0] ? 0 : 1;
    Prefs_Get()->midiOutputEnabled[0] = chosen;
    Exit();
    App_SetArguments({"trel40", "/NOLOGO"});
    frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    ASSERT_NE(frame_, nullptr);
    ASSERT_TRUE(shelltest::PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
    context_ = g_app.context;
    EXPECT_EQ(Prefs_Get()->midiOutputEnabled[0], chosen);
}

}  // namespace
