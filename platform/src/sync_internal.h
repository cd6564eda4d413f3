// Private glue between the platform layer's synchronisation units (waits, objects, threads).
// Not part of the layer's interface: nothing outside platform/src includes it.
// Holds the per-thread record and the lookups that turn pseudo handles into objects.
#pragma once

#include <vector>

#include "platform/handle.h"
#include "platform/waitable.h"

namespace kwplat {

class MutexObject;
class ThreadObject;

// What the layer keeps per thread (created on first need, torn down when the thread ends).
struct ThreadRecord {
    DWORD threadId = 0;
    std::vector<MutexObject*> ownedMutexes;  // guarded by WaitLock()
    ThreadObject* self = nullptr;            // the thread's kernel object, referenced, or null
    DWORD exitCode = 0;                      // set by the start routine's return or ExitThread
};

// The calling thread's record, or null once the thread has begun to end.
ThreadRecord* CurrentThreadRecord();
WaitingThread CurrentWaitingThread();

// Marks every mutex the ending thread owns as abandoned and wakes their waiters.
void AbandonOwnedMutexes(ThreadRecord* record);

// Looks up a handle for a wait or a thread call: the current-thread pseudo handle answers the
// calling thread's object. Referenced; null with ERROR_INVALID_HANDLE when unknown.
KernelObject* ReferenceObjectOrPseudo(HANDLE handle, ObjectKind kind);

}  // namespace kwplat
