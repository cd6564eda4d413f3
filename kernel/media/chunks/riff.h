// 32-bit RIFF chunk files: header, chunk and list access through a file handle at its own
// file pointer, budgeted forward searches, chunk deletion and the result codes shared by all
// chunk units. Stateless; one handle is used by one thread at a time. Wave64 is riff64.h,
// big-endian IFF is iff.h. Headers are read one by one without buffering.
#pragma once

#include "kernel/foundation/kwbase.h"

using FOURCC = DWORD;

// A four-character id as the file stores it: first character in the low byte.
constexpr FOURCC KwFourCC(const char (&s)[5]) {
    return FOURCC(BYTE(s[0])) | FOURCC(BYTE(s[1])) << 8 | FOURCC(BYTE(s[2])) << 16 | FOURCC(BYTE(s[3])) << 24;
}

// Result codes of the media file layer's chunk functions.
constexpr HRESULT KWERR_MEDIATYPE = static_cast<HRESULT>(0x8004E000u);      // unsupported media type
constexpr HRESULT KWERR_CANTOPEN = static_cast<HRESULT>(0x8004E007u);       // file cannot be opened or created
constexpr HRESULT KWERR_READFAILED = static_cast<HRESULT>(0x8004E008u);     // read failed or came back short
constexpr HRESULT KWERR_WRITEFAILED = static_cast<HRESULT>(0x8004E009u);    // write failed
constexpr HRESULT KWERR_NOTFOUND = static_cast<HRESULT>(0x8004E00Au);       // not found within the budget
constexpr HRESULT KWERR_NOTIFF = static_cast<HRESULT>(0x8004E00Bu);         // not a FORM / not an AIFF form
constexpr HRESULT KWERR_UNSUPPORTED = static_cast<HRESULT>(0x8004E016u);    // unsupported format or version
constexpr HRESULT KWERR_NORIFFHEADER = static_cast<HRESULT>(0x8004E080u);   // RIFF header missing
constexpr HRESULT KWERR_NOLISTHEADER = static_cast<HRESULT>(0x8004E081u);   // LIST header missing
constexpr HRESULT KWERR_ZEROLENGTH = static_cast<HRESULT>(0x8004E082u);     // chunk of length 0
constexpr HRESULT KWERR_BADLENGTH = static_cast<HRESULT>(0x8004E083u);      // impossible chunk length
// A 32-bit RIFF file of 4 GB or more: its offsets cannot be addressed (Wave64 can).
constexpr HRESULT KWERR_RIFFTOOLARGE = KWERR_UNSUPPORTED;

// Record of riff_ReadDataAlloc / riff64_ReadDataAlloc: size in, global-heap block out
// (moveable, zero-filled, returned locked; the caller unlocks and frees it).
struct RiffDataBlock {
    DWORD size;
    void* data;
};

// Budgets are the bytes left in the enclosing form or list; NULL means unbounded.
KWAPI HRESULT riff_ReadFileID(HANDLE file, DWORD* formSize, FOURCC* formType);
KWAPI HRESULT riff_WriteFileID(HANDLE file, FOURCC formType, DWORD size);
KWAPI HRESULT riff_SeekDataStart(HANDLE file);
KWAPI HRESULT riff_SetRIFFSize(HANDLE file, DWORD size);
KWAPI HRESULT riff_UpdateRIFFSize(HANDLE file, LONG amount);
KWAPI HRESULT riff_ReadChunkHeader(HANDLE file, FOURCC* id, DWORD* size);
KWAPI HRESULT riff_WriteChunkHeader(HANDLE file, FOURCC id, DWORD size);
KWAPI HRESULT riff_ReadListHeader(HANDLE file, FOURCC* listType, DWORD* size);
KWAPI HRESULT riff_WriteListHeader(HANDLE file, FOURCC listType, DWORD size);
KWAPI HRESULT riff_ReadData(HANDLE file, void* buffer, DWORD size);
KWAPI HRESULT riff_ReadDataBounded(HANDLE file, void* buffer, DWORD bound, DWORD chunkSize);
KWAPI HRESULT riff_ReadDataAlloc(HANDLE file, RiffDataBlock* block);
KWAPI HRESULT riff_WriteChunk(HANDLE file, FOURCC id, const void* data, DWORD size, DWORD* total);
KWAPI DWORD riff_SkipChunk(HANDLE file, DWORD size);
KWAPI HRESULT riff_SaveLocation(HANDLE file, DWORD* location);
KWAPI HRESULT riff_RestoreLocation(HANDLE file, DWORD location);
KWAPI HRESULT riff_FindChunkHeader(HANDLE file, FOURCC id, DWORD* size, LONG* budget);
KWAPI HRESULT riff_FindChunkHeaderInRIFF(HANDLE file, FOURCC id, DWORD* size, LONG* budget);
KWAPI HRESULT riff_FindListChunk(HANDLE file, FOURCC listType, DWORD* size, LONG* budget);
KWAPI HRESULT riff_FindListChunkFromStart(HANDLE file, FOURCC listType, DWORD* size);
KWAPI HRESULT riff_GetNumListEntries(HANDLE file, DWORD* count, LONG* budget);
KWAPI HRESULT riff_SeekListEntry(HANDLE file, DWORD index, LONG* budget);
KWAPI HRESULT riff_DeleteChunk(HANDLE file, FOURCC idOrListType, DWORD* removed, BOOL list);
KWAPI HRESULT riff_ValidateChunkHeader(FOURCC id, LONG size);
KWAPI HRESULT riff_WriteANSIString(HANDLE file, const char* text, DWORD* size);
KWAPI HRESULT riff_ReadANSIString(HANDLE file, char* buffer, DWORD bufferSize, DWORD* size);
KWAPI HRESULT riff_GetFileSize(HANDLE file, DWORD* size);
