// The MIDI event heap: a list of buffers, each with a header, a bump pointer and a list of its
// freed blocks. Allocation is a first-fit search of the freed blocks, then a bump in the first
// buffer with room; there is no splitting or merging. Sized for many small event blocks of playback.
#include "kernel/engine/midiheap/midiheap.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

struct HeapBuffer {
    LONG index;
    LONG requested;  // the size asked for, at least 64 KiB
    BYTE* payload;
    LONG capacity;   // payload bytes
    BYTE* nextFree;
    LONG bytesLeft;
    tKWLIST* freeList;  // headers of freed blocks, in the order freed; null until the first free
    // Kept in the first buffer for the whole heap, so that a heap of many full buffers is not
    // walked for every block: the freed blocks waiting in all free lists, and a bound on the
    // bytes left in any buffer but the last (bytes left only shrink, so a bound stays one).
    LONG freedBlocks;
    LONG leftBeforeLast;
};

struct BlockHeader {
    BYTE* data;
    LONG bufferIndex;
    LONG size;
};

static_assert(sizeof(BlockHeader) == kMidiHeapBlockHeader, "block header");
static_assert(offsetof(BlockHeader, size) == kMidiHeapBlockHeader - 4, "the size is the word before the data");
static_assert(sizeof(HeapBuffer) % 8 == 0, "payload stays pointer-aligned");

LONG RoundUp8(LONG n) {
    return LONG((ULONG(n) + 7u) & ~7u);
}

HeapBuffer* BufferAt(tKWLIST* heap, LONG i) {
    return static_cast<HeapBuffer*>(KwList_Word(heap, i));
}

BlockHeader* HeaderOf(void* data) {
    return reinterpret_cast<BlockHeader*>(static_cast<BYTE*>(data) - kMidiHeapBlockHeader);
}

void* Cut(HeapBuffer* b, LONG size) {
    auto* h = reinterpret_cast<BlockHeader*>(b->nextFree);
    h->bufferIndex = b->index;
    h->data = b->nextFree + kMidiHeapBlockHeader;
    h->size = size;
    b->nextFree += size + kMidiHeapBlockHeader;
    b->bytesLeft -= size + kMidiHeapBlockHeader;
    return h->data;
}

}  // namespace

HRESULT MIDIHeap_AddBuffer(tKWLIST* heap, LONG& index, LONG size) {
    if (size < kMidiHeapMinBuffer) size = kMidiHeapMinBuffer;
    if (size > 0x7FFFFFFF - 64) return E_OUTOFMEMORY;
    const LONG capacity = RoundUp8(size);
    auto* b = static_cast<HeapBuffer*>(std::calloc(1, sizeof(HeapBuffer) + size_t(capacity)));
    if (!b) return E_OUTOFMEMORY;
    index = heap ? heap->nItems : 0;
    const HRESULT hr = KwList_InsertList(heap, index, &b, 1);
    if (FAILED(hr)) {
        std::free(b);
        return hr;
    }
    b->index = index;
    b->requested = size;
    b->payload = reinterpret_cast<BYTE*>(b + 1);
    b->capacity = capacity;
    b->nextFree = b->payload;
    b->bytesLeft = capacity;
    b->freeList = nullptr;
    // The buffer that was last is now one of those before it.
    if (index > 0) {
        HeapBuffer* first = BufferAt(heap, 0);
        first->leftBeforeLast = std::max(first->leftBeforeLast, BufferAt(heap, index - 1)->bytesLeft);
    }
    return S_OK;
}

HRESULT MIDIHeap_Create(tKWLIST** heap, LONG size) {
    if (!heap) return E_POINTER;
    *heap = nullptr;
    tKWLIST* list = nullptr;
    HRESULT hr = KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) return hr;
    LONG index = 0;
    hr = MIDIHeap_AddBuffer(list, index, size);
    if (FAILED(hr)) {
        KwList_Destroy(list);
        return hr;
    }
    *heap = list;
    return S_OK;
}

HRESULT MIDIHeap_Alloc(tKWLIST* heap, void** data, LONG size) {
    if (!data) return E_POINTER;
    *data = nullptr;
    if (!heap || size < 0 || size > 0x7FFFFFFF - 64) return E_INVALIDARG;
    const LONG r = RoundUp8(size);
    const LONG needed = r + kMidiHeapBlockHeader;
    HeapBuffer* first = heap->nItems > 0 ? BufferAt(heap, 0) : nullptr;
    // A freed block that fits, first in buffer order and then in the order freed.
    for (LONG i = 0; first && i < heap->nItems && first->freedBlocks > 0; ++i) {
        HeapBuffer* b = BufferAt(heap, i);
        if (!b->freeList) continue;
        for (LONG k = 0; k < b->freeList->nItems; ++k) {
            auto* h = static_cast<BlockHeader*>(KwList_Word(b->freeList, k));
            if (h->size >= r) {
                KwList_DeleteList(b->freeList, k, 1, FALSE);
                --first->freedBlocks;
                *data = h->data;  // handed out whole; it keeps its size
                return S_OK;
            }
        }
    }
    // Else a cut from the first buffer with room; the buffers before the last are looked at only
    // when one of them may have it.
    HeapBuffer* noted = nullptr;
    const LONG last = heap->nItems - 1;
    if (first && needed <= first->leftBeforeLast) {
        LONG most = 0;
        for (LONG i = 0; i < last; ++i) {
            HeapBuffer* b = BufferAt(heap, i);
            if (!noted && b->bytesLeft >= needed) noted = b;
            most = std::max(most, b->bytesLeft);
        }
        first->leftBeforeLast = most;
    }
    if (!noted && last >= 0 && BufferAt(heap, last)->bytesLeft >= needed) noted = BufferAt(heap, last);
    if (!noted) {
        LONG index = 0;
        if (HRESULT hr = MIDIHeap_AddBuffer(heap, index, needed); FAILED(hr)) return hr;
        noted = BufferAt(heap, index);
    }
    *data = Cut(noted, r);
    return S_OK;
}

HRESULT MIDIHeap_Free(tKWLIST* heap, void* data) {
    if (!heap || !data) return E_POINTER;
    BlockHeader* h = HeaderOf(data);
    if (h->bufferIndex < 0 || h->bufferIndex >= heap->nItems) return E_INVALIDARG;
    HeapBuffer* b = BufferAt(heap, h->bufferIndex);
    if (!b->freeList) {
        if (HRESULT hr = KwList_CreateExZ(&b->freeList, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0); FAILED(hr))
            return hr;
    }
    const HRESULT hr = KwList_InsertList(b->freeList, b->freeList->nItems, &h, 1);
    if (SUCCEEDED(hr)) ++BufferAt(heap, 0)->freedBlocks;
    return hr;
}

HRESULT MIDIHeap_Destroy(tKWLIST* heap) {
    if (!heap) return E_POINTER;
    for (LONG i = 0; i < heap->nItems; ++i) {
        HeapBuffer* b = BufferAt(heap, i);
        if (b->freeList) KwList_Destroy(b->freeList);
        std::free(b);
    }
    return KwList_Destroy(heap);
}

LONG MIDIHeap_GetSize(tKWLIST*, void* data) {
    return data ? HeaderOf(data)->size : 0;
}

LONG MIDIHeap_GetTotalMemoryUsed(tKWLIST* heap) {
    if (!heap) return 0;
    LONGLONG total = 0;
    for (LONG i = 0; i < heap->nItems; ++i) total += BufferAt(heap, i)->capacity;
    return LONG(total > 0x7FFFFFFF ? 0x7FFFFFFF : total);
}
