// Tests of the project file lock between processes: another instance sees the open project's
// lock, the lock follows the project's file through opens and saves (on the file there after
// the writer's rename), and a save over a project another instance holds is refused and leaves
// the file alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/model/shell_services.h"
#include "app/shell/cmddispatch.h"
#include "app/shell/openlist.h"
#include "app/shell/tests/shellrig.h"
#include "platform/filelocks.h"

namespace {

using ProjectFileLocks = shelltest::RunningShell;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string MakeFile(const char* name, const char* text) {
    const std::string path = kwtest::MakeTempDir("filelock") + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// In a child process: whether a write lock on the whole file would conflict with one held by
// another open of it (only system calls after the fork).
bool OtherProcessSeesTheLock(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_len = kPlatformShareLockStart;  // the file's own bytes, not the handles' share modes
        const bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
        _exit(locked ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ProjectFileLock, AnotherProcessSeesTheOpenProjectLocked) {
    const std::string path = MakeFile("song.trd", "project");
    EXPECT_FALSE(OtherProcessSeesTheLock(path));
    App_TakeProjectFileLock(path.c_str());
    EXPECT_TRUE(OtherProcessSeesTheLock(path));
    EXPECT_FALSE(App_IsProjectFileLockedElsewhere(path.c_str()));  // this process's own lock
    App_ReleaseProjectFileLock();
    EXPECT_FALSE(OtherProcessSeesTheLock(path));
}

// Another instance holds the project: this one may open it but not save over it.
TEST_F(ProjectFileLocks, ASaveOverAProjectAnotherInstanceHoldsIsRefused) {
    const std::string path = MakeFile("shared.trd", "the other instance's project");
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    if (other == 0) {
        // The other instance: takes the lock, says so, holds it until told.
        const int fd = open(path.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &l) == 0 ? 1 : 0;
        if (write(locked[1], &ok, 1) != 1) _exit(2);
        char go = 0;
        if (read(release[0], &go, 1) != 1) _exit(3);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(locked[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_TRUE(App_IsProjectFileLockedElsewhere(path.c_str()));
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_NE(p, nullptr);
    // Taking the lock here does not take it from the other instance.
    App_TakeProjectFileLock(path.c_str());
    EXPECT_TRUE(App_IsProjectFileLockedElsewhere(path.c_str()));
    EXPECT_EQ(Save_SaveProjectFile(p, path.c_str(), FALSE, FALSE), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    BgOps_WaitUntilIdle();
    EXPECT_EQ(ReadBytes(path), "the other instance's project");
    // Once the other instance lets go, the save goes through.
    const char go = 1;
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_FALSE(App_IsProjectFileLockedElsewhere(path.c_str()));
    EXPECT_EQ(Save_SaveProjectFile(p, path.c_str(), FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(shelltest::PumpUntil([&] { return ReadBytes(path) != "the other instance's project"; }));
    for (int fd : {locked[0], locked[1], release[0], release[1]}) close(fd);
}

// The lock follows the project's own file: after each step another process finds the file the
// project now has locked and the one it had before free. Steps in order, each on the state the
// one before left.
TEST_F(ProjectFileLocks, TheLockFollowsTheProjectsFile) {
    namespace fs = std::filesystem;
    const std::string dir = kwtest::MakeTempDir("lockroad");
    const std::string song = dir + "/song.trd", other = dir + "/other.trd", archive = dir + "/song.trd-zip";
    const std::string broken = dir + "/broken.trd";
    std::ofstream(broken, std::ios::binary) << "not a project at all";
    // A file of the user's that happens to carry the writer's old temporary name.
    std::ofstream(other + ".tmp", std::ios::binary) << "the user's own notes";
    auto current = [] { return Project_GetCurrent(); };
    auto settle = [] {
        BgOps_WaitUntilIdle();
        shelltest::PumpUntil([] { return !BgOps_IsBusy(); });
    };
    auto changed = [&] { Undo_SetModified(current(), 1); };
    // The untitled start-up project becomes song.trd.
    ASSERT_EQ(Save_SaveProjectFile(current(), song.c_str(), FALSE, FALSE), S_OK);
    settle();
    ASSERT_EQ(Save_GetLastResult(), S_OK);
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string locked, free;
    } steps[] = {
        {"open", [&] { Undo_SetModified(current(), 0); OpenList_OpenFile(song.c_str()); }, song, ""},
        {"save", [&] { changed(); Cmd_SaveProject(context_); }, song, ""},
        {"save as", [&] { changed(); Save_SaveProject(current(), other.c_str(), FALSE, FALSE); }, other, song},
        {"failed save",
         [&] { changed(); Save_SaveProjectFile(current(), (dir + "/missing/x.trd").c_str(), FALSE, FALSE); }, other,
         ""},
        {"failed open of another file", [&] { Undo_SetModified(current(), 0); OpenList_OpenFile(broken.c_str()); },
         other, broken},
        {"archive save", [&] { Save_SaveProjectArchive(current(), archive.c_str(), -1, FALSE, FALSE); }, archive,
         other},
        {"archive open", [&] { Undo_SetModified(current(), 0); OpenList_OpenFile(archive.c_str()); }, archive, other},
        {"save of the archive's project", [&] { changed(); Cmd_SaveProject(context_); }, archive, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        shelltest::Boxes().clear();
        step.act();
        settle();
        EXPECT_TRUE(OtherProcessSeesTheLock(step.locked)) << step.locked;
        EXPECT_FALSE(App_IsProjectFileLockedElsewhere(step.locked.c_str()));
        if (!step.free.empty()) {
            EXPECT_FALSE(OtherProcessSeesTheLock(step.free)) << step.free;
        }
        ASSERT_NE(current(), nullptr);
        EXPECT_STREQ(Project_GetOwnFile(current()), step.locked.c_str());
        // No writer's temporary is left beside the files, and the user's file stays as it was.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_NE(entry.path().filename().string().front(), '~') << entry.path();
        EXPECT_EQ(ReadBytes(other + ".tmp"), "the user's own notes");
    }
}

}  // namespace
