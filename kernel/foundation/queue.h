// The thread-safe intrusive queue: records that begin with two link words pass from producer
// to consumer threads through a head with a lock and a manual-reset event that is signalled
// while the queue holds records. The queue never allocates; records stay their owners'.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/sync.h"

// The first two fields of every queued record; both 0 while the record is not queued.
struct tKWQELM {
    tKWQELM* next;
    tKWQELM* prev;
};

// The head: its first two fields stand in for an element's links in the circular chain.
struct tKWQHEAD {
    tKWQELM* first;
    tKWQELM* last;
    CRITICAL_SECTION lock;
    HANDLE event;  // 0 before initialisation and after deletion
};

using KWQUEUEPREDICATE = BOOL (*)(tKWQELM* element, void* data);

KWAPI BOOL KwQueueInitialize(tKWQHEAD* head);
KWAPI void KwQueueDelete(tKWQHEAD* head);
KWAPI void KwQueueFlush(tKWQHEAD* head);
KWAPI void KwQueueInsert(tKWQHEAD* head, tKWQELM* element);
KWAPI void KwQueueInsertHead(tKWQHEAD* head, tKWQELM* element);
KWAPI tKWQELM* KwQueueRemove(tKWQHEAD* head, DWORD timeout);
KWAPI tKWQELM* KwQueueRemoveTail(tKWQHEAD* head, DWORD timeout);
KWAPI BOOL KwQueueWait(tKWQHEAD* head, DWORD timeout);
KWAPI tKWQELM* KwQueueFindAndRemove(tKWQHEAD* head, KWQUEUEPREDICATE predicate, void* data);
KWAPI tKWQELM* KwQueueFindAndRemoveRev(tKWQHEAD* head, KWQUEUEPREDICATE predicate, void* data);
KWAPI BOOL IsInKwQueue(tKWQHEAD* head, tKWQELM* element);
KWAPI BOOL KwQueueMoveToTail(tKWQHEAD* head, tKWQELM* element);
KWAPI BOOL KwQueueMoveToHead(tKWQHEAD* head, tKWQELM* element);
