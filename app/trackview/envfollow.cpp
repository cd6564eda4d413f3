// Envelope points that follow dragged events (see envfollow.h).
#include "app/trackview/envfollow.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/tvsnap.h"
#include "kernel/foundation/kwlist.h"
#include "platform/memory.h"

namespace {

// Spare bytes beyond one mark per point, so an envelope without points still gets a block of 4
// bytes and not an empty one.
constexpr LONG kMarkRoom = 4;

// The edit state of one track during a drag. It owns the copy and the span list; offset is the one
// last applied, counted from the start of the drag.
struct FollowState {
    EnvelopeSet* copy = nullptr;
    tKWLIST* spans = nullptr;
    LONGLONG offset = 0;
};
std::unordered_map<tKWTRACK*, FollowState>& FollowStates() {
    static std::unordered_map<tKWTRACK*, FollowState> states;
    return states;
}

// Takes the pointer by reference so that it is null afterwards and a second call does nothing.
void FreeCopy(EnvelopeSet*& copy) {
    if (!copy) return;
    Envelope_FreeAll(copy);
    delete copy;
    copy = nullptr;
}

// The track's envelopes drop the marks they borrowed from the copy (the copy frees them).
void ForgetMarks(tKWTRACK* t) {
    for (LONG i = 0; i < Envelope_GetCount(&t->envelopes); ++i) Envelope_GetAt(&t->envelopes, i)->marks = nullptr;
}

// Every envelope of the copy gives its points back to the track's envelope of its id.
HRESULT RestoreFromCopy(tKWTRACK* t, const EnvelopeSet* copy) {
    // Goes by the copy's envelopes, so one that exists only in the track is left as it is.
    for (LONG i = 0; i < Envelope_GetCount(copy); ++i) {
        const Envelope* c = Envelope_GetAt(copy, i);
        Envelope* e = Envelope_Find(&t->envelopes, c->id);
        // With no envelope of this id, or one without a point list, there is nothing to refill, so
        // the whole envelope is copied again under that id.
        if (!e || !e->points) {
            HRESULT hr = Envelope_CopySet(&t->envelopes, copy, t, 0, c->id);
            if (FAILED(hr)) return hr;
            continue;
        }
        // Only the points are replaced. The envelope object stays, so pointers to it remain valid.
        KwList_DeleteList(e->points, 0, Envelope_GetPointCount(e), FALSE);
        HRESULT hr = KwList_InsertList(e->points, -1, Envelope_GetPoints(c), Envelope_GetPointCount(c));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Kind 3 goes by the selection; the other kinds read the moving flag.
bool IsMoving(const tKWEVENT* e, LONG kind) {
    return (e->flags & (kind == 3 ? KWEVENT_FLAG_SELECTED : KWEVENT_FLAG_MOVING)) != 0;
}

// The track's events and the gaps between them, in time order.
struct SpanEntry {
    // No length is stored: an entry lasts until the next one starts, which is how the span
    // collector finds the end of a run.
    LONGLONG start;
    bool gap;
    bool moving;
};
std::vector<SpanEntry> TimelineOf(tKWTRACK* t, LONG kind) {
    std::vector<const tKWEVENT*> events;
    for (LONG i = 0; i < Track_GetEventCount(t); ++i) events.push_back(Track_GetEvent(t, i));
    // The spans need time order, whatever order the track keeps. The stable sort leaves events
    // with equal starts in track order.
    std::stable_sort(events.begin(), events.end(), [](const tKWEVENT* a, const tKWEVENT* b) { return a->start < b->start; });
    std::vector<SpanEntry> out;
    LONGLONG end = 0;
    for (const tKWEVENT* e : events) {
        // A gap is noted only past the latest end so far, so overlapping events make none. Events
        // 0-100, 50-80 and 120-150 give events at 0 and 50, a gap at 100, an event at 120 and a
        // gap at 150.
        if (e->start > end) out.push_back({end, true, false});
        out.push_back({e->start, false, IsMoving(e, kind)});
        end = std::max(end, Event_GetEndTicks(e));
    }
    // The closing gap is added even for a track without events. It gives the last run an entry to
    // end at.
    out.push_back({end, true, false});
    return out;
}

// The follow margin: the snap width in pixels as time at the set's zoom, at least the minimum.
LONGLONG FollowMargin(const EnvelopeSet* set) {
    const AppPrefs* prefs = Prefs_Get();
    const LONGLONG width = set->lane.right - set->lane.left;
    // Stays 0 when the lane has no width or the view no length, which also avoids a division by
    // zero; the minimum then decides. Otherwise half the width is added to round to nearest:
    // length 1000, width 300 and 10 pixels give 10150 / 300 = 33.
    LONGLONG m = 0;
    if (width > 0 && set->viewLength > 0)
        m = (set->viewLength * LONGLONG(prefs->snapWidthInPixels) + width / 2) / width;
    return std::max(m, prefs->envelopeFollowSnapMin);
}

tKWPROJECT* FollowProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

// Asked only when a drag begins. Update and end go by the recorded states, so a drag already under
// way is still finished if the preference changes.
bool FollowOn() {
    return Prefs_Get()->setting10222 != 0;
}

}  // namespace

HRESULT Envelope_CollectEventSpans(tKWLIST** spans, tKWTRACK* t, LONG followType, LONG kind) {
    if (!spans || !t) return E_POINTER;
    if (!*spans) {
        HRESULT hr = KwList_CreateExZ(spans, sizeof(EnvelopeSpan), 16, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    } else {
        // An existing list is emptied and used again, which lets the move table work through its
        // tracks with one list.
        KwList_DeleteList(*spans, 0, (*spans)->nItems, FALSE);
    }
    const std::vector<SpanEntry> entries = TimelineOf(t, kind);
    // Type 0 joins only moving events with no gap between them; the other types, and kind 3, also
    // join across a gap.
    const bool acrossGaps = followType != 0 || kind == 3;
    const LONGLONG margin = followType == 2 && kind != 3 ? FollowMargin(&t->envelopes) : 0;
    for (size_t i = 0; i < entries.size();) {
        if (entries[i].gap || !entries[i].moving) {
            ++i;
            continue;
        }
        const size_t first = i;
        size_t j = i + 1;
        while (j < entries.size()) {
            const SpanEntry& e = entries[j];
            if (!e.gap && e.moving) {
                ++j;
                continue;
            }
            // A gap joins the run only when a moving event follows it. That event has then been
            // checked too, so both entries are skipped.
            if (e.gap && acrossGaps && j + 1 < entries.size() && !entries[j + 1].gap && entries[j + 1].moving) {
                j += 2;
                continue;
            }
            break;
        }
        LONGLONG start = entries[first].start;
        // The run ends where the entry that stopped it starts. If a still event starts at 60
        // inside a moving event 0-100, the span is 0 to 60.
        LONGLONG end = j < entries.size() ? entries[j].start : KWENV_SPAN_ALL;
        if (margin > 0) {
            LONGLONG widened = std::max<LONGLONG>(0, start - margin);
            if (first > 0 && entries[first - 1].gap) {
                const LONGLONG gapStart = entries[first - 1].start;
                // Widening into a gap stops at its middle, leaving the other half to the
                // neighbour. With a gap from 100 to 200 and a margin of 80, the start goes to 150
                // and not to 120.
                widened = std::max(widened, gapStart + (start - gapStart) / 2);
            }
            start = std::min(start, widened);
            if (j < entries.size() && entries[j].gap) {
                const LONGLONG next = j + 1 < entries.size() ? entries[j + 1].start : KWENV_SPAN_ALL;
                // The same limit at the other end: with a gap from 200 to 260 and a margin of 80,
                // the end goes to 230 and not to 280.
                const LONGLONG limit = entries[j].start + (next - entries[j].start) / 2;
                end = std::max(end, std::min(end + margin, limit));
            }
        }
        // Drops empty spans, such as a moving event directly followed by a still one with the same
        // start.
        if (end > start) {
            const EnvelopeSpan span{start, end - start};
            HRESULT hr = KwList_InsertList(*spans, -1, &span, 1);
            if (FAILED(hr)) return hr;
        }
        i = j;
    }
    return S_OK;
}

// Records how the track looks before the drag changes it. Updates start from this state, so it
// must be called before the events or points move.
HRESULT Envelope_BeginTrackEdit(tKWTRACK* t) {
    if (!t) return E_POINTER;
    FollowState& s = FollowStates()[t];
    FreeCopy(s.copy);
    s.copy = new (std::nothrow) EnvelopeSet{};
    if (!s.copy) {
        FollowStates().erase(t);
        return E_OUTOFMEMORY;
    }
    Envelope_InitSet(s.copy, t);
    HRESULT hr = Envelope_CopySet(s.copy, &t->envelopes, t, 0, -1);
    // The spans hold the events' positions at the start of the drag, matching the copied points;
    // they are not collected again during updates.
    if (SUCCEEDED(hr)) hr = Envelope_CollectEventSpans(&s.spans, t, LONG(Prefs_Get()->envelopeFollowType), 0);
    for (LONG i = 0; SUCCEEDED(hr) && i < Envelope_GetCount(s.copy); ++i) {
        Envelope* e = Envelope_GetAt(s.copy, i);
        // One zeroed byte per point plus the spare room. The copy owns the block, and the track's
        // envelopes only borrow it during updates.
        e->marks = static_cast<BYTE*>(GlobalAlloc(GPTR, SIZE_T(Envelope_GetPointCount(e) + kMarkRoom)));
        if (!e->marks) hr = E_OUTOFMEMORY;
    }
    s.offset = 0;
    // Nothing in the track has changed yet, so there is nothing to restore. The call erases the
    // map entry, so s must not be used after it.
    if (FAILED(hr)) Envelope_EndTrackEdit(t, FALSE);
    return hr;
}

HRESULT Envelope_UpdateTrackEdit(tKWTRACK* t, LONGLONG offset) {
    auto it = FollowStates().find(t);
    if (it == FollowStates().end() || !it->second.copy) return 1;
    FollowState& s = it->second;
    if (Envelope_GetCount(s.copy) == 0) return S_OK;
    ForgetMarks(t);
    // Starting from the copy each time keeps offsets from adding up: updates of 100 and then 150
    // leave the points moved by 150, not 250.
    HRESULT hr = RestoreFromCopy(t, s.copy);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < Envelope_GetCount(s.copy); ++i) {
        const Envelope* c = Envelope_GetAt(s.copy, i);
        if (Envelope* e = Envelope_Find(&t->envelopes, c->id)) e->marks = c->marks;
    }
    Envelope_MovePointsWithEvents(&t->envelopes, offset, s.spans, -1);
    // Recorded only after success, so a track whose restore failed is tried again even when the
    // offset stays the same.
    s.offset = offset;
    return S_OK;
}

void Envelope_EndTrackEdit(tKWTRACK* t, BOOL restore) {
    auto it = FollowStates().find(t);
    if (it == FollowStates().end()) return;
    FollowState& s = it->second;
    // Must come before FreeCopy, or the track's envelopes would keep pointers to freed marks.
    ForgetMarks(t);
    if (restore && s.copy && Envelope_GetCount(s.copy) > 0) RestoreFromCopy(t, s.copy);
    FreeCopy(s.copy);
    if (s.spans) KwList_Destroy(s.spans);
    FollowStates().erase(it);
}

HRESULT Envelope_AllocMoveTable(tKWPROJECT* p, EnvelopeMoveTable** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const LONG n = p ? Project_GetTrackCount(p) : 0;
    if (n <= 0) return S_OK;
    // The structure already contains one entry, so only n - 1 are added: three tracks need room
    // for two more. The zeroed memory leaves each track pointer null, which marks an entry as
    // unused.
    auto* table = static_cast<EnvelopeMoveTable*>(
        GlobalAlloc(GPTR, sizeof(EnvelopeMoveTable) + SIZE_T(n - 1) * sizeof(EnvelopeMoveEntry)));
    if (!table) return E_OUTOFMEMORY;
    table->count = n;
    *out = table;
    return S_OK;
}

HRESULT Envelope_SetMoveTableEntry(tKWPROJECT*, EnvelopeMoveTable* table, tKWTRACK* track, LONG source,
                                   LONG destination, LONGLONG offset) {
    if (!table) return 1;
    // The index comes from the caller's drag: one outside the table would write past it.
    if (source < 0 || source >= table->count) return E_INVALIDARG;
    // Only a move to another track sets the delta, whose sign later decides the order in which the
    // table is applied.
    if (source != destination) table->trackDelta = destination - source;
    EnvelopeMoveEntry& e = table->entries[source];
    // Staying never overwrites a destination already set. Entries 2 to 3 and 2 to 2, in either
    // order, end with destination 3 and stays set.
    if (!(e.track && source == destination)) e.destination = destination;
    e.track = track;
    e.offset = offset;
    if (source == destination) e.stays |= 1;
    return S_OK;
}

// Takes over the table: it is freed on success, failure and cancel alike, so the caller must not
// use it afterwards.
HRESULT Envelope_ApplyMoveTable(tKWPROJECT* p, EnvelopeMoveTable* table, BOOL cancelled) {
    if (!table) return S_OK;
    HRESULT hr = S_OK;
    if (!cancelled && p) {
        ProjectWriteLock lock(p);
        const LONG followType = LONG(Prefs_Get()->envelopeFollowType);
        tKWLIST* spans = nullptr;
        // A track must hand on its own points before it receives others. With moves 0 to 1 and 1
        // to 2, track 1 goes first; the other way round, points arriving from track 0 could be
        // carried on to track 2.
        const bool backwards = table->trackDelta >= 0;
        for (LONG k = 0; k < table->count && SUCCEEDED(hr); ++k) {
            const LONG i = backwards ? table->count - 1 - k : k;
            EnvelopeMoveEntry& e = table->entries[i];
            if (!e.track) continue;
            if (e.destination == i) {
                hr = Envelope_CollectEventSpans(&spans, e.track, followType, 0);
                if (SUCCEEDED(hr)) Envelope_MovePointsWithEvents(&e.track->envelopes, e.offset, spans, -1);
                continue;
            }
            tKWTRACK* to = Project_GetTrack(p, e.destination);
            if (!to) {
                hr = E_UNEXPECTED;
                break;
            }
            hr = Envelope_CollectEventSpans(&spans, e.track, followType, 1);
            if (SUCCEEDED(hr))
                hr = Envelope_MovePointsToTrack(&e.track->envelopes, &to->envelopes, to, e.offset, spans, -1);
            if (SUCCEEDED(hr) && e.stays) {
                hr = Envelope_CollectEventSpans(&spans, e.track, followType, 2);
                if (SUCCEEDED(hr)) Envelope_MovePointsWithEvents(&e.track->envelopes, e.offset, spans, -1);
            }
        }
        if (spans) KwList_Destroy(spans);
    }
    GlobalFree(table);
    return hr;
}

void TvEdit_BeginEnvelopeFollow(TrackViewWnd* view, tKWLIST* events) {
    tKWPROJECT* p = FollowProject(view);
    if (!p || !FollowOn() || !events) return;
    for (LONG i = 0; i < events->nItems; ++i) {
        auto* e = static_cast<tKWEVENT*>(KwList_Word(events, i));
        tKWTRACK* t = e ? e->track : nullptr;
        // Several dragged events can share a track. The first one starts the edit and the rest are
        // skipped, so the undo state is saved once and the copy is not taken again.
        if (!t || FollowStates().count(t)) continue;
        // Saved before the edit begins, so undo gets the envelopes as they were before the drag.
        Undo_SaveTrack(p, t, KWUNDO_TRACKENVELOPES, FALSE);
        Envelope_BeginTrackEdit(t);
    }
}

void TvEdit_UpdateEnvelopeFollow(TrackViewWnd* view, LONGLONG offset) {
    tKWPROJECT* p = FollowProject(view);
    if (!p || FollowStates().empty()) return;
    ProjectWriteLock lock(p);
    // The update only looks entries up and neither adds nor erases any, so looping over the map
    // here is sound. A new state has offset 0, so an update with 0 does no work.
    for (auto& [track, state] : FollowStates())
        if (state.offset != offset) Envelope_UpdateTrackEdit(track, offset);
}

void TvEdit_EndEnvelopeFollow(TrackViewWnd*, int cancel) {
    // The tracks are listed first because ending an edit erases its map entry, which would break a
    // loop over the map itself.
    std::vector<tKWTRACK*> tracks;
    for (auto& entry : FollowStates()) tracks.push_back(entry.first);
    for (tKWTRACK* t : tracks) Envelope_EndTrackEdit(t, cancel ? TRUE : FALSE);
}
