// Crash recovery with a real process killed. A child run of this test program starts the
// program, makes a project (one saved as an archive, or an untitled one with a take in its
// working folder), renders it to a WAV file, lets the autosave write it and is killed with
// SIGKILL. The next start, here, offers the restore and the restored project renders the same
// sound; saved by the user, it keeps its take after this run's exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/apputil.h"
#include "app/shell/autosave.h"
#include "app/shell/renderas.h"
#include "app/shell/renderdlg.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/mmvirtual.h"
#include "testing/testenv.h"
#include "testing/tools.h"

extern char** environ;

namespace {

constexpr LONGLONG kQuarterNote = 24576;
constexpr const char* kStageVar = "KW_CRASH_STAGE";
constexpr const char* kDirVar = "KW_CRASH_DIR";
// What the test program's start gives each run of its own; the child takes the parent's, so
// that both runs share one temporary root.
constexpr const char* kShared[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "TMPDIR", "XDG_RUNTIME_DIR"};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The samples of a WAV file as sox reads them (headers and metadata aside).
std::string Samples(const std::string& wav) {
    const std::string raw = wav + ".raw";
    if (!kwtest::RunTool("sox " + kwtest::Quote(wav) + " -t s16 " + kwtest::Quote(raw))) return "";
    return ReadFile(raw);
}

class CrashRecovery : public shelltest::RunningShell {
protected:
    virtual const char* Stage() const = 0;
    static bool IsChild() { return std::getenv(kStageVar) != nullptr; }

    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        if (IsChild()) {
            dir_ = std::getenv(kDirVar);
            for (const char* name : kShared) {
                const std::string kept = std::string("KW_PARENT_") + name;
                if (const char* value = std::getenv(kept.c_str())) setenv(name, value, 1);
            }
        } else {
            dir_ = kwtest::MakeTempDir(std::string("crash-") + Stage());
            ASSERT_TRUE(kwtest::SoxMake(dir_ + "/loop.wav", "-n -r 44100 -c 2 -b 16", "synth 1 sine 330 gain -6"));
            ASSERT_NO_FATAL_FAILURE(RunChildUntilKilled());
        }
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    }
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }

    // Runs this test again in a child process in its stage, which ends by killing itself.
    void RunChildUntilKilled() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kStageVar) + "=" + Stage());
        env.push_back(std::string(kDirVar) + "=" + dir_);
        for (const char* name : kShared)
            if (const char* value = std::getenv(name)) env.push_back(std::string("KW_PARENT_") + name + "=" + value);
        std::vector<char*> envp, argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string log = dir_ + "/child.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child run was not killed as planned; its output:\n"
            << ReadFile(log);
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/before.wav"));
    }

    // The child's end: an autosave of the changed project, then the kill.
    [[noreturn]] void AutosaveAndDie(tKWPROJECT* p) {
        Undo_SetModified(p, 1);
        Prefs_Get()->msAutoSaveInterval = 1;
        SetActiveWindow(g_app.frame);  // the user comes to the frame
        Sleep(5);
        App_IdleTick(nullptr);
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
        if (!std::filesystem::exists(AutoSave_GetOwnPath())) {
            std::fprintf(stderr, "no autosave was written\n");
            std::_Exit(3);
        }
        kill(getpid(), SIGKILL);
        for (;;) pause();
    }

    tKWTRACK* AddTrack(tKWPROJECT* p, const std::string& file) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "Take"), S_OK);
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, file.c_str(), &media, 0, nullptr), S_OK);
        EXPECT_EQ(Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_ONESHOT, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        for (LONGLONG at : {LONGLONG{0}, 3 * kQuarterNote}) EXPECT_EQ(Event_Create(nullptr, p, t, at, 2 * kQuarterNote, 0, FALSE), S_OK);
        Project_UpdateLength(p, TRUE);
        return t;
    }

    // The project through the WAV type's first template into `name` in the test folder.
    void Render(tKWPROJECT* p, const std::string& name) {
        IKwFileIOManager* m = Media_GetFileIOManager();
        ASSERT_NE(m, nullptr);
        IKwRenderFileClass* writer = nullptr;
        ASSERT_EQ(m->FindRendererByExtension(&writer, u"wav"), S_OK);
        ASSERT_EQ(writer->SelectBuiltinTemplate(0), S_OK);
        RenderSetup s{};
        std::snprintf(s.path, sizeof s.path, "%s/%s", dir_.c_str(), name.c_str());
        ASSERT_EQ(Render_GetOutputFormat(p, &s), S_OK);
        tKWFIOFORMAT* record = nullptr;
        ASSERT_EQ(writer->GetFormat(&record), S_OK);
        if (record && record->audio) s.format = record->audio->wfx;
        s.format.cbSize = 0;
        if (record) writer->FreeFormat(record);
        s.renderer = writer;
        s.audio = TRUE;
        s.streams = 1;
        ASSERT_EQ(Render_Start(p, &s), S_OK);
        RenderSetup_Clear(&s);
        BgOps_WaitUntilIdle();
        ASSERT_TRUE(std::filesystem::exists(s.path));
    }

    // This run's side: the start offered the restore; what the restored project plays.
    void CheckRestored(std::string* media) {
        bool asked = false;
        for (const std::string& box : shelltest::Boxes())
            asked = asked || box.find("Would you like to restore from the last Autosaved project?") != std::string::npos;
        ASSERT_TRUE(asked) << "the start did not offer the restore";
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_GE(Project_GetTrackCount(p), 1);
        tKWTRACK* t = Project_GetTrack(p, 0);
        ASSERT_TRUE(t->media);
        EXPECT_FALSE(t->media->flags & KWMEDIA_OFFLINE) << "the restored project finds its media";
        *media = t->media->fileName;
        ASSERT_NO_FATAL_FAILURE(Render(p, "after.wav"));
        const std::string before = Samples(dir_ + "/before.wav"), after = Samples(dir_ + "/after.wav");
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(before == after) << "the restored project does not sound as the project did before the crash";
    }

    std::string dir_;
};

