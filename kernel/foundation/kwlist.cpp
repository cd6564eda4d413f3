// The generic list: create, insert, delete, moves, searches and sorts of array, pointer and
// heap lists. Does not own what pointer-list words point to. Built for many small lists
// touched from the UI and engine threads: capacity moves in whole grow quanta and a locked
// list holds its recursive lock for the whole of each operation (callbacks run inside it).
#include "kernel/foundation/kwlist.h"

#include <algorithm>
#include <cstring>

#include "kernel/foundation/kwsync.h"
#include "platform/memory.h"

namespace {

// Item size of pointer and heap lists, whose slots each hold one pointer.
constexpr SIZE_T kWord = sizeof(void*);

// Array and heap lists exclude each other at creation; a list with neither flag is a plain pointer
// list, which stores words and frees nothing they point to.
bool IsArray(const tKWLIST* l) { return (l->createFlags & KWLIST_ARRAY) != 0; }
bool IsHeap(const tKWLIST* l) { return (l->createFlags & KWLIST_HEAPITEMS) != 0; }
bool IsLocked(const tKWLIST* l) { return (l->createFlags & KWLIST_LOCKED) != 0; }

// Holds the list's lock to the end of the enclosing scope, or passes null for a list made without
// one. Because the lock is recursive, an operation may call another public one on the same list,
// as KwList_AllocAndInsertItem does.
class Hold : public kwf::LockHold {
public:
    explicit Hold(tKWLIST* l) : kwf::LockHold(IsLocked(l) ? &l->lock : nullptr) {}
};

// Only for lists that are not arrays. The pointer goes stale once ResizeBlock moves the block, so
// fetch it again after any growth or shrinking.
void** Words(tKWLIST* l) { return reinterpret_cast<void**>(l->pItems); }
// Widening before the multiplication keeps large lists from overflowing 32 bits. The index is not
// checked; the moves below also use it for the address just past the last item.
BYTE* ItemAt(tKWLIST* l, LONG i) { return l->pItems + static_cast<SIZE_T>(i) * l->cbItem; }

// What compare/match callbacks get for item i: its address for arrays, its word otherwise.
const void* CallbackArg(tKWLIST* l, LONG i) { return IsArray(l) ? ItemAt(l, i) : Words(l)[i]; }

// Rounds up to a multiple of the quantum: with 16, 17 gives 32, 16 stays 16 and 0 stays 0. The sum
// is done in 64 bits, and a result beyond LONG gives -1, which callers must test.
LONG RoundToQuanta(LONG items, LONG quantum) {
    const long long q = quantum;
    long long r = (static_cast<long long>(items) + q - 1) / q * q;
    return r > 0x7FFFFFFF ? -1 : static_cast<LONG>(r);
}

// The heap that a heap list's items live in; sizes must be asked of the same heap that allocated
// them.
HANDLE ItemHeap(tKWLIST* l) { return l->privateHeap ? l->privateHeap : GetProcessHeap(); }

// An item must go back to the heap it came from. The list's own heap flags go only with the
// private heap.
void FreeItem(tKWLIST* l, void* p) {
    if (!p) return;
    if (l->privateHeap) HeapFree(l->privateHeap, l->heapFlags, p);
    else HeapFree(GetProcessHeap(), 0, p);
}

// Reallocates the item block to 'items' slots; the new part is zero-filled.
HRESULT ResizeBlock(tKWLIST* l, LONG items) {
    // At least one slot is kept, so the block is never resized to zero bytes.
    const SIZE_T bytes = static_cast<SIZE_T>(std::max<LONG>(items, 1)) * l->cbItem;
    void* p = GlobalReAlloc(l->pItems, bytes, GMEM_MOVEABLE | GMEM_ZEROINIT);
    // A failed reallocation leaves the old block valid, and as no field has changed yet the list
    // stays usable.
    if (!p) return E_OUTOFMEMORY;
    l->pItems = static_cast<BYTE*>(p);
    l->nAllocated = items;
    return S_OK;
}

// `items` is the number of slots to add, not the new total: with quantum 16, a request for 20 adds
// 32. Zero or less adds one quantum.
HRESULT Grow(tKWLIST* l, LONG items) {
    if (items <= 0) items = l->growQuantum;
    const LONG add = RoundToQuanta(items, l->growQuantum);
    // Catches both the -1 of the rounding and a total that would not fit a LONG.
    if (add < 0 || add > 0x7FFFFFFF - l->nAllocated) return E_OUTOFMEMORY;
    const LONG cap = l->nAllocated + add;
    // The same limit on the block's bytes as at creation.
    if (static_cast<unsigned long long>(cap) * l->cbItem > (1ull << 40)) return E_OUTOFMEMORY;
    return ResizeBlock(l, cap);
}

// `items` is the number of unused slots to give back, negative for all of them. It must not exceed
// the unused room, which the callers see to; otherwise live items could be cut.
HRESULT Shrink(tKWLIST* l, LONG items) {
    const LONG unused = l->nAllocated - l->nItems;
    if (items < 0) items = unused;
    LONG give = RoundToQuanta(items, l->growQuantum);
    // Rounding up may pass the unused room, so one quantum is taken off. With quantum 16 and 20
    // unused, 20 rounds to 32 and then falls to 16; with 10 unused it falls to 0 and nothing
    // happens.
    if (give > unused) give -= l->growQuantum;
    if (give <= 0) return S_OK;
    return ResizeBlock(l, l->nAllocated - give);
}

// Inserts n item-size units from 'src' at index (already clamped), growing as needed.
HRESULT InsertRaw(tKWLIST* l, LONG index, const void* src, LONG n) {
    // Checked by subtraction, so that the sums below cannot overflow.
    if (n > 0x7FFFFFFF - l->nItems) return E_OUTOFMEMORY;
    if (l->nItems + n > l->nAllocated) {
        HRESULT hr = Grow(l, l->nItems + n - l->nAllocated);
        if (FAILED(hr)) return hr;
    }
    const SIZE_T sz = l->cbItem;
    // Opens the gap first; the ranges can overlap, hence memmove. `src` must not point into this
    // list's own block, since growth may move the block and this shift moves the items.
    std::memmove(ItemAt(l, index + n), ItemAt(l, index), static_cast<SIZE_T>(l->nItems - index) * sz);
    std::memcpy(ItemAt(l, index), src, static_cast<SIZE_T>(n) * sz);
    l->nItems += n;
    return S_OK;
}

// Removes items [index, index + count) without freeing heap items; the tail slots are zeroed.
void RemoveRaw(tKWLIST* l, LONG index, LONG count) {
    // Callers must have cut the range to the list and, for heap lists, have freed or handed on the
    // items, since only the words are dropped here.
    const SIZE_T sz = l->cbItem;
    std::memmove(ItemAt(l, index), ItemAt(l, index + count), static_cast<SIZE_T>(l->nItems - index - count) * sz);
    l->nItems -= count;
    std::memset(ItemAt(l, l->nItems), 0, static_cast<SIZE_T>(count) * sz);
}

// A negative or too large count means "to the end". A start past the end gives a negative count (5
// items, first 7: -2), so callers test for that before they loop.
void ClampRange(const tKWLIST* l, LONG& first, LONG& count) {
    if (first < 0) first = 0;
    if (count < 0 || count > l->nItems - first) count = l->nItems - first;
}

// The bisection shared by the two sorted searches: 'insert' chooses the insert-index answer.
LONG Bisect(tKWLIST* l, const void* key, LONG first, LONG count, KWLISTCOMPAREPROC compare, bool insert) {
    // `num` is kept equal to the items left between lo and hi, and `answer` to the insert index
    // known so far. For key 25 in 10, 20, 30, 40: mid 1 (20) is too small, so lo is 2; mid 2 (30)
    // is too large, so hi is 1 and the loop ends. An insert search answers 2, a plain search -1.
    LONG lo = first, hi = first + count - 1, num = count;
    LONG answer = first;
    while (lo <= hi) {
        const LONG half = num / 2;
        if (half != 0) {
            // The exact middle for an odd number, the lower middle for an even one. For an even
            // number the left part is thus one item shorter than the right, which the updates of
            // `num` below follow.
            const LONG mid = lo + ((num & 1) ? half : half - 1);
            const LONG c = compare(l->sortCriteria, key, CallbackArg(l, mid));
            // Answers whichever equal item it meets, not the first: in 5, 5, 5 that is index 1. An
            // insert there goes before the item that was met.
            if (c == 0) return mid;
            if (c < 0) {
                hi = mid - 1;
                num = (num & 1) ? half : half - 1;
                answer = mid;
            } else {
                lo = mid + 1;
                num = half;
                answer = mid + 1;
            }
        } else if (num == 1) {
            const LONG c = compare(l->sortCriteria, key, CallbackArg(l, lo));
            if (c == 0) return lo;
            if (!insert) return -1;
            // One item is left, so the key goes right after or right before it.
            return c > 0 ? lo + 1 : lo;
        } else {
            break;
        }
    }
    return insert ? answer : -1;
}

// Array items are swapped byte by byte, so no buffer of the item's size is needed. In the other
// lists only the words change places and the items stay at their addresses.
void SwapItems(tKWLIST* l, LONG a, LONG b) {
    if (a == b) return;
    if (IsArray(l)) {
        BYTE* pa = ItemAt(l, a);
        BYTE* pb = ItemAt(l, b);
        for (DWORD i = 0; i < l->cbItem; ++i) std::swap(pa[i], pb[i]);
    } else {
        std::swap(Words(l)[a], Words(l)[b]);
    }
}

}  // namespace

