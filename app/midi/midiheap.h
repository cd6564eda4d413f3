// The MIDI heap a sequence keeps its tracks and events in: allocation, release and
// destruction of the whole heap at once. Not the engine's streaming heap; a sequence's own
// small block store. No lock: the owning sequence's writers serialise (host lock).
#pragma once

#include "platform/types.h"

struct MIDIHEAP;

// firstBuffer: the expected working size in bytes (a hint; blocks come as they are asked).
HRESULT MIDIHeap_Create(SIZE_T firstBuffer, MIDIHEAP** out);
// Zero-filled block of the given size; null when memory is short.
void* MIDIHeap_Alloc(MIDIHEAP* heap, SIZE_T bytes);
void MIDIHeap_Free(MIDIHEAP* heap, void* block);
// Frees every block still held and the heap itself.
void MIDIHeap_Destroy(MIDIHEAP* heap);
// Number of blocks held (for leak checks in tests).
LONG MIDIHeap_GetBlockCount(const MIDIHEAP* heap);
