// Range and selection edits of events. Clearing a range walks the sorted list once: events
// inside go, an event over the whole range is split and its right part met again, events
// reaching in from either side lose the overlapping part. References "$t$e" are parsed with
// a bounded copy so a long or malformed text can only fail the lookup.
#include "app/project/model/eventedit.h"

#include <algorithm>
#include <cstring>

#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"

namespace {

// The kind is tested first, so the track type counts for audio tracks only. A null track gives
// false.
bool IsOneShot(const tKWTRACK* t) {
    return t && t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_ONESHOT;
}
bool IsBeatmapped(const tKWTRACK* t) {
    return t && t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_BEATMAPPED;
}

// Cuts the part of an event before `at` (the event starts before `at` and ends after it).
void CutLeftPart(tKWPROJECT* p, tKWEVENT* e, LONGLONG at) {
    tKWTRACK* t = e->track;
    // The end is read before the move and the trim, because both change what it would return. The
    // final length, oldEnd - at, keeps the event's right edge in place.
    const LONGLONG oldEnd = Event_GetEndTicks(e);
    LONGLONG cut = at - e->start;
    if (!IsOneShot(t)) {
        const LONGLONG mediaTicks = Track_GetMediaLengthTicks(t);
        // Except on one-shot tracks, the cut is reduced to its remainder within one media length:
        // with media of 1920 ticks, a cut of 5000 becomes 1160. The check above also prevents a
        // division by zero.
        if (mediaTicks > 0) cut %= mediaTicks;
    }
    Event_SetStartOffset(e, (e->flags & KWEVENT_FLAG_REVERSE) ? -cut : cut);
    Event_Move(p, e, at, nullptr);
    Event_SetLength(e, oldEnd - at);
}

// Parses 1..9 digits; advances the text. 0 when there is no number.
LONG ParseNumber(const char*& s) {
    LONG v = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        // Nine digits always fit a LONG. A tenth gives 0, which the caller rejects because
        // references count from 1.
        if (++digits > 9) return 0;
        v = v * 10 + (*s++ - '0');
    }
    return digits ? v : 0;
}

}  // namespace

// Gives the list order: earlier start first, then the longer event. With equal starts, lengths 960
// and 480 return -1, so the 960 one comes first.
LONG Event_CompareStart(const tKWEVENT* a, const tKWEVENT* b) {
    if (a->start != b->start) return a->start < b->start ? -1 : 1;
    const LONGLONG la = Event_GetLengthTicks(a), lb = Event_GetLengthTicks(b);
    if (la == lb) return 0;
    return lb > la ? 1 : -1;
}

