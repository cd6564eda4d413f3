// The main view's edit messages and its list of selected events: the queries the menus and
// toolbars ask, the list rebuilt from the events' selected flags, select all, the touched marks
// on tracks, and the overlaps selected events leave on their tracks resolved when the
// selection is given up. UI thread; a handful of calls per command.
#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/projmixer.h"
#include "app/trackview/tvenvtool.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/kwlist.h"
#include "platform/clipboard.h"

namespace {

constexpr DWORD kTrackTouched = 0x40000;
constexpr UINT kCmdUndo = 40200, kCmdRedo = 40201;

tKWPROJECT* EditProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

LONG ListCount(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

// Buses the bus area shows: every bus but the master.
LONG BusesShown(tKWPROJECT* p) {
    tKWLIST* list = p ? ProjMixer_GetBusList(p) : nullptr;
    return list && list->nItems > 1 ? list->nItems - 1 : 0;
}

void RemoveFromSelection(TrackViewWnd* view, tKWEVENT* event) {
    tKWLIST* list = view->selectedEvents;
    for (LONG i = 0; list && i < list->nItems; ++i)
        if (KwList_Word(list, i) == event) {
            KwList_DeleteList(list, i, 1, FALSE);
            return;
        }
}

HWND FrameOf(TrackViewWnd* view) {
    if (view->ownerInfo) {
        HWND owner = *static_cast<HWND*>(view->ownerInfo);
        if (owner) return owner;
    }
    return view->hwnd ? GetAncestor(view->hwnd, GA_ROOT) : nullptr;
}

}  // namespace

int TvEdit_CanCopy(TrackViewWnd* view, int* kind) {
    tKWPROJECT* p = EditProject(view);
    const LONG tracks = p ? Project_GetTrackCount(p) : 0;
    if (tracks <= 0 && BusesShown(p) <= 0) return 0;
    if (TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE) {
        if (kind) *kind = 50;
        return TvEdit_CanCopyEnvelope(view);
    }
    if (view->focusArea != 0 && view->focusArea != KWTV_PANE_BUSAREA) {
        if (kind) *kind = 51;
        return tracks > 0 ? 1 : 0;
    }
    if (kind) *kind = 49;
    return ListCount(view->selectedEvents) > 0 || view->selLength != 0 ? 1 : 0;
}

int TvEdit_HasTimeSelection(TrackViewWnd* view) {
    tKWPROJECT* p = EditProject(view);
    return p && Project_GetTrackCount(p) > 0 && view->selLength != 0 &&
                   TrackView_GetEditTool(view) == KWTV_TOOL_TIMESELECT
               ? 1
               : 0;
}

int TvEdit_HasMultipleSelectedEvents(TrackViewWnd* view) {
    return view && ListCount(view->selectedEvents) > 1 ? 1 : 0;
}

LONG TvEdit_CountSelectedEvents(TrackViewWnd* view) {
    return view ? ListCount(view->selectedEvents) : 0;
}

void TvEdit_RebuildSelectedEvents(TrackViewWnd* view) {
    tKWPROJECT* p = EditProject(view);
    if (!view->selectedEvents) return;
    if (p)
        Project_FindEventsByFlags(p, view->selectedEvents, KWEVENT_FLAG_SELECTED, KWEVENT_FLAG_SELECTED);
    else
        KwList_DeleteList(view->selectedEvents, 0, -1, FALSE);
    UiDirty_Or(0x4);
}

void TvEdit_ClearEventSelection(TrackViewWnd* view) {
    if (ListCount(view->selectedEvents) == 0) return;
    KwList_DeleteList(view->selectedEvents, 0, -1, FALSE);
    UiDirty_Or(0x4);
}

void TvEdit_SelectAllOrNone(TrackViewWnd* view, int select) {
    const LONG before = TvEdit_CountSelectedEvents(view);
    if (select) {
        TrackView_SelectAllTracks(view, 1);
        TvEdit_SelectAllEvents(view);
    } else {
        TrackView_SelectAllTracks(view, 0);
        TvEdit_SelectNoEvents(view);
    }
    if (TvEdit_CountSelectedEvents(view) != before) UiDirty_Or(0x4);
}

int TvEdit_CommitEventOverlaps(TrackViewWnd* view, tKWEVENT* event) {
    tKWPROJECT* p = EditProject(view);
    tKWTRACK* track = event ? event->track : nullptr;
    if (!p || !track || track->trackType == KWTRACKTYPE_ONESHOT) return 0;
    const LONGLONG s = event->start;
    const LONGLONG e = s + Event_GetLengthTicks(event);
    int result = 0;
    LONG from = 0;
    for (;;) {
        const LONG at = Track_FindEventInRange(p, track, from, s, e - s, nullptr);
        tKWEVENT* r = at >= 0 ? Track_GetEvent(track, at) : nullptr;
        if (!r) break;
        if (r == event) {
            from = at + 1;
            continue;
        }
        const LONGLONG rs = r->start;
        const LONGLONG re = Event_GetEndTicks(r);
        if (re <= e && rs >= s) {
            // Inside the selected event: gone.
            RemoveFromSelection(view, r);
            Event_Delete(p, r, FALSE, TRUE);
            from = 0;
            continue;
        }
        if (rs < s && re > e) {
            // Around it: the part after it is split off, the part before ends at its start.
            if (SUCCEEDED(Event_Split(p, r, e, 0, FALSE, nullptr))) result = 1;
            Event_TrimEndTo(p, r, s);
        } else {
            Event_TrimStartTo(p, r, e);
            Event_TrimEndTo(p, r, s);
            if (r->start != 0) result = 1;
        }
        // Trims re-sort the track: search again from its start unless the event still overlaps.
        const bool still = r->start < e && Event_GetEndTicks(r) > s;
        from = still ? at + 1 : 0;
    }
    if (result) Track_SortEvents(track);
    return result;
}

int TvEdit_CommitSelectedOverlaps(TrackViewWnd* view) {
    tKWPROJECT* p = EditProject(view);
    if (!p || ListCount(view->selectedEvents) == 0) return 0;
    // One undo step for whatever the commit trims, splits and deletes, nested inside the
    // caller's transaction when there is one: undo gives the other events back.
    Undo_Begin(p, KWACT_TRIM_EVENT, nullptr);
    Project_Lock(p, 1);
    int result = 0;
    // The list may lose entries (a selected event inside another selected one) as it goes.
    for (LONG i = 0; i < ListCount(view->selectedEvents); ++i)
        result |= TvEdit_CommitEventOverlaps(view, static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, i)));
    Project_Unlock(p, 1);
    Undo_End(p, FALSE);
    return result;
}

