// The 32-bit RIFF chunk functions (see riff.h).
// Sizes from the file are widened to 64 bits before rounding and skipping, so a hostile size
// can neither wrap nor turn into a backward seek; every loop advances by at least a header.
// Files of 4 GB or more are refused at the file header: 32-bit offsets cannot reach them.
#include "kernel/media/chunks/riff.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "kernel/media/chunks/chunkio.h"
#include "platform/memory.h"

using namespace kwchunks;

namespace {

constexpr FOURCC kRIFF = KwFourCC("RIFF");
constexpr FOURCC kLIST = KwFourCC("LIST");

// Searches count in 64 bits while the public budgets are LONG, so the remainder saturates.
// Counting a chunk of size 0xFFFFFFFF against a budget of 100 leaves 100 - 8 - 4294967296, which a
// plain cast would turn into 92, as if room were left.
LONG ClampBudget(int64_t b) {
    if (b > INT_MAX) return INT_MAX;
    if (b < INT_MIN) return INT_MIN;
    return LONG(b);
}

// Chunk data is padded to an even length, and the pad byte is not part of the stored size: 5 gives
// 6. The 64-bit result matters for 0xFFFFFFFF, which rounds to 2^32.
int64_t EvenUp(DWORD size) { return int64_t(size) + (size & 1); }

HRESULT ReadHeader(HANDLE f, FOURCC* id, DWORD* size) {
    BYTE h[8];
    if (!ReadExact(f, h, 8)) return KWERR_READFAILED;
    *id = GetLE32(h);
    *size = GetLE32(h + 4);
    return S_OK;
}

// The chunk header at the file pointer as the list walkers take it.
HRESULT SkipOf(HANDLE f, uint64_t* skip) {
    FOURCC id;
    DWORD len;
    HRESULT hr = ReadHeader(f, &id, &len);
    // On failure the skip stays unset, so the walkers start it at 0 and test the result before
    // using it.
    if (SUCCEEDED(hr)) *skip = uint64_t(EvenUp(len));
    return hr;
}

HRESULT WriteTwo(HANDLE f, DWORD a, DWORD b) {
    BYTE h[8];
    PutLE32(h, a);
    PutLE32(h + 4, b);
    return WriteExact(f, h, 8) ? S_OK : KWERR_WRITEFAILED;
}

}  // namespace

