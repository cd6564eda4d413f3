// The time-range and event edits of the track view: delete (a range, with or without ripple,
// or the selected events), trim to the selection, split, insert time, join, cross-fade
// overlapping events of two tracks, and fit the project to a length by scaling its tempo map.
// They act on the selected events when there are any, else on every track's events inside the
// time selection. UI thread; one undo transaction per command, the model changed under its
// write lock.
#include <algorithm>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/envedit.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwlist.h"
#include "platform/window.h"

namespace {

// Track flag bit that picks the tracks the touched-track helpers work on. They skip a track
// without it, so TvEdit_MarkTracksOfEvents has to run before them.
constexpr DWORD kRangeTouched = 0x40000;
constexpr LONG kActFitToTime = 21, kActDeleteEvent = 51, kActSplitEvent = 56, kActSplitEvents = 57;
constexpr LONG kActInsertSilence = 58, kActTrimEvent = 59, kActTrimEvents = 60, kActJoinEvents = 61;
constexpr LONG kActFadeEvents = 62;
constexpr UINT kRangeOperation = 8;
// Shortest project, in ticks, that TvEdit_FitToTime accepts; a shorter one returns before the
// dialog opens.
constexpr LONGLONG kRangeSixteenth = 6144;
constexpr LONG kBusSaveWithEnvelopes = 31;  // a bus with its envelopes

// The view's own project wins and the current one is the fallback. The commands test the result
// for null before they open an undo step.
tKWPROJECT* RangeProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// A null list counts as empty, so a loop over it doesn't run. Loops that delete call this again on
// each pass, because the list shrinks under them.
LONG RangeCount(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

// No range check here: the caller keeps i below RangeCount.
tKWEVENT* RangeSelected(TrackViewWnd* view, LONG i) {
    return static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, i));
}

// Decides whether envelopes follow the edit. Deleting and inserting time ask it before they touch
// track or bus envelopes.
bool RangeEnvFollow() {
    return Prefs_Get()->setting10222 != 0;
}

// Takes the first entry equal to e out of the list; a null list, or one without e, stays as it is.
// Callers do this before Event_Delete, so the selection list never keeps a pointer to an event
// that is gone.
void RangeRemoveEvent(tKWLIST* list, tKWEVENT* e) {
    for (LONG i = 0; list && i < list->nItems; ++i)
        if (KwList_Word(list, i) == e) {
            KwList_DeleteList(list, i, 1, FALSE);
            return;
        }
}

void RangeRefresh(TrackViewWnd* view) {
    TrackView_MarkDirty(view);
    TrackView_Invalidate(view, 0);
    UiDirty_Or(0x4);
}

// The envelopes of the bus rows over the range cleared, or with shift removed and the later
// points moved back (delta < 0) or on (delta > 0 inserts at start).
// Each bus is recorded in the open undo step before its envelopes change.
bool EditBusEnvelopes(tKWPROJECT* p, LONGLONG start, LONGLONG length, int shift) {
    bool changed = false;
    tKWLIST* buses = ProjMixer_GetBusList(p);
    for (LONG i = 0; i < RangeCount(buses); ++i) {
        IKWMixerIn* bus = ProjMixer_GetBusAt(p, i);
        EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
        // A bus without envelope points is neither recorded in the undo step nor counted as a
        // change.
        if (!set || Envelope_GetCount(set) == 0) continue;
        Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kBusSaveWithEnvelopes);
        TvEdit_EnvelopeClearRange(p, set, start, length, -1, shift);
        changed = true;
    }
    return changed;
}

// Later bus envelope points move on by n from p0 (an insert of time), recorded first.
bool ShiftBusEnvelopes(tKWPROJECT* p, LONGLONG p0, LONGLONG n) {
    bool changed = false;
    tKWLIST* buses = ProjMixer_GetBusList(p);
    for (LONG i = 0; i < RangeCount(buses); ++i) {
        IKWMixerIn* bus = ProjMixer_GetBusAt(p, i);
        EnvelopeSet* set = bus ? ProjMixer_GetBusEnvelopes(bus) : nullptr;
        if (!set || Envelope_GetCount(set) == 0) continue;
        Undo_SaveBus(p, bus->GetKind(), bus->GetNumber(), kBusSaveWithEnvelopes);
        Envelope_ShiftPointsAfter(set, p0, n, -1);
        changed = true;
    }
    return changed;
}

