// Takes as a user records them from the program's start-up, with the virtual sound card's
// input playing a sox file of beeps half a second apart: at a project tempo of 100 BPM the
// take keeps that tempo (and the project's key) in its loop information, its Stretch page says
// so, and playing it back keeps the beeps half a second apart; an untitled project's take goes
// to the project's own folder in this instance's working folder, not to the documents folder
// every new project starts with, unless the user chose that folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/chrome/dock.h"
#include "app/project/document/current.h"
#include "app/project/media/bgops.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/record/recorddlg.h"
#include "app/record/takerecord.h"
#include "app/shell/tests/roadshell.h"
#include "app/trackprops/trackprops.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/trackview.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/paths.h"
#include "platform/controls.h"
#include "platform/mmvirtual.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

using namespace roadtest;

constexpr double kSpacing = 0.5;  // seconds between the beeps
constexpr int kBeeps = 8;

// The loop chunk ("trel") of a WAV file as an outside reader finds it: flags, root note and
// tempo; false without one.
struct TakeChunk {
    uint32_t flags = 0;
    int rootNote = 0;
    float tempo = 0;
};
bool ReadTakeChunk(const std::string& path, TakeChunk* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (std::memcmp(b.data() + at, "trel", 4) == 0 && size >= 24 && at + 8 + 24 <= b.size()) {
            std::memcpy(&out->flags, b.data() + at + 8, 4);
            out->rootNote = b[at + 12] | b[at + 13] << 8;
            std::memcpy(&out->tempo, b.data() + at + 28, 4);
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// The gaps between successive beeps heard in `w`, in seconds.
std::vector<double> Gaps(const Wav& w) {
    const std::vector<double> onsets = Onsets(w);
    std::vector<double> gaps;
    for (size_t i = 1; i < onsets.size(); ++i) gaps.push_back(onsets[i] - onsets[i - 1]);
    return gaps;
}

std::string Listed(const std::vector<double>& values) {
    std::string s;
    for (double v : values) s += " " + std::to_string(v);
    return s;
}

class RecordTake : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        dir_ = kwtest::MakeTempDir("recordtake");
        // Eight 30 ms beeps of 1 kHz, one every half second, as sox makes them, after a quarter
        // of a second of silence (where the take begins depends on when the input's first
        // block is handed over: it must not cut into a beep).
        beeps_ = dir_ + "/beeps.wav";
        ASSERT_TRUE(kwtest::SoxMake(beeps_, "-n -r 44100 -c 2 -b 16",
                                    "synth 0.03 sine 1000 fade 0 0.03 0.01 pad 0 0.47 repeat 7 pad 0.25 0 gain -6"));
        ASSERT_TRUE(VirtualAudio_Configure(
            ("clock=manual;alsa=no;name=Take Card;formats=s16;extensible=no;input=file:" + beeps_).c_str()));
        RoadShell::SetUp();
        if (HasFatalFailure()) return;
        SetWindowPos(frame_, nullptr, 0, 0, 1280, 800, SWP_NOZORDER | SWP_NOACTIVATE);
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        Prefs_Get()->defaultRecordType = 0;
        Prefs_Get()->setting10246 = 1;  // new audio tracks beat-mapped
    }
    void TearDown() override {
        if (HWND d = RecordDlg_GetWindow()) DestroyWindow(d);
        RoadShell::TearDown();
        VirtualAudio_Configure("");
    }
    HWND OpenWithCtrlR() {
        SetFocus(view->hwnd);
        kwplat::WinInjectKey(VK_CONTROL, true, time_ += 5);
        kwplat::WinInjectKey('R', true, time_ += 5);
        kwplat::WinInjectKey('R', false, time_ += 5);
        kwplat::WinInjectKey(VK_CONTROL, false, time_ += 5);
        EXPECT_TRUE(shelltest::PumpUntil([] { return RecordDlg_IsOpen() != FALSE; }));
        return RecordDlg_GetWindow();
    }
    static std::string Text(HWND window, int id) {
        char text[MAX_PATH] = {};
        GetDlgItemTextA(window, id, text, sizeof text);
        return text;
    }
    static void Click(HWND dialog, int id) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    // Records `frames` of the card's input from the project start and keeps the take with Stop;
    // the take's path.
    std::string RecordFromStart(DWORD frames) {
        HWND dialog = OpenWithCtrlR();
        if (!dialog) return {};
        const std::string path = Text(dialog, KWRECDLG_FOLDER) + Text(dialog, KWRECDLG_NAME) + ".wav";
        CheckRadioButton(dialog, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION, KWRECDLG_ATSTART);
        Click(dialog, KWRECDLG_START);
        EXPECT_TRUE(shelltest::PumpUntil([] { return Transport_IsRecording() != FALSE; }));
        // The card's clock moves on only a little ahead of what the take has received: on a
        // loaded machine the input's worker lags the test's clock, and a card moved past the
        // buffers it was given drops what it records, as a real card does when they overrun.
        constexpr LONGLONG kLead = 22050;
        for (DWORD done = 0; done < frames; done += 441) {
            VirtualAudio_Advance(441);
            kwtest::PumpMessages();
            for (int i = 0; i < 2000 && TakeRecord_GetElapsed() * kRate / 10000000 + kLead < LONGLONG(done); ++i) {
                kwtest::PumpMessages();
                Sleep(5);
            }
        }
        // The input's worker hands the last blocks over on its own thread: wait (generously)
        // until the take has received all but its last partial block, then a moment more.
        for (int i = 0; i < 2000 && TakeRecord_GetElapsed() * kRate / 10000000 + 4096 < LONGLONG(frames); ++i) {
            kwtest::PumpMessages();
            Sleep(5);
        }
        for (int i = 0; i < 50; ++i) {
            kwtest::PumpMessages();
            Sleep(10);
        }
        Click(dialog, KWRECDLG_START);
        EXPECT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen() && !Transport_IsRecording(); }));
        return path;
    }

    tKWPROJECT* p = nullptr;
    TrackViewWnd* view = nullptr;
    std::string dir_, beeps_;
};

