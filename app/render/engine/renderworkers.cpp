// The render worker pool (renderworkers.h).
//
// A block's jobs are split into one contiguous range per thread (the mixing thread is slot 0,
// worker k is slot k + 1), so that a track renders on the same core block after block while
// every thread keeps up and its buffers stay in that core's cache. A thread takes its own range
// from the front and then takes what is left of the others' ranges from their back: a worker
// that wakes late, or not at all, never holds the mixing thread up, which renders whatever
// nobody took. Each range is one word holding the block's generation, its end and its next
// index, on a cache line of its own; a claim is a compare-exchange of that word, so a thread
// that looks late can only ever claim an index of the block the word belongs to, and a block
// cannot end while a claimed job runs, so the job and context read after a claim are that
// block's.
//
// Blocks follow each other quickly while playing or rendering to a file (the mixing thread
// only mixes the rendered tracks in between), so a worker that finished its share spins a
// short, bounded while for the next block before it sleeps: waking a sleeping thread costs
// more than a block's share of a track. The mixing thread spins the same way for the jobs
// still running elsewhere, which end within a track's render time, doing the caller's idle work
// meanwhile; it yields only once it has waited longer than the last jobs of a block take when
// every thread has a core (see kCallerYieldAfter).
#include "app/render/engine/renderworkers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "app/render/mediastream.h"
#include "platform/handle.h"
#include "platform/realtime.h"
#include "platform/sync.h"

namespace {

constexpr uint64_t kIndexBits = 20;
constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;
constexpr uint64_t kGenerationMask = (uint64_t(1) << (64 - 2 * kIndexBits)) - 1;
constexpr size_t kLine = 64;

// How long an idle thread spins before it sleeps: longer than the mixing thread needs between
// two blocks, far shorter than a block lasts when playing in real time. A spinning worker
// yields now and then, so that on a busy machine the threads with work get the core. The
// mixing thread does not at first, since a yield can cost it a whole time slice; but a wait
// much longer than a track's render means a worker holding a job was put off its core, and
// often behind the mixing thread's own spin, so from then on it yields as the workers do (it
// would sleep after the spin anyway).
constexpr auto kSpinFor = std::chrono::microseconds(200);
constexpr auto kCallerYieldAfter = std::chrono::microseconds(20);
constexpr int kChecksPerClockRead = 64;
constexpr int kClockReadsPerYield = 4;

uint64_t Range(uint64_t generation, uint64_t end, uint64_t next) {
    return (generation << (2 * kIndexBits)) | ((end & kIndexMask) << kIndexBits) | (next & kIndexMask);
}
uint64_t RangeEnd(uint64_t r) { return (r >> kIndexBits) & kIndexMask; }
uint64_t RangeNext(uint64_t r) { return r & kIndexMask; }

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Spins until done() (true) or for the spin time (false), yielding now and then once
// `yieldAfter` has passed.
template <typename Done>
bool SpinUntil(std::chrono::microseconds yieldAfter, Done&& done) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + kSpinFor, yieldFrom = start + yieldAfter;
    for (int reads = 1;; ++reads) {
        for (int i = 0; i < kChecksPerClockRead; ++i) {
            if (done()) return true;
            CpuRelax();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return done();
        if (now >= yieldFrom && reads % kClockReadsPerYield == 0) std::this_thread::yield();
    }
}

struct alignas(kLine) RangeSlot {
    std::atomic<uint64_t> word{0};
};

struct alignas(kLine) WorkerSlot {
    std::atomic<LONG> jobs{0};  // jobs this worker ran (written by it alone)
};

struct Pool {
    RangeSlot ranges[KWRENDER_MAX_THREADS];
    WorkerSlot workerJobs[KWRENDER_MAX_THREADS];
    // Written by the mixing thread before a block's ranges are published.
    alignas(kLine) std::atomic<KWRENDERJOB> job{nullptr};
    std::atomic<void*> context{nullptr};
    // Jobs of the current block not yet done, counted down once per thread and block.
    alignas(kLine) std::atomic<LONG> remaining{0};
    // Raised for every block and for the stop; the workers wait on it.
    alignas(kLine) std::atomic<uint32_t> wake{0};
    std::atomic<bool> quit{false};
    // The mixing thread's own.
    alignas(kLine) uint64_t generation = 0;
    LONG slots = 1;  // the ranges a block is split into: the threads asked for
    std::vector<std::thread> threads;
    ~Pool();
};

Pool g_pool;

// Takes the next index of range `slot`, from its front (the owner) or its back (another
// thread); false when the range is empty.
bool Claim(Pool& p, LONG slot, bool front, uint64_t* index) {
    std::atomic<uint64_t>& word = p.ranges[slot].word;
    uint64_t r = word.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = RangeNext(r), end = RangeEnd(r);
        if (next >= end) return false;
        const uint64_t taken = front ? r + 1 : r - (uint64_t(1) << kIndexBits);
        if (word.compare_exchange_weak(r, taken, std::memory_order_acq_rel, std::memory_order_acquire)) {
            *index = front ? next : end - 1;
            return true;
        }
    }
}

