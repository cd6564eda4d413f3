// The process's handler of fatal signals: turns a crash into a report file (and an error box
// when a display exists), then lets the signal end the process as it would have. It runs on an
// alternate signal stack, takes a fault of its own as the end (re-entry guard, default action),
// and leaves faults to a handler installed before it that claims them (guarded calls).
// Owns the handler's state; the report itself is built in crashreport.cpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "platform/sync.h"

void (*g_kwCrashReportTestHook)() = nullptr;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 128 * 1024;

std::mutex g_installLock;
bool g_installed = false;
struct sigaction g_previous[NSIG];
std::atomic<long> g_reporter{0};  // thread id of the thread writing a report
std::atomic<KWCRASHFILTER> g_filter{nullptr};

char g_folder[1024];
char g_fallback[1024];
char g_program[64];
char g_threadName[64];
long g_installThread = 0;
bool g_display = false;
char g_report[48 * 1024];
char g_path[1200];

long ThreadId() {
    return static_cast<long>(syscall(SYS_gettid));
}

// Appends to a fixed buffer (no allocation inside the handler).
void Append(char* buffer, size_t size, const char* text) {
    const size_t used = std::strlen(buffer);
    if (used + 1 >= size) return;
    std::strncat(buffer, text, size - used - 1);
}

void AppendNumber(char* buffer, size_t size, unsigned long long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    char text[24];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    Append(buffer, size, text);
}

// Makes every level of a folder (mkdir only, safe in the handler).
bool MakeFolders(const char* folder) {
    char path[1024];
    std::strncpy(path, folder, sizeof path - 1);
    path[sizeof path - 1] = '\0';
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        mkdir(path, 0700);
        *p = '/';
    }
    return mkdir(path, 0700) == 0 || errno == EEXIST;
}

