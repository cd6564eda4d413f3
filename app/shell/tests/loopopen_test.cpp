// Loops as a user has them, from the program's own start-up: a sox-made loop without loop
// information opens as a loop (as the open dialog's description says) and sounds in every bar
// it is painted over; the explorer's preview plays it at the project's tempo with its own
// pitch; the loop switch is saved with the project; clearing the edit history keeps the
// unsaved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/output/mediapreview.h"
#include "app/output/transportui.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/shell/explorerpane.h"
#include "app/shell/tests/roadshell.h"
#include "app/shell/undohist.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/explorer/explorer.h"
#include "kernel/foundation/kwlist.h"
#include "platform/commctrl_views.h"
#include "platform/mmvirtual.h"
#include "platform/spacefault.h"
#include "platform/winsys.h"

namespace loopopentest {

namespace fs = std::filesystem;
using namespace roadtest;
using shelltest::PumpUntil;

constexpr UINT kCmdClose = 40102, kCmdSave = 40103, kCmdLoopSwitch = 40314, kCmdExplorer = 40411;

// Two bars of 4/4 at 120 BPM (four seconds), as sox writes them (no loop information): a
// 440 Hz tone of a tenth of a second on every beat.
bool MakeToneLoop(const std::string& path) {
    return kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16",
                           "synth 0.1 sine 440 fade 0 0.1 0.02 pad 0 0.4 repeat 7 gain -6");
}

// The save dialog's user: types the name and saves.
std::string g_saveName;
void CALLBACK AnswerSaveAs(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = FindWindowA("#32770", nullptr);
    if (!dialog || !GetDlgItem(dialog, 0x480)) return;
    KillTimer(nullptr, timer);
    SetDlgItemTextA(dialog, 0x480, g_saveName.c_str());
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
}

// The boxes the program shows, answered as a user would: Yes to clearing the edit history, No
// to saving changes, the default button to anything else.
std::vector<std::string> g_boxes;
int AnswerBox(void*, HWND, const char* text, const char*, unsigned flags) {
    g_boxes.emplace_back(text);
    const std::string t = text;
    if (t.find("clear the Edit History") != std::string::npos) return IDYES;
    if (t.find("Do you want to save changes") != std::string::npos) return IDNO;
    return KwMsgBox_UnattendedAnswer(flags);
}
bool Asked(const char* what) {
    return std::any_of(g_boxes.begin(), g_boxes.end(), [&](const std::string& b) { return b.find(what) != std::string::npos; });
}

