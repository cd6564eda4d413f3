// Named mutexes across processes: the test runs itself again as a second process that takes
// the mutex, and checks that this process cannot take it until the other lets it go or ends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/handle.h"
#include "platform/sync.h"

namespace {

constexpr const char* kName = "Vantorel Test Guard/with:odd chars";

// The second process: "hold <ms>" takes the mutex, writes one byte to the pipe it was given, holds the
// mutex for that long and releases it; "die" takes it and ends without releasing.
TEST(NamedMutexChild, Hold) {
    const char* role = getenv("KW_MUTEX_CHILD");
    if (!role) GTEST_SKIP() << "run by NamedMutex tests";
    HANDLE m = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
    const int ready = atoi(getenv("KW_MUTEX_READY_FD"));
    ASSERT_EQ(write(ready, "x", 1), 1);
    if (std::string(role) == "die") _exit(0);
    Sleep(static_cast<DWORD>(atoi(role)));
    ReleaseMutex(m);
    CloseHandle(m);
}

// Starts the second process; returns its id once it holds the mutex.
pid_t StartHolder(const char* role) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        setenv("KW_MUTEX_READY_FD", std::to_string(fds[1]).c_str(), 1);
        setenv("KW_MUTEX_CHILD", role, 1);
        setenv("KW_TEST_SHARE_RUNTIME_DIR", "1", 1);  // the lock files live there
        execl("/proc/self/exe", "namedmutex", "--gtest_filter=NamedMutexChild.Hold", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char c = 0;
    const bool held = read(fds[0], &c, 1) == 1;
    close(fds[0]);
    return held ? pid : -1;
}

TEST(NamedMutex, HeldByAnotherProcess) {
    HANDLE m = CreateMutexA(nullptr, FALSE, kName);
    ASSERT_NE(m, nullptr);
    const pid_t holder = StartHolder("400");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(WaitForSingleObject(m, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    // Freed by the other process: the wait ends without anyone here signalling.
    EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_OBJECT_0);
    // Recursive here, and held against a new holder until released.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A holder that ends without releasing lets the mutex go with it.
    const pid_t dying = StartHolder("die");
    ASSERT_GT(dying, 0);
    waitpid(dying, &status, 0);
    EXPECT_EQ(WaitForSingleObject(m, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutex, UnnamedAndLocalWaitsAreUnchanged) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
    // Two handles of one name in this process are one mutex.
    HANDLE a = CreateMutexA(nullptr, TRUE, kName);
    HANDLE b = CreateMutexA(nullptr, FALSE, kName);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // same owner thread
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_TRUE(ReleaseMutex(a));
    CloseHandle(a);
    CloseHandle(b);
}

}  // namespace
