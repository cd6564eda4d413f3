// What survives a restart of the program, started and ended as the user does (its start-up
// function, its Exit) with one settings store across the runs: the pane layout with the
// Mixer and the View menu that reopens a closed Mixer, the loop region saved with a project,
// the last project reopened at start when the preference asks for it, the documents folder
// the program starts in, and an offline media's tempo, which nobody can know.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/output/mediadlgs.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/event.h"
#include "app/project/model/media_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/chopper/chopper.h"
#include "app/chrome/dock.h"
#include "app/shell/frame.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackprops/trackprops.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/tracklist/pane/tlpane.h"
#include "kernel/foundation/metric.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

using shelltest::PumpUntil;

constexpr LONGLONG kBeat = 24576;
constexpr int kExplorer = 1, kChopper = 2, kMixer = 3, kTrackProps = 6;
constexpr UINT kCmdViewMixer = 40413;

class Restart : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTOREL_REGISTRY_DIR", kwtest::MakeTempDir("registry").c_str(), 1);
        dir_ = kwtest::MakeTempDir("restart");
    }
    void TearDown() override {
        if (frame_) Exit();
        App_SetMsgBoxHook(nullptr, nullptr);
    }
    // Starts the program as trel40 with `extra` arguments, to its frame and its start-up files.
    void Start(std::vector<std::string> extra = {}) {
        shelltest::Boxes().clear();
        App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
        std::vector<std::string> args = {"trel40", "/NOLOGO"};
        args.insert(args.end(), extra.begin(), extra.end());
        App_SetArguments(args);
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr);
        ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
        kwtest::PumpMessages();
    }
    // Ends the program with its Exit command; what it stored at exit stays for the next start.
    void Exit() {
        if (tKWPROJECT* p = Project_GetCurrent()) Undo_SetModified(p, 0);
        PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
        App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        frame_ = nullptr;
    }
    void Save(const std::string& path) {
        ASSERT_EQ(Save_SaveProjectFile(Project_GetCurrent(), path.c_str(), FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        kwtest::PumpMessages();
        ASSERT_EQ(Save_GetLastResult(), S_OK);
    }
    static PaneRecord* Pane(int id) { return g_app.context ? g_app.context->panes[id] : nullptr; }
    static bool Shown(int id) {
        PaneRecord* p = Pane(id);
        return p && p->window && IsWindowVisible(p->window);
    }
    // Each open pane as "id title: group g tab t shown|hidden", in the order of the ids.
    static std::vector<std::string> Layout() {
        std::vector<std::string> rows;
        PaneRecord* host = g_app.context->dock->host;
        for (int id = 1; id < kPaneCount; ++id) {
            PaneRecord* p = Pane(id);
            if (!p) continue;
            char title[64] = "";
            GetWindowTextA(p->window, title, sizeof title);
            const int group = DockHost_GroupOf(host, p);
            const std::vector<PaneRecord*> tabs = DockHost_GroupPanes(host, group);
            const auto tab = std::find(tabs.begin(), tabs.end(), p) - tabs.begin();
            rows.push_back(std::to_string(id) + " " + title + ": group " + std::to_string(group) + " tab " +
                           std::to_string(tab) + (IsWindowVisible(p->window) ? " shown" : " hidden"));
        }
        return rows;
    }
    static std::vector<int> OpenPanes() {
        std::vector<int> ids;
        for (int id = 1; id < kPaneCount; ++id)
            if (Pane(id)) ids.push_back(id);
        return ids;
    }
    HWND frame_ = nullptr;
    std::string dir_;
};

// The panes a run ends with are the panes the next run starts with, each in its group, tab
// and title as it was, however often the program starts again: the built-in Explorer and
// Mixer, and the Chopper and Track Properties opened beside them. A Mixer closed at exit stays
// closed, and View > Mixer (the menu item, and its Alt+3 shortcut) brings it back.
TEST_F(Restart, ThePaneLayoutAndTheMixerSurviveRestarts) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(OpenPanes(), (std::vector<int>{kExplorer, kMixer}));
    EXPECT_TRUE(Shown(kMixer));
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(40410 + kChopper, 1), 0);
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(40410 + kTrackProps, 1), 0);
    kwtest::PumpMessages();
    const std::vector<std::string> layout = Layout();
    ASSERT_EQ(layout.size(), 4u);
    Exit();
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_EQ(Layout(), layout);
        EXPECT_TRUE(Shown(kMixer));
        if (run == 3) {
            // Closed by its own close box: the next start leaves it closed.
            SendMessageA(Pane(kMixer)->window, WM_CLOSE, 0, 0);
            kwtest::PumpMessages();
            ASSERT_FALSE(Pane(kMixer));
        }
        Exit();
    }

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(OpenPanes(), (std::vector<int>{kExplorer, kChopper, kTrackProps}));
    // The menu item opens it; a second choice of the item closes it again.
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdViewMixer, 0), 0);
    kwtest::PumpMessages();
    EXPECT_TRUE(Shown(kMixer));
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdViewMixer, 0), 0);
    kwtest::PumpMessages();
    EXPECT_FALSE(Pane(kMixer));
    // The shortcut (an accelerator's command) opens it and never closes it.
    for (int i = 0; i < 2; ++i) {
        SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdViewMixer, 1), 0);
        kwtest::PumpMessages();
        EXPECT_TRUE(Shown(kMixer)) << i;
    }
    Exit();

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(OpenPanes(), (std::vector<int>{kExplorer, kChopper, kMixer, kTrackProps}));
    EXPECT_TRUE(Shown(kMixer));
}