class LoopOpen : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Loop Card;formats=s16;extensible=no"));
        // The explorer lists the folder as a fixed volume of a private mount table.
        dir_ = fs::canonical(kwtest::MakeTempDir("loopopen")).string() + "/T";
        fs::create_directories(dir_);
        fs::create_directories(dir_ + "/../ids");
        const std::string table = dir_ + "/../mountinfo";
        std::ofstream(table) << "22 1 8:1 / /nonexistent-root rw - ext4 /dev/nosuchdisk0 rw\n"
                             << "40 22 8:2 / " << dir_ << " rw - ext4 /dev/nosuchdisk1 rw\n";
        PlatformFiles_SetMountTable(table.c_str(), (dir_ + "/../ids").c_str());
        loop_ = dir_ + "/Tone Loop.wav";
        ASSERT_TRUE(MakeToneLoop(loop_));
        RoadShell::SetUp();
    }
    void TearDown() override {
        RoadShell::TearDown();
        App_SetMsgBoxHook(nullptr, nullptr);
        PlatformFiles_SetMountTable(nullptr, nullptr);
        VirtualAudio_Configure("");
    }

    // /OPEN as the desktop starts the program with a file: the project's new track.
    tKWTRACK* OpenLoop() {
        EXPECT_EQ(App_ProcessCommandLine({"trel40", "/OPEN", loop_}, 1), S_OK);
        PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 1; });
        EXPECT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
        tKWPROJECT* p = Project_GetCurrent();
        return p && Project_GetTrackCount(p) == 1 ? Project_GetTrack(p, 0) : nullptr;
    }
    void SetTempo(const char* bpm) {
        TrackViewWnd* view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(TrackList_ApplyTempoText(view, bpm), S_OK);
    }

    // The card's clock moved on, only over audio the mixer has handed it, until `seconds` of
    // sound were heard from now: what it heard.
    Wav Hear(double seconds) {
        const size_t from = VirtualAudio_ReadCapture(0, nullptr, 0);
        const size_t want = from + size_t((seconds + 1.0) * kRate) * 4;
        bool flowing = false;
        for (int guard = 0; VirtualAudio_ReadCapture(0, nullptr, 0) < want && guard < 20000; ++guard) {
            for (int i = 0; i < 2000; ++i) {
                if (VirtualAudio_QueuedFrames() >= 256) {
                    flowing = true;
                    break;
                }
                if (!flowing || i == 1999) {
                    flowing = false;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            VirtualAudio_Advance(256);
            kwtest::PumpMessages();
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        return CaptureFrom(from);
    }

    std::string dir_, loop_;
};

// The dominant frequency of a stretch of sound: rising zero crossings of the left channel
// over the stretch's length.
double Frequency(const Wav& w, size_t from, size_t frames) {
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < std::min(w.Frames(), from + frames); ++i) {
        if (w.samples[(i - 1) * w.channels] < 0 && w.samples[i * w.channels] >= 0) {
            if (!crossings) first = i;
            last = i;
            ++crossings;
        }
    }
    return crossings > 1 ? double(crossings - 1) * w.rate / double(last - first) : 0.0;
}

TEST_F(LoopOpen, ASoxLoopOpensAsALoopAndSoundsInEveryPaintedBar) {
    tKWTRACK* t = OpenLoop();
    ASSERT_NE(t, nullptr);
    // The open decides as the open dialog's description reads: a loop of eight beats at 120.
    char description[1024] = "";
    ASSERT_EQ(Media_DescribeStreams(t->media, description, sizeof description), S_OK);
    EXPECT_NE(std::string(description).find("Loop, 8 beats at 120.0 BPM"), std::string::npos) << description;
    EXPECT_EQ(t->trackType, KWTRACKTYPE_LOOP) << description;
    EXPECT_EQ(t->loopInfo.chunk.beats, 8u);
    EXPECT_NEAR(Track_GetTempo(t), kLoopBpm, 0.01);

    // Painted over eight bars at 100 BPM: every bar sounds, a tone on every beat of the project.
    tKWPROJECT* p = Project_GetCurrent();
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    while (Track_GetEventCount(t) > 0) {
        ProjectWriteLock lock(p);
        ASSERT_EQ(Event_Delete(p, Track_GetEvent(t, 0), FALSE, TRUE), S_OK);
    }
    view->pressTime = 0;
    ASSERT_EQ(TvPaint_InsertEvent(view, p, t, 0, 1, 1), S_OK);
    TvPaint_ExtendEvent(view, kBars * 4 * kBeat, 1);
    TvPaint_EndPaint(view, 0);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    ASSERT_NO_FATAL_FAILURE(SetTempo("100"));
    ScreenShot("loop-opened-and-painted");
    const Wav heard = PlayEightBars();
    ASSERT_GE(heard.Frames(), kPlayFrames);
    const size_t start = FirstSound(heard);
    ASSERT_LT(start, heard.Frames()) << "the play was silent";
    const double first = Rms(heard, start, BarFrames(1));
    for (int bar = 1; bar < kBars; ++bar)
        EXPECT_GT(Rms(heard, start + size_t(bar) * BarFrames(1), BarFrames(1)), first * 0.5) << "bar " << bar + 1;
    ExpectOnsetsOnTheBeat(heard, kBars * 4 - 1, "the painted loop");
}

// Heard from the explorer in a 100 BPM project, the 120 BPM loop's tones come 0.6 s apart (the
// project's beat), each at its own 440 Hz: the loop is stretched, not played faster or slower.
TEST_F(LoopOpen, TheExplorersPreviewPlaysALoopAtTheProjectsTempo) {
    ASSERT_NO_FATAL_FAILURE(SetTempo("100"));
    if (!MediaExplorer_Window()) Command(kCmdExplorer, 1);
    ASSERT_TRUE(PumpUntil([] { return MediaExplorer_Window() != nullptr; }));
    HWND explorer = MediaExplorer_Window();
    PumpUntil([&] { return SendMessageA(GetDlgItem(explorer, EXPPART_LIST), LVM_GETITEMCOUNT, 0, 0) > 0; });
    tKWLIST* paths = nullptr;
    KwList_CreateExZ(&paths, sizeof(void*), 4, 4, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    const std::string item = "Desktop\\My Computer\\T\\Tone Loop.wav";
    KwList_AllocAndInsertItem(paths, item.c_str(), item.size() + 1, -1, nullptr);
    SendMessageA(explorer, WM_EXPLORER_SELECT_FILES, 0, reinterpret_cast<LPARAM>(paths));
    KwList_Destroy(paths);
    kwtest::PumpMessages();
    SendMessageA(explorer, WM_COMMAND, EXPCMD_STARTPREVIEW, 0);
    ASSERT_TRUE(PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; })) << "the preview did not start";
    const Wav heard = Hear(6 * 60.0 / kProjectBpm);
    SendMessageA(explorer, WM_COMMAND, EXPCMD_STOPPREVIEW, 0);
    EXPECT_TRUE(PumpUntil([] {
        VirtualAudio_Advance(512);
        return TransportUI_IsPreviewing() == FALSE;
    }));

    std::vector<double> onsets = Onsets(heard);
    std::string text;
    for (double o : onsets) text += " " + std::to_string(o);
    ASSERT_GE(onsets.size(), 5u) << "onsets:" << text;
    for (size_t k = 1; k < 5; ++k)
        EXPECT_NEAR(onsets[k] - onsets[k - 1], 60.0 / kProjectBpm, 0.005) << "beat " << k << "; onsets:" << text;
    for (size_t k = 0; k < 4; ++k) {
        const size_t at = size_t(onsets[k] * heard.rate) + heard.rate / 100;
        EXPECT_NEAR(Frequency(heard, at, size_t(heard.rate) * 6 / 100), 440.0, 440.0 * 0.02) << "tone " << k;
    }
}