// With KWLIST_CALLERHEADER, *out must point on entry to the header memory to fill; otherwise the
// header is allocated here and *out is null on failure. The last three arguments are not used.
HRESULT KwList_CreateExZ(tKWLIST** out, DWORD itemSize, LONG initialCount, LONG growQuantum, DWORD flags, DWORD, DWORD,
                         DWORD) {
    if (!out) return E_FAIL;
    tKWLIST* l;
    const bool callerHeader = (flags & KWLIST_CALLERHEADER) != 0;
    if (callerHeader) {
        l = *out;
        if (!l) return E_FAIL;
        // Everything in the caller's header is wiped, so it must not be a live list: its block and
        // items would be lost.
        std::memset(static_cast<void*>(l), 0, sizeof(tKWLIST));
    } else {
        *out = nullptr;
    }
    if ((flags & KWLIST_ARRAY) && (flags & KWLIST_HEAPITEMS)) return E_FAIL;
    if (!callerHeader) {
        l = static_cast<tKWLIST*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(tKWLIST)));
        if (!l) return E_OUTOFMEMORY;
    }
    l->signature = KWLIST_SIGNATURE;
    LONG q = growQuantum < 1 ? 16 : growQuantum;
    // A quantum below 1 has become 16 by now; this raises 1 to 3 up to 4 and caps large ones.
    q = std::clamp<LONG>(q, 4, KWLIST_MAXQUANTUM);
    LONG initial = initialCount <= 0 ? 16 : initialCount;
    initial = std::max<LONG>(initial, 4);
    l->growQuantum = q;
    // The capacity is a whole number of quanta: 20 items at quantum 16 make 32 slots.
    const LONG cap = RoundToQuanta(initial, q);
    if (flags & KWLIST_ARRAY) {
        if (itemSize > 0x7FFFFFF0u) itemSize = 0x7FFFFFF0u;  // refused below as too large
        // Array items take a multiple of 4 bytes, at least 4: 6 becomes 8 and 0 becomes 4. Copies
        // and comparisons use this rounded size, so callers' buffers must cover it.
        l->cbItem = std::max<DWORD>(4, (itemSize + 3) & ~3u);
    } else {
        l->cbItem = static_cast<DWORD>(kWord);
    }
    void* block = nullptr;
    // A capacity of -1 from the rounding, or one too large, skips the allocation and is reported
    // below as out of memory.
    if (cap > 0 && static_cast<unsigned long long>(cap) * l->cbItem <= (1ull << 40))
        block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(cap) * l->cbItem);
    if (!block) {
        // A caller's header outlives this failure; without its signature it does not pass as a
        // list.
        l->signature = 0;
        if (!callerHeader) HeapFree(GetProcessHeap(), 0, l);
        return E_OUTOFMEMORY;
    }
    l->pItems = static_cast<BYTE*>(block);
    l->nAllocated = cap;
    // Set up only once the block exists, so the failure path above has no lock to delete. The
    // create flags follow, as KwList_Destroy goes by them.
    if (flags & KWLIST_LOCKED) kwf::LockInit(&l->lock);
    l->createFlags = flags | KWLIST_ANYTHREAD;
    l->ownerThread = kwf::CurrentThreadId();
    if (flags & KWLIST_HEAPITEMS) {
        if (flags & KWLIST_PRIVATEHEAP) {
            l->privateHeap = HeapCreate(HEAP_NO_SERIALIZE, 4096, 0);
            if (!l->privateHeap) {
                // The block, the lock and the flags are in place by now, so the normal destroy can
                // undo them all.
                KwList_Destroy(l);
                return E_OUTOFMEMORY;
            }
        }
        // Used only for calls on the private heap. The process heap is shared with other threads,
        // so calls on it must stay serialised and pass their own flags.
        l->heapFlags = HEAP_NO_SERIALIZE;
        l->heapAllocFlags = HEAP_NO_SERIALIZE | HEAP_ZERO_MEMORY;
    }
    *out = l;
    return S_OK;
}

