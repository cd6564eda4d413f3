// The render worker pool (renderworkers.h). A block's jobs are claimed through one ticket word
// that holds the block's generation, its job count and the next index, so a worker that wakes
// late can never claim an index of a later block with an earlier block's count; a block
// cannot end while a claimed job runs, so the job and context read after a claim are that
// block's.
#include "app/render/engine/renderworkers.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// The pool sleeps on its words with the kernel's futex directly: the standard library's atomic
// wait of this tool chain can lose a wake-up (workers then sleep through a block and the
// mixing thread waits on them for ever).
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

uint64_t Ticket(uint64_t generation, uint64_t count, uint64_t index) {
    return (generation << (2 * kIndexBits)) | ((count & kIndexMask) << kIndexBits) | (index & kIndexMask);
}

struct Pool {
    std::atomic<uint64_t> ticket{0};
    std::atomic<KWRENDERJOB> job{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<uint32_t> remaining{0};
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
        if (p.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) FutexWakeAll(p.remaining);
        t = p.ticket.load(std::memory_order_acquire);
    }
}

void WorkerMain(Pool* p) {
    // The stage chains' scratch is per thread: a worker renders into buffers of its own, and
    // one that cannot have them takes no jobs (the others and the mixing thread do them).
    if (!AudioChain_UseThreadBuffers()) return;
    uint32_t seen = p->wake.load(std::memory_order_acquire);
    for (;;) {
        // A worker that first looks after the stop's wake-up has already seen it: the stop is
        // in quit, stored before that wake-up.
        if (p->quit.load(std::memory_order_acquire)) break;
        uint32_t now = p->wake.load(std::memory_order_acquire);
        while (now == seen) {
            FutexWait(p->wake, seen);
            now = p->wake.load(std::memory_order_acquire);
        }
        seen = now;
        if (p->quit.load(std::memory_order_acquire)) break;
        RunShare(*p, true);
    }
    AudioChain_ReleaseThreadBuffers();
}

void StopAll(Pool& p) {
    if (p.threads.empty()) return;
    p.quit.store(true, std::memory_order_release);
    p.wake.fetch_add(1, std::memory_order_acq_rel);
    FutexWakeAll(p.wake);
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
    p.remaining.store(uint32_t(count), std::memory_order_relaxed);
    p.generation = (p.generation + 1) & ((uint64_t(1) << (64 - 2 * kIndexBits)) - 1);
    p.ticket.store(Ticket(p.generation, uint64_t(count), 0), std::memory_order_release);
    p.wake.fetch_add(1, std::memory_order_acq_rel);
    FutexWakeAll(p.wake);
    RunShare(p, false);
    for (uint32_t left = p.remaining.load(std::memory_order_acquire); left != 0;
         left = p.remaining.load(std::memory_order_acquire))
        FutexWait(p.remaining, left);
}
