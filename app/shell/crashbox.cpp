// The program's crash box on top of the kernel's crash handler: the kernel writes the report
// file and asks this filter what else to do. Runs inside a signal handler of a failing process:
// no settings are read here (the choice to pass faults on was read at start-up) and the box is
// only tried where it can be seen.
#include <cfenv>
#include <csignal>
#include <cstring>

#include "app/shell/shell.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"

namespace {

// The fault Windows called a datatype misalignment: always left to the next handler.
constexpr DWORD kMisalignment = 0x80000002u;
constexpr int kDumpSize = 4096;

int CrashFilter(const KWFAULTRECORD* fault, const char* threadName) {
    if (static_cast<DWORD>(GetCurrentThreadId()) == g_app.uiThread) return App_GuiExceptionFilter(fault);
    return App_ReportCrash(fault, threadName);
}

}  // namespace

LONG App_ReportCrash(const KWFAULTRECORD* fault, const char* threadName) {
    if (!fault || fault->code == kMisalignment) return 0;
    static char dump[kDumpSize];
    KwErrorHandler_DumpExceptionRecord(dump, kDumpSize, threadName, fault, 0);
    if (g_app.passOnExceptions) return 0;
    const bool uiThread = static_cast<DWORD>(GetCurrentThreadId()) == g_app.uiThread;
    // A box nobody can see would never end: the report file is then all there is. So it is
    // once the windows are going (their teardown may be what failed, and the box's owner is
    // gone) and after an abort (the C library's heap checks abort with the heap corrupt and
    // possibly locked: a box that allocates would hang there, blank, for good).
    if (!uiThread || (g_app.flags & kAppClosing) || fault->signal == SIGABRT ||
        (!KwCrashReport_HasDisplay() && !App_HasMsgBoxHook()))
        return 1;
    KwErrorHandler_DetailsInit();
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", g_app.title);
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", g_app.version);
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", dump);
    // The fault may have left the floating-point unit in a state the box's drawing trips on.
    std::fesetenv(FE_DFL_ENV);
    KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, 0, KWERR_EXCEPTION, nullptr, 0);
    return 1;
}

LONG App_GuiExceptionFilter(const KWFAULTRECORD* fault) {
    return App_ReportCrash(fault, "GUI");
}

void App_InstallCrashFilter(BOOL on) {
    KwCrashReport_SetFilter(on ? CrashFilter : nullptr);
}
