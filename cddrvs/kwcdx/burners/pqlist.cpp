// PQ list operations and the table of contents built from them (pqlist.h).
#include "cddrvs/kwcdx/burners/pqlist.h"

#include <cstdio>
#include <cstring>

#include "kernel/media/cd/cdaddr.h"

namespace {

// These functions keep the entries of an audio disc layout in a KwList of variable-sized heap
// items and turn that list into a table of contents. Entries go in through PQList_InsertAt, which
// PQList_InsertSorted uses to keep them in order of start; PQList_AddTrack builds on both and
// renumbers when a track lands before others. An index belongs to the nearest track before it in
// the list, so list order carries meaning. PQList_BuildToc relies on that order and on track
// numbers running from 1 without gaps.
SIZE_T EntrySize(DWORD nameLength) { return KWPQENTRY_WORDS + (nameLength ? nameLength : 1); }

bool IsTrack(const KWPQENTRY* e) { return e && e->type == PQTYPE_TRACK; }

}  // namespace

HRESULT PQList_Create(tKWLIST** list) {
    return KwList_CreateExZ(list, sizeof(void*), 8, 8, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
}

HRESULT PQList_Destroy(tKWLIST* list) { return KwList_Destroy(list); }

// A negative index appends. The result is the position of the new entry, or -1 on failure.
LONG PQList_InsertAt(tKWLIST* list, LONG index, const KWPQENTRY* entry, const char* name) {
    if (!list || !entry) return -1;
    const char* text = name ? name : "";
    const size_t length = std::strlen(text) + 1;
    if (length > 0x10000) return -1;
    // The size covers the 40 fixed bytes plus the name and its terminator: "Track 1" takes 8
    // bytes, so its item is 48 bytes long.
    const SIZE_T size = EntrySize(DWORD(length));
    LONG at = -1;
    if (FAILED(KwList_AllocAndInsertItem(list, nullptr, size, index < 0 ? list->nItems : index, &at)) || at < 0) return -1;
    auto* e = PQList_Entry(list, at);
    std::memcpy(e, entry, KWPQENTRY_WORDS);
    // The copy above also brought in the caller's nameLength, which need not match the text, so it
    // is replaced by the real length.
    e->nameLength = DWORD(length);
    std::memcpy(e->name, text, length);
    return at;
}

LONG PQList_InsertSorted(tKWLIST* list, const KWPQENTRY* entry, const char* name) {
    if (!list || !entry) return -1;
    LONG at = -1;
    // The search stops at the first entry that starts strictly later, so an entry with an equal
    // start goes after those already there. If none starts later, at stays -1 and PQList_InsertAt
    // appends.
    for (LONG i = 0; i < list->nItems; ++i)
        if (PQList_Entry(list, i)->start > entry->start) {
            at = i;
            break;
        }
    return PQList_InsertAt(list, at, entry, name);
}

KWPQENTRY* PQList_SetName(tKWLIST* list, LONG index, const char* name) {
    if (!list || index < 0 || index >= list->nItems) return nullptr;
    const char* text = name ? name : "";
    const size_t length = std::strlen(text) + 1;
    if (length > 0x10000 || FAILED(KwList_ReAllocItem(list, index, EntrySize(DWORD(length))))) return nullptr;
    // The entry is fetched again because the reallocation may have moved it; callers must likewise
    // drop older pointers to it.
    auto* e = PQList_Entry(list, index);
    e->nameLength = DWORD(length);
    std::memcpy(e->name, text, length);
    return e;
}

// The result is that of snprintf: the full length of the name, even when the buffer was too small
// to hold it.
int PQList_DefaultName(const KWPQENTRY* entry, char* buffer, size_t size) {
    if (!entry || !buffer || !size) return 0;
    switch (entry->type) {
    case PQTYPE_TRACK: return std::snprintf(buffer, size, "Track %d", int(entry->number));
    case PQTYPE_INDEX: return std::snprintf(buffer, size, "Index %d", int(entry->number));
    case PQTYPE_MARKER: {
        char at[64];
        cdr_FormatLBA(at, entry->start, FALSE);
        return std::snprintf(buffer, size, "Marker %s", at);
    }
    default: return std::snprintf(buffer, size, "New");
    }
}

void PQList_Renumber(tKWLIST* list) {
    if (!list) return;
    DWORD number = 0;
    for (LONG i = 0; i < list->nItems; ++i) {
        KWPQENTRY* e = PQList_Entry(list, i);
        if (!IsTrack(e)) continue;
        ++number;
        if (e->number == number) continue;
        char old[64], fresh[64];
        // The old default name has to be built before the number changes. A track 3 called "Track
        // 3" that becomes number 2 is renamed "Track 2", while a name the user chose stays.
        PQList_DefaultName(e, old, sizeof old);
        const bool defaultName = std::strcmp(old, e->name) == 0;
        e->number = number;
        if (defaultName) {
            PQList_DefaultName(e, fresh, sizeof fresh);
            PQList_SetName(list, i, fresh);
        }
    }
}

LONG PQList_FindTrack(tKWLIST* list, DWORD number) {
    if (!list) return -1;
    for (LONG i = 0; i < list->nItems; ++i) {
        const KWPQENTRY* e = PQList_Entry(list, i);
        if (IsTrack(e) && e->number == number) return i;
    }
    return -1;
}

// Searches backwards by position, so this is the last track in the list, not necessarily the one
// with the highest number.
KWPQENTRY* PQList_LastTrack(tKWLIST* list) {
    if (!list) return nullptr;
    for (LONG i = list->nItems - 1; i >= 0; --i)
        if (IsTrack(PQList_Entry(list, i))) return PQList_Entry(list, i);
    return nullptr;
}

DWORD PQList_TrackEnd(tKWLIST* list) {
    const KWPQENTRY* last = PQList_LastTrack(list);
    return last ? last->start + last->length : 0;
}

// The pregap of a track begins where the track before it ends: if track 1 starts at 150 and is
// 1000 frames long, track 2 gets 1150. Track 1, or a missing predecessor, gives 0.
DWORD PQList_PregapStart(tKWLIST* list, DWORD number) {
    if (number <= 1 || !list || list->nItems == 0) return 0;
    const LONG i = PQList_FindTrack(list, number - 1);
    if (i < 0) return 0;
    const KWPQENTRY* e = PQList_Entry(list, i);
    return e->start + e->length;
}

DWORD PQList_CountTracks(tKWLIST* list) {
    DWORD n = 0;
    if (list)
        for (LONG i = 0; i < list->nItems; ++i) n += IsTrack(PQList_Entry(list, i)) ? 1 : 0;
    return n;
}

// The argument is the list position of a track; counting ends at the next track, and markers in
// between are passed over.
DWORD PQList_CountIndexes(tKWLIST* list, LONG index) {
    DWORD n = 0;
    if (!list) return 0;
    for (LONG i = index + 1; i < list->nItems; ++i) {
        const KWPQENTRY* e = PQList_Entry(list, i);
        if (IsTrack(e)) break;
        if (e->type == PQTYPE_INDEX) ++n;
    }
    return n;
}

LONG PQList_AddTrack(tKWLIST* list, const char* name, DWORD startSample, DWORD lengthSamples, LONG shiftSamples) {
    if (!list) return -1;
    KWPQENTRY e{};
    e.type = PQTYPE_TRACK;
    // Whole-number division drops a partial frame at the end.
    e.start = startSample / CDR_CELLS_PER_FRAME;
    e.length = lengthSamples / CDR_CELLS_PER_FRAME;
    const KWPQENTRY* last = PQList_LastTrack(list);
    if (PQList_CountTracks(list) >= DWORD(CDR_MAX_TRACKS) || (last && last->number >= DWORD(CDR_MAX_TRACKS))) return -1;
    e.number = last ? last->number + 1 : 1;
    char fallback[64];
    if (!name) {
        PQList_DefaultName(&e, fallback, sizeof fallback);
        name = fallback;
    }
    if (shiftSamples) {
        const LONG shift = shiftSamples / LONG(CDR_CELLS_PER_FRAME);
        for (LONG i = 0; i < list->nItems; ++i) {
            KWPQENTRY* other = PQList_Entry(list, i);
            // Entries at the new start move too. With a start of 1000 and a shift of 500 frames,
            // an entry at 1000 goes to 1500, and the new track is then sorted in before it.
            if (other->start >= e.start) other->start = DWORD(LONG(other->start) + shift);
        }
    }
    const LONG at = PQList_InsertSorted(list, &e, name);
    // A track that ends up last already has the right number, one above the previous last track.
    if (at >= 0 && at != list->nItems - 1) PQList_Renumber(list);
    return at;
}

void PQList_FreeToc(_toc* toc) {
    if (!toc) return;
    if (toc->trackList.tracks) cdrtoc_FreeTrackList(&toc->trackList);
    toc->trackList.count = 0;
    toc->trackList.tracks = nullptr;
}

HRESULT PQList_BuildToc(tKWLIST* list, _toc* toc) {
    if (!toc) return E_POINTER;
    // Any track list already in the table is freed first, so the caller must pass a table that is
    // zeroed or was filled earlier.
    PQList_FreeToc(toc);
    std::memset(toc, 0, sizeof *toc);
    if (!list) return E_POINTER;
    const DWORD count = PQList_CountTracks(list);
    // Track numbers index the table: they must run 1, 2, 3 ... in list order.
    if (count == 0 || count > DWORD(CDR_MAX_TRACKS)) return KWERR_CDR_BADTOC;
    DWORD expect = 1;
    for (LONG i = 0; i < list->nItems; ++i) {
        const KWPQENTRY* e = PQList_Entry(list, i);
        // The counter advances on tracks only. Numbers 1, 3 fail at the second track, where 2 is
        // expected. Passing this check keeps number - 1 inside the table below.
        if (IsTrack(e) && e->number != expect++) return KWERR_CDR_BADTOC;
    }
    toc->firstTrack = 1;
    toc->lastTrack = count;
    toc->trackList.count = count;
    HRESULT hr = cdrtoc_AllocTrackList(&toc->trackList);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        _track& t = toc->trackList.tracks[i];
        std::memset(&t, 0, sizeof t);
    }
    for (LONG i = 0; i < list->nItems; ++i) {
        const KWPQENTRY* e = PQList_Entry(list, i);
        if (!IsTrack(e)) continue;
        _track& t = toc->trackList.tracks[e->number - 1];
        t.number = e->number;
        t.pregapStart = PQList_PregapStart(list, e->number);
        t.start = e->start;
        t.length = e->length;
        if (e->flags & PQFLAG_COPY) t.flags |= CDRTRACK_FLAG_COPY;
        if (e->flags & PQFLAG_PREEMPHASIS) t.flags |= CDRTRACK_FLAG_PREEMPHASIS;
        if (e->flags & PQFLAG_ISRC) {
            t.isrcPresent = 1;
            std::memcpy(t.isrc, e->isrc, 12);
        }
        if (e->number == count) toc->leadOut = e->start + e->length;
        hr = cdrtrack_SetIndex(&t, 0, e->start);
        // Index 0 took the start of the track itself; the index entries up to the next track
        // follow as 1, 2, 3 in list order.
        DWORD k = 1;
        for (LONG j = i + 1; SUCCEEDED(hr) && j < list->nItems; ++j) {
            const KWPQENTRY* x = PQList_Entry(list, j);
            if (IsTrack(x)) break;
            if (x->type == PQTYPE_INDEX) hr = cdrtrack_SetIndex(&t, k++, x->start);
        }
        if (FAILED(hr)) {
            PQList_FreeToc(toc);
            return hr;
        }
        cdrtrack_FillBytesPerFrame(&t);
    }
    return S_OK;
}