// Deletes E inside [start, end], or cuts what of it lies inside; true when E went.
bool CutEventToRange(tKWPROJECT* p, tKWEVENT* e, LONGLONG start, LONGLONG end, tKWEVENT** right) {
    const LONGLONG s = e->start, f = Event_GetEndTicks(e);
    // An event that fills the range exactly counts as inside and is deleted whole.
    if (s >= start && f <= end) {
        Event_Delete(p, e, FALSE, TRUE);
        return true;
    }
    // An event reaching past both ends is split at the end first, so that its tail survives as an
    // event of its own. With a range of 100 to 200 and an event of 50 to 300, the split gives 50
    // to 200 and 200 to 300, and the end trim then leaves 50 to 100.
    if (s < start && f > end) Event_Split(p, e, end, 0, FALSE, right);
    Event_TrimEndTo(p, e, start);
    Event_TrimStartTo(p, e, end);
    return false;
}

}  // namespace

// Picks one of three deletes: the selected tracks, the time selection when it has a length, or the
// selected events. A time selection wins over selected events, which are then cut to it rather
// than removed whole.
void TvEdit_Delete(TrackViewWnd* view, int wholeTracks) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return;
    if (wholeTracks) {
        TvEdit_DeleteSelectedTracks(view);
    } else {
        LONGLONG start = 0, length = 0;
        TrackView_GetSelection(view, &start, &length);
        const bool ripple = Prefs_Get()->setting10019 != 0;
        if (length != 0) {
            // Markers ripple only when events do and no event is selected, because a ripple
            // limited to the tracks of selected events must not move markers shared by the whole
            // project.
            const int markers = TvEdit_CountSelectedEvents(view) == 0 && ripple ? Prefs_Get()->rippleMarkers : 0;
            TvEdit_DeleteTimeRange(view, start, length, ripple ? 1 : 0, markers, kActDeleteEvent);
        } else if (TvEdit_CountSelectedEvents(view) > 0) {
            // The step is opened here because TvEdit_DeleteSelectedEvents records into an open one
            // and starts none itself.
            Undo_Begin(p, kActDeleteEvent, nullptr);
            TvEdit_DeleteSelectedEvents(view);
            Undo_SetChanged(p);
            Undo_End(p, FALSE);
        } else {
            return;
        }
    }
    TvEdit_ClearEventSelection(view);
    TvEdit_RebuildSelectedEvents(view);
}

