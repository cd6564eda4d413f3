// The two feeders of the image builders: the read pool, which reads one file sequentially with
// several overlapped reads of page-aligned buffers in flight, and the small-file cache, which
// copies many small files back to back into one private temporary file at layout time so that
// the burn reads them as one stream. One thread uses a pool or cache at a time (the layout, then
// the burn's reader thread); the reads complete on the platform's I/O workers.
#pragma once

#include "kernel/foundation/kwbase.h"

struct tKWREADPOOL;
struct tKWFILECACHE;

// The invalid handle both Create functions write on failure.
inline tKWREADPOOL* const KWREADPOOL_INVALID = reinterpret_cast<tKWREADPOOL*>(~ULONG_PTR(0));
inline tKWFILECACHE* const KWFILECACHE_INVALID = reinterpret_cast<tKWFILECACHE*>(~ULONG_PTR(0));

constexpr HRESULT KWERR_CDX_OPENFAILED = static_cast<HRESULT>(0x8004E006u);  // pool or cache file
constexpr HRESULT KWERR_CDX_NOFILE = static_cast<HRESULT>(0x8004E007u);      // a source file
constexpr HRESULT KWERR_CDX_READFAILED = static_cast<HRESULT>(0x8004E008u);
constexpr HRESULT KWERR_CDX_WRITEFAILED = static_cast<HRESULT>(0x8004E009u);
// Success, but the source's size is no longer the one laid out: its data was cut or padded
// with zeros to the laid-out size so that every later file keeps its place.
constexpr HRESULT KWS_CDX_SOURCECHANGED = static_cast<HRESULT>(0x0004E005u);

constexpr ULONGLONG KWREADPOOL_TOEND = ~ULONGLONG(0);

HRESULT ReadPool_Create(DWORD count, DWORD size, tKWREADPOOL** out);
// Opens a file for reading `length` bytes (KWREADPOOL_TOEND: the rest of the file) from
// `start`, with `depth` reads in flight.
HRESULT ReadPool_Open(tKWREADPOOL* pool, const char* path, ULONGLONG start, ULONGLONG length, DWORD depth);
// Delivers up to `bytes` of the range; fewer only at the range's end or where the file ends
// before it (then *got says how many).
HRESULT ReadPool_Read(tKWREADPOOL* pool, void* destination, DWORD bytes, DWORD* got);
// Delivers the rest of the buffer being delivered without copying it: *data stays valid until
// the next Read or Take on the pool, which may refill that buffer. *got is 0 at the end.
HRESULT ReadPool_Take(tKWREADPOOL* pool, const BYTE** data, DWORD* got);
HRESULT ReadPool_GetLength(tKWREADPOOL* pool, ULONGLONG* length);
HRESULT ReadPool_CloseFile(tKWREADPOOL* pool);
HRESULT ReadPool_Destroy(tKWREADPOOL* pool);
// The pool's alignment and the file position its first read used (for tests of the skip).
HRESULT ReadPool_GetGeometry(tKWREADPOOL* pool, DWORD* alignment, ULONGLONG* firstRead, DWORD* skipped);

// The cache file is a private, unlinked temporary file in `folder` (null: the system's
// temporary folder): nobody else can open it, two burns never share one, and nothing is left
// behind. The owner value is kept; the module handle is not needed.
HRESULT FileCache_Create(const char* folder, DWORD unused, ULONG_PTR owner, HMODULE module, tKWFILECACHE** out);
// Appends exactly `size` bytes of the source (the size it was laid out with): a source that
// grew is cut, one that shrank is padded with zeros; both answer KWS_CDX_SOURCECHANGED.
HRESULT FileCache_AddFile(const char* source, tKWFILECACHE* cache, ULONGLONG size);
HRESULT FileCache_BeginRead(tKWFILECACHE* cache);
HRESULT FileCache_Read(tKWFILECACHE* cache, void* destination, DWORD bytes);
// Bytes of the cache file (the files rounded up to the alignment once reading began).
HRESULT FileCache_GetFileSize(tKWFILECACHE* cache, ULONGLONG* size, DWORD* alignment);
HRESULT FileCache_Destroy(tKWFILECACHE* cache);
