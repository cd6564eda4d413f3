// Event drags in the track area, each begun, stepped for every mouse position and ended with a
// commit or a cancel inside one undo transaction: moving the selected events, dragging them as
// outlines that change the events only at the drop (with a copy and the right button's menu),
// an event's start or end edge (trimming, or with the media following), the event's window
// over fixed media, and sliding the media inside an event. A begin that finds nothing to drag
// leaves no transaction open. UI thread; one drag at a time, so its saved figures are
// module-wide.
#include <algorithm>
#include <new>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/envfollow.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvdragset.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/uilook.h"

// One event drag's record of what each dragged event was at the press. The view that runs the
// drag owns it: made when the drag begins, freed when it ends or is cancelled, or with the
// window.
struct ClipDragOrigins {
    // The event pointer is borrowed from the model. The figures are those at the press, and each
    // step works from them plus the whole delta, so rounding and snapping do not build up from one
    // step to the next.
    struct Origin {
        tKWEVENT* event;
        LONGLONG start;
        LONGLONG length;
        LONGLONG offset;
    };
    std::vector<Origin> items;
};

namespace {

// Set directly on the hit event's track by TvEdit_BeginEdgeDrag, on top of the tracks marked
// through the dragged list.
constexpr DWORD kDragTouched = 0x40000;

using DragOrigin = ClipDragOrigins::Origin;

// The view's origins, emptied for a new drag (null when there is no memory for them).
std::vector<DragOrigin>* StartOrigins(TrackViewWnd* view) {
    // A record left from an earlier drag is reused. Callers must treat null as a failed begin and
    // release whatever they have taken so far.
    if (!view->dragOrigins) view->dragOrigins = new (std::nothrow) ClipDragOrigins;
    if (!view->dragOrigins) return nullptr;
    view->dragOrigins->items.clear();
    return &view->dragOrigins->items;
}

// Deleting null does nothing, so this may be called with no drag running. Nulling the pointer is
// what makes HasOrigins and OriginOf report that there is no drag.
void EndOrigins(TrackViewWnd* view) {
    delete view->dragOrigins;
    view->dragOrigins = nullptr;
}

// The edge and slide steps take the first item without a further test, so they must check this
// first.
bool HasOrigins(const TrackViewWnd* view) {
    return view->dragOrigins && !view->dragOrigins->items.empty();
}

// A view without a project of its own works on the current one, which may be null too, so callers
// test the result.
tKWPROJECT* DragProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// A null list counts as empty, which lets the loops here run over a list that was never made.
LONG Count(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

tKWEVENT* At(tKWLIST* list, LONG i) {
    return static_cast<tKWEVENT*>(KwList_Word(list, i));
}

// A linear search. The result points into the vector, so it holds until the record is refilled or
// freed.
const DragOrigin* OriginOf(const TrackViewWnd* view, const tKWEVENT* e) {
    if (!view->dragOrigins) return nullptr;
    for (const DragOrigin& o : view->dragOrigins->items)
        if (o.event == e) return &o;
    return nullptr;
}

// Both ends are allowed values: with limits -480 and 200, a delta of 350 gives 200 and -500 gives
// -480.
LONGLONG ClampDelta(LONGLONG v, LONGLONG lo, LONGLONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The grabbed event: the hit one when it is dragged, else the first dragged.
tKWEVENT* Grabbed(TrackViewWnd* view) {
    // The hit event may have been left out of the dragged list, so it has to have a record before
    // the snapping can rely on it.
    if (view->hit.event && OriginOf(view, view->hit.event)) return view->hit.event;
    return HasOrigins(view) ? view->dragOrigins->items.front().event : nullptr;
}

// Records the events' starts, flags them as moving and narrows the delta's limits so that no
// event starts before 0 or ends after the far sentinel. False, with nothing flagged, when there
// is no memory for the record.
bool TakeOrigins(TrackViewWnd* view, tKWLIST* list, LONGLONG maxStart) {
    std::vector<DragOrigin>* origins = StartOrigins(view);
    if (!origins) return false;
    // The limits start wide and each event narrows them, so one delta suits the whole group.
    // Events starting at 480 and 960 give a lower limit of -480: the group stops when its earliest
    // event reaches 0.
    view->dragMin = KWDRAG_NOMIN;
    view->dragMax = maxStart;
    for (LONG i = 0; i < Count(list); ++i) {
        tKWEVENT* e = At(list, i);
        origins->push_back({e, e->start, Event_GetLengthTicks(e), e->mediaOffset});
        // The flag takes the event out of the neighbour searches in NextEventStart and
        // TvEdit_BeginEdgeDrag.
        e->flags |= KWEVENT_FLAG_MOVING;
        view->dragMin = std::max(view->dragMin, -e->start);
        view->dragMax = std::min(view->dragMax, KWDRAG_NOMAX - Event_GetEndTicks(e));
    }
    tKWEVENT* g = Grabbed(view);
    // How far into the grabbed event the press was, so that the event need not jump its start to
    // the mouse.
    view->dragGrabOffset = g ? view->pressTime - g->start : 0;
    view->dragOffset = 0;
    return true;
}

// With clearFlags the listed events are written to, so they must still exist. After a rollback the
// caller passes false and the list alone is destroyed, without looking at its events.
void DropDragged(TrackViewWnd* view, bool clearFlags) {
    if (clearFlags)
        TvEdit_ClearDraggedEvents(view, &view->draggedEvents);
    else if (view->draggedEvents)
        KwList_Destroy(view->draggedEvents);
    view->draggedEvents = nullptr;
    EndOrigins(view);
}

// After a rollback the model holds the saved events again: nothing may point at the old ones.
void ForgetEventPointers(TrackViewWnd* view) {
    // The hit's index goes with its pointer, and the selected events are gathered afresh instead
    // of being patched.
    view->hit.event = nullptr;
    view->hit.eventIndex = -1;
    TvEdit_RebuildSelectedEvents(view);
    TrackView_Invalidate(view, 0);
}

// The order matters. Undo_End comes first, because on a cancel it puts the saved events back and
// the dragged list may then name events that are gone. That is why DropDragged clears flags only
// after a commit, and why the view's remaining pointers are reset last, from the restored model.
void CloseDrag(TrackViewWnd* view, int cancel) {
    tKWPROJECT* p = DragProject(view);
    if (p) Undo_End(p, cancel ? TRUE : FALSE);
    DropDragged(view, !cancel);
    TvEdit_ClearTrackTouchedFlags(view);
    TrackView_FreeBackBuffer(view);
    if (p) Project_SetChanged(p, 0x1);
    if (cancel) ForgetEventPointers(view);
}

// The limit to the right: the start of the first later event in the track that is not being
// dragged and does not start before this one. Without such an event the far sentinel is returned,
// which leaves the drag open to that side.
LONGLONG NextEventStart(tKWTRACK* track, const tKWEVENT* event) {
    const LONG at = Event_GetIndex(event);
    for (LONG i = at + 1; i < Track_GetEventCount(track); ++i) {
        tKWEVENT* r = Track_GetEvent(track, i);
        if (!(r->flags & KWEVENT_FLAG_MOVING) && r->start >= event->start) return r->start;
    }
    return KWDRAG_NOMAX;
}

// The window drag counts as a start edge because its delta is measured and snapped at the event's
// start, although its end moves as well.
bool IsStartEdge(int kind) {
    return kind == KWDRAG_STARTEDGE || kind == KWDRAG_STARTEDGEALT || kind == KWDRAG_WINDOW;
}

}  // namespace

// The caller owns the returned list. Null means it could not be created, while an empty list means
// that no event qualified, so a begin has to check for both.
tKWLIST* TvEdit_CopyDraggableEvents(TrackViewWnd* view, tKWLIST* events) {
    tKWLIST* list = nullptr;
    if (FAILED(KwList_CreateExZ(&list, sizeof(void*), Count(events) > 0 ? Count(events) : 1, 16, 0, 0, 0, 0))) return nullptr;
    for (LONG i = 0; i < Count(events); ++i) {
        tKWEVENT* e = At(events, i);
        // Events without a track, or on a track flagged as removed, are left out, since the drag
        // goes on to use the track of each listed event.
        if (!e || !e->track || (e->track->flags & KWTRACK_FLAG_REMOVED)) continue;
        // The list holds pointer sized items, so the insert is given the address of a variable
        // that holds the pointer.
        void* word = e;
        KwList_InsertList(list, -1, &word, 1);
    }
    view->stateFlags |= KWTV_DRAGSETUP;
    return list;
}

// Writes to each listed event, so it must run while they are still alive. The caller's pointer is
// nulled, which makes a second call harmless.
void TvEdit_ClearDraggedEvents(TrackViewWnd*, tKWLIST** list) {
    if (!list || !*list) return;
    for (LONG i = 0; i < Count(*list); ++i) At(*list, i)->flags &= ~KWEVENT_FLAG_MOVING;
    KwList_Destroy(*list);
    *list = nullptr;
}

// --- Moving the selected events ---

int TvEdit_BeginMoveEvents(TrackViewWnd* view, tKWLIST* events) {
    // Everything that can fail is done before Undo_Begin, so a return of 0 leaves neither a
    // transaction nor flagged events behind.
    tKWPROJECT* p = DragProject(view);
    tKWLIST* list = p ? TvEdit_CopyDraggableEvents(view, events) : nullptr;
    if (!list || Count(list) == 0) {
        if (list) KwList_Destroy(list);
        return 0;
    }
    // A failed TakeOrigins has flagged nothing, so destroying the list is enough here.
    if (!TakeOrigins(view, list, KWDRAG_NOMAX - 1)) {
        KwList_Destroy(list);
        return 0;
    }
    view->draggedEvents = list;
    // A single event and a group are recorded as different actions; the group's id is the one
    // after KWACT_MOVE_EVENT.
    Undo_Begin(p, Count(list) == 1 ? KWACT_MOVE_EVENT : KWACT_MOVE_EVENT + 1, nullptr);
    // The tracks must be marked before the touched ones are saved, and saved before the first step
    // moves anything, or a cancel would have no earlier state to return to.
    TvEdit_MarkTracksOfEvents(view, list);
    TvEdit_SaveTouchedTracks(view);
    TvEdit_BeginEnvelopeFollow(view, list);
    return 1;
}

// The delta is the distance from the press, not from the last step. The value returned is the
// delta in effect, which snapping and the limits may have changed.
LONGLONG TvEdit_MoveEventsStep(TrackViewWnd* view, LONGLONG delta, int noSnap) {
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* g = Grabbed(view);
    if (!p || !g) return view->dragOffset;
    const LONGLONG origin = OriginOf(view, g)->start;
    // Only the grabbed event is snapped, and its corrected delta then applies to the whole group,
    // which keeps the spacing. If it began at 1000 and a delta of 230 snaps to 1200, the delta
    // becomes 200 and an event from 1500 goes to 1700.
    if (!noSnap) delta = Snap_SnapEventMove(view, g, origin + delta) - origin;
    // Clamping follows snapping, because a snap target may lie outside the limits.
    delta = ClampDelta(delta, view->dragMin, view->dragMax);
    if (delta == view->dragOffset) return delta;
    bool moved = false;
    for (const DragOrigin& o : view->dragOrigins->items) {
        const LONGLONG to = std::max<LONGLONG>(0, o.start + delta);
        // Compared with where the event is now, not where it began, so that dragging back to the
        // origin still moves it.
        if (to != o.event->start && Event_Move(p, o.event, to, nullptr) == S_OK) moved = true;
    }
    TvEdit_UpdateEnvelopeFollow(view, delta);
    if (moved) Undo_SetChanged(p);
    view->dragOffset = delta;
    TrackView_Invalidate(view, 0);
    return delta;
}

void TvEdit_EndMoveEvents(TrackViewWnd* view, int cancel) {
    TrackView_EndMouseFilter(view);
    // The envelopes are finished while the transaction is still open, so that their changes are
    // committed or rolled back together with the events.
    TvEdit_EndEnvelopeFollow(view, cancel);
    CloseDrag(view, cancel);
}

// --- Outline drags ---

int TvEdit_BeginOutlineDrag(TrackViewWnd* view, tKWLIST* events, int) {
    // No undo transaction is opened here: until the drop, the drag changes the events' moving
    // flags but not their positions.
    tKWPROJECT* p = DragProject(view);
    tKWLIST* list = p ? TvEdit_CopyDraggableEvents(view, events) : nullptr;
    if (!list || Count(list) == 0) {
        if (list) KwList_Destroy(list);
        return 0;
    }
    if (!TakeOrigins(view, list, KWDRAG_NOMAX)) {
        KwList_Destroy(list);
        return 0;
    }
    view->draggedEvents = list;
    view->dragSet = TvPaint_BuildDragSet(view, list);
    if (!view->dragSet) {
        // The events are unchanged and alive at this point, so their flags can be cleared through
        // the list.
        DropDragged(view, true);
        return 0;
    }
    TrackView_EnsureBackBuffer(view, 4);
    Project_SetChanged(p, 0x8);
    return 1;
}

// Returns 0 when the track map refuses the position under the mouse. The outlines then keep their
// last rectangles, and the caller must not take over the new delta.
int TvEdit_LayoutDragOutlines(TrackViewWnd* view, int y, LONGLONG delta) {
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* g = Grabbed(view);
    if (!p || !g || !view->dragSet) return 0;
    // Over a lane of the other kind nothing can land; below the last lane is allowed.
    const LONG under = TrackView_TrackIndexNearY(view, y);
    TvTrackMap* map = TvEdit_DragTrackMap();
    // The map is set up again from the project and the lane under the mouse on each call, so
    // nothing carries over from the last position. A nonzero result from setup is a refusal.
    map->ops->init(map, p, under);
    if (map->ops->setup(map, Project_GetTrackCount(p), under, g->track->kind, delta, Project_FindTrackIndex(p, g->track)))
        return 0;
    for (int i = 0; i < TvPaint_DragSetCount(view->dragSet); ++i) {
        tKWEVENT* e = TvPaint_DragSetEvent(view->dragSet, i);
        const TrackViewLane* lane = TrackView_GetLane(view, Project_FindTrackIndex(p, e->track));
        const DragOrigin* o = OriginOf(view, e);
        // An event without a visible lane or a record is skipped, and its outline stays as it was.
        if (!lane || !o) continue;
        // Both edges are converted from time separately, using the start and length at the press,
        // so the width follows the view's time scale.
        const RECT r = {TrackView_TimeToX(view, o->start + delta), lane->lane.top,
                        TrackView_TimeToX(view, o->start + o->length + delta), lane->lane.bottom};
        TvPaint_SetDragOutline(view->dragSet, i, &r);
    }
    return 1;
}

LONGLONG TvEdit_OutlineDragStep(TrackViewWnd* view, LONGLONG delta, int y, int noSnap) {
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* g = Grabbed(view);
    if (!p || !g) return view->dragOffset;
    const DragOrigin* o = OriginOf(view, g);
    // The length is passed along with the start, unlike in a move step, so the snap knows where
    // both edges would be.
    if (!noSnap) delta = Snap_SnapEventEdge(view, g, o->start + delta, o->length) - o->start;
    delta = ClampDelta(delta, view->dragMin, view->dragMax);
    const LONGLONG end = o->start + o->length + delta;
    // The view's extent grows to hold an end dragged past the project's length, and is not reduced
    // here when the drag turns back. An event from 960 with length 480 and a delta of 100 asks for
    // an extent of 1540.
    if (end > p->lengthTicks && end > view->extentEnd) {
        view->extentEnd = end;
        Project_SetChanged(p, KWCHG_LENGTH);
    }
    // This call must come while the outlines still hold their old rectangles, since the layout
    // below overwrites them.
    TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
    if (TvEdit_LayoutDragOutlines(view, y, delta)) {
        TvPaint_RedrawDragOutlines(view, view->dragSet, nullptr);
        // Taken over only for an accepted position, so a drop uses the last offset that was laid
        // out, even if the mouse has since moved to a refused one.
        view->dragOffset = delta;
        SetCursor(KwGetUICursor(15));
    } else {
        SetCursor(KwGetUICursor(0x7F88));
    }
    return view->dragOffset;
}

void TvEdit_EndOutlineDrag(TrackViewWnd* view, POINT point, int showMenu, int cancel) {
    // The drop can open a menu, and a second call that arrives while this one is still at work
    // must not drop or free things twice. The flag is cleared on the last line.
    if (view->viewFlags & KWTV_ENDINGOUTLINE) return;
    view->viewFlags |= KWTV_ENDINGOUTLINE;
    TrackView_EndMouseFilter(view);
    tKWPROJECT* p = DragProject(view);
    // The outlines go before the model changes under them.
    if (view->dragSet) TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
    // The list is taken out of the view before it is destroyed, and the moving flags are off
    // before the drop, so the move or copy sees ordinary events.
    tKWLIST* dragged = view->draggedEvents;
    view->draggedEvents = nullptr;
    TvEdit_ClearDraggedEvents(view, &dragged);
    // The list itself is gone; the events it named are kept for the drop below.
    std::vector<tKWEVENT*> events;
    // Copied before EndOrigins frees the record, because the drop needs the events after that.
    if (view->dragOrigins)
        for (const DragOrigin& o : view->dragOrigins->items) events.push_back(o.event);
    EndOrigins(view);
    if (!cancel && view->hit.event && p) {
        // The command for a drop without a menu; with the menu, the user's choice replaces it.
        int command = (view->stateFlags & KWTV_COPYDRAG) ? KWCMD_COPYHERE : KWCMD_MOVEHERE;
        if (showMenu) {
            // The hit is put back after the menu, so whatever happens to it while the menu is open
            // does not reach the drop.
            const TrackViewHit saved = view->hit;
            // Zero stands for no choice, so a dismissed or unavailable menu leaves the events
            // where they are.
            command = 0;
            const TrackViewMenuServices* menus = TrackView_GetMenuServices();
            if (menus && menus->loadPopup && menus->track) {
                POINT at = point;
                if (view->hwnd) ClientToScreen(view->hwnd, &at);
                if (HMENU menu = menus->loadPopup(KWTV_MENU_CONTEXT, 4))
                    command = static_cast<int>(menus->track(view->hwnd, menu, &at, 0));
            }
            view->hit = saved;
            if (command != KWCMD_MOVEHERE && command != KWCMD_COPYHERE) Project_SetChanged(p, 0x8);
        }
        tKWLIST* list = nullptr;
        if ((command == KWCMD_MOVEHERE || command == KWCMD_COPYHERE) &&
            SUCCEEDED(KwList_CreateExZ(&list, sizeof(void*), static_cast<LONG>(events.size()) + 1, 16, 0, 0, 0, 0))) {
            for (tKWEVENT* e : events) {
                // A copy takes just those dragged events that are still selected, while a move
                // takes the whole dragged group.
                if (command == KWCMD_COPYHERE && !(e->flags & KWEVENT_FLAG_SELECTED)) continue;
                void* word = e;
                KwList_InsertList(list, -1, &word, 1);
            }
            if (command == KWCMD_COPYHERE)
                TvEdit_CopyEventsByOffset(view, list, view->dragOffset, 0);
            else
                TvEdit_MoveEventsByOffset(view, list, view->dragOffset, 0);
            KwList_Destroy(list);
            TrackView_Invalidate(view, 0);
            TrackView_MarkDirty(view);
        }
    }
    // From here on the cleanup is shared by a drop, a cancel and a dismissed menu, so the view
    // leaves the drag state in each case.
    TvPaint_FreeDragSet(&view->dragSet);
    TvEdit_ClearTrackTouchedFlags(view);
    TrackView_FreeBackBuffer(view);
    if (p) Project_SetChanged(p, 0x1);
    view->stateFlags &= ~(KWTV_OUTLINEDRAG | KWTV_COPYDRAG);
    view->viewFlags &= ~KWTV_ENDINGOUTLINE;
}

// --- Edge drags ---

int TvEdit_BeginEdgeDrag(TrackViewWnd* view, int kind) {
    // Works out how far the edge may go in each direction, once, so that the steps need only
    // clamp. Limits come from the media, the event's own length and the neighbours in the track.
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* e = view->hit.event;
    tKWTRACK* t = view->hit.track;
    if (!p || !e || !t) return 0;
    TvEdit_MarkTracksOfEvents(view, view->draggedEvents);
    t->flags |= kDragTouched;
    // The whole media's offset starts at -1, so if the call below does not fill it in, the event
    // counts as unbounded by its media.
    LONGLONG o = 0, len = 0, wholeOffset = -1, whole = -1;
    Event_GetMediaOffsetAndLength(p, e, &o, &len, FALSE);
    Event_GetMediaOffsetAndLength(p, e, &wholeOffset, &whole, TRUE);
    const bool reversed = (e->flags & KWEVENT_FLAG_REVERSE) != 0;
    // The media left from the event's start onwards in playing direction. With an offset of 100 in
    // a length of 1000 that is 900, or 100 when reversed.
    const LONGLONG a = reversed ? o : std::max<LONGLONG>(0, len - o);
    const LONGLONG start = e->start, length = Event_GetLengthTicks(e), end = start + length;
    std::vector<DragOrigin>* origins = StartOrigins(view);
    if (!origins) {
        TvEdit_ClearTrackTouchedFlags(view);
        return 0;
    }
    origins->assign(1, DragOrigin{e, start, length, e->mediaOffset});
    // For these events the media sets no limit, so only the length and the neighbours hold the
    // edge.
    const bool unbounded = Event_IsTickBased(e) || o < 0 || wholeOffset < 0;
    const LONGLONG n = NextEventStart(t, e);
    LONGLONG lo, hi;
    if (IsStartEdge(kind)) {
        Undo_Begin(p, kind == KWDRAG_WINDOW ? KWACT_MOVE_EVENT : KWACT_SIZE_EVENT, nullptr);
        view->dragGrabOffset = view->pressTime - start;
        if (kind == KWDRAG_STARTEDGE) {
            // How much media lies before the start. With an offset of 100 and a whole of 1000 the
            // edge can go back 100, or 900 when reversed, where the earlier part lies at the other
            // end of the media.
            const LONGLONG lower = unbounded ? KWDRAG_NOMIN : reversed ? o - whole : -o;
            lo = std::max(lower, -start);
            // Stops one tick short of the end of the media, and one tick before the next event's
            // start.
            hi = std::min(unbounded ? length - 1 : a - 1, n - start - 1);
        } else if (kind == KWDRAG_STARTEDGEALT) {
            // The media follows this edge, so it sets no limit: the start may go back to 0 and
            // forward until one tick of length is left.
            lo = -start;
            hi = std::min(length - 1, n - start);
        } else {
            lo = std::max(unbounded ? KWDRAG_NOMIN : -o, -start);
            // The length is fixed here, so it is the event's end that must not pass the next
            // event's start.
            hi = std::min(unbounded ? KWDRAG_NOMAX : a - 1, n - end);
        }
        // The earlier events that end before this start hold it back.
        for (LONG i = Event_GetIndex(e) - 1; i >= 0; --i) {
            tKWEVENT* r = Track_GetEvent(t, i);
            const LONGLONG rEnd = Event_GetEndTicks(r);
            // Events that already overlap the start do not count, or they would force it to the
            // right at once. With a start of 1000, an earlier event ending at 900 allows a delta
            // down to -100.
            if (!(r->flags & KWEVENT_FLAG_MOVING) && rEnd <= start) lo = std::max(lo, rEnd - start);
        }
    } else {
        Undo_Begin(p, KWACT_SIZE_EVENT, nullptr);
        view->dragGrabOffset = view->pressTime - end;
        if (kind == KWDRAG_ENDEDGE) {
            // At least one tick of length remains.
            lo = 1 - length;
            // A reversed event plays towards the beginning of its media, so an offset of 800 with
            // a length of 500 leaves 300 to extend into.
            hi = !unbounded && reversed ? o - length : KWDRAG_NOMAX;
        } else {
            // The offset falls as this edge moves right, so with an offset of 300 the delta ends
            // at 300, where the offset reaches 0; moving left stops before the media left runs
            // out.
            lo = std::max(unbounded ? KWDRAG_NOMIN : 1 - a, 1 - length);
            hi = unbounded ? KWDRAG_NOMAX : o;
        }
        // A next event that already overlaps this one's end does not limit it.
        if (n >= end) hi = std::min(hi, n - end);
    }
    TvEdit_SaveTouchedTracks(view);
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    // The range is widened to include 0, so the position at the press stays valid even where an
    // overlap gave limits on one side of it.
    view->dragMax = std::max<LONGLONG>(hi, 0);
    view->dragMin = std::min<LONGLONG>(lo, 0);
    view->dragOffset = 0;
    if (view->dragMin == 0 && view->dragMax == 0) {
        // No room to move: no transaction stays open.
        Undo_End(p, TRUE);
        EndOrigins(view);
        TvEdit_ClearTrackTouchedFlags(view);
        return 0;
    }
    return 1;
}

// Like the move step, this takes the delta from the press and returns the one in effect.
// TvEdit_BeginEdgeDrag must have succeeded with the same kind, since the limits belong to it.
LONGLONG TvEdit_EdgeDragStep(TrackViewWnd* view, int kind, LONGLONG delta, int noSnap) {
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* e = view->hit.event;
    if (!p || !e || !HasOrigins(view)) return view->dragOffset;
    const DragOrigin o = view->dragOrigins->items.front();
    const LONGLONG end = o.start + o.length;
    if (IsStartEdge(kind)) {
        if (!noSnap) delta = Snap_SnapTrimStart(view, e, o.start + delta) - o.start;
        delta = ClampDelta(delta, view->dragMin, view->dragMax);
        if (delta == view->dragOffset) return delta;
        LONGLONG start = o.start + delta;
        // Trimming keeps the end in place: a start of 1000 with length 500 and a delta of 100
        // gives 1100 and 400. The window drag gives 1100 and keeps 500.
        LONGLONG length = kind == KWDRAG_WINDOW ? o.length : o.length - delta;
        // The limits from the media can reach past the event's end, so the length is held to one
        // tick and the start placed just before the end.
        if (length <= 0) {
            length = 1;
            start = end - 1;
        }
        // The draw tool moves the media with the start; the others keep it in place on the
        // time line, except Alt's edge, whose media follows.
        const BOOL keepMedia = TrackView_GetEditTool(view) != KWTV_TOOL_DRAW && kind != KWDRAG_STARTEDGEALT;
        const LONGLONG wanted = start;
        LONG index = -1;
        Event_SetRange(e, &start, &length, keepMedia, &index);
        // Event_SetRange may settle on another start than asked for. The delta is corrected by the
        // difference, so an event wanted at 1100 that lands at 1110 turns a delta of 100 into 110.
        if (e->start != wanted) delta += e->start - wanted;
        // A new start can change the event's place in the track's order, so the hit's index is
        // updated with it.
        if (index >= 0) view->hit.eventIndex = index;
    } else {
        if (!noSnap) {
            LONGLONG wholeOffset = -1, whole = -1;
            Event_GetMediaOffsetAndLength(p, e, &wholeOffset, &whole, TRUE);
            const LONGLONG newLength = end + delta - e->start;
            LONGLONG u = 0;
            // Offers the snap one more target: the end of the media, or for a tick based event the
            // repeat nearest to the new end. Without a media length, u stays 0.
            if (whole > 0) {
                const bool tickBased = Event_IsTickBased(e);
                if (kind == KWDRAG_ENDEDGE) {
                    // Adding half of the whole rounds to the nearest repeat. With a whole of 960,
                    // an offset of 240 and a new length of 1500, k is 2220 / 960 = 2 and u is 1920
                    // - 240 = 1680.
                    const LONGLONG k = tickBased ? (newLength + o.offset + whole / 2) / whole : 1;
                    u = k * whole - o.offset;
                } else {
                    // The offset is left out here because it changes with this edge. The same
                    // figures give k = 1980 / 960 = 2 and u = 1920.
                    const LONGLONG k = tickBased ? (newLength + whole / 2) / whole : 1;
                    u = k * whole;
                }
            }
            delta = Snap_SnapTrimEnd(view, e, end + delta, e->start + u) - end;
        }
        delta = ClampDelta(delta, view->dragMin, view->dragMax);
        if (delta == view->dragOffset) return delta;
        LONGLONG length = std::max<LONGLONG>(1, end - e->start + delta);
        Event_SetRange(e, nullptr, &length, FALSE, nullptr);
        // The call takes a difference from the present offset. From an offset of 300 at the press,
        // now 280, a delta of 50 passes -30 and gives 250, so the result depends on the press and
        // not on earlier steps.
        if (kind == KWDRAG_ENDEDGEALT && o.offset >= 0) Event_SetStartOffset(e, o.offset - e->mediaOffset - delta);
    }
    Undo_SetChanged(p);
    view->dragOffset = delta;
    TrackView_Invalidate(view, 0);
    return delta;
}

void TvEdit_EndEdgeDrag(TrackViewWnd* view, int cancel) {
    CloseDrag(view, cancel);
}

// --- Sliding the media inside an event ---

int TvEdit_BeginSlide(TrackViewWnd* view) {
    // A slide works on the hit event alone: it uses no dragged list and marks no tracks, which is
    // why TvEdit_EndSlide does its own closing.
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* e = view->hit.event;
    if (!p || !e || !view->hit.track) return 0;
    view->dragGrabOffset = 0;
    LONGLONG wholeOffset = -1, whole = -1;
    Event_GetMediaOffsetAndLength(p, e, &wholeOffset, &whole, TRUE);
    const LONGLONG o = e->mediaOffset;
    std::vector<DragOrigin>* origins = StartOrigins(view);
    if (!origins) return 0;
    origins->assign(1, DragOrigin{e, e->start, Event_GetLengthTicks(e), o});
    LONGLONG lo = -KWDRAG_NOMAX, hi = KWDRAG_NOMAX;
    if (wholeOffset >= 0) {
        // For an event that is not reversed, the limits keep the new offset between wholeOffset
        // and wholeOffset + whole. With an offset of 300, a wholeOffset of 0 and a whole of 1000,
        // the delta runs from -700, offset 1000, to 300, offset 0.
        lo = o - wholeOffset - whole;
        hi = o - wholeOffset;
    }
    Undo_Begin(p, KWACT_EVENT_OFFSET, nullptr);
    Undo_SaveEvent(p, e, KWUNDO_EVENT, FALSE);
    view->dragMin = std::min<LONGLONG>(lo, 0);
    view->dragMax = std::max<LONGLONG>(hi, 0);
    view->dragOffset = 0;
    // With no room to slide, the transaction just opened is rolled back, so a return of 0 leaves
    // nothing to end.
    if (view->dragMin == 0 && view->dragMax == 0) {
        Undo_End(p, TRUE);
        EndOrigins(view);
        return 0;
    }
    return 1;
}

// There is no snapping here; the delta is only clamped.
LONGLONG TvEdit_SlideStep(TrackViewWnd* view, LONGLONG delta) {
    tKWPROJECT* p = DragProject(view);
    tKWEVENT* e = view->hit.event;
    if (!p || !e || !HasOrigins(view)) return view->dragOffset;
    delta = ClampDelta(delta, view->dragMin, view->dragMax);
    if (delta == view->dragOffset) return delta;
    const LONGLONG o = view->dragOrigins->items.front().offset;
    // Sliding right brings earlier media to the event's start, so the offset falls: 300 with a
    // delta of 100 gives 200. A reversed event goes the other way, to 400.
    const LONGLONG target = (e->flags & KWEVENT_FLAG_REVERSE) ? o + delta : o - delta;
    if (target != e->mediaOffset) {
        Event_SetStartOffset(e, target - e->mediaOffset);
        LONGLONG length = Event_GetLengthTicks(e);
        // The range is set again after the offset has changed, with no new start and the present
        // length, so the event keeps its place on the time line.
        Event_SetRange(e, nullptr, &length, FALSE, nullptr);
        TrackView_Invalidate(view, 0);
        Undo_SetChanged(p);
    }
    view->dragOffset = delta;
    return delta;
}

// No event was flagged as moving, so closing the transaction and freeing the record is enough.
// After a cancel the view's pointers are reset, as in CloseDrag.
void TvEdit_EndSlide(TrackViewWnd* view, int cancel) {
    tKWPROJECT* p = DragProject(view);
    if (p) Undo_End(p, cancel ? TRUE : FALSE);
    EndOrigins(view);
    TrackView_FreeBackBuffer(view);
    if (cancel) ForgetEventPointers(view);
}

// Frees the record alone and accepts a null view. It neither closes a transaction nor clears
// flags, so it does not replace the end functions.
void TvEdit_FreeDragOrigins(TrackViewWnd* view) {
    if (view) EndOrigins(view);
}