namespace kwchunks {

// Walks sibling chunks from the file pointer and stops on the first data byte of the match. The
// budget then still covers that data: starting at 40, a skipped chunk of size 5 leaves 40 - 8 - 6
// = 26, and the matching header leaves 18.
HRESULT RiffFind(HANDLE f, DWORD id, DWORD* size, int64_t* budget) {
    for (;;) {
        // Too little room for another header is the ordinary end of a bounded search. Without a
        // budget only a match or a failed read or seek ends the loop, so a miss is reported as
        // KWERR_READFAILED.
        if (budget && *budget < 8) return KWERR_NOTFOUND;
        FOURCC got;
        DWORD len;
        if (HRESULT hr = ReadHeader(f, &got, &len); FAILED(hr)) return hr;
        if (budget) *budget -= 8;
        if (got == id) {
            if (size) *size = len;
            return S_OK;
        }
        const int64_t skip = EvenUp(len);
        if (!SeekBy(f, skip)) return KWERR_READFAILED;
        if (budget) *budget -= skip;
    }
}

// Repeats RiffFind for LIST chunks and compares the 4-byte type that opens their data. On success
// the file pointer is at the first entry and the size no longer counts the type.
HRESULT RiffFindList(HANDLE f, DWORD listType, DWORD* size, int64_t* budget) {
    for (;;) {
        DWORD len;
        if (HRESULT hr = RiffFind(f, kLIST, &len, budget); FAILED(hr)) return hr;
        if (budget && *budget < 4) return KWERR_NOTFOUND;
        BYTE t[4];
        if (!ReadExact(f, t, 4)) return KWERR_READFAILED;
        if (budget) *budget -= 4;
        if (GetLE32(t) == listType) {
            if (size) *size = len >= 4 ? len - 4 : 0;
            return S_OK;
        }
        // The type has already been read, so a LIST of size 10 needs 6 more bytes skipped. The
        // floor of 0 keeps a LIST of size 0 from seeking 4 bytes back.
        const int64_t skip = std::max<int64_t>(EvenUp(len) - 4, 0);
        if (!SeekBy(f, skip)) return KWERR_READFAILED;
        if (budget) *budget -= skip;
    }
}

// Success leaves the file pointer at offset 12, on the first chunk, with a form size that can
// serve directly as the search budget.
HRESULT RiffReadHeaderAt0(HANDLE f, DWORD* formSize, DWORD* formType) {
    if (!SeekTo(f, 0)) return KWERR_NORIFFHEADER;
    return riff_ReadFileID(f, formSize, formType);
}

// Overwrites a little-endian size field and puts the file pointer back, also after a failure. The
// low bytes come first, so a width of 4 stores the low half of the value; the width must not
// exceed 8.
HRESULT SetSizeField(HANDLE f, int64_t at, int width, uint64_t value) {
    const int64_t was = Tell(f);
    BYTE b[8];
    PutLE64(b, value);
    const bool ok = SeekTo(f, at) && WriteExact(f, b, DWORD(width));
    SeekTo(f, was);
    return ok ? S_OK : KWERR_WRITEFAILED;
}

// The buffer starts zeroed so that a 4-byte field reads as a full 64-bit number. A negative amount
// subtracts through unsigned wraparound: 100 plus uint64_t(-20) is 80. The handle needs both read
// and write access.
HRESULT AddToSizeField(HANDLE f, int64_t at, int width, int64_t amount) {
    const int64_t was = Tell(f);
    BYTE b[8] = {};
    HRESULT hr = S_OK;
    if (!SeekTo(f, at) || !ReadExact(f, b, DWORD(width))) {
        hr = KWERR_READFAILED;
    } else {
        PutLE64(b, GetLE64(b) + uint64_t(amount));
        // Reading moved the file pointer past the field, so it has to be positioned again before
        // the write.
        if (!SeekTo(f, at) || !WriteExact(f, b, DWORD(width))) hr = KWERR_WRITEFAILED;
    }
    SeekTo(f, was);
    return hr;
}

// The reader passed in applies the padding rule of its format, which lets the 32-bit and Wave64
// functions share this. The data pointer is set only after a complete read and stays null on every
// failure.
HRESULT ReadDataAlloc(HANDLE f, RiffDataBlock* block, HRESULT (*read)(HANDLE f, void* buffer, DWORD size)) {
    block->data = nullptr;
    // An empty chunk succeeds with a null data pointer, so callers must test the pointer before
    // unlocking or freeing.
    if (block->size == 0) return S_OK;
    // The size comes from the file: never allocate more than the file still holds.
    if (int64_t(block->size) > BytesLeft(f)) return KWERR_READFAILED;
    HGLOBAL h = GlobalAlloc(GHND, block->size);
    void* p = h ? GlobalLock(h) : nullptr;
    if (!p) {
        if (h) GlobalFree(h);
        return E_OUTOFMEMORY;
    }
    if (HRESULT hr = read(f, p, block->size); FAILED(hr)) {
        GlobalUnlock(h);
        GlobalFree(h);
        return hr;
    }
    block->data = p;
    return S_OK;
}

// Counts entries up to the budget and returns the file pointer to where it started. The budget
// stays spent, so a later seek over the same list needs a fresh one. With 8-byte headers and a
// budget of 30, chunks of size 4 and 5 leave 18 and then 4, which ends the count at 2.
HRESULT CountChunks(HANDLE f, int64_t headerBytes, ChunkSkipReader read, DWORD* count, int64_t* budget) {
    const int64_t start = Tell(f);
    DWORD n = 0;
    HRESULT hr = S_OK;
    while (!budget || *budget >= headerBytes) {
        uint64_t skip = 0;
        hr = read(f, &skip);
        if (budget) *budget -= headerBytes;
        // Without a budget the walk usually ends here at the end of the file. The failure code is
        // returned, but the entries counted so far are still stored.
        if (FAILED(hr)) break;
        ++n;
        if (skip >= kMaxChunkSkip) break;
        SeekBy(f, int64_t(skip));
        if (budget) *budget -= int64_t(skip);
    }
    if (count) *count = n;
    SeekTo(f, start);
    return hr;
}

// Moves to the header of the entry with this zero-based index by skipping that many chunks. Index
// 0 touches neither file pointer nor budget; an index equal to the number of entries succeeds and
// stops just behind the last one.
HRESULT SkipChunks(HANDLE f, int64_t headerBytes, ChunkSkipReader read, DWORD index, int64_t* budget) {
    if (index == 0) return S_OK;
    DWORD skipped = 0;
    while (!budget || *budget >= headerBytes) {
        uint64_t skip = 0;
        HRESULT hr = read(f, &skip);
        if (budget) *budget -= headerBytes;
        if (FAILED(hr)) return hr;
        if (skip >= kMaxChunkSkip) return KWERR_READFAILED;
        SeekBy(f, int64_t(skip));
        if (budget) *budget -= int64_t(skip);
        if (++skipped == index) return S_OK;
    }
    return KWERR_NOTFOUND;
}

}  // namespace kwchunks

