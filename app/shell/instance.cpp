// One instance per user (see instance.h): the lock file, the hand-off socket and its
// listener thread.
#include "app/shell/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/shell/frame.h"
#include "app/shell/shell.h"

namespace {

int g_lockFd = -1;
bool g_another = false;
int g_listenFd = -1;
std::thread g_listener;
std::string g_socketPath;

constexpr size_t kMaxHandOff = 1 << 20;  // arguments larger than this are refused

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SocketAddress(sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (g_socketPath.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, g_socketPath.c_str(), g_socketPath.size() + 1);
    return true;
}

// Sends the arguments and waits for the running instance's answer byte.
bool HandOff(const std::vector<std::string>& args) {
    sockaddr_un address;
    if (!SocketAddress(&address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        std::string payload;
        for (const std::string& a : args) payload.append(a.c_str(), a.size() + 1);
        const uint32_t size = static_cast<uint32_t>(payload.size());
        char answer = 0;
        ok = payload.size() <= kMaxHandOff && WriteAll(fd, &size, sizeof size) &&
             WriteAll(fd, payload.data(), payload.size()) && ReadAll(fd, &answer, 1) && answer == 1;
    }
    close(fd);
    return ok;
}

void Listen(HWND frame, int listenFd) {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // the listener was shut down
        }
        uint32_t size = 0;
        std::string payload;
        bool ok = ReadAll(fd, &size, sizeof size) && size <= kMaxHandOff;
        if (ok) {
            payload.resize(size);
            ok = ReadAll(fd, payload.data(), size);
        }
        char answer = 0;
        if (ok) {
            COPYDATASTRUCT data{kHandOffTag, static_cast<DWORD>(payload.size()), payload.data()};
            // Bounded: a UI thread that is shutting down (and joining this thread) never answers.
            DWORD_PTR result = 0;
            if (SendMessageTimeoutA(frame, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 5000,
                                    &result))
                answer = result ? 1 : 0;
        }
        WriteAll(fd, &answer, 1);
        close(fd);
    }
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

int App_HandOffToRunningInstance(const std::vector<std::string>& args) {
    g_another = false;
    const std::string dir = App_InstanceFolder();
    if (dir.empty()) return 0;
    g_socketPath = dir + "/instance.sock";
    if (g_lockFd < 0) g_lockFd = open((dir + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (g_lockFd < 0) return 0;
    if (flock(g_lockFd, LOCK_EX | LOCK_NB) == 0) return 0;  // the only instance
    g_another = true;
    // The running one may still be starting: it answers once its frame exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (HandOff(args)) return 1;
        usleep(100 * 1000);
    }
    return 0;
}

BOOL App_IsAnotherInstanceRunning() {
    return g_another ? TRUE : FALSE;
}

void App_StartInstanceListener(HWND frame) {
    if (!frame || g_another || g_lockFd < 0 || g_listenFd >= 0) return;
    sockaddr_un address;
    if (!SocketAddress(&address)) return;
    unlink(g_socketPath.c_str());  // left by an instance that ended without cleaning up
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    g_listenFd = fd;
    g_listener = std::thread(Listen, frame, fd);
}

void App_StopInstanceListener() {
    if (g_listenFd >= 0) {
        shutdown(g_listenFd, SHUT_RDWR);
        if (g_listener.joinable()) g_listener.join();
        close(g_listenFd);
        g_listenFd = -1;
        unlink(g_socketPath.c_str());
    }
    App_ReleaseInstanceLock();
}

void App_ReleaseInstanceLock() {
    if (g_lockFd >= 0) close(g_lockFd);
    g_lockFd = -1;
    g_another = false;
}

BOOL App_OnHandOff(HWND frame, const COPYDATASTRUCT* data) {
    if (!data || data->dwData != kHandOffTag || !data->lpData) return FALSE;
    std::vector<std::string> args;
    const char* p = static_cast<const char*>(data->lpData);
    const char* end = p + data->cbData;
    while (p < end) {
        const void* zero = std::memchr(p, 0, static_cast<size_t>(end - p));
        if (!zero) break;  // an unterminated tail is not an argument
        args.emplace_back(p);
        p = static_cast<const char*>(zero) + 1;
    }
    if (IsIconic(frame)) ShowWindow(frame, SW_RESTORE);
    SetForegroundWindow(frame);
    App_ProcessCommandLine(args, 1);
    return TRUE;
}
