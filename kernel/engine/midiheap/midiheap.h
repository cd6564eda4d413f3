// The kernel's MIDI event heap: many small blocks cut one after another from large buffers,
// freed blocks reused first-fit per buffer, memory returned only when the heap is destroyed.
// No lock: calls on one heap must not overlap. Not the sequence store of app/midi.
#pragma once

#include "kernel/foundation/kwlist.h"

// Laid out for 64-bit pointers: a block's header is {data pointer, buffer index, size}, so the
// size is the 32-bit word right before the data, and sizes are whole 8-byte words so that every
// block's data is pointer-aligned.
constexpr LONG kMidiHeapMinBuffer = 65536;
constexpr LONG kMidiHeapBlockHeader = 16;

KWAPI HRESULT MIDIHeap_Create(tKWLIST** heap, LONG size);
KWAPI HRESULT MIDIHeap_Destroy(tKWLIST* heap);
KWAPI HRESULT MIDIHeap_AddBuffer(tKWLIST* heap, LONG& index, LONG size);
KWAPI HRESULT MIDIHeap_Alloc(tKWLIST* heap, void** data, LONG size);
KWAPI HRESULT MIDIHeap_Free(tKWLIST* heap, void* data);
KWAPI LONG MIDIHeap_GetSize(tKWLIST* heap, void* data);
KWAPI LONG MIDIHeap_GetTotalMemoryUsed(tKWLIST* heap);