LONG Track_ClearRange(tKWPROJECT* p, tKWTRACK* t, LONGLONG start, LONGLONG end, LONG spared, BOOL deleteOnly) {
    if (!t || !t->events) return 0;
    if (start > end) std::swap(start, end);
    ProjectWriteLock lock(p);
    const LONG n = Track_GetEventCount(t);
    if (spared >= n) spared = n - 1;
    // The spared event is held by pointer because deletes and splits shift the indexes. A negative
    // index spares none, one past the end spares the last event.
    const tKWEVENT* keep = spared >= 0 ? Track_GetEvent(t, spared) : nullptr;
    bool changed = false;
    if (deleteOnly) {
        // Walking backwards means a delete cannot shift events still to be visited. Any overlap
        // removes the whole event here, while one that merely touches an edge of the range stays.
        for (LONG i = n - 1; i >= 0; --i) {
            tKWEVENT* e = Track_GetEvent(t, i);
            if (e == keep || e->start >= end || Event_GetEndTicks(e) <= start) continue;
            Event_DeleteAt(p, t, i, FALSE, TRUE);
            changed = true;
        }
    } else {
        // The count is read again on each pass, since splits and deletes change it.
        for (LONG i = 0; i < Track_GetEventCount(t);) {
            tKWEVENT* e = Track_GetEvent(t, i);
            // The list is sorted by start, so no later event can reach into the range.
            if (e->start >= end) break;
            const LONGLONG eEnd = Event_GetEndTicks(e);
            if (e == keep || eEnd < start) {
                ++i;
                continue;
            }
            if (e->start >= start && eEnd <= end) {
                Event_DeleteAt(p, t, i, FALSE, TRUE);
                changed = true;
                continue;  // the next event now sits at i
            }
            if (e->start < start && eEnd > end) {
                // The right part starts at the range start and is cut on a later step.
                tKWEVENT* right = nullptr;
                // For an event 0..4000 and range 1000..2000, this leaves 0..1000 and 1000..4000,
                // and the later cut turns the right part into 2000..4000. The index advances even
                // if the split fails, so the loop cannot stall.
                if (SUCCEEDED(Event_Split(p, e, start, 0, FALSE, &right))) changed = true;
                ++i;
                continue;
            }
            // Events wholly inside were deleted above, so this one starts in the range and ends
            // after it.
            if (e->start >= start) {
                CutLeftPart(p, e, end);  // moves the event behind the range: index i holds another
                changed = true;
                continue;
            }
            // What remains starts before the range. Event 0..1500 with range 1000..2000 is
            // shortened to 1000, and one ending exactly at the range start is left alone.
            if (eEnd > start) {
                Event_SetLength(e, start - e->start);
                changed = true;
            }
            ++i;
        }
    }
    if (changed) {
        // Lengths change after events are placed, which can upset the longer-first order among
        // equal starts.
        Track_SortEvents(t);
        Track_FlagRebuild(t);
        Project_SetChanged(p, KWCHG_EVENTPROPS | KWCHG_EVENTFLAGS | KWCHG_EVENTS);
    }
    return changed ? 1 : 0;
}

void Track_ClampEventOffsets(tKWTRACK* t) {
    if (!t) return;
    const LONGLONG beatmap = IsBeatmapped(t) ? Track_GetBeatmapOffset(t) : 0;
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) {
        tKWEVENT* e = Track_GetEvent(t, i);
        const LONGLONG shown = EventProps_GetStartOffset(e);
        // An offset out of bounds returns to the start of the media, not to the nearest limit.
        // With media length 10000 and beatmap offset 2000, a shown 8000 stays, while 8001 stores
        // -2000, which shows as 0.
        if (shown < 0 || shown > t->mediaLength - beatmap) {
            e->mediaOffset = -beatmap;
            Track_FlagRebuild(t);
        }
    }
}

HRESULT Event_GetMediaOffsetAndLength(tKWPROJECT*, const tKWEVENT* e, LONGLONG* offset, LONGLONG* length, BOOL whole) {
    if (!e || !e->track || !offset || !length) return E_INVALIDARG;
    const tKWTRACK* t = e->track;
    if (whole) {
        // Loop tracks report -1 for both values and still return S_OK, so callers must test for
        // it. This applies only when the whole media is asked for.
        if (t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP) {
            *offset = *length = -1;
            return S_OK;
        }
        *offset = 0;
        *length = IsOneShot(t) ? Track_GetOneShotMediaTicks(t, e, e->start, TRUE) : Track_GetMediaLengthTicks(t);
        return S_OK;
    }
    // A MIDI offset is returned as stored, while audio offsets go through a conversion to ticks.
    if (t->kind == KWTRACK_MIDI) {
        *offset = e->mediaOffset;
        *length = Track_GetMediaLengthTicks(t);
    } else if (IsOneShot(t)) {
        *offset = Event_GetOneShotOffsetTicks(e, e->start);
        *length = Track_GetOneShotMediaTicks(t, e, e->start, TRUE);
    } else {
        *offset = Track_TimeToTicksAtOwnTempo(t, EventProps_GetStartOffset(e));
        *length = Track_GetMediaLengthTicks(t);
    }
    return S_OK;
}

