// Instances of the program in processes of their own: two started at once run in turn with
// their own working folders and autosaves; one killed mid-way through an autosave is offered
// back at the next start, a live one never; a session's end keeps its work.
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
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/shell/autosave.h"
#include "app/shell/instance.h"
#include "app/shell/tests/autosaverig.h"
#include "app/shell/tests/shellrig.h"
#include "app/video/videocache.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/metric.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"

extern char** environ;

namespace {

// This process's environment for a child instance. The children end at their own pace, some of
// them killed; their leak check at exit, on a heavily loaded machine, has been seen to fail in the
// sanitizer itself, and what they leak is not what these tests look at.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    bool asan = false;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
        if (env.back().rfind("ASAN_OPTIONS=", 0) == 0) {
            env.back() += ":detect_leaks=0";
            asan = true;
        }
    }
    if (!asan) env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

}  // namespace

namespace {

using shelltest::Boxes;
using shelltest::PumpUntil;
using namespace autosavetest;

// ---- Instances started at once ------------------------------------------------------------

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
        std::vector<std::string> env = ChildEnvironment();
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

// ---- A crash and the next start -----------------------------------------------------------

namespace {

// Starts the program in a child process of this test (the test `AutoSaveCrashChild.Run` in the
// role given), sharing the temporary root; `args` are the program's arguments after its name.
pid_t SpawnRole(const std::string& dir, const char* role, const std::vector<std::string>& args = {}) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env = ChildEnvironment();
    env.push_back("KW_CRASH_DIR=" + dir);
    env.push_back(std::string("KW_CRASH_ROLE=") + role);
    std::string joined;
    for (const std::string& a : args) joined += a + "\n";
    env.push_back("KW_CRASH_ARGS=" + joined);
    env.push_back("KW_TEST_SHARE_RUNTIME_DIR=1");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=AutoSaveCrashChild.Run", self = exe;
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

bool ExitedCleanly(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a child reported: "key value" lines.
std::map<std::string, std::string> Report(const std::string& path) {
    std::map<std::string, std::string> seen;
    std::istringstream in(ReadAll(path));
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) seen[line.substr(0, space)] = line.substr(space + 1);
    }
    return seen;
}

std::string Text(const Events& events) {
    std::string text;
    for (const auto& [start, length] : events) text += std::to_string(start) + "+" + std::to_string(length) + ";";
    return text;
}

// A thumbnail read that crashes: the store reaches the hardware unchecked by any sanitizer.
volatile uintptr_t g_instancesBadAddress = 0x10;
__attribute__((noinline, no_sanitize("address", "undefined", "thread"))) LONG InstancesCrashingThumbRead(
    void*, DWORD, LONG, BITMAPINFOHEADER*, BYTE*, LONG) {
    *reinterpret_cast<volatile int*>(g_instancesBadAddress) = 1;
    return 1;
}

constexpr char kRecoveryQuestion[] = "Your last session wasn't completed properly.";

int RecoveryBoxes() {
    return static_cast<int>(std::count_if(Boxes().begin(), Boxes().end(), [](const std::string& b) {
        return b.find(kRecoveryQuestion) != std::string::npos;
    }));
}

}  // namespace