void TvEdit_ClearTrackTouchedFlags(TrackViewWnd* view) {
    tKWPROJECT* p = EditProject(view);
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) Project_GetTrack(p, i)->flags &= ~kTrackTouched;
}

LONG TvEdit_MarkTracksOfEvents(TrackViewWnd* view, tKWLIST* events) {
    TvEdit_ClearTrackTouchedFlags(view);
    const LONG n = ListCount(events);
    for (LONG i = 0; i < n; ++i) {
        auto* e = static_cast<tKWEVENT*>(KwList_Word(events, i));
        if (e && e->track) e->track->flags |= kTrackTouched;
    }
    return n;
}

void TvEdit_SaveTouchedTracks(TrackViewWnd* view) {
    tKWPROJECT* p = EditProject(view);
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (t->flags & kTrackTouched) Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    }
}

const BYTE* TvEdit_GetDroppedFileName(const TvDropRecord* drop, LONG index) {
    if (!drop || index < 0 || index >= drop->count || !drop->entries) return nullptr;
    const BYTE* entry = drop->entries + static_cast<size_t>(index) * drop->entrySize;
    return (entry[0] & 0x40) ? nullptr : entry;
}

LRESULT TvEdit_OnEditMessage(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (view->dragKind != 0 && view->hwnd) SendMessageA(view->hwnd, WM_CANCELMODE, 0, 0);
    if (TrackView_GetEditTool(view) == KWTV_TOOL_ENVELOPE && TvEdit_IsEnvelopeEditMessage(msg))
        return TvEdit_EnvelopeEditMessage(view, msg, wParam, lParam);
    const int wholeTracks = view->focusArea != 0 && view->focusArea != KWTV_PANE_BUSAREA ? 1 : 0;
    switch (msg) {
    case WM_CUT:
        TvEdit_Cut(view, wholeTracks);
        return 0;
    case WM_COPY:
        TvEdit_Copy(view, wholeTracks);
        return 0;
    case WM_PASTE: {
        int kind = 0;
        if (TvEdit_CanPaste(view, &kind)) TvEdit_Paste(view, 0, 1, kind == 51);
        return 0;
    }
    case WM_CLEAR:
        TvEdit_Delete(view, wholeTracks);
        return 0;
    case WM_UNDO:
        if (HWND frame = FrameOf(view)) SendMessageA(frame, WM_COMMAND, wParam ? kCmdRedo : kCmdUndo, 0);
        return 0;
    case WM_RENDERFORMAT:
        TvEdit_RenderClipboard(view, static_cast<UINT>(wParam));
        return 0;
    case WM_RENDERALLFORMATS:
        TvEdit_RenderClipboard(view, 0);
        return 0;
    case WM_DESTROYCLIPBOARD:
        TvEdit_FreeClipList(view->clipList);
        return 0;
    case TVM_CANCUT:
    case TVM_CANCOPY:
    case TVM_CANCLEAR:
        return TvEdit_CanCopy(view, nullptr);
    case TVM_CANPASTE:
    case TVM_CANPASTESPECIAL:
        return TvEdit_CanPaste(view, nullptr);
    case TVM_CANUNDO: {
        tKWPROJECT* p = EditProject(view);
        tKWUNDOSTORE* store = p ? Project_GetUndoStore(p) : nullptr;
        return store && Undo_GetRecordCount(&store->undo) > 0 ? 1 : 0;
    }
    case TVM_PASTESPECIAL:
        if (wParam == 0)
            TvEdit_Paste(view, 1, 1, 0);
        else if (wParam == 1)
            TvEdit_Paste(view, 0, -1, 0);
        else
            TvEdit_Paste(view, 0, 1, 0);
        return 0;
    case TVM_HASSELECTION:
        return TvEdit_CountSelectedEvents(view) > 0 || view->selLength != 0 ? 1 : 0;
    case TVM_SELECTALL:
        TvEdit_SelectAllOrNone(view, wParam == 0);
        return 0;
    default:
        return 0;
    }
}
