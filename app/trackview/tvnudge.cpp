// Moving events in time without dragging them: a list of events by an offset (the drop of an
// outline drag) and the numeric pad's nudge of the selected events by a pixel, a grid unit or
// an event's length. Each is one undo step; a move that fails part way rolls back whole. UI
// thread.
#include <cmath>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/kwlist.h"

namespace {

tKWPROJECT* NudgeProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

}  // namespace

HRESULT TvEdit_MoveEventsByOffset(TrackViewWnd* view, tKWLIST* events, LONGLONG offset, LONG) {
    tKWPROJECT* p = NudgeProject(view);
    const LONG n = events ? events->nItems : 0;
    if (!p || n == 0) return 0;
    Undo_Begin(p, n == 1 ? KWACT_MOVE_EVENT : KWACT_MOVE_EVENT + 1, nullptr);
    // No event may start before 0: a move left stops all of them together.
    for (LONG i = 0; i < n && offset < 0; ++i) {
        const auto* e = static_cast<const tKWEVENT*>(KwList_Word(events, i));
        if (e && -e->start > offset) offset = -e->start;
    }
    // Every event stays on its own track.
    HRESULT hr = S_OK;
    for (LONG i = 0; i < n; ++i) {
        auto* e = static_cast<tKWEVENT*>(KwList_Word(events, i));
        if (e && e->track) Undo_SaveTrack(p, e->track, KWUNDO_EVENTLIST, FALSE);
        hr = Event_Move(p, e, e ? e->start + offset : 0, nullptr);
        if (FAILED(hr)) break;
    }
    // A failure part way leaves some events moved: the whole step is rolled back, so that no
    // partial move stays outside undo's reach.
    Undo_SetChanged(p);
    Undo_End(p, FAILED(hr) ? TRUE : FALSE);
    if (FAILED(hr)) {
        view->hit.event = nullptr;
        view->hit.eventIndex = -1;
        TvEdit_RebuildSelectedEvents(view);
    }
    TrackView_Invalidate(view, 0);
    return hr;
}

void TvEdit_NudgeSelectedEvents(TrackViewWnd* view, int step, int mode) {
    if (view->dragKind != 0 || (view->hwnd && GetCapture() == view->hwnd)) {
        // A drag runs: the keys move the pointer instead.
        POINT at;
        if (GetCursorPos(&at)) SetCursorPos(at.x + step, at.y);
        return;
    }
    tKWPROJECT* p = NudgeProject(view);
    view->hit = {-1, nullptr, -1, nullptr, -1};
    if (!p || !view->selectedEvents || view->selectedEvents->nItems == 0) return;
    auto* first = static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, 0));
    view->hit.track = first->track;
    view->hit.trackIndex = Project_FindTrackIndex(p, first->track);
    view->hit.event = first;
    view->hit.eventIndex = 0;
    view->pressTime = first->start;
    view->dragOffset = 0;
    view->dragGrabOffset = 0;
    LONGLONG amount = 0;
    if (mode == 0)
        amount = static_cast<LONGLONG>(std::floor(static_cast<double>(view->visibleSpan) * step /
                                                      (view->spanPixels > 0 ? view->spanPixels : 1) +
                                                  0.5));
    else if (mode == 1)
        amount = static_cast<LONGLONG>(step * view->gridUnit);
    else if (mode == 3)
        amount = step * Event_GetLengthTicks(first);
    if (!TvEdit_BeginMoveEvents(view, view->selectedEvents)) return;
    TvEdit_MoveEventsStep(view, view->dragOffset + amount, 1);
    Project_UpdateLength(p, FALSE);
    TvEdit_EndMoveEvents(view, 0);
    view->hit = {-1, nullptr, -1, nullptr, -1};
}
