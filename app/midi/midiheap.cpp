// A heap of individually allocated blocks chained both ways, so that one block is released in
// constant time and the whole heap is freed by one walk. Sized for a track's events (tens of
// thousands of small blocks); edits allocate one block per event.
#include "app/midi/midiheap.h"

#include <cstdlib>
#include <new>

namespace {

struct alignas(16) BlockHead {
    BlockHead* prev;
    BlockHead* next;
};

}  // namespace

struct MIDIHEAP {
    BlockHead ring;  // sentinel of the block chain
    LONG count;
};

HRESULT MIDIHeap_Create(SIZE_T, MIDIHEAP** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) MIDIHEAP{};
    if (!*out) return E_OUTOFMEMORY;
    (*out)->ring.prev = (*out)->ring.next = &(*out)->ring;
    return S_OK;
}

void* MIDIHeap_Alloc(MIDIHEAP* heap, SIZE_T bytes) {
    if (!heap || bytes > (SIZE_T(1) << 31)) return nullptr;
    auto* b = static_cast<BlockHead*>(std::calloc(1, sizeof(BlockHead) + bytes));
    if (!b) return nullptr;
    b->prev = heap->ring.prev;
    b->next = &heap->ring;
    heap->ring.prev->next = b;
    heap->ring.prev = b;
    ++heap->count;
    return b + 1;
}

void MIDIHeap_Free(MIDIHEAP* heap, void* block) {
    if (!heap || !block) return;
    BlockHead* b = static_cast<BlockHead*>(block) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    --heap->count;
    std::free(b);
}

void MIDIHeap_Destroy(MIDIHEAP* heap) {
    if (!heap) return;
    BlockHead* b = heap->ring.next;
    while (b != &heap->ring) {
        BlockHead* next = b->next;
        std::free(b);
        b = next;
    }
    delete heap;
}

LONG MIDIHeap_GetBlockCount(const MIDIHEAP* heap) {
    return heap ? heap->count : 0;
}
