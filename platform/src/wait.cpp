// Waits on kernel objects: the waiter records, the hand-over from a signalling object to its
// waiters, and WaitForSingleObject/WaitForMultipleObjects. The object kinds' own rules live in
// sync_objects.cpp and thread.cpp; the design is described in platform/waitable.h.
#include <cassert>
#include <chrono>
#include <algorithm>
#include <condition_variable>

#include "platform/src/sync_internal.h"
#include "platform/sync.h"

namespace kwplat {

constexpr DWORD kPending = 0xFFFFFFFEu;

// A waiter's place in the list of one of its objects.
struct WaitLink {
    Waiter* waiter;
    WaitLink* prev;
    WaitLink* next;
    bool linked;
};

struct Waiter {
    std::condition_variable wake;
    Waitable* const* objects = nullptr;
    DWORD count = 0;
    bool waitAll = false;
    WaitingThread who{};
    DWORD result = kPending;
    // One link per object, on the waiting thread's stack with the rest of the record (only the
    // first `count` are used, so they are left uninitialised until linked).
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
};

std::mutex& WaitLock() {
    static auto* lock = new std::mutex();  // lives until exit: threads may still signal then
    return *lock;
}

struct WaitCore {
    // With the wait lock held: completes the waiter when its condition holds now.
    static bool TrySatisfy(Waiter& w) {
        if (w.waitAll) {
            for (DWORD i = 0; i < w.count; ++i)
                if (!w.objects[i]->IsSignalledFor(w.who.threadId)) return false;
            DWORD abandonedIndex = kPending;
            for (DWORD i = 0; i < w.count; ++i)
                if (w.objects[i]->Acquire(w.who) && abandonedIndex == kPending) abandonedIndex = i;
            w.result = abandonedIndex == kPending ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandonedIndex;
            return true;
        }
        for (DWORD i = 0; i < w.count; ++i) {
            if (w.objects[i]->IsSignalledFor(w.who.threadId)) {
                w.result = w.objects[i]->Acquire(w.who) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    }

    // A wait-any may name one object twice: it is linked once, so that a waiter appears at
    // most once in any list.
    static void Link(Waiter& w) {
        for (DWORD i = 0; i < w.count; ++i) {
            WaitLink& l = w.links[i];
            l.linked = false;
            bool seen = false;
            for (DWORD j = 0; j < i && !seen; ++j) seen = w.objects[j] == w.objects[i];
            if (seen) continue;
            Waitable* o = w.objects[i];
            l.waiter = &w;
            l.next = nullptr;
            l.prev = o->tail_;
            if (o->tail_) o->tail_->next = &l;
            else o->head_ = &l;
            o->tail_ = &l;
            l.linked = true;
        }
    }

    static void Unlink(Waiter& w) {
        for (DWORD i = 0; i < w.count; ++i) {
            WaitLink& l = w.links[i];
            if (!l.linked) continue;
            Waitable* o = w.objects[i];
            if (l.prev) l.prev->next = l.next;
            else o->head_ = l.next;
            if (l.next) l.next->prev = l.prev;
            else o->tail_ = l.prev;
            l.linked = false;
        }
    }
};

Waitable::~Waitable() {
    assert(head_ == nullptr);
}

void Waitable::WakeWaiters() {
    // Satisfying a waiter unlinks it from this list (and from the lists of its other objects);
    // the link after it belongs to another waiter and stays.
    WaitLink* l = head_;
    while (l) {
        WaitLink* next = l->next;
        Waiter* w = l->waiter;
        if (WaitCore::TrySatisfy(*w)) {
            WaitCore::Unlink(*w);
            w->wake.notify_one();  // under the lock: the record stays valid until the waiter runs
        }
        l = next;
    }
}

DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (waitAll) {
        // One object twice would have to be acquired twice in one step; refused as a caller error.
        for (DWORD i = 0; i < count; ++i)
            for (DWORD j = i + 1; j < count; ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    Waiter w;
    w.objects = objects;
    w.count = count;
    w.waitAll = waitAll;
    w.who = CurrentWaitingThread();

    std::unique_lock<std::mutex> lock(WaitLock());
    if (WaitCore::TrySatisfy(w)) return w.result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    WaitCore::Link(w);
    bool poll = false;
    for (DWORD i = 0; i < count; ++i) poll = poll || objects[i]->ChangesElsewhere();
    if (poll) {
        constexpr auto kSlice = std::chrono::milliseconds(10);
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            auto until = std::chrono::steady_clock::now() + kSlice;
            if (milliseconds != INFINITE) until = std::min(until, start + std::chrono::milliseconds(milliseconds));
            if (w.wake.wait_until(lock, until, [&] { return w.result != kPending; })) return w.result;
            if (WaitCore::TrySatisfy(w)) {
                WaitCore::Unlink(w);
                return w.result;
            }
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(milliseconds)) {
                WaitCore::Unlink(w);
                return WAIT_TIMEOUT;
            }
        }
    }
    if (milliseconds == INFINITE) {
        w.wake.wait(lock, [&] { return w.result != kPending; });
        return w.result;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (w.wake.wait_until(lock, deadline, [&] { return w.result != kPending; })) return w.result;
    WaitCore::Unlink(w);
    return WAIT_TIMEOUT;
}

}  // namespace kwplat

using kwplat::KernelObject;
using kwplat::ObjectKind;
using kwplat::Waitable;

extern "C" {

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KernelObject* refs[MAXIMUM_WAIT_OBJECTS];
    Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD taken = 0;
    DWORD result = 0;
    for (; taken < count; ++taken) {
        KernelObject* obj = kwplat::ReferenceObjectOrPseudo(handles[taken], ObjectKind::Other);
        if (!obj) break;
        refs[taken] = obj;
        objects[taken] = obj->AsWaitable();
        if (!objects[taken]) {
            ++taken;
            SetLastError(ERROR_INVALID_HANDLE);
            break;
        }
    }
    if (taken == count && objects[count - 1] != nullptr)
        result = kwplat::WaitForObjects(objects, count, waitAll != FALSE, milliseconds);
    else
        result = WAIT_FAILED;
    for (DWORD i = 0; i < taken; ++i) refs[i]->Release();
    return result;
}

}  // extern "C"
