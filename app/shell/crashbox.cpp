// The program's crash box on top of the kernel's crash handler: the kernel writes the report
// file and asks this filter what else to do. The filter runs inside a signal handler of a
// failing process, where a box cannot be drawn safely (the heap, the window system's locks and
// the faulting thread's own state may all be broken): no settings are read here (the choice to
// pass faults on was read at start-up) and the box is shown by a fresh process of the program,
// started with a prepared command line and handed the box's text through a pipe; the failing
// process waits for it and then ends.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/shell/shell.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"

extern char** environ;

namespace {

// The fault Windows called a datatype misalignment: always left to the next handler.
constexpr DWORD kMisalignment = 0x80000002u;
constexpr int kDumpSize = 4096;
constexpr char kBoxVariable[] = "TREL_CRASH_BOX";
constexpr char kBoxSetting[] = "TREL_CRASH_BOX=1";

// The box process's command line and environment, prepared outside the handler. The
// environment is gathered in the handler itself (pointers only, into fixed room).
constexpr int kMaxArgs = 8;
constexpr int kArgRoom = 1024;
constexpr int kMaxEnv = 1024;
char g_boxArgText[kMaxArgs][kArgRoom];
char* g_boxArgv[kMaxArgs + 1];
char* g_boxEnv[kMaxEnv + 2];
bool g_boxCommandSet = false;

int CrashFilter(const KWFAULTRECORD* fault, const char* threadName) {
    if (static_cast<DWORD>(GetCurrentThreadId()) == g_app.uiThread) return App_GuiExceptionFilter(fault);
    return App_ReportCrash(fault, threadName);
}

void WriteAll(int fd, const char* text, size_t length) {
    while (length) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteLine(int fd, const char* text) {
    WriteAll(fd, text, std::strlen(text));
    WriteAll(fd, "\n", 1);
}

// Starts the box process and waits for it. Only calls that are safe in a signal handler: the
// new process is made with the raw system call (no fork handlers, no library locks) and does
// nothing but move the pipe to its input and replace itself with the program.
void ShowBoxInFreshProcess(const char* dump) {
    if (!g_boxCommandSet) return;
    int env = 0;
    for (char** e = environ; e && *e && env < kMaxEnv; ++e)
        if (std::strncmp(*e, kBoxVariable, sizeof kBoxVariable - 1) != 0) g_boxEnv[env++] = *e;
    g_boxEnv[env++] = const_cast<char*>(kBoxSetting);
    g_boxEnv[env] = nullptr;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
        if (fds[0] != 0) syscall(SYS_dup3, fds[0], 0, 0);
        syscall(SYS_execve, g_boxArgv[0], g_boxArgv, g_boxEnv);
        syscall(SYS_exit_group, 127);
    }
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return;
    }
    // The box process may end before it reads everything: a write then fails instead of
    // ending this process.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    WriteLine(fds[1], g_app.title);
    WriteLine(fds[1], g_app.version);
    WriteAll(fds[1], dump, std::strlen(dump));
    close(fds[1]);
    sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

LONG App_ReportCrash(const KWFAULTRECORD* fault, const char* threadName) {
    if (!fault || fault->code == kMisalignment) return 0;
    static char dump[kDumpSize];
    KwErrorHandler_DumpExceptionRecord(dump, kDumpSize, threadName, fault, 0);
    if (g_app.passOnExceptions) return 0;
    const bool uiThread = static_cast<DWORD>(GetCurrentThreadId()) == g_app.uiThread;
    // A box nobody can see would never end: the report file is then all there is. So it is
    // once the windows are going (the box's owner is gone, and the user is leaving anyway) and
    // after an abort (the C library's own checks: their message is the report).
    if (!uiThread || (g_app.flags & kAppClosing) || fault->signal == SIGABRT ||
        (!KwCrashReport_HasDisplay() && !App_HasMsgBoxHook()))
        return 1;
    ShowBoxInFreshProcess(dump);
    return 1;
}

LONG App_GuiExceptionFilter(const KWFAULTRECORD* fault) {
    return App_ReportCrash(fault, "GUI");
}

void App_SetCrashBoxCommand(const std::vector<std::string>& args) {
    g_boxCommandSet = false;
    if (args.empty() || args.size() > kMaxArgs) return;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].size() >= kArgRoom) return;
        std::memcpy(g_boxArgText[i], args[i].c_str(), args[i].size() + 1);
        g_boxArgv[i] = g_boxArgText[i];
    }
    g_boxArgv[args.size()] = nullptr;
    g_boxCommandSet = true;
}

void App_InstallCrashFilter(BOOL on) {
    if (on && !g_boxCommandSet) {
        // The program itself shows the box: its own file, nothing else on the command line.
        char exe[kArgRoom] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) App_SetCrashBoxCommand({exe});
    }
    KwCrashReport_SetFilter(on ? CrashFilter : nullptr);
}

BOOL App_IsCrashBoxProcess() {
    const char* v = std::getenv(kBoxVariable);
    return v && v[0] == '1' ? TRUE : FALSE;
}

int App_RunCrashBox(int fd) {
    unsetenv(kBoxVariable);  // whatever this process starts is not a box
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    // The program's title, its version, then the fault's report.
    std::string lines[2];
    size_t at = 0;
    for (std::string& line : lines) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        line = text.substr(at, end - at);
        at = end + 1;
    }
    if (lines[0].empty()) return 1;  // nothing came: there is nothing to show
    // The boxes belong to this thread now, with no owner window; a box hook set before (tests,
    // automation) still answers them.
    g_app.instance = GetModuleHandleA(nullptr);
    App_SetMsgBoxOwner(nullptr);
    KwErrorHandler_DetailsInit();
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", lines[0].c_str());
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", lines[1].c_str());
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", text.c_str() + at);
    KwErrorHandler_MsgBox(nullptr, MB_ICONEXCLAMATION, 0, KWERR_EXCEPTION, nullptr, 0);
    return 0;
}
