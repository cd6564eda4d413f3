// Display lists: items by clipboard format, "DISP" chunks in RIFF files, display GUID
// chunks in Wave64 files and the display stream record (see summary.h).
// A stored count larger than the list's items and sizes beyond the bytes really present are
// refused before any allocation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/summary.h"

using namespace kwchunks;

namespace {

constexpr FOURCC kDISP = KwFourCC("DISP");

void FreeItem(DisplayListItem& item) {
    KwChunks_GlobalFreeLocked(item.data);
    item.data = nullptr;
}

DisplayListItem* Find(const DisplayList* list, DWORD format) {
    if (!list || !list->items) return nullptr;
    for (DWORD i = 0; i < list->count; ++i)
        if (list->items[i].format == format) return &list->items[i];
    return nullptr;
}

uint64_t Up8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

// One display chunk's data (format already read): 'size' bytes into the item.
HRESULT LoadItem(HANDLE f, DisplayListItem* item, uint64_t size) {
    if (int64_t(size) > BytesLeft(f) || size > 0xFFFFFFFFu) return KWERR_READFAILED;
    void* p = KwChunks_GlobalAllocLocked(size_t(size));
    if (!p) return E_OUTOFMEMORY;
    if (!ReadExact(f, p, DWORD(size))) {
        KwChunks_GlobalFreeLocked(p);
        return KWERR_READFAILED;
    }
    FreeItem(*item);
    item->data = p;
    item->size = DWORD(size);
    return S_OK;
}

// The data of a display chunk (size bytes, at least 4) at the file pointer: its format word
// and the item's bytes, loaded into the list's item of that format with the pointer at the
// data's end. S_FALSE, with the pointer back at the data's start, when the list has no item
// of that format; on a failure the list is freed.
HRESULT LoadChunkItem(HANDLE file, DisplayList* list, uint64_t size) {
    BYTE fmt[4];
    HRESULT hr = S_FALSE;
    if (!ReadExact(file, fmt, 4)) {
        hr = KWERR_READFAILED;
    } else if (DisplayListItem* item = Find(list, GetLE32(fmt))) {
        hr = LoadItem(file, item, size - 4);
    } else {
        SeekBy(file, -4);
    }
    if (FAILED(hr)) displist_Free(list);
    return hr;
}

}  // namespace

DisplayList* displist_Create() {
    auto* list = static_cast<DisplayList*>(std::calloc(1, sizeof(DisplayList)));
    if (!list) return nullptr;
    list->items = static_cast<DisplayListItem*>(std::calloc(2, sizeof(DisplayListItem)));
    if (!list->items) {
        std::free(list);
        return nullptr;
    }
    list->count = 2;
    list->items[0].format = KW_CF_TEXT;
    list->items[1].format = KW_CF_DIB;
    return list;
}

void displist_Destroy(DisplayList* list) {
    if (!list) return;
    displist_Free(list);
    std::free(list->items);
    std::free(list);
}

void displist_Free(DisplayList* list) {
    if (!list || !list->items) return;
    for (DWORD i = 0; i < list->count; ++i) FreeItem(list->items[i]);
}

DisplayListItem* displist_GetItem(DisplayList* list, DWORD format) { return Find(list, format); }

int displist_SetItem(DisplayList* list, DWORD format, DWORD size, const void* data) {
    if (!list || list->count == 0) return -1;
    DisplayListItem* item = Find(list, format);
    if (!item) return -1;
    if (!data || size == 0) {
        FreeItem(*item);
        item->size = 0;
        return 0;
    }
    void* p = KwChunks_GlobalAllocLocked(size);
    if (!p) return -1;
    std::memcpy(p, data, size);
    FreeItem(*item);
    item->data = p;
    item->size = size;
    return 0;
}

HRESULT displist_Load(HANDLE file, DisplayList* list, LONG* budget) {
    if (!budget || !list) return E_INVALIDARG;
    const int64_t start = Tell(file);
    int64_t left = *budget;
    while (left >= 8) {
        FOURCC id;
        DWORD size;
        if (HRESULT hr = riff_ReadChunkHeader(file, &id, &size); FAILED(hr)) return hr;
        left -= 8;
        const int64_t padded = int64_t(size) + (size & 1);
        if (id == kDISP && size >= 4) {
            const HRESULT hr = LoadChunkItem(file, list, size);
            if (FAILED(hr)) {
                SeekTo(file, start);
                return hr;
            }
            if (hr == S_OK) {
                SeekBy(file, size & 1);
                left -= padded;
                continue;
            }
        }
        SeekBy(file, padded);
        left -= padded;
    }
    SeekTo(file, start);
    *budget = LONG(std::max<int64_t>(left, INT32_MIN));
    return S_OK;
}