HRESULT riff_ReadFileID(HANDLE file, DWORD* formSize, FOURCC* formType) {
    FOURCC id;
    DWORD size;
    if (FAILED(ReadHeader(file, &id, &size))) return KWERR_NORIFFHEADER;
    // The stored size counts the 4-byte form type, so 36 is reported as 32. This is set before the
    // id is checked and can therefore be filled even when KWERR_NORIFFHEADER is returned.
    if (formSize) *formSize = size >= 4 ? size - 4 : 0;
    if (id != kRIFF) return KWERR_NORIFFHEADER;
    BYTE t[4];
    if (!ReadExact(file, t, 4)) return KWERR_READFAILED;
    if (formType) *formType = GetLE32(t);
    // Checked last, so both outputs are already filled when the file is refused for its length.
    if (FileLength(file) >= (int64_t(1) << 32)) return KWERR_RIFFTOOLARGE;
    return S_OK;
}

// The size is stored unchanged and must include the 4 bytes of the form type, which
// riff_ReadFileID takes off again.
HRESULT riff_WriteFileID(HANDLE file, FOURCC formType, DWORD size) {
    BYTE h[12];
    PutLE32(h, kRIFF);
    PutLE32(h + 4, size);
    PutLE32(h + 8, formType);
    return WriteExact(file, h, 12) ? S_OK : KWERR_WRITEFAILED;
}

// The first chunk follows the 8-byte header and the 4-byte form type.
HRESULT riff_SeekDataStart(HANDLE file) { return SeekTo(file, 12) ? S_OK : KWERR_READFAILED; }

HRESULT riff_SetRIFFSize(HANDLE file, DWORD size) {
    return SetSizeField(file, 4, 4, size);
}

// A negative amount shrinks the form. The file pointer is kept, so this can be called between
// chunk writes.
HRESULT riff_UpdateRIFFSize(HANDLE file, LONG amount) {
    return AddToSizeField(file, 4, 4, amount);
}

HRESULT riff_ReadChunkHeader(HANDLE file, FOURCC* id, DWORD* size) {
    FOURCC i;
    DWORD s;
    HRESULT hr = ReadHeader(file, &i, &s);
    if (SUCCEEDED(hr)) {
        if (id) *id = i;
        if (size) *size = s;
    }
    return hr;
}

HRESULT riff_WriteChunkHeader(HANDLE file, FOURCC id, DWORD size) { return WriteTwo(file, id, size); }

HRESULT riff_ReadListHeader(HANDLE file, FOURCC* listType, DWORD* size) {
    FOURCC id;
    DWORD s;
    if (HRESULT hr = ReadHeader(file, &id, &s); FAILED(hr)) return hr;
    // A chunk of another kind has had its 8 header bytes consumed; the caller must seek back to
    // read it as a plain chunk.
    if (id != kLIST) return KWERR_NOLISTHEADER;
    BYTE t[4];
    if (!ReadExact(file, t, 4)) return KWERR_READFAILED;
    if (listType) *listType = GetLE32(t);
    if (size) *size = s >= 4 ? s - 4 : 0;
    return S_OK;
}