// With selected events it cuts only those, on their own tracks; without any it cuts every track,
// plus the bus envelopes and markers. A length of zero or less returns before the undo step opens,
// so Undo_Begin and Undo_End stay paired.
void TvEdit_DeleteTimeRange(TrackViewWnd* view, LONGLONG start, LONGLONG length, int ripple, int rippleMarkers,
                            LONG undoAction) {
    tKWPROJECT* p = RangeProject(view);
    if (!p || length <= 0) return;
    const LONGLONG end = start + length;
    if (TvEdit_CountSelectedEvents(view) > 0) {
        Undo_Begin(p, undoAction, nullptr);
        // Marking comes first because the save works on the marked tracks, and the save must come
        // before the first change for undo to restore the old events.
        TvEdit_MarkTracksOfEvents(view, view->selectedEvents);
        TvEdit_SaveTouchedTracks(view);
        TvEdit_CommitSelectedOverlaps(view);
        Project_Lock(p, 1);
        for (LONG i = 0; i < RangeCount(view->selectedEvents); ++i) {
            tKWEVENT* e = RangeSelected(view, i);
            // Events that merely touch the range are left alone: for 100 to 200, one ending at 100
            // or starting at 200 is skipped.
            if (!(Event_GetEndTicks(e) > start && e->start < end)) continue;
            tKWEVENT* right = nullptr;
            if (e->start >= start && Event_GetEndTicks(e) <= end) {
                // The entry leaves the list while the event still exists. The next entry then
                // moves into slot i, so i steps back to avoid passing over it.
                RangeRemoveEvent(view->selectedEvents, e);
                Event_Delete(p, e, FALSE, FALSE);
                --i;
                continue;
            }
            if (e->start < start && Event_GetEndTicks(e) > end) {
                // The tail past the range becomes the new event; e keeps the front part, which the
                // end trim below shortens to the range start.
                Event_Split(p, e, end, 0, FALSE, &right);
                if (right) right->flags |= KWEVENT_FLAG_SELECTED;
            } else {
                Event_TrimStartTo(p, e, end);
            }
            Event_TrimEndTo(p, e, start);
        }
        if (RangeEnvFollow()) TvEdit_ClearTouchedEnvelopes(view, start, length, 1, ripple);
        // Start trims move events, so the tracks are put back in order before
        // TvEdit_ShiftTouchedTracks looks up the first event to move by its position.
        TvEdit_SortTouchedTracks(view);
        Project_UpdateLength(p, TRUE);
        Project_Unlock(p, 1);
        // Closes the gap on the marked tracks only. The later events of other tracks keep their
        // place.
        if (ripple) TvEdit_ShiftTouchedTracks(view, start, -length);
        TvEdit_ClearEventSelection(view);
        TvEdit_RebuildSelectedEvents(view);
        Undo_SetChanged(p);
    } else {
        Project_Lock(p, 1);
        Undo_Begin(p, undoAction, nullptr);
        bool changed = false;
        for (LONG ti = 0; ti < Project_GetTrackCount(p); ++ti) {
            tKWTRACK* t = Project_GetTrack(p, ti);
            bool saved = false, trimmed = false;
            for (LONG from = 0;;) {
                // Searches again after each cut, since a delete or split changes the event list. A
                // negative index ends the loop.
                const LONG at = Track_FindEventInRange(p, t, from, start, length, nullptr);
                tKWEVENT* e = at >= 0 ? Track_GetEvent(t, at) : nullptr;
                if (!e) break;
                // The track is recorded once, just before its first change, so tracks with nothing
                // in the range add nothing to the undo step here.
                if (!saved) Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
                saved = changed = true;
                if (CutEventToRange(p, e, start, end, nullptr)) {
                    // After a delete the next event has taken this index, so the search resumes at
                    // the same place. After a cut it moves one on, so that the remaining piece
                    // isn't handled twice.
                    from = at;
                } else {
                    trimmed = true;
                    from = at + 1;
                }
            }
            if (trimmed) Track_SortEvents(t);
            if (ripple) {
                // Looked up only after the cuts and the sort, so that it finds the first event
                // left behind the range. For a range of 100 to 200, an event at 250 moves to 150
                // and a tail cut to start at 200 lands at 100.
                const LONG first = Track_FindEventIndexAt(t, start);
                if (first >= 0 && first < Track_GetEventCount(t)) {
                    // A track with later events but none inside the range hasn't been recorded
                    // yet, and the shift is its first change.
                    if (!saved) Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
                    Track_ShiftEvents(p, t, first, -length);
                    changed = true;
                }
            }
            // Runs for tracks without events in the range too, since their envelopes cover the
            // same time and must stay aligned with the rest of the project.
            if (RangeEnvFollow() && Envelope_GetCount(&t->envelopes) > 0) {
                Undo_SaveTrack(p, t, KWUNDO_TRACKENVELOPES, FALSE);
                TvEdit_EnvelopeClearRange(p, &t->envelopes, start, length, -1, ripple);
                changed = true;
            }
        }
        // Buses belong to no single track, so their envelopes are edited only in this branch,
        // where the whole project is cut.
        if (RangeEnvFollow() && EditBusEnvelopes(p, start, length, ripple)) changed = true;
        // The markers in the range go and later ones move back, inside this step.
        if (rippleMarkers) MarkerBar_ShiftMarkers(view, start, length, 0, 1);
        Project_UpdateLength(p, TRUE);
        Project_Unlock(p, 1);
        if (changed) Undo_SetChanged(p);
    }
    // Ends the step opened in either branch, after the write lock has been released.
    Undo_End(p, FALSE);
    RangeRefresh(view);
}

// Needs an undo step opened by the caller, as TvEdit_Delete does. With no selected events it
// changes nothing.
void TvEdit_DeleteSelectedEvents(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p || TvEdit_CountSelectedEvents(view) == 0) return;
    TvEdit_MarkTracksOfEvents(view, view->selectedEvents);
    TvEdit_SaveTouchedTracks(view);
    // Must run before the events are deleted: the spans to clear are taken from the selected
    // events still on their tracks.
    if (RangeEnvFollow()) TvEdit_ClearTouchedEnvelopes(view, 0, KWCLIP_ALL_TIME, 0, 0);
    Project_DeleteItems(p, view->selectedEvents);
    // Empties the list, whose entries still point at the events just deleted.
    KwList_DeleteList(view->selectedEvents, 0, -1, FALSE);
    RangeRefresh(view);
}

