// The Wave64 chunk functions (see riff64.h).
// A size field below the 24-byte header it must count is hostile: searches treat it as
// a header-only chunk so they always advance; skips are computed in unsigned 64 bits and
// refused when they would pass 2^62, so no seek can wrap or go backwards.
#include "kernel/media/chunks/riff64.h"

#include <algorithm>
#include <cstring>

#include "kernel/media/chunks/chunkio.h"

using namespace kwchunks;

namespace {

// Rounds up to the 8-byte alignment: 13 gives 16 and 16 stays 16. The cap is applied first so that
// adding 7 cannot wrap, and callers recognise a refused size by comparing with kMaxChunkSkip.
uint64_t Up8(uint64_t v) {
    return v > kMaxChunkSkip ? kMaxChunkSkip : (v + 7) & ~uint64_t(7);
}

HRESULT ReadHeader(HANDLE f, GUID* id, uint64_t* field) {
    BYTE h[24];
    if (!ReadExact(f, h, 24)) return KWERR_READFAILED;
    *id = GuidFromBytes(h);
    *field = GetLE64(h + 16);
    return S_OK;
}

// Takes the raw field, so callers add the 24 header bytes themselves.
HRESULT WriteHeader(HANDLE f, const GUID& id, uint64_t field) {
    BYTE h[24];
    GuidToBytes(id, h);
    PutLE64(h + 16, field);
    return WriteExact(f, h, 24) ? S_OK : KWERR_WRITEFAILED;
}

// Turns the stored field into a data size: 30 gives 6. Without the lower bound a field of 10 would
// wrap to an enormous number.
uint64_t DataSize(uint64_t field) { return field >= 24 ? field - 24 : 0; }

// The chunk header at the file pointer as the list walkers take it.
HRESULT SkipOf(HANDLE f, uint64_t* skip) {
    GUID g;
    uint64_t field;
    HRESULT hr = ReadHeader(f, &g, &field);
    // The skip covers only data and padding; the walkers charge the 24 header bytes separately.
    if (SUCCEEDED(hr)) *skip = Up8(DataSize(field));
    return hr;
}

// Adapts riff64_ReadData, which takes a 64-bit size, to the reader signature ReadDataAlloc
// expects.
HRESULT ReadDataOf(HANDLE f, void* buffer, DWORD size) {
    return riff64_ReadData(f, buffer, size);
}

// Same walk as the 32-bit search, with 24-byte headers. A skipped chunk with field 30 takes 24 + 8
// bytes, so a budget of 100 falls to 68. A match leaves the file pointer on its data, not yet
// charged to the budget.
HRESULT Find(HANDLE f, const GUID& id, ULONGLONG* size, int64_t* budget) {
    for (;;) {
        if (budget && *budget < 24) return KWERR_NOTFOUND;
        GUID got;
        uint64_t field;
        if (HRESULT hr = ReadHeader(f, &got, &field); FAILED(hr)) return hr;
        if (budget) *budget -= 24;
        const uint64_t data = DataSize(field);
        if (got == id) {
            if (size) *size = data;
            return S_OK;
        }
        const uint64_t skip = Up8(data);
        // The limit is tested before the conversion to a signed offset, and the budget is charged
        // only once the seek has succeeded.
        if (skip >= kMaxChunkSkip || !SeekBy(f, int64_t(skip))) return KWERR_READFAILED;
        if (budget) *budget -= int64_t(skip);
    }
}

// Looks into each LIST chunk for its 16-byte type. On success the file pointer is at the first
// entry and the size excludes the type.
HRESULT FindList(HANDLE f, const GUID& type, ULONGLONG* size, int64_t* budget) {
    for (;;) {
        ULONGLONG data;
        if (HRESULT hr = Find(f, KWGUID_W64_LIST, &data, budget); FAILED(hr)) return hr;
        if (budget && *budget < 16) return KWERR_NOTFOUND;
        BYTE t[16];
        if (!ReadExact(f, t, 16)) return KWERR_READFAILED;
        if (budget) *budget -= 16;
        if (GuidFromBytes(t) == type) {
            if (size) *size = data >= 16 ? data - 16 : 0;
            return S_OK;
        }
        // Padding applies to the whole data, so round first and then take off the type already
        // read: 20 gives 24 - 16 = 8. Data shorter than the type gives 0 instead of wrapping.
        const uint64_t skip = Up8(data) >= 16 ? Up8(data) - 16 : 0;
        if (skip >= kMaxChunkSkip || !SeekBy(f, int64_t(skip))) return KWERR_READFAILED;
        if (budget) *budget -= int64_t(skip);
    }
}

HRESULT ReadHeaderAt0(HANDLE f, ULONGLONG* form) {
    if (!SeekTo(f, 0)) return KWERR_NORIFFHEADER;
    return riff64_ReadFileID(f, form, nullptr);
}

}  // namespace