// The loop region is saved with the project and shown again when the project is opened in a
// later run; a new project then starts with its own.
TEST_F(Restart, TheLoopRegionIsSavedWithTheProjectAndComesBackOnOpen) {
    const std::string path = dir_ + "/Looped.trd";
    ASSERT_NO_FATAL_FAILURE(Start());
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    TrackView_SetLoopRegion(view, 4 * kBeat, 8 * kBeat);
    ASSERT_NO_FATAL_FAILURE(Save(path));
    Exit();

    ASSERT_NO_FATAL_FAILURE(Start({path}));
    ASSERT_STREQ(Project_GetFileName(Project_GetCurrent()), path.c_str());
    view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    LONGLONG start = -1, length = -1;
    TrackView_GetLoopRegion(view, &start, &length);
    EXPECT_EQ(start, 4 * kBeat);
    EXPECT_EQ(length, 8 * kBeat);
    // A region changed and saved again replaces the stored one.
    TrackView_SetLoopRegion(view, 16 * kBeat, 2 * kBeat);
    ASSERT_NO_FATAL_FAILURE(Save(path));
    Exit();

    ASSERT_NO_FATAL_FAILURE(Start({path}));
    view = TrackView_GetMainView();
    TrackView_GetLoopRegion(view, &start, &length);
    EXPECT_EQ(start, 16 * kBeat);
    EXPECT_EQ(length, 2 * kBeat);
}