// With wholeRange the full range is cleared on each marked track; otherwise only the parts of it
// covered by selected events. The shift argument counts only with wholeRange, as the spans are
// cleared without moving later points. The first failure ends the walk, leaving earlier tracks
// changed, and the result stays 1 when no marked track has envelope points.
HRESULT TvEdit_ClearTouchedEnvelopes(TrackViewWnd* view, LONGLONG start, LONGLONG length, int wholeRange, int shift) {
    tKWPROJECT* p = RangeProject(view);
    HRESULT result = 1;
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!(t->flags & kRangeTouched) || Envelope_GetCount(&t->envelopes) == 0) continue;
        Undo_SaveTrack(p, t, KWUNDO_TRACKENVELOPES, FALSE);
        if (wholeRange) {
            result = TvEdit_EnvelopeClearRange(p, &t->envelopes, start, length, -1, shift);
            if (FAILED(result)) return result;
            continue;
        }
        for (const TvSpan& span : TvEdit_SelectedEventSpans(t, start, length)) {
            result = TvEdit_EnvelopeClearRange(p, &t->envelopes, span.start, span.length, -1, 0);
            if (FAILED(result)) return result;
        }
    }
    return result;
}

// Returns 1, a success code, when there is nothing to clear. It takes the write lock itself, also
// when called from TvEdit_DeleteTimeRange, which already holds it, so the lock has to nest.
HRESULT TvEdit_EnvelopeClearRange(tKWPROJECT* project, EnvelopeSet* set, LONGLONG start, LONGLONG length, LONG id,
                                  int shift) {
    if (!set || Envelope_GetCount(set) == 0) return 1;
    ProjectWriteLock lock(project);
    // With shift there is no separate clear, just one move by -length from start: with start 100
    // and length 50, a point at 180 goes to 130. Without it, later points stay where they are.
    return shift ? Envelope_ShiftPointsAfter(set, start, -length, id) : Envelope_ClearPointsInTime(set, start, length, id);
}

// Moves events only. The caller must have marked the tracks, saved them for undo and sorted them;
// a negative delta closes a gap and a positive one opens it.
void TvEdit_ShiftTouchedTracks(TrackViewWnd* view, LONGLONG position, LONGLONG delta) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!(t->flags & kRangeTouched)) continue;
        const LONG first = Track_FindEventIndexAt(t, position);
        // The lookup may give a negative index or one past the last event; either way the track
        // has nothing to move.
        if (first >= 0 && first < Track_GetEventCount(t)) Track_ShiftEvents(p, t, first, delta);
    }
}

void TvEdit_SortTouchedTracks(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return;
    ProjectWriteLock lock(p);
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i)
        if (Project_GetTrack(p, i)->flags & kRangeTouched) Track_SortEvents(Project_GetTrack(p, i));
}

// Works on the track's own project rather than a view's. It takes no lock, records no undo and
// doesn't sort afterwards, so those are the caller's part.
void TvEdit_ClearTrackRange(tKWTRACK* track, LONGLONG start, LONGLONG length) {
    tKWPROJECT* p = track ? track->project : nullptr;
    if (!p) return;
    for (LONG from = 0;;) {
        const LONG at = Track_FindEventInRange(p, track, from, start, length, nullptr);
        tKWEVENT* e = at >= 0 ? Track_GetEvent(track, at) : nullptr;
        if (!e) break;
        from = CutEventToRange(p, e, start, start + length, nullptr) ? at : at + 1;
    }
}

