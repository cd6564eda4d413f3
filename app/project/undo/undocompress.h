// The block compressor of the undo history: 16 KB pieces, each stored plainly or as LZ items
// (literals, 12-bit back copies, byte runs) behind a 2-byte length. The format is what the
// history files hold, so it is read back exactly. Not reentrant while compressing (one
// process-wide hash table); the undo store runs it on the UI thread.
#pragma once

#include "platform/types.h"

constexpr DWORD KWUNDO_PIECE = 16384;

// Destination must hold at least sourceLength + 256 bytes. E_FAIL when the output would not
// be smaller than the input (the caller then stores the data plainly).
HRESULT Undo_Compress(const BYTE* source, DWORD sourceLength, BYTE* dest, DWORD destCapacity, DWORD* outLength);
// Expands every block of source. Damaged data (a block running past the source, a copy
// reaching before the output, more output than destCapacity) gives E_FAIL, never a write
// outside dest.
HRESULT Undo_Decompress(const BYTE* source, DWORD sourceLength, BYTE* dest, DWORD destCapacity, DWORD* outLength);
DWORD Undo_GetCompressBound(const BYTE* source, DWORD length);
