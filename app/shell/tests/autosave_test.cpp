// Autosave from the idle tick and its recovery at the next start within one process: the
// interval, failures, the leftover offered, restored untitled, or kept when it does not open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/temproot.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/files/projreader.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/media_services.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/shell/autosave.h"
#include "app/shell/instance.h"
#include "app/shell/mru.h"
#include "app/shell/tests/autosaverig.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/metric.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/winsys.h"
#include "testing/tools.h"

namespace {

using shelltest::Boxes;
using shelltest::PumpUntil;
using namespace autosavetest;

class AutoSave : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        Prefs_Get()->msAutoSaveInterval = 1;
        // The headless screen activates nothing by itself: the user comes to the frame.
        SetActiveWindow(g_app.frame);
        ASSERT_TRUE(g_app.flags & kAppFrameActive);
        Sleep(5);
    }
    void TearDown() override {
        AutoSave_DeleteOwn();
        RunningShell::TearDown();
    }
    // One idle tick after the interval (1 ms), then the queued autosave finished.
    void Tick() {
        Sleep(5);
        App_IdleTick(nullptr);
        ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    }
};

}  // namespace

// A changed project is written on the tick, reads back, and its name and modified state stay;
// without a change since, nothing is written again.
TEST_F(AutoSave, TheTickWritesAChangedProjectOnceWithoutTouchingItsSaveState) {
    tKWPROJECT* p = Project_GetCurrent();
    const std::string title = p->fileName;
    Undo_SetModified(p, 1);
    Tick();
    const std::string file = OwnAutosave();
    ASSERT_TRUE(Exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 12u);
    EXPECT_EQ(title, p->fileName);
    EXPECT_NE(0, Undo_GetModifiedCount(Project_GetUndoStore(p)));
    EXPECT_FALSE(Project_IsAutoSaveDirty(p));

    std::filesystem::remove(file);
    Sleep(5);
    Tick();
    EXPECT_FALSE(Exists(file)) << "nothing changed since the last autosave";
    // The previous file becomes the backup.
    Undo_SetModified(p, 1);
    Sleep(5);
    Tick();
    Undo_SetModified(p, 1);
    Sleep(5);
    Tick();
    EXPECT_TRUE(Exists(file));
    EXPECT_TRUE(Exists(file + "-bak"));
    AutoSave_DeleteOwn();
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(file + "-bak"));
}

// What keeps an autosave from being due: switched off, the interval, a busy worker, the frame
// not active; a wrapped tick count restarts the interval.
TEST_F(AutoSave, IsDueOnlyWhenOnAfterTheIntervalAndWithTheUserAtAnIdleFrame) {
    EXPECT_TRUE(AutoSave_IsDue());
    Prefs_Get()->msAutoSaveInterval = 60000;
    EXPECT_FALSE(AutoSave_IsDue()) << "the interval starts again";
    Prefs_Get()->msAutoSaveInterval = 0;
    EXPECT_TRUE(AutoSave_IsDue());
    Prefs_Get()->autosaveEnabled = 0;
    EXPECT_FALSE(AutoSave_IsDue());
    Prefs_Get()->autosaveEnabled = 1;
    kwplat::WinInjectAppActivation(false);  // the user went to another program
    EXPECT_FALSE(g_app.flags & kAppFrameActive);
    EXPECT_FALSE(AutoSave_IsDue());
    kwplat::WinInjectAppActivation(true);  // and came back
    EXPECT_TRUE(AutoSave_IsDue());
    g_app.flags |= kAppHistoryJob;
    EXPECT_FALSE(AutoSave_IsDue());
    g_app.flags &= ~kAppHistoryJob;
    EXPECT_TRUE(AutoSave_IsDue());
}

