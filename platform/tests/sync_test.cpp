// Events, mutexes, semaphores, named objects and the wait functions: wait-any and wait-all
// results, timeouts, wake-one for auto-reset events, abandoned mutexes and count limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/realtime.h"
#include "platform/sync.h"
#include "testing/rtalloc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Closes a handle at scope end.
struct Owned {
    // Takes over the handle. Null is allowed, so a failed create can be wrapped and tested
    // afterwards.
    explicit Owned(HANDLE h) : h(h) {}
    ~Owned() {
        if (h) CloseHandle(h);
    }
    // A copy would close the same handle a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE h;
};

// This is a real wait with no timeout, not a passive look: on success it resets an auto-reset
// event, takes a semaphore unit or takes a mutex. Tests rely on that to consume a signal.
bool IsSignalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

// Returns -1 when the semaphore is full, since there is no room to release into. Between the two
// calls the count is one too high and a waiting thread could take the extra unit, so call it while
// no other thread waits on the semaphore.
LONG SemaphoreCount(HANDLE s) {
    // Releasing one and taking it back reads the count without changing it.
    LONG previous = -1;
    if (!ReleaseSemaphore(s, 1, &previous)) return -1;  // at its maximum
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    return previous;
}

TEST(Waits, TimeoutsOnUnsignalledObjects) {
    // The event starts unset and the semaphore starts at 0, so neither can satisfy a wait.
    Owned ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Owned sem(CreateSemaphoreA(nullptr, 0, 1, nullptr));
    for (DWORD ms : {0u, 1u, 60u}) {
        for (HANDLE h : {ev.h, sem.h}) {
            // Taken before the wait starts, so the measured span covers the whole timeout. There
            // is a lower limit and no upper one: a busy machine may return late, but returning
            // early is an error.
            auto start = Clock::now();
            EXPECT_EQ(WaitForSingleObject(h, ms), WAIT_TIMEOUT) << ms;
            EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << "returned before the timeout";
        }
        HANDLE both[] = {ev.h, sem.h};
        // Wait-any and wait-all must both time out when no object in the list is signalled.
        EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, ms), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, ms), WAIT_TIMEOUT);
    }
}

