// The project lock: a counted writer depth for the editing thread and up to 16 tracked reader
// threads. Readers never wait for each other; a writer's first level waits (bounded) until no
// reader is inside; a reader backs off (bounded) while a writer waits or is inside, except a
// helper that a reader inside waits for, let in while the writer only waits. The retry count and
// pause live in the project record so a caller may shorten them. Any thread.
#include <atomic>
#include <mutex>

#include "app/project/model/project.h"
#include "app/project/model/writergate.h"

namespace {

// Reads an interlocked word with acquire ordering (the fields are plain LONGs in the record).
LONG LoadWord(LONG* word) {
    return std::atomic_ref<LONG>(*word).load(std::memory_order_acquire);
}

// The writer gate: one project and the thread that holds it; the mutex is held for as long as
// the gate is closed, so a writer kept out sleeps on it.
std::mutex g_gate;
std::atomic<tKWPROJECT*> g_gateProject{nullptr};
std::atomic<DWORD> g_gateThread{0};

bool GateKeepsOut(const tKWPROJECT* p, DWORD self) {
    return g_gateProject.load() == p && g_gateThread.load() != self;
}

void LockWriter(tKWPROJECT* p) {
    const DWORD self = GetCurrentThreadId();
    auto writer = std::atomic_ref<DWORD>(p->writerThread);
    // A nested level of the writer inside never waits (the gate's holder waits for it).
    if (writer.load() == self && LoadWord(&p->writerDepth) > 0) {
        InterlockedIncrement(&p->writerDepth);
        return;
    }
    for (;;) {
        if (GateKeepsOut(p, self)) {
            std::lock_guard<std::mutex> wait(g_gate);
            continue;
        }
        const LONG depth = InterlockedIncrement(&p->writerDepth);
        // The gate closed between the look and the count, or its holder is inside: back out.
        if (GateKeepsOut(p, self) && (depth == 1 || writer.load() != self)) {
            if (InterlockedDecrement(&p->writerDepth) == 0) {
                DWORD stale = writer.load();
                if (stale != 0 && stale != self) writer.compare_exchange_strong(stale, 0);
            }
            continue;
        }
        if (depth > 1) return;
        break;
    }
    writer.store(self, std::memory_order_release);
    const DWORD pause = static_cast<DWORD>(p->lockSleepMs / 2);
    auto inside = std::atomic_ref<LONG>(p->writerInside);
    LONG tries = 0;
    for (;;) {
        for (; tries < p->lockTries && LoadWord(&p->readerCount) != 0; ++tries) Sleep(pause);
        // Inside, then the readers looked at again: a helper that came in while this waited
        // (it counts itself before it looks at this mark) is waited for too.
        inside.store(1, std::memory_order_seq_cst);
        if (tries >= p->lockTries || std::atomic_ref<LONG>(p->readerCount).load(std::memory_order_seq_cst) == 0) break;
        inside.store(0, std::memory_order_seq_cst);
    }
}

void UnlockWriter(tKWPROJECT* p) {
    const LONG depth = InterlockedDecrement(&p->writerDepth);
    if (depth < 0) InterlockedCompareExchange(&p->writerDepth, 0, depth);
    if (depth <= 0) {
        std::atomic_ref<LONG>(p->writerInside).store(0, std::memory_order_seq_cst);
        std::atomic_ref<DWORD>(p->writerThread).store(0, std::memory_order_release);
    }
}

// The caller's reader slot, or a free one it claims. Only the slot's own thread writes its
// hold count, and a slot changes hands by an atomic exchange of its thread id, so no reader ever
// waits on a lock another thread holds: the mixing thread reads the project beside the UI.
tKWREADERSLOT* FindOrClaimSlot(tKWPROJECT* p, DWORD self) {
    for (tKWREADERSLOT& s : p->readerSlots)
        if (std::atomic_ref<DWORD>(s.threadId).load(std::memory_order_acquire) == self) return &s;
    for (tKWREADERSLOT& s : p->readerSlots) {
        DWORD free = 0;
        if (std::atomic_ref<DWORD>(s.threadId).compare_exchange_strong(free, self, std::memory_order_acq_rel))
            return &s;
    }
    return nullptr;
}

tKWREADERSLOT* FindSlot(tKWPROJECT* p, DWORD self) {
    for (tKWREADERSLOT& s : p->readerSlots)
        if (std::atomic_ref<DWORD>(s.threadId).load(std::memory_order_acquire) == self) return &s;
    return nullptr;
}

LONG LockReader(tKWPROJECT* p, LONG attempts, bool pause, bool besideWaitingWriter = false) {
    const DWORD self = GetCurrentThreadId();
    if (self == p->lockOwnerThread) return 0;
    for (LONG tries = 0; tries < attempts; ++tries) {
        std::atomic_ref<LONG>(p->readerCount).fetch_add(1, std::memory_order_seq_cst);
        // Counted first, then the writer's mark read: a writer that marks itself inside reads
        // the count after, so one of the two always sees the other.
        const bool writerOnlyWaits =
            besideWaitingWriter && std::atomic_ref<LONG>(p->writerInside).load(std::memory_order_seq_cst) == 0;
        tKWREADERSLOT* slot = FindOrClaimSlot(p, self);
        if (slot && (std::atomic_ref<LONG>(p->writerDepth).load(std::memory_order_seq_cst) == 0 || slot->holds > 0 ||
                     writerOnlyWaits)) {
            ++slot->holds;
            return 1;
        }
        const LONG n = InterlockedDecrement(&p->readerCount);
        if (n < 0) InterlockedCompareExchange(&p->readerCount, 0, n);
        if (pause) Sleep(static_cast<DWORD>(p->lockSleepMs));
    }
    return 0;
}

void UnlockReader(tKWPROJECT* p) {
    const DWORD self = GetCurrentThreadId();
    if (self == p->lockOwnerThread) return;
    bool held = false;
    if (tKWREADERSLOT* s = FindSlot(p, self)) {
        held = s->holds > 0;
        if (--s->holds <= 0) {
            s->holds = 0;
            std::atomic_ref<DWORD>(s->threadId).store(0, std::memory_order_release);
        }
    }
    // Only a real hold gives its count back: the unlock that follows a timed-out or unmatched
    // lock must not release another reader's count and let a writer in beside that reader.
    if (!held) return;
    for (;;) {
        const LONG n = LoadWord(&p->readerCount);
        if (n <= 0) return;
        if (InterlockedCompareExchange(&p->readerCount, n - 1, n) == n) return;
    }
}

}  // namespace