// A null list is accepted. For a heap list this also frees every item and the pending one; what a
// pointer list points to is left alone.
HRESULT KwList_Destroy(tKWLIST* l) {
    if (!l) return 0;
    const bool locked = IsLocked(l);
    if (locked) kwf::LockEnter(&l->lock);
    if (IsHeap(l)) {
        if (l->privateHeap) {
            // Frees all items at once, so the words are only cleared and not freed one by one.
            HeapDestroy(l->privateHeap);
            l->privateHeap = nullptr;
            std::memset(l->pItems, 0, static_cast<SIZE_T>(l->nItems) * l->cbItem);
        } else {
            for (LONG i = 0; i < l->nItems; ++i) {
                if (Words(l)[i]) HeapFree(GetProcessHeap(), 0, Words(l)[i]);
                Words(l)[i] = nullptr;
            }
        }
        // privateHeap is already null here, so the create flag has to tell which heap the pending
        // item came from; FreeItem would take the process heap.
        if (l->pendingItem) {
            // a pending item of a private heap went with the heap
            if (!(l->createFlags & KWLIST_PRIVATEHEAP)) HeapFree(GetProcessHeap(), 0, l->pendingItem);
            l->pendingItem = nullptr;
        }
    }
    GlobalFree(l->pItems);
    l->pItems = nullptr;
    if (locked) {
        // The lock lies in the header, so it must be left and deleted before the header is freed.
        kwf::LockLeave(&l->lock);
        kwf::LockDelete(&l->lock);
    }
    l->signature = 0;
    if (!(l->createFlags & KWLIST_CALLERHEADER)) HeapFree(GetProcessHeap(), 0, l);
    return 0;
}

