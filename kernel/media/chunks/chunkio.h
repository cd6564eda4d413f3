// Private helpers of the chunk units: exact reads and writes at the handle's file pointer,
// 64-bit seeks, the real file length, zero fill, tail moves and little/big-endian fields.
// Not part of the module's interface; nothing outside kernel/media/chunks includes it.
// Every call is one platform file call or a short loop of them; no buffering.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "platform/types.h"

namespace kwchunks {

// True only when all n bytes moved.
bool ReadExact(HANDLE f, void* buffer, DWORD n);
bool WriteExact(HANDLE f, const void* buffer, DWORD n);
bool WriteZeros(HANDLE f, uint64_t n);

bool SeekTo(HANDLE f, int64_t position);
bool SeekBy(HANDLE f, int64_t distance);
// -1 when the position cannot be read.
int64_t Tell(HANDLE f);
// The file's real length; -1 when unknown.
int64_t FileLength(HANDLE f);
// Bytes between the file pointer and the end of the file (0 when past it or unknown).
int64_t BytesLeft(HANDLE f);

// Copies [from, end) down to 'to' in blocks of 4096 bytes and cuts the file behind the copy.
// readError/writeError are the codes of a short read or write.
HRESULT MoveTailDown(HANDLE f, int64_t from, int64_t to, int64_t end, HRESULT readError, HRESULT writeError);

inline uint32_t GetLE32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t GetLE16(const BYTE* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint64_t GetLE64(const BYTE* p) { return uint64_t(GetLE32(p)) | uint64_t(GetLE32(p + 4)) << 32; }
inline uint32_t GetBE32(const BYTE* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
inline uint16_t GetBE16(const BYTE* p) { return uint16_t(p[1] | p[0] << 8); }
inline void PutLE32(BYTE* p, uint32_t v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}
inline void PutLE16(BYTE* p, uint16_t v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void PutLE64(BYTE* p, uint64_t v) {
    PutLE32(p, uint32_t(v));
    PutLE32(p + 4, uint32_t(v >> 32));
}
inline void PutBE32(BYTE* p, uint32_t v) {
    p[3] = BYTE(v);
    p[2] = BYTE(v >> 8);
    p[1] = BYTE(v >> 16);
    p[0] = BYTE(v >> 24);
}
inline void PutBE16(BYTE* p, uint16_t v) {
    p[1] = BYTE(v);
    p[0] = BYTE(v >> 8);
}

// A GUID as its 16 bytes in memory layout (first three groups little-endian).
void GuidToBytes(const GUID& g, BYTE out[16]);
GUID GuidFromBytes(const BYTE in[16]);

// RIFF searches with a 64-bit budget (the public forms take a 32-bit one): riff.cpp.
HRESULT RiffFind(HANDLE f, DWORD id, DWORD* size, int64_t* budget);
HRESULT RiffFindList(HANDLE f, DWORD listType, DWORD* size, int64_t* budget);
// Reads the RIFF header at offset 0 with the 4 GB refusal; formSize = bytes after the type.
HRESULT RiffReadHeaderAt0(HANDLE f, DWORD* formSize, DWORD* formType);

}  // namespace kwchunks
