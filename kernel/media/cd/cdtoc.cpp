// Table-of-contents records: index lists in moveable global memory, tracks kept inline in
// their list, and the checks over a whole table. A track list never holds more than its
// inline room, so every count taken from a record is bounded by it before tracks are touched.
#include "kernel/media/cd/cdtoc.h"

#include <cstring>

#include "platform/memory.h"

namespace {

// Fills, queries and checks table-of-contents records that live in the caller's memory. Queries
// and the table-wide fill calls reach tracks through Tracks, which caps the count at 99. Each
// index array is a zero-filled global block that stays locked from allocation to release, so the
// list needs to keep only its pointer. Arrays change size by replacement, so a pointer from
// cdrtrack_GetIndex is good only until the next resize or free. A track list needs its count set
// before cdrtoc_AllocTrackList, which leaves the track pointer null for a count of 0.
DWORD* AllocIndexes(DWORD count) {
    HGLOBAL h = GlobalAlloc(GHND, SIZE_T(count) * sizeof(DWORD));
    if (!h) return nullptr;
    auto* p = static_cast<DWORD*>(GlobalLock(h));
    if (!p) GlobalFree(h);
    return p;
}

void FreeIndexes(DWORD* p) {
    if (!p) return;
    // The handle is recovered from the locked pointer, which therefore has to be the start of the
    // array.
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}

// A new array of count entries holding the old entries that fit, the rest zero; the old
// array is freed only when the new one exists.
HRESULT ResizeIndexes(_indexlist* list, DWORD oldCount, DWORD count) {
    DWORD* fresh = AllocIndexes(count);
    if (!fresh) return E_OUTOFMEMORY;
    if (list->indexes) {
        // The smaller count bounds the copy: growing 3 entries to 5 copies 12 bytes, shrinking 5
        // to 2 copies 8.
        std::memcpy(fresh, list->indexes, SIZE_T(oldCount < count ? oldCount : count) * sizeof(DWORD));
        FreeIndexes(list->indexes);
    }
    list->indexes = fresh;
    return S_OK;
}

// Tracks of a table that may be read: null for no table or no track pointer.
_track* Tracks(const _toc* toc, DWORD* count) {
    *count = 0;
    if (!toc || !toc->trackList.tracks) return nullptr;
    *count = toc->trackList.count > DWORD(CDR_MAX_TRACKS) ? DWORD(CDR_MAX_TRACKS) : toc->trackList.count;
    return toc->trackList.tracks;
}

bool IsData(const _track& t) { return (t.flags & CDRTRACK_FLAG_DATA) != 0; }

}  // namespace

HRESULT cdrtrack_FillBytesPerFrame(_track* track) {
    if (!track) return E_POINTER;
    // Both conditions are needed for 2,048: a data track in another mode, or mode 1 without the
    // data flag, gets 2,352.
    track->bytesPerFrame = (IsData(*track) && track->mode == 1) ? 2048 : 2352;
    return S_OK;
}

DWORD cdrtrack_GetIndexCount(const _track* track) { return track->indexList.count; }

DWORD* cdrtrack_GetIndex(_track* track, DWORD i) { return track->indexList.indexes + i; }

HRESULT cdrtrack_SetIndex(_track* track, DWORD i, DWORD address) {
    if (!track) return E_POINTER;
    _indexlist& list = track->indexList;
    // A list with a count but no array, as cdrtoc_FreeIndexList leaves it, also comes here and
    // gets a zeroed array.
    if (i >= list.count || !list.indexes) {
        const DWORD count = i >= list.count ? i + 1 : list.count;
        if (count == 0) return E_OUTOFMEMORY;  // i + 1 wrapped: no such array
        const HRESULT hr = ResizeIndexes(&list, list.indexes ? list.count : 0, count);
        if (FAILED(hr)) return hr;
        // The count moves only after the new array is in place, so a failed resize leaves both as
        // they were.
        list.count = count;
    }
    list.indexes[i] = address;
    return S_OK;
}

// Overwrites the pointer without freeing it, so it is for a new or freed list;
// cdrtoc_ReAllocIndexList takes one that has an array.
HRESULT cdrtoc_AllocIndexList(_indexlist* list) {
    if (!list) return E_POINTER;
    list->indexes = nullptr;
    if (list->count == 0) return S_OK;
    list->indexes = AllocIndexes(list->count);
    return list->indexes ? S_OK : E_OUTOFMEMORY;
}

HRESULT cdrtoc_ReAllocIndexList(_indexlist* list) {
    if (!list) return E_POINTER;
    if (list->count == 0) {
        FreeIndexes(list->indexes);
        list->indexes = nullptr;
        return S_OK;
    }
    if (!list->indexes) return cdrtoc_AllocIndexList(list);
    // The old size is the block's own: the count has already been changed by the caller.
    const SIZE_T oldBytes = GlobalSize(GlobalHandle(list->indexes));
    return ResizeIndexes(list, DWORD(oldBytes / sizeof(DWORD)), list->count);
}

