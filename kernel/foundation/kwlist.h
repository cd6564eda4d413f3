// The generic list tKWLIST: array lists of fixed-size records, pointer lists of words and heap
// lists that own separately allocated items, optionally locked. Owns only the list itself;
// what pointer-list words point to is the caller's. Used for nearly every collection of the
// system (tracks, events, tokens, caches), so item access is direct through the header.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/sync.h"

#define KWLIST_HEAPITEMS 0x00000002u
#define KWLIST_ARRAY 0x00000004u
#define KWLIST_CALLERHEADER 0x00000008u
#define KWLIST_PRIVATEHEAP 0x10000000u
#define KWLIST_ANYTHREAD 0x40000000u
#define KWLIST_LOCKED 0x80000000u

// "TOVR" in memory order.
constexpr DWORD KWLIST_SIGNATURE = 0x52564F54u;
constexpr LONG KWLIST_MAXQUANTUM = 0x10400;

// One list. Pointer and heap lists store pointer-sized words; item i of an array list is at
// pItems + i * cbItem, item i of a pointer or heap list is reinterpret_cast<void**>(pItems)[i].
struct tKWLIST {
    LONG nItems;
    DWORD cbItem;
    BYTE* pItems;
    CRITICAL_SECTION lock;  // initialised only for KWLIST_LOCKED
    DWORD signature;
    DWORD createFlags;
    ULONG_PTR userData;
    ULONG_PTR sortCriteria;
    DWORD ownerThread;
    LONG nAllocated;
    LONG growQuantum;
    HANDLE privateHeap;
    DWORD heapAllocFlags;
    DWORD heapFlags;
    void* pendingItem;
    DWORD reserved;
};
using PKWLIST = tKWLIST*;

// compare(criteria, a, b): negative, 0 or positive. Array lists pass item addresses, pointer and
// heap lists the stored words; sorted searches pass the caller's key as a.
using KWLISTCOMPAREPROC = LONG (*)(ULONG_PTR criteria, const void* a, const void* b);
// match(key, item): 0 when the item matches.
using KWLISTMATCHPROC = LONG (*)(const void* key, const void* item);

KWAPI HRESULT KwList_CreateExZ(tKWLIST** list, DWORD itemSize, LONG initialCount, LONG growQuantum, DWORD flags,
                               DWORD reserved1, DWORD reserved2, DWORD reserved3);
KWAPI HRESULT KwList_Destroy(tKWLIST* list);
KWAPI BOOL KwList_IsList(const void* p, SIZE_T size);
KWAPI BOOL KwList_IsListFast(const void* p);
KWAPI HRESULT KwList_InsertList(tKWLIST* list, LONG index, const void* items, LONG n);
KWAPI HRESULT KwList_DeleteList(tKWLIST* list, LONG index, LONG count, BOOL shrink);
KWAPI HRESULT KwList_AllocItem(tKWLIST* list, SIZE_T size, void** item);
KWAPI HRESULT KwList_AllocAndInsertItem(tKWLIST* list, const void* data, SIZE_T size, LONG index, LONG* outIndex);
KWAPI HRESULT KwList_ReAllocItem(tKWLIST* list, LONG index, SIZE_T size);
KWAPI HRESULT KwList_MoveRange(tKWLIST* list, LONG from, LONG to, LONG count);
KWAPI HRESULT KwList_MoveItemsBetweenHeapLists(tKWLIST* dest, LONG index, tKWLIST* src, LONG first, LONG count);
KWAPI HRESULT KwList_ArrayForceItemCount(tKWLIST* list, LONG count, BOOL shrink);
KWAPI HRESULT KwList_GrowAllocated(tKWLIST* list, LONG items);
KWAPI HRESULT KwList_ShrinkAllocated(tKWLIST* list, LONG items);
KWAPI LONG KwList_FindSpecificItemRange(tKWLIST* list, LONG first, LONG count, const void* item);
KWAPI LONG KwList_FindItemRange(tKWLIST* list, LONG first, LONG count, const void* key, KWLISTMATCHPROC match);
KWAPI LONG KwList_FindSortedItemRange(tKWLIST* list, const void* key, LONG first, LONG count,
                                      KWLISTCOMPAREPROC compare);
KWAPI LONG KwList_FindSortedInsertIndexRange(tKWLIST* list, const void* key, LONG first, LONG count,
                                             KWLISTCOMPAREPROC compare);
KWAPI HRESULT KwList_Sort(tKWLIST* list, ULONG_PTR criteria, KWLISTCOMPAREPROC compare);
KWAPI HRESULT KwList_HeapSort(tKWLIST* list, ULONG_PTR criteria, KWLISTCOMPAREPROC compare);
KWAPI HRESULT KwList_SortTo(tKWLIST* dest, tKWLIST* src, ULONG_PTR criteria, KWLISTCOMPAREPROC compare);
KWAPI SIZE_T KwList_AllocSize(tKWLIST* list, LONG index);
KWAPI BOOL KwList_IsValidIndexSlow(tKWLIST* list, LONG index);
KWAPI ULONG_PTR KwList_SetUserData(tKWLIST* list, ULONG_PTR value);
KWAPI ULONG_PTR KwList_GetUserData(const tKWLIST* list);
KWAPI DWORD KwList_GetCreateOptions(const tKWLIST* list);
KWAPI ULONG_PTR KwList_GetSortCriteria(const tKWLIST* list);
KWAPI DWORD KwList_SetThreadOwner(tKWLIST* list, DWORD threadId);
KWAPI DWORD KwList_GetThreadOwner(const tKWLIST* list);
KWAPI LONG KwList_GetFileAndLine(const tKWLIST* list, char* buffer, int size);

// Direct access helpers (no lock, no check), as callers of the list do.
inline void* KwList_ItemPtr(tKWLIST* list, LONG i) { return list->pItems + static_cast<SIZE_T>(i) * list->cbItem; }
inline void* KwList_Word(tKWLIST* list, LONG i) { return reinterpret_cast<void**>(list->pItems)[i]; }