HRESULT riff64_ReadFileID(HANDLE file, ULONGLONG* formSize, GUID* formGuid) {
    GUID id;
    uint64_t field;
    if (FAILED(ReadHeader(file, &id, &field))) return KWERR_NORIFFHEADER;
    // The field counts the 24-byte header and the 16-byte form GUID, so 100 is reported as 60. The
    // value is set before the id is checked.
    if (formSize) *formSize = field >= 40 ? field - 40 : 0;
    if (id != KWGUID_W64_RIFF) return KWERR_NORIFFHEADER;
    BYTE t[16];
    if (!ReadExact(file, t, 16)) return KWERR_READFAILED;
    if (formGuid) *formGuid = GuidFromBytes(t);
    return S_OK;
}

// The size must include the 16-byte form GUID but not the header: 76 is stored as 100 and read
// back by riff64_ReadFileID as 60.
HRESULT riff64_WriteFileID(HANDLE file, GUID formGuid, ULONGLONG size) {
    if (FAILED(WriteHeader(file, KWGUID_W64_RIFF, size + 24))) return KWERR_WRITEFAILED;
    BYTE t[16];
    GuidToBytes(formGuid, t);
    return WriteExact(file, t, 16) ? S_OK : KWERR_WRITEFAILED;
}

HRESULT riff64_SeekDataStart(HANDLE file) { return SeekTo(file, 40) ? S_OK : KWERR_READFAILED; }

// The size field follows the 16-byte GUID at the start of the file. The size has the same meaning
// as in riff64_WriteFileID.
HRESULT riff64_SetRIFFSize(HANDLE file, ULONGLONG size) {
    return SetSizeField(file, 16, 8, size + 24);
}

// The amount is a difference, so it is added to the raw field without a header correction.
HRESULT riff64_UpdateRIFFSize(HANDLE file, LONGLONG amount) {
    return AddToSizeField(file, 16, 8, amount);
}

HRESULT riff64_ReadChunkHeader(HANDLE file, GUID* id, ULONGLONG* size) {
    GUID g;
    uint64_t field;
    if (HRESULT hr = ReadHeader(file, &g, &field); FAILED(hr)) return hr;
    if (id) *id = g;
    if (size) *size = DataSize(field);
    return S_OK;
}

// Takes the data size alone; riff64_ReadChunkHeader returns the same number.
HRESULT riff64_WriteChunkHeader(HANDLE file, GUID id, ULONGLONG size) { return WriteHeader(file, id, size + 24); }

HRESULT riff64_ReadListHeader(HANDLE file, GUID* listType, ULONGLONG* size) {
    GUID g;
    uint64_t field;
    if (HRESULT hr = ReadHeader(file, &g, &field); FAILED(hr)) return hr;
    // On a mismatch the 24 header bytes have been consumed and the file pointer is not moved back.
    if (g != KWGUID_W64_LIST) return KWERR_NOLISTHEADER;
    BYTE t[16];
    if (!ReadExact(file, t, 16)) return KWERR_READFAILED;
    if (listType) *listType = GuidFromBytes(t);
    if (size) *size = field >= 40 ? field - 40 : 0;
    return S_OK;
}

// The size must count the 16-byte list type together with the entries.
HRESULT riff64_WriteListHeader(HANDLE file, GUID listType, ULONGLONG size) {
    if (FAILED(WriteHeader(file, KWGUID_W64_LIST, size + 24))) return KWERR_WRITEFAILED;
    BYTE t[16];
    GuidToBytes(listType, t);
    return WriteExact(file, t, 16) ? S_OK : KWERR_WRITEFAILED;
}

HRESULT riff64_ReadData(HANDLE file, void* buffer, ULONGLONG size) {
    const DWORD n = DWORD(size);
    if (!ReadExact(file, buffer, n)) return KWERR_READFAILED;
    // Moves on to the next 8-byte boundary: after 13 data bytes, 3 are skipped.
    SeekBy(file, int64_t(Up8(n) - n));
    return S_OK;
}