HRESULT cdrtoc_FreeIndexList(_indexlist* list) {
    if (!list) return E_POINTER;
    FreeIndexes(list->indexes);
    list->indexes = nullptr;
    return S_OK;
}

HRESULT cdrtoc_AllocTrackList(_tracklist* list) {
    if (!list) return E_POINTER;
    list->tracks = list->count ? list->room : nullptr;
    return S_OK;
}

HRESULT cdrtoc_ReAllocTrackList(_tracklist* list) {
    if (!list) return E_POINTER;
    list->tracks = list->room;
    return S_OK;
}

HRESULT cdrtoc_FreeTrackList(_tracklist* list) {
    if (!list || !list->tracks) return E_POINTER;
    const DWORD n = list->count > DWORD(CDR_MAX_TRACKS) ? DWORD(CDR_MAX_TRACKS) : list->count;
    // Tracks past the count are not visited: release their index lists before lowering it.
    for (DWORD i = 0; i < n; ++i) cdrtoc_FreeIndexList(&list->tracks[i].indexList);
    list->count = 0;
    list->tracks = nullptr;
    return S_OK;
}

// The count as stored, not capped; when it exceeds 99, cdrtoc_GetTrack returns null for indexes
// from 99 up.
DWORD cdrtoc_GetTrackCount(const _toc* toc) { return toc ? toc->trackList.count : 0; }

_track* cdrtoc_GetTrack(_toc* toc, DWORD i) {
    DWORD n;
    _track* tracks = Tracks(toc, &n);
    return (tracks && i < n) ? tracks + i : nullptr;
}

int cdrtoc_FindTrack(const _toc* toc, DWORD number) {
    DWORD n;
    const _track* tracks = Tracks(toc, &n);
    for (DWORD i = 0; tracks && i < n; ++i)
        if (tracks[i].number == number) return int(i);
    return -1;
}

BOOL cdrtoc_HasDataTracks(const _toc* toc) {
    DWORD n;
    const _track* tracks = Tracks(toc, &n);
    for (DWORD i = 0; tracks && i < n; ++i)
        if (IsData(tracks[i])) return TRUE;
    return FALSE;
}

BOOL cdrtoc_HasAudioTracks(const _toc* toc) {
    DWORD n;
    const _track* tracks = Tracks(toc, &n);
    for (DWORD i = 0; tracks && i < n; ++i)
        if (!IsData(tracks[i])) return TRUE;
    return FALSE;
}

BOOL cdrtoc_IsMixedMode(const _toc* toc) { return cdrtoc_HasDataTracks(toc) && cdrtoc_HasAudioTracks(toc); }

HRESULT cdrtoc_FillBytesPerFrame(_toc* toc) {
    if (!toc) return E_POINTER;
    DWORD n;
    _track* tracks = Tracks(toc, &n);
    if (!tracks) return E_INVALIDARG;
    for (DWORD i = 0; i < n; ++i) cdrtrack_FillBytesPerFrame(&tracks[i]);
    return S_OK;
}

HRESULT cdrtoc_FillTrackLengths(_toc* toc) {
    if (!toc) return E_POINTER;
    DWORD n;
    _track* tracks = Tracks(toc, &n);
    if (!tracks) return E_INVALIDARG;
    // Unsigned subtraction without an order check: starts out of order wrap round here, where
    // cdrtoc_Validate refuses them. Starts 0, 300, 900 with lead-out 1200 give 300, 600, 300.
    for (DWORD i = 0; i < n; ++i)
        tracks[i].length = (i + 1 < n ? tracks[i + 1].start : toc->leadOut) - tracks[i].start;
    return S_OK;
}

HRESULT cdrtoc_Validate(_toc* toc) {
    if (!toc) return E_POINTER;
    if (!toc->trackList.tracks) return E_INVALIDARG;
    // Read raw rather than through Tracks, whose cap would turn 100 tracks into an acceptable 99.
    const DWORD n = toc->trackList.count;
    if (n == 0 || n > DWORD(CDR_MAX_TRACKS)) return KWERR_CDR_BADTOC;
    _track* tracks = toc->trackList.tracks;
    for (DWORD i = 0; i + 1 < n; ++i) {
        // Strictly rising starts keep each length at 1 or more.
        if (tracks[i + 1].start <= tracks[i].start) return KWERR_CDR_BADTOC;
        tracks[i].length = tracks[i + 1].start - tracks[i].start;
    }
    _track& last = tracks[n - 1];
    if (toc->leadOut <= last.start) return KWERR_CDR_BADTOC;
    last.length = toc->leadOut - last.start;
    return S_OK;
}