class ArchiveCrash : public CrashRecovery {
protected:
    const char* Stage() const override { return "archive"; }
};

class UntitledCrash : public CrashRecovery {
protected:
    const char* Stage() const override { return "untitled"; }
};

// A project saved as an archive plays the copies of its media the archive's save made; one
// more event after the save, then the crash.
TEST_F(ArchiveCrash, TheRestoredProjectPlaysTheArchivesMediaAsBefore) {
    if (IsChild()) {
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        tKWTRACK* t = AddTrack(p, dir_ + "/loop.wav");
        ASSERT_EQ(Save_SaveProjectArchive(p, (dir_ + "/song.trd-zip").c_str(), -1, FALSE, FALSE), S_OK);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(Save_GetLastResult(), S_OK);
        ASSERT_EQ(Event_Create(nullptr, p, t, 6 * kQuarterNote, kQuarterNote, 0, FALSE), S_OK);
        Project_UpdateLength(p, TRUE);
        ASSERT_NO_FATAL_FAILURE(Render(p, "before.wav"));
        AutosaveAndDie(p);
    }
    std::string media;
    ASSERT_NO_FATAL_FAILURE(CheckRestored(&media));
    EXPECT_NE(media, dir_ + "/loop.wav") << "the archive's project plays its own copy";
}

// An untitled project whose take lies in the crashed run's working folder.
TEST_F(UntitledCrash, TheRestoredProjectPlaysItsTakeAndKeepsItAfterTheExit) {
    if (IsChild()) {
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        const std::string take = std::string(App_GetTempFolder()) + "Record Take 1.wav";
        ASSERT_TRUE(std::filesystem::copy_file(dir_ + "/loop.wav", take));
        AddTrack(p, take);
        ASSERT_NO_FATAL_FAILURE(Render(p, "before.wav"));
        AutosaveAndDie(p);
    }
    std::string media;
    ASSERT_NO_FATAL_FAILURE(CheckRestored(&media));
    EXPECT_NE(media.find("Record Take 1.wav"), std::string::npos) << media;
    // The user saves the restored work and quits: the saved project keeps its take.
    tKWPROJECT* p = Project_GetCurrent();
    const std::string saved = dir_ + "/Rescued.trd";
    ASSERT_EQ(Save_SaveProjectFile(p, saved.c_str(), FALSE, FALSE), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    ASSERT_EQ(Save_GetLastResult(), S_OK);
    const std::string kept = Project_GetTrack(p, 0)->media->fileName;
    Exit();
    EXPECT_TRUE(std::filesystem::exists(kept)) << "the exit deleted the take the saved project plays: " << kept;
}

}  // namespace