// Reads the signature through `p`, so the pointer must be readable. Both the size and the
// signature must fit.
BOOL KwList_IsList(const void* p, SIZE_T size) {
    if (!p || size != sizeof(tKWLIST)) return FALSE;
    return static_cast<const tKWLIST*>(p)->signature == KWLIST_SIGNATURE;
}

BOOL KwList_IsListFast(const void* p) {
    return p && static_cast<const tKWLIST*>(p)->signature == KWLIST_SIGNATURE;
}

// Takes three forms. A count of 0 or more copies that many items and is refused for heap lists. A
// negative count inserts its absolute value, heap lists included, which then own the items. Null
// items with -1 insert the pending item.
HRESULT KwList_InsertList(tKWLIST* l, LONG index, const void* items, LONG n) {
    if (!l) return E_FAIL;
    Hold hold(l);
    LONG count;
    const void* src;
    void* pending = nullptr;
    if (items && n >= 0) {
        if (IsHeap(l)) return E_FAIL;
        count = n;
        src = items;
    } else if (items) {
        // This value has no positive counterpart, so negating it would overflow.
        if (n == INT32_MIN) return E_FAIL;
        count = -n;
        src = items;
    } else if (n == -1 && l->pendingItem) {
        pending = l->pendingItem;
        count = 1;
        // The insert copies words from `src`, so it needs the address of a variable that holds the
        // item's pointer.
        src = &pending;
        if (IsArray(l)) return E_FAIL;
    } else {
        return E_FAIL;
    }
    // An index outside the list means append.
    if (index < 0 || index >= l->nItems) index = l->nItems;
    if (count > 0) {
        HRESULT hr = InsertRaw(l, index, src, count);
        // The pending item stays pending after a failure, so its memory can still be inserted or
        // freed.
        if (FAILED(hr)) return hr;
    }
    l->pendingItem = nullptr;
    return S_OK;
}