// Runs jobs of the current block from the thread's own range, then from the others', until
// none is left; the count run is taken off the block's remaining jobs at the end. A worker's
// tally is raised first: once the block ends its caller may read it.
LONG RunShare(Pool& p, LONG slot, LONG slots, std::atomic<LONG>* tally) {
    LONG ran = 0;
    uint64_t index = 0;
    for (LONG k = 0; k < slots; ++k) {
        const LONG from = (slot + k) % slots;
        while (Claim(p, from, k == 0, &index)) {
            p.job.load(std::memory_order_relaxed)(LONG(index), p.context.load(std::memory_order_relaxed));
            ++ran;
        }
    }
    if (ran && tally) tally->store(tally->load(std::memory_order_relaxed) + ran, std::memory_order_relaxed);
    if (ran && p.remaining.fetch_sub(ran, std::memory_order_acq_rel) == ran) p.remaining.notify_one();
    return ran;
}

void WorkerMain(Pool* p, LONG slot, LONG slots) {
    // The stage chains' scratch is per thread: a worker renders into buffers of its own, and
    // one that cannot have them takes no jobs (the others and the mixing thread do them).
    if (!AudioChain_UseThreadBuffers()) return;
    // The platform keeps a record of each thread that waits, made at its first wait: made now,
    // before the real-time mark, so that a render's first wait for a late read allocates nothing.
    if (HANDLE primer = CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
        WaitForSingleObject(primer, 0);
        CloseHandle(primer);
    }
    KwRealTimeEnter();
    // The wake count is read before the stop flag: a worker that starts late, after the pool
    // was told to stop, still sees the flag and never sleeps on a count that will not change.
    uint32_t seen = p->wake.load(std::memory_order_acquire);
    std::atomic<LONG>& jobs = p->workerJobs[slot].jobs;
    while (!p->quit.load(std::memory_order_acquire)) {
        RunShare(*p, slot, slots, &jobs);
        if (!SpinUntil(std::chrono::microseconds(0), [&] { return p->wake.load(std::memory_order_acquire) != seen; }))
            p->wake.wait(seen, std::memory_order_acquire);
        seen = p->wake.load(std::memory_order_acquire);
    }
    KwRealTimeLeave();
    AudioChain_ReleaseThreadBuffers();
}

void StopAll(Pool& p) {
    if (p.threads.empty()) return;
    p.quit.store(true, std::memory_order_release);
    p.wake.fetch_add(1, std::memory_order_acq_rel);
    p.wake.notify_all();
    for (std::thread& t : p.threads) t.join();
    p.threads.clear();
    p.slots = 1;
    p.quit.store(false, std::memory_order_release);
}

// A process that ends without the engine's shutdown still ends its workers.
Pool::~Pool() {
    StopAll(*this);
}

}  // namespace

HRESULT RenderWorkers_SetCount(LONG threads) {
    Pool& p = g_pool;
    const LONG slots = std::clamp<LONG>(threads, 1, KWRENDER_MAX_THREADS);
    if (slots == p.slots && p.threads.size() + 1 == size_t(slots)) return S_OK;
    StopAll(p);
    // Every range is empty until a block hands out jobs. The blocks are split for the threads
    // asked for: the range of a worker that could not start is taken by the others.
    for (RangeSlot& r : p.ranges) r.word.store(0, std::memory_order_relaxed);
    p.slots = slots;
    try {
        p.threads.reserve(size_t(slots - 1));
        for (LONG slot = 1; slot < slots; ++slot) p.threads.emplace_back(WorkerMain, &p, slot, slots);
    } catch (...) {
        if (p.threads.empty()) p.slots = 1;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

LONG RenderWorkers_GetCount() {
    return LONG(g_pool.threads.size()) + 1;
}

LONG RenderWorkers_JobsOnWorkers() {
    LONG total = 0;
    for (const WorkerSlot& w : g_pool.workerJobs) total += w.jobs.load(std::memory_order_relaxed);
    return total;
}

void RenderWorkers_Run(LONG count, KWRENDERJOB job, void* context, KWRENDERIDLE idle) {
    if (count <= 0 || !job) return;
    Pool& p = g_pool;
    const LONG slots = p.slots;
    if (p.threads.empty() || count == 1 || uint64_t(count) > kIndexMask) {
        for (LONG i = 0; i < count; ++i) job(i, context);
        return;
    }
    p.job.store(job, std::memory_order_relaxed);
    p.context.store(context, std::memory_order_relaxed);
    p.remaining.store(count, std::memory_order_relaxed);
    p.generation = (p.generation + 1) & kGenerationMask;
    for (LONG k = 0; k < slots; ++k) {
        const uint64_t begin = uint64_t(count) * uint64_t(k) / uint64_t(slots);
        const uint64_t end = uint64_t(count) * uint64_t(k + 1) / uint64_t(slots);
        p.ranges[k].word.store(Range(p.generation, end, begin), std::memory_order_release);
    }
    p.wake.fetch_add(1, std::memory_order_acq_rel);
    p.wake.notify_all();
    RunShare(p, 0, slots, nullptr);
    auto done = [&] {
        if (idle) idle(context);
        return p.remaining.load(std::memory_order_acquire) == 0;
    };
    if (SpinUntil(kCallerYieldAfter, done)) return;
    for (LONG left = p.remaining.load(std::memory_order_acquire); left != 0;
         left = p.remaining.load(std::memory_order_acquire))
        p.remaining.wait(left, std::memory_order_acquire);
}