// The size must count the 4-byte list type as well as the entries.
HRESULT riff_WriteListHeader(HANDLE file, FOURCC listType, DWORD size) {
    BYTE h[12];
    PutLE32(h, kLIST);
    PutLE32(h + 4, size);
    PutLE32(h + 8, listType);
    return WriteExact(file, h, 12) ? S_OK : KWERR_WRITEFAILED;
}

HRESULT riff_ReadData(HANDLE file, void* buffer, DWORD size) {
    if (!ReadExact(file, buffer, size)) return KWERR_READFAILED;
    // Steps over the pad byte to the next header. A last chunk that lacks its pad byte still reads
    // successfully.
    if (size & 1) SeekBy(file, 1);
    return S_OK;
}

HRESULT riff_ReadDataBounded(HANDLE file, void* buffer, DWORD bound, DWORD chunkSize) {
    const DWORD n = std::min(bound, chunkSize);
    if (!ReadExact(file, buffer, n)) return KWERR_READFAILED;
    SeekBy(file, int64_t(bound - n) + (chunkSize & 1));
    return S_OK;
}

HRESULT riff_ReadDataAlloc(HANDLE file, RiffDataBlock* block) {
    return ReadDataAlloc(file, block, riff_ReadData);
}

// The header stores the unpadded size, while the total counts header and padding: 5 data bytes
// give 14. The form size is not touched; the total is the amount to pass to riff_UpdateRIFFSize.
HRESULT riff_WriteChunk(HANDLE file, FOURCC id, const void* data, DWORD size, DWORD* total) {
    if (FAILED(WriteTwo(file, id, size)) || !WriteExact(file, data, size)) return KWERR_WRITEFAILED;
    if ((size & 1) && !WriteZeros(file, 1)) return KWERR_WRITEFAILED;
    if (total) *total = DWORD(EvenUp(size) + 8);
    return S_OK;
}

DWORD riff_SkipChunk(HANDLE file, DWORD size) {
    const int64_t d = EvenUp(size);
    SeekBy(file, d);
    return DWORD(d);
}

HRESULT riff_SaveLocation(HANDLE file, DWORD* location) {
    *location = DWORD(Tell(file));
    return S_OK;
}

HRESULT riff_RestoreLocation(HANDLE file, DWORD location) {
    SeekTo(file, location);
    return S_OK;
}

// The 64-bit copy is passed on only if the caller gave a budget, since null means unbounded. The
// remainder is written back on failure too.
HRESULT riff_FindChunkHeader(HANDLE file, FOURCC id, DWORD* size, LONG* budget) {
    int64_t b = budget ? *budget : 0;
    HRESULT hr = RiffFind(file, id, size, budget ? &b : nullptr);
    if (budget) *budget = ClampBudget(b);
    return hr;
}

// Here the budget is output only: the search starts from the form size and the caller's value is
// ignored.
HRESULT riff_FindChunkHeaderInRIFF(HANDLE file, FOURCC id, DWORD* size, LONG* budget) {
    DWORD form = 0;
    HRESULT hr = RiffReadHeaderAt0(file, &form, nullptr);
    int64_t b = form;
    if (SUCCEEDED(hr)) hr = RiffFind(file, id, size, &b);
    if (budget) *budget = ClampBudget(b);
    return hr;
}

HRESULT riff_FindListChunk(HANDLE file, FOURCC listType, DWORD* size, LONG* budget) {
    int64_t b = budget ? *budget : 0;
    HRESULT hr = RiffFindList(file, listType, size, budget ? &b : nullptr);
    if (budget) *budget = ClampBudget(b);
    return hr;
}

HRESULT riff_FindListChunkFromStart(HANDLE file, FOURCC listType, DWORD* size) {
    DWORD form = 0;
    if (HRESULT hr = RiffReadHeaderAt0(file, &form, nullptr); FAILED(hr)) return hr;
    int64_t b = form;
    return RiffFindList(file, listType, size, &b);
}

HRESULT riff_GetNumListEntries(HANDLE file, DWORD* count, LONG* budget) {
    int64_t b = budget ? *budget : 0;
    HRESULT hr = CountChunks(file, 8, SkipOf, count, budget ? &b : nullptr);
    if (budget) *budget = ClampBudget(b);
    return hr;
}

