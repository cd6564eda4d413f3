// The clocks: advises on the transport's reference clock (the play position) and on the
// mixer's (the device's position) fire at their positions on the hand-advanced device; the
// advise tables refuse what they cannot hold; the clock source list and the position clocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/engine/transport/tests/transportrig.h"
#include "platform/sync.h"

namespace {

int Drain(HANDLE semaphore) {
    int n = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) ++n;
    return n;
}

bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

struct Advised {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    ~Advised() {
        CloseHandle(event);
        CloseHandle(semaphore);
    }
};

TEST(Clocks, AdvisesFireAtTheirPositionsOnBothClocks) {
    for (int which = 0; which < 2; ++which) {
        TransportRig rig;
        KwReferenceClock* clock = which == 0 ? rig.T()->ReferenceClock() : rig.Mixer() ? rig.T()->MixerClock() : nullptr;
        ASSERT_NE(clock, nullptr);
        Advised a;
        DWORD_PTR oneShot = 99, periodic = 99;
        // Due at frame 960; every 240 frames from 0.
        ASSERT_EQ(clock->AdviseTime(Nano(460), Nano(500), a.event, &oneShot), S_OK);
        ASSERT_EQ(clock->AdvisePeriodic(0, Nano(240), a.semaphore, &periodic), S_OK);
        EXPECT_EQ(oneShot, 0u);
        EXPECT_EQ(periodic, 64u);
        ASSERT_EQ(rig.Play(0), S_OK);
        rig.Pull(480, 1);
        rig.T()->DispatchClock();
        EXPECT_FALSE(Signalled(a.event)) << which;
        EXPECT_EQ(Drain(a.semaphore), 3) << which;  // at 0, 240 and 480
        rig.Pull(479, 1);
        rig.T()->DispatchClock();
        EXPECT_FALSE(Signalled(a.event)) << which;  // frame 959
        EXPECT_EQ(Drain(a.semaphore), 1) << which;  // 720
        rig.Pull(1, 1);
        rig.T()->DispatchClock();
        EXPECT_TRUE(Signalled(a.event)) << which;
        EXPECT_EQ(Drain(a.semaphore), 1) << which;  // 960
        EXPECT_EQ(clock->Pending(), 1) << which;    // the one-shot is gone, the periodic stays
        // A dispatch late by several periods releases once for each.
        rig.Pull(1200, 1);
        rig.T()->DispatchClock();
        EXPECT_EQ(Drain(a.semaphore), 5) << which;  // 1,200 to 2,160
        EXPECT_EQ(clock->Unadvise(periodic), S_OK);
        EXPECT_EQ(clock->Pending(), 0);
    }
}

TEST(Clocks, TheTransportClockRestartsItsPeriodsAtASeek) {
    TransportRig rig;
    Advised a;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(rig.T()->ReferenceClock()->AdvisePeriodic(0, Nano(4800), a.semaphore, &cookie), S_OK);
    ASSERT_EQ(rig.Play(0), S_OK);
    rig.T()->DispatchClock();
    EXPECT_EQ(Drain(a.semaphore), 1);
    ASSERT_EQ(rig.T()->Seek(0x30000000u, Nano(48000), -1, nullptr), S_OK);
    rig.T()->DispatchClock();
    EXPECT_EQ(Drain(a.semaphore), 11);  // 0 to 48,000 counted again from the start
}

