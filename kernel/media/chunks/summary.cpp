// Summary items: memory, INFO list load/save and the IStream record (see summary.h).
// Counts and text sizes from files and streams are checked against the bytes really left
// before anything is allocated; a failed load leaves an empty summary.
#include "kernel/media/chunks/summary.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/chunkio.h"
#include "platform/memory.h"

using namespace kwchunks;

// Keeps a list of id and text pairs in global-heap blocks and moves it between memory, RIFF INFO
// lists and a stream record. Item arrays and texts come from the two heap helpers, whose zero
// filling the loaders rely on: an item not yet filled has a NULL text, so a half-built list can be
// released. Setting an item looks it up by id first, and replaces or appends. Saving writes the
// list header with size 0 and patches it at the end; loading counts the entries, seeks back and
// reads them. The stream form holds UTF-16 text, while memory and files hold single-byte text.
void* KwChunks_GlobalAllocLocked(size_t bytes) {
    // A moveable block of 0 bytes would come back discarded and could not be locked, so at least 1
    // byte is requested.
    HGLOBAL h = GlobalAlloc(GHND, bytes ? bytes : 1);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) GlobalFree(h);
    return p;
}

void KwChunks_GlobalFreeLocked(void* p) {
    if (!p) return;
    // Callers keep just the locked pointer, so the handle has to be recovered from it before the
    // block can be unlocked and freed.
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}

namespace {

constexpr FOURCC kINFO = KwFourCC("INFO");

// The caller must pass a non-null text and owns the copy. NULL means that the allocation failed,
// so callers test for a missing text themselves beforehand.
char* CopyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(KwChunks_GlobalAllocLocked(n));
    if (p) std::memcpy(p, text, n);
    return p;
}

HRESULT ReadAll(IStream* s, void* buffer, ULONG n) {
    ULONG got = 0;
    HRESULT hr = s->Read(buffer, n, &got);
    if (FAILED(hr)) return hr;
    // A stream may report success and still deliver fewer bytes, so the count decides: 5 of 8
    // bytes is a failure here.
    return got == n ? S_OK : KWERR_READFAILED;
}

HRESULT WriteAll(IStream* s, const void* buffer, ULONG n) {
    ULONG put = 0;
    HRESULT hr = s->Write(buffer, n, &put);
    if (FAILED(hr)) return hr;
    return put == n ? S_OK : KWERR_WRITEFAILED;
}

}  // namespace

// The result doubles as index and error code: values from 0 up are positions, negative ones mean
// not found. With duplicate ids the first item wins.
HRESULT KwSummary_GetItemIndex(const _summarylisttag* summary, FOURCC id) {
    if (!summary || !summary->items) return KWERR_NOTFOUND;
    for (DWORD i = 0; i < summary->count; ++i)
        if (summary->items[i].id == id) return HRESULT(i);
    return KWERR_NOTFOUND;
}

const char* KwSummary_GetItemText(const _summarylisttag* summary, FOURCC id) {
    const HRESULT i = KwSummary_GetItemIndex(summary, id);
    return i < 0 ? nullptr : summary->items[i].text;
}

HRESULT KwSummary_SetItem(_summarylisttag* summary, FOURCC id, const char* text) {
    HRESULT i = KwSummary_GetItemIndex(summary, id);
    char* copy = nullptr;
    // The copy is made before anything is changed, so running out of memory leaves the list as it
    // was. It also lets the text argument point into the item's own old text, which is freed
    // further down.
    if (text && !(copy = CopyText(text))) return E_OUTOFMEMORY;
    if (i < 0) {
        // The array grows by exactly one item per new id. The memcpy moves the text pointers along
        // with the ids, so just the old array is freed, not the texts.
        auto* grown = static_cast<KwSummaryItem*>(KwChunks_GlobalAllocLocked((summary->count + 1) * sizeof(KwSummaryItem)));
        if (!grown) {
            KwChunks_GlobalFreeLocked(copy);
            return E_OUTOFMEMORY;
        }
        if (summary->items) std::memcpy(grown, summary->items, summary->count * sizeof(KwSummaryItem));
        KwChunks_GlobalFreeLocked(summary->items);
        summary->items = grown;
        i = HRESULT(summary->count++);
        summary->items[i].id = id;
        // The common path below frees the previous text, so a new item must start with NULL.
        summary->items[i].text = nullptr;
    }
    KwChunks_GlobalFreeLocked(summary->items[i].text);
    // With a null text argument the item stays in the list, but without a text.
    summary->items[i].text = copy;
    return S_OK;
}

void KwSummary_Free(_summarylisttag* summary) {
    // Clearing the fields at the end makes a second call return here without effect.
    if (!summary->items) return;
    for (DWORD i = 0; i < summary->count; ++i) KwChunks_GlobalFreeLocked(summary->items[i].text);
    KwChunks_GlobalFreeLocked(summary->items);
    summary->items = nullptr;
    summary->count = 0;
}

