// Exact file transfers and seeks shared by the chunk units (see chunkio.h).
// Seeks always go through SetFilePointerEx so that 32-bit sizes above 2 GB never turn into
// backward moves. Called per chunk header; a 4096-byte stack block for tail moves.
#include "kernel/media/chunks/chunkio.h"

#include <algorithm>

namespace kwchunks {

bool ReadExact(HANDLE f, void* buffer, DWORD n) {
    if (n == 0) return true;
    DWORD got = 0;
    return ReadFile(f, buffer, n, &got, nullptr) && got == n;
}

bool WriteExact(HANDLE f, const void* buffer, DWORD n) {
    if (n == 0) return true;
    DWORD put = 0;
    return WriteFile(f, buffer, n, &put, nullptr) && put == n;
}

bool WriteZeros(HANDLE f, uint64_t n) {
    static const BYTE zeros[512] = {};
    while (n > 0) {
        const DWORD part = DWORD(std::min<uint64_t>(n, sizeof zeros));
        if (!WriteExact(f, zeros, part)) return false;
        n -= part;
    }
    return true;
}

bool SeekTo(HANDLE f, int64_t position) {
    if (position < 0) return false;
    LARGE_INTEGER d;
    d.QuadPart = position;
    return SetFilePointerEx(f, d, nullptr, FILE_BEGIN) != 0;
}

bool SeekBy(HANDLE f, int64_t distance) {
    LARGE_INTEGER d;
    d.QuadPart = distance;
    return SetFilePointerEx(f, d, nullptr, FILE_CURRENT) != 0;
}

int64_t Tell(HANDLE f) {
    LARGE_INTEGER d, now;
    d.QuadPart = 0;
    if (!SetFilePointerEx(f, d, &now, FILE_CURRENT)) return -1;
    return now.QuadPart;
}

int64_t FileLength(HANDLE f) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(f, &size)) return -1;
    return size.QuadPart;
}

int64_t BytesLeft(HANDLE f) {
    const int64_t length = FileLength(f), at = Tell(f);
    if (length < 0 || at < 0 || at >= length) return 0;
    return length - at;
}

HRESULT MoveTailDown(HANDLE f, int64_t from, int64_t to, int64_t end, HRESULT readError, HRESULT writeError) {
    BYTE block[4096];
    while (from < end) {
        const DWORD part = DWORD(std::min<int64_t>(end - from, sizeof block));
        if (!SeekTo(f, from) || !ReadExact(f, block, part)) return readError;
        if (!SeekTo(f, to) || !WriteExact(f, block, part)) return writeError;
        from += part;
        to += part;
    }
    if (!SeekTo(f, to) || !SetEndOfFile(f)) return writeError;
    return S_OK;
}

}  // namespace kwchunks
