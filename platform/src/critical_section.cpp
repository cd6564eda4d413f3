// Critical sections: a recursive lock placed inside the caller's opaque CRITICAL_SECTION record.
// Owns only the lock; waitable objects live in sync_objects.cpp. Load: hot, taken around every
// shared list and queue operation, often recursively, so the owner's re-entry is one compare.
#include <atomic>
#include <mutex>
#include <new>

#include "platform/sync.h"

namespace {

struct CriticalSection {
    std::mutex lock;
    std::atomic<DWORD> owner{0};  // thread id, 0 when free; written only by the owner
    DWORD recursion = 0;          // touched only by the owner
    DWORD spinCount = 0;
};
static_assert(sizeof(CriticalSection) <= sizeof(CRITICAL_SECTION::opaque), "critical section record too small");
static_assert(alignof(CriticalSection) <= alignof(CRITICAL_SECTION), "critical section record misaligned");

CriticalSection* Impl(LPCRITICAL_SECTION cs) {
    return std::launder(reinterpret_cast<CriticalSection*>(cs->opaque));
}

void Take(CriticalSection* c, DWORD self) {
    c->owner.store(self, std::memory_order_relaxed);
    c->recursion = 1;
}

}  // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    new (cs->opaque) CriticalSection();
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
    InitializeCriticalSection(cs);
    Impl(cs)->spinCount = spinCount;
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    CriticalSection* c = Impl(cs);
    // Destroying a held std::mutex is undefined; a section deleted by its owner is let go first.
    if (c->owner.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        c->owner.store(0, std::memory_order_relaxed);
        c->lock.unlock();
    }
    c->~CriticalSection();
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    CriticalSection* c = Impl(cs);
    DWORD self = GetCurrentThreadId();
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->recursion;
        return;
    }
    for (DWORD i = 0; i < c->spinCount; ++i) {
        if (c->lock.try_lock()) {
            Take(c, self);
            return;
        }
    }
    c->lock.lock();
    Take(c, self);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    CriticalSection* c = Impl(cs);
    DWORD self = GetCurrentThreadId();
    if (c->owner.load(std::memory_order_relaxed) == self) {
        ++c->recursion;
        return TRUE;
    }
    if (!c->lock.try_lock()) return FALSE;
    Take(c, self);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    CriticalSection* c = Impl(cs);
    // A leave by a thread that does not own the section would unlock someone else's lock
    // (undefined for the mutex underneath): it is ignored instead.
    if (c->owner.load(std::memory_order_relaxed) != GetCurrentThreadId() || c->recursion == 0) return;
    if (--c->recursion == 0) {
        c->owner.store(0, std::memory_order_relaxed);
        c->lock.unlock();
    }
}

}  // extern "C"
