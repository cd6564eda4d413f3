// The render worker pool (renderworkers.h). A block's jobs are claimed through one ticket word
// that holds the block's generation, its job count and the next index, so a worker that wakes
// late can never claim an index of a later block with an earlier block's count; a block
// cannot end while a claimed job runs, so the job and context read after a claim are that
// block's.
#include "app/render/engine/renderworkers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "app/render/mediastream.h"

namespace {

constexpr uint64_t kIndexBits = 20;
constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;

uint64_t Ticket(uint64_t generation, uint64_t count, uint64_t index) {
    return (generation << (2 * kIndexBits)) | ((count & kIndexMask) << kIndexBits) | (index & kIndexMask);
}

struct Pool {
    std::atomic<uint64_t> ticket{0};
    std::atomic<KWRENDERJOB> job{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<LONG> remaining{0};
    std::atomic<uint32_t> wake{0};
    std::atomic<bool> quit{false};
    std::atomic<LONG> jobsOnWorkers{0};
    uint64_t generation = 0;
    std::vector<std::thread> threads;
    ~Pool();
};

Pool g_pool;

// Claims and runs jobs of the current block until none is left; true when it ran any.
bool RunShare(Pool& p, bool worker) {
    bool ran = false;
    uint64_t t = p.ticket.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t count = (t >> kIndexBits) & kIndexMask;
        const uint64_t index = t & kIndexMask;
        if (index >= count) return ran;
        if (!p.ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
        p.job.load(std::memory_order_relaxed)(LONG(index), p.context.load(std::memory_order_relaxed));
        if (worker) p.jobsOnWorkers.fetch_add(1, std::memory_order_relaxed);
        ran = true;
        if (p.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) p.remaining.notify_all();
        t = p.ticket.load(std::memory_order_acquire);
    }
}

void WorkerMain(Pool* p) {
    // The stage chains' scratch is per thread: a worker renders into buffers of its own, and
    // one that cannot have them takes no jobs (the others and the mixing thread do them).
    if (!AudioChain_UseThreadBuffers()) return;
    // The wake count is read before the stop flag: a worker that starts late, after the pool
    // was told to stop, still sees the flag and never sleeps on a count that will not change.
    uint32_t seen = p->wake.load(std::memory_order_acquire);
    while (!p->quit.load(std::memory_order_acquire)) {
        RunShare(*p, true);
        p->wake.wait(seen, std::memory_order_acquire);
        seen = p->wake.load(std::memory_order_acquire);
    }
    AudioChain_ReleaseThreadBuffers();
}

void StopAll(Pool& p) {
    if (p.threads.empty()) return;
    p.quit.store(true, std::memory_order_release);
    p.wake.fetch_add(1, std::memory_order_acq_rel);
    p.wake.notify_all();
    for (std::thread& t : p.threads) t.join();
    p.threads.clear();
    p.quit.store(false, std::memory_order_release);
}

// A process that ends without the engine's shutdown still ends its workers.
Pool::~Pool() {
    StopAll(*this);
}

}  // namespace

HRESULT RenderWorkers_SetCount(LONG threads) {
    Pool& p = g_pool;
    const size_t workers = size_t(std::clamp<LONG>(threads, 1, KWRENDER_MAX_THREADS) - 1);
    if (workers == p.threads.size()) return S_OK;
    StopAll(p);
    try {
        p.threads.reserve(workers);
        while (p.threads.size() < workers) p.threads.emplace_back(WorkerMain, &p);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

LONG RenderWorkers_GetCount() {
    return LONG(g_pool.threads.size()) + 1;
}

LONG RenderWorkers_JobsOnWorkers() {
    return g_pool.jobsOnWorkers.load(std::memory_order_relaxed);
}

void RenderWorkers_Run(LONG count, KWRENDERJOB job, void* context) {
    if (count <= 0 || !job) return;
    Pool& p = g_pool;
    if (p.threads.empty() || count == 1 || uint64_t(count) > kIndexMask) {
        for (LONG i = 0; i < count; ++i) job(i, context);
        return;
    }
    p.job.store(job, std::memory_order_relaxed);
    p.context.store(context, std::memory_order_relaxed);
    p.remaining.store(count, std::memory_order_relaxed);
    p.generation = (p.generation + 1) & ((uint64_t(1) << (64 - 2 * kIndexBits)) - 1);
    p.ticket.store(Ticket(p.generation, uint64_t(count), 0), std::memory_order_release);
    p.wake.fetch_add(1, std::memory_order_acq_rel);
    p.wake.notify_all();
    RunShare(p, false);
    for (LONG left = p.remaining.load(std::memory_order_acquire); left != 0;
         left = p.remaining.load(std::memory_order_acquire))
        p.remaining.wait(left, std::memory_order_acquire);
}