// A leftover of a process that no longer runs is offered: No deletes it; Yes opens a restored
// copy under the first free name. This instance's own running file is never another's.
TEST_F(AutoSave, ALeftoverIsOfferedOnceAndRestoredUnderTheFirstFreeName) {
    tKWPROJECT* p = Project_GetCurrent();
    Undo_SetModified(p, 1);
    Tick();
    ASSERT_TRUE(Exists(OwnAutosave()));
    // Process ids above the system's limit never run.
    const std::string dead = DeadAutosave();
    std::filesystem::copy_file(OwnAutosave(), dead);
    AutoSave_DeleteOwn();

    Boxes().clear();
    KwMsgBoxSetHook([](void*, HWND, const char* text, const char*, unsigned) {
        Boxes().emplace_back(text);
        return IDNO;
    }, nullptr);
    EXPECT_EQ(1, AutoSave_OfferRecovery());
    ASSERT_EQ(1u, Boxes().size());
    EXPECT_NE(Boxes()[0].find("Autosaved project"), std::string::npos);
    EXPECT_FALSE(Exists(dead));
    EXPECT_EQ(1, AutoSave_OfferRecovery()) << "asked only once";
    EXPECT_EQ(1u, Boxes().size());

    Undo_SetModified(p, 1);
    Tick();
    std::filesystem::copy_file(OwnAutosave(), dead);
    std::filesystem::copy_file(OwnAutosave(), std::string(App_GetTempRoot()) + "00000000.restored.trd");
    AutoSave_DeleteOwn();
    // Nothing to save first: the restored copy replaces the project without a question.
    Undo_SetModified(p, 0);
    KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) { return IDYES; }, nullptr);
    EXPECT_EQ(0, AutoSave_OfferRecovery());
    EXPECT_NE(p, Project_GetCurrent());
    EXPECT_FALSE(Exists(dead)) << "the leftover went once its copy was open";
    EXPECT_TRUE(Exists(std::string(App_GetTempRoot()) + "00000001.restored.trd"));
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
}

// The restored project is no file of the user's: it opens untitled with unsaved work and Save
// proposes the file the autosave was made from. A file whose run still holds its lock (this
// process here) is never offered, whatever its name says.
TEST_F(AutoSave, ARestoredProjectOpensUntitledAndSaveProposesItsOriginalFile) {
    const std::string dir = kwtest::MakeTempDir("restore");
    const std::string song = dir + "/song.trd";
    tKWPROJECT* p = Project_GetCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(S_OK, Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "T0"));
    ASSERT_EQ(S_OK, Save_SaveProject(p, song.c_str(), FALSE, FALSE));
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    ASSERT_EQ(S_OK, Save_GetLastResult());
    ASSERT_EQ(S_OK, Event_Create(nullptr, p, t, 0, Q, 0, FALSE));
    Undo_SetModified(p, 1);
    Tick();
    ASSERT_EQ(Events({{0, Q}}), EventsIn(OwnAutosave()));

    // This run's own file, held: nothing is offered.
    Boxes().clear();
    EXPECT_EQ(1, AutoSave_OfferRecovery());
    EXPECT_TRUE(Boxes().empty());

    // The same files left by a run that ended.
    const std::string dead = DeadAutosave("7ffffff000000001");
    std::filesystem::copy_file(OwnAutosave(), dead);
    std::filesystem::copy_file(OwnAutosave() + "-path", dead + "-path");
    AutoSave_DeleteOwn();
    Undo_SetModified(p, 0);
    KwMsgBoxSetHook([](void*, HWND, const char* text, const char*, unsigned) {
        Boxes().emplace_back(text);
        return IDYES;
    }, nullptr);
    ASSERT_EQ(0, AutoSave_OfferRecovery());
    ASSERT_EQ(1u, Boxes().size());
    tKWPROJECT* restored = Project_GetCurrent();
    ASSERT_NE(restored, p);
    ASSERT_EQ(1, Project_GetTrackCount(restored));
    EXPECT_EQ(1, Track_GetEventCount(Project_GetTrack(restored, 0)));
    EXPECT_TRUE(restored->untitled);
    EXPECT_TRUE(Project_IsModified(restored));
    EXPECT_FALSE(Exists(dead));
    EXPECT_FALSE(Exists(dead + "-path"));

    static std::string proposed;
    Save_SetSaveAsDialog([](char* name, int, LONG*, LONG*) -> HRESULT {
        proposed = name;
        return KWERR_CANCELLED;
    });
    EXPECT_EQ(KWERR_CANCELLED, Save_SaveProject(restored, nullptr, FALSE, FALSE));
    EXPECT_EQ(song, proposed);
    Save_SetSaveAsDialog(nullptr);
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
}

