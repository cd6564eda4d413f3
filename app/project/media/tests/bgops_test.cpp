// The background worker: jobs run in order on a thread of their own, completions come back on
// the thread that waits, and a job's cancel bit stops it (a queued job never runs).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "app/project/media/bgops.h"
#include "platform/sync.h"

namespace {

struct CountJob {
    tKWBGJOB base;
    DWORD workThread;
    DWORD completeThread;
    std::atomic<bool>* release;
    std::vector<int>* order;
    int id;
    HRESULT seen;
};

HRESULT Work(tKWBGJOB* b) {
    auto* j = reinterpret_cast<CountJob*>(b);
    j->workThread = GetCurrentThreadId();
    // Spins until released or cancelled: the cancel bit is what gets it out early.
    while (j->release && !j->release->load()) {
        if (BgOps_IsCancelled(b)) return KWBGJOB_E_CANCELLED;
        Sleep(1);
    }
    j->order->push_back(j->id);
    return S_OK;
}

// Completions run on the waiting thread; results are kept outside the freed job record.
struct Seen {
    DWORD thread;
    HRESULT hr;
    int id;
};
std::vector<Seen>* g_seen;

void Complete(tKWBGJOB* b, HRESULT hr) {
    auto* j = reinterpret_cast<CountJob*>(b);
    g_seen->push_back({GetCurrentThreadId(), hr, j->id});
}

CountJob* Make(int id, std::vector<int>* order, std::atomic<bool>* release = nullptr) {
    auto* j = reinterpret_cast<CountJob*>(BgOps_AllocJob(sizeof(CountJob)));
    j->base.work = Work;
    j->base.complete = Complete;
    j->id = id;
    j->order = order;
    j->release = release;
    return j;
}

TEST(BgOps, JobsRunInOrderOnTheWorkerAndCompleteOnTheWaiter) {
    std::vector<int> order;
    std::vector<Seen> seen;
    g_seen = &seen;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(BgOps_QueueJob(&Make(i, &order)->base), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(BgOps_IsBusy());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.thread, GetCurrentThreadId());
        EXPECT_EQ(s.hr, S_OK);
    }
}

TEST(BgOps, CancelStopsTheRunningJobAndSkipsQueuedOnes) {
    std::vector<int> order;
    std::vector<Seen> seen;
    g_seen = &seen;
    std::atomic<bool> never{false};
    CountJob* running = Make(1, &order, &never);
    ASSERT_EQ(BgOps_QueueJob(&running->base), S_OK);
    ASSERT_EQ(BgOps_QueueJob(&Make(2, &order)->base), S_OK);
    EXPECT_TRUE(BgOps_IsBusy());
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(order.empty());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].hr, KWBGJOB_E_CANCELLED);
    EXPECT_EQ(seen[1].hr, KWBGJOB_E_CANCELLED);
}

TEST(BgOps, WorkRunsOnAnotherThread) {
    std::vector<int> order;
    std::vector<Seen> seen;
    g_seen = &seen;
    static DWORD workThread = 0;
    auto* j = reinterpret_cast<CountJob*>(BgOps_AllocJob(sizeof(CountJob)));
    j->order = &order;
    j->base.work = [](tKWBGJOB* b) {
        workThread = GetCurrentThreadId();
        reinterpret_cast<CountJob*>(b)->order->push_back(7);
        return S_OK;
    };
    ASSERT_EQ(BgOps_QueueJob(&j->base), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{7}));
    EXPECT_NE(workThread, 0u);
    EXPECT_NE(workThread, GetCurrentThreadId());
}

}  // namespace
