// Read-only access to zip archives in a file or in a "ZIP" resource: listing, names, sizes
// and extraction of stored and deflated entries to files or memory blocks. Archives of 4 GB
// or more and zip64 are refused. Meant for project archives and branding data: tens to
// thousands of entries, media files streamed in 128 KB blocks. One thread per handle.
#pragma once

#include "kernel/foundation/lang.h"
#include "kernel/media/archives/archcommon.h"

struct KwZipSource;

struct tKWZIP {
    DWORD refCount;
    DWORD size;              // archive size (below 4 GB)
    void* source;            // file handle or memory source record
    const KwZipSource* ops;  // operations that go with the source
    DWORD flags;             // bit 0: names without their folder part
    BYTE endRecord[22];      // end of central directory, as stored
    char* comment;           // archive comment, NUL-terminated (own block)
};
using HKWZIP = tKWZIP*;

struct tKWZIPENUM {
    HKWZIP zip;
    LONG index;     // last entry read, -1 before the first
    DWORD current;  // offset of the last central record read
    DWORD next;     // offset of the next central record
};
using HKWZIPENUM = tKWZIPENUM*;

struct KWZIPENTRY {
    WORD versionNeeded;
    WORD flags;
    WORD method;
    WORD dosTime;
    WORD dosDate;
    DWORD crc32;
    DWORD compressedSize;
    DWORD uncompressedSize;
    WORD nameLength;  // as stored in the central record
    WORD extraLength;
    WORD commentLength;
    DWORD localOffset;
    char* name;   // UTF-8, '/' separators (the file-name part with option bit 0)
    BYTE* extra;  // null when empty
    char* comment;
};

// Operations of a source: read, seek, map, unmap, close, size.
struct KwZipSource {
    BOOL (*read)(void* source, void* buffer, DWORD count, DWORD* done);
    DWORD (*seek)(void* source, LONG distance, LONG* high, DWORD method);
    HRESULT (*map)(void* source, DWORD reserved, DWORD offset, DWORD length, void** view, const BYTE** data);
    BOOL (*unmap)(void* view);
    void (*close)(void* source);
    DWORD (*size)(void* source, DWORD* high);
};

constexpr DWORD KWZIP_NOFOLDERS = 1;

KWAPI HRESULT KwZip_Open(const char* path, DWORD flags, HKWZIP* out);
KWAPI HRESULT KwZip_OpenResource(const char* name, DWORD flags, HKWZIP* out, HKWLANG lang);
// Opens an archive held in memory (the bytes must outlive the handle); the resource form and
// the fuzz target use it.
KWAPI HRESULT KwZip_OpenMemory(const void* data, DWORD size, DWORD flags, HKWZIP* out);
KWAPI HRESULT KwZip_Close(HKWZIP zip);

KWAPI HRESULT KwZipEnum_Create(HKWZIP zip, HKWZIPENUM* out);
KWAPI HRESULT KwZipEnum_Destroy(HKWZIPENUM e);
KWAPI HRESULT KwZipEnum_Next(HKWZIPENUM e, KWZIPENTRY** out);
KWAPI HRESULT KwZipEnum_NextSafe(void* ignored, HKWZIPENUM e, char* name);
KWAPI HRESULT KwZipEnum_Extract(HKWZIP zip, const KWZIPENTRY* entry, const char* target, BOOL streamed,
                                IKwProgress* progress);
KWAPI HRESULT KwZipEnum_ExtractToMemory(HKWZIP zip, const KWZIPENTRY* entry, void** out);
KWAPI LONG KwZipEnum_GetFileCount(HKWZIP zip);
KWAPI HRESULT KwZipEnum_GetFileName(HKWZIP zip, LONG index, char* buffer, DWORD size);
KWAPI DWORD KwZipEnum_GetUncompressedSizeFromIndex(HKWZIP zip, LONG index);
KWAPI DWORD KwZipEnum_GetUncompressedSizeFromName(HKWZIP zip, const char* name);
KWAPI DWORD KwZipEnum_GetTotalUncompressedSize(HKWZIP zip);
KWAPI HRESULT KwZip_ExtractFile(HKWZIP zip, const char* name, const char* target, BOOL streamed, IKwProgress* progress);
KWAPI HRESULT KwZip_ExtractToMemory(HKWZIP zip, const char* name, void** out);
KWAPI HRESULT KwZip_ExtractAll(HKWZIP zip, const char* folder, BOOL streamed, IKwProgress* progress);

// Frees a block handed out by the reader (entry records, extracted memory).
KWAPI void KwZip_FreeBlock(void* block);
