// Tests of the project file lock between processes: another instance sees the open project's
// lock, and a save over a project another instance holds is refused and leaves the file alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/model/shell_services.h"
#include "app/shell/tests/shellrig.h"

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

}  // namespace