// Does two jobs. With insert it opens n ticks at p0, splitting the events that cross p0 and moving
// later ones on; without insert and with n 0 it just splits at p0. A trackMask of 0 takes all
// tracks. The caller opens the undo step and uses the returned number to decide whether the
// project changed.
LONG TvEdit_InsertTime(TrackViewWnd* view, DWORD trackMask, LONGLONG p0, LONGLONG n, int insert, int rippleMarkers) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return 0;
    LONG changes = 0;
    HRESULT failure = S_OK;
    {
        ProjectWriteLock lock(p);
        for (LONG ti = 0; ti < Project_GetTrackCount(p) && SUCCEEDED(failure); ++ti) {
            tKWTRACK* t = Project_GetTrack(p, ti);
            if (trackMask && !(t->flags & trackMask)) continue;
            if (insert && RangeEnvFollow() && Envelope_GetCount(&t->envelopes) > 0) {
                Undo_SaveTrack(p, t, KWUNDO_TRACKENVELOPES, FALSE);
                Envelope_ShiftPointsAfter(&t->envelopes, p0, n, -1);
            }
            // The events around the point: those starting exactly at its end, or ending
            // exactly at it, are not.
            LONG found = 0, first = -1;
            // Gathered first and split afterwards, because a split adds an event to the list being
            // searched.
            std::vector<tKWEVENT*> crossing;
            for (LONG from = 0;;) {
                // A plain split passes n 0, so the search is widened to one tick to have a range
                // to look in. With p0 at 100 it covers 100 to 101 and finds an event of 50 to 150.
                const LONG at = Track_FindEventInRange(p, t, from, p0, std::max<LONGLONG>(n, 1), nullptr);
                tKWEVENT* e = at >= 0 ? Track_GetEvent(t, at) : nullptr;
                if (!e) break;
                from = at + 1;
                if (e->start == p0 + n || Event_GetEndTicks(e) == p0) continue;
                if (first < 0) first = at;
                ++found;
                // Only events with p0 strictly inside are split. One that starts at p0 or later is
                // counted as found, but is moved whole.
                if (e->start < p0 && p0 < Event_GetEndTicks(e)) crossing.push_back(e);
            }
            // Nothing lies around the point, so no split is needed. With insert the events from p0
            // on move as they are; without it the track is left unrecorded.
            if (found == 0) {
                if (insert) {
                    const LONG from = Track_FindEventIndexAt(t, p0);
                    if (from >= 0 && from < Track_GetEventCount(t)) {
                        Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
                        Track_ShiftEvents(p, t, from, n);
                        ++changes;
                    }
                }
                continue;
            }
            Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
            bool shifted = false;
            for (auto it = crossing.rbegin(); it != crossing.rend(); ++it) {
                // The shift flag is passed for the first split on a track only, or later events
                // would move once for each crossing event: with two crossing and n 500, they would
                // end up 1000 on instead of 500.
                const HRESULT hr = Event_Split(p, *it, p0, n, insert && !shifted ? TRUE : FALSE, nullptr);
                if (FAILED(hr)) {
                    failure = hr;
                    break;
                }
                shifted = true;
                ++changes;
            }
            // With no split to carry the shift, the events are moved here. The index in first
            // still holds, since nothing was added to the track after the search.
            if (crossing.empty() && insert && n != 0) {
                Track_ShiftEvents(p, t, first, n);
                ++changes;
            }
        }
        if (insert && RangeEnvFollow() && ShiftBusEnvelopes(p, p0, n)) ++changes;
        if (rippleMarkers && n > 0) {
            MarkerBar_ShiftMarkers(view, p0, n, 1, 1);
            ++changes;
        }
    }
    // Shown after the write lock's scope has closed, so the project isn't locked while the message
    // waits for the user.
    if (FAILED(failure)) KwErrorHandler_MsgBox(nullptr, 0x30, kRangeOperation, failure, nullptr, 0);
    return changes;
}

// Cuts the selected events at both ends of the range, or once at start when length is 0. The
// caller opens the undo step.
LONG TvEdit_SplitSelectedEvents(TrackViewWnd* view, LONGLONG start, LONGLONG length) {
    tKWPROJECT* p = RangeProject(view);
    if (!p || TvEdit_CountSelectedEvents(view) == 0) return 0;
    TvEdit_CommitSelectedOverlaps(view);
    LONG count = 0;
    HRESULT failure = S_OK;
    {
        ProjectWriteLock lock(p);
        // The count is read once, so the loop covers just the events selected at the start and not
        // any pieces made on the way.
        const LONG n = RangeCount(view->selectedEvents);
        for (LONG i = 0; i < n && SUCCEEDED(failure); ++i) {
            tKWEVENT* e = RangeSelected(view, i);
            if (!(Event_GetEndTicks(e) > start && e->start < start + std::max<LONGLONG>(length, 1))) continue;
            Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
            ++count;
            tKWEVENT* right = nullptr;
            // The overlap test above has passed, so a start before the range means the cut point
            // lies strictly inside the event. Otherwise there is no first cut and right stays
            // null.
            HRESULT hr = e->start < start ? Event_Split(p, e, start, 0, FALSE, &right) : S_OK;
            if (FAILED(hr)) {
                failure = hr;
                break;
            }
            if (right) {
                right->flags |= KWEVENT_FLAG_SELECTED;
                e->flags &= ~KWEVENT_FLAG_SELECTED;
            }
            // The piece that begins inside the range, which the second cut works on. An event of 0
            // to 400 with start 100 and length 200 is first cut into 0 to 100 and 100 to 400; the
            // latter is then cut at 300. The selected flag stays with 100 to 300.
            tKWEVENT* middle = right ? right : e;
            if (length > 0 && Event_GetEndTicks(middle) > start + length) {
                tKWEVENT* after = nullptr;
                hr = Event_Split(p, middle, start + length, 0, FALSE, &after);
                if (FAILED(hr)) {
                    failure = hr;
                    break;
                }
                if (after) after->flags &= ~KWEVENT_FLAG_SELECTED;
                middle->flags |= KWEVENT_FLAG_SELECTED;
            }
        }
    }
    if (FAILED(failure)) KwErrorHandler_MsgBox(nullptr, 0x30, kRangeOperation, failure, nullptr, 0);
    TvEdit_ClearEventSelection(view);
    TvEdit_RebuildSelectedEvents(view);
    return count;
}

