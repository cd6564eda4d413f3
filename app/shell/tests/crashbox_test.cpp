// The program's crash box over the kernel's crash handler, seen from outside: a child process
// starts the shell, faults, and the parent reads what it showed, left and how it ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "testing/testenv.h"

extern char** environ;

namespace {

std::string g_boxFile;

bool g_boxNeverEnds = false;

int WriteBox(void*, HWND, const char* text, const char*, unsigned) {
    // The process that shows the box, and the one that started it, are part of what it shows.
    std::ofstream(g_boxFile, std::ios::app) << "pid " << getpid() << " parent " << getppid() << "\n" << text << "\n";
    // A box that cannot be drawn (its heap locked by the fault) never ends.
    while (g_boxNeverEnds) pause();
    return IDOK;
}

void WriteTo(uintptr_t address) {
    *reinterpret_cast<volatile int*>(address) = 1;
}

HRESULT FaultingWork(BackgroundJob*, LONG phase) {
    if (phase == 0) WriteTo(0x40);
    return S_OK;
}

// A window of the frame whose end fails, as the windows' teardown did at Exit.
bool g_abortAtDestroy = false;
LRESULT CALLBACK FailingAtDestroyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        if (g_abortAtDestroy) abort();  // as the C library ends a process whose heap it found corrupt
        WriteTo(0x20);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

// The box side: the process a failing child starts to show its box.
TEST(CrashBoxChild, Box) {
    if (!App_IsCrashBoxProcess()) GTEST_SKIP() << "started by a failing child only";
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child the test gave up on takes its box along
    g_boxFile = std::getenv("KW_CRASHBOX_FILE");
    App_SetMsgBoxHook(WriteBox, nullptr);
    _exit(App_RunCrashBox(0));
}

// The child side: runs only when started by the tests below.
TEST(CrashBoxChild, Run) {
    const char* mode = std::getenv("KW_CRASHBOX_CHILD");
    if (!mode || App_IsCrashBoxProcess()) GTEST_SKIP() << "started by the crash box tests only";
    const std::string m = mode;
    g_boxFile = std::getenv("KW_CRASHBOX_FILE");
    if (m == "pass-on") {
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(S_OK, KwMetric_Open(&settings, "TREL", kAppVersion, nullptr));
        KwSetMetric(settings, kSetPassOnExceptions, 1);
        KwMetric_Close(settings);
    }
    App_SetMsgBoxHook(WriteBox, nullptr);
    App_SetArguments({"trel40", "/NOLOGO"});
    ASSERT_NE(nullptr, App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL));
    App_SetCrashBoxCommand({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=CrashBoxChild.Box"});
    if (m == "teardown" || m == "teardown-abort") {
        g_boxNeverEnds = true;
        g_abortAtDestroy = m == "teardown-abort";
        WNDCLASSA wc{};
        wc.lpfnWndProc = FailingAtDestroyProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "CrashBoxTest.FailsAtDestroy";
        ASSERT_TRUE(RegisterClassA(&wc));
        ASSERT_NE(nullptr, CreateWindowExA(0, wc.lpszClassName, "", WS_CHILD, 0, 0, 10, 10, g_app.frame, nullptr,
                                           wc.hInstance, nullptr));
        PostMessageA(g_app.frame, WM_COMMAND, kCmdIdExit, 0);
        App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        return;  // the fault ends the process before this
    }
    if (m == "worker") {
        BackgroundJob* job = BgOps_AllocJob(sizeof(BackgroundJob));
        job->work = FaultingWork;
        BgOps_QueueJob(job);
        for (;;) Sleep(100);
    }
    WriteTo(0x10);
}

namespace {

struct Child {
    pid_t pid = 0;
    int status = 0;
    bool hung = false;
    std::string box;
    std::string report;
};

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Child RunChild(const std::string& mode) {
    const std::string dir = kwtest::MakeTempDir("crashbox-" + mode);
    const std::string boxFile = dir + "/box.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("XDG_STATE_HOME=", 0) == 0) continue;
        env.push_back(v);
    }
    env.push_back("KW_CRASHBOX_CHILD=" + mode);
    env.push_back("KW_CRASHBOX_FILE=" + boxFile);
    env.push_back("XDG_STATE_HOME=" + dir);
    // The sanitizer's own fault handling would take the crash before the program's.
    env.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:detect_leaks=0:"
        "allow_user_segv_handler=1");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CrashBoxChild.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Child child;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return child;
    child.pid = pid;
    // A child that does not end within two minutes hangs: it is killed and said to.
    for (int i = 0; i < 1200 && waitpid(pid, &child.status, WNOHANG) == 0; ++i) usleep(100 * 1000);
    if (waitpid(pid, &child.status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &child.status, 0);
        child.hung = true;
    }
    child.box = ReadAll(boxFile);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dir) / "vantorel" / "crash reports", ec))
        child.report += ReadAll(entry.path());
    return child;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// A fault on the UI thread: the box names the program, its version and the fault, the report