// "Automatically open last project on startup": the project saved or opened last comes back
// at the next start while the preference is on and the last run ended cleanly.
TEST_F(Restart, TheLastProjectOpensAtStartWhenThePreferenceIsOn) {
    const std::string path = dir_ + "/Last.trd";
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(Save(path));
    Exit();

    // In this order: each run leaves the store as the next case needs it.
    const struct {
        const char* name;
        bool on;
        bool crashed;  // the run before did not end (the store still says it runs)
        bool reopened;
    } cases[] = {
        {"on", true, false, true},
        {"off", false, false, false},
        {"after a run that did not end", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        KwSetMetric(settings, 10004, c.on ? 1 : 0);
        KwSetMetric(settings, 10005, c.crashed ? 1 : 0);
        KwMetric_Close(settings);
        ASSERT_NO_FATAL_FAILURE(Start());
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        if (c.reopened)
            EXPECT_STREQ(Project_GetFileName(p), path.c_str());
        else
            EXPECT_EQ(Project_GetFileName(p), nullptr);
        EXPECT_TRUE(shelltest::Boxes().empty()) << shelltest::Boxes()[0];
        Exit();
    }
}

// With no documents folder the program starts in the home folder and makes no folder of its
// own there; an existing XDG documents folder is taken. The system's temporary folder is never
// the default.
TEST_F(Restart, TheDocumentsFolderIsTheUsersOwnAndNeverMade) {
    const std::string oldHome = std::getenv("HOME");
    const std::string oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string home = kwtest::MakeTempDir("home");
    const std::string config = home + "/settings";
    std::filesystem::create_directories(config);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    struct Restore {
        std::string home, config;
        ~Restore() {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        }
    } restore{oldHome, oldConfig};

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_FALSE(std::filesystem::exists(home + "/Documents"));
    EXPECT_EQ(std::string(Prefs_Get()->saveFolder), home + "/");
    EXPECT_EQ(std::string(Prefs_Get()->openFolder), home + "/");
    char folder[MAX_PATH] = "";
    EXPECT_EQ(Project_GetDocumentsFolder(folder, sizeof folder), S_OK);
    EXPECT_EQ(std::string(folder), home + "/");
    Prefs_Get()->saveFolder[0] = Prefs_Get()->openFolder[0] = 0;
    Exit();

    // The desktop's own documents folder, named in its user folder settings.
    std::filesystem::create_directories(home + "/Papers");
    FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", f);
    std::fclose(f);
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(std::string(Prefs_Get()->saveFolder), home + "/Papers/");
    EXPECT_EQ(Project_GetDocumentsFolder(folder, sizeof folder), S_OK);
    EXPECT_EQ(std::string(folder), home + "/Papers/");
    EXPECT_FALSE(std::filesystem::exists(home + "/Documents"));
}

// A track whose media file went missing between runs: nothing says how fast its loop is, so
// Track Properties shows its tempo as unknown, and the Chopper measures it at no tempo of its
// own rather than at a number made up from nothing.
TEST_F(Restart, AnOfflineMediasTempoIsShownAsUnknown) {
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    mediatest::MediaIO io("restartplugins");
    ASSERT_NO_FATAL_FAILURE(io.Start());
    const std::string wav = dir_ + "/Gone.wav", project = dir_ + "/Gone.trd";
    ASSERT_TRUE(kwtest::SoxMake(wav, "-n -r 44100 -c 2 -b 16", "synth 1 sine 220"));
    ASSERT_NO_FATAL_FAILURE(Start());
    tKWPROJECT* p = Project_GetCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Gone"), S_OK);
    tKWMEDIA* media = nullptr;
    ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, wav.c_str(), &media, 0, nullptr), S_OK);
    ASSERT_EQ(Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    // Two beats a second, as its loop information says.
    t->loopInfo.chunk.beats = 2;
    ASSERT_TRUE(Track_IsTempoKnown(t));
    const double tempo = Track_GetTempo(t);
    EXPECT_NEAR(tempo, 120.0, 0.01);
    ASSERT_NO_FATAL_FAILURE(Save(project));
    Exit();
    std::filesystem::remove(wav);

    // The missing file's dialog comes up during the open: the file is left offline.
    const UINT_PTR answer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND d = GetActiveWindow();
        if (!d || !GetDlgItem(d, kMissingPath)) return;
        CheckRadioButton(d, kMissingSearch, kMissingSkipAll, kMissingSkip);
        PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(d, IDOK)));
    });
    ASSERT_NO_FATAL_FAILURE(Start({project}));
    KillTimer(nullptr, answer);
    p = Project_GetCurrent();
    t = Project_GetTrack(p, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->media, nullptr);
    ASSERT_TRUE(t->media->flags & KWMEDIA_OFFLINE);
    EXPECT_FALSE(Track_IsTempoKnown(t));
    TrackViewWnd* view = TrackView_GetMainView();
    TrackList_SelectOnlyTrack(view, t);
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(40410 + kTrackProps, 1), 0);
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(40410 + kChopper, 1), 0);
    TrackProps_OnUiChange(0x20, 0);
    Chopper_SetTrack(t);
    kwtest::PumpMessages();
    TrackPropsState state{};
    ASSERT_TRUE(TrackProps_GetState(&state));
    ASSERT_EQ(state.track, t);
    char text[64] = "";
    GetDlgItemTextA(state.page, kTpFieldTempo, text, sizeof text);
    EXPECT_STREQ(text, "?????");
    GetDlgItemTextA(state.page, kTpFieldSize, text, sizeof text);
    EXPECT_STREQ(text, "(Media Offline)");
    // The Chopper measures at the default tempo whatever figure the track carries.
    ASSERT_EQ(Chopper_GetTrack(), t);
    EXPECT_EQ(Chopper_ViewTempo(), 120.0);
    t->loopInfo.chunk.beats = 262148;
    Chopper_SetTrack(nullptr);
    Chopper_SetTrack(t);
    EXPECT_EQ(Chopper_ViewTempo(), 120.0);
    TrackProps_OnUiChange(0x20, 0x4000000);
    kwtest::PumpMessages();
    ASSERT_TRUE(TrackProps_GetState(&state));
    GetDlgItemTextA(state.page, kTpFieldTempo, text, sizeof text);
    EXPECT_STREQ(text, "?????");
    // Exit with Track Properties showing the track: its waveform view goes with the frame.
    Exit();
    MediaPool_DestroyGlobal();
    io.Stop();
}

}  // namespace