// Without selected events the cut goes through all tracks, with one TvEdit_InsertTime call for
// each edge of the time selection. A bare cursor position has only one edge.
void TvEdit_Split(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return;
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    Undo_Begin(p, TvEdit_CountSelectedEvents(view) == 1 ? kActSplitEvent : kActSplitEvents, nullptr);
    LONG n;
    if (TvEdit_CountSelectedEvents(view) == 0) {
        n = TvEdit_InsertTime(view, 0, start, 0, 0, 0);
        if (length > 0) n += TvEdit_InsertTime(view, 0, start + length, 0, 0, 0);
    } else {
        n = TvEdit_SplitSelectedEvents(view, start, length);
    }
    if (n > 0) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (n > 0) {
        TvEdit_RebuildSelectedEvents(view);
        RangeRefresh(view);
    }
}

// Time is inserted on all tracks, whether or not events are selected. The time selection merely
// supplies the position and the length first offered in the dialog.
void TvEdit_InsertSilence(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return;
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    // A dialog result other than 0, or a length that isn't positive, leaves before the undo step
    // opens.
    if (TvEdit_InsertTimeDlg(nullptr, view, &length) != 0 || length <= 0) return;
    Undo_Begin(p, kActInsertSilence, nullptr);
    const LONG n = TvEdit_InsertTime(view, 0, start, length, 1, Prefs_Get()->rippleMarkers);
    if (n > 0) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (n > 0) {
        TrackView_MarkDirty(view);
        TrackView_Invalidate(view, 0x7FFF);
        Project_SetChanged(p, KWCHG_LENGTH);
        UiDirty_Or(0x4);
    }
}

void TvEdit_Trim(TrackViewWnd* view) {
    LONGLONG start = 0, length = 0;
    TrackView_GetSelection(view, &start, &length);
    // Without a time selection there is nothing to trim to, so the command does nothing.
    if (length > 0)
        TvEdit_TrimToRange(view, start, start + length,
                           TvEdit_CountSelectedEvents(view) == 1 ? kActTrimEvent : kActTrimEvents);
}

// The reverse of a range delete: what lies between a and b stays and the rest goes, with no
// ripple. Selected events limit it to themselves; without any, every track is trimmed.
void TvEdit_TrimToRange(TrackViewWnd* view, LONGLONG a, LONGLONG b, LONG undoAction) {
    tKWPROJECT* p = RangeProject(view);
    if (!p) return;
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, MAKEINTRESOURCEA(32514)));
    if (TvEdit_CountSelectedEvents(view) > 0) {
        Undo_Begin(p, undoAction, nullptr);
        TvEdit_MarkTracksOfEvents(view, view->selectedEvents);
        TvEdit_SaveTouchedTracks(view);
        Project_Lock(p, 1);
        for (LONG i = 0; i < RangeCount(view->selectedEvents); ++i) {
            tKWEVENT* e = RangeSelected(view, i);
            // An event ending exactly at a or starting exactly at b has nothing inside and is
            // deleted.
            if (Event_GetEndTicks(e) <= a || e->start >= b) {
                RangeRemoveEvent(view->selectedEvents, e);
                Event_Delete(p, e, FALSE, FALSE);
                --i;
                continue;
            }
            // Both trims use fixed positions. With a 100 and b 200, an event of 50 to 300 becomes
            // 50 to 200 and then 100 to 200.
            Event_TrimEndTo(p, e, b);
            Event_TrimStartTo(p, e, a);
        }
        TvEdit_SortTouchedTracks(view);
        Project_UpdateLength(p, TRUE);
        Project_Unlock(p, 1);
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
        TvEdit_ClearEventSelection(view);
        TvEdit_RebuildSelectedEvents(view);
    } else {
        Project_Lock(p, 1);
        Undo_Begin(p, undoAction, nullptr);
        bool changed = false;
        for (LONG ti = 0; ti < Project_GetTrackCount(p); ++ti) {
            tKWTRACK* t = Project_GetTrack(p, ti);
            bool saved = false, trimmed = false;
            for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
                tKWEVENT* e = Track_GetEvent(t, j);
                const LONGLONG s = e->start, f = Event_GetEndTicks(e);
                // Events already inside need no change, and a track holding only such events isn't
                // recorded for undo.
                if (s >= a && f <= b) continue;
                if (!saved) Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
                saved = changed = true;
                if (f <= a || s >= b) {
                    Event_Delete(p, e, FALSE, TRUE);
                    // The delete moves the next event into this index, so j steps back for the
                    // loop to visit it.
                    --j;
                    continue;
                }
                Event_TrimEndTo(p, e, b);
                Event_TrimStartTo(p, e, a);
                trimmed = true;
            }
            // Left until the loop is done, because sorting earlier would reorder events under the
            // index j.
            if (trimmed) Track_SortEvents(t);
        }
        Project_UpdateLength(p, TRUE);
        Project_Unlock(p, 1);
        if (changed) Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
    SetCursor(previous);
    RangeRefresh(view);
}