TEST(Waits, BadArgumentsFail) {
    Owned ev(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    // A handle that was valid once. The test creates no further object after closing it, so the
    // value is not taken over by a new one.
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    int local = 0;
    struct Case {
        const char* what;
        HANDLE h;
    } cases[] = {{"null", nullptr}, {"invalid", INVALID_HANDLE_VALUE}, {"closed", closed}, {"foreign", &local}};
    for (const auto& c : cases) {
        // Cleared so that the error checked below must come from this wait.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
        // The first entry is a set event that could satisfy a wait-any on its own. The bad handle
        // behind it must still make the whole call fail.
        HANDLE mixed[] = {ev.h, c.h};
        EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED) << c.what;
    }
    // One entry more than the limit, all naming the same set event. A wait-any accepts such
    // repeats, so the full list of MAXIMUM_WAIT_OBJECTS entries below succeeds at index 0, and one
    // more entry is refused.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, ev.h);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
    // Repeats are refused for a wait-all, although the event is set and the same list would do for
    // a wait-any.
    HANDLE twice[] = {ev.h, ev.h};
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Events, ManualStaysSetAutoResetsAfterOneWait) {
    Owned manual(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    Owned autoEv(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Owned unset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    EXPECT_TRUE(IsSignalled(manual.h));
    // The second look still succeeds because a wait does not reset a manual-reset event. Compare
    // the auto-reset one below, where the first look uses up the signal.
    EXPECT_TRUE(IsSignalled(manual.h));
    EXPECT_TRUE(IsSignalled(autoEv.h));
    EXPECT_FALSE(IsSignalled(autoEv.h));
    EXPECT_FALSE(IsSignalled(unset.h));
    EXPECT_TRUE(ResetEvent(manual.h));
    EXPECT_FALSE(IsSignalled(manual.h));
    // An auto-reset event holds one signal and does not count, so two sets in a row satisfy one
    // wait and the next one times out.
    EXPECT_TRUE(SetEvent(autoEv.h));
    EXPECT_TRUE(SetEvent(autoEv.h));  // setting twice still releases one wait
    EXPECT_TRUE(IsSignalled(autoEv.h));
    EXPECT_FALSE(IsSignalled(autoEv.h));
}

TEST(Events, AutoResetSetWakesExactlyOneOfSeveralWaiters) {
    constexpr int kWaiters = 5;
    Owned ev(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    // Lets the main thread learn that a waiter has come back, without polling the counter.
    Owned woke(CreateSemaphoreA(nullptr, 0, kWaiters, nullptr));
    std::atomic<int> wakes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(ev.h, INFINITE), WAIT_OBJECT_0);
            // Counted before the semaphore is released, so once the main thread gets the unit this
            // wake is already in the total.
            wakes.fetch_add(1);
            ReleaseSemaphore(woke.h, 1, nullptr);
        });
    Sleep(20);  // let them block; the result must not depend on it
    // One set per round and one waiter per set, so five rounds let all five threads finish. The
    // next set must wait for the previous wake: two sets close together would merge into one
    // signal, and a thread would stay blocked for good.
    for (int round = 1; round <= kWaiters; ++round) {
        EXPECT_TRUE(SetEvent(ev.h));
        ASSERT_EQ(WaitForSingleObject(woke.h, INFINITE), WAIT_OBJECT_0);
        Sleep(20);  // a wrongly woken second waiter would show up here
        EXPECT_EQ(wakes.load(), round);
        EXPECT_FALSE(IsSignalled(ev.h)) << "the set was not consumed by exactly one waiter";
    }
    for (auto& t : threads) t.join();
}

TEST(Events, ManualSetReleasesEveryWaiter) {
    constexpr int kWaiters = 4;
    Owned ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::thread> threads;
    std::atomic<int> released{0};
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(ev.h, INFINITE), WAIT_OBJECT_0);
            released.fetch_add(1);
        });
    // No sleep is needed before this. The event stays set, so a thread that reaches its wait late
    // passes as well.
    EXPECT_TRUE(SetEvent(ev.h));
    for (auto& t : threads) t.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_TRUE(IsSignalled(ev.h));
}

TEST(Events, PulseReleasesOnlyWaitersAndLeavesTheEventReset) {
    // Run once for each kind of event, since both must end up reset after a pulse.
    for (BOOL manual : {TRUE, FALSE}) {
        Owned ev(CreateEventA(nullptr, manual, FALSE, nullptr));
        EXPECT_TRUE(PulseEvent(ev.h));
        EXPECT_FALSE(IsSignalled(ev.h)) << "a pulse with nobody waiting must not stay set";

        constexpr int kWaiters = 3;
        std::atomic<int> released{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kWaiters; ++i)
            threads.emplace_back([&] {
                EXPECT_EQ(WaitForSingleObject(ev.h, INFINITE), WAIT_OBJECT_0);
                released.fetch_add(1);
            });
        // A pulse reaches just the threads already blocked at that moment, so one pulse could miss
        // a thread that is still starting. It is repeated until all three have come through; on an
        // auto-reset event each pulse lets at most one go.
        while (released.load() < kWaiters) {
            EXPECT_TRUE(PulseEvent(ev.h));
            // Gives threads that have not reached the wait yet time to block before the next
            // pulse.
            Sleep(1);
        }
        for (auto& t : threads) t.join();
        EXPECT_FALSE(IsSignalled(ev.h)) << (manual ? "manual" : "auto");
    }
}

