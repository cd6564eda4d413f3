// Guarded calls: real and raised faults come back as failed calls on the same thread, nested
// guards, several threads at once, stack overflow, and faults outside a guard reaching the
// handler installed before (checked in child processes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/guard.h"
#include "platform/realtime.h"
#include "testing/testenv.h"

namespace {

// Deliberate faults: no sanitizer checks the bad access before the hardware does.
#define KW_NO_SANITIZE __attribute__((noinline, no_sanitize("address", "undefined", "thread")))

volatile uintptr_t g_badAddress = 0x10;  // hidden from the optimiser

KW_NO_SANITIZE void WriteThroughBadPointer(void*) {
    volatile int* bad = reinterpret_cast<volatile int*>(g_badAddress);
    *bad = 1;
}

KW_NO_SANITIZE void WriteToReadOnlyPage(void* page) {
    *static_cast<volatile char*>(page) = 1;
}

void RaiseFpe(void*) {
    raise(SIGFPE);
}
void RaiseIll(void*) {
    raise(SIGILL);
}
void RaiseBus(void*) {
    raise(SIGBUS);
}
void Nothing(void* ctx) {
    if (ctx) ++*static_cast<int*>(ctx);
}

#if defined(__x86_64__)
KW_NO_SANITIZE void DivideByZero(void* ctx) {
    volatile int zero = *static_cast<int*>(ctx);
    volatile int r = 10 / zero;
    (void)r;
}
KW_NO_SANITIZE void Trap(void*) {
    __builtin_trap();
}
#endif

TEST(GuardedCalls, FaultsComeBackAsFailuresAndTheThreadGoesOn) {
    void* readOnly = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(readOnly, MAP_FAILED);
    int zero = 0;
    struct Case {
        const char* what;
        void (*fn)(void*);
        void* ctx;
        int signal;
        void* address;  // expected fault address, or null when not checked
    } cases[] = {
        {"bad pointer", WriteThroughBadPointer, nullptr, SIGSEGV, reinterpret_cast<void*>(0x10)},
        {"read-only page", WriteToReadOnlyPage, readOnly, SIGSEGV, readOnly},
        {"raised SIGFPE", RaiseFpe, nullptr, SIGFPE, nullptr},
        {"raised SIGILL", RaiseIll, nullptr, SIGILL, nullptr},
        {"raised SIGBUS", RaiseBus, nullptr, SIGBUS, nullptr},
#if defined(__x86_64__)
        {"integer divide by zero", DivideByZero, &zero, SIGFPE, nullptr},
        {"trap instruction", Trap, nullptr, SIGILL, nullptr},
#endif
    };
    (void)zero;
    for (int round = 0; round < 2; ++round) {  // a second fault of each kind is caught as well
        for (const auto& c : cases) {
            PlatformFaultInfo info{};
            EXPECT_FALSE(PlatformGuardedCall(c.fn, c.ctx, &info)) << c.what;
            EXPECT_EQ(info.signal, c.signal) << c.what;
            if (c.address) {
                EXPECT_EQ(info.address, c.address) << c.what;
                EXPECT_GT(info.code, 0) << c.what;
            }
            int calls = 0;
            EXPECT_TRUE(PlatformGuardedCall(Nothing, &calls, &info)) << "after " << c.what;
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(info.signal, 0);
        }
    }
    munmap(readOnly, 4096);
    EXPECT_FALSE(PlatformGuardedCall(nullptr, nullptr, nullptr));
    // The jumps back from the handler leave no fault signal blocked.
    sigset_t mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_FALSE(sigismember(&mask, sig)) << sig;
}

// A handler may run with more signals blocked than its own (a runtime that wraps signal
// handlers blocks them all, say): the jump back gives the thread the mask it had at the fault,
// whatever it was, and not the handler's.
#if defined(__x86_64__)
unsigned short X87Control() {
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
unsigned int SseControl() {
    unsigned int csr = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(csr));
    return csr;
}
// A callee that leaves the floating-point unit upside down (exceptions unmasked, rounding toward
// zero, flush to zero, single precision) before it faults.
KW_NO_SANITIZE void SpoilTheFpuAndFault(void*) {
    const unsigned short cw = 0x0C72;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    const unsigned int csr = 0xE000;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
    WriteThroughBadPointer(nullptr);
}

// A plug-in faulting on the mixing thread: the call fails there, the thread keeps its mark and
// gets the floating-point unit back in its default state, and the next fault is caught too.
TEST(GuardedCalls, AFaultOnARealTimeThreadResetsTheFloatingPointUnit) {
    std::thread mixer([] {
        KwRealTimeScope mark;
        for (int round = 0; round < 2; ++round) {
            PlatformFaultInfo info{};
            EXPECT_FALSE(PlatformGuardedCall(SpoilTheFpuAndFault, nullptr, &info));
            EXPECT_EQ(info.signal, SIGSEGV);
            EXPECT_EQ(X87Control() & 0x1F3F, 0x037F & 0x1F3F);
            EXPECT_EQ(SseControl() & 0xFFC0, 0x1F80u);
            EXPECT_TRUE(KwRealTimeIsMarked());
        }
        // A call that returns normally leaves the unit as the callee set it (hosts reset it
        // themselves where they must).
        EXPECT_TRUE(PlatformGuardedCall(Nothing, nullptr, nullptr));
    });
    mixer.join();
    // The reset on its own.
    const unsigned int csr = 0x6000;
    __asm__ volatile("ldmxcsr %0" : : "m"(csr));
    PlatformResetFloatingPoint();
    EXPECT_EQ(SseControl() & 0xFFC0, 0x1F80u);
}
#endif

TEST(GuardedCalls, TheThreadKeepsItsSignalMaskAcrossAFault) {
    PlatformFaultInfo info{};
    ASSERT_FALSE(PlatformGuardedCall(RaiseFpe, nullptr, &info));  // the guard's handler is in place
    struct sigaction guard[NSIG] {};
    for (int sig : {SIGSEGV, SIGFPE}) {
        struct sigaction wide {};
        ASSERT_EQ(sigaction(sig, nullptr, &guard[sig]), 0);
        wide = guard[sig];
        sigfillset(&wide.sa_mask);
        ASSERT_EQ(sigaction(sig, &wide, nullptr), 0);
    }
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    struct Case {
        const char* what;
        bool blockUsr1;
        void (*fn)(void*);
    } cases[] = {
        {"bad pointer, nothing blocked", false, WriteThroughBadPointer},
        {"bad pointer, SIGUSR1 blocked", true, WriteThroughBadPointer},
        {"raised SIGFPE, nothing blocked", false, RaiseFpe},
        {"raised SIGFPE, SIGUSR1 blocked", true, RaiseFpe},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pthread_sigmask(c.blockUsr1 ? SIG_BLOCK : SIG_UNBLOCK, &usr1, nullptr), 0);
        sigset_t before, after;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
        EXPECT_FALSE(PlatformGuardedCall(c.fn, nullptr, &info)) << c.what;
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << c.what << ": signal " << sig;
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
    for (int sig : {SIGSEGV, SIGFPE}) sigaction(sig, &guard[sig], nullptr);
}

TEST(GuardedCalls, BusErrorFromATruncatedMappedFile) {
    std::string dir = kwtest::MakeTempDir("guard");
    std::string path = dir + "/short.bin";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_EQ(ftruncate(fd, page), 0);
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* past = static_cast<char*>(map) + page;  // beyond the end of the file
    PlatformFaultInfo info{};
    EXPECT_FALSE(PlatformGuardedCall(WriteToReadOnlyPage, past, &info));
    EXPECT_EQ(info.signal, SIGBUS);
    EXPECT_EQ(info.address, past);
    munmap(map, 2 * page);
    close(fd);
}

struct Nest {
    int depth = 0;
    bool innerResult = true;
    PlatformFaultInfo inner{};
    bool faultAfterInner = false;
};

void InnerThenMaybeFault(void* ctx) {
    auto* n = static_cast<Nest*>(ctx);
    n->innerResult = PlatformGuardedCall(RaiseIll, nullptr, &n->inner) != FALSE;
    ++n->depth;  // the outer call goes on after the inner fault
    if (n->faultAfterInner) raise(SIGFPE);
    ++n->depth;
}

TEST(GuardedCalls, NestedGuardsCatchAtTheInnermostLevel) {
    Nest n;
    PlatformFaultInfo outer{};
    EXPECT_TRUE(PlatformGuardedCall(InnerThenMaybeFault, &n, &outer));
    EXPECT_FALSE(n.innerResult);
    EXPECT_EQ(n.inner.signal, SIGILL);
    EXPECT_EQ(n.depth, 2);

    Nest again;
    again.faultAfterInner = true;
    EXPECT_FALSE(PlatformGuardedCall(InnerThenMaybeFault, &again, &outer));
    EXPECT_EQ(again.inner.signal, SIGILL);
    EXPECT_EQ(outer.signal, SIGFPE) << "a fault after the inner call returned belongs to the outer one";
    EXPECT_EQ(again.depth, 1);
}

TEST(GuardedCalls, EachThreadCatchesItsOwnFaults) {
    constexpr int kThreads = 4, kRounds = 50;
    std::atomic<int> caught{0}, clean{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                PlatformFaultInfo info{};
                if (!PlatformGuardedCall(WriteThroughBadPointer, nullptr, &info) && info.signal == SIGSEGV)
                    caught.fetch_add(1);
                if (PlatformGuardedCall(Nothing, nullptr, &info)) clean.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(caught.load(), kThreads * kRounds);
    EXPECT_EQ(clean.load(), kThreads * kRounds);
}

volatile int g_depthLimit = -1;  // never reached: keeps the compiler from calling it endless

KW_NO_SANITIZE int Recurse(volatile char* previous, int depth) {
    if (depth == g_depthLimit) return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    frame[511] = previous ? previous[0] : 0;
    return Recurse(frame, depth + 1) + frame[511];  // not a tail call
}

void OverflowTheStack(void*) {
    Recurse(nullptr, 0);
}

TEST(GuardedCalls, StackOverflowIsCaught) {
    std::thread t([] {
        PlatformFaultInfo info{};
        EXPECT_FALSE(PlatformGuardedCall(OverflowTheStack, nullptr, &info));
        EXPECT_EQ(info.signal, SIGSEGV);
        int calls = 0;
        EXPECT_TRUE(PlatformGuardedCall(Nothing, &calls, &info));
        EXPECT_EQ(calls, 1);
    });
    t.join();
}

void ExitFortyTwo(int) {
    _exit(42);
}

TEST(GuardedCallsDeathTest, FaultsOutsideAGuardReachThePreviousHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An earlier handler (a crash reporter, say) still gets the faults nobody guards.
    EXPECT_EXIT(
        {
            struct sigaction sa {};
            sa.sa_handler = ExitFortyTwo;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGILL, &sa, nullptr);
            PlatformFaultInfo info{};
            if (PlatformGuardedCall(RaiseIll, nullptr, &info) || info.signal != SIGILL) _exit(1);
            raise(SIGILL);
            _exit(2);
        },
        testing::ExitedWithCode(42), "");
    // With nothing before us, an unguarded fault still ends the process.
    EXPECT_DEATH(
        {
            PlatformGuardedCall(Nothing, nullptr, nullptr);
            raise(SIGFPE);
        },
        "");
}

}  // namespace
