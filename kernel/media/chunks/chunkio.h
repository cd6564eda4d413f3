// Private helpers of the chunk units: exact reads and writes at the handle's file pointer,
// 64-bit seeks, the real file length, zero fill and tail moves, and the bytes left in a
// stream; the byte fields are the kernel's (bytefields.h). Not part of the module's
// interface; nothing outside kernel/media/chunks includes it.
// Every call is one platform file call or a short loop of them; no buffering.
#pragma once

#include <cstdint>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/streampos.h"
#include "platform/files.h"
#include "platform/types.h"

struct RiffDataBlock;

namespace kwchunks {

using namespace kwbytes;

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

// Bytes between a stream's position and its end; 0 when the stream cannot tell.
inline uint64_t StreamBytesLeft(IStream* s) {
    ULONGLONG left = 0;
    return SUCCEEDED(KwStream_GetExtent(s, nullptr, &left)) ? left : 0;
}

// Copies [from, end) down to 'to' in blocks of 4096 bytes and cuts the file behind the copy.
// readError/writeError are the codes of a short read or write.
HRESULT MoveTailDown(HANDLE f, int64_t from, int64_t to, int64_t end, HRESULT readError, HRESULT writeError);

// What RIFF and Wave64 share (riff.cpp), with the layout's own steps passed in.
// The size field of a form or chunk: little-endian, width 4 or 8 bytes at an absolute offset,
// the file pointer kept. A short read is KWERR_READFAILED, a short write KWERR_WRITEFAILED;
// adding wraps at the field's width.
HRESULT SetSizeField(HANDLE f, int64_t at, int width, uint64_t value);
HRESULT AddToSizeField(HANDLE f, int64_t at, int width, int64_t amount);
// The data of a chunk read into a new global block (see RiffDataBlock) by the layout's read,
// which also skips the alignment; never more than the file still holds.
HRESULT ReadDataAlloc(HANDLE f, RiffDataBlock* block, HRESULT (*read)(HANDLE f, void* buffer, DWORD size));
// Reads the chunk header at the file pointer and gives the bytes from its end to the next one.
using ChunkSkipReader = HRESULT (*)(HANDLE f, uint64_t* skip);
// Counts the chunks from the file pointer while the budget holds a header (NULL: up to the
// first header that cannot be read, whose code is then the answer) and goes back.
HRESULT CountChunks(HANDLE f, int64_t headerBytes, ChunkSkipReader read, DWORD* count, int64_t* budget);
// Steps over index chunks (0 stays); KWERR_NOTFOUND when the budget runs out first.
HRESULT SkipChunks(HANDLE f, int64_t headerBytes, ChunkSkipReader read, DWORD index, int64_t* budget);
// No skip reaches this far: a size that would is hostile.
constexpr uint64_t kMaxChunkSkip = uint64_t(1) << 62;

// RIFF searches with a 64-bit budget (the public forms take a 32-bit one): riff.cpp.
HRESULT RiffFind(HANDLE f, DWORD id, DWORD* size, int64_t* budget);
HRESULT RiffFindList(HANDLE f, DWORD listType, DWORD* size, int64_t* budget);
// Reads the RIFF header at offset 0 with the 4 GB refusal; formSize = bytes after the type.
HRESULT RiffReadHeaderAt0(HANDLE f, DWORD* formSize, DWORD* formType);

}  // namespace kwchunks