// One start of the program in a role of the crash test below; what it saw goes to
// "<role>.txt" in the test's folder.
TEST(AutoSaveCrashChild, Run) {
    const char* dirText = std::getenv("KW_CRASH_DIR");
    const char* roleText = std::getenv("KW_CRASH_ROLE");
    if (!dirText || !roleText) GTEST_SKIP() << "started by the crash test only";
    const std::string dir = dirText, role = roleText;
    std::vector<std::string> args = {"trel40", "/NOLOGO"};
    std::istringstream named(std::getenv("KW_CRASH_ARGS") ? std::getenv("KW_CRASH_ARGS") : "");
    for (std::string a; std::getline(named, a);)
        if (!a.empty()) args.push_back(a);
    std::ofstream out(dir + "/" + role + ".txt");
    Boxes().clear();
    // The recovery question is answered Yes by the start that restores, No by any other (which
    // would then delete the leftover the test looks for).
    App_SetMsgBoxHook(role == "two" ? [](void*, HWND, const char* text, const char*, unsigned) {
        Boxes().emplace_back(text);
        return IDYES;
    } : [](void*, HWND, const char* text, const char*, unsigned) {
        Boxes().emplace_back(text);
        return IDNO;
    }, nullptr);
    App_SetArguments(args);
    App_BeginStartup();
    HWND frame = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
    App_EndStartup();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    out << "folder " << App_GetTempFolder() << "\n";
    out << "offered " << RecoveryBoxes() << "\n";
    tKWPROJECT* p = Project_GetCurrent();
    auto idle = [] {
        App_IdleTick(nullptr);
        return PumpUntil([] { return !BgOps_IsBusy(); });
    };
    if (role == "one" || role == "end" || role == "cachefault") {
        // setting 10404: autosave every 2000 ms; the user is at the frame.
        Prefs_Get()->msAutoSaveInterval = 2000;
        g_app.flags |= kAppFrameActive;
        tKWTRACK* t = nullptr;
        ASSERT_EQ(S_OK, Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "T0"));
        ASSERT_EQ(S_OK, Save_SaveProject(p, (dir + "/song.trd").c_str(), FALSE, FALSE));
        ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(S_OK, Save_GetLastResult());
        Undo_SetModified(p, 1);
        ASSERT_TRUE(idle());
        ASSERT_EQ(S_OK, Event_Create(nullptr, p, t, 0, Q, 0, FALSE));
        Undo_SetModified(p, 1);
        out << "autosave " << AutoSave_GetOwnPath() << "\n";
        if (role == "cachefault") {
            // A thumbnail read crashes on the "VideoCache" thread; the loop ends by itself.
            VideoCacheClient* c = nullptr;
            ASSERT_EQ(S_OK, VideoCache_CreateClient(&c, 12));
            const SIZE size{16, 12};
            VideoCache_SetThumbnailSize(c, &size);
            VideoCache_SetCallbacks(c, InstancesCrashingThumbRead, nullptr, nullptr, nullptr, 1, 200);
            ASSERT_EQ(S_OK, VideoCache_AddWanted(c, 3, 0, 1, 3));
            ASSERT_EQ(S_OK, VideoCache_CommitWanted(c));
            out.flush();
            const int code = App_RunMessageLoop();
            out << "faulted " << VideoCache_HasFaulted() << "\n";
            out << "loop " << code << "\n";
            out << "boxes " << Boxes().size() << "\n";
            out.flush();
            App_Shutdown(GetModuleHandleA(nullptr), code);
            App_ReleaseInstanceLock();
            return;
        }
        if (role == "end") {
            // The session ends before the interval: the work goes into the autosave at once.
            out.flush();
            PostMessageA(frame, kWmEndSession, TRUE, 0);
            App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
            App_ReleaseInstanceLock();
            out << "boxes " << Boxes().size() << "\n";
            return;
        }
        ASSERT_TRUE(idle());
        out << "early " << Text(EventsIn(AutoSave_GetOwnPath())) << "\n";
        kwplat::ClockAdvanceForTest(2500);
        ASSERT_TRUE(idle());
        out << "due " << Text(EventsIn(AutoSave_GetOwnPath())) << "\n";
        // A second event whose autosave is killed mid-write.
        ASSERT_EQ(S_OK, Event_Create(nullptr, p, t, Q, Q, 0, FALSE));
        Undo_SetModified(p, 1);
        PlatformFiles_SetWriteHold(".autosave.trd.tmp", 64);
        kwplat::ClockAdvanceForTest(2500);
        out.flush();
        std::ofstream(dir + "/one.ready");
        // The test kills this instance once the held writer has put its first bytes down (the
        // frame's painting, which waits for the project while the writer reads it, may keep
        // the tick from returning first).
        App_IdleTick(nullptr);
        for (int i = 0; i < 12000; ++i) {
            kwtest::PumpMessages();
            Sleep(10);
        }
        FAIL() << "not killed";
    }
    if (role == "two") {
        out << "tracks " << Project_GetTrackCount(p) << "\n";
        if (Project_GetTrackCount(p) > 0) out << "events " << Text(EventsIn(p->fileName)) << "\n";
        out << "untitled " << p->untitled << "\n";
        out << "modified " << Project_IsModified(p) << "\n";
        if (Project_GetTrackCount(p) > 0) {
            tKWTRACK* t = Project_GetTrack(p, 0);
            Events events;
            for (LONG i = 0; i < Track_GetEventCount(t); ++i)
                events.emplace_back(Track_GetEvent(t, i)->start, Track_GetEvent(t, i)->length);
            out << "restored " << Text(events) << "\n";
        }
        static std::string proposed;
        Save_SetSaveAsDialog([](char* name, int, LONG*, LONG*) -> HRESULT {
            proposed = name;
            return KWERR_CANCELLED;
        });
        Save_SaveProject(p, nullptr, FALSE, FALSE);
        out << "proposed " << proposed << "\n";
    }
    out.flush();
    Undo_SetModified(Project_GetCurrent(), 0);
    PostMessageA(frame, WM_COMMAND, kCmdIdExit, 0);
    App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
    App_ReleaseInstanceLock();
}

