// Threads and thread-local storage: exit codes and waitable handles, suspended start, ids for
// layer-made and foreign threads, the pseudo handle and its duplicates, priorities, TLS slots.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace {

// Checks threads, their handles and thread-local slots, both for threads made by CreateThread and
// for foreign ones started as std::thread. Small start routines give a thread a known exit code or
// hold it at an event, so a test can inspect it while it is certainly alive and then let it go.
// The state they share sits on the test's stack, so a test must open the event and wait for the
// threads before it returns. TLS slots are shared by the process and are freed again by each test.
DWORD ReturnParam(LPVOID param) {
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(param));
}

// Shared by a test and its WaitForGate thread. The fields are atomic because one side writes while
// the other polls, and the object must outlive the thread since its destructor closes the event.
struct Gate {
    // Manual reset, initially closed: once set it stays set, so a test may open the gate before
    // the thread gets there.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ran{0};
    std::atomic<DWORD> seenId{0};
    ~Gate() { CloseHandle(go); }
};

DWORD WaitForGate(LPVOID param) {
    auto* g = static_cast<Gate*>(param);
    // The id is stored before the counter goes up, so a test that sees ran above 0 can rely on
    // seenId.
    g->seenId = GetCurrentThreadId();
    g->ran.fetch_add(1);
    WaitForSingleObject(g->go, INFINITE);
    return 7;
}

// Exit code 42 shows that ExitThread ended the thread; 1 would mean it had returned.
DWORD EndThroughExitThread(LPVOID) {
    ExitThread(42);
    return 1;  // not reached
}

