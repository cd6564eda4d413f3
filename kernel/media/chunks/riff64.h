// Wave64 chunk files: 16-byte GUID ids, 64-bit sizes that count the 24-byte header, 8-byte
// alignment; header, chunk, list and data access at the handle's file pointer, budgeted
// searches and chunk deletion. Stateless twin of riff.h (whose result codes it shares).
// Used for audio files, proxies, recordings and project files; headers read one by one.
#pragma once

#include "kernel/media/chunks/riff.h"

// The Wave64 family of GUIDs: each spells its four-character name in its first four bytes.
inline constexpr GUID KWGUID_W64_RIFF = {0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KWGUID_W64_LIST = {0x7473696C, 0x912F, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KWGUID_W64_WAVE = {0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr GUID KWGUID_W64_FMT = {0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr GUID KWGUID_W64_DATA = {0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr GUID KWGUID_W64_JUNK = {0x6B6E756A, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};

// Locations are absolute 64-bit offsets; budgets are signed 64-bit byte counts or NULL.
KWAPI HRESULT riff64_ReadFileID(HANDLE file, ULONGLONG* formSize, GUID* formGuid);
KWAPI HRESULT riff64_WriteFileID(HANDLE file, GUID formGuid, ULONGLONG size);
KWAPI HRESULT riff64_SeekDataStart(HANDLE file);
KWAPI HRESULT riff64_SetRIFFSize(HANDLE file, ULONGLONG size);
KWAPI HRESULT riff64_UpdateRIFFSize(HANDLE file, LONGLONG amount);
KWAPI HRESULT riff64_ReadChunkHeader(HANDLE file, GUID* id, ULONGLONG* size);
KWAPI HRESULT riff64_WriteChunkHeader(HANDLE file, GUID id, ULONGLONG size);
KWAPI HRESULT riff64_ReadListHeader(HANDLE file, GUID* listType, ULONGLONG* size);
KWAPI HRESULT riff64_WriteListHeader(HANDLE file, GUID listType, ULONGLONG size);
KWAPI HRESULT riff64_ReadData(HANDLE file, void* buffer, ULONGLONG size);
KWAPI HRESULT riff64_ReadDataBounded(HANDLE file, void* buffer, DWORD bound, DWORD chunkSize);
KWAPI HRESULT riff64_ReadDataAlloc(HANDLE file, RiffDataBlock* block);
KWAPI HRESULT riff64_WriteData(HANDLE file, const void* data, ULONGLONG size, ULONGLONG* written);
KWAPI HRESULT riff64_WriteToFile(HANDLE file, const void* data, ULONGLONG size);
KWAPI HRESULT riff64_WriteChunk(HANDLE file, GUID id, const void* data, ULONGLONG size, ULONGLONG* total);
KWAPI HRESULT riff64_WriteChunkToFile(HANDLE file, GUID id, const void* data, ULONGLONG size);
KWAPI HRESULT riff64_PrepareChunk(HANDLE file, GUID id, ULONGLONG* location);
KWAPI HRESULT riff64_PrepareList(HANDLE file, GUID listType, ULONGLONG* location);
KWAPI HRESULT riff64_CompleteChunk(HANDLE file, ULONGLONG location);
KWAPI HRESULT riff64_Pad(HANDLE file, ULONGLONG location);
KWAPI ULONGLONG riff64_AmountWritten(HANDLE file, ULONGLONG location);
KWAPI ULONGLONG riff64_SkipChunk(HANDLE file, ULONGLONG size);
KWAPI HRESULT riff64_SaveLocation(HANDLE file, ULONGLONG* location);
KWAPI HRESULT riff64_RestoreLocation(HANDLE file, ULONGLONG location);
KWAPI HRESULT riff64_FindChunkHeader(HANDLE file, GUID id, ULONGLONG* size, LONGLONG* budget);
KWAPI HRESULT riff64_FindChunkHeaderInRIFF(HANDLE file, GUID id, ULONGLONG* size, LONGLONG* budget);
KWAPI HRESULT riff64_FindListChunk(HANDLE file, GUID listType, ULONGLONG* size, LONGLONG* budget);
KWAPI HRESULT riff64_FindListChunkFromStart(HANDLE file, GUID listType, ULONGLONG* size);
KWAPI HRESULT riff64_GetNumListEntries(HANDLE file, DWORD* count, LONGLONG* budget);
KWAPI HRESULT riff64_SeekListEntry(HANDLE file, DWORD index, LONGLONG* budget);
KWAPI HRESULT riff64_DeleteChunk(HANDLE file, GUID id, ULONGLONG* removed);
KWAPI HRESULT riff64_ValidateChunkHeader(GUID id, ULONGLONG size);
KWAPI LONGLONG KwSetFilePointer64(HANDLE file, LONGLONG distance, DWORD moveMethod);
