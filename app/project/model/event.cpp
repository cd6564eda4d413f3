// Events of a track: the sorted list, creation and deletion, moves, trims, splits, fades,
// media offsets, pitch, rate and flags. Positions are ticks; a one-shot track keeps each
// event's length as a time span. UI thread, under the project write lock.
#include "app/project/model/event.h"

#include <cmath>
#include <new>

#include "app/project/model/media_services.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"

namespace {

// Edits a track's list of event pointers, which stays sorted by start because the searches here
// halve it. An edit opens an undo step, saves the old state, takes the project write lock, changes
// the event and then sets change bits. Starts are ticks, but a one-shot track stores lengths as
// time, so comparisons go through Event_GetLengthTicks and new lengths through Event_SetLength.
// Media offsets are ticks on MIDI tracks and time on audio tracks. The list owns its events until
// Event_Detach hands one to the caller.
LONGLONG Round(double x) {
    return static_cast<LONGLONG>(x + 0.5);
}
// The kind is tested too, so a MIDI track with the same trackType does not count; a null track
// gives false.
bool IsOneShot(const tKWTRACK* t) {
    return t && t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_ONESHOT;
}
bool IsBeatmapped(const tKWTRACK* t) {
    return t && t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_BEATMAPPED;
}
bool IsLoop(const tKWTRACK* t) {
    return t && t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP;
}

// Wraps a value into 0..modulus-1 (modulus > 0).
LONGLONG Wrap(LONGLONG v, LONGLONG modulus) {
    // Without a length to wrap into, the value passes unchanged, which also avoids a division by
    // zero.
    if (modulus <= 0) return v;
    v %= modulus;
    // The remainder takes the sign of v: -3 with modulus 10 gives -3, then 7.
    return v < 0 ? v + modulus : v;
}

// Order of the list: by start, equal starts put the longer first.
LONG CompareStart(LONGLONG startA, LONGLONG lengthA, LONGLONG startB, LONGLONG lengthB) {
    // Compared, not subtracted: positions far apart would overflow the difference.
    if (startA != startB) return startA < startB ? -1 : 1;
    if (lengthA == lengthB) return 0;
    // At one start, a length of 100 sorts before a length of 50.
    return lengthB > lengthA ? 1 : -1;
}

// Returns the index behind events that compare equal. With starts 0, 10, 10, 20 and one length, a
// probe at 10 gives 3.
LONG InsertIndexFor(const tKWTRACK* t, LONGLONG start, LONGLONG lengthTicks, const tKWEVENT* skip) {
    LONG lo = 0, hi = Track_GetEventCount(t);
    // Binary search over the sorted list for the first event that sorts after the probe.
    while (lo < hi) {
        const LONG mid = (lo + hi) / 2;
        const tKWEVENT* e = Track_GetEvent(t, mid);
        const LONG c = e == skip ? 1 : CompareStart(start, lengthTicks, e->start, Event_GetLengthTicks(e));
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// A detached event has no track to rebuild and no project to notify, so nothing happens.
void Touch(tKWEVENT* e, DWORD bits) {
    if (!e->track) return;
    Track_FlagRebuild(e->track);
    Project_SetChanged(e->track->project, bits);
}

LONG CompareEvents(ULONG_PTR, const void* a, const void* b) {
    const auto* x = static_cast<const tKWEVENT*>(a);
    const auto* y = static_cast<const tKWEVENT*>(b);
    return CompareStart(x->start, Event_GetLengthTicks(x), y->start, Event_GetLengthTicks(y));
}

tKWPROJECT* ProjectOf(const tKWEVENT* e) {
    return e && e->track ? e->track->project : nullptr;
}

LONGLONG LengthTicks(const tKWEVENT* e) {
    return Event_GetLengthTicks(e);
}

}  // namespace

tKWEVENT* Track_GetEvent(const tKWTRACK* t, LONG index) {
    if (!t || !t->events || index < 0 || index >= t->events->nItems) return nullptr;
    return static_cast<tKWEVENT*>(KwList_Word(t->events, index));
}

LONG Track_GetEventCount(const tKWTRACK* t) {
    return t && t->events ? t->events->nItems : 0;
}

// Fills a zeroed or reused event: flag bits not named here keep their value. Start and track are
// set, while length and media offset are left to the caller.
HRESULT Event_Init(tKWEVENT* e, tKWPROJECT* p, tKWTRACK* t, DWORD kind, LONGLONG start) {
    if (!e) return E_INVALIDARG;
    e->pitch = 0.0f;
    e->rate = 1.0f;
    e->start = start;
    e->typeCode = KWTYPE_EVENT;
    e->track = t;
    DWORD f = e->flags;
    f = Prefs_Get()->newEventIndependent ? f | KWEVENT_FLAG_INDEPENDENT : f & ~KWEVENT_FLAG_INDEPENDENT;
    // Clears the three bits from 22 up and stores 2 there; the next line stores 3 in the two bits
    // from 25 up.
    f = (f & ~(7u << 22)) | (2u << 22);
    f = (f & ~(3u << 25)) | (3u << 25);
    // Quick Fade Edges (the preference the frame's command toggles): new events fade their edges.
    f = Prefs_Get()->quickFadeEventEdges ? f & ~KWEVENT_FLAG_NEWSWITCH : f | KWEVENT_FLAG_NEWSWITCH;
    f &= ~(1u << 21);
    e->flags = f;
    // Both fades start automatic; Event_SetFades and Event_SetFadeCurves drop a side's bit once
    // that side is changed.
    e->fades = {1.0f, KWFADE_AUTOIN | KWFADE_AUTOOUT, 2, -2, 0, 0};
    e->objectId = static_cast<ULONGLONG>(Project_NewObjectId(p, kind));
    e->dataType = kind == KWTRACK_MIDI ? KWTYPE_EVENTMIDI : KWTYPE_EVENTAUDIO;
    // Points into the event itself, so a plain copy of the record would still refer to the
    // original's block.
    e->renderBlockPtr = &e->renderBlock;
    return S_OK;
}

// The length comes in as ticks. The list holds the pointer before the fields are filled, so both
// steps stay under one write lock.
HRESULT Event_Create(tKWEVENT** out, tKWPROJECT* p, tKWTRACK* t, LONGLONG start, LONGLONG length, LONGLONG mediaOffset,
                     BOOL probeFirst) {
    if (out) *out = nullptr;
    if (!t || !t->events) return E_INVALIDARG;
    UndoEdit edit(p, KWACT_ADD_EVENT);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    // With probeFirst the search uses KW_LENGTH_MAX, which puts the event ahead of shorter ones at
    // the same start; Event_Split relies on this.
    const LONG at = InsertIndexFor(t, start, probeFirst ? KW_LENGTH_MAX : length, nullptr);
    auto* e = new (std::nothrow) tKWEVENT{};
    if (!e) return E_OUTOFMEMORY;
    void* word = e;
    HRESULT hr = KwList_InsertList(t->events, at, &word, 1);
    if (FAILED(hr)) {
        // The list did not take the event, so it is still ours to free.
        delete e;
        return hr;
    }
    hr = Event_Init(e, p, t, t->kind, start);
    // The two special lengths are markers and not tick counts, so they are stored unconverted.
    if (IsOneShot(t) && length != KW_LENGTH_MAX && length != KW_LENGTH_ENDLESS)
        length = TempoMap_TimeSpan(Track_GetTempoMap(t), start, start + length);
    e->length = length;
    e->mediaOffset = mediaOffset;
    Track_FlagRebuild(t);
    Project_SetChanged(p, KWCHG_TIMELINE | KWCHG_EVENTS);
    if (out) *out = e;
    return hr;
}

HRESULT Event_CreateSimple(tKWEVENT** out, tKWPROJECT* p, tKWTRACK* t, LONGLONG start, LONGLONG length) {
    HRESULT hr = Event_Create(out, p, t, start, length, 0, FALSE);
    if (SUCCEEDED(hr)) Project_SetChanged(p, KWCHG_EVENTPROPS);
    return hr;
}

// The event's own callback frees its render data. midiData is only cleared here, not freed.
void Event_ReleaseRender(tKWPROJECT*, tKWTRACK*, tKWEVENT* e) {
    if (e && e->renderBlock.release) e->renderBlock.release(e);
    if (e) e->midiData = nullptr;
}

// Frees the event, so pointers to it are dead afterwards. With rebuild false the track is only
// flagged, which suits deletions in a row.
HRESULT Event_DeleteAt(tKWPROJECT* p, tKWTRACK* t, LONG index, BOOL shrink, BOOL rebuild) {
    tKWEVENT* e = Track_GetEvent(t, index);
    if (!e) return E_FAIL;
    UndoEdit edit(p, KWACT_DELETE_EVENT);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    // Must come before the delete, as the callback still receives the event.
    Event_ReleaseRender(p, t, e);
    KwList_DeleteList(t->events, index, 1, shrink);
    delete e;
    Track_FlagRebuild(t);
    if (rebuild) Track_RebuildTimeline(t);
    Project_SetChanged(p, KWCHG_TIMELINE | KWCHG_EVENTS);
    return S_OK;
}

// An event that is not in its track's list gives index -1, which Event_DeleteAt refuses.
HRESULT Event_Delete(tKWPROJECT* p, tKWEVENT* e, BOOL shrink, BOOL rebuild) {
    if (!e || !e->track) return E_FAIL;
    return Event_DeleteAt(p, e->track, Event_GetIndex(e), shrink, rebuild);
}

HRESULT Track_DeleteAllEvents(tKWPROJECT* p, tKWTRACK* t) {
    // An empty track passes a null project, as Event_SetFlags does for a change that is no edit.
    UndoEdit edit(Track_GetEventCount(t) ? p : nullptr, KWACT_DELETE_EVENT);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    // From the end down, so a deletion does not shift the indexes still to come.
    for (LONG i = Track_GetEventCount(t) - 1; i >= 0; --i) Event_DeleteAt(p, t, i, FALSE, FALSE);
    Project_SetChanged(p, KWCHG_TIMELINE);
    return S_OK;
}

// Takes the event out of the list without freeing it; the caller owns it from then on. Returns 1
// if it had no track.
HRESULT Event_Detach(tKWPROJECT* p, tKWEVENT* e, BOOL shrink) {
    if (!e) return E_INVALIDARG;
    if (!e->track) return 1;
    const LONG i = Event_GetIndex(e);
    if (i < 0) return E_FAIL;
    UndoEdit edit(p, KWACT_DELETE_EVENT);
    Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    tKWTRACK* t = e->track;
    KwList_DeleteList(t->events, i, 1, shrink);
    Track_FlagRebuild(t);
    // Cleared last, because the index lookup and the undo save above need the track.
    e->track = nullptr;
    Project_SetChanged(p, KWCHG_TIMELINE | KWCHG_EVENTS);
    return S_OK;
}

// Also places an event that has no track yet: Event_Detach then answers 1, which is no failure. A
// move within the same track is refused with 1 and belongs to Event_Move.
HRESULT Event_MoveToTrack(tKWPROJECT* p, tKWTRACK* t, tKWEVENT* e, LONGLONG start, BOOL shrink) {
    if (!t || !e) return E_INVALIDARG;
    if (e->track == t) return 1;
    UndoEdit edit(p, KWACT_MOVE_EVENT);
    if (e->track) Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    HRESULT hr = Event_Detach(p, e, shrink);
    if (FAILED(hr)) return edit.Finish(hr);
    e->start = start < 0 ? 0 : start;
    // Set before the index search, since the tick length on a one-shot track depends on that
    // track's tempo map.
    e->track = t;
    void* word = e;
    hr = KwList_InsertList(t->events, InsertIndexFor(t, e->start, LengthTicks(e), nullptr), &word, 1);
    if (FAILED(hr)) {
        // The event is in no list now, so it must not name a track; the caller still holds it.
        e->track = nullptr;
        return edit.Finish(hr);
    }
    Track_FlagRebuild(t);
    Project_SetChanged(p, KWCHG_EVENTORDER | KWCHG_EVENTPOS);
    return S_OK;
}

// Returns 1 when the start does not change. The start is taken as given, without a clamp at 0.
HRESULT Event_Move(tKWPROJECT* p, tKWEVENT* e, LONGLONG start, LONG* outIndex) {
    if (outIndex) *outIndex = -1;
    if (!e || !e->track) return E_INVALIDARG;
    if (e->start == start) return 1;
    UndoEdit edit(p, KWACT_MOVE_EVENT);
    Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    tKWTRACK* t = e->track;
    const LONG old = Event_GetIndex(e);
    // Removed before the start changes, or the list would be out of order during the binary
    // search.
    KwList_DeleteList(t->events, old, 1, FALSE);
    e->start = start;
    // The index is that of the list without the event: with starts 0, 10, 20, moving the first to
    // 15 gives 1.
    const LONG at = InsertIndexFor(t, start, LengthTicks(e), nullptr);
    void* word = e;
    KwList_InsertList(t->events, at, &word, 1);
    if (at != old) Project_SetChanged(p, KWCHG_EVENTORDER);
    Touch(e, KWCHG_EVENTPOS);
    if (outIndex) *outIndex = at;
    return S_OK;
}

// Takes ticks and converts them for a one-shot track from the present start, so a new start must
// be set first. It neither sorts nor sets change bits; callers here do that themselves.
HRESULT Event_SetLength(tKWEVENT* e, LONGLONG length) {
    if (!e) return E_INVALIDARG;
    UndoEdit edit(ProjectOf(e), KWACT_SIZE_EVENT);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    if (length == KW_LENGTH_MAX || !IsOneShot(e->track))
        e->length = length;
    else
        e->length = TempoMap_TimeSpan(Track_GetTempoMap(e->track), e->start, e->start + length);
    return S_OK;
}

// Start and length may each be null to stay as they are. With keepMedia the media stays in place
// in time while the left edge moves over it.
HRESULT Event_SetRange(tKWEVENT* e, LONGLONG* start, LONGLONG* length, BOOL keepMedia, LONG* outIndex) {
    if (outIndex) *outIndex = -1;
    if (!e || !e->track) return E_INVALIDARG;
    tKWPROJECT* p = e->track->project;
    UndoEdit edit(p, KWACT_SIZE_EVENT);
    Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    LONGLONG shift = 0;
    // Taken before any change, to tell at the end whether the right edge moved.
    const LONGLONG oldEnd = Event_GetEndTicks(e);
    if (start && *start != e->start) {
        shift = *start - e->start;
        Event_Move(p, e, *start, outIndex);
        // The snap offset counts from the start, so the snap point stays put: start 100 with
        // offset 30 moved to 110 gives 20.
        if (e->snapOffset > 0) e->snapOffset -= shift;
    }
    if (length) {
        // An event keeps at least one tick.
        const LONGLONG len = *length > 0 ? *length : 1;
        if (len != LengthTicks(e)) Event_SetLength(e, len);
    }
    const LONGLONG len = LengthTicks(e);
    if (e->snapOffset < 0) e->snapOffset = 0;
    if (e->snapOffset > len) e->snapOffset = len;
    if (e->fades.fadeIn < 0) e->fades.fadeIn = 0;
    if (e->fades.fadeIn > len) e->fades.fadeIn = len;
    if (e->fades.fadeOut < 0) e->fades.fadeOut = 0;
    // The fade-in has priority: at length 100, a fade-in of 80 cuts a fade-out of 50 to 20.
    if (e->fades.fadeOut > len - e->fades.fadeIn) e->fades.fadeOut = len - e->fades.fadeIn;
    // A reversed event reads its media backwards, so the offset moves the other way.
    if (keepMedia && shift) Event_SetStartOffset(e, (e->flags & KWEVENT_FLAG_REVERSE) ? -shift : shift);
    if (shift) e->fades.flags |= KWFADE_LEFTMOVED;
    if (Event_GetEndTicks(e) != oldEnd) e->fades.flags |= KWFADE_RIGHTMOVED;
    Touch(e, KWCHG_EVENTPOS);
    return S_OK;
}

// Returns 1 when the position is at or past the end, since nothing would remain; 0 both after a
// trim and when none is needed.
HRESULT Event_TrimStartTo(tKWPROJECT* p, tKWEVENT* e, LONGLONG position) {
    if (!e || !e->track) return E_INVALIDARG;
    if (position <= e->start) return 0;
    const LONGLONG end = Event_GetEndTicks(e);
    if (position >= end) return 1;
    UndoEdit edit(p, KWACT_TRIM_EVENT);
    Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    // Read before the start changes, as the distance is measured from the old start.
    const LONGLONG media = Event_MediaOffsetAt(e, position);
    const LONGLONG cut = position - e->start;
    EventProps_SetStartOffset(e, media);
    e->start = position;
    // The end stays fixed: start 100 and length 400 trimmed to 150 leave 350.
    Event_SetLength(e, end - position);
    const LONGLONG len = LengthTicks(e);
    if (e->snapOffset) {
        e->snapOffset -= cut;
        if (e->snapOffset < 0) e->snapOffset = 0;
        if (e->snapOffset > len) e->snapOffset = len;
    }
    // The old fade-in lay at the removed edge, so the new edge starts without one and is automatic
    // again.
    e->fades.fadeIn = 0;
    if (e->fades.fadeOut > len) e->fades.fadeOut = len;
    e->fades.flags |= KWFADE_AUTOIN;
    // The later start may pass events that started after the old one: keep the list sorted.
    Track_SortEvents(e->track);
    Touch(e, KWCHG_EVENTPROPS);
    return 0;
}

// Returns 1 when the position is at or before the start, and 0 when it is at or past the end,
// where nothing needs trimming.
HRESULT Event_TrimEndTo(tKWPROJECT* p, tKWEVENT* e, LONGLONG position) {
    if (!e || !e->track) return E_INVALIDARG;
    if (position <= e->start) return 1;
    if (position >= Event_GetEndTicks(e)) return 0;
    UndoEdit edit(p, KWACT_TRIM_EVENT);
    Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    Event_SetLength(e, position - e->start);
    const LONGLONG len = LengthTicks(e);
    if (e->snapOffset > len) e->snapOffset = len;
    e->fades.fadeOut = 0;
    if (e->fades.fadeIn > len) e->fades.fadeIn = len;
    e->fades.flags |= KWFADE_AUTOOUT;
    // The start is unchanged, but a shorter event may now sort behind another with the same start.
    Track_SortEvents(e->track);
    Touch(e, KWCHG_EVENTPROPS);
    return 0;
}

// Shrinks fades that overlap in proportion to their lengths: 60 and 40 in a length of 50 become 30
// and 20.
void Fade_FitToLength(tKWFADEBLOCK* f, LONGLONG length) {
    if (length < 0) length = 0;
    if (f->fadeIn < 0) f->fadeIn = 0;
    if (f->fadeOut < 0) f->fadeOut = 0;
    if (f->fadeIn + f->fadeOut <= length) return;
    if (f->fadeIn && f->fadeOut) {
        f->fadeIn = static_cast<LONGLONG>(static_cast<double>(f->fadeIn) / (f->fadeIn + f->fadeOut) * length);
        // Taken as the remainder, so rounding cannot make the sum miss the length.
        f->fadeOut = length - f->fadeIn;
    } else if (f->fadeIn) {
        f->fadeIn = length;
    } else {
        f->fadeOut = length;
    }
}

// Splits the fades at s ticks from the start. With length 100, fades 30 and 50 and s at 20, the
// left part gets a fade-in of 20 and the right a fade-out of 50. For s at or past the length,
// right is not written.
void Fade_Split(const tKWFADEBLOCK* src, LONGLONG s, LONGLONG length, tKWFADEBLOCK* left, tKWFADEBLOCK* right) {
    *left = *src;
    if (s < length) *right = *src;
    if (s >= length) {
        if (left->fadeIn > length) left->fadeIn = length;
        if (left->fadeOut > length - left->fadeIn) left->fadeOut = length - left->fadeIn;
        return;
    }
    if (s > 0) {
        if (left->fadeIn > s) left->fadeIn = s;
        // The inner edges at the cut get no fade, and both parts have their flags replaced
        // outright.
        left->fadeOut = 0;
        left->flags = 0x42;
        right->fadeIn = 0;
        if (right->fadeOut > length - s) right->fadeOut = length - s;
        right->flags = 0x21;
    } else {
        // The left part has no length here, so the right one keeps both fades.
        left->fadeIn = left->fadeOut = 0;
        if (right->fadeIn > length) right->fadeIn = length;
        if (right->fadeOut > length) right->fadeOut = length;
    }
}

// The event keeps the left part and a new event takes the right. The position must lie strictly
// inside, otherwise the result is 1.
HRESULT Event_Split(tKWPROJECT* p, tKWEVENT* e, LONGLONG position, LONGLONG gap, BOOL shiftLater, tKWEVENT** out) {
    if (out) *out = nullptr;
    if (!e || !e->track) return E_INVALIDARG;
    const LONGLONG total = LengthTicks(e);
    if (position <= e->start || position >= e->start + total) return 1;
    UndoEdit edit(p, KWACT_SPLIT_EVENT);
    Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    tKWTRACK* t = e->track;
    const LONGLONG leftLen = position - e->start;
    const LONGLONG rightLen = total - leftLen;
    // Read while start, length and offset are still those of the whole event.
    const LONGLONG media = Event_MediaOffsetAt(e, position);
    // With shiftLater the right part is created at the cut and then moved by the gap along with
    // all events behind it; otherwise it alone is placed at the gap.
    LONGLONG at = shiftLater ? position : position + gap;
    if (at < 0) at = 0;
    tKWEVENT* r = nullptr;
    HRESULT hr = Event_Create(&r, p, t, at, rightLen, 0, TRUE);
    if (FAILED(hr)) return edit.Finish(hr);
    // The probeFirst insertion put the right part ahead of shorter events at the same start, so
    // these are shifted too. The left part starts earlier and stays.
    if (shiftLater && gap) Track_ShiftEvents(p, t, Event_GetIndex(r), gap);
    tKWFADEBLOCK leftFades, rightFades;
    Fade_Split(&e->fades, leftLen, total, &leftFades, &rightFades);
    Event_SetLength(e, leftLen);
    r->pitch = e->pitch;
    r->rate = e->rate;
    EventProps_SetStartOffset(r, media);
    e->fades = leftFades;
    r->fades = rightFades;
    // A snap point right of the cut goes with the right part: offset 130 with a left length of 100
    // becomes 30 there.
    if (e->snapOffset > leftLen) {
        r->snapOffset = e->snapOffset - leftLen;
        e->snapOffset = 0;
    }
    r->flags = e->flags;
    Touch(e, KWCHG_EVENTPROPS | KWCHG_EVENTFLAGS | KWCHG_EVENTS);
    if (out) *out = r;
    return S_OK;
}

// Moves the events from index first to the end of the list. Returns 1 when there is nothing to
// move.
HRESULT Track_ShiftEvents(tKWPROJECT* p, tKWTRACK* t, LONG first, LONGLONG delta) {
    const LONG n = Track_GetEventCount(t);
    if (first < 0) first = 0;
    if (!delta || first >= n) return 1;
    UndoEdit edit(p, KWACT_MOVE_EVENT);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    ProjectWriteLock lock(p);
    for (LONG i = first; i < n; ++i) {
        tKWEVENT* e = Track_GetEvent(t, i);
        e->start += delta;
        if (e->start < 0) e->start = 0;
    }
    Track_FlagRebuild(t);
    Project_SetChanged(p, KWCHG_EVENTPOS);
    // A shift to the left can pass earlier events or press several against 0; a shift of the tail
    // to the right keeps the order.
    if (delta < 0) Track_SortEvents(t);
    return S_OK;
}

// Reorders the pointers in place and sets no change bits. A list already in order costs one
// comparison per event.
HRESULT Track_SortEvents(tKWTRACK* t) {
    if (!t || !t->events) return E_INVALIDARG;
    // Insertion sort keeps events that compare equal in their present order.
    const LONG n = t->events->nItems;
    void** words = reinterpret_cast<void**>(t->events->pItems);
    for (LONG i = 1; i < n; ++i) {
        void* item = words[i];
        LONG j = i;
        while (j > 0 && CompareEvents(0, words[j - 1], item) > 0) {
            words[j] = words[j - 1];
            --j;
        }
        words[j] = item;
    }
    return S_OK;
}

// A beatmapped track stores the offset relative to the track's beatmap offset: 500 stored with 200
// on the track reads as 700. A negative sum reads as 0.
LONGLONG EventProps_GetStartOffset(const tKWEVENT* e) {
    if (!e) return 0;
    if (!IsBeatmapped(e->track)) return e->mediaOffset;
    const LONGLONG v = e->mediaOffset + Track_GetBeatmapOffset(e->track);
    return v < 0 ? 0 : v;
}

// The inverse of EventProps_GetStartOffset: 700 with 200 on the track is stored as 500.
void EventProps_SetStartOffset(tKWEVENT* e, LONGLONG offset) {
    if (!e) return;
    e->mediaOffset = IsBeatmapped(e->track) ? offset - Track_GetBeatmapOffset(e->track) : offset;
}

// Takes a change in ticks, not a new offset; EventProps_SetStartOffset is the one that takes an
// absolute value. Returns S_FALSE when the offset ends up the same.
HRESULT Event_SetStartOffset(tKWEVENT* e, LONGLONG delta) {
    if (!e || !e->track) return E_INVALIDARG;
    UndoEdit edit(ProjectOf(e), KWACT_EVENT_OFFSET);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    tKWTRACK* t = e->track;
    if (t->kind == KWTRACK_MIDI) {
        // MIDI offsets are ticks already, so they wrap at the media length without conversion.
        const LONGLONG v = Wrap(e->mediaOffset + delta, Track_GetMediaLengthTicks(t));
        if (v == e->mediaOffset) return S_FALSE;
        e->mediaOffset = v;
        Touch(e, KWCHG_EVENTPROPS);
        return S_OK;
    }
    const LONGLONG shown = EventProps_GetStartOffset(e);
    LONGLONG v = shown;
    if (IsLoop(t)) {
        const LONGLONG lenTicks = Track_TimeToTicksAtOwnTempo(t, t->mediaLength);
        // The offset is time but the change is ticks, so the sum is made and wrapped in ticks at
        // the track's own tempo and then turned back.
        v = Track_TicksToTimeAtOwnTempo(t, Wrap(Track_TimeToTicksAtOwnTempo(t, shown) + delta, lenTicks));
    } else {
        if (IsOneShot(t)) {
            const double rate = Track_SemitonesToRatio(e->pitch + t->pitch);
            // Pitch changes how fast media is used up: an octave higher, one second on the
            // timeline shifts the offset by two seconds of media.
            v = shown + Round(rate * TempoMap_TimeSpan(Track_GetTempoMap(t), e->start, e->start + delta));
        } else {
            v = shown + Track_TicksToTimeAtOwnTempo(t, delta);
        }
        if (v > t->mediaLength - 1) v = t->mediaLength - 1;
        // Tested after the upper limit, so a media length of 0 gives 0 and not -1.
        if (v < 0) v = 0;
    }
    if (v == shown) return S_FALSE;
    EventProps_SetStartOffset(e, v);
    Touch(e, KWCHG_EVENTPROPS);
    return S_OK;
}

// Finds the media position heard at a timeline position: the distance from the event's start is
// converted by track type, then added to the offset, or taken from it when reversed. Positions
// before the start count as the start.
LONGLONG Event_MediaOffsetAt(const tKWEVENT* e, LONGLONG position) {
    if (!e || !e->track) return 0;
    const tKWTRACK* t = e->track;
    LONGLONG d = position - e->start;
    if (d < 0) d = 0;
    // The loop's length in ticks, at 24576 to the quarter note: 8 beats of unit 4 give 196608. A
    // beat unit of 0 gives 0, which the branches below test for.
    const LONGLONG loopTicks =
        t->loopInfo.chunk.beatUnit ? static_cast<LONGLONG>(t->loopInfo.chunk.beats) * 98304 / t->loopInfo.chunk.beatUnit : 0;
    if (t->kind == KWTRACK_MIDI) {
        const LONGLONG mediaTicks = Track_GetMediaLengthTicks(t);
        if (t->trackType == KWTRACKTYPE_LOOP && loopTicks > 0)
            d = static_cast<LONGLONG>(static_cast<double>(d) * mediaTicks / loopTicks);
        return Wrap(e->mediaOffset + d, mediaTicks);
    }
    LONGLONG amount;
    if (IsBeatmapped(t)) {
        // Time per quarter note in 100 ns units, multiplied by the quarters passed: at tempo 120 a
        // distance of 24576 ticks gives 5000000, half a second.
        amount = t->loopInfo.chunk.tempo > 0 ? static_cast<LONGLONG>(600000000.0 / t->loopInfo.chunk.tempo * d / 24576) : 0;
    } else if (IsOneShot(t)) {
        LONGLONG span = TempoMap_TimeSpan(Track_GetTempoMap(t), e->start, position);
        if (span < 0) span = 0;
        amount = static_cast<LONGLONG>(span * static_cast<double>(e->rate));
    } else {
        // The whole loop spans the whole media, so half of loopTicks is half of mediaLength
        // whatever the project's tempo.
        amount = loopTicks > 0 ? static_cast<LONGLONG>(static_cast<double>(d) * t->mediaLength / loopTicks) : 0;
    }
    const LONGLONG base = EventProps_GetStartOffset(e);
    if (e->flags & KWEVENT_FLAG_REVERSE) {
        LONGLONG v = base - amount;
        // Reading backwards past the beginning goes on from the end of the media, on every audio
        // track type.
        if (v < 0 && t->mediaLength > 0) v = Wrap(v, t->mediaLength);
        return v;
    }
    // Forwards, only loops wrap; on the other types the result may lie past the media's end.
    return IsLoop(t) ? Wrap(base + amount, t->mediaLength) : base + amount;
}

HRESULT Event_ToggleReverse(tKWEVENT* e) {
    if (!e || !e->track) return E_INVALIDARG;
    UndoEdit edit(ProjectOf(e), KWACT_EVENT_PROPS);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    // The media position at the end becomes the new offset, so the same stretch plays the other
    // way round. It must be worked out before the flag flips, as Event_MediaOffsetAt reads that
    // flag.
    const LONGLONG at = Event_MediaOffsetAt(e, Event_GetEndTicks(e));
    e->mediaOffset = IsBeatmapped(e->track) ? at - Track_GetBeatmapOffset(e->track) : at;
    e->flags ^= KWEVENT_FLAG_REVERSE;
    Touch(e, KWCHG_EVENTPROPS);
    return 1;
}

// Returns 0 when the clamped pitch is the present one, and 1 after a change or for an event
// without a track.
HRESULT Event_SetPitch(tKWEVENT* e, float semitones) {
    if (!e) return E_INVALIDARG;
    semitones = Track_ClampPitch(semitones);
    if (semitones == e->pitch) return 0;
    if (!e->track) return 1;
    UndoEdit edit(ProjectOf(e), KWACT_EVENT_PITCH);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    e->pitch = semitones;
    // Pitch and rate are tied on these tracks unless the event is independent: 12 semitones up
    // sets the rate to 2. The field is written directly, as Event_SetRate would set the pitch
    // again.
    if ((IsOneShot(e->track) || IsBeatmapped(e->track)) && !(e->flags & KWEVENT_FLAG_INDEPENDENT))
        e->rate = static_cast<float>(Track_SemitonesToRatio(semitones));
    Touch(e, KWCHG_EVENTPROPS);
    return 1;
}

float Event_ClampRate(double rate) {
    if (!(rate >= 0.25)) return 0.25f;  // NaN too
    if (rate > 4.0) return 4.0f;
    const float r = static_cast<float>(rate);
    // Values within a millionth of 1 become exactly 1, so rounding residue does not count as a
    // rate change.
    return r >= 0.999999f && r <= 1.000001f ? 1.0f : r;
}

// Returns 0 in every case, so the result does not tell whether the rate changed.
HRESULT Event_SetRate(tKWEVENT* e, float rate) {
    if (!e) return 0;
    rate = Event_ClampRate(rate);
    if (rate == e->rate || !e->track) return 0;
    UndoEdit edit(ProjectOf(e), KWACT_EVENT_PROPS);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    e->rate = rate;
    // The counterpart of the step in Event_SetPitch: rate 2 sets the pitch to 12 semitones.
    if ((IsOneShot(e->track) || IsBeatmapped(e->track)) && !(e->flags & KWEVENT_FLAG_INDEPENDENT))
        e->pitch = static_cast<float>(Track_RatioToSemitones(rate));
    Touch(e, KWCHG_EVENTPROPS);
    return 0;
}

HRESULT Event_SetFades(tKWEVENT* e, const tKWFADEBLOCK* fades) {
    if (!e || !fades) return E_INVALIDARG;
    tKWFADEBLOCK f = *fades;
    // Fitted on a copy before the comparison, so that a request which shrinks to the present fades
    // counts as no change.
    Fade_FitToLength(&f, LengthTicks(e));
    if (f.gain == e->fades.gain && f.flags == e->fades.flags && f.curveIn == e->fades.curveIn &&
        f.curveOut == e->fades.curveOut && f.fadeIn == e->fades.fadeIn && f.fadeOut == e->fades.fadeOut)
        return 1;
    const bool inChanged = f.fadeIn != e->fades.fadeIn, outChanged = f.fadeOut != e->fades.fadeOut;
    UndoEdit edit(ProjectOf(e), KWACT_EVENT_FADE);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    e->fades = f;
    // Done after the copy, which brings the caller's flags with it; a side whose length was
    // changed is no longer automatic.
    if (inChanged) e->fades.flags &= ~KWFADE_AUTOIN;
    if (outChanged) e->fades.flags &= ~KWFADE_AUTOOUT;
    Touch(e, KWCHG_EVENTPROPS);
    return 0;
}

// Uses only the two curves of the block; its lengths, gain and flags are ignored.
HRESULT Event_SetFadeCurves(tKWEVENT* e, const tKWFADEBLOCK* fades) {
    if (!e || !fades) return E_INVALIDARG;
    if (fades->curveIn == e->fades.curveIn && fades->curveOut == e->fades.curveOut) return 1;
    UndoEdit edit(ProjectOf(e), KWACT_EVENT_FADE);
    Undo_SaveEvent(ProjectOf(e), e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    // Compared before the new curves are stored below, or no difference would be left to see.
    if (fades->curveIn != e->fades.curveIn) e->fades.flags &= ~KWFADE_AUTOIN;
    if (fades->curveOut != e->fades.curveOut) e->fades.flags &= ~KWFADE_AUTOOUT;
    e->fades.curveIn = fades->curveIn;
    e->fades.curveOut = fades->curveOut;
    Touch(e, KWCHG_EVENTPROPS | KWCHG_FADECURVES);
    return 0;
}

// Only bits in mask change: flags 5 with value 2 and mask 3 become 6. Returns 1 when these bits
// already have the wanted state.
HRESULT Event_SetFlags(tKWEVENT* e, DWORD value, DWORD mask) {
    if (!e) return E_INVALIDARG;
    if ((e->flags & mask) == (value & mask)) return 1;
    // Selecting is no edit; every other switch is.
    tKWPROJECT* p = (mask & ~KWEVENT_FLAG_SELECTED) ? ProjectOf(e) : nullptr;
    UndoEdit edit(p, KWACT_EVENT_SWITCHES);
    Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
    ProjectWriteLock lock(ProjectOf(e));
    const DWORD changed = (e->flags ^ value) & mask;
    e->flags = (e->flags & ~mask) | (value & mask);
    if (e->track) {
        Project_SetChanged(e->track->project, KWCHG_EVENTFLAGS);
        // Only a real change in bit 0, 1, 8 or 16 flags the track for a rebuild.
        if (changed & ((1u << 0) | (1u << 1) | (1u << 8) | (1u << 16))) Track_FlagRebuild(e->track);
    }
    return 0;
}

// Compares pointers one by one, so events with the same start and length are told apart.
LONG Event_GetIndex(const tKWEVENT* e) {
    if (!e || !e->track) return -1;
    for (LONG i = 0; i < Track_GetEventCount(e->track); ++i)
        if (Track_GetEvent(e->track, i) == e) return i;
    return -1;
}

// Returns how many events start at or before the position: with starts 0, 10, 20 and position 10
// the result is 2.
LONG Track_FindEventIndexAt(const tKWTRACK* t, LONGLONG position) {
    LONG lo = 0, hi = Track_GetEventCount(t);
    while (lo < hi) {
        const LONG mid = (lo + hi) / 2;
        if (position < Track_GetEvent(t, mid)->start)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

LONG Track_FindEventInsertIndex(const tKWTRACK* t, const tKWEVENT* probe) {
    return probe ? InsertIndexFor(t, probe->start, LengthTicks(probe), nullptr) : -1;
}

// Tests only the last event that starts at or before the position. The end is exclusive, so an
// event from 0 to 10 is not found at 10.
LONG Track_FindEventAt(const tKWTRACK* t, LONGLONG position) {
    const LONG i = Track_FindEventIndexAt(t, position) - 1;
    if (i < 0) return -1;
    return Event_GetEndTicks(Track_GetEvent(t, i)) > position ? i : -1;
}

LONG Track_HasEventAt(const tKWTRACK* t, LONGLONG position) {
    for (LONG i = 0; i < Track_GetEventCount(t); ++i)
        if (Track_GetEvent(t, i)->start == position) return 1;
    return 0;
}

// Ranges are start and length: {0, 10} and {5, 10} give {5, 5}. Ranges that only touch do not
// intersect, and out is then left alone.
LONG Range_Intersect(LONGLONG out[2], const LONGLONG a[2], const LONGLONG b[2]) {
    const LONGLONG s = a[0] > b[0] ? a[0] : b[0];
    const LONGLONG ea = a[0] + a[1], eb = b[0] + b[1];
    const LONGLONG e = ea < eb ? ea : eb;
    if (e <= s) return 0;
    if (out) {
        out[0] = s;
        out[1] = e - s;
    }
    return 1;
}

// Returns the first event from index from on that meets the range; passing the last result plus
// one continues the search. A negative length means up to the track's end.
LONG Track_FindEventInRange(tKWPROJECT*, const tKWTRACK* t, LONG from, LONGLONG start, LONGLONG length,
                            LONGLONG overlap[2]) {
    if (!t) return -1;
    if (length < 0) length = t->endTicks - start;
    if (length <= 0) return -1;
    const LONGLONG range[2] = {start, length};
    for (LONG i = from < 0 ? 0 : from; i < Track_GetEventCount(t); ++i) {
        const tKWEVENT* e = Track_GetEvent(t, i);
        // The list is sorted by start, so no later event can reach the range either.
        if (e->start >= start + length) return -1;
        const LONGLONG len = LengthTicks(e);
        if (len > 0) {
            const LONGLONG ev[2] = {e->start, len};
            LONGLONG tmp[2];
            if (Range_Intersect(overlap ? overlap : tmp, ev, range)) return i;
        } else if (e->start >= start && e->start < start + length) {
            if (overlap) overlap[0] = e->start, overlap[1] = 0;
            return i;
        }
    }
    return -1;
}

LONGLONG Track_GetEventsEnd(const tKWTRACK* t) {
    LONGLONG end = 0;
    // Sorted by start and not by end, so every event must be looked at.
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) {
        const tKWEVENT* e = Track_GetEvent(t, i);
        if (e->length == KW_LENGTH_ENDLESS) continue;
        const LONGLONG x = Event_GetEndTicks(e);
        if (x > end) end = x;
    }
    return end;
}

// On a one-shot track the start is turned into time, the stored length added and the sum turned
// back into ticks, so a tempo change moves the end. Both special lengths give KW_LENGTH_ENDLESS.
LONGLONG Event_GetEndTicks(const tKWEVENT* e) {
    if (!e) return 0;
    if (e->length == KW_LENGTH_MAX || e->length == KW_LENGTH_ENDLESS) return KW_LENGTH_ENDLESS;
    if (IsOneShot(e->track)) {
        const KwTrel_TempoMap* map = Track_GetTempoMap(e->track);
        return TempoMap_TimeToTick(map, TempoMap_TickToTime(map, e->start) + e->length);
    }
    return e->start + e->length;
}

LONGLONG Event_GetLengthTicks(const tKWEVENT* e) {
    if (!e) return 0;
    // The special lengths come back as they are, on one-shot tracks too, so callers can still
    // recognise them.
    if (e->length == KW_LENGTH_MAX || e->length == KW_LENGTH_ENDLESS || !IsOneShot(e->track)) return e->length;
    return Event_GetEndTicks(e) - e->start;
}

// The sum of track and event pitch, not clamped; an event without a track gives its own pitch.
float Event_GetEffectivePitch(const tKWEVENT* e) {
    return e ? (e->track ? e->track->pitch : 0.0f) + e->pitch : 0.0f;
}
