// A worker thread's caught fault: the report, then the frame closes through the session-end
// protocol (the recovery autosave first). Runs on the worker thread, outside any signal handler.
#include "app/shell/threadfault.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/paths.h"

namespace {

// The report beside the crash handler's own, named by the process and the thread.
void WriteThreadFaultReport(const char* text, const char* threadName) {
    std::fputs(text, stderr);
    const char* folder = KwCrashReport_GetFolder();
    if (!folder || !folder[0]) return;
    std::string path = folder;
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        KwCreateDirectory(path.substr(0, at).c_str(), nullptr);
    KwCreateDirectory(path.c_str(), nullptr);
    char name[96];
    std::snprintf(name, sizeof name, "/trel-%d-%s.txt", int(getpid()), threadName ? threadName : "thread");
    path += name;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
        std::fprintf(stderr, "A fatal error occurred; the crash report is in %s\n", path.c_str());
    }
}

}  // namespace

void App_OnGuardedThreadFault(const KWFAULTRECORD* fault, const char* threadName) {
    if (!fault) return;
    static char report[8192];
    KwErrorHandler_DumpExceptionRecord(report, sizeof report, threadName, fault, 0xFF);
    WriteThreadFaultReport(report, threadName);
    if (App_ReportCrash(fault, threadName) != 1) {
        // Passed on: the fault ends the process as it would have unguarded, so a debugger or a
        // core dump sees it.
        if (fault->signal > 0) {
            std::signal(fault->signal, SIG_DFL);
            std::raise(fault->signal);
        }
        return;
    }
    // The user's work is kept as the session's end keeps it, and the program closes normally.
    if (HWND frame = g_app.frame) PostMessageA(frame, kWmEndSession, TRUE, 0);
}