// file is still written, and the process ends through the handler's exit code. The box is
// drawn by a process of its own that the failing one started, not inside the signal handler.
TEST(CrashBox, AFaultOnTheUiThreadShowsTheBoxWithTitleVersionAndFault) {
    const Child c = RunChild("ui");
    ASSERT_FALSE(c.hung);
    ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
    const std::string parent = " parent " + std::to_string(c.pid) + "\n";
    EXPECT_TRUE(Has(c.box, parent)) << c.box;
    EXPECT_FALSE(Has(c.box, "pid " + std::to_string(c.pid) + " ")) << c.box;
    EXPECT_EQ(KWCRASH_HANDLED_EXIT, WEXITSTATUS(c.status));
    EXPECT_TRUE(Has(c.box, "Vantorel TREL Pro")) << c.box;
    EXPECT_TRUE(Has(c.box, "Version 4.0 (Build 215)")) << c.box;
    EXPECT_TRUE(Has(c.box, "Exception 0xC0000005 (access violation) WRITE:0x10")) << c.box;
    EXPECT_TRUE(Has(c.box, "Thread: GUI")) << c.box;
    EXPECT_TRUE(Has(c.report, "WRITE:0x10")) << c.report;
}

// "Pass on exceptions": no box, and the fault ends the process as the system would (a debugger
// or a core dump sees it); the report file is still there.
TEST(CrashBox, PassOnExceptionsLeavesTheFaultToTheSystem) {
    const Child c = RunChild("pass-on");
    ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
    EXPECT_EQ(SIGSEGV, WTERMSIG(c.status));
    EXPECT_TRUE(c.box.empty()) << c.box;
    EXPECT_TRUE(Has(c.report, "WRITE:0x10")) << c.report;
}

// A fault in a background job: the report names the worker, no box is tried off the UI thread,
// and the process still ends through the program's handler.
TEST(CrashBox, AFaultOnTheWorkerIsReportedUnderItsName) {
    const Child c = RunChild("worker");
    ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
    EXPECT_EQ(KWCRASH_HANDLED_EXIT, WEXITSTATUS(c.status));
    EXPECT_TRUE(c.box.empty()) << c.box;
    EXPECT_TRUE(Has(c.report, "WRITE:0x40")) << c.report;
    EXPECT_TRUE(Has(c.report, "Thread: ProgMan")) << c.report;
}

// A fault while the windows go at Exit (a window's end failing, or the C library aborting on a
// corrupt heap): no box is tried, since it could hang there for good; the report file is
// written and the process ends through the handler's exit code.
TEST(CrashBox, AFaultInTheWindowsTeardownEndsTheProcessWithItsReport) {
    for (const char* mode : {"teardown", "teardown-abort"}) {
        SCOPED_TRACE(mode);
        const Child c = RunChild(mode);
        ASSERT_FALSE(c.hung);
        ASSERT_TRUE(WIFEXITED(c.status)) << c.status;
        EXPECT_EQ(KWCRASH_HANDLED_EXIT, WEXITSTATUS(c.status));
        EXPECT_TRUE(c.box.empty()) << c.box;
        EXPECT_TRUE(Has(c.report, std::string(mode) == "teardown" ? "WRITE:0x20" : "SIGABRT")) << c.report;
        EXPECT_TRUE(Has(c.report, "Thread: GUI")) << c.report;
    }
}
