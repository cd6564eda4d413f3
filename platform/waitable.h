// The waitable core of the platform layer: the part of a kernel object that a wait can block
// on (events, mutexes, semaphores, threads; later files and message queues), and the wait itself.
// Owns the wait lock and the waiter records; does not own any object kind's rules.
// Load: waits and signals from UI, worker and audio threads, a few thousand per second at most.
//
// Design. One process-wide lock (WaitLock) guards the signal state of every waitable object.
// A waiting thread builds a Waiter record (its own condition variable and one list link per
// object) on its stack, links it into the waiter list of each object it waits on and sleeps on
// that condition variable; the lists are intrusive, so a wait allocates nothing (audio threads
// wait too). An
// object whose state changes calls WakeWaiters() with the lock held: each linked waiter, in
// arrival order, is satisfied on the spot when it can be (its objects are acquired for it and
// its result is stored), unlinked and woken. Because the signaller completes the waiter, an
// auto-reset event or one semaphore unit goes to exactly one waiter, a pulse reaches only the
// threads waiting at that moment, and wait-all takes all of its objects in one atomic step.
//
// Extending it: a new kind (a file's overlapped state, a thread's message queue for
// MsgWaitForMultipleObjects) derives from Waitable, answers IsSignalledFor/Acquire, changes its
// state under WaitLock() and then calls WakeWaiters(). A message-queue wait passes the queue as
// one more object to WaitForObjects.
#pragma once

#include <mutex>

#include "platform/types.h"

namespace kwplat {

struct Waiter;
struct WaitLink;  // one waiter's place in one object's list
struct ThreadRecord;  // per-thread bookkeeping of the thread unit (mutexes owned...)

// The thread a wait runs for: mutexes record it as their owner.
struct WaitingThread {
    DWORD threadId;
    ThreadRecord* record;  // may be null for a thread that is already ending
};

// The lock behind every waitable object's signal state.
PLATFORM_API std::mutex& WaitLock();

class PLATFORM_API Waitable {
public:
    Waitable() = default;
    virtual ~Waitable();
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    // Both are called with WaitLock() held.
    // True when a wait by this thread would be satisfied now (a mutex owned by the thread is).
    virtual bool IsSignalledFor(DWORD threadId) const = 0;
    // Takes what a satisfied wait consumes (resets an auto-reset event, takes a semaphore unit
    // or mutex ownership). Returns true when the object was abandoned (a mutex whose owner ended).
    virtual bool Acquire(const WaitingThread& who) = 0;
    // True for an object whose state another process changes (a named mutex): nothing here
    // wakes its waiters then, so a wait on it looks again every few milliseconds.
    virtual bool ChangesElsewhere() const { return false; }

protected:
    // Called with WaitLock() held after the state may have become signalled.
    void WakeWaiters();

private:
    friend struct WaitCore;
    // The waiters' links, guarded by WaitLock(), in arrival order.
    WaitLink* head_ = nullptr;
    WaitLink* tail_ = nullptr;
};

// Waits on up to MAXIMUM_WAIT_OBJECTS objects. Answers WAIT_OBJECT_0 + index (wait-any: the lowest
// signalled index; wait-all: 0), WAIT_ABANDONED_0 + index, WAIT_TIMEOUT or WAIT_FAILED (with
// ERROR_INVALID_PARAMETER for a bad count or an object twice in a wait-all). The caller keeps the
// objects alive for the call.
PLATFORM_API DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

}  // namespace kwplat
