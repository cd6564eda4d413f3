// Multimedia timers: one-shot and periodic timers fire, periodic deadlines do not drift (each
// call comes no earlier than its whole multiple of the period), and killing a timer is safe
// from outside a callback (it waits for a running one) and from inside one.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/mmsystem.h"
#include "platform/sync.h"

namespace {

constexpr DWORD kGuardMs = 10000;  // only against hangs; nothing is timed

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<UINT> id{0};
    int killAt = 0;  // the callback kills its own timer on this call
    MMRESULT killResult = 0xFFFF;
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int reachAt = 1;
    std::mutex lock;
    std::vector<ULONGLONG> stampsNs;  // performance counter x 100
    ~Counter() { CloseHandle(reached); }
};

ULONGLONG NowNs() {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return static_cast<ULONGLONG>(c.QuadPart) * 100;
}

void CALLBACK Count(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* c = reinterpret_cast<Counter*>(user);
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stampsNs.push_back(NowNs());
    }
    const int n = ++c->calls;
    if (n == c->killAt) c->killResult = timeKillEvent(id);
    if (n == c->reachAt) SetEvent(c->reached);
}

TEST(MmTimer, OneShotFiresOnceAndIsGoneAfterwards) {
    Counter c;
    const ULONGLONG start = NowNs();
    const UINT id = timeSetEvent(15, 1, Count, reinterpret_cast<DWORD_PTR>(&c), TIME_ONESHOT);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(c.reached, kGuardMs), WAIT_OBJECT_0);
    EXPECT_GE(c.stampsNs[0] - start, 15 * 1000000ull) << "fired before its delay";
    Sleep(60);
    EXPECT_EQ(c.calls.load(), 1);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM) << "a fired one-shot timer is gone";
}

TEST(MmTimer, PeriodicCallsKeepToWholePeriodsAndStopWhenKilled) {
    Counter c;
    c.reachAt = 8;
    const ULONGLONG start = NowNs();
    const UINT id = timeSetEvent(5, 1, Count, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(c.reached, kGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    const int afterKill = c.calls.load();
    Sleep(40);
    EXPECT_EQ(c.calls.load(), afterKill) << "a killed timer fired again";
    std::lock_guard<std::mutex> guard(c.lock);
    ASSERT_GE(c.stampsNs.size(), 8u);
    // Deadlines are absolute: call k comes no earlier than k periods after the start.
    for (size_t k = 0; k < c.stampsNs.size(); ++k)
        EXPECT_GE(c.stampsNs[k] - start, (k + 1) * 5 * 1000000ull) << "call " << k;
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(MmTimer, KillFromInsideTheCallbackStopsTheTimer) {
    Counter c;
    c.killAt = 3;
    c.reachAt = 3;
    const UINT id = timeSetEvent(2, 1, Count, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(WaitForSingleObject(c.reached, kGuardMs), WAIT_OBJECT_0);
    Sleep(30);
    EXPECT_EQ(c.calls.load(), 3);
    EXPECT_EQ(c.killResult, TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

struct Slow {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> finished{false};
    ~Slow() { CloseHandle(entered); }
};

void CALLBACK SlowCallback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<Slow*>(user);
    if (s->finished) return;
    SetEvent(s->entered);
    Sleep(80);
    s->finished = true;
}

TEST(MmTimer, KillFromOutsideWaitsForTheRunningCallback) {
    // Periodic, and one-shot (which has left the table by the time its callback runs).
    for (const UINT flags : {UINT(TIME_PERIODIC), 0u}) {
        Slow s;
        const UINT id = timeSetEvent(1, 1, SlowCallback, reinterpret_cast<DWORD_PTR>(&s), flags);
        ASSERT_NE(id, 0u);
        ASSERT_EQ(WaitForSingleObject(s.entered, kGuardMs), WAIT_OBJECT_0);
        EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR) << flags;
        EXPECT_TRUE(s.finished.load()) << "timeKillEvent returned while the callback still ran, flags " << flags;
    }
}

TEST(MmTimer, BadArgumentsGiveNoTimer) {
    Counter c;
    const auto user = reinterpret_cast<DWORD_PTR>(&c);
    EXPECT_EQ(timeSetEvent(0, 1, Count, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 1, Count, user, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeSetEvent(5, 1, nullptr, user, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(5, 1, Count, user, TIME_PERIODIC | 0x10), 0u) << "event callbacks are not offered";
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeKillEvent(0x7FFFFFFF), MMSYSERR_INVALPARAM);
    EXPECT_EQ(c.calls.load(), 0);
}

}  // namespace