HRESULT KwSummary_Copy(_summarylisttag* dest, const _summarylisttag* src) {
    // The old content of the destination is overwritten, not freed; a caller that reuses a filled
    // list has to free it first.
    dest->count = 0;
    dest->items = nullptr;
    if (!src->items || src->count == 0) return S_OK;
    dest->items = static_cast<KwSummaryItem*>(KwChunks_GlobalAllocLocked(src->count * sizeof(KwSummaryItem)));
    if (!dest->items) return E_OUTOFMEMORY;
    // The count is set before the texts are copied so that the cleanup in the loop reaches the
    // copies already made. Later items still hold NULL from the zero-filled block.
    dest->count = src->count;
    for (DWORD i = 0; i < src->count; ++i) {
        dest->items[i].id = src->items[i].id;
        if (src->items[i].text && !(dest->items[i].text = CopyText(src->items[i].text))) {
            KwSummary_Free(dest);
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

BOOL KwSummary_Compare(const _summarylisttag* a, const _summarylisttag* b) {
    if (!a || !b || a->count != b->count) return FALSE;
    for (DWORD i = 0; i < a->count; ++i) {
        const char* x = a->items[i].text;
        const char* y = b->items[i].text;
        // With at least one text missing the pointers are compared: two NULLs are equal, NULL
        // against a text (even an empty one) is not.
        if (!x || !y) {
            if (x != y) return FALSE;
        } else if (std::strcmp(x, y) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

HRESULT KwSummary_Load(HANDLE file, _summarylisttag* summary, LONG* budget) {
    summary->count = 0;
    summary->items = nullptr;
    if (!budget) return E_INVALIDARG;
    const int64_t start = Tell(file);
    // Counting the entries uses up a budget, so it works on a copy; the caller's value stays
    // unchanged and is needed again for the second pass.
    LONG copy = *budget;
    DWORD count = 0;
    HRESULT hr = riff_GetNumListEntries(file, &count, &copy);
    if (FAILED(hr) || count == 0) return hr;
    summary->items = static_cast<KwSummaryItem*>(KwChunks_GlobalAllocLocked(count * sizeof(KwSummaryItem)));
    if (!summary->items) return E_OUTOFMEMORY;
    summary->count = count;
    // The counting pass has moved the file position, and the second pass must start at the first
    // entry again.
    SeekTo(file, start);
    int64_t left = *budget;
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
        FOURCC id;
        DWORD size;
        hr = riff_ReadChunkHeader(file, &id, &size);
        if (FAILED(hr)) break;
        left -= 8;
        summary->items[i].id = id;
        // A text larger than its list or the file is corrupt, not a reason to allocate.
        if (int64_t(size) > left || int64_t(size) > BytesLeft(file)) {
            hr = KWERR_READFAILED;
            break;
        }
        // The extra byte holds the terminator, since the chunk's data need not end in zero.
        // Widening before the addition keeps the largest DWORD size from wrapping to 0.
        char* text = static_cast<char*>(KwChunks_GlobalAllocLocked(size_t(size) + 1));
        if (!text) {
            hr = E_OUTOFMEMORY;
            break;
        }
        // Stored before the read, so that a failed read still has this block released by the
        // cleanup after the loop.
        summary->items[i].text = text;
        hr = riff_ReadData(file, text, size);
        text[size] = 0;
        // Odd data is followed by a pad byte: a text of 5 bytes takes 8 + 5 + 1 = 14 from the
        // list.
        left -= int64_t(size) + (size & 1);
    }
    if (FAILED(hr)) KwSummary_Free(summary);
    return hr;
}

HRESULT KwSummary_Save(HANDLE file, const _summarylisttag* summary, DWORD* total) {
    if (total) *total = 0;
    if (!summary || summary->count == 0 || !summary->items) return S_OK;
    // The size field follows the 4-byte list id. Its position is kept because the size is known
    // once the items are written.
    const int64_t sizeField = Tell(file) + 4;
    if (HRESULT hr = riff_WriteListHeader(file, kINFO, 0); FAILED(hr)) return hr;
    // The list size starts with the 4 bytes of the INFO type, which RIFF counts as list data.
    uint64_t listSize = 4;
    for (DWORD i = 0; i < summary->count; ++i) {
        const char* text = summary->items[i].text;
        // Items without a text are not written, so they are absent after a reload.
        if (!text) continue;
        const size_t n = std::strlen(text) + 1;
        if (n > 0x7FFFFFF0u) return E_OUTOFMEMORY;
        DWORD chunkTotal = 0;
        if (HRESULT hr = riff_WriteChunk(file, summary->items[i].id, text, DWORD(n), &chunkTotal); FAILED(hr))
            return hr;
        listSize += chunkTotal;
    }
    const int64_t end = Tell(file);
    BYTE b[4];
    PutLE32(b, DWORD(listSize));
    const bool ok = SeekTo(file, sizeField) && WriteExact(file, b, 4);
    // The file goes back behind the list even if the patch failed, so the position does not stay
    // inside the header.
    SeekTo(file, end);
    if (!ok) return KWERR_WRITEFAILED;
    if (total) *total = DWORD(listSize + 8);
    return S_OK;
}

HRESULT KwSummary_GetStringFromFile(HANDLE file, FOURCC id, char* buffer, DWORD bufferSize, LONG* budget) {
    const int64_t start = Tell(file);
    // The lambda gathers all early returns, so the file position is restored on success and on
    // each failure.
    HRESULT hr = [&]() -> HRESULT {
        DWORD listSize = 0;
        if (HRESULT r = riff_FindListChunk(file, kINFO, &listSize, budget); FAILED(r)) return r;
        LONG inner = LONG(std::min<DWORD>(listSize, 0x7FFFFFFF));
        DWORD size = 0;
        if (HRESULT r = riff_FindChunkHeader(file, id, &size, &inner); FAILED(r)) return r;
        if (int64_t(size) > BytesLeft(file)) return KWERR_READFAILED;
        // The additional zero ends the text even when the chunk has no terminator.
        std::vector<char> text(size_t(size) + 1, 0);
        if (!ReadExact(file, text.data(), size)) return KWERR_READFAILED;
        if (bufferSize > 0) KwStrCopyN(buffer, text.data(), int(std::min<DWORD>(bufferSize, 0x7FFFFFFF)));
        return S_OK;
    }();
    SeekTo(file, start);
    return hr;
}

HRESULT _summarylisttag::Persist(IStream* stream, BOOL) {
    if (count == 0 || !items) return S_OK;
    BYTE h[8];
    PutLE32(h, 8);
    PutLE32(h + 4, count);
    if (HRESULT hr = WriteAll(stream, h, 8); FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        std::vector<WCHAR> wide;
        if (items[i].text) {
            const size_t n = std::strlen(items[i].text) + 1;
            // The buffer has one character per byte of text including its zero, and all of it is
            // written. "Loop" gives 5 characters, so a length field of 10. An item without text
            // writes length 0.
            wide.assign(n, 0);
            KwMultiByteToWide(wide.data(), items[i].text, int(n));
        }
        BYTE ih[8];
        PutLE32(ih, items[i].id);
        PutLE32(ih + 4, DWORD(wide.size() * 2));
        if (HRESULT hr = WriteAll(stream, ih, 8); FAILED(hr)) return hr;
        std::vector<BYTE> bytes(wide.size() * 2);
        // Characters are stored byte by byte as little-endian 16-bit values, independent of the
        // host's byte order and WCHAR width.
        for (size_t k = 0; k < wide.size(); ++k) PutLE16(&bytes[2 * k], uint16_t(wide[k]));
        if (HRESULT hr = WriteAll(stream, bytes.data(), ULONG(bytes.size())); FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT _summarylisttag::Create(IStream* stream, BOOL, _summarylisttag* into) {
    if (!into) return E_INVALIDARG;
    into->count = 0;
    into->items = nullptr;
    BYTE h[8];
    if (HRESULT hr = ReadAll(stream, h, 8); FAILED(hr)) return hr;
    // The first four header bytes are read but not evaluated; just the count is used.
    const DWORD n = GetLE32(h + 4);
    if (n == 0) return S_OK;
    // Every item takes at least its 8-byte header: a count beyond that is corrupt.
    if (uint64_t(n) * 8 > StreamBytesLeft(stream)) return KWERR_READFAILED;
    into->items = static_cast<KwSummaryItem*>(KwChunks_GlobalAllocLocked(n * sizeof(KwSummaryItem)));
    if (!into->items) return E_OUTOFMEMORY;
    into->count = n;
    HRESULT hr = S_OK;
    for (DWORD i = 0; i < n; ++i) {
        BYTE ih[8];
        if (FAILED(hr = ReadAll(stream, ih, 8))) break;
        into->items[i].id = GetLE32(ih);
        const DWORD bytes = GetLE32(ih + 4);
        // Length 0 is how Persist marks an item without text. Its pointer stays NULL from the
        // zero-filled array.
        if (bytes < 2) continue;
        if (bytes > StreamBytesLeft(stream)) {
            hr = KWERR_READFAILED;
            break;
        }
        std::vector<BYTE> raw(bytes);
        if (FAILED(hr = ReadAll(stream, raw.data(), bytes))) break;
        // One element more than the data holds, so the text is terminated even if the stream left
        // out the zero.
        std::vector<WCHAR> wide(bytes / 2 + 1, 0);
        for (DWORD k = 0; k < bytes / 2; ++k) wide[k] = WCHAR(GetLE16(&raw[2 * k]));
        // The ANSI text gets as many bytes as the UTF-16 text had characters (cut if longer).
        const DWORD room = bytes / 2;
        char* text = static_cast<char*>(KwChunks_GlobalAllocLocked(room));
        if (!text) {
            hr = E_OUTOFMEMORY;
            break;
        }
        KwWideToMultiByte(text, wide.data(), int(room));
        // Cuts a text that filled the whole block. The index is valid because lengths below 2 were
        // skipped, so room is at least 1; 10 stream bytes give room 5, enough for "Loop" and its
        // zero.
        text[room - 1] = 0;
        into->items[i].text = text;
    }
    return hr;
}