// A negative count deletes to the end. When index and count are both negative, the pending item is
// dropped instead and the list itself is not touched.
HRESULT KwList_DeleteList(tKWLIST* l, LONG index, LONG count, BOOL shrink) {
    if (!l) return E_FAIL;
    Hold hold(l);
    if (index >= 0 && count < 0) count = l->nItems - index;
    if (index < 0 && count < 0) {
        if (!l->pendingItem) return E_FAIL;
        FreeItem(l, l->pendingItem);
        l->pendingItem = nullptr;
        return S_OK;
    }
    // Deleting nothing succeeds whatever the index is, as this comes before the index check.
    if (count < 1) return S_OK;
    if (index < 0 || index >= l->nItems) return E_FAIL;
    count = std::min(count, l->nItems - index);
    if (IsHeap(l))
        for (LONG i = index; i < index + count; ++i) FreeItem(l, Words(l)[i]);
    RemoveRaw(l, index, count);
    // More than one quantum must be unused, so that alternate inserts and deletes do not resize
    // each time. With quantum 16, 48 slots and 20 items left, 28 are unused and 16 are given back.
    // A failed shrink only leaves the block larger.
    if (shrink && l->nAllocated - l->nItems > l->growQuantum) Shrink(l, l->nAllocated - l->nItems);
    return S_OK;
}

// First step of a two-step insert: the zero-filled item belongs to the list as its pending item
// until KwList_InsertList(l, index, nullptr, -1) places it or KwList_DeleteList(l, -1, -1, ...)
// frees it. One item at a time can be pending; a second request fails.
HRESULT KwList_AllocItem(tKWLIST* l, SIZE_T size, void** item) {
    if (item) *item = nullptr;
    if (!l || !item) return E_FAIL;
    Hold hold(l);
    if (!IsHeap(l) || l->pendingItem) return E_FAIL;
    void* p = l->privateHeap ? HeapAlloc(l->privateHeap, l->heapAllocFlags, size)
                             : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!p) return E_OUTOFMEMORY;
    l->pendingItem = p;
    *item = p;
    return S_OK;
}

HRESULT KwList_AllocAndInsertItem(tKWLIST* l, const void* data, SIZE_T size, LONG index, LONG* outIndex) {
    if (outIndex) *outIndex = -1;
    if (!l) return E_FAIL;
    Hold hold(l);
    // Settled here, not left to the insert, because outIndex has to report the real position.
    if (index < 0 || index >= l->nItems) index = l->nItems;
    void* item = nullptr;
    HRESULT hr = KwList_AllocItem(l, size, &item);
    if (FAILED(hr)) return hr;
    if (data && size) std::memcpy(item, data, size);
    hr = KwList_InsertList(l, index, nullptr, -1);
    if (FAILED(hr)) {
        // Takes the new item back, so a failed call leaves neither a leak nor a pending item that
        // would block the next allocation.
        FreeItem(l, item);
        l->pendingItem = nullptr;
        return hr;
    }
    if (outIndex) *outIndex = index;
    return S_OK;
}

// The item may move, so pointers to it held elsewhere go stale. Do not count on zeros in the added
// bytes: zero-filling is asked for only with a private heap. On failure the old item stays in
// place.
HRESULT KwList_ReAllocItem(tKWLIST* l, LONG index, SIZE_T size) {
    if (!l) return E_FAIL;
    Hold hold(l);
    if (!IsHeap(l) || index < 0 || index >= l->nItems) return E_FAIL;
    void* old = Words(l)[index];
    void* p = l->privateHeap ? HeapReAlloc(l->privateHeap, l->heapAllocFlags, old, size)
                             : HeapReAlloc(GetProcessHeap(), 0, old, size);
    if (!p) return E_OUTOFMEMORY;
    Words(l)[index] = p;
    return S_OK;
}