HRESULT Event_SetMidiOffset(tKWEVENT* e, LONGLONG ticks) {
    if (!e || !e->track || e->track->kind != KWTRACK_MIDI) return E_INVALIDARG;
    // An equal value returns early, avoiding a needless rebuild and change notice. Both 0 and 1
    // pass SUCCEEDED, so callers must compare the value to tell them apart.
    if (e->mediaOffset == ticks) return 0;
    e->mediaOffset = ticks;
    Track_FlagRebuild(e->track);
    Project_SetChanged(e->track->project, KWCHG_EVENTPROPS);
    return 1;
}

HRESULT Project_SetItemFlags(tKWPROJECT* p, tKWLIST* selection, DWORD value, DWORD mask) {
    if (!p || !selection) return E_INVALIDARG;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < selection->nItems; ++i) {
        void* item = KwList_Word(selection, i);
        if (!item) continue;
        // Each item must begin with its DWORD type tag, which selects the cast. Other types are
        // skipped, and the results of the single calls are not passed on.
        const DWORD type = *static_cast<DWORD*>(item);
        if (type == KWTYPE_TRACK)
            Track_SetFlags(static_cast<tKWTRACK*>(item), value, mask);
        else if (type == KWTYPE_EVENT)
            Event_SetFlags(static_cast<tKWEVENT*>(item), value, mask);
    }
    return S_OK;
}

tKWEVENT* Track_GetSingleSelectedEvent(const tKWTRACK* t, LONG* count) {
    tKWEVENT* found = nullptr;
    LONG n = 0;
    // The scan stops at the second selected event, so a count of 2 means two or more.
    for (LONG i = 0; i < Track_GetEventCount(t) && n < 2; ++i) {
        tKWEVENT* e = Track_GetEvent(t, i);
        if (!(e->flags & KWEVENT_FLAG_SELECTED)) continue;
        found = e;
        ++n;
    }
    if (count) *count = n;
    return n == 1 ? found : nullptr;
}

tKWEVENT* Project_FindEventByRef(tKWPROJECT* p, const char* text) {
    if (!p || !text || text[0] != '$') return nullptr;
    char buffer[40];
    std::strncpy(buffer, text + 1, sizeof(buffer) - 1);
    // strncpy writes no terminator when the text fills the buffer. The longest valid reference
    // needs 19 characters after the first '$', so cutting the copy loses nothing valid.
    buffer[sizeof(buffer) - 1] = 0;
    const char* s = buffer;
    const LONG track = ParseNumber(s);
    if (*s++ != '$') return nullptr;
    const LONG event = ParseNumber(s);
    // Numbers count from 1: "$2$5" is track index 1, event index 4. A failed parse gives 0 and is
    // refused by these checks. Text after the event number is ignored.
    if (track < 1 || track > Project_GetTrackCount(p)) return nullptr;
    const tKWTRACK* t = Project_GetTrack(p, track - 1);
    if (event < 1 || event > Track_GetEventCount(t)) return nullptr;
    return Track_GetEvent(t, event - 1);
}

HRESULT Event_SortByTrackAndStart(tKWLIST* list, BOOL ascending) {
    if (!list) return E_INVALIDARG;
    auto** words = reinterpret_cast<tKWEVENT**>(list->pItems);
    // Items with equal keys keep their list order in both directions. Descending uses a strict
    // "greater", since negating "less" would make equal items precede each other and break the
    // sort's ordering rule. Every item must be a non-null event, as the comparison reads it
    // unchecked.
    std::stable_sort(words, words + list->nItems, [ascending](const tKWEVENT* a, const tKWEVENT* b) {
        // Events without a track get -1, placing them first when ascending and last when
        // descending.
        const LONG ta = a->track ? static_cast<LONG>(a->track->index) : -1;
        const LONG tb = b->track ? static_cast<LONG>(b->track->index) : -1;
        const bool less = ta != tb ? ta < tb : a->start < b->start;
        const bool greater = ta != tb ? ta > tb : a->start > b->start;
        return ascending ? less : greater;
    });
    return S_OK;
}