TEST_F(RecordTake, ATakeAt100BpmKeepsItsTempoKeyAndBeatSpacing) {
    const std::string takes = kwtest::MakeTempDir("takes") + "/";
    Project_SetRecordFolder(p, takes.c_str());
    // The tempo and key typed into the track list, as the user sets them.
    ASSERT_EQ(TrackList_ApplyTempoText(view, "100"), S_OK);
    ASSERT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 600000u);
    constexpr UINT kKeyD = 41805 + 3;  // the key menu's "D"
    TrackList_OnCommand(view, view->panes[KWTV_PANE_TRACKLIST], kKeyD, 0, nullptr);
    const LONG key = TempoMap_GetKeyAt(&p->tempoMap, 0);
    ASSERT_NE(key, KW_KEY_NONE);

    const LONG before = Project_GetTrackCount(p);
    const std::string path = RecordFromStart(DWORD(kBeeps * kSpacing * kRate + kRate / 2));
    ASSERT_EQ(Project_GetTrackCount(p), before + 1);
    tKWTRACK* t = Project_GetTrack(p, before);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trackType, KWTRACKTYPE_BEATMAPPED);

    // What was recorded: the beeps half a second apart, as sox made them.
    Wav take;
    ASSERT_TRUE(ReadWav(path, &take)) << path;
    const std::vector<double> recorded = Gaps(take);
    ASSERT_EQ(recorded.size(), size_t(kBeeps - 1)) << Listed(recorded);
    for (double g : recorded) EXPECT_NEAR(g, kSpacing, 0.001) << Listed(recorded);

    // The file's loop information as an outside reader finds it: the project's tempo and key.
    TakeChunk chunk;
    ASSERT_TRUE(ReadTakeChunk(path, &chunk)) << "no loop chunk in " << path;
    EXPECT_FLOAT_EQ(chunk.tempo, 100.0f);
    EXPECT_EQ(chunk.rootNote % 12, key % 12);
    EXPECT_TRUE(chunk.flags & KWLOOP_ROOTNOTE) << std::hex << chunk.flags;

    // The Stretch page of the track's properties.
    TrackList_SelectOnlyTrack(view, t);
    Dock_OpenPaneById(context_, kTrackPropsPaneId, FALSE);
    kwtest::PumpMessages();
    TrackProps_SelectTab(1);
    TrackPropsState s{};
    ASSERT_TRUE(TrackProps_GetState(&s));
    EXPECT_EQ(s.track, t);
    ASSERT_NE(s.page, nullptr);
    EXPECT_EQ(Text(s.page, kTpTempoEdit), "100.000");
    if (PaneRecord* pane = Frame_FindPane(kTrackPropsPaneId)) {
        UpdateWindow(pane->window);
        EXPECT_TRUE(kwtest::SaveWindowPng(pane->window, kwtest::ScreenshotDir("recordtake") + "/take_stretch_page.png"));
    }

    // Played back from the start: the beeps are still half a second apart.
    const Wav played = PlayBars(2);
    const std::vector<double> heard = Gaps(played);
    ASSERT_GE(heard.size(), size_t(kBeeps - 1)) << Listed(heard);
    for (size_t i = 0; i < size_t(kBeeps - 1); ++i) EXPECT_NEAR(heard[i], kSpacing, 0.001) << Listed(heard);
}

