// Global-memory blocks and private heaps of the platform layer. Blocks that cross module
// boundaries come from here, so any module can free what another made. A handle of a
// fixed block is its pointer; a moveable block has a separate handle that GlobalLock maps.
#pragma once

#include "platform/types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

extern "C" {
PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags);
PLATFORM_API LPVOID GlobalLock(HGLOBAL mem);
PLATFORM_API BOOL GlobalUnlock(HGLOBAL mem);
PLATFORM_API HGLOBAL GlobalHandle(LPCVOID ptr);
PLATFORM_API SIZE_T GlobalSize(HGLOBAL mem);
PLATFORM_API UINT GlobalFlags(HGLOBAL mem);
// Returns null on success, the handle when it was not a live block.
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL mem);

PLATFORM_API HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
PLATFORM_API HLOCAL LocalReAlloc(HLOCAL mem, SIZE_T bytes, UINT flags);
PLATFORM_API LPVOID LocalLock(HLOCAL mem);
PLATFORM_API BOOL LocalUnlock(HLOCAL mem);
PLATFORM_API SIZE_T LocalSize(HLOCAL mem);
PLATFORM_API HLOCAL LocalFree(HLOCAL mem);

PLATFORM_API HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
PLATFORM_API BOOL HeapDestroy(HANDLE heap);
PLATFORM_API HANDLE GetProcessHeap();
PLATFORM_API LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
PLATFORM_API LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID mem, SIZE_T bytes);
PLATFORM_API BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID mem);
PLATFORM_API SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID mem);

// Page reservations: MEM_RESERVE takes address space without memory, MEM_COMMIT makes pages of
// a reservation (or a new one, with both flags) readable and writable, MEM_DECOMMIT drops pages
// back to reserved, MEM_RELEASE (size 0, the reservation's address) frees the whole reservation.
#define MEM_COMMIT 0x1000u
#define MEM_RESERVE 0x2000u
#define MEM_DECOMMIT 0x4000u
#define MEM_RELEASE 0x8000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READWRITE 0x04u
PLATFORM_API LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);
PLATFORM_API BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type);
// The page size (4096 on these machines).
PLATFORM_API SIZE_T KwPageSize();
}