// Stretches e to end and removes the later events on its track that start before it. The track
// must be sorted by start, since the walk stops at the first event at or past end. The caller
// opens the undo step.
int TvEdit_ExtendEventTo(TrackViewWnd* view, tKWEVENT* e, LONGLONG end) {
    tKWPROJECT* p = RangeProject(view);
    tKWTRACK* t = e->track;
    ProjectWriteLock lock(p);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    LONGLONG v = end;
    // There is no increment: each pass deletes the event at j, which brings the next one into its
    // place.
    for (LONG j = Event_GetIndex(e) + 1; j < Track_GetEventCount(t);) {
        tKWEVENT* r = Track_GetEvent(t, j);
        if (r->start >= end) break;
        // A swallowed event may reach past end, and its end is then kept. With e at 0 to 100, end
        // 200 and another event at 150 to 260, e becomes 0 to 260. The test above still compares
        // with 200, so an event starting at 250 stays.
        v = std::max(v, Event_GetEndTicks(r));
        RangeRemoveEvent(view->selectedEvents, r);
        Event_Delete(p, r, FALSE, TRUE);
    }
    Event_SetLength(e, v - e->start);
    t->flags |= KWTRACK_FLAG_REBUILD;
    Project_SetChanged(p, KWCHG_TIMELINE | KWCHG_EVENTPROPS | KWCHG_EVENTFLAGS | KWCHG_EVENTS);
    return 1;
}

void TvEdit_JoinEvents(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p || TvEdit_CountSelectedEvents(view) == 0) return;
    Undo_Begin(p, kActJoinEvents, nullptr);
    // The sort puts the events of a track next to each other, so the loop below can take each run
    // with the same track as one group.
    Event_SortByTrackAndStart(view->selectedEvents, TRUE);
    // The groups first: joining deletes events the list holds.
    struct Group {
        tKWEVENT* earliest;
        LONGLONG end;
    };
    std::vector<Group> groups;
    for (LONG i = 0; i < RangeCount(view->selectedEvents);) {
        tKWEVENT* first = RangeSelected(view, i);
        Group g{first, Event_GetEndTicks(first)};
        LONG j = i;
        for (; j < RangeCount(view->selectedEvents) && RangeSelected(view, j)->track == first->track; ++j) {
            tKWEVENT* e = RangeSelected(view, j);
            if (e->start <= g.earliest->start) g.earliest = e;
            g.end = std::max(g.end, Event_GetEndTicks(e));
        }
        groups.push_back(g);
        // Moves to the first event of the next track. The inner loop accepts at least the event it
        // began with, so j is past i and the loop ends.
        i = j;
    }
    bool joined = false;
    for (const Group& g : groups)
        if (Event_GetEndTicks(g.earliest) < g.end) {
            TvEdit_ExtendEventTo(view, g.earliest, g.end);
            joined = true;
        }
    if (joined) {
        Undo_SetChanged(p);
        TvEdit_ClearEventSelection(view);
        TvEdit_RebuildSelectedEvents(view);
        TrackView_Redraw(view, 1);
        UiDirty_Or(0x4);
    }
    Undo_End(p, FALSE);
}