TEST(Waits, WaitAnyAnswersLowestSignalledIndexAndConsumesOnlyThatObject) {
    Owned a(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Owned b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    Owned c(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE hs[] = {a.h, b.h, c.h};
    SetEvent(c.h);
    // Just c is set, so the answer is index 2, and the wait resets it. The next step therefore
    // starts with all three events unset.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(b.h);
    SetEvent(c.h);
    // Both b and c are set. The lower index wins, so the result names b and c keeps its signal.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    // This check also consumes c, which leaves nothing set for the blocking wait that follows.
    EXPECT_TRUE(IsSignalled(c.h)) << "wait-any must consume only the object it reports";

    // A blocked wait-any returns the object signalled later.
    std::thread setter([&] {
        Sleep(10);
        SetEvent(b.h);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(Waits, WaitAllTakesEverythingAtOnceOrNothing) {
    Owned a(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    Owned b(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    // The maximum of 5 leaves room above the count, so SemaphoreCount can read the value rather
    // than answer -1.
    Owned sem(CreateSemaphoreA(nullptr, 1, 5, nullptr));
    HANDLE hs[] = {a.h, sem.h, b.h};
    // Two of the three objects are ready and b is not, so the wait has to give up without touching
    // the other two.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 20), WAIT_TIMEOUT);
    EXPECT_EQ(SemaphoreCount(sem.h), 1) << "a failed wait-all took a semaphore unit";
    EXPECT_TRUE(IsSignalled(a.h)) << "a failed wait-all reset an event";
    // The check above has just used up this event's signal, so it is set again for the wait that
    // is to succeed.
    SetEvent(a.h);

    std::thread setter([&] {
        Sleep(10);
        SetEvent(b.h);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, INFINITE), WAIT_OBJECT_0);
    setter.join();
    // A successful wait-all consumes each object: both events are reset, and the semaphore goes
    // from 1 to 0.
    EXPECT_FALSE(IsSignalled(a.h));
    EXPECT_FALSE(IsSignalled(b.h));
    EXPECT_EQ(SemaphoreCount(sem.h), 0);
}

TEST(Waits, WaitAllDoesNotHoldPartOfItsObjectsWhileBlocked) {
    // A thread blocked in wait-all on {semaphore, event} must leave the semaphore to others.
    Owned sem(CreateSemaphoreA(nullptr, 1, 1, nullptr));
    Owned ev(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Owned done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread waiter([&] {
        HANDLE hs[] = {sem.h, ev.h};
        EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, INFINITE), WAIT_OBJECT_0);
        SetEvent(done.h);
    });
    // Lets the waiter block first. Should it be slower, the steps below still hold.
    Sleep(10);
    // Takes the one unit the blocked wait-all also wants. This would hang if the waiter were
    // holding the semaphore back while waiting for the event.
    EXPECT_EQ(WaitForSingleObject(sem.h, INFINITE), WAIT_OBJECT_0);
    // The event is now ready but the unit is gone, so the waiter still has one of its two objects
    // missing. The event is manual-reset and stays set until the unit returns.
    SetEvent(ev.h);
    EXPECT_EQ(WaitForSingleObject(done.h, 30), WAIT_TIMEOUT) << "wait-all finished without the semaphore";
    EXPECT_TRUE(ReleaseSemaphore(sem.h, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(done.h, INFINITE), WAIT_OBJECT_0);
    waiter.join();
    // The count is 0 because the finished wait-all took the unit that was given back.
    EXPECT_EQ(SemaphoreCount(sem.h), 0);
}

TEST(Mutexes, OwnerReentersOthersWaitAndNonOwnersCannotRelease) {
    // TRUE makes the creating thread the owner straight away, at recursion level 1.
    Owned m(CreateMutexA(nullptr, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);  // recursion level 2
    std::thread other([&] {
        // A zero timeout is enough: the mutex is held by the main thread, so the attempt must fail
        // at once rather than block.
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_TIMEOUT);
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(m.h));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    });
    other.join();
    EXPECT_TRUE(ReleaseMutex(m.h));
    // One of two levels has been released, so another thread must still be kept out.
    std::thread stillOwned([&] { EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_TIMEOUT); });
    stillOwned.join();
    EXPECT_TRUE(ReleaseMutex(m.h));
    EXPECT_FALSE(ReleaseMutex(m.h)) << "released more often than taken";

    std::atomic<bool> got{false};
    // Taking it again also shows that the refused extra release did no harm to the mutex.
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
    std::thread waiter([&] {
        EXPECT_EQ(WaitForSingleObject(m.h, INFINITE), WAIT_OBJECT_0);
        got = true;
        EXPECT_TRUE(ReleaseMutex(m.h));
    });
    // Gives the waiter time to reach its wait. The check after it holds in either case, since the
    // main thread still owns the mutex.
    Sleep(10);
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(ReleaseMutex(m.h));
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(Mutexes, OwnerThreadEndingAbandonsTheMutex) {
    Owned m(CreateMutexA(nullptr, FALSE, nullptr));
    Owned other(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    std::thread owner([&] {
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);  // ends owning it twice over
    });
    // Joining makes certain the owner has ended before the wait below, so the mutex is already
    // abandoned by then.
    owner.join();
    HANDLE hs[] = {other.h, m.h};
    // The result is based on WAIT_ABANDONED_0 and carries the index of the abandoned mutex, which
    // stands second in the list.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(ReleaseMutex(m.h)) << "the abandoned mutex now belongs to the waiter";
    // The dead thread had taken the mutex twice, but the new owner starts at level 1, so a single
    // release frees it and a second is refused.
    EXPECT_FALSE(ReleaseMutex(m.h));
    EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0) << "abandonment is reported once";
    EXPECT_TRUE(ReleaseMutex(m.h));

    // A waiter blocked when the owner ends wakes with the abandoned result.
    Owned taken(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Owned finish(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::thread owner2([&] {
        EXPECT_EQ(WaitForSingleObject(m.h, 0), WAIT_OBJECT_0);
        SetEvent(taken.h);
        WaitForSingleObject(finish.h, INFINITE);
    });
    // Without this the main thread could take the free mutex before owner2 does, and the abandoned
    // result would not come about.
    WaitForSingleObject(taken.h, INFINITE);
    // A third thread ends the owner, because the main thread is about to block on the mutex
    // itself.
    std::thread ender([&] {
        Sleep(10);
        SetEvent(finish.h);
    });
    EXPECT_EQ(WaitForSingleObject(m.h, INFINITE), WAIT_ABANDONED);
    owner2.join();
    ender.join();
    EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(Mutexes, ClosingAnOwnedMutexIsSafe) {
    HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
    // The handle is closed while this thread still owns the mutex at level 1.
    EXPECT_TRUE(CloseHandle(m));
    std::thread t([] {
        HANDLE m2 = CreateMutexA(nullptr, FALSE, nullptr);
        EXPECT_EQ(WaitForSingleObject(m2, 0), WAIT_OBJECT_0);
        // Closes the one handle while the mutex is owned, so the end of the thread must not reach
        // for an object that is already gone.
        CloseHandle(m2);  // the thread then ends: nothing left to abandon
    });
    t.join();
}

TEST(Semaphores, CountsLimitsAndPreviousCount) {
    SetLastError(0);
    // Refused pairs: a start below zero, a start above the maximum, and a maximum that is zero or
    // negative.
    struct Bad {
        LONG initial, maximum;
    } bad[] = {{-1, 5}, {6, 5}, {0, 0}, {0, -3}};
    for (const auto& c : bad) {
        EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr), nullptr) << c.initial << "/" << c.maximum;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Starts at 2 of 3, so two waits succeed and the third finds the count at 0.
    Owned s(CreateSemaphoreA(nullptr, 2, 3, nullptr));
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.h, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Adding 3 to a count of 0 just reaches the maximum, which is allowed. The value handed back
    // is the count before the release.
    EXPECT_TRUE(ReleaseSemaphore(s.h, 3, &previous));
    EXPECT_EQ(previous, 0);
    // Set again so the check after the refused release shows that its output was left alone.
    previous = -1;
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(s.h, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(previous, -1);
    // A release must add at least one unit, so zero and negative amounts are refused.
    EXPECT_FALSE(ReleaseSemaphore(s.h, 0, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(s.h, -1, nullptr));
    EXPECT_EQ(SemaphoreCount(s.h), -1) << "still at its maximum of 3";

    // 0x7FFFFFFE + 0x7FFFFFFF does not fit in a 32-bit LONG and would wrap to -3, which looks
    // smaller than the maximum. The limit check must therefore not rely on that sum. Adding 1
    // reaches the maximum exactly and is accepted.
    Owned big(CreateSemaphoreA(nullptr, 0x7FFFFFFE, 0x7FFFFFFF, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(big.h, 0x7FFFFFFF, nullptr)) << "count overflow must be refused";
    EXPECT_TRUE(ReleaseSemaphore(big.h, 1, nullptr));
}

TEST(Semaphores, EachUnitReleasesOneWaiter) {
    constexpr int kWaiters = 4;
    Owned s(CreateSemaphoreA(nullptr, 0, kWaiters, nullptr));
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(s.h, INFINITE), WAIT_OBJECT_0);
            passed.fetch_add(1);
        });
    // Two units for four blocked threads: two must pass and two must stay.
    EXPECT_TRUE(ReleaseSemaphore(s.h, 2, nullptr));
    while (passed.load() < 2) Sleep(1);
    // Time for a third thread to slip through if one were released wrongly.
    Sleep(20);
    EXPECT_EQ(passed.load(), 2);
    EXPECT_TRUE(ReleaseSemaphore(s.h, 2, nullptr));
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), kWaiters);
    // Four units were released and four threads took one each.
    EXPECT_EQ(SemaphoreCount(s.h), 0);
}

TEST(NamedObjects, SameNameSameObjectAndOneNamespaceForAllKinds) {
    // A stale error value, put there to show that creating a new object resets the last error to
    // ERROR_SUCCESS.
    SetLastError(123);
    HANDLE e1 = CreateEventA(nullptr, TRUE, FALSE, "kwtest.ready");
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Asks for an auto-reset event that starts set, unlike the existing one. The name decides: the
    // call answers the existing event and its own settings are ignored.
    HANDLE e2 = CreateEventA(nullptr, FALSE, TRUE, "kwtest.ready");
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(IsSignalled(e1)) << "the second create must not change the existing object";
    // Setting through one handle is seen through the other, so both stand for the same event.
    EXPECT_TRUE(SetEvent(e2));
    EXPECT_TRUE(IsSignalled(e1));
    HANDLE e3 = OpenEventA(0, FALSE, "kwtest.ready");
    ASSERT_NE(e3, nullptr);
    EXPECT_TRUE(ResetEvent(e3));
    EXPECT_FALSE(IsSignalled(e1));
    EXPECT_EQ(OpenEventA(0, FALSE, "kwtest.READY"), nullptr) << "names are case-sensitive";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The calls run while this array is filled, in the order of its rows, and each must be refused
    // because the name already belongs to an event. The last error checked after the loop is
    // therefore the one left by the final row.
    struct Case {
        const char* what;
        HANDLE h;
    } wrongKind[] = {{"create mutex", CreateMutexA(nullptr, FALSE, "kwtest.ready")},
                     {"create semaphore", CreateSemaphoreA(nullptr, 0, 1, "kwtest.ready")},
                     {"open mutex", OpenMutexA(0, FALSE, "kwtest.ready")},
                     {"open semaphore", OpenSemaphoreA(0, FALSE, "kwtest.ready")}};
    for (const auto& c : wrongKind) EXPECT_EQ(c.h, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Each create and open gave its own reference, so three closes are needed before the name is
    // free.
    for (HANDLE h : {e1, e2, e3}) EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenEventA(0, FALSE, "kwtest.ready"), nullptr) << "the name goes with the last handle";
    // With the event gone, the name may be taken by another kind of object, and this counts as a
    // new object rather than an existing one.
    Owned fresh(CreateMutexA(nullptr, FALSE, "kwtest.ready"));
    EXPECT_NE(fresh.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(OpenEventA(0, FALSE, nullptr), nullptr);
}

TEST(NamedObjects, NamedMutexAndSemaphoreAreSharedBetweenThreads) {
    // Owned by the main thread from the start, which is what makes the other thread's wait time
    // out.
    Owned m(CreateMutexA(nullptr, TRUE, "kwtest.mutex"));
    Owned s(CreateSemaphoreA(nullptr, 0, 3, "kwtest.sem"));
    std::thread t([] {
        HANDLE m2 = CreateMutexA(nullptr, TRUE, "kwtest.mutex");
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(WaitForSingleObject(m2, 0), WAIT_TIMEOUT) << "initial ownership of an existing mutex is ignored";
        HANDLE s2 = OpenSemaphoreA(0, FALSE, "kwtest.sem");
        EXPECT_TRUE(ReleaseSemaphore(s2, 2, nullptr));
        // Closing these handles drops just this thread's references. The main thread still holds
        // the objects and finds the two released units below.
        CloseHandle(m2);
        CloseHandle(s2);
    });
    t.join();
    EXPECT_EQ(SemaphoreCount(s.h), 2);
    EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(NamedObjects, ConcurrentCreateOpenAndCloseOfOneNameStaysConsistent) {
    // Threads race to create, open and close objects of different kinds under one name: each
    // call either gets the live object of its kind or is refused, and nothing is lost or freed twice.
    constexpr int kThreads = 4, kRounds = 2000;
    // Threads count surprises here, and the main thread checks the total once after joining them.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Threads with an even number use an event and the others a mutex, so the two
                // kinds compete for one name.
                HANDLE h = (t % 2 == 0) ? CreateEventA(nullptr, TRUE, FALSE, "kwtest.churn")
                                        : CreateMutexA(nullptr, FALSE, "kwtest.churn");
                // Read right after the create, before another call on this thread can change it.
                DWORD err = GetLastError();
                if (!h) {
                    // The one acceptable refusal is that the other kind holds the name at this
                    // moment.
                    if (err != ERROR_INVALID_HANDLE) bad.fetch_add(1);
                    continue;
                }
                if (err != ERROR_SUCCESS && err != ERROR_ALREADY_EXISTS) bad.fetch_add(1);
                HANDLE o = (t % 2 == 0) ? OpenEventA(0, FALSE, "kwtest.churn") : OpenMutexA(0, FALSE, "kwtest.churn");
                if (o != h) bad.fetch_add(1);  // our handle keeps the name ours
                // The open added a reference of its own, so although o and h are equal, each of
                // the two closes gives back one.
                if (o) CloseHandle(o);
                if (!CloseHandle(h)) bad.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    // After the last close no thread may have left a reference behind, so the name must be
    // unknown.
    EXPECT_EQ(OpenEventA(0, FALSE, "kwtest.churn"), nullptr);
}

TEST(Waits, ManyThreadsHammeringOneAutoEventLoseNoSignal) {
    // Producer sets an auto-reset event after each item; consumers take items only after a wait.
    constexpr int kItems = 2000;
    // Counts the items produced and not yet taken. Each wait that succeeds stands for exactly one
    // item.
    Owned item(CreateSemaphoreA(nullptr, 0, kItems, nullptr));
    // Limits the producer to four items ahead. It takes a unit before it adds an item, and a
    // consumer gives the unit back afterwards, so the count cannot go above 4.
    Owned space(CreateSemaphoreA(nullptr, 4, 4, nullptr));
    std::atomic<int> consumed{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.emplace_back([&] {
            for (;;) {
                HANDLE hs[] = {item.h};
                // The timeout lets a consumer look whether the work is done, since nothing wakes
                // the idle ones at the end. A timeout before all 2000 items are consumed just
                // leads to another wait.
                if (WaitForMultipleObjects(1, hs, FALSE, 200) != WAIT_OBJECT_0) {
                    if (consumed.load() >= kItems) return;
                    continue;
                }
                consumed.fetch_add(1);
                ReleaseSemaphore(space.h, 1, nullptr);
            }
        });
    for (int i = 0; i < kItems; ++i) {
        // Blocks while four items are outstanding, so producer and consumers keep waking each
        // other throughout the run.
        ASSERT_EQ(WaitForSingleObject(space.h, INFINITE), WAIT_OBJECT_0);
        ASSERT_TRUE(ReleaseSemaphore(item.h, 1, nullptr));
    }
    for (auto& t : consumers) t.join();
    EXPECT_EQ(consumed.load(), kItems);
}

// Audio threads wait too (a late block, a worker's hand-over): a wait on objects no thread has
// waited on before allocates nothing, whether it times out, is woken by another thread, names
// one object twice or waits for all of them.
TEST(Waits, AWaitAllocatesNothing) {
    struct WaitCase {
        const char* name;
        // Indexes into the two events of a case, in wait order. With {0, 0, 1}, event 1 stands at
        // index 2, so setting it must give WAIT_OBJECT_0 + 2: a repeated event keeps its own place
        // in the list.
        int names[3];  // the case's events the wait names (-1: no more)
        bool all;
        int set;       // what another thread sets while the wait blocks: one event, 2 both, -1 none
        DWORD result;
    };
    const WaitCase cases[] = {
        {"timed out", {0, -1, -1}, false, -1, WAIT_TIMEOUT},
        {"woken", {0, -1, -1}, false, 0, WAIT_OBJECT_0},
        {"any, one named twice", {0, 0, 1}, false, 1, WAIT_OBJECT_0 + 2},
        {"all", {0, 1, -1}, true, 2, WAIT_OBJECT_0},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New events for each case, so none has been waited on before. Owned cannot be copied, so
        // the elements are built in place from these initialisers, which takes C++17.
        Owned events[2] = {Owned(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
                           Owned(CreateEventA(nullptr, FALSE, FALSE, nullptr))};
        HANDLE names[3];
        DWORD count = 0;
        for (int i : c.names)
            if (i >= 0) names[count++] = events[i].h;
        // Started before the measured section, because creating a thread may allocate.
        std::thread setter([&] {
            if (c.set < 0) return;
            Sleep(20);  // the wait blocks first; a set before it would prove nothing, not fail
            for (int i = 0; i < 2; ++i)
                if (c.set == i || c.set == 2) SetEvent(events[i].h);
        });
        DWORD result = 0;
        long long allocations = 0;
        {
            // Covers just the wait and the two counter reads. The test macros stay outside, since
            // they may allocate.
            KwRealTimeScope realTime;
            const long long before = kwtest::RealTimeAllocations();
            // The case in which nothing is set gives up after 5 ms. The others get 10 seconds, so
            // a lost wake fails as a timeout instead of hanging the test.
            result = WaitForMultipleObjects(count, names, c.all ? TRUE : FALSE, c.set < 0 ? 5 : 10000);
            allocations = kwtest::RealTimeAllocations() - before;
        }
        setter.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(allocations, 0);
    }
}

TEST(CriticalSections, RecursiveOwnershipExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // This and the two calls below bring the owner to level 3, so three leaves are needed before
    // another thread can enter.
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EnterCriticalSection(&cs);
    // Tries the section from a fresh thread and tells whether it got in. A successful try is left
    // again, so the helper does not change who holds the section.
    auto otherTries = [&] {
        BOOL got = TRUE;
        std::thread t([&] {
            got = TryEnterCriticalSection(&cs);
            if (got) LeaveCriticalSection(&cs);
            LeaveCriticalSection(&cs);  // not the owner: must not unlock the owner's section
        });
        // The thread writes got by reference, so it must have ended before the value is returned.
        t.join();
        return got;
    };
    EXPECT_FALSE(otherTries());
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    // Two of the three levels are gone. The extra leaves made by the helper's thread must not have
    // counted as the third.
    EXPECT_FALSE(otherTries()) << "still held once";
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherTries());
    LeaveCriticalSection(&cs);  // an extra leave by the former owner is ignored
    EXPECT_TRUE(otherTries());
    DeleteCriticalSection(&cs);
}

TEST(CriticalSections, ProtectPlainCountersUnderContention) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    long long counter = 0;  // deliberately not atomic
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&cs);
                // Entered twice so that the first leave drops to level 1 and must not let another
                // thread in.
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads times 20000 rounds give 80000. A smaller value would mean two threads were inside
    // at once and an increment was lost.
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ResultsFollowTheInterface) {
    LONG v = 5;
    // Increment and decrement answer the new value. The exchange, add, compare and bit functions
    // below answer the old one.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    // The old value 9 is answered and 9 - 4 = 5 is stored.
    EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
    EXPECT_EQ(v, 5);
    // The new value comes before the one to compare with. Here 4 does not match the stored 5, so 1
    // is not stored.
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 4), 5) << "no match: value kept, old value answered";
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 5), 5);
    EXPECT_EQ(v, 1);
    // 1 | 0x30 stores 0x31, and the next line's 0x31 & 0x21 stores 0x21. Each call answers the
    // value from before it.
    EXPECT_EQ(InterlockedOr(&v, 0x30), 1);
    EXPECT_EQ(InterlockedAnd(&v, 0x21), 0x31);
    EXPECT_EQ(v, 0x21);
    LONG top = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u)) << "wraps like the hardware";

    // Needs more than 32 bits, so a function that worked on the low half alone would give a wrong
    // result.
    LONGLONG w = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
    EXPECT_EQ(InterlockedDecrement64(&w), 0x100000000LL);
    EXPECT_EQ(InterlockedExchange64(&w, -1), 0x100000000LL);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 3, -1), -1);
    EXPECT_EQ(w, 3);

    int a = 0, b = 0;
    PVOID p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    // The expected pointer is &a but p already holds &b, so p stays and &b is answered. The second
    // attempt names &b and stores null.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &a), &b);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
    EXPECT_EQ(p, nullptr);
}

TEST(Interlocked, NoUpdateIsLostUnderContention) {
    constexpr int kThreads = 4, kRounds = 50000;
    LONG count = 0, bits = 0, casCount = 0;
    LONGLONG wide = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                InterlockedIncrement(&count);
                InterlockedIncrement64(&wide);
                LONG seen;
                // Reads a value and stores one more than it, but just if no other thread has
                // changed the counter in between. A mismatch, or an outdated read, costs another
                // round and loses nothing.
                do seen = casCount;
                while (InterlockedCompareExchange(&casCount, seen + 1, seen) != seen);
            }
            // Each thread sets a bit of its own, so four threads together give 1 + 2 + 4 + 8 = 15.
            InterlockedOr(&bits, 1 << t);
        });
    for (auto& t : threads) t.join();
    // 4 times 50000 gives 200000 for each of the three counters.
    EXPECT_EQ(count, kThreads * kRounds);
    EXPECT_EQ(wide, static_cast<LONGLONG>(kThreads) * kRounds);
    EXPECT_EQ(casCount, kThreads * kRounds);
    EXPECT_EQ(bits, (1 << kThreads) - 1);
}

}  // namespace
