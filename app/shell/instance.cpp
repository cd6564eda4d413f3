// Start-ups and running instances (see instance.h): two lock files in the user's runtime
// folder. A start holds the start-up lock exclusively while it starts; every running instance
// holds a shared lock on the running lock, so a start that cannot take it exclusively knows
// that another instance runs.
#include "app/shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int g_startupFd = -1;
int g_runningFd = -1;
bool g_another = false;

constexpr int kStartupWaitMs = 10000;

int OpenLock(const std::string& path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

std::string App_InstanceFolder() {
    std::string dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        dir = std::string(run) + "/trel40";
    else
        dir = "/tmp/trel40-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077)) return {};
    return dir;
}

void App_BeginStartup() {
    App_ReleaseInstanceLock();
    const std::string dir = App_InstanceFolder();
    if (dir.empty()) return;
    g_startupFd = OpenLock(dir + "/startup.lock");
    if (g_startupFd >= 0) {
        for (int waited = 0; flock(g_startupFd, LOCK_EX | LOCK_NB) != 0 && waited < kStartupWaitMs; waited += 50)
            usleep(50 * 1000);
    }
    g_runningFd = OpenLock(dir + "/running.lock");
    if (g_runningFd < 0) return;
    if (flock(g_runningFd, LOCK_EX | LOCK_NB) != 0) g_another = true;
    // Counted among the running ones until the process ends.
    while (flock(g_runningFd, LOCK_SH) != 0 && errno == EINTR) {
    }
}

void App_EndStartup() {
    if (g_startupFd >= 0) close(g_startupFd);
    g_startupFd = -1;
}

BOOL App_IsAnotherInstanceRunning() {
    return g_another ? TRUE : FALSE;
}

void App_ReleaseInstanceLock() {
    App_EndStartup();
    if (g_runningFd >= 0) close(g_runningFd);
    g_runningFd = -1;
    g_another = false;
}