TEST(Clocks, AdviseTablesRefuseWhatTheyCannotHold) {
    TransportRig rig;
    KwReferenceClock* clock = rig.T()->ReferenceClock();
    Advised a;
    DWORD_PTR cookie = 0;
    EXPECT_EQ(clock->AdvisePeriodic(0, 0, a.semaphore, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdvisePeriodic(0, -5, a.semaphore, &cookie), E_INVALIDARG);
    EXPECT_EQ(clock->AdvisePeriodic(0, 10, a.semaphore, nullptr), E_POINTER);
    for (int i = 0; i < KwReferenceClock::kSlots; ++i) ASSERT_EQ(clock->AdviseTime(Nano(1 << 20), 0, a.event, &cookie), S_OK);
    EXPECT_EQ(clock->AdviseTime(0, 0, a.event, &cookie), E_FAIL);
    EXPECT_EQ(clock->Unadvise(17), S_OK);
    EXPECT_EQ(clock->AdviseTime(0, 0, a.event, &cookie), S_OK);
    EXPECT_EQ(cookie, 17u);
    EXPECT_EQ(clock->Unadvise(64 + 3), S_OK);  // a free periodic slot: nothing happens
    EXPECT_EQ(clock->Unadvise(128), E_FAIL);
    EXPECT_EQ(clock->Pending(), KwReferenceClock::kSlots);
    // While held the monitor leaves the clock alone.
    rig.T()->SetClockHold(TRUE);
    EXPECT_EQ(clock->NextAdviseTime(), -1);
}

TEST(Clocks, ClockSourceListAndTheClockAStartFollows) {
    KwClockSourceList* list = KwClockSourceList::Create();
    ASSERT_NE(list, nullptr);
    list->AddRef();
    EXPECT_EQ(list->Count(), 1u);
    IKWClock* def = nullptr;
    IKWClock* current = nullptr;
    ASSERT_EQ(list->GetDefault(&def), S_OK);
    list->GetCurrent(&current);
    EXPECT_EQ(def, current);
    IKWSyncSource* notSync = nullptr;
    EXPECT_EQ(def->QueryInterface(IID_IKWSyncSource, reinterpret_cast<void**>(&notSync)), E_NOINTERFACE);
    EXPECT_EQ(list->Remove(def), S_OK);
    IEnumKWClock* e = nullptr;
    ASSERT_EQ(list->Enumerate(&e), S_OK);
    IKWClock* item = nullptr;
    ULONG n = 5;
    EXPECT_EQ(e->Next(1, &item, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    e->Release();
    def->Release();
    list->Release();

    // A start follows the mixer clock; a stop goes back to the default clock.
    TransportRig rig;
    ASSERT_EQ(rig.Play(4800), S_OK);
    IKWClock* following = nullptr;
    ASSERT_EQ(rig.T()->GetClock(&following), S_OK);
    IKWSyncSource* sync = nullptr;
    ASSERT_EQ(following->QueryInterface(IID_IKWSyncSource, reinterpret_cast<void**>(&sync)), S_OK);
    EXPECT_EQ(sync->IsReady(), S_OK);
    rig.Pull(480, 1);
    KWNANOTIME t = 0;
    EXPECT_EQ(following->GetTime(&t), S_OK);
    EXPECT_EQ(t, Nano(4800 + 480));
    sync->Release();
    following->Release();
    ASSERT_EQ(rig.T()->Stop(TF_PLAY), S_OK);
    ASSERT_EQ(rig.T()->GetClock(&following), S_OK);
    EXPECT_EQ(following->QueryInterface(IID_IKWSyncSource, reinterpret_cast<void**>(&sync)), E_NOINTERFACE);
    following->Release();
}

TEST(Clocks, PositionClocksReadThePlayAndPreviewPositions) {
    TransportRig rig;
    ASSERT_EQ(rig.Play(72000), S_OK);  // 1.5 s
    ULONG ms = 0;
    EXPECT_EQ(rig.T()->PlayClock()->GetTimeMs(&ms), S_OK);
    EXPECT_EQ(ms, 1500u);
    rig.Pull(4800, 1);
    KWNANOTIME t = 0;
    EXPECT_EQ(rig.T()->PlayClock()->GetTime(&t), S_OK);
    EXPECT_EQ(t, Nano(76800));
    EXPECT_EQ(rig.T()->PreviewClock()->GetTime(&t), S_OK);
    EXPECT_EQ(t, 0);
}


// Advises set up from four threads while a monitor dispatches without pause: each one-shot
// fires once at its time, each periodic advise once per period from its start; none early,
// none lost. (The slots must be published only once their times are written; the TSan
// script runs this too.)
TEST(Clocks, AdvisesSetUpFromFourThreadsAtOnceFireOnTime) {
    struct Wall {
        std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
        REFERENCE_TIME Now() const {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin)
                       .count() / 100;
        }
        static HRESULT Read(void* self, REFERENCE_TIME* time) {
            *time = static_cast<const Wall*>(self)->Now();
            return S_OK;
        }
    } wall;
    constexpr REFERENCE_TIME kMs = 10000;
    auto* clock = new KwReferenceClock(&Wall::Read, &wall);
    clock->AddRef();
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        while (!done.load()) {
            clock->Dispatch();
            std::this_thread::yield();
        }
    });
    std::atomic<int> early{0}, silent{0}, extra{0};
    auto worker = [&](int seed) {
        Advised a;
        for (int round = 0; round < 12; ++round) {
            const REFERENCE_TIME t0 = wall.Now();
            const REFERENCE_TIME due = t0 + (15 + (seed + round) % 7) * kMs;
            const REFERENCE_TIME start = t0 + (5 + round % 3) * kMs, period = (4 + seed) * kMs;
            DWORD_PTR oneShot = 0, periodic = 0;
            ResetEvent(a.event);
            if (clock->AdviseTime(t0, due - t0, a.event, &oneShot) != S_OK ||
                clock->AdvisePeriodic(start, period, a.semaphore, &periodic) != S_OK) {
                ++silent;
                return;
            }
            for (int k = 0; k < 4; ++k) {
                if (WaitForSingleObject(a.semaphore, 5000) != WAIT_OBJECT_0) {
                    ++silent;
                    break;
                }
                if (wall.Now() < start + k * period) ++early;
            }
            clock->Unadvise(periodic);
            const REFERENCE_TIME unadvised = wall.Now();
            // No more releases than periods begun before the unadvise.
            if (4 + Drain(a.semaphore) > (unadvised - start) / period + 1) ++extra;
            if (WaitForSingleObject(a.event, 5000) != WAIT_OBJECT_0) ++silent;
            else if (wall.Now() < due) ++early;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    done = true;
    monitor.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(silent.load(), 0);
    EXPECT_EQ(extra.load(), 0);
    EXPECT_EQ(clock->Pending(), 0);
    clock->Release();
}

// A periodic advise whose clock has run far ahead of it (a stall of hours at a 100 ns period):
// one dispatch releases its semaphore up to the semaphore's maximum and drops the rest at
// once, counting every period as passed; the next dispatch at the same time releases nothing.
TEST(Clocks, ALateDispatchFillsTheSemaphoreAndDropsTheRestAtOnce) {
    REFERENCE_TIME now = REFERENCE_TIME(1) << 40;
    auto* clock = new KwReferenceClock(
        [](void* self, REFERENCE_TIME* t) {
            *t = *static_cast<REFERENCE_TIME*>(self);
            return S_OK;
        },
        &now);
    clock->AddRef();
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 8, nullptr);
    DWORD_PTR periodic = 0;
    ASSERT_EQ(clock->AdvisePeriodic(0, 1, semaphore, &periodic), S_OK);
    clock->Dispatch();
    EXPECT_EQ(Drain(semaphore), 8);
    clock->Dispatch();
    EXPECT_EQ(Drain(semaphore), 0);
    now += 3;
    clock->Dispatch();
    EXPECT_EQ(Drain(semaphore), 3);
    clock->Unadvise(periodic);
    CloseHandle(semaphore);
    clock->Release();
}

// Nothing is signalled after Unadvise returns, even while another thread dispatches without
// pause: the caller may close its handle at once.
TEST(Clocks, NothingIsSignalledAfterUnadvise) {
    REFERENCE_TIME now = 1000000;
    auto* clock = new KwReferenceClock(
        [](void* self, REFERENCE_TIME* t) {
            *t = *static_cast<REFERENCE_TIME*>(self);
            return S_OK;
        },
        &now);
    clock->AddRef();
    std::atomic<bool> done{false};
    std::thread monitor([&] {
        while (!done.load()) clock->Dispatch();
    });
    Advised a;
    int late = 0;
    for (int round = 0; round < 400 && !late; ++round) {
        DWORD_PTR periodic = 0, oneShot = 0;
        // Every dispatch releases: the period has passed over and over.
        ASSERT_EQ(clock->AdvisePeriodic(0, 1, a.semaphore, &periodic), S_OK);
        ASSERT_EQ(clock->AdviseTime(0, 0, a.event, &oneShot), S_OK);
        std::this_thread::yield();
        clock->Unadvise(periodic);
        clock->Unadvise(oneShot);
        Drain(a.semaphore);
        ResetEvent(a.event);
        for (int k = 0; k < 20; ++k) std::this_thread::yield();
        late += Drain(a.semaphore) + (Signalled(a.event) ? 1 : 0);
    }
    done = true;
    monitor.join();
    EXPECT_EQ(late, 0);
    clock->Release();
}

}  // namespace
