// The process list: tool-help snapshots list the running processes with their parents and
// program names, and a process's program module gives its full path.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/tlhelp.h"

namespace {

std::string RealPath(const char* path) {
    char out[PATH_MAX];
    return realpath(path, out) ? out : "";
}

// Finds a process in a fresh snapshot; false when it is not listed.
bool Listed(DWORD pid, PROCESSENTRY32* found) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    bool listed = false;
    for (BOOL more = Process32First(snap, &e); more && !listed; more = Process32Next(snap, &e))
        if (e.th32ProcessID == pid) {
            *found = e;
            listed = true;
        }
    if (!listed) {
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    }
    CloseHandle(snap);
    return listed;
}

std::string ProgramOf(DWORD pid, DWORD* error) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return {};
    }
    MODULEENTRY32 m{};
    m.dwSize = sizeof m;
    std::string path;
    if (Module32First(snap, &m)) path = m.szExePath;
    EXPECT_FALSE(Module32Next(snap, &m));  // the program is the one module listed
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    CloseHandle(snap);
    *error = 0;
    return path;
}

TEST(ProcessList, RunningProcessesWithTheirProgramsAndParents) {
    const std::string sleepPath = RealPath("/bin/sleep");
    ASSERT_FALSE(sleepPath.empty());
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // The child shows its program once exec has run.
    PROCESSENTRY32 e{};
    DWORD error = 0;
    for (int i = 0; i < 500 && ProgramOf(static_cast<DWORD>(child), &error) != sleepPath; ++i) usleep(2000);

    ASSERT_TRUE(Listed(GetCurrentProcessId(), &e));
    const std::string self = RealPath("/proc/self/exe");
    EXPECT_EQ(std::string(e.szExeFile), self.substr(self.find_last_of('/') + 1));
    EXPECT_EQ(e.th32ParentProcessID, static_cast<DWORD>(getppid()));
    EXPECT_GE(e.cntThreads, 1u);
    EXPECT_EQ(ProgramOf(0, &error), self);

    ASSERT_TRUE(Listed(static_cast<DWORD>(child), &e));
    EXPECT_STREQ(e.szExeFile, "sleep");
    EXPECT_EQ(e.th32ParentProcessID, GetCurrentProcessId());
    EXPECT_EQ(ProgramOf(static_cast<DWORD>(child), &error), sleepPath);

    // Gone: no longer listed, and its program cannot be asked for.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(Listed(static_cast<DWORD>(child), &e));
    EXPECT_EQ(ProgramOf(static_cast<DWORD>(child), &error), "");
    EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

TEST(ProcessList, EntriesOfTheWrongSizeOrKindAreRefused) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snap, INVALID_HANDLE_VALUE);
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e - 1;
    EXPECT_FALSE(Process32First(snap, &e));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    MODULEENTRY32 m{};
    m.dwSize = sizeof m;
    EXPECT_FALSE(Module32First(snap, &m));  // a process list holds no modules
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(snap);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    e.dwSize = sizeof e;
    EXPECT_FALSE(Process32First(event, &e));  // no snapshot
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
    EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

}  // namespace