// Instance 1 autosaves on the interval and is killed mid-way through a later autosave; a second
// instance started meanwhile is not offered the live one's file and leaves its working folder;
// a start with a file argument leaves the leftover alone; the next start without arguments
// offers it, and Yes brings back the last complete autosave, untitled, Save proposing the
// original file. A session's end keeps its work the same way.
TEST(AutoSaveCrash, AKilledInstanceIsOfferedBackAtTheNextStartAndALiveOneNever) {
    const std::string dir = kwtest::MakeTempDir("crash");
    const pid_t one = SpawnRole(dir, "one");
    ASSERT_GT(one, 0);
    // Instance 1 waits to be killed: a failure on the way must not leave it running.
    struct Killer {
        pid_t pid;
        ~Killer() {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } killer{one};
    ASSERT_TRUE(WaitForFile(dir + "/one.ready")) << "instance 1 did not get to its held autosave";
    auto first = Report(dir + "/one.txt");
    const std::string autosave = first["autosave"], folder = first["folder"];
    ASSERT_FALSE(autosave.empty());
    EXPECT_EQ("0", first["offered"]);
    EXPECT_EQ("", first["early"]) << "not due before the interval";
    EXPECT_EQ("0+24576;", first["due"]);
    // The held writer has put part of the next autosave beside the complete one.
    std::string partial;
    for (int i = 0; i < 3000; ++i) {
        partial = WriterTemp(autosave);
        std::error_code ec;
        if (!partial.empty() && std::filesystem::file_size(partial, ec) >= 64) break;
        Sleep(10);
    }
    ASSERT_FALSE(partial.empty());

    const pid_t live = SpawnRole(dir, "live");
    ASSERT_TRUE(ExitedCleanly(live));
    EXPECT_EQ("0", Report(dir + "/live.txt")["offered"]) << "the live instance's autosave";
    EXPECT_TRUE(Exists(folder)) << "the other instance's exit took instance 1's working folder";
    EXPECT_NE(folder, Report(dir + "/live.txt")["folder"]);

    kill(one, SIGKILL);
    waitpid(one, nullptr, 0);
    killer.pid = 0;
    ASSERT_TRUE(Exists(autosave));

    std::filesystem::copy_file(dir + "/song.trd", dir + "/other.trd");
    const pid_t withFile = SpawnRole(dir, "file", {dir + "/other.trd"});
    ASSERT_TRUE(ExitedCleanly(withFile));
    EXPECT_EQ("0", Report(dir + "/file.txt")["offered"]);
    EXPECT_TRUE(Exists(autosave)) << "a start with a file argument keeps the leftover";
    EXPECT_TRUE(Exists(folder)) << "a leftover's working folder stays with it";

    const pid_t two = SpawnRole(dir, "two");
    ASSERT_TRUE(ExitedCleanly(two));
    auto second = Report(dir + "/two.txt");
    EXPECT_EQ("1", second["offered"]);
    EXPECT_EQ("1", second["tracks"]);
    EXPECT_EQ("0+24576;", second["restored"]) << "the last complete autosave, not the one cut short";
    EXPECT_EQ("1", second["untitled"]);
    EXPECT_EQ("1", second["modified"]);
    EXPECT_EQ(dir + "/song.trd", second["proposed"]);
    EXPECT_FALSE(Exists(autosave)) << "the leftover goes once its copy is open";
    EXPECT_FALSE(Exists(autosave + "-bak")) << "and its backup with it";
    EXPECT_EQ(WriterTemp(autosave), "") << "and the write the kill cut short";

    // The session ends: no question, the work kept in an autosave with the working folder.
    std::filesystem::remove(dir + "/song.trd");
    const pid_t end = SpawnRole(dir, "end");
    ASSERT_TRUE(ExitedCleanly(end));
    auto ended = Report(dir + "/end.txt");
    EXPECT_EQ("0", ended["boxes"]);
    ASSERT_FALSE(ended["autosave"].empty());
    EXPECT_EQ(Events({{0, Q}}), EventsIn(ended["autosave"]));
    EXPECT_TRUE(Exists(ended["folder"]));
    for (const char* extra : {"", "-bak", "-path", "-lock"}) std::filesystem::remove(ended["autosave"] + extra);
    std::filesystem::remove_all(ended["folder"]);
}

// A crash inside a thumbnail read on the "VideoCache" thread takes the program's way out: the
// unsaved work goes into an autosave the next start offers and the program ends as at the
// session's end, never with the exit code of a handled crash.
TEST(AutoSaveCrash, AFaultInAThumbnailReadKeepsTheWorkAndEndsTheProgramNormally) {
    const std::string dir = kwtest::MakeTempDir("cachefault");
    const pid_t child = SpawnRole(dir, "cachefault");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "99 is the handled crash's way out";
    auto seen = Report(dir + "/cachefault.txt");
    EXPECT_EQ("1", seen["faulted"]);
    EXPECT_EQ("0", seen["loop"]);
    EXPECT_EQ("0", seen["boxes"]);
    ASSERT_FALSE(seen["autosave"].empty());
    EXPECT_EQ(Events({{0, Q}}), EventsIn(seen["autosave"]));
    for (const char* extra : {"", "-bak", "-path", "-lock"}) std::filesystem::remove(seen["autosave"] + extra);
    if (!seen["folder"].empty()) std::filesystem::remove_all(seen["folder"]);
}
