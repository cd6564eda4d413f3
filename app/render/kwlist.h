// The few operations of the kernel's generic list that the loop records use: fixed-size
// items in one block, insert, delete, sort and destroy. Owns only this small stand-in; the
// kernel foundation's list replaces it (same names and field order of the two fields the
// engine reads). Not thread-safe: the owner of a loop record serialises access.
#pragma once

#include <cstdint>

#include "platform/types.h"

constexpr uint32_t KWLIST_ANYTHREAD = 0x40000000u;
constexpr uint32_t KWLIST_ARRAY = 0x00000004u;

struct tKWLIST {
    int32_t count;    // items in the list (read directly by callers)
    uint8_t* items;   // item block (read directly by callers)
    int32_t itemSize;
    int32_t capacity;
    int32_t grow;
    uint32_t flags;
};

// Typed view of item i; callers check the index against count.
template <typename T>
inline T* KwList_Item(tKWLIST* list, int32_t index) {
    return reinterpret_cast<T*>(list->items + static_cast<size_t>(index) * static_cast<size_t>(list->itemSize));
}

HRESULT KwList_CreateExZ(tKWLIST** out, int32_t itemSize, int32_t initialCount, int32_t grow, uint32_t flags,
                         uintptr_t, uintptr_t, uintptr_t);
// Index below 0 or at/past the count appends.
HRESULT KwList_InsertList(tKWLIST* list, int32_t index, const void* items, int32_t count);
HRESULT KwList_DeleteList(tKWLIST* list, int32_t index, int32_t count, int shrink);
HRESULT KwList_Destroy(tKWLIST* list);
void KwList_Sort(tKWLIST* list, void* criteria, int (*compare)(void* criteria, const void* a, const void* b));
