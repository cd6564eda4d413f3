// Big-endian IFF files and the AIFF/AIFC audio forms on them: chunk headers and words in
// native order, budgeted searches, AIFF recognition, the audio format and sample position,
// markers, chunk deletion and the 80-bit extended sample rate. Stateless, one handle per
// thread; ids are passed with the first character in the high byte.
#pragma once

#include "kernel/media/chunks/riff.h"
#include "platform/mmreg.h"

// An IFF id: first character in the most significant byte ("FORM" is 0x464F524D).
constexpr DWORD KwIffID(const char (&s)[5]) {
    return DWORD(BYTE(s[0])) << 24 | DWORD(BYTE(s[1])) << 16 | DWORD(BYTE(s[2])) << 8 | DWORD(BYTE(s[3]));
}

struct IffChunkHeader {
    DWORD id;
    DWORD size;
};

// The marker record of iff_FindMarker, as read (name characters follow in the file).
struct IffMarker {
    WORD id;
    DWORD position;
    BYTE nameLength;
};

KWAPI void iff_ByteSwap16(void* buffer, DWORD count);
KWAPI void iff_ByteSwap32(void* buffer, DWORD count);
KWAPI void aiff_WriteByteSwap16(void* buffer, DWORD count);
KWAPI void aiff_WriteByteSwap32(void* buffer, DWORD count);
KWAPI HRESULT iff_ReadChunkHdr(HANDLE file, IffChunkHeader* header);
KWAPI HRESULT iff_ReadDWORD(HANDLE file, DWORD* value);
KWAPI HRESULT iff_ReadWORD(HANDLE file, WORD* value);
KWAPI HRESULT iff_WriteChunk(HANDLE file, const IffChunkHeader* header);
KWAPI HRESULT iff_WriteDWORD(HANDLE file, DWORD value);
KWAPI HRESULT iff_WriteWORD(HANDLE file, WORD value);
KWAPI HRESULT iff_ReadFormType(HANDLE file, IffChunkHeader* header, DWORD* formType);
KWAPI HRESULT iff_WriteFileID(HANDLE file, DWORD formType, DWORD size);
KWAPI DWORD iff_SkipChunk(HANDLE file, DWORD size);
KWAPI HRESULT iff_FindChunkHeader(HANDLE file, DWORD id, DWORD* size, LONG* budget);
KWAPI HRESULT iff_SeekChunkHeader(HANDLE file, DWORD id, DWORD* size);
KWAPI HRESULT iff_FindChunkFromStart(HANDLE file, DWORD id, DWORD* size);
KWAPI BOOL iff_IsAIFFFileEx(HANDLE file, DWORD* formSize, BOOL* isAifc);
KWAPI BOOL iff_IsAIFFFile(HANDLE file, DWORD* formSize);
KWAPI HRESULT iff_GetAIFFWfx(HANDLE file, WAVEFORMATEX* wfx, DWORD* frames, DWORD* dataOffset);
KWAPI HRESULT iff_FindMarker(HANDLE file, IffMarker* marker, WORD markerId);
KWAPI HRESULT iff_DeleteChunk(HANDLE file, DWORD id, DWORD* removed);
// Extended values are five 16-bit words in native order (sign/exponent first).
KWAPI DWORD aiff_ConvertRate(const WORD extended[5]);
KWAPI void aiff_CreateRate(DWORD rate, WORD extended[5]);