HRESULT riff_SeekListEntry(HANDLE file, DWORD index, LONG* budget) {
    int64_t b = budget ? *budget : 0;
    HRESULT hr = SkipChunks(file, 8, SkipOf, index, budget ? &b : nullptr);
    if (budget) *budget = ClampBudget(b);
    return hr;
}

// Removes the first match by moving the rest of the file down over it. A chunk of size 5 at offset
// 12 has its data at 20, so 6 + 8 = 14 bytes go and the tail moves from 26 to 12.
HRESULT riff_DeleteChunk(HANDLE file, FOURCC idOrListType, DWORD* removed, BOOL list) {
    if (removed) *removed = 0;
    DWORD form = 0;
    if (HRESULT hr = RiffReadHeaderAt0(file, &form, nullptr); FAILED(hr)) return hr;
    int64_t b = form;
    DWORD size = 0;
    HRESULT hr = list ? RiffFindList(file, idOrListType, &size, &b) : RiffFind(file, idOrListType, &size, &b);
    if (FAILED(hr)) return hr;
    // RiffFindList has already taken the list type off the size, so a list's header counts 12
    // bytes here.
    const int64_t header = list ? 12 : 8;
    const int64_t dataAt = Tell(file);
    const int64_t start = dataAt - header;
    const int64_t length = FileLength(file);
    int64_t cut = EvenUp(size) + header;
    // A chunk that claims to run past the end of the file ends at the end of the file.
    cut = std::min(cut, length - start);
    hr = MoveTailDown(file, start + cut, start, length, KWERR_READFAILED, KWERR_WRITEFAILED);
    if (FAILED(hr)) return hr;
    // The form size shrinks only after the tail has moved, so a failed move leaves the old size in
    // place.
    if (HRESULT u = riff_UpdateRIFFSize(file, -LONG(cut)); FAILED(u)) return u;
    if (removed) *removed = DWORD(cut);
    return S_OK;
}

// The id is not examined. Sizes of 2^31 and above arrive as negative numbers and are rejected.
HRESULT riff_ValidateChunkHeader(FOURCC, LONG size) {
    if (size < 0) return KWERR_BADLENGTH;
    if (size == 0) return KWERR_ZEROLENGTH;
    return S_OK;
}

// Stores the terminator and, if needed, a pad byte that the reported size includes: "abc" and "ab"
// both take 4 bytes.
HRESULT riff_WriteANSIString(HANDLE file, const char* text, DWORD* size) {
    const size_t len = std::strlen(text) + 1;
    if (len > 0x7FFFFFFF) return E_OUTOFMEMORY;
    std::vector<char> copy;
    // An allocation failure becomes a result code, so no exception crosses the exported interface.
    try {
        copy.assign(text, text + len);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if ((len & 1) != 0) copy.push_back(0);
    if (!WriteExact(file, copy.data(), DWORD(copy.size()))) return KWERR_WRITEFAILED;
    if (size) *size = DWORD(copy.size());
    return S_OK;
}

// On entry the size is the stored length, on success the bytes consumed with padding. With 9
// stored and a buffer of 4, the caller gets 3 characters and a terminator, 6 more bytes are
// skipped, and the size becomes 10.
HRESULT riff_ReadANSIString(HANDLE file, char* buffer, DWORD bufferSize, DWORD* size) {
    const DWORD stored = *size;
    const DWORD n = std::min(stored, bufferSize);
    if (n > 0) {
        std::vector<char> tmp;
        try {
            tmp.resize(n);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // Reading into a temporary leaves the caller's buffer unchanged when the read fails.
        if (!ReadExact(file, tmp.data(), n)) return KWERR_READFAILED;
        tmp[n - 1] = 0;
        std::memcpy(buffer, tmp.data(), n);
    } else if (bufferSize > 0) {
        buffer[0] = 0;
    }
    SeekBy(file, EvenUp(stored) - n);
    *size = DWORD(EvenUp(stored));
    return S_OK;
}

HRESULT riff_GetFileSize(HANDLE file, DWORD* size) {
    DWORD form = 0;
    if (HRESULT hr = RiffReadHeaderAt0(file, &form, nullptr); FAILED(hr)) return hr;
    *size = form + 8;
    return S_OK;
}