// The autosave of a project saved as an archive (its media in the working folder) names its
// media where they are, so the restored copy, which lives in the temporary root, plays them.
// The copy is no file the user opened: it stays out of the recent files; the leftover goes
// with its backup, and the copy itself at this run's exit.
TEST_F(AutoSave, AnArchivesProjectRestoresWithItsMedia) {
    if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string dir = kwtest::MakeTempDir("restorezip");
    const std::string loop = dir + "/loop.wav";
    ASSERT_TRUE(kwtest::SoxMake(loop, "-n -r 44100 -c 2 -b 16", "synth 1 sine 220"));
    tKWPROJECT* p = Project_GetCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(S_OK, Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "T0"));
    tKWMEDIA* m = nullptr;
    ASSERT_EQ(S_OK, MediaPool_OpenMedia(&p->mediaPool, loop.c_str(), &m, 0, nullptr));
    ASSERT_EQ(S_OK, Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT));
    ASSERT_EQ(S_OK, Event_Create(nullptr, p, t, 0, Q, 0, FALSE));
    ASSERT_EQ(S_OK, Save_SaveProjectArchive(p, (dir + "/song.trd-zip").c_str(), -1, FALSE, FALSE));
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    ASSERT_EQ(S_OK, Save_GetLastResult());
    const std::string media = t->media->fileName;
    ASSERT_NE(media, loop) << "the archive's project plays its own copy";
    Undo_SetModified(p, 1);
    Tick();
    ASSERT_TRUE(Exists(OwnAutosave()));

    const std::string dead = DeadAutosave("7ffffff000000002");
    std::filesystem::copy_file(OwnAutosave(), dead);
    std::filesystem::copy_file(OwnAutosave(), dead + "-bak");
    AutoSave_DeleteOwn();
    Undo_SetModified(p, 0);
    auto restoredCopies = [] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(App_GetTempRoot()))
            if (e.path().string().find(".restored.trd") != std::string::npos) found.push_back(e.path().string());
        return found;
    };
    const std::vector<std::string> earlier = restoredCopies();
    KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) { return IDYES; }, nullptr);
    ASSERT_EQ(0, AutoSave_OfferRecovery());
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    std::string copy;
    for (const std::string& c : restoredCopies())
        if (std::find(earlier.begin(), earlier.end(), c) == earlier.end()) copy = c;
    ASSERT_FALSE(copy.empty());
    tKWPROJECT* restored = Project_GetCurrent();
    ASSERT_NE(restored, p);
    ASSERT_EQ(1, Project_GetTrackCount(restored));
    tKWTRACK* back = Project_GetTrack(restored, 0);
    ASSERT_TRUE(back->media);
    EXPECT_EQ(media, back->media->fileName);
    EXPECT_FALSE(back->media->flags & KWMEDIA_OFFLINE) << "the restored project finds its media";
    EXPECT_FALSE(Exists(dead));
    EXPECT_FALSE(Exists(dead + "-bak")) << "the offered leftover's backup goes with it";
    LONG index = -1;
    EXPECT_EQ(E_FAIL, Mru_Find(copy.c_str(), &index, Mru_GetList())) << "the copy is no file the user opened";
    EXPECT_TRUE(Exists(copy));
    AutoSave_DeleteOwn();
    EXPECT_FALSE(Exists(copy)) << "the run's restored copy goes at its exit";
}

