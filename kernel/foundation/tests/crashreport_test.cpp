// Tests of crash reports: the memory dumps over readable and unreadable memory, the report's
// exception line, and real crashes of a child process (this program started again with a mode
// in KW_CRASH_CHILD) whose report file must hold the fault, registers and a stack; faults
// inside guarded calls must stay the guard's, and a fault of the handler itself must end the
// child rather than loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/foundation/crashreport.h"
#include "platform/guard.h"
#include "testing/testenv.h"

// POSIX leaves the declaration of environ to the program. RunChild walks this list to its null end
// to build the child's environment.
extern char** environ;

namespace {

// The store has to reach the processor and fault there: volatile keeps it from being dropped, and
// without the attribute a sanitizer would report the bad address first. Staying out of line gives
// the function an address of its own, which other tests use as a code address. The callers pass
// 0x10, 0x20 or 0x30, so a report's WRITE address tells which store it is about.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteTo(uintptr_t address) {
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Gives an address as the dump lines print it: 16 upper-case digits, padded with zeros.
std::string Hex16(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buffer;
}

// Two pages, the second unreadable.
struct GuardedPages {
    GuardedPages() {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        base = static_cast<unsigned char*>(
            mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // Both pages come from one mapping, so the unreadable one is sure to follow directly. The
        // first stays zeroed apart from what a test stores in it.
        mprotect(base + page, page, PROT_NONE);
    }
    ~GuardedPages() { munmap(base, 2 * page); }
    size_t page;
    unsigned char* base;
};

}  // namespace

TEST(MemoryDumps, HexLinesBlankCellsAndUnreadableBytes) {
    // Ten bytes make one full line of eight and one of two. The values 0, 1, 0x7F and 0xFF have no
    // printable form and must show as dots.
    const unsigned char bytes[10] = {'H', 'e', 'l', 'l', 'o', 0, 1, 0x7F, 'z', 0xFF};
    char out[512];
    const unsigned n = KwErrorHandler_DumpHex(out, sizeof out, bytes, 10);
    EXPECT_EQ(std::strlen(out), n);
    // Each byte takes three columns, so a full line has 24 before its text. The two bytes of the
    // second line use 6, and 18 blanks keep the text column in place.
    const std::string expected = " " + Hex16(bytes) + ": 48 65 6C 6C 6F 00 01 7F Hello...\r\n " + Hex16(bytes + 8) +
                                 ": 7A FF                   z.\r\n";
    EXPECT_EQ(expected, out);

    // No bytes still give one line, with the address and eight blank cells but no text.
    KwErrorHandler_DumpHex(out, sizeof out, bytes, 0);
    EXPECT_EQ(" " + Hex16(bytes) + ": " + std::string(24, ' ') + "\r\n", out);

    GuardedPages pages;
    pages.base[pages.page - 1] = 'A';
    // The dump starts on the last readable byte and runs two bytes into the closed page. Those two
    // show as dots in both columns, and the three cells use 9 of the 24 columns, leaving 15
    // blanks.
    KwErrorHandler_DumpHex(out, sizeof out, pages.base + pages.page - 1, 3);
    EXPECT_EQ(" " + Hex16(pages.base + pages.page - 1) + ": 41 .. .. " + std::string(15, ' ') + "A..\r\n", out);

    // A buffer too small for a line gets none, but stays terminated.
    char tiny[20];
    // The first line would need 1 + 16 + 2 + 24 + 8 + 2 = 53 characters.
    EXPECT_EQ(0u, KwErrorHandler_DumpHex(tiny, sizeof tiny, bytes, 10));
    EXPECT_STREQ("", tiny);
}

TEST(MemoryDumps, WordsAcrossAnUnreadablePage) {
    GuardedPages pages;
    // Eight bytes before the boundary leave room for exactly two readable words. Of the six
    // dumped, the other four lie in the closed page, and the second line begins at words + 4 with
    // only two cells and no padding.
    auto* words = reinterpret_cast<DWORD*>(pages.base + pages.page - 8);
    words[0] = 0x12345678;
    words[1] = 0xCAFEBABE;
    char out[512];
    KwErrorHandler_DumpHexDWords(out, sizeof out, words, 6);
    EXPECT_EQ(" " + Hex16(words) + ": 12345678 CAFEBABE ........ ........ \r\n " + Hex16(words + 4) +
                  ": ........ ........ \r\n",
              out);
    // Unlike the byte dump, a count of zero writes nothing here.
    EXPECT_EQ(0u, KwErrorHandler_DumpHexDWords(out, sizeof out, words, 0));
}

TEST(MemoryDumps, StackWordsNameTheirModules) {
    const ULONG_PTR words[] = {
        reinterpret_cast<ULONG_PTR>(&WriteTo),  // this program: one of the system's own modules
        42,
        reinterpret_cast<ULONG_PTR>(&write),  // the C library (or the sanitizer standing in for it)
    };
    char out[2048];
    DWORD flags = 0;
    long modules = 0;
    KwErrorHandler_DumpStack(out, sizeof out, words, 3, &flags, &modules);
    // One word from each kind of module sets both flags. The count is 1 although two words lie in
    // modules, so it is not a count of every word that was given a name.
    EXPECT_EQ(KWSTACK_OWNMODULE | KWSTACK_OTHERMODULE, flags);
    EXPECT_EQ(1, modules);
    const std::string text = out;
    EXPECT_NE(std::string::npos, text.find("(kernel_foundation_crashreport_test)")) << text;
    EXPECT_NE(std::string::npos, text.find(" (lib")) << text;
    // 42 is 0x2A and lies in no module, so its line ends after the number.
    EXPECT_NE(std::string::npos, text.find(": 000000000000002A \r\n")) << text;

    GuardedPages pages;
    // Flags and count still hold the first call's results. Expecting only the unreadable flag and
    // 0 shows that each call sets them afresh instead of adding to them.
    KwErrorHandler_DumpStack(out, sizeof out, reinterpret_cast<const ULONG_PTR*>(pages.base + pages.page), 1, &flags,
                             &modules);
    EXPECT_EQ(KWSTACK_UNREADABLE, flags);
    EXPECT_EQ(0, modules);
    EXPECT_NE(nullptr, std::strstr(out, ": ................ \r\n"));
}

TEST(CrashReport, ExceptionLineAndSections) {
    // The first parameter is the kind of access and the second the address: {1, 0} prints
    // WRITE:0x0, while {0, 0x1234} below prints READ:0x1234. A real function as the instruction
    // pointer gives the module lookup and the byte dump something to find.
    KWFAULTRECORD write{0xC0000005u, SIGSEGV, 1, 2, {1, 0}, reinterpret_cast<const void*>(&WriteTo), nullptr};
    char out[8192];
    KwErrorHandler_DumpExceptionRecord(out, sizeof out, "Main", &write, 0);
    const std::string text = out;
    EXPECT_EQ(0u, text.find("Exception 0xC0000005 (access violation) WRITE:0x0 IP:0x")) << text;
    EXPECT_NE(std::string::npos, text.find("Signal 11 (SIGSEGV) code 1\r\n"));
    EXPECT_NE(std::string::npos, text.find("In Module 'kernel_foundation_crashreport_test' at Address 0x"));
    EXPECT_NE(std::string::npos, text.find("Thread: Main ID=0x"));
    EXPECT_NE(std::string::npos, text.find("Bytes at IP:\r\n"));
    EXPECT_EQ(std::string::npos, text.find("Registers:"));  // no context, no registers

    const struct {
        DWORD code;
        int params;
        const char* line;
    } cases[] = {
        {0xC0000005u, 2, "Exception 0xC0000005 (access violation) READ:0x1234 IP:0x0\r\n"},
        {0xC0000094u, 0, "Exception 0xC0000094 (integer divide by zero) IP:0x0\r\n"},
        {0xE06D7363u, 0, "Exception 0xE06D7363 (Unknown Type) IP:0x0\r\n"},
    };
    for (const auto& c : cases) {
        // With KWCRASH_EXCEPTION the whole output is the exception line. The parameter count
        // decides whether the access is printed: the cases with 0 omit it although the same values
        // are in the array.
        KWFAULTRECORD r{c.code, 0, 0, c.params, {0, 0x1234}, nullptr, nullptr};
        KwErrorHandler_DumpExceptionRecord(out, sizeof out, nullptr, &r, KWCRASH_EXCEPTION);
        EXPECT_STREQ(c.line, out);
    }
    // The report stops rather than overrun a small buffer.
    char small[120];
    const unsigned n = KwErrorHandler_DumpExceptionRecord(small, sizeof small, "Main", &write, 0);
    EXPECT_LT(n, sizeof small);
    EXPECT_EQ(n, std::strlen(small));
}

// The child side: runs only when started by the tests below.
TEST(CrashChild, Run) {
    const char* mode = std::getenv("KW_CRASH_CHILD");
    if (!mode) GTEST_SKIP() << "started by the crash tests only";
    const std::string m = mode;
    // The marker file appears only if the guarded call came back with a SIGSEGV, so the parent can
    // tell that the guard took the fault.
    auto guardedFault = [] {
        PlatformFaultInfo info{};
        const BOOL ok = PlatformGuardedCall([](void*) { WriteTo(0x30); }, nullptr, &info);
        if (!ok && info.signal == SIGSEGV) std::ofstream(std::string(std::getenv("KW_CRASH_MARKER")));
    };
    if (m == "guard-first") guardedFault();
    ASSERT_EQ(S_OK, KwCrashReport_Install("Crashing"));
    // In guard-first mode this is the second guarded fault, so the guard is tried on both sides of
    // the installation. In guard-after mode it is the first.
    if (m == "guard-first" || m == "guard-after") guardedFault();
    if (m == "abort") std::abort();
    // This only sets the hook. The write to 0x10 below brings the handler in, and the hook then
    // faults at 0x20 inside it.
    if (m == "handler-faults") g_kwCrashReportTestHook = [] { WriteTo(0x20); };
    // Every mode but abort ends here, and "segv" has no branch of its own because this write is
    // all it needs.
    WriteTo(0x10);
}

namespace {

// The status is the raw value from waitpid. It stays 0 if the child could not be started, which
// WIFSIGNALED rejects, so the tests fail instead of passing on an empty result.
struct ChildResult {
    int status = 0;
    std::vector<std::string> reports;
    std::string marker;
};

ChildResult RunChild(const std::string& mode) {
    const std::string state = kwtest::MakeTempDir("state-" + mode);
    ChildResult result;
    result.marker = state + "/guard-ok";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // Inherited values are dropped because a lookup usually finds the first entry of a name,
        // which would hide the ones appended below.
        if (v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("XDG_STATE_HOME=", 0) == 0) continue;
        env.push_back(v);
    }
    env.push_back("KW_CRASH_CHILD=" + mode);
    env.push_back("KW_CRASH_MARKER=" + result.marker);
    env.push_back("XDG_STATE_HOME=" + state);
    // The sanitizer's own fault handling would take the crash before ours.
    env.push_back(
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:detect_leaks=0:"
        "allow_user_segv_handler=1");
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the child is started.
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // Without the filter the child would also run the tests that start children.
    std::string filter = "--gtest_filter=CrashChild.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) return result;
    posix_spawn_file_actions_destroy(&actions);
    // The reports are read only after the child has ended, so none is seen half written.
    waitpid(pid, &result.status, 0);
    const std::filesystem::path folder = std::filesystem::path(state) / "vantorel" / "crash reports";
    std::error_code ec;
    // With the error code, a missing folder gives an empty loop instead of an exception, and the
    // tests see zero reports.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        result.reports.push_back(ss.str());
    }
    return result;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(CrashReport, ChildCrashLeavesAReportWithRegistersAndStack) {
    const ChildResult r = RunChild("segv");
    ASSERT_TRUE(WIFSIGNALED(r.status));
    // The process still dies of the original signal after the report is written, so whoever waits
    // for it sees a crash and not an ordinary exit.
    EXPECT_EQ(SIGSEGV, WTERMSIG(r.status));
    ASSERT_EQ(1u, r.reports.size());
    const std::string& text = r.reports[0];
    EXPECT_EQ(0u, text.find("Exception 0xC0000005 (access violation) WRITE:0x10 IP:0x")) << text;
    EXPECT_TRUE(Has(text, "Signal 11 (SIGSEGV) code 1\r\n")) << text;
    EXPECT_TRUE(Has(text, "In Module 'kernel_foundation_crashreport_test' at Address 0x")) << text;
    EXPECT_TRUE(Has(text, "Thread: Crashing ID=0x")) << text;
    EXPECT_TRUE(Has(text, "Registers:\r\n")) << text;
#if defined(__x86_64__)
    EXPECT_TRUE(Has(text, " RIP=")) << text;
    EXPECT_TRUE(Has(text, " RSP=")) << text;
#elif defined(__aarch64__)
    EXPECT_TRUE(Has(text, " PC=")) << text;
#endif
    EXPECT_TRUE(Has(text, "Bytes at IP:\r\n")) << text;
    EXPECT_TRUE(Has(text, "Stack Dump:\r\n")) << text;
    EXPECT_TRUE(Has(text, "Backtrace:\r\n #0 0x")) << text;
    EXPECT_TRUE(Has(text, "kernel_foundation_crashreport_test + 0x")) << text;
}

TEST(CrashReport, AbortIsReportedToo) {
    const ChildResult r = RunChild("abort");
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(SIGABRT, WTERMSIG(r.status));
    ASSERT_EQ(1u, r.reports.size());
    EXPECT_TRUE(Has(r.reports[0], "Signal 6 (SIGABRT)")) << r.reports[0];
    EXPECT_TRUE(Has(r.reports[0], "Stack Dump:\r\n")) << r.reports[0];
}

TEST(CrashReport, GuardedCallsKeepTheirFaultsWhicheverCameFirst) {
    for (const char* mode : {"guard-first", "guard-after"}) {
        const ChildResult r = RunChild(mode);
        EXPECT_TRUE(std::filesystem::exists(r.marker)) << mode;  // the guard returned the fault
        ASSERT_TRUE(WIFSIGNALED(r.status)) << mode;
        EXPECT_EQ(SIGSEGV, WTERMSIG(r.status)) << mode;
        ASSERT_EQ(1u, r.reports.size()) << mode;  // only the later, unguarded fault
        EXPECT_TRUE(Has(r.reports[0], "WRITE:0x10 ")) << r.reports[0];
    }
}

TEST(CrashReport, AFaultInTheHandlerEndsTheProcess) {
    const ChildResult r = RunChild("handler-faults");
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(r.status));
    // The fault at 0x20 leaves no second report, and the one that exists describes the first
    // fault. RunChild waits without a time limit, so a handler that looped would hang this test.
    ASSERT_EQ(1u, r.reports.size());
    EXPECT_TRUE(Has(r.reports[0], "WRITE:0x10 ")) << r.reports[0];
}