// Pairs the selected events of the first two tracks in the sorted list and writes matching fades
// where they overlap. Events of a third track are ignored, and fewer than two selected events do
// nothing.
void TvEdit_FadeEvents(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p || TvEdit_CountSelectedEvents(view) < 2) return;
    Event_SortByTrackAndStart(view->selectedEvents, TRUE);
    Undo_Begin(p, kActFadeEvents, nullptr);
    std::vector<tKWEVENT*> a, b;
    for (LONG i = 0; i < RangeCount(view->selectedEvents); ++i) {
        tKWEVENT* e = RangeSelected(view, i);
        if (a.empty() || e->track == a.front()->track)
            a.push_back(e);
        else if (b.empty() || e->track == b.front()->track)
            b.push_back(e);
        else
            break;
    }
    bool changed = false;
    // Records the event before its fades change. An event that overlaps two others passes through
    // here twice.
    auto write = [&](tKWEVENT* e, const tKWFADEBLOCK& f) {
        Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
        Event_SetFades(e, &f);
        changed = true;
    };
    size_t i = 0, j = 0;
    // Walks both lists in start order and drops the event that ends first, as it can't meet later
    // events of the other list. Events that only touch aren't skipped; their overlap is 0.
    while (i < a.size() && j < b.size()) {
        tKWEVENT *x = a[i], *y = b[j];
        const LONGLONG xs = x->start, xe = Event_GetEndTicks(x), ys = y->start, ye = Event_GetEndTicks(y);
        if (xe < ys) {
            ++i;
            continue;
        }
        if (ye < xs) {
            ++j;
            continue;
        }
        // Read from the events anew on each pass, so a fade written for the previous pair is kept.
        // An event of 80 to 200 between 0 to 100 and 180 to 300 gets a fade-in of 20 first and a
        // fade-out of 20 next.
        tKWFADEBLOCK fx = x->fades, fy = y->fades;
        // The later event fades in over the overlap and the earlier one out; each keeps of
        // its other fade what still fits.
        auto fadeOver = [](tKWFADEBLOCK& early, LONGLONG es, LONGLONG ee, tKWFADEBLOCK& late, LONGLONG ls,
                           LONGLONG le) {
            // For an early event of 0 to 100 and a late one of 80 to 200 the overlap is 20. The
            // late fade-out is then capped at 100 and the early fade-in at 80, so the two fades of
            // an event never add up to more than its length.
            const LONGLONG o = ee - ls;
            late.fadeIn = o;
            late.fadeOut = std::min(late.fadeOut, le - ee);
            early.fadeOut = o;
            early.fadeIn = std::min(early.fadeIn, ls - es);
        };
        if (xs > ys) {
            // An event lying wholly within the other has no crossing point, so it is passed over
            // without fades. The mirrored test below does the same for y; it also handles equal
            // starts.
            if (xe <= ye) {
                ++i;
                continue;
            }
            fadeOver(fy, ys, ye, fx, xs, xe);
            ++j;
        } else {
            if (ye <= xe) {
                ++j;
                continue;
            }
            fadeOver(fx, xs, xe, fy, ys, ye);
            ++i;
        }
        write(x, fx);
        write(y, fy);
    }
    if (changed) {
        Undo_SetChanged(p);
        TvEdit_RebuildSelectedEvents(view);
        TrackView_Redraw(view, 1);
        UiDirty_Or(0x4);
    }
    Undo_End(p, FALSE);
}

// Runs as a complete command with its own undo step. A bad ratio is turned away before that step
// opens.
HRESULT TvEdit_ScaleTempoMap(TrackViewWnd* view, double ratio) {
    tKWPROJECT* p = RangeProject(view);
    // Written as a negated comparison so that a NaN is refused along with zero and negative
    // ratios.
    if (!p || !(ratio > 0.0)) return E_INVALIDARG;
    Undo_Begin(p, kActFitToTime, nullptr);
    Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOHEADER);
    Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOLIST);
    // The scale belongs to the step it is recorded in; the transport keeps its positions in
    // musical time across it.
    TransportUI_BeginTempoChange(view->cursor);
    HRESULT hr;
    {
        ProjectWriteLock lock(p);
        hr = TempoMap_ScaleTempo(&p->tempoMap, ratio);
        if (SUCCEEDED(hr)) Project_SetChanged(p, KWCHG_CURRENT);
    }
    // Reached on success and failure alike, so the tempo change begun above is always ended.
    TransportUI_EndTempoChange();
    Undo_SetChanged(p);
    // A failed scale ends the step with TRUE, where the other commands here pass FALSE.
    Undo_End(p, FAILED(hr) ? TRUE : FALSE);
    if (SUCCEEDED(hr)) {
        TrackList_RefreshTempoKeyTimeSig(view);
        TrackView_Redraw(view, 1);
    }
    return hr;
}

void TvEdit_FitToTime(TrackViewWnd* view) {
    tKWPROJECT* p = RangeProject(view);
    if (!p || p->lengthTicks < kRangeSixteenth) return;
    double ratio = 0.0;
    // A ratio of 0 means there is nothing to apply. The dialog works from the project's length in
    // time, while the minimum above is checked in ticks.
    if (TvEdit_FitToTimeDlg(view->hwnd, p->lengthTime, &ratio) != 0 || ratio == 0.0) return;
    TvEdit_ScaleTempoMap(view, ratio);
}
