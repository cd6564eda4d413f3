// An FX chain as bytes: its class id and its own stream, written into any stream, a memory
// block or an open file (both with a 32-bit length in front), and read back into a new chain.
// The program keeps its track and bus chains, packages and presets this way. Blocks and files
// may come from elsewhere: every length is checked against what is really there. UI thread.
#pragma once

#include "kernel/plugins/fxgraph.h"

KWAPI HRESULT KwGraph_SaveToStream(IKWGraphBuilder* graph, IStream* stream);
// The kernel's own chain class is always made, whatever class id the stream names. On a
// failed load *out is null.
KWAPI HRESULT KwGraph_CreateFromStream(IKWGraphBuilder** out, IStream* stream, BOOL reportErrors);
// *block is a locked pointer into a moveable global block of *size bytes: the length word and
// the stream. The caller unlocks and frees the block behind it (GlobalHandle).
KWAPI HRESULT KwGraph_SaveToMem(IKWGraphBuilder* graph, void** block, DWORD* size);
KWAPI HRESULT KwGraph_CreateFromMem(IKWGraphBuilder** out, const void* block, DWORD size, BOOL reportErrors);
// The chain's name, or when it does not load its description (then S_OK as well).
KWAPI HRESULT KwGraph_GetNameFromMem(const void* block, DWORD size, char* name, int nameSize);
KWAPI HRESULT KwGraph_SaveToFile(IKWGraphBuilder* graph, HANDLE file, DWORD* written);
// S_FALSE, with no chain, when the record cannot be read whole from the file's position.
KWAPI HRESULT KwGraph_CreateFromFile(IKWGraphBuilder** out, HANDLE file);