HRESULT riff64_ReadDataBounded(HANDLE file, void* buffer, DWORD bound, DWORD chunkSize) {
    const DWORD n = std::min(bound, chunkSize);
    if (!ReadExact(file, buffer, n)) return KWERR_READFAILED;
    SeekBy(file, int64_t(bound - n) + int64_t(Up8(chunkSize) - chunkSize));
    return S_OK;
}

HRESULT riff64_ReadDataAlloc(HANDLE file, RiffDataBlock* block) {
    return ReadDataAlloc(file, block, ReadDataOf);
}

// Writes the data and zero padding. The reported count includes the padding, so 13 bytes give 16.
HRESULT riff64_WriteData(HANDLE file, const void* data, ULONGLONG size, ULONGLONG* written) {
    const DWORD n = DWORD(size);
    if (!WriteExact(file, data, n) || !WriteZeros(file, Up8(n) - n)) return KWERR_WRITEFAILED;
    if (written) *written = Up8(n);
    return S_OK;
}

// Adds no header or padding, so data can be written in several pieces between riff64_PrepareChunk
// and riff64_CompleteChunk, which pads once at the end.
HRESULT riff64_WriteToFile(HANDLE file, const void* data, ULONGLONG size) {
    return WriteExact(file, data, DWORD(size)) ? S_OK : KWERR_WRITEFAILED;
}

// The size field excludes the padding but the total includes it: 13 data bytes store 37 and report
// 40.
HRESULT riff64_WriteChunk(HANDLE file, GUID id, const void* data, ULONGLONG size, ULONGLONG* total) {
    if (FAILED(WriteHeader(file, id, size + 24))) return KWERR_WRITEFAILED;
    ULONGLONG w = 0;
    if (HRESULT hr = riff64_WriteData(file, data, size, &w); FAILED(hr)) return hr;
    if (total) *total = w + 24;
    return S_OK;
}

// Goes through the prepare and complete pair, so the stored size includes the padding: 13 data
// bytes give a field of 40, where riff64_WriteChunk stores 37.
HRESULT riff64_WriteChunkToFile(HANDLE file, GUID id, const void* data, ULONGLONG size) {
    ULONGLONG at;
    if (HRESULT hr = riff64_PrepareChunk(file, id, &at); FAILED(hr)) return hr;
    if (!WriteExact(file, data, DWORD(size))) return KWERR_WRITEFAILED;
    return riff64_CompleteChunk(file, at);
}

// Records where the header starts and writes it as a header-only chunk. The real size is filled in
// by riff64_CompleteChunk, which needs this location.
HRESULT riff64_PrepareChunk(HANDLE file, GUID id, ULONGLONG* location) {
    *location = ULONGLONG(Tell(file));
    return WriteHeader(file, id, 24);
}

// Entries are written right after this, and riff64_CompleteChunk finishes the list with the same
// location. Entries still open must be completed first, because the list's size is measured up to
// the file pointer.
HRESULT riff64_PrepareList(HANDLE file, GUID listType, ULONGLONG* location) {
    *location = ULONGLONG(Tell(file));
    return riff64_WriteListHeader(file, listType, 0);
}

// Aligns relative to the start of the chunk, not of the file: 37 bytes used get 3 zeros.
HRESULT riff64_Pad(HANDLE file, ULONGLONG location) {
    const uint64_t used = uint64_t(Tell(file)) - location;
    return WriteZeros(file, Up8(used) - used) ? S_OK : KWERR_WRITEFAILED;
}

// The file pointer must stand at the end of the chunk's data. Padding comes first because the size
// is measured from the position after it. SetSizeField then returns the file pointer there, ready
// for the next chunk.
HRESULT riff64_CompleteChunk(HANDLE file, ULONGLONG location) {
    if (FAILED(riff64_Pad(file, location))) return KWERR_WRITEFAILED;
    return SetSizeField(file, int64_t(location) + 16, 8, uint64_t(Tell(file)) - location);
}

ULONGLONG riff64_AmountWritten(HANDLE file, ULONGLONG location) { return ULONGLONG(Tell(file)) - location; }

// Expects the data size without the header, as riff64_ReadChunkHeader reports it, and returns the
// distance with padding.
ULONGLONG riff64_SkipChunk(HANDLE file, ULONGLONG size) {
    const uint64_t d = Up8(size);
    SeekBy(file, int64_t(d));
    return d;
}