HRESULT displist_Save(HANDLE file, const DisplayList* list, DWORD* total) {
    DWORD sum = 0;
    if (list && list->items) {
        for (DWORD i = 0; i < list->count; ++i) {
            const DisplayListItem& item = list->items[i];
            if (!item.data || item.size == 0 || item.size > 0x7FFFFFF0u) continue;
            BYTE fmt[4];
            PutLE32(fmt, item.format);
            if (FAILED(riff_WriteChunkHeader(file, kDISP, item.size + 4)) || !WriteExact(file, fmt, 4) ||
                !WriteExact(file, item.data, item.size) || ((item.size & 1) && !WriteZeros(file, 1)))
                return KWERR_WRITEFAILED;
            sum += item.size + (item.size & 1) + 12;
        }
    }
    if (total) *total = sum;
    return S_OK;
}

HRESULT displist64_Save(HANDLE file, const DisplayList* list, ULONGLONG* total) {
    ULONGLONG sum = 0;
    if (list && list->items) {
        for (DWORD i = 0; i < list->count; ++i) {
            const DisplayListItem& item = list->items[i];
            if (!item.data || item.size == 0) continue;
            const uint64_t body = Up8(uint64_t(item.size) + 4);
            BYTE fmt[4];
            PutLE32(fmt, item.format);
            if (FAILED(riff64_WriteChunkHeader(file, KWGUID_META_DISPLAY, body)) || !WriteExact(file, fmt, 4) ||
                !WriteExact(file, item.data, item.size) || !WriteZeros(file, body - 4 - item.size))
                return KWERR_WRITEFAILED;
            sum += body + 24;
        }
    }
    if (total) *total = sum;
    return S_OK;
}

HRESULT displist64_Load(HANDLE file, DisplayList* list, LONGLONG* budget) {
    if (!budget || !list) return E_INVALIDARG;
    const int64_t start = Tell(file);
    while (*budget >= 24) {
        GUID id;
        ULONGLONG size;
        if (HRESULT hr = riff64_ReadChunkHeader(file, &id, &size); FAILED(hr)) return hr;
        *budget -= 24;
        const uint64_t padded = Up8(size);
        if (padded > (uint64_t(1) << 62)) break;
        if (id == KWGUID_META_DISPLAY && size >= 4) {
            const HRESULT hr = LoadChunkItem(file, list, size);
            if (FAILED(hr)) {
                SeekTo(file, start);
                return hr;
            }
            if (hr == S_OK) {
                SeekBy(file, int64_t(padded - size));
                *budget -= int64_t(padded);
                continue;
            }
        }
        SeekBy(file, int64_t(padded));
        *budget -= int64_t(padded);
    }
    SeekTo(file, start);
    return S_OK;
}

HRESULT displist_LoadFromStream(DisplayList* list, IStream* stream) {
    if (!list) return E_INVALIDARG;
    // The list keeps its number of items: the record fills them by index (each taking the
    // record's format), items it does not reach are left without data, and a record that fails
    // leaves every item without data rather than some old and some new.
    auto emptyAll = [&] {
        for (DWORD i = 0; i < list->count; ++i) {
            FreeItem(list->items[i]);
            list->items[i].size = 0;
        }
    };
    BYTE c[4];
    ULONG got = 0;
    if (!stream || FAILED(stream->Read(c, 4, &got)) || got != 4) {
        emptyAll();
        return KWERR_READFAILED;
    }
    const DWORD count = GetLE32(c);
    // Items are filled by index and the list never grows: a larger count is refused.
    if (count > list->count) {
        emptyAll();
        return KWERR_BADLENGTH;
    }
    emptyAll();
    for (DWORD i = 0; i < count; ++i) {
        BYTE h[8];
        if (FAILED(stream->Read(h, 8, &got)) || got != 8) {
            emptyAll();
            return KWERR_READFAILED;
        }
        DisplayListItem& item = list->items[i];
        const DWORD format = GetLE32(h), size = GetLE32(h + 4);
        item.format = format;
        if (size == 0) continue;
        // A stream that cannot tell its end is read as far as it goes.
        ULONGLONG left = 0;
        if (SUCCEEDED(KwStream_GetExtent(stream, nullptr, &left)) && size > left) {
            emptyAll();
            return KWERR_READFAILED;
        }
        void* p = KwChunks_GlobalAllocLocked(size);
        if (!p) {
            emptyAll();
            return E_OUTOFMEMORY;
        }
        HRESULT hr = stream->Read(p, size, &got);
        if (FAILED(hr) || got != size) {
            KwChunks_GlobalFreeLocked(p);
            emptyAll();
            return FAILED(hr) ? hr : KWERR_READFAILED;
        }
        item.size = size;
        item.data = p;
    }
    return S_OK;
}
