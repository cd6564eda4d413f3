// Starting the user's own programs with posix_spawn and an argument vector (no shell), and
// reading the shared settings of the maker's services from the registry store.
#include "kernel/foundation/launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/registry.h"

// Starts other programs and collects their exit status, and prepares the surroundings for probing
// processes. A path from FindProgram can go straight to RunProgram or RunOpener, since its empty
// result makes both return -1. A started child is reaped either on the calling thread or by a
// detached thread running WaitFor. ProbeSandbox starts nothing itself: it supplies a private home,
// a log descriptor and an environment for a spawn made by its user, so it must outlive the child.
extern char** environ;

namespace kwf {
namespace {
std::atomic<bool> g_synchronous{false};

int WaitFor(pid_t pid) {
    int status = 0;
    // A signal that interrupts the wait is no failure, so the wait is repeated. A child killed by
    // a signal has no exit code and gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadString(HKEY root, const char* name, std::string* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, "Software\\Vantorel\\Shared Information", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char buffer[1024] = {};
    // One byte is held back so that a value stored without a terminator can still be ended at
    // buffer[size].
    DWORD size = sizeof buffer - 1, type = 0;
    const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = '\0';
    *out = buffer;
    return true;
}
}  // namespace

void SetRunSynchronouslyForTest(bool on) {
    g_synchronous = on;
}

std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    if (!name || !*name || !path) return {};
    std::string list = path;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;  // a relative PATH entry could be anything
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // Folders usually carry the execute bit as well, so access alone would accept a folder
        // with the program's name.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

int RunProgram(const std::string& path, const std::vector<std::string>& args, bool wait) {
    if (path.empty()) return -1;
    std::vector<char*> argv;
    // posix_spawn wants writable char pointers, so the arguments are copied; the copy must stay
    // unchanged and alive until the call returns. args[0] is passed as the program's name and is
    // not filled in from path.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (wait || g_synchronous) {
        const int code = WaitFor(pid);
        // In the test mode a caller that did not ask to wait still gets 0 for whatever exit code,
        // as it would without the mode; only an abnormal end or a failed wait gives -1.
        return wait ? code : (code < 0 ? -1 : 0);
    }
    std::thread([pid] { WaitFor(pid); }).detach();  // no zombie is left behind
    return 0;
}

int RunOpener(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return -1;
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    if (g_synchronous) return WaitFor(pid);
    // The user's click waits this long at most; an opener still busy afterwards is reaped later.
    constexpr int kPolls = 150;
    for (int i = 0; i < kPolls; ++i) {
        int status = 0;
        // WNOHANG returns 0 while the opener is running. 150 polls with pauses of 20000
        // microseconds make about 3 seconds.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) return -1;
        usleep(20000);
    }
    std::thread([pid] { WaitFor(pid); }).detach();
    return 0;
}

std::string AbsolutePath(const char* path) {
    if (!path || !*path) return {};
    if (path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return {};
    // Nothing is normalised: in /tmp, "-n.txt" becomes "/tmp/-n.txt", which no longer begins with
    // a dash.
    return std::string(cwd) + "/" + path;
}

std::string UrlEscape(const std::string& text, bool keepSlash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so a character of several UTF-8 bytes gives several escapes: é (C3 A9)
    // becomes %C3%A9. The unsigned type keeps c >> 4 within 0 to 15.
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || (keepSlash && c == '/');
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string SharedSetting(const char* name, const char* fallback) {
    std::string value;
    // An empty per-user value counts as unset and lets the machine's value through.
    if (ReadString(HKEY_CURRENT_USER, name, &value) && !value.empty()) return value;
    if (ReadString(HKEY_LOCAL_MACHINE, name, &value) && !value.empty()) return value;
    return fallback ? fallback : "";
}

namespace {

// The program's settings folder as the registry store finds it.
std::string ConfigBase() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
    return "/tmp";
}

void RemoveTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string child = path + "/" + name;
            struct stat st{};
            // lstat does not follow links, so a link to a folder is itself unlinked and its target
            // keeps its contents.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

}  // namespace

ProbeSandbox::ProbeSandbox(const char* logName) {
    const char* tmp = std::getenv("TMPDIR");
    home_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/trel40-probe-home.XXXXXX";
    // mkdtemp fills in the X's in place. On failure the name is cleared, so the destructor removes
    // nothing.
    if (!mkdtemp(home_.data())) home_.clear();
    const std::string config = ConfigBase();
    mkdir(config.c_str(), 0700);
    mkdir((config + "/vantorel").c_str(), 0700);
    log_ = config + "/vantorel/" + logName;
    // One process per library probed: each adds to the log, which starts over once large.
    struct stat st{};
    const bool large = stat(log_.c_str(), &st) == 0 && st.st_size > (1 << 20);
    logFd_ = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (large ? O_TRUNC : 0), 0600);
    if (logFd_ < 0) logFd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Above the descriptors a caller places for its child (its report channel).
    if (logFd_ >= 0 && logFd_ < 10) {
        const int moved = fcntl(logFd_, F_DUPFD_CLOEXEC, 10);
        close(logFd_);
        logFd_ = moved;
    }
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env_.emplace_back(*e);
    // Set explicitly because the child's HOME differs: otherwise it would look for its settings
    // under the private home.
    env_.push_back("XDG_CONFIG_HOME=" + config);
    env_.push_back("HOME=" + (home_.empty() ? std::string("/nonexistent") : home_));
    // The pointers are taken only once env_ is complete, since growing the vector may move the
    // strings.
    for (std::string& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

ProbeSandbox::~ProbeSandbox() {
    if (logFd_ >= 0) close(logFd_);
    if (!home_.empty()) RemoveTree(home_);
}

void ProbeSandbox::AddActions(void* posixSpawnFileActions) const {
    auto* actions = static_cast<posix_spawn_file_actions_t*>(posixSpawnFileActions);
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    if (logFd_ < 0) return;
    // dup2 leaves descriptors 1 and 2 without close-on-exec, so the log reaches the child only as
    // its output and error streams.
    posix_spawn_file_actions_adddup2(actions, logFd_, 1);
    posix_spawn_file_actions_adddup2(actions, logFd_, 2);
}

}  // namespace kwf