// An untitled project's takes go to the project's own folder in the instance's working folder:
// the one the program starts with, and the one File > Close leaves (a new project is given the
// documents folder, the home folder here, as its record folder). A folder the user browses to
// is kept, the documents folder too.
TEST_F(RecordTake, AnUntitledProjectsTakeGoesToItsWorkingFolderUnlessTheUserChoseAnother) {
    const std::string working = App_GetTempFolder();
    char documents[MAX_PATH] = {};
    ASSERT_EQ(Project_GetDocumentsFolder(documents, sizeof documents), S_OK);
    KwAddSlashToPathName(documents, sizeof documents);
    for (const char* how : {"as started", "after File > Close"}) {
        SCOPED_TRACE(how);
        if (std::string(how) != "as started") {
            // The take just made is not worth a question, and its track's load is done.
            Undo_SetModified(p, 0);
            shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
            ASSERT_EQ(Command(40102), 0);
            p = Project_GetCurrent();
            ASSERT_NE(p, nullptr);
        }
        ASSERT_TRUE(p->untitled);
        HWND dialog = OpenWithCtrlR();
        ASSERT_NE(dialog, nullptr);
        const std::string shown = Text(dialog, KWRECDLG_FOLDER);
        EXPECT_EQ(shown.rfind(working, 0), 0u) << shown << " is not in " << working;
        EXPECT_EQ(shown, std::string(Project_GetMediaFolder(p)));
        Click(dialog, KWRECDLG_CANCEL);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen(); }));

        const std::string path = RecordFromStart(DWORD(kRate));
        EXPECT_EQ(path.rfind(working, 0), 0u) << path;
        EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
        EXPECT_EQ(GetFileAttributesA((std::string(documents) + KwGetFileNamePtrA(path.c_str())).c_str()),
                  INVALID_FILE_ATTRIBUTES)
            << "a take in " << documents;
    }

    // The user browses to the documents folder: it is kept for this project.
    HWND dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    static std::string pick;
    pick = documents;
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND browser = GetActiveWindow();
        if (!browser || browser == RecordDlg_GetWindow() || !GetDlgItem(browser, 0x3744) || pick.empty()) return;
        SetDlgItemTextA(browser, 0x3744, pick.c_str());
        pick.clear();
        PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    Click(dialog, KWRECDLG_BROWSE);
    KillTimer(nullptr, timer);
    EXPECT_EQ(Text(dialog, KWRECDLG_FOLDER), documents);
    Click(dialog, KWRECDLG_CANCEL);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !RecordDlg_IsOpen(); }));
    dialog = OpenWithCtrlR();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, KWRECDLG_FOLDER), documents);
    Click(dialog, KWRECDLG_CANCEL);
}

}  // namespace