int CreateReportFile(const char* folder) {
    if (!folder[0] || !MakeFolders(folder)) return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    g_path[0] = '\0';
    Append(g_path, sizeof g_path, folder);
    Append(g_path, sizeof g_path, "/");
    Append(g_path, sizeof g_path, g_program);
    Append(g_path, sizeof g_path, "-");
    AppendNumber(g_path, sizeof g_path, static_cast<unsigned long long>(getpid()));
    Append(g_path, sizeof g_path, "-");
    AppendNumber(g_path, sizeof g_path, static_cast<unsigned long long>(now.tv_sec));
    Append(g_path, sizeof g_path, ".txt");
    return open(g_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

// Back to the system's action; the signal, blocked while we run, ends the process when the
// handler returns (a hardware fault also comes back at once).
void DefaultAndRaise(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// A handler that was there before ours may own the fault (a guarded call's): it never comes
// back when it takes it, and arranges the default action when it does not.
void OfferToPrevious(int sig, siginfo_t* info, void* ucontext) {
    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, ucontext);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
        prev.sa_handler(sig);
    }
}

void ShowBox(const char* report, size_t length) {
    // Only the UI thread can run a box, and only a display makes it visible.
    if (!g_display || static_cast<DWORD>(GetCurrentThreadId()) != KwMsgBox_AppThread()) return;
    static char details[7000];
    size_t n = length < sizeof details - 1 ? length : sizeof details - 1;
    while (n && n < length && report[n - 1] != '\n') --n;  // whole lines only
    std::memcpy(details, report, n);
    details[n] = '\0';
    KwErrorHandler_DetailsInit();
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", KwMsgBoxGetCaption());
    KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", details);
    KwErrorHandler_MsgBox(reinterpret_cast<HWND>(-1), 48, 0, KWERR_EXCEPTION, nullptr, FALSE);
}

void OnFatal(int sig, siginfo_t* info, void* ucontext) {
    const long self = ThreadId();
    if (g_reporter.load() != self) OfferToPrevious(sig, info, ucontext);
    long expected = 0;
    if (!g_reporter.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing its report and will end the process; give it time.
            for (int i = 0; i < 100; ++i) {
                timespec pause{0, 100 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
        DefaultAndRaise(sig);  // a fault of the handler itself ends it here
        return;
    }

    char threadName[64] = {};
    if (self == g_installThread && g_threadName[0]) {
        std::memcpy(threadName, g_threadName, sizeof threadName - 1);  // g_threadName ends in a zero
    } else {
        prctl(PR_GET_NAME, threadName, 0, 0, 0);
    }
    const KWFAULTRECORD record = KwCrashReport_RecordFromSignal(sig, info, ucontext);
    const unsigned length =
        KwErrorHandler_DumpExceptionRecord(g_report, sizeof g_report, threadName, &record, 0xFF | KWCRASH_BACKTRACE);
    int fd = CreateReportFile(g_folder);
    if (fd < 0) fd = CreateReportFile(g_fallback);
    static const char kNote[] = "A fatal error occurred; the crash report is in ";
    if (fd >= 0) {
        WriteAll(fd, g_report, length);
        close(fd);
        WriteAll(2, kNote, sizeof kNote - 1);
        WriteAll(2, g_path, std::strlen(g_path));
        WriteAll(2, "\n", 1);
    } else {
        WriteAll(2, g_report, length);
    }
    if (g_kwCrashReportTestHook) g_kwCrashReportTestHook();
    if (const KWCRASHFILTER filter = g_filter.load()) {
        if (filter(&record, threadName) == 1) _exit(KWCRASH_HANDLED_EXIT);
    } else {
        ShowBox(g_report, length);
    }
    DefaultAndRaise(sig);
}

void EnsureAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) munmap(memory, kAltStackSize);
}

void PrepareFolders() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    g_folder[0] = '\0';
    if (state && state[0] == '/') {
        Append(g_folder, sizeof g_folder, state);
    } else if (home && home[0] == '/') {
        Append(g_folder, sizeof g_folder, home);
        Append(g_folder, sizeof g_folder, "/.local/state");
    }
    if (g_folder[0]) Append(g_folder, sizeof g_folder, "/vantorel/crash reports");
    const char* tmp = std::getenv("TMPDIR");
    g_fallback[0] = '\0';
    Append(g_fallback, sizeof g_fallback, tmp && tmp[0] == '/' ? tmp : "/tmp");
    // A name from the program's own file, kept to plain characters.
    char exe[512] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const char* name = n > 0 ? std::strrchr(exe, '/') : nullptr;
    name = name ? name + 1 : "program";
    size_t j = 0;
    for (size_t i = 0; name[i] && j + 1 < sizeof g_program; ++i) {
        const char c = name[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        g_program[j++] = plain ? c : '_';
    }
    g_program[j] = '\0';
    const char* backend = std::getenv("VANTOREL_BACKEND");
    const bool headless = backend && std::strcmp(backend, "headless") == 0;
    g_display = !headless && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace

HRESULT KwCrashReport_Install(const char* threadName) {
    std::lock_guard<std::mutex> lock(g_installLock);
    if (g_installed) return S_OK;
    PrepareFolders();
    std::memset(g_threadName, 0, sizeof g_threadName);
    if (threadName) std::strncpy(g_threadName, threadName, sizeof g_threadName - 1);
    g_installThread = ThreadId();
    EnsureAltStack();
    // The first use of the unwinder and of the module lookup may load and allocate: do it now,
    // not in the handler.
    char warm[512];
    const ULONG_PTR code = reinterpret_cast<ULONG_PTR>(&KwCrashReport_Install);
    KwErrorHandler_DumpStack(warm, sizeof warm, &code, 1, nullptr, nullptr);
    KWFAULTRECORD none{};
    KwErrorHandler_DumpExceptionRecord(warm, sizeof warm, nullptr, &none, KWCRASH_BACKTRACE);

    struct sigaction sa {};
    sa.sa_sigaction = OnFatal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);  // a fault in the handler ends the process
    for (int sig : kSignals) {
        if (sigaction(sig, &sa, &g_previous[sig]) != 0) return E_FAIL;
    }
    g_installed = true;
    return S_OK;
}

void KwCrashReport_Uninstall() {
    std::lock_guard<std::mutex> lock(g_installLock);
    if (!g_installed) return;
    for (int sig : kSignals) {
        struct sigaction current {};
        sigaction(sig, nullptr, &current);
        // Someone who installed after us chains to us: leave their handler in place.
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFatal)
            sigaction(sig, &g_previous[sig], nullptr);
    }
    g_installed = false;
}

void KwCrashReport_SetFilter(KWCRASHFILTER filter) {
    g_filter.store(filter);
}

// Read inside the handler: no lock (the value is fixed when the handler is installed).
BOOL KwCrashReport_HasDisplay() {
    return g_display ? TRUE : FALSE;
}

const char* KwCrashReport_GetFolder() {
    if (!g_folder[0] && !g_fallback[0]) PrepareFolders();
    return g_folder[0] ? g_folder : g_fallback;
}