HRESULT riff64_SaveLocation(HANDLE file, ULONGLONG* location) {
    *location = ULONGLONG(Tell(file));
    return S_OK;
}

HRESULT riff64_RestoreLocation(HANDLE file, ULONGLONG location) {
    SeekTo(file, int64_t(location));
    return S_OK;
}

HRESULT riff64_FindChunkHeader(HANDLE file, GUID id, ULONGLONG* size, LONGLONG* budget) {
    return Find(file, id, size, budget);
}

HRESULT riff64_FindChunkHeaderInRIFF(HANDLE file, GUID id, ULONGLONG* size, LONGLONG* budget) {
    ULONGLONG form = 0;
    HRESULT hr = ReadHeaderAt0(file, &form);
    // Capping the form size keeps the signed budget positive; a size of 2^63 or more would
    // otherwise turn negative and end the search at once. The caller's budget is output only.
    int64_t b = int64_t(std::min<uint64_t>(form, kMaxChunkSkip));
    if (SUCCEEDED(hr)) hr = Find(file, id, size, &b);
    if (budget) *budget = b;
    return hr;
}

HRESULT riff64_FindListChunk(HANDLE file, GUID listType, ULONGLONG* size, LONGLONG* budget) {
    return FindList(file, listType, size, budget);
}

HRESULT riff64_FindListChunkFromStart(HANDLE file, GUID listType, ULONGLONG* size) {
    ULONGLONG form = 0;
    if (HRESULT hr = ReadHeaderAt0(file, &form); FAILED(hr)) return hr;
    int64_t b = int64_t(std::min<uint64_t>(form, kMaxChunkSkip));
    return FindList(file, listType, size, &b);
}

HRESULT riff64_GetNumListEntries(HANDLE file, DWORD* count, LONGLONG* budget) {
    return CountChunks(file, 24, SkipOf, count, budget);
}

HRESULT riff64_SeekListEntry(HANDLE file, DWORD index, LONGLONG* budget) {
    return SkipChunks(file, 24, SkipOf, index, budget);
}

// Moves the rest of the file down over the first match, then reduces the form size by the same
// amount. A chunk with 13 data bytes loses 16 + 24 = 40 bytes.
HRESULT riff64_DeleteChunk(HANDLE file, GUID id, ULONGLONG* removed) {
    if (removed) *removed = 0;
    const int64_t length = FileLength(file);
    ULONGLONG form = 0;
    if (HRESULT hr = ReadHeaderAt0(file, &form); FAILED(hr)) return hr;
    int64_t b = int64_t(std::min<uint64_t>(form, kMaxChunkSkip));
    ULONGLONG size = 0;
    if (HRESULT hr = Find(file, id, &size, &b); FAILED(hr)) return hr;
    // The search stops behind the 24-byte header, which has to be removed too.
    const int64_t start = Tell(file) - 24;
    int64_t cut = int64_t(std::min<uint64_t>(Up8(size), kMaxChunkSkip)) + 24;
    // Find does not check the size of the chunk it matches, so an oversized one is cut off at the
    // end of the file here.
    cut = std::min(cut, length - start);
    if (HRESULT hr = MoveTailDown(file, start + cut, start, length, KWERR_READFAILED, KWERR_WRITEFAILED); FAILED(hr))
        return hr;
    if (HRESULT hr = riff64_UpdateRIFFSize(file, -cut); FAILED(hr)) return hr;
    if (removed) *removed = ULONGLONG(cut);
    return S_OK;
}

HRESULT riff64_ValidateChunkHeader(GUID, ULONGLONG size) {
    // Accepts only sizes that are already multiples of 8, so 13 is refused. Zero passes this test
    // and gets its own code below.
    if (size & 7) return KWERR_BADLENGTH;
    if (size == 0) return KWERR_ZEROLENGTH;
    return S_OK;
}

// Returns the new absolute position, or -1 on failure. A distance of 0 with FILE_CURRENT reads the
// position without moving it.
LONGLONG KwSetFilePointer64(HANDLE file, LONGLONG distance, DWORD moveMethod) {
    LARGE_INTEGER d, now;
    d.QuadPart = distance;
    if (!SetFilePointerEx(file, d, &now, moveMethod)) return -1;
    return now.QuadPart;
}