// `to` is where the range starts after the move. Moving 2 items of A B C D E from 0 to 2 saves A
// B, shifts C D to the front and writes A B at 2: C D A B E.
HRESULT KwList_MoveRange(tKWLIST* l, LONG from, LONG to, LONG count) {
    if (from < 0) return E_INVALIDARG;
    if (!l) return E_FAIL;
    Hold hold(l);
    if (to < 0) to = 0;
    // Takes as many items as fit after the later of the two positions; below zero means that a
    // position lies past the end.
    if (count < 0) count = l->nItems - std::max(from, to);
    if (count < 0) return E_FAIL;
    if (static_cast<long long>(from) + count > l->nItems || static_cast<long long>(to) + count > l->nItems)
        return E_FAIL;
    if (count < 1 || from == to) return S_OK;
    const SIZE_T sz = l->cbItem;
    const SIZE_T bytes = static_cast<SIZE_T>(count) * sz;
    BYTE stackBuf[512];
    BYTE* saved = stackBuf;
    // Up to 512 bytes are saved on the stack. A larger buffer is allocated before anything moves,
    // so a failure leaves the list unchanged.
    if (bytes > sizeof(stackBuf)) {
        saved = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, bytes));
        if (!saved) return E_OUTOFMEMORY;
    }
    std::memcpy(saved, ItemAt(l, from), bytes);
    if (from < to) std::memmove(ItemAt(l, from), ItemAt(l, from + count), static_cast<SIZE_T>(to - from) * sz);
    else std::memmove(ItemAt(l, to + count), ItemAt(l, to), static_cast<SIZE_T>(from - to) * sz);
    std::memcpy(ItemAt(l, to), saved, bytes);
    if (saved != stackBuf) GlobalFree(saved);
    return S_OK;
}

// Hands items over without copying them; only the words move, so pointers to the items stay valid.
// The destination must have no pending item.
HRESULT KwList_MoveItemsBetweenHeapLists(tKWLIST* dest, LONG index, tKWLIST* src, LONG first, LONG count) {
    if (!dest || !src) return E_FAIL;
    Hold holdDest(dest);
    Hold holdSrc(src);
    if (!IsHeap(dest) || !IsHeap(src) || dest->pendingItem) return E_FAIL;
    if (index < 0 || index > dest->nItems) index = dest->nItems;
    // A negative count means the whole source list, so it passes the range check below only with
    // `first` 0.
    if (count < 0) count = src->nItems;
    if (count == 0) return S_OK;
    if (first < 0 || static_cast<long long>(first) + count > src->nItems) return E_FAIL;
    // Items of a private heap belong to that heap; they cannot change owner.
    if (src->privateHeap != dest->privateHeap) return E_FAIL;
    HRESULT hr = S_OK;
    // Goes from last to first and inserts each item at the same index, which keeps the order: for
    // A B, B goes in first and then A before it. The source indexes still to come are not shifted
    // by the removals.
    for (LONG i = first + count - 1; i >= first; --i) {
        void* item = Words(src)[i];
        hr = InsertRaw(dest, index, &item, 1);
        // The item is removed from the source only after its insert, so after a failure it is
        // still in the source; those already moved stay in the destination.
        if (FAILED(hr)) break;
        RemoveRaw(src, i, 1);
    }
    dest->pendingItem = nullptr;
    return hr;
}

// Sets the length without copying items in or out. Slots gained are not cleared here, so after an
// earlier cut they may still show old bytes; fill them before use.
HRESULT KwList_ArrayForceItemCount(tKWLIST* l, LONG count, BOOL shrink) {
    if (!l || count < 0) return E_FAIL;
    Hold hold(l);
    if (!IsArray(l)) return E_FAIL;
    if (count > l->nItems) {
        if (count > l->nAllocated) {
            HRESULT hr = Grow(l, count - l->nAllocated);
            if (FAILED(hr)) return hr;
        }
        l->nItems = count;
    } else if (count < l->nItems) {
        l->nItems = count;
        if (shrink && l->nAllocated - l->nItems > l->growQuantum) Shrink(l, l->nAllocated - l->nItems);
    }
    return S_OK;
}

// `items` counts slots to add, rounded up to whole quanta; zero or less adds one quantum.
HRESULT KwList_GrowAllocated(tKWLIST* l, LONG items) {
    if (!l) return E_FAIL;
    Hold hold(l);
    return Grow(l, items);
}

