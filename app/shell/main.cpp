// Entry point of the program: a request for help or a command line that does not parse is
// answered on the terminal before anything starts; otherwise the application shell runs
// (splash, frame, main loop) and its exit code is returned. Every start is an instance of its
// own. The session's end (SIGTERM, SIGHUP) keeps unsaved work in an autosave for the next start
// and closes the frame; an interrupt (SIGINT) closes it as its Exit command does; a second
// request ends the process at once.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "platform/module.h"

namespace {

int g_signalPipe[2] = {-1, -1};

// The handler only writes the signal's number: everything else runs on the watcher thread.
void OnTerminationSignal(int signal) {
    const unsigned char n = static_cast<unsigned char>(signal);
    if (write(g_signalPipe[1], &n, 1) < 0) _exit(128 + signal);
}

// Closes the frame on the UI thread through its own protocol; a second request, or one before
// the frame exists, ends the process.
void WatchTerminationSignals() {
    bool asked = false;
    unsigned char n = 0;
    while (read(g_signalPipe[0], &n, 1) == 1) {
        HWND frame = g_app.frame;
        if (asked || !frame) _exit(128 + n);
        asked = true;
        if (n == SIGINT)
            PostMessageA(frame, WM_CLOSE, 0, 0);
        else
            PostMessageA(frame, kWmEndSession, TRUE, 0);
    }
}

void InstallTerminationHandlers() {
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
    std::thread(WatchTerminationSignals).detach();
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (App_IsCrashBoxProcess()) return App_RunCrashBox(0);  // started by a failing instance
    std::vector<std::string> args(argv, argv + argc);
    const int answered = App_CheckArguments(args, stdout, stderr);
    if (answered >= 0) return answered;
    InstallTerminationHandlers();
    return App_WinMain(GetModuleHandleA(nullptr), args, SW_SHOWDEFAULT);
}