// Saved with loop playback on, the project reopens with it on; saved with it off, it reopens
// with it off even when the program had it on for the project before.
TEST_F(LoopOpen, TheLoopSwitchIsSavedWithTheProject) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "saved on" : "saved off");
        ASSERT_NE(OpenLoop(), nullptr);
        TrackViewWnd* view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        TrackView_SetLoopRegion(view, 4 * kBeat, 8 * kBeat);
        if ((TrackView_IsLoopOn(view) != 0) != on) Command(kCmdLoopSwitch);
        ASSERT_EQ(TrackView_IsLoopOn(view) != 0, on);
        g_saveName = dir_ + (on ? "/On.trd" : "/Off.trd");
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerSaveAs);
        Command(kCmdSave);
        KillTimer(nullptr, timer);
        ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy() && !Project_IsModified(Project_GetCurrent()); }));
        ASSERT_TRUE(fs::exists(g_saveName));

        ASSERT_NO_FATAL_FAILURE(Restart());
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        // The switch as the program has it before the open: the opposite of the saved one.
        if ((TrackView_IsLoopOn(view) != 0) == on) Command(kCmdLoopSwitch);
        ASSERT_EQ(App_ProcessCommandLine({"trel40", g_saveName}, 1), S_OK);
        ASSERT_TRUE(PumpUntil([] {
            return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 1 && !BgOps_IsBusy();
        }));
        view = TrackView_GetMainView();
        LONGLONG start = 0, length = 0;
        TrackView_GetLoopRegion(view, &start, &length);
        EXPECT_EQ(start, 4 * kBeat);
        EXPECT_EQ(length, 8 * kBeat);
        EXPECT_EQ(TrackView_IsLoopOn(view) != 0, on);
        Command(kCmdClose);
        ASSERT_TRUE(PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 0; }));
    }
}

// Clearing the edit history forgets the steps, not the changes: after an edit the caption keeps
// its mark and Close asks to save; after an edit that was saved nothing is asked.
TEST_F(LoopOpen, ClearingTheEditHistoryKeepsUnsavedWorkAskedFor) {
    struct Case {
        const char* what;
        bool saved;
        bool asks;
    };
    for (const Case& c : {Case{"an edit", false, true}, Case{"a saved edit", true, false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(OpenLoop(), nullptr);
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_TRUE(Project_IsModified(p));
        if (c.saved) {
            g_saveName = dir_ + "/Saved.trd";
            const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerSaveAs);
            Command(kCmdSave);
            KillTimer(nullptr, timer);
            ASSERT_TRUE(PumpUntil([&] { return !BgOps_IsBusy() && !Project_IsModified(p); }));
        }
        ASSERT_GT(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 0u);
        g_boxes.clear();
        App_SetMsgBoxHook(AnswerBox, nullptr);
        Command(kCmdHistoryClear);
        PumpUntil([] { return true; });  // the caption follows at the next idle step
        EXPECT_TRUE(Asked("clear the Edit History")) << (g_boxes.empty() ? "no box" : g_boxes.front());
        EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->undo), 0u);
        EXPECT_EQ(Undo_GetRecordCount(&Project_GetUndoStore(p)->redo), 0u);
        EXPECT_EQ(Project_IsModified(p), c.asks);
        char caption[300] = "";
        GetWindowTextA(frame_, caption, sizeof caption);
        EXPECT_EQ(std::string(caption).find('*') != std::string::npos, c.asks) << caption;
        Command(kCmdClose);
        ASSERT_TRUE(PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 0; }));
        EXPECT_EQ(Asked("Do you want to save changes"), c.asks);
        App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    }
}

}  // namespace loopopentest
