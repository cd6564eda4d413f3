// Waits on kernel objects: the waiter records, the hand-over from a signalling object to its
// waiters, and WaitForSingleObject/WaitForMultipleObjects. The object kinds' own rules live in
// sync_objects.cpp and thread.cpp; the design is described in platform/waitable.h.
#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>

#include "platform/src/sync_internal.h"
#include "platform/sync.h"

namespace kwplat {

constexpr DWORD kPending = 0xFFFFFFFEu;

struct Waiter {
    std::condition_variable wake;
    Waitable* const* objects = nullptr;
    DWORD count = 0;
    bool waitAll = false;
    WaitingThread who{};
    DWORD result = kPending;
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

    static void Link(Waiter& w) {
        for (DWORD i = 0; i < w.count; ++i) w.objects[i]->waiters_.push_back(&w);
    }

    static void Unlink(Waiter& w) {
        for (DWORD i = 0; i < w.count; ++i) {
            auto& list = w.objects[i]->waiters_;
            auto it = std::find(list.begin(), list.end(), &w);
            if (it != list.end()) list.erase(it);
        }
    }
};

Waitable::~Waitable() {
    assert(waiters_.empty());
}

void Waitable::WakeWaiters() {
    // Satisfying one waiter unlinks it from this list (and from the lists of its other objects),
    // so walk by index and only advance past waiters that stay.
    size_t i = 0;
    while (i < waiters_.size()) {
        Waiter* w = waiters_[i];
        if (WaitCore::TrySatisfy(*w)) {
            WaitCore::Unlink(*w);
            w->wake.notify_one();  // under the lock: the record stays valid until the waiter runs
        } else {
            ++i;
        }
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