TEST(Threads, HandleSignalsAtExitWithTheExitCode) {
    // The rows cover a zero code, a code with the top bit set, which must come through all 32 bits
    // unchanged, and an exit that bypasses the return statement.
    struct Case {
        LPTHREAD_START_ROUTINE start;
        LPVOID param;
        DWORD expected;
    } cases[] = {{ReturnParam, reinterpret_cast<LPVOID>(UINT_PTR{0}), 0},
                 {ReturnParam, reinterpret_cast<LPVOID>(UINT_PTR{0xDEADBEEF}), 0xDEADBEEF},
                 {EndThroughExitThread, nullptr, 42}};
    for (const auto& c : cases) {
        DWORD id = 0;
        HANDLE h = CreateThread(nullptr, 0, c.start, c.param, 0, &id);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(GetThreadId(h), id);
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
        // Unlike an auto-reset event, the thread handle is not used up by the first successful
        // wait.
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(h, &code));
        EXPECT_EQ(code, c.expected);
        EXPECT_TRUE(CloseHandle(h));
    }
    // Without a start routine no thread is made, and the caller gets a null handle.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Threads, StillActiveWhileRunningAndIdMatchesInsideTheThread) {
    Gate g;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 64 * 1024, WaitForGate, &g, 0, &id);
    ASSERT_NE(h, nullptr);
    while (g.ran.load() == 0) Sleep(1);
    // The thread has announced itself and cannot get past the gate, so the running state checked
    // from here on is stable.
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_TIMEOUT);
    EXPECT_EQ(g.seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    // Must come before the infinite wait, which would otherwise never return.
    SetEvent(g.go);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(h);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    Gate g;
    // The gate is opened first so that only the suspension can hold the thread back.
    SetEvent(g.go);
    HANDLE h = CreateThread(nullptr, 0, WaitForGate, &g, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
    EXPECT_EQ(g.ran.load(), 0);
    // The result is the suspend count before the call, so 1 means this call set the thread
    // running.
    EXPECT_EQ(ResumeThread(h), 1u);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(g.ran.load(), 1);
    // The thread has ended by now, but the open handle still answers with a previous count of 0.
    EXPECT_EQ(ResumeThread(h), 0u) << "resuming a running thread reports no suspension";
    CloseHandle(h);
    // Failure is -1, which keeps it apart from a count of 0.
    EXPECT_EQ(ResumeThread(h), static_cast<DWORD>(-1));
}

// Borrowed handles: the test creates and closes them, and must keep both open until every thread
// has reported.
struct Shared {
    HANDLE go;
    HANDLE finished;
};

DWORD WaitThenReport(LPVOID param) {
    auto* s = static_cast<Shared*>(param);
    WaitForSingleObject(s->go, INFINITE);
    // The last use of the shared struct, since the test may close the handles once it has counted
    // all reports.
    ReleaseSemaphore(s->finished, 1, nullptr);
    return 0;
}

TEST(Threads, HandleClosedBeforeTheThreadEndsIsSafe) {
    // The thread keeps its own object alive; the leak checker catches a lost object.
    constexpr int kThreads = 8;
    // The semaphore starts at 0 and gains one count per thread. It replaces waiting on the thread
    // handles, which are closed while the threads still run.
    Shared s{CreateEventA(nullptr, TRUE, FALSE, nullptr), CreateSemaphoreA(nullptr, 0, kThreads, nullptr)};
    for (int i = 0; i < kThreads; ++i) {
        HANDLE h = CreateThread(nullptr, 0, WaitThenReport, &s, 0, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << "the closed handle no longer validates";
    }
    // One call frees all eight threads because the event is manual reset.
    SetEvent(s.go);
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(WaitForSingleObject(s.finished, INFINITE), WAIT_OBJECT_0);

    // A duplicate keeps the thread object reachable after the original handle is closed.
    HANDLE h = CreateThread(nullptr, 0, ReturnParam, nullptr, CREATE_SUSPENDED, nullptr);
    HANDLE dup = nullptr;
    // Duplicated while the thread is still suspended, so the original handle is closed before the
    // thread has run at all. Resuming and waiting then depend on the duplicate alone.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(ResumeThread(dup), 1u);
    EXPECT_EQ(WaitForSingleObject(dup, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(dup));
    // A second close of the same handle is refused.
    EXPECT_FALSE(CloseHandle(dup));
    CloseHandle(s.go);
    CloseHandle(s.finished);
}

TEST(Threads, IdsAreStableNonZeroAndDistinctAlsoForForeignThreads) {
    DWORD main = GetCurrentThreadId();
    EXPECT_NE(main, 0u);
    EXPECT_EQ(GetCurrentThreadId(), main);
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates under them.
    std::vector<DWORD> ids(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] {
            ids[i] = GetCurrentThreadId();
            EXPECT_EQ(GetCurrentThreadId(), ids[i]);
            // The pseudo handle stands for whichever thread uses it, so it must resolve to the
            // caller here.
            EXPECT_EQ(GetThreadId(GetCurrentThread()), ids[i]);
        });
    // The ids may only be read after the joins.
    for (auto& t : threads) t.join();
    std::set<DWORD> distinct(ids.begin(), ids.end());
    distinct.insert(main);
    // Six threads and the main one give seven ids; a repeated id would shrink the set.
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    EXPECT_EQ(distinct.count(0u), 0u);
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST(Threads, DuplicatedPseudoHandleOfAForeignThreadIsWaitable) {
    HANDLE real = nullptr;
    DWORD id = 0;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread foreign([&] {
        id = GetCurrentThreadId();
        // The pseudo handle would mean the main thread if used there. Duplicating it inside the
        // foreign thread yields a real handle that names that thread from anywhere.
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT) << "a running thread is not signalled";
        SetEvent(ready);
        WaitForSingleObject(finish, INFINITE);
    });
    // Waiting for ready also makes the writes to id and real visible here.
    WaitForSingleObject(ready, INFINITE);
    ASSERT_NE(real, nullptr);
    EXPECT_NE(real, GetCurrentThread());
    EXPECT_EQ(GetThreadId(real), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(real, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_TIMEOUT);
    SetEvent(finish);
    // Waits on the handle before joining, so the signal has to come from the thread's own end
    // although CreateThread did not start it.
    EXPECT_EQ(WaitForSingleObject(real, INFINITE), WAIT_OBJECT_0);
    foreign.join();
    EXPECT_TRUE(GetExitCodeThread(real, &code));
    // Only the change away from STILL_ACTIVE is checked; no particular exit code is expected of a
    // foreign thread.
    EXPECT_NE(code, STILL_ACTIVE);
    EXPECT_TRUE(CloseHandle(real));
    CloseHandle(ready);
    CloseHandle(finish);

    SetLastError(0);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), nullptr, GetCurrentProcess(), &real, 0, FALSE, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Threads, PrioritiesAreKeptAndBadValuesRefused) {
    Gate g;
    // Suspended, so priorities are set and read back before the thread has run.
    HANDLE h = CreateThread(nullptr, 0, WaitForGate, &g, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    for (int p : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                  THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL}) {
        EXPECT_TRUE(SetThreadPriority(h, p)) << p;
        EXPECT_EQ(GetThreadPriority(h), p);
    }
    // The valid levels have gaps: 3 and 14 lie between HIGHEST (2) and TIME_CRITICAL (15), and -3
    // lies between LOWEST (-2) and IDLE (-15). 16 and -16 are just past the ends.
    for (int bad : {3, -3, 14, 16, -16, 100}) {
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(h, bad)) << bad;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The refused calls left the last accepted level in place.
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_TIME_CRITICAL);
    // Gate first, then resume: the thread has to run to its end before g goes out of scope.
    SetEvent(g.go);
    ResumeThread(h);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
    std::thread t([] {
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    });
    t.join();
}

// The top two levels ask for real-time scheduling where the process may have it and fall back
// to time sharing silently where it may not; lower levels always return to time sharing.
TEST(Threads, TopPrioritiesUseRealTimeSchedulingWhereAllowed) {
    // Runs in a thread of its own because the scheduling calls with id 0 act on the calling
    // thread, and the test runner's policy should stay as it was.
    std::thread t([] {
        sched_param probe{};
        probe.sched_priority = 1;
        // Trying SCHED_FIFO directly shows whether this process may use it; the probe is undone at
        // once, and SCHED_OTHER requires priority 0.
        const bool allowed = sched_setscheduler(0, SCHED_FIFO, &probe) == 0;
        probe.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &probe);

        // The order matters: TIME_CRITICAL comes first so that highestRt is set before HIGHEST is
        // compared with it, and each real-time level is followed by a lower one to check the way
        // back.
        struct Case {
            int level;
            bool realTime;
        } cases[] = {{THREAD_PRIORITY_TIME_CRITICAL, true}, {THREAD_PRIORITY_NORMAL, false},
                     {THREAD_PRIORITY_HIGHEST, true},       {THREAD_PRIORITY_ABOVE_NORMAL, false},
                     {THREAD_PRIORITY_TIME_CRITICAL, true}, {THREAD_PRIORITY_IDLE, false}};
        int highestRt = 0;
        for (const Case& c : cases) {
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), c.level)) << c.level;
            // The level reads back as set even where the system refused real-time scheduling.
            EXPECT_EQ(GetThreadPriority(GetCurrentThread()), c.level);
            const int policy = sched_getscheduler(0);
            if (allowed && c.realTime) {
                EXPECT_EQ(policy, SCHED_FIFO) << c.level;
                sched_param p{};
                sched_getparam(0, &p);
                if (c.level == THREAD_PRIORITY_HIGHEST) {
                    EXPECT_LT(p.sched_priority, highestRt);
                } else {
                    highestRt = p.sched_priority;
                }
            } else {
                // Reached for the lower levels, and for the top two when real time is not allowed.
                EXPECT_EQ(policy, SCHED_OTHER) << c.level;
            }
        }
        if (!allowed) std::printf("real-time scheduling is not allowed here: only the fallback was checked\n");
    });
    t.join();
}