LONG Project_Lock(tKWPROJECT* project, LONG mode) {
    if (!project) return 0;
    if (mode == 1) {
        LockWriter(project);
        return 1;
    }
    return LockReader(project, project->lockTries, true);
}

LONG Project_TryLockRead(tKWPROJECT* project) {
    if (!project) return 0;
    // The owner thread reads without the lock (its unlock is a no-op too).
    if (GetCurrentThreadId() == project->lockOwnerThread) return 1;
    return LockReader(project, 1, false);
}

LONG Project_TryLockReadBesideWaitingWriter(tKWPROJECT* project) {
    if (!project) return 0;
    if (GetCurrentThreadId() == project->lockOwnerThread) return 1;
    return LockReader(project, 1, false, true);
}

bool Project_IsWritingThread(const tKWPROJECT* project) {
    // Other threads take and drop the writer lock while this reads, so the word is read atomically.
    return project && std::atomic_ref<const DWORD>(project->writerThread).load(std::memory_order_acquire) ==
                          GetCurrentThreadId();
}

bool ProjectTryReadLock::Ok() const {
    return held || Project_IsWritingThread(project);
}

LONG Project_Unlock(tKWPROJECT* project, LONG mode) {
    if (!project) return 0;
    if (mode == 1)
        UnlockWriter(project);
    else
        UnlockReader(project);
    return 1;
}

void Project_SetLockOwnerThread(tKWPROJECT* project, DWORD threadId) {
    if (project) project->lockOwnerThread = threadId;
}

void Project_CloseWriterGate(tKWPROJECT* project) {
    if (!project) return;
    g_gate.lock();
    g_gateThread.store(GetCurrentThreadId());
    g_gateProject.store(project);
    // A writer that came in before the gate closed finishes first.
    while (LoadWord(&project->writerDepth) != 0 &&
           std::atomic_ref<DWORD>(project->writerThread).load() != GetCurrentThreadId())
        Sleep(1);
}

void Project_OpenWriterGate(tKWPROJECT* project) {
    if (!project || g_gateProject.load() != project || g_gateThread.load() != GetCurrentThreadId()) return;
    g_gateProject.store(nullptr);
    g_gateThread.store(0);
    g_gate.unlock();
}