// A leftover cut short falls back to its backup; one whose copy does not open stays for the
// next start.
TEST_F(AutoSave, ALeftoverCutShortFallsBackToItsBackupAndOneThatDoesNotOpenStays) {
    tKWPROJECT* p = Project_GetCurrent();
    tKWTRACK* t = nullptr;
    ASSERT_EQ(S_OK, Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "T0"));
    ASSERT_EQ(S_OK, Event_Create(nullptr, p, t, 0, Q, 0, FALSE));
    Undo_SetModified(p, 1);
    Tick();
    const std::string dead = DeadAutosave("7ffffff000000002");
    std::filesystem::copy_file(OwnAutosave(), dead + "-bak");
    {
        std::ofstream cut(dead, std::ios::binary);
        cut << ReadAll(OwnAutosave()).substr(0, 40);
    }
    AutoSave_DeleteOwn();
    Undo_SetModified(p, 0);
    KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) { return IDYES; }, nullptr);
    ASSERT_EQ(0, AutoSave_OfferRecovery());
    EXPECT_EQ(1, Track_GetEventCount(Project_GetTrack(Project_GetCurrent(), 0)));
    EXPECT_FALSE(Exists(dead));
    std::filesystem::remove(dead + "-bak");

    // Neither the file nor a backup reads: nothing opens and the leftover is kept.
    std::ofstream(dead, std::ios::binary) << "RIFF not a project";
    Undo_SetModified(Project_GetCurrent(), 0);
    EXPECT_EQ(1, AutoSave_OfferRecovery());
    EXPECT_TRUE(Exists(dead));
    std::filesystem::remove(dead);
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
}

// A failed autosave keeps the project's mark, so the next due tick tries again; the user hears
// of it once failures repeat.
TEST_F(AutoSave, FailuresAreRetriedAndReportedWhenTheyRepeat) {
    tKWPROJECT* p = Project_GetCurrent();
    Undo_SetModified(p, 1);
    PlatformFiles_SetWriteFault(".autosave.trd.tmp", ENOSPC, 10);
    Boxes().clear();
    for (int i = 0; i < 3; ++i) {
        Tick();
        EXPECT_TRUE(Project_IsAutoSaveDirty(p)) << i;
        EXPECT_FALSE(Exists(OwnAutosave())) << i;
        EXPECT_EQ(i < 2 ? 0u : 1u, Boxes().size()) << i << (Boxes().empty() ? "" : Boxes().front());
    }
    EXPECT_NE(Boxes().back().find("autosaved"), std::string::npos);
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    Tick();
    EXPECT_FALSE(Project_IsAutoSaveDirty(p));
    EXPECT_TRUE(Exists(OwnAutosave()));
    EXPECT_EQ(WriterTemp(OwnAutosave()), "");
}

namespace {
std::string g_questionShot;
bool g_questionShotSaved = false;
}  // namespace

// A picture of the recovery question over the frame, as the start-up shows it; answered No.
TEST_F(AutoSave, PictureOfTheRecoveryQuestion) {
    Undo_SetModified(Project_GetCurrent(), 1);
    Tick();
    const std::string dead = DeadAutosave("7ffffff000000003");
    std::filesystem::copy_file(OwnAutosave(), dead);
    AutoSave_DeleteOwn();
    ShowWindow(frame_, SW_SHOWNORMAL);
    MoveWindow(frame_, 0, 0, 900, 600, TRUE);
    UpdateWindow(frame_);
    App_SetMsgBoxHook(nullptr, nullptr);
    KwMsgBoxSetHook(nullptr, nullptr);
    g_questionShot = kwtest::ScreenshotDir("recovery") + "/trel40_recovery_question.png";
    g_questionShotSaved = false;
    SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        HWND box = GetActiveWindow();
        UpdateWindow(box);
        g_questionShotSaved = kwtest::SaveScreenPng(g_questionShot);
        SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
    });
    EXPECT_EQ(1, AutoSave_OfferRecovery());
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    EXPECT_TRUE(g_questionShotSaved) << g_questionShot;
    EXPECT_FALSE(Exists(dead)) << "answered No";
}
