// The intrusive queue. Links change only inside the head's critical section; consumers wait
// on the event outside it. Deletion takes the event out atomically so that consumers woken by
// it leave without touching the lock again. Any number of producers and consumers.
#include "kernel/foundation/queue.h"

namespace {

// The cast works because first and last sit where an element's next and prev would. An empty chain
// points back at the head itself, so linking and unlinking at either end need no special case.
tKWQELM* Sentinel(tKWQHEAD* h) { return reinterpret_cast<tKWQELM*>(h); }
bool Empty(tKWQHEAD* h) { return h->first == Sentinel(h); }

// Read atomically because KwQueueDelete clears the field without holding the lock.
HANDLE EventOf(tKWQHEAD* h) { return __atomic_load_n(&h->event, __ATOMIC_ACQUIRE); }

// The caller holds the lock and e must be linked. Resetting the event under that same lock keeps
// the reset from cancelling the signal of an insert that follows it.
void Unlink(tKWQHEAD* h, tKWQELM* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = nullptr;
    if (Empty(h)) ResetEvent(h->event);
}

// Links e between a and b (a before b).
void LinkBetween(tKWQELM* a, tKWQELM* e, tKWQELM* b) {
    e->prev = a;
    e->next = b;
    a->next = e;
    b->prev = e;
}

// Waits at most once, outside the lock so that producers can get in. All waiters wake together on
// the manual-reset event, so another consumer may empty the queue first; the result is then null
// even though the timeout has not run out.
tKWQELM* Take(tKWQHEAD* h, DWORD timeout, bool fromFront) {
    EnterCriticalSection(&h->lock);
    if (Empty(h) && timeout != 0 && h->event) {
        HANDLE ev = h->event;
        LeaveCriticalSection(&h->lock);
        WaitForSingleObject(ev, timeout);
        if (!EventOf(h)) return nullptr;  // deleted while waiting
        EnterCriticalSection(&h->lock);
    }
    tKWQELM* e = nullptr;
    if (!Empty(h)) {
        e = fromFront ? h->first : h->last;
        Unlink(h, e);
    }
    LeaveCriticalSection(&h->lock);
    return e;
}

// The predicate runs with the lock held and must leave the links alone, since the step to the next
// element reads them after it returns.
tKWQELM* Find(tKWQHEAD* h, KWQUEUEPREDICATE pred, void* data, bool fromFront) {
    if (!pred) return nullptr;
    EnterCriticalSection(&h->lock);
    tKWQELM* s = Sentinel(h);
    for (tKWQELM* e = fromFront ? h->first : h->last; e != s; e = fromFront ? e->next : e->prev) {
        if (pred(e, data)) {
            Unlink(h, e);
            LeaveCriticalSection(&h->lock);
            return e;
        }
    }
    LeaveCriticalSection(&h->lock);
    return nullptr;
}

bool Contains(tKWQHEAD* h, tKWQELM* x) {
    for (tKWQELM* e = h->first; e != Sentinel(h); e = e->next)
        if (e == x) return true;
    return false;
}

}  // namespace

// The event doubles as the initialised mark, so it must be 0 before the first call. A repeat call
// keeps the event and lock and only empties the chain.
BOOL KwQueueInitialize(tKWQHEAD* h) {
    if (!h->event) {
        HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!ev) return 0;
        h->event = ev;
        InitializeCriticalSection(&h->lock);
    }
    h->first = h->last = Sentinel(h);
    return 1;
}

void KwQueueDelete(tKWQHEAD* h) {
    // Of several racing callers only one gets the handle; the others see null and return.
    HANDLE ev = __atomic_exchange_n(&h->event, nullptr, __ATOMIC_ACQ_REL);
    if (!ev) return;
    // The field is already null here, so a consumer woken in Take returns null without entering
    // the lock.
    SetEvent(ev);
    CloseHandle(ev);
    EnterCriticalSection(&h->lock);
    LeaveCriticalSection(&h->lock);
    h->first = h->last = Sentinel(h);
    DeleteCriticalSection(&h->lock);
}

void KwQueueFlush(tKWQHEAD* h) {
    EnterCriticalSection(&h->lock);
    h->first = h->last = Sentinel(h);
    SetEvent(h->event);
    LeaveCriticalSection(&h->lock);
}

void KwQueueInsert(tKWQHEAD* h, tKWQELM* e) {
    EnterCriticalSection(&h->lock);
    LinkBetween(h->last, e, Sentinel(h));
    // True only when the queue was empty before this insert. Otherwise the manual-reset event is
    // still set from an earlier one.
    if (h->first == e && h->last == e) SetEvent(h->event);
    LeaveCriticalSection(&h->lock);
}

void KwQueueInsertHead(tKWQHEAD* h, tKWQELM* e) {
    EnterCriticalSection(&h->lock);
    LinkBetween(Sentinel(h), e, h->first);
    if (h->first == e && h->last == e) SetEvent(h->event);
    LeaveCriticalSection(&h->lock);
}

tKWQELM* KwQueueRemove(tKWQHEAD* h, DWORD timeout) { return Take(h, timeout, true); }
tKWQELM* KwQueueRemoveTail(tKWQHEAD* h, DWORD timeout) { return Take(h, timeout, false); }

// A TRUE result reserves nothing: another consumer can take the record before the caller does.
// Timeout 0 only polls.
BOOL KwQueueWait(tKWQHEAD* h, DWORD timeout) {
    if (__atomic_load_n(&h->first, __ATOMIC_ACQUIRE) != Sentinel(h)) return TRUE;
    HANDLE ev = EventOf(h);
    if (timeout != 0 && ev) WaitForSingleObject(ev, timeout);
    return __atomic_load_n(&h->first, __ATOMIC_ACQUIRE) != Sentinel(h);
}

tKWQELM* KwQueueFindAndRemove(tKWQHEAD* h, KWQUEUEPREDICATE p, void* d) { return Find(h, p, d, true); }
tKWQELM* KwQueueFindAndRemoveRev(tKWQHEAD* h, KWQUEUEPREDICATE p, void* d) { return Find(h, p, d, false); }

// Null links settle the answer without the lock. Links that are set do not tell which head the
// record hangs on, so the chain is walked.
BOOL IsInKwQueue(tKWQHEAD* h, tKWQELM* e) {
    if (!e || !e->next || !e->prev) return FALSE;
    EnterCriticalSection(&h->lock);
    const bool in = Contains(h, e);
    LeaveCriticalSection(&h->lock);
    return in;
}

BOOL KwQueueMoveToTail(tKWQHEAD* h, tKWQELM* e) {
    EnterCriticalSection(&h->lock);
    BOOL moved = FALSE;
    // Contains keeps a record that is not in this queue from being relinked, at the cost of a
    // walk. A record already at the tail yields FALSE.
    if (!Empty(h) && h->last != e && Contains(h, e)) {
        // At least two records are present here, so the chain never becomes empty and the event
        // needs no change.
        e->prev->next = e->next;
        e->next->prev = e->prev;
        LinkBetween(h->last, e, Sentinel(h));
        moved = TRUE;
    }
    LeaveCriticalSection(&h->lock);
    return moved;
}

BOOL KwQueueMoveToHead(tKWQHEAD* h, tKWQELM* e) {
    EnterCriticalSection(&h->lock);
    BOOL moved = FALSE;
    if (!Empty(h) && h->first != e && Contains(h, e)) {
        e->prev->next = e->next;
        e->next->prev = e->prev;
        LinkBetween(Sentinel(h), e, h->first);
        moved = TRUE;
    }
    LeaveCriticalSection(&h->lock);
    return moved;
}