TEST(Tls, ValuesArePerThreadAndFreedSlotsComeBackEmpty) {
    DWORD a = TlsAlloc();
    DWORD b = TlsAlloc();
    ASSERT_NE(a, TLS_OUT_OF_INDEXES);
    ASSERT_NE(b, TLS_OUT_OF_INDEXES);
    EXPECT_NE(a, b);
    int mine = 0, theirs = 0;
    // A non-zero code is planted so that the successful read has to clear it.
    SetLastError(123);
    EXPECT_EQ(TlsGetValue(a), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a stored null must be told apart from a failure";
    EXPECT_TRUE(TlsSetValue(a, &mine));
    std::thread t([&] {
        EXPECT_EQ(TlsGetValue(a), nullptr) << "a new thread starts with empty slots";
        EXPECT_TRUE(TlsSetValue(a, &theirs));
        EXPECT_EQ(TlsGetValue(a), &theirs);
    });
    t.join();
    // The other thread's store to the same slot has not touched this thread's value.
    EXPECT_EQ(TlsGetValue(a), &mine);

    EXPECT_TRUE(TlsFree(a));
    EXPECT_FALSE(TlsFree(a));
    SetLastError(0);
    EXPECT_EQ(TlsGetValue(a), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(a, &mine));
    // This thread stored a pointer in the slot before it was freed, so the reused index also shows
    // whether old values are wiped.
    DWORD again = TlsAlloc();
    EXPECT_EQ(again, a) << "the lowest free slot is handed out";
    EXPECT_EQ(TlsGetValue(again), nullptr) << "the previous owner's value must not show through";

    for (DWORD bad : {TLS_OUT_OF_INDEXES, 5000u}) {
        SetLastError(0);
        EXPECT_EQ(TlsGetValue(bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    TlsFree(again);
    TlsFree(b);
}

TEST(Tls, SlotsRunOutCleanly) {
    std::vector<DWORD> taken;
    for (;;) {
        DWORD i = TlsAlloc();
        if (i == TLS_OUT_OF_INDEXES) break;
        taken.push_back(i);
        // An upper limit, so that the loop ends even if TlsAlloc never reports that it has run
        // out.
        ASSERT_LT(taken.size(), 100000u);
    }
    EXPECT_GE(taken.size(), static_cast<size_t>(TLS_MINIMUM_AVAILABLE));
    // The last slot handed out must work like the others.
    EXPECT_TRUE(TlsSetValue(taken.back(), &taken));
    EXPECT_EQ(TlsGetValue(taken.back()), &taken);
    // The slots belong to the whole process, so they are given back for tests that run later.
    for (DWORD i : taken) EXPECT_TRUE(TlsFree(i));
}

}  // namespace
