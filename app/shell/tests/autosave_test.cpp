// Autosave from the idle tick, its recovery at the next start, and instances started at once:
// each runs, their start-ups take turns, and each keeps its own working folder and autosave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/temproot.h"
#include "app/project/document/current.h"
#include "app/project/media/bgops.h"
#include "app/project/model/project.h"
#include "app/shell/autosave.h"
#include "app/shell/instance.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/foundation/metric.h"
#include "platform/clock.h"
#include "platform/dialog.h"

extern char** environ;

namespace {

using shelltest::Boxes;
using shelltest::PumpUntil;


std::string OwnAutosave(DWORD pid = static_cast<DWORD>(getpid())) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x.autosave.trd", pid);
    return std::string(App_GetTempRoot()) + name;
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

class AutoSave : public shelltest::RunningShell {
protected:
    void SetUp() override {
        RunningShell::SetUp();
        Prefs_Get()->msAutoSaveInterval = 1;
        // The headless screen activates nothing by itself: the user is at the frame.
        g_app.flags |= kAppFrameActive;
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

// The tick's other work: the soft-synth page's meters while it is open; the MIDI monitor's
// meters only while MIDI input is monitored (never in this rig, which monitors nothing).
TEST_F(AutoSave, TheTickRunsTheSynthPagesTimerOnlyWhileItIsOpen) {
    auto calls = [](const char* name) {
        return std::count(StandIns_Trace().begin(), StandIns_Trace().end(), std::string(name));
    };
    StandIns_Trace().clear();
    App_IdleTick(nullptr);
    EXPECT_EQ(calls("SynthProps_OnTimer"), 0);
    StandIns_SetOpen(1u << 8);
    App_IdleTick(nullptr);
    EXPECT_EQ(calls("SynthProps_OnTimer"), 1);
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
    g_app.flags &= ~kAppFrameActive;
    EXPECT_FALSE(AutoSave_IsDue());
    g_app.flags |= kAppFrameActive | kAppHistoryJob;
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
    const std::string dead = OwnAutosave(0x7ffffff0);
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
    EXPECT_STREQ(Project_GetFileName(Project_GetCurrent()),
                 (std::string(App_GetTempRoot()) + "00000001.restored.trd").c_str())
        << "the leftover went only once its copy was open";
    EXPECT_FALSE(Exists(dead));
    EXPECT_TRUE(Exists(std::string(App_GetTempRoot()) + "00000001.restored.trd"));
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
}

// ---- Instances started at once ------------------------------------------------------------

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

LONGLONG Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits (up to 60 s) for a file that the other instance writes.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        kwtest::PumpMessages();
        if (Exists(path)) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

// One instance, started by the test below: starts as the program does (start-ups in turn),
// autosaves, then, while the other instance runs, checks that it sees it and is not offered
// its autosave. What it saw goes to its result file.
TEST(AutoSaveInstanceChild, Run) {
    const char* dirText = std::getenv("KW_INSTANCE_DIR");
    const char* nameText = std::getenv("KW_INSTANCE_NAME");
    if (!dirText || !nameText) GTEST_SKIP() << "started by the instance test only";
    const std::string dir = dirText, name = nameText, other = name == "a" ? "b" : "a";
    // Both instances share one temporary folder, as the program's instances do.
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    std::ofstream out(dir + "/" + name + ".txt");
    Boxes().clear();
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    App_SetArguments({"trel40", "/NOLOGO"});
    App_BeginStartup();
    out << "begin " << Now() << "\n";
    HWND frame = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    out << "end " << Now() << "\n";
    App_EndStartup();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
    out << "folder " << Project_GetCurrent()->tempFolder << "\n";
    Prefs_Get()->msAutoSaveInterval = 1;
    g_app.flags |= kAppFrameActive;
    Undo_SetModified(Project_GetCurrent(), 1);
    Sleep(5);
    App_IdleTick(nullptr);
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    out << "autosave " << (Exists(OwnAutosave()) ? OwnAutosave() : std::string("none")) << "\n";
    out.flush();
    std::ofstream(dir + "/" + name + ".ready");
    ASSERT_TRUE(WaitForFile(dir + "/" + other + ".ready"));

    tKWLIST* list = nullptr;
    ASSERT_EQ(S_OK, AutoSave_ListInstances(&list));
    // The listed processes of this program: the other instance among them.
    for (LONG i = 0; i < list->nItems; ++i) out << "instance " << reinterpret_cast<const DWORD*>(list->pItems)[i] << "\n";
    KwList_Destroy(list);
    // Its own file out of the way, the only autosave left is the running other's.
    AutoSave_DeleteOwn();
    const size_t boxes = Boxes().size();
    out << "offer " << AutoSave_OfferRecovery() << " boxes " << Boxes().size() - boxes << "\n";
    out.flush();
    std::ofstream(dir + "/" + name + ".done");
    ASSERT_TRUE(WaitForFile(dir + "/" + other + ".done"));
    Undo_SetModified(Project_GetCurrent(), 0);
    PostMessageA(frame, WM_COMMAND, kCmdIdExit, 0);
    App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
    App_ReleaseInstanceLock();
}

TEST(AutoSaveInstances, TwoStartedAtOnceBothRunInTurnWithTheirOwnFolderAndAutosave) {
    const std::string dir = kwtest::MakeTempDir("instances");
    std::filesystem::create_directories(dir + "/tmp");
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<pid_t> pids;
    for (const char* name : {"a", "b"}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("KW_INSTANCE_DIR=" + dir);
        env.push_back(std::string("KW_INSTANCE_NAME=") + name);
        // Both share this process's runtime folder (the start-up locks) and temporary folder.
        env.push_back("KW_TEST_SHARE_RUNTIME_DIR=1");
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=AutoSaveInstanceChild.Run";
        std::string self = exe;
        char* argv[] = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(0, posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()));
        posix_spawn_file_actions_destroy(&actions);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    struct Seen {
        LONGLONG begin = 0, end = 0;
        std::string folder, autosave;
        std::vector<DWORD> instances;
        int offer = -1, boxes = -1;
    } seen[2];
    for (int i = 0; i < 2; ++i) {
        std::istringstream in(ReadAll(dir + "/" + (i ? "b" : "a") + ".txt"));
        std::string key;
        while (in >> key) {
            if (key == "begin") in >> seen[i].begin;
            else if (key == "end") in >> seen[i].end;
            else if (key == "folder") std::getline(in >> std::ws, seen[i].folder);  // names hold spaces
            else if (key == "autosave") in >> seen[i].autosave;
            else if (key == "instance") in >> seen[i].instances.emplace_back();
            else if (key == "offer") in >> seen[i].offer >> key >> seen[i].boxes;
        }
        EXPECT_GT(seen[i].end, seen[i].begin) << i;
        EXPECT_FALSE(seen[i].folder.empty()) << i;
        EXPECT_NE(seen[i].autosave, "none") << i;
        for (pid_t pid : pids)
            EXPECT_NE(std::find(seen[i].instances.begin(), seen[i].instances.end(), static_cast<DWORD>(pid)),
                      seen[i].instances.end()) << i << " sees " << pid;
        EXPECT_EQ(1, seen[i].offer) << i << ": nothing restored";
        EXPECT_EQ(0, seen[i].boxes) << i << ": the running other's autosave is not offered";
    }
    // One start-up ran after the other.
    EXPECT_TRUE(seen[0].end <= seen[1].begin || seen[1].end <= seen[0].begin)
        << seen[0].begin << "-" << seen[0].end << " " << seen[1].begin << "-" << seen[1].end;
    EXPECT_NE(seen[0].folder, seen[1].folder);
    EXPECT_NE(seen[0].autosave, seen[1].autosave);
    // A normal exit leaves neither autosave behind.
    EXPECT_FALSE(Exists(seen[0].autosave));
    EXPECT_FALSE(Exists(seen[1].autosave));
}