// A negative value passes through the minimum and gives back all the unused room that makes up
// whole quanta.
HRESULT KwList_ShrinkAllocated(tKWLIST* l, LONG items) {
    if (!l) return E_FAIL;
    Hold hold(l);
    // Asking for more than the unused room would cut live items: take the room instead.
    items = std::min(items, l->nAllocated - l->nItems);
    return Shrink(l, items);
}

// Arrays compare the whole rounded item, so `item` must have cbItem readable bytes: 8 for items
// created with size 6. Other lists compare the pointer itself, so a null finds an empty word.
LONG KwList_FindSpecificItemRange(tKWLIST* l, LONG first, LONG count, const void* item) {
    if (!l) return -1;
    Hold hold(l);
    ClampRange(l, first, count);
    if (first >= l->nItems || count <= 0) return -1;
    for (LONG i = first; i < first + count; ++i) {
        if (IsArray(l)) {
            if (item && std::memcmp(ItemAt(l, i), item, l->cbItem) == 0) return i;
        } else if (Words(l)[i] == item) {
            return i;
        }
    }
    return -1;
}

// The match callback answers 0 for a hit, as a comparison does. It runs with the list locked.
LONG KwList_FindItemRange(tKWLIST* l, LONG first, LONG count, const void* key, KWLISTMATCHPROC match) {
    if (!l || !match) return -1;
    Hold hold(l);
    ClampRange(l, first, count);
    if (first >= l->nItems || count <= 0) return -1;
    for (LONG i = first; i < first + count; ++i)
        if (match(key, CallbackArg(l, i)) == 0) return i;
    return -1;
}

// The range must already be in ascending order under `compare` with the stored sortCriteria, which
// is what the callback is given here. Among equal items, the first one met is the answer.
LONG KwList_FindSortedItemRange(tKWLIST* l, const void* key, LONG first, LONG count, KWLISTCOMPAREPROC compare) {
    if (!l || !compare) return -1;
    Hold hold(l);
    ClampRange(l, first, count);
    if (first >= l->nItems || count <= 0) return -1;
    return Bisect(l, key, first, count, compare, false);
}

LONG KwList_FindSortedInsertIndexRange(tKWLIST* l, const void* key, LONG first, LONG count,
                                       KWLISTCOMPAREPROC compare) {
    if (!l || !compare) return -1;
    Hold hold(l);
    if (first < 0) first = 0;
    // A start equal to the item count is allowed and is answered as the append position, so an
    // empty list gives 0. Only a start beyond that fails.
    if (first > l->nItems) return -1;
    ClampRange(l, first, count);
    if (count <= 0) return first;
    return Bisect(l, key, first, count, compare, true);
}

HRESULT KwList_Sort(tKWLIST* l, ULONG_PTR criteria, KWLISTCOMPAREPROC compare) {
    if (!l) return E_FAIL;
    Hold hold(l);
    // Stored even without a callback, so a call with a null `compare` just sets the criteria for
    // later searches.
    l->sortCriteria = criteria;
    if (!compare || l->nItems < 2) return S_OK;
    // Each pass brings the largest remaining item to position p, with at most one swap. It takes
    // n(n-1)/2 comparisons, 10 for 5 items, and equal items may change their order.
    for (LONG p = l->nItems - 1; p >= 1; --p) {
        LONG cand = 0;
        for (LONG j = 1; j <= p; ++j)
            if (compare(criteria, CallbackArg(l, j), CallbackArg(l, cand)) > 0) cand = j;
        if (cand != p) SwapItems(l, cand, p);
    }
    return S_OK;
}

// Ascending like KwList_Sort, but the comparisons grow with n log n, which suits long lists. Equal
// items may change their order here too.
HRESULT KwList_HeapSort(tKWLIST* l, ULONG_PTR criteria, KWLISTCOMPAREPROC compare) {
    if (!l) return E_FAIL;
    Hold hold(l);
    l->sortCriteria = criteria;
    const LONG n = l->nItems;
    if (!compare || n < 2) return S_OK;
    // Positions count from 1; item at position p is index p - 1.
    auto at = [&](LONG p) { return CallbackArg(l, p - 1); };
    // Lets the item at i sink below any larger child, within the first `size` positions. The
    // children of position i are 2i and 2i + 1, which is why positions count from 1.
    auto sift = [&](LONG i, LONG size) {
        for (;;) {
            LONG child = 2 * i;
            if (child > size) return;
            if (child + 1 <= size && compare(criteria, at(child + 1), at(child)) > 0) ++child;
            if (compare(criteria, at(child), at(i)) > 0) SwapItems(l, child - 1, i - 1);
            if (2 * child >= size) return;
            i = child;
        }
    };
    // Stops at 2 because the first pass of the next loop sifts the root itself.
    for (LONG i = n / 2; i >= 2; --i) sift(i, n);
    for (LONG size = n; size >= 2; --size) {
        sift(1, size);
        // The root is the largest of the first `size` items; it moves to their end and drops out
        // of the next pass. 3 1 2 becomes 2 1 3 and then 1 2 3.
        SwapItems(l, 0, size - 1);
    }
    return S_OK;
}

