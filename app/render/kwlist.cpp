// Stand-in for the kernel foundation's generic list: one growable block of fixed-size
// items. Allocation only on create and grow; sizes are overflow-checked.
#include "app/render/kwlist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Keeps fixed-size items packed in one heap block owned by a separately allocated list record.
// Create builds the record, insert and delete shift the tail to open or close a gap, and sort
// rewrites the block in place. Creation and insertion go through Reserve first, which may move the
// block, so item pointers taken earlier are invalid after a growing insert. A failed Reserve
// leaves the block and capacity as they were.
bool Reserve(tKWLIST* list, int64_t need) {
    if (need <= list->capacity) return true;
    // Grows by the quantum, or by half the block when that is more, so that long lists are
    // not copied once per quantum.
    int64_t cap = list->capacity + std::max<int64_t>(list->grow, list->capacity / 2);
    // With a quantum of 16, capacity 16 grows to 32 and capacity 100 to 150; a larger request gets
    // exactly its size.
    if (cap < need) cap = need;
    const int64_t bytes = cap * list->itemSize;
    // The product is formed in 64 bits, so this test sees the true size before anything is
    // narrowed.
    if (cap > INT32_MAX || bytes > INT32_MAX) return false;
    // The result goes to a temporary because a failed realloc leaves the old block allocated, and
    // the list still owns it. A null block makes this a first allocation.
    void* p = std::realloc(list->items, static_cast<size_t>(bytes));
    if (!p) return false;
    list->items = static_cast<uint8_t*>(p);
    list->capacity = static_cast<int32_t>(cap);
    return true;
}

}  // namespace

// A negative initial count means 16, while zero defers the block to the first insert. The caller
// releases the list with KwList_Destroy.
HRESULT KwList_CreateExZ(tKWLIST** out, int32_t itemSize, int32_t initialCount, int32_t grow, uint32_t flags,
                         uintptr_t, uintptr_t, uintptr_t) {
    if (!out) return E_FAIL;
    *out = nullptr;
    if (itemSize <= 0) return E_FAIL;
    if (initialCount < 0) initialCount = 16;
    if (grow <= 0) grow = 16;
    // Zeroed memory gives the null block, zero count and zero capacity that Reserve starts from.
    auto* list = static_cast<tKWLIST*>(std::calloc(1, sizeof(tKWLIST)));
    if (!list) return E_OUTOFMEMORY;
    list->itemSize = itemSize;
    list->grow = grow;
    list->flags = flags;
    if (initialCount > 0 && !Reserve(list, initialCount)) {
        std::free(list);
        return E_OUTOFMEMORY;
    }
    *out = list;
    return S_OK;
}

// The source must not point into this list: growing may free the old block, and the shift
// overwrites items.
HRESULT KwList_InsertList(tKWLIST* list, int32_t index, const void* items, int32_t count) {
    if (!list || count < 0 || (count > 0 && !items)) return E_FAIL;
    if (count == 0) return S_OK;
    if (!Reserve(list, static_cast<int64_t>(list->count) + count)) return E_OUTOFMEMORY;
    if (index < 0 || index >= list->count) index = list->count;
    const size_t sz = static_cast<size_t>(list->itemSize);
    uint8_t* at = list->items + static_cast<size_t>(index) * sz;
    // Inserting 3 items at index 2 of 5 moves items 2 to 4 up to 5 to 7; the ranges may overlap,
    // hence memmove.
    std::memmove(at + static_cast<size_t>(count) * sz, at, static_cast<size_t>(list->count - index) * sz);
    std::memcpy(at, items, static_cast<size_t>(count) * sz);
    list->count += count;
    return S_OK;
}

HRESULT KwList_DeleteList(tKWLIST* list, int32_t index, int32_t count, int) {
    // Subtracting the index instead of adding the count keeps the range test from overflowing.
    if (!list || index < 0 || count < 0 || index > list->count || count > list->count - index) return E_FAIL;
    const size_t sz = static_cast<size_t>(list->itemSize);
    uint8_t* at = list->items + static_cast<size_t>(index) * sz;
    std::memmove(at, at + static_cast<size_t>(count) * sz, static_cast<size_t>(list->count - index - count) * sz);
    list->count -= count;
    return S_OK;
}

HRESULT KwList_Destroy(tKWLIST* list) {
    if (!list) return S_OK;
    std::free(list->items);
    std::free(list);
    return S_OK;
}

void KwList_Sort(tKWLIST* list, void* criteria, int (*compare)(void*, const void*, const void*)) {
    if (!list || list->count < 2) return;
    // A stable sort through an index so that equal items keep their order.
    const size_t sz = static_cast<size_t>(list->itemSize);
    std::vector<int32_t> order(static_cast<size_t>(list->count));
    for (int32_t i = 0; i < list->count; ++i) order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return compare(criteria, list->items + static_cast<size_t>(a) * sz, list->items + static_cast<size_t>(b) * sz) <
               0;
    });
    // The items are gathered from a copy, since writing in place would overwrite ones still to be
    // placed. Order {2, 0, 1} puts old item 2 first.
    std::vector<uint8_t> copy(list->items, list->items + static_cast<size_t>(list->count) * sz);
    for (size_t i = 0; i < order.size(); ++i)
        std::memcpy(list->items + i * sz, copy.data() + static_cast<size_t>(order[i]) * sz, sz);
}