// Adds each source item at its sorted place in `dest`, which is not emptied first, so anything
// already there must be in the same order. Without a callback only the criteria are stored. The
// source is held throughout, the destination only for each call.
HRESULT KwList_SortTo(tKWLIST* dest, tKWLIST* src, ULONG_PTR criteria, KWLISTCOMPAREPROC compare) {
    if (!dest || !src) return E_FAIL;
    Hold hold(src);
    // Must come before the loop, as the insert search hands the destination's stored criteria to
    // the callback.
    dest->sortCriteria = criteria;
    if (!compare) return S_OK;
    for (LONG i = 0; i < src->nItems; ++i) {
        const void* key = CallbackArg(src, i);
        const LONG at = KwList_FindSortedInsertIndexRange(dest, key, 0, -1, compare);
        // The insert copies the destination's item size from the source item, so both arrays need
        // the same one.
        if (IsArray(src)) KwList_InsertList(dest, at, ItemAt(src, i), 1);
        else if (IsHeap(dest)) KwList_InsertList(dest, at, &Words(src)[i], -1);
        else KwList_InsertList(dest, at, &Words(src)[i], 1);
    }
    return S_OK;
}

// A negative index asks for the whole list: the header, the block with its unused slots and, for a
// heap list, each item. Otherwise it is one item's size, and for arrays that is the rounded one.
SIZE_T KwList_AllocSize(tKWLIST* l, LONG index) {
    if (!l) return 0;
    Hold hold(l);
    if (index < 0) {
        SIZE_T total = GlobalSize(l->pItems) + sizeof(tKWLIST);
        if (!IsArray(l))
            for (LONG i = 0; i < l->nItems; ++i)
                if (IsHeap(l) && Words(l)[i]) total += HeapSize(ItemHeap(l), 0, Words(l)[i]);
        return total;
    }
    if (index >= l->nItems) return 0;
    if (IsArray(l)) return l->cbItem;
    if (!IsHeap(l)) return kWord;
    return Words(l)[index] ? HeapSize(ItemHeap(l), 0, Words(l)[index]) : 0;
}

// The answer holds only until the lock is left; another thread may shorten the list right after.
BOOL KwList_IsValidIndexSlow(tKWLIST* l, LONG index) {
    if (!l) return FALSE;
    Hold hold(l);
    return index >= 0 && index < l->nItems;
}

// Swaps in the value in one atomic step and answers the old one, so it needs no list lock.
ULONG_PTR KwList_SetUserData(tKWLIST* l, ULONG_PTR value) {
    return l ? __atomic_exchange_n(&l->userData, value, __ATOMIC_SEQ_CST) : 0;
}
ULONG_PTR KwList_GetUserData(const tKWLIST* l) { return l ? l->userData : 0; }
DWORD KwList_GetCreateOptions(const tKWLIST* l) { return l ? l->createFlags : 0; }
ULONG_PTR KwList_GetSortCriteria(const tKWLIST* l) { return l ? l->sortCriteria : 0; }

// Thread id 0 means the calling thread. The answer is always 0, not the previous owner.
DWORD KwList_SetThreadOwner(tKWLIST* l, DWORD threadId) {
    if (l) l->ownerThread = threadId ? threadId : kwf::CurrentThreadId();
    return 0;
}
DWORD KwList_GetThreadOwner(const tKWLIST* l) { return l ? l->ownerThread : 0; }

// No source position is kept for a list, so the text is emptied and the line is -1.
LONG KwList_GetFileAndLine(const tKWLIST*, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    return -1;
}
