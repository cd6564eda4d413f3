// The track area's common mouse handler: clicks select events and place the cursor, Shift and
// Ctrl extend or toggle, double and triple clicks select spans or everything, drags from an
// event part move, copy, trim or slide (the drags themselves are tvdrag.cpp's), drags from an
// empty place select time, and the right button drags outlines with a menu at the end or asks
// for the context menu. Also the event selection operations and the span selection. UI thread.
#include <cstdlib>
#include <utility>

#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/timeline.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvenvtool.h"
#include "app/trackview/tvpainttool.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvpaintevent.h"
#include "app/trackview/tvkeyframes.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Runs the track area's mouse as a state machine held in view->dragKind. A press counts clicks,
// stores its point and time and picks a pending or running kind; moves wait for a threshold or
// feed the drag; a release commits the drag or, if still pending, acts as a click.
// TvEdit_TrackAreaMouse is the entry and first offers messages to the envelope, keyframe, fade or
// snap mark under the mouse. Event selection lives both in a flag on the event and in
// view->selectedEvents, and the two have to be kept in step.
const TrackViewMenuServices* g_menus = nullptr;

tKWPROJECT* MouseProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

LONG ListSize(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

bool KeyHeld(int vk) {
    // GetKeyState reports a held key in the high bit; the low bit is the toggle state and must be
    // masked out.
    return (GetKeyState(vk) & 0x8000) != 0;
}

bool Captured(const TrackViewWnd* view) {
    return view->hwnd && GetCapture() == view->hwnd;
}

LONG ListIndexOf(tKWLIST* list, const void* item) {
    for (LONG i = 0; i < ListSize(list); ++i)
        if (KwList_Word(list, i) == item) return i;
    return -1;
}

int ClampIntoArea(const TrackViewWnd* view, int x) {
    const RECT& a = view->trackArea.pane.rect;
    if (x < a.left) return a.left;
    // The right edge of a RECT lies outside it, so the last usable pixel is right - 1; an empty
    // area yields its left edge.
    if (x >= a.right) return a.right > a.left ? a.right - 1 : a.left;
    return x;
}

// The track area's vertical content coordinate of a window y.
int RowOfY(const TrackViewWnd* view, int y) {
    const double perPixel = view->vUnitsPerPixel > 0 ? view->vUnitsPerPixel : 1;
    // Scrolled to 40 with 2 units per pixel, a y 30 pixels below the area's top gives 40 + 30 * 2
    // = 100.
    return static_cast<int>(view->vScrollPos + (y - view->trackArea.pane.rect.top) * perPixel);
}

void StorePress(TrackViewWnd* view, int x, int y) {
    view->pressX = x;
    view->pressY = y;
    // The unsnapped press time is the origin TvEdit_DragStep measures from; snapping is left to
    // the drag steps and to the click.
    view->pressTime = TrackView_XToTime(view, x);
    view->pressRow = RowOfY(view, y);
    view->lastMouseX = x;
    view->lastMouseY = y;
    view->dragOffset = 0;
}

// A hit track becomes the only selected track and the focused one.
void SelectTrackAlone(TrackViewWnd* view, LONG index) {
    tKWPROJECT* p = MouseProject(view);
    // A bad index returns before the old track selection is cleared, so it changes nothing.
    if (!p || index < 0 || index >= Project_GetTrackCount(p)) return;
    TrackView_SelectAllTracks(view, 0);
    Project_GetTrack(p, index)->flags |= KWTRACK_FLAG_SELECTED;
    view->focusTrack = index;
    TrackView_Invalidate(view, 0x1000);
}

void SelectWholeProject(TrackViewWnd* view) {
    tKWPROJECT* p = MouseProject(view);
    TrackView_SetSelectionRange(view, 0, p ? p->lengthTicks : 0);
}

bool UsableMedia(tKWTRACK* track) {
    if (!track) return false;
    // Which stream is asked for follows the track kind. A slide is refused when that stream is
    // missing or offline.
    tKWMEDIASTREAM* stream = Track_FindMediaStream(track, track->kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO);
    return stream && !Media_IsStreamOffline(stream);
}

bool EventSelected(const tKWEVENT* event) {
    return event && (event->flags & KWEVENT_FLAG_SELECTED);
}

bool IsEdgeKind(int kind) {
    // KWDRAG_WINDOW counts as an edge kind because it is begun, stepped and ended through the same
    // edge drag functions.
    return kind == KWDRAG_STARTEDGE || kind == KWDRAG_ENDEDGE || kind == KWDRAG_STARTEDGEALT ||
           kind == KWDRAG_ENDEDGEALT || kind == KWDRAG_WINDOW;
}

bool IsEventDragKind(int kind) {
    return kind == KWDRAG_MOVE || kind == KWDRAG_SLIDE || IsEdgeKind(kind);
}

// The cursor time of a click: an edge's own time, else the snapped time at x (on a body, the
// snap offset mark's time when it is within the snap width).
LONGLONG ClickTime(TrackViewWnd* view, DWORD hit, int x) {
    tKWEVENT* e = view->hit.event;
    if (e && hit == KWHIT_EVENTSTART) return e->start;
    if (e && hit == KWHIT_EVENTEND) return Event_GetEndTicks(e);
    LONGLONG t = TrackView_XToTime(view, x);
    if (e && hit == KWHIT_EVENTBODY) {
        const LONGLONG mark = e->start + e->snapOffset;
        // With a mark at tick 1000 and a snap width of 20, a click at 1015 counts as 1000, while
        // one at 1025 keeps its own time. Either result still goes through the cursor snap below.
        if (std::llabs(t - mark) <= view->snapWidthTime) t = mark;
    }
    return Snap_SnapCursorTime(view, nullptr, t);
}

}  // namespace

// Runs at the release of a press that never became a drag. A plain click replaces the event
// selection and then places the cursor; Shift or Ctrl on an event changes the event selection and
// returns; on an empty place they fall through and only alter how the cursor is set.
void TvEdit_TrackAreaClick(TrackViewWnd* view, DWORD hit, int x, WPARAM wParam, int toggleOnDouble, int touchBusFocus) {
    const LONGLONG t = ClickTime(view, hit, x);
    const bool shift = (wParam & MK_SHIFT) != 0, ctrl = (wParam & MK_CONTROL) != 0;
    const bool dbl = (view->stateFlags & KWTV_DBLCLICK) != 0;
    tKWEVENT* event = view->hit.event;
    if (!ctrl && !shift) {
        TvEdit_StartEventSelection(view, &view->hit, t);
    } else if (shift && event) {
        TvEdit_UpdateRangeSelection(view, view->hit.trackIndex, t);
        return;
    } else if (ctrl && event) {
        // Without this test the second click of a Ctrl double click would toggle the event back to
        // where it started.
        if (toggleOnDouble || !(view->stateFlags & (KWTV_DBLCLICK | KWTV_TRIPLECLICK)))
            TvEdit_ToggleEventSelection(view, view->hit.trackIndex, Event_GetIndex(event));
        return;
    }
    // Setting the cursor means a selection of length 0, so on a double click it is left out to
    // keep the time range as it is.
    if (!dbl) {
        DWORD flags = (ctrl ? KWSEL_MOVELOOP : 0) | (shift ? KWSEL_KEEPEND : 0);
        if (hit == KWHIT_OUTSIDE) flags |= KWSEL_SEEK;
        TrackView_SetSelection(view, t, 0, flags);
        if (hit == KWHIT_OUTSIDE && touchBusFocus) TrackView_SetBusAreaFocus(view, 0);
    }
    TrackView_MarkDirty(view);
}

namespace {

// The drag that a move beyond the threshold starts from a pending press.
void StartPendingDrag(TrackViewWnd* view, WPARAM wParam) {
    const DWORD hit = view->hitCode & 0xFFFF;
    const bool alt = KeyHeld(VK_MENU), ctrl = (wParam & MK_CONTROL) != 0;
    tKWEVENT* event = view->hit.event;
    // A drag with the right button alone is an outline drag whatever part was hit. The state flags
    // are set before the drag begins and taken back if it refuses, leaving dragKind pending for
    // the fallback at the end.
    if ((wParam & MK_RBUTTON) && !(wParam & MK_LBUTTON)) {
        view->stateFlags = (view->stateFlags & ~KWTV_COPYDRAG) | KWTV_OUTLINEDRAG | KWTV_RIGHTDRAG;
        if (TvEdit_BeginOutlineDrag(view, view->selectedEvents, 1))
            view->dragKind = KWDRAG_MOVE;
        else
            view->stateFlags &= ~(KWTV_OUTLINEDRAG | KWTV_RIGHTDRAG);
    } else if ((hit == KWHIT_EVENTSTART || hit == KWHIT_EVENTEND) && event) {
        const bool start = hit == KWHIT_EVENTSTART;
        const int kind = start ? (alt ? KWDRAG_STARTEDGEALT : KWDRAG_STARTEDGE) : (alt ? KWDRAG_ENDEDGEALT : KWDRAG_ENDEDGE);
        // The values -1 and -2 are not times: they tell TvEdit_StartEventSelection to anchor the
        // range at the event's start or end. The edge drag is begun only after that left an event
        // selected, since resolving overlaps can remove the one that was hit.
        if (TvEdit_StartEventSelection(view, &view->hit, start ? -1 : -2) && TvEdit_BeginEdgeDrag(view, kind))
            view->dragKind = kind;
    } else if (hit == KWHIT_EVENTBODY && event && !alt) {
        if (ctrl) {
            // Ctrl adds the event to the selection and does not replace it, so the copy takes the
            // whole group.
            if (!EventSelected(event)) TvEdit_AddEventToSelection(view, event);
            view->stateFlags |= KWTV_OUTLINEDRAG | KWTV_COPYDRAG;
            if (TvEdit_BeginOutlineDrag(view, view->selectedEvents, 0))
                view->dragKind = KWDRAG_MOVE;
            else
                view->stateFlags &= ~(KWTV_OUTLINEDRAG | KWTV_COPYDRAG);
        } else {
            // An event that is already selected keeps the group, so a move carries all selected
            // events; an unselected one becomes the only selection first.
            if (!EventSelected(event)) TvEdit_StartEventSelection(view, &view->hit, view->pressTime);
            if (TvEdit_BeginMoveEvents(view, view->selectedEvents)) view->dragKind = KWDRAG_MOVE;
        }
    } else if (hit == KWHIT_EVENTBODY && event) {
        // With Alt the selection is always cut down to the pressed event, as the window drag and
        // the slide start from that one.
        TvEdit_StartEventSelection(view, &view->hit, view->pressTime);
        if (ctrl) {
            if (TvEdit_BeginEdgeDrag(view, KWDRAG_WINDOW)) view->dragKind = KWDRAG_WINDOW;
        } else if (UsableMedia(view->hit.track) && TvEdit_BeginSlide(view)) {
            view->dragKind = KWDRAG_SLIDE;
        }
    }
    if (view->dragKind == KWDRAG_PENDING) {
        // Nothing to drag: the press places the cursor.
        TrackView_SetCursorSnapped(view, view->pressTime, ctrl ? 0x109 : 9);
        // The captured kind makes further moves and a left release do nothing, so the same press
        // cannot start a second drag or act as a click.
        view->dragKind = KWDRAG_CAPTURED;
    }
}

}  // namespace

void TvEdit_ButtonDownCommon(TrackViewWnd* view, UINT msg, int x, int y) {
    TrackView_EnableCaret(view);
    // The flag stays set until the next press, so the release handler can still tell that it ends
    // a double click.
    if (msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK)
        view->stateFlags |= KWTV_DBLCLICK;
    else
        view->stateFlags &= ~KWTV_DBLCLICK;
    StorePress(view, x, y);
}

namespace {

}  // namespace

// Windows reports a triple click as down, double click, down, so the third press arrives as a
// plain one and is recognised by its distance in time and place from the double click. The result
// is the triple click flag, which holds until the next counted press.
void TvEdit_CountClicks(TrackViewWnd* view, UINT msg, int x, int y) {
    const bool dbl = msg == WM_LBUTTONDBLCLK;
    // A double click after a third click (the fourth press) starts a new count.
    view->stateFlags &= ~KWTV_TRIPLECLICK;
    TvEdit_ButtonDownCommon(view, msg, x, y);
    // Click counting: a click soon after a double click and near it is the third.
    const auto now = static_cast<DWORD>(GetMessageTime());
    if (dbl) {
        // The age is later taken as an unsigned difference, which survives the wrap of the message
        // clock: a double click at 0xFFFFFFF0 and a press at 5 are 21 ms apart.
        view->dblClickTime = static_cast<int>(now);
        view->dblClickX = x;
        view->dblClickY = y;
    } else if (view->dblClickTime && now - static_cast<DWORD>(view->dblClickTime) <= GetDoubleClickTime() &&
               std::abs(x - view->dblClickX) <= GetSystemMetrics(SM_CXDOUBLECLK) &&
               std::abs(y - view->dblClickY) <= GetSystemMetrics(SM_CXDOUBLECLK)) {
        view->stateFlags |= KWTV_TRIPLECLICK;
        // Clearing the time stops a quick fourth plain press from counting as another third click.
        view->dblClickTime = 0;
    }
}

namespace {

// Chooses what the press may become and takes the capture. Most effects wait for a move or the
// release, so a click and a drag can start from the same press.
void LeftButtonDown(TrackViewWnd* view, UINT msg, WPARAM wParam, int x, int y) {
    const bool dbl = msg == WM_LBUTTONDBLCLK;
    // Has to run before the state flags are read below, as it sets the triple click flag and
    // stores the press point that the branches use.
    TvEdit_CountClicks(view, msg, x, y);
    const DWORD hit = view->hitCode & 0xFFFF;
    const bool third = (view->stateFlags & KWTV_TRIPLECLICK) != 0;
    const bool ctrl = (wParam & MK_CONTROL) != 0, shift = (wParam & MK_SHIFT) != 0;
    // Ctrl and Shift together select time even over an event, which is the way to start a time
    // range on a crowded track.
    if (hit == KWHIT_OUTSIDE || hit == KWHIT_TRACK || hit == KWHIT_SELSTART || hit == KWHIT_SELEND || (ctrl && shift)) {
        if (third) {
            SelectWholeProject(view);
            view->dragKind = KWDRAG_CAPTURED;
        } else if (!dbl) {
            // A single press only arms the time selection. Released within the threshold it is a
            // click that places the cursor.
            view->dragKind = KWDRAG_TIMESELPENDING;
        } else if (!ctrl) {
            if (view->hit.track) {
                TvEdit_BeginSpanSelection(view, wParam, x, y, hit);
            } else {
                // Without a track there are no spans to select, so the double click starts a free
                // time selection at once.
                TrackView_RulerSelectDrag(view, 0, shift, x, y, hit);
                view->dragKind = KWDRAG_TIMESEL;
            }
        } else {
            SelectWholeProject(view);
            view->dragKind = KWDRAG_CAPTURED;
        }
    } else if (shift) {
        // The range runs from the anchor left by the last TvEdit_StartEventSelection. This branch
        // does not move the anchor, so repeated Shift clicks grow and shrink the same range.
        view->dragKind = KWDRAG_RANGE;
        TvEdit_UpdateRangeSelection(view, view->hit.trackIndex, view->pressTime);
    } else {
        // Set as the default for presses that find nothing to drag; the branches below replace it.
        view->dragKind = KWDRAG_CAPTURED;
        if (view->hit.track && dbl) {
            TvEdit_BeginSpanSelection(view, wParam, x, y, hit);
        } else if (view->hit.event) {
            // A press on an already selected event leaves the group alone, because a move may
            // follow. If none does, TvEdit_TrackAreaClick reduces the selection to that event at
            // the release.
            if (!ctrl && !EventSelected(view->hit.event)) TvEdit_StartEventSelection(view, &view->hit, view->pressTime);
            view->dragKind = KWDRAG_PENDING;
        }
    }
    // Without the capture MouseMove is not called at all, and moves or a release outside the
    // window would be lost to the drag.
    if (view->hwnd) SetCapture(view->hwnd);
}

void MouseMove(TrackViewWnd* view, TrackViewPane* pane, WPARAM wParam, int x, int y) {
    switch (view->dragKind) {
    case KWDRAG_PENDING: {
        int m = view->dragThreshold;
        // The right button gets twice the slack, since a small slip should still open the context
        // menu. With a threshold of 4, a left drag starts at 5 pixels and a right drag at 9.
        if (wParam & MK_RBUTTON) m *= 2;
        if (std::abs(x - view->pressX) <= m && std::abs(y - view->pressY) <= m) return;
        StartPendingDrag(view, wParam);
        return;
    }
    case KWDRAG_RANGE:
        TvEdit_UpdateRangeSelection(view, TrackView_TrackIndexAtY(view, y), TrackView_XToTime(view, x));
        return;
    case KWDRAG_TIMESELPENDING:
        // Only horizontal travel counts, as a time range has no height.
        if (std::abs(x - view->pressX) <= 2 * view->dragThreshold) return;
        // The range starts at the press point and not at the current one, so the pixels used up by
        // the threshold are not lost. The move then falls through and extends the range at once.
        TrackView_RulerSelectDrag(view, 0, (wParam & MK_SHIFT) != 0, view->pressX, view->pressY, view->hitCode);
        view->dragKind = KWDRAG_TIMESEL;
        [[fallthrough]];
    case KWDRAG_TIMESEL:
        // The x is held inside the track area; scrolling beyond its edge is left to the auto
        // scroll message.
        TrackView_ExtendSelectionToPoint(view, ClampIntoArea(view, x), y, 0);
        return;
    case KWDRAG_SPAN:
        TvEdit_TrackSpanDrag(view, pane, x, y);
        return;
    case KWDRAG_PAINTPENDING:
    case KWDRAG_PAINT:
        TvPaint_MouseMove(view, wParam, x, y);
        return;
    default:
        if (IsEventDragKind(view->dragKind)) TvEdit_TrackMouseForScroll(view, wParam, x, y);
        return;
    }
}

void EndEventDrag(TrackViewWnd* view, int kind, int x, int y, int noSnap) {
    // One last step at the release point comes before the commit, so the result matches where the
    // button went up and whether Shift was held then.
    TvEdit_DragStep(view, x, y, noSnap);
    if (kind == KWDRAG_MOVE && (view->stateFlags & KWTV_OUTLINEDRAG))
        TvEdit_EndOutlineDrag(view, POINT{x, y}, 0, 0);
    else if (kind == KWDRAG_MOVE)
        TvEdit_EndMoveEvents(view, 0);
    else if (kind == KWDRAG_SLIDE)
        TvEdit_EndSlide(view, 0);
    else
        TvEdit_EndEdgeDrag(view, 0);
    TrackView_Invalidate(view, 0);
}

void LeftButtonUp(TrackViewWnd* view, TrackViewPane* pane, WPARAM wParam, int x, int y) {
    // The kind is fixed at the start because it decides both the commit and, for pending kinds,
    // that this was a click.
    const int kind = view->dragKind;
    const DWORD hit = view->hitCode & 0xFFFF;
    switch (kind) {
    case KWDRAG_PENDING:
    case KWDRAG_TIMESELPENDING:
    case KWDRAG_PAINTPENDING:
        TvEdit_TrackAreaClick(view, hit, x, wParam, 0, 1);
        break;
    case KWDRAG_RANGE:
        TvEdit_UpdateRangeSelection(view, TrackView_TrackIndexAtY(view, y), TrackView_XToTime(view, x));
        break;
    case KWDRAG_TIMESEL:
        TrackView_RulerExtendSelection(view, ClampIntoArea(view, x), y);
        break;
    case KWDRAG_SPAN:
        TvEdit_EndSpanSelection(view, pane, x, y, 0);
        break;
    case KWDRAG_PAINT:
        TvPaint_EndPaint(view, 0);
        break;
    default:
        if (IsEventDragKind(kind)) {
            // A left release is a plain drop, so the right-drag mark must be gone before the
            // outline drag ends.
            view->stateFlags &= ~KWTV_RIGHTDRAG;
            EndEventDrag(view, kind, x, y, (wParam & MK_SHIFT) != 0);
        }
        break;
    }
    if (Captured(view)) ReleaseCapture();
    view->dragKind = 0;
}

void RightButtonDown(TrackViewWnd* view, UINT msg, WPARAM wParam, int x, int y) {
    // A right press during a running drag or with the left button down is ignored; taking it would
    // overwrite the press point and time that drag measures from.
    if (view->dragKind != 0 || (wParam & MK_LBUTTON)) return;
    TvEdit_ButtonDownCommon(view, msg, x, y);
    if (view->hwnd) SetCapture(view->hwnd);
    // A selected event keeps its group, so the menu or the drag applies to all of it. Anything
    // else restarts the selection, and with no event under the mouse that empties it.
    if (!EventSelected(view->hit.event)) TvEdit_StartEventSelection(view, &view->hit, view->pressTime);
    const DWORD hit = view->hitCode & 0xFFFF;
    const bool dbl = msg == WM_RBUTTONDBLCLK;
    if (hit == KWHIT_OUTSIDE || hit == KWHIT_TRACK || hit == KWHIT_SELSTART || hit == KWHIT_SELEND) {
        if ((view->stateFlags & KWTV_TRIPLECLICK) || (dbl && (wParam & MK_CONTROL))) {
            SelectWholeProject(view);
        } else if (dbl) {
            TrackView_RulerSelectDrag(view, 0, (wParam & MK_SHIFT) != 0, x, y, hit);
            view->dragKind = KWDRAG_TIMESEL;
        } else {
            view->dragKind = KWDRAG_TIMESELPENDING;
        }
    } else if (hit == KWHIT_EVENTBODY) {
        // Only the body arms an outline drag. On other event parts dragKind stays 0, so moves do
        // nothing and the release opens the context menu.
        view->dragKind = KWDRAG_PENDING;
    }
}

void RightButtonUp(TrackViewWnd* view, WPARAM wParam, int x, int y) {
    if (wParam & MK_LBUTTON) return;
    const int kind = view->dragKind;
    view->dragKind = 0;
    // Without the capture the press was not taken here or has been cancelled, so no menu is
    // opened.
    if (!Captured(view)) return;
    // Giving the capture up lets the hover test run again; the drop keeps the press's hit.
    const TrackViewHit hit = view->hit;
    ReleaseCapture();
    // ReleaseCapture can send messages that run the hit test, so the hit is put back before the
    // drop or the menu uses it.
    view->hit = hit;
    if (kind == KWDRAG_MOVE && (view->stateFlags & KWTV_OUTLINEDRAG)) {
        TvEdit_DragStep(view, x, y, (wParam & MK_SHIFT) != 0);
        TvEdit_EndOutlineDrag(view, POINT{x, y}, 1, 0);
        view->stateFlags &= ~KWTV_RIGHTDRAG;
        TrackView_Invalidate(view, 0);
    } else if (kind != KWDRAG_MOVE) {
        TrackView_PaneContextMenu(view, x, y, 0, 1);
    }
}

// Opens the popup variant for an event (2), a track (3) or neither (1). A mouse request uses the
// current hit; a keyboard request, where lParam is -1, has no point and builds a hit from the
// selection instead.
void ContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM lParam) {
    int variant;
    if ((view->menuFlags & 1) && lParam != -1) {
        variant = view->hit.event ? 2 : view->hit.track ? 3 : 1;
    } else {
        // The old hit may come from an earlier mouse position, so it is wiped before the first
        // selected event, or else the focused track, is filled in.
        view->hit = {-1, nullptr, -1, nullptr, -1};
        tKWPROJECT* p = MouseProject(view);
        const LONG tracks = p ? Project_GetTrackCount(p) : 0;
        if (tracks <= 0) {
            variant = 1;
        } else if (ListSize(view->selectedEvents) > 0) {
            variant = 2;
            auto* e = static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, 0));
            view->hit.event = e;
            view->hit.eventIndex = Event_GetIndex(e);
            view->hit.track = e->track;
            view->hit.trackIndex = Project_FindTrackIndex(p, e->track);
        } else {
            variant = 3;
            // A focus index that is out of range falls back to track 0, which exists because the
            // count was checked above.
            const LONG focus = view->focusTrack >= 0 && view->focusTrack < tracks ? view->focusTrack : 0;
            view->hit.trackIndex = focus;
            view->hit.track = Project_GetTrack(p, focus);
        }
    }
    const TrackViewHit saved = view->hit;
    if (g_menus && g_menus->loadPopup && g_menus->track) {
        // The halves are read as signed shorts because screen coordinates are negative on a
        // monitor left of or above the primary one.
        const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        HMENU menu = g_menus->loadPopup(KWTV_MENU_CONTEXT, variant);
        if (menu) TrackView_BuildContextMenu(view, pane, menu, variant);
        const UINT chosen = menu ? g_menus->track(view->hwnd, menu, lParam == -1 ? nullptr : &at, 0) : 0;
        // The bitmaps are freed only after the menu has closed, as it may still draw them while it
        // is open.
        Fade_FreeMenuBitmaps();
        // The command acts on what was under the mouse when the menu opened.
        if (chosen) TrackView_OnCommand(view, pane, chosen, &saved);
    }
    view->stateFlags &= ~(KWTV_OUTLINEDRAG | KWTV_RIGHTDRAG | KWTV_COPYDRAG);
}

// Undoes what LeftButtonUp would have committed: the same end functions are called with their
// cancel argument set. Pending and captured kinds have started nothing and just fall through to
// the cleanup.
void CancelMode(TrackViewWnd* view, TrackViewPane* pane) {
    TrackView_EndMouseFilter(view);
    const int kind = view->dragKind;
    if (kind == KWDRAG_MOVE && (view->stateFlags & KWTV_OUTLINEDRAG))
        TvEdit_EndOutlineDrag(view, POINT{view->lastMouseX, view->lastMouseY}, 0, 1);
    else if (kind == KWDRAG_MOVE)
        TvEdit_EndMoveEvents(view, 1);
    else if (kind == KWDRAG_SLIDE)
        TvEdit_EndSlide(view, 1);
    else if (IsEdgeKind(kind))
        TvEdit_EndEdgeDrag(view, 1);
    else if (kind == KWDRAG_SPAN)
        TvEdit_EndSpanSelection(view, pane, view->lastMouseX, view->lastMouseY, 1);
    else if (kind == KWDRAG_PAINT)
        TvPaint_EndPaint(view, 1);
    if (IsEventDragKind(kind) || kind == KWDRAG_PAINT) TrackView_Invalidate(view, 0);
    TrackView_FreeBackBuffer(view);
    view->stateFlags &= ~(KWTV_OUTLINEDRAG | KWTV_RIGHTDRAG | KWTV_COPYDRAG);
    // The kind is cleared before the capture goes, so messages sent by ReleaseCapture find no drag
    // in progress.
    view->dragKind = 0;
    if (Captured(view)) ReleaseCapture();
    if (view->hwnd) UpdateWindow(view->hwnd);
}

// Repeats the current drag step while the view scrolls under a mouse that may be standing still:
// the same x then means a new time. A lost capture, or a kind that cannot scroll, ends the mouse
// filter.
void AutoScrollStep(TrackViewWnd* view, int x, int y) {
    const int kind = view->dragKind;
    if (!Captured(view)) {
        TrackView_EndMouseFilter(view);
        return;
    }
    // Event drags are stepped with snapping off here; the next real move or the release applies it
    // again.
    if (kind == KWDRAG_RANGE)
        TvEdit_UpdateRangeSelection(view, TrackView_TrackIndexAtY(view, y), TrackView_XToTime(view, x));
    else if (IsEventDragKind(kind))
        TvEdit_DragStep(view, x, y, 1);
    else if (kind == KWDRAG_TIMESEL)
        TrackView_ExtendSelectionToPoint(view, ClampIntoArea(view, x), y, 0);
    else if (kind == KWDRAG_SPAN)
        TvEdit_UpdateSpanSelection(view, ClampIntoArea(view, x), y, 0);
    else if (kind != KWTV_DRAG_AUTOSCROLL)
        TrackView_EndMouseFilter(view);
}

}  // namespace

void TrackView_SetMenuServices(const TrackViewMenuServices* services) {
    // Only the pointer is kept, so the table must outlive its use. With null, ContextMenu shows
    // nothing and still clears the drag flags.
    g_menus = services;
}
KW_INSTALL_TABLE("track view menus", g_menus);

const TrackViewMenuServices* TrackView_GetMenuServices() {
    return g_menus;
}

LRESULT TvEdit_TrackAreaMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Read as signed values, because a captured mouse can be left of or above the window;
    // unsigned, -5 would become 65531.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    const DWORD hit = view->hitCode & 0xFFFF;
    // The keyboard's context menu request skips the owners below, since it does not refer to what
    // the mouse last hit.
    if (!(msg == WM_CONTEXTMENU && lParam == -1) && (hit & 0xFF)) {
        // The owner of the hit object takes the message: envelopes, the snap offset mark.
        if (view->hit.track && (hit & 0xF00) == 0x400)
            return Envelope_MouseProc(&view->hit.track->envelopes, msg, wParam, lParam);
        // The keyframe strip may decline a message, which then goes on to the common handling; the
        // other owners' answers are final.
        if (view->hit.track && (hit & 0xF00) == 0x500 && TvEdit_KeyframeStripMouse(view, view->hit.track, msg, wParam, lParam)) return 0;
        if (view->hit.event && (hit & 0xF00) == 0x300) return Fade_HandleDragProc(view, msg, wParam, lParam);
        if (view->hit.event && hit == KWHIT_SNAPMARK)
            return TvEdit_DragOffsetMark(view->hwnd, 1, view->hit.event, msg, wParam, lParam, view);
    }
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A press while a drag is running is dropped, so it cannot replace that drag's kind and
        // press point.
        if (view->dragKind == 0) LeftButtonDown(view, msg, wParam, x, y);
        return 0;
    case WM_MOUSEMOVE:
        if (Captured(view)) MouseMove(view, pane, wParam, x, y);
        return 0;
    case WM_LBUTTONUP:
        LeftButtonUp(view, pane, wParam, x, y);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        RightButtonDown(view, msg, wParam, x, y);
        return 0;
    case WM_RBUTTONUP:
        RightButtonUp(view, wParam, x, y);
        return 0;
    case WM_CONTEXTMENU:
        ContextMenu(view, pane, lParam);
        return 0;
    case WM_CANCELMODE:
        CancelMode(view, pane);
        return 0;
    case KWTV_MSG_AUTOSCROLL:
        AutoScrollStep(view, x, y);
        return 0;
    default:
        return 0;
    }
}

void TvEdit_DragStep(TrackViewWnd* view, int x, int y, int noSnap) {
    // The offset is always measured from the press and not from the previous step, so rounding
    // does not add up over a long drag. Pressed at 1000 with the mouse now at 1480, a step gets
    // 480 however many steps came before.
    const LONGLONG delta = TrackView_XToTime(view, ClampIntoArea(view, x)) - view->pressTime;
    switch (view->dragKind) {
    case KWDRAG_MOVE:
        if (view->stateFlags & KWTV_OUTLINEDRAG)
            TvEdit_OutlineDragStep(view, delta, y, noSnap);
        else
            TvEdit_MoveEventsStep(view, delta, noSnap);
        break;
    case KWDRAG_SLIDE:
        // A slide takes no snap argument, so Shift makes no difference to it.
        TvEdit_SlideStep(view, delta);
        break;
    default:
        if (IsEdgeKind(view->dragKind)) TvEdit_EdgeDragStep(view, view->dragKind, delta, noSnap);
        break;
    }
}

void TvEdit_TrackMouseForScroll(TrackViewWnd* view, WPARAM wParam, int x, int y) {
    // Holding Shift turns snapping off for this step only; it is read afresh on each move.
    TvEdit_DragStep(view, x, y, (wParam & MK_SHIFT) != 0);
    const RECT none = {0, 0, 0, 0};
    TrackView_SetDragScrollZone(view, x, y, &view->trackArea.pane.rect, &none, 165);
    view->lastMouseY = y;
    view->lastMouseX = x;
}

// --- The event selection ---

LONG TvEdit_IsEventSelected(TrackViewWnd* view, LONG trackIndex, LONG eventIndex) {
    tKWPROJECT* p = MouseProject(view);
    // An empty selection list answers at once. Past that the event's flag decides and the list is
    // not searched.
    if (ListSize(view->selectedEvents) == 0 || !p || trackIndex < 0 || trackIndex >= Project_GetTrackCount(p)) return 0;
    tKWTRACK* t = Project_GetTrack(p, trackIndex);
    if (eventIndex < 0 || eventIndex >= Track_GetEventCount(t)) return 0;
    // The masked flag bit is returned as it is, so callers should test for nonzero and not compare
    // with 1.
    return static_cast<LONG>(Track_GetEvent(t, eventIndex)->flags & KWEVENT_FLAG_SELECTED);
}

void TvEdit_AddEventToSelection(TrackViewWnd* view, tKWEVENT* event) {
    if (!event || !view->selectedEvents) return;
    // The search keeps an event from being listed twice. It is linear, so adding many events one
    // by one costs time that grows with the square of their number; the bulk functions set flags
    // and rebuild the list.
    if (ListIndexOf(view->selectedEvents, event) < 0) {
        void* word = event;
        KwList_InsertList(view->selectedEvents, -1, &word, 1);
    }
    event->flags |= KWEVENT_FLAG_SELECTED;
    UiDirty_Or(0x4);
}

void TvEdit_RemoveEventFromSelection(TrackViewWnd* view, tKWEVENT* event) {
    if (!event) return;
    const LONG at = ListIndexOf(view->selectedEvents, event);
    if (at >= 0) KwList_DeleteList(view->selectedEvents, at, 1, FALSE);
    // The flag is cleared even when the event was not in the list, which brings the two records
    // back into step.
    event->flags &= ~KWEVENT_FLAG_SELECTED;
    UiDirty_Or(0x4);
}

int TvEdit_ToggleEventSelection(TrackViewWnd* view, LONG trackIndex, LONG eventIndex) {
    tKWPROJECT* p = MouseProject(view);
    // Returns 0 without touching anything for an index out of range, and 1 after a toggle.
    if (!p || trackIndex < 0 || trackIndex >= Project_GetTrackCount(p)) return 0;
    tKWTRACK* t = Project_GetTrack(p, trackIndex);
    if (eventIndex < 0 || eventIndex >= Track_GetEventCount(t)) return 0;
    tKWEVENT* e = Track_GetEvent(t, eventIndex);
    if (e->flags & KWEVENT_FLAG_SELECTED)
        TvEdit_RemoveEventFromSelection(view, e);
    else
        TvEdit_AddEventToSelection(view, e);
    TrackView_Invalidate(view, 0);
    return 1;
}

void TvEdit_DeselectAllEvents(TrackViewWnd* view) {
    // The flags are cleared while the list still names the events; once the list is empty there is
    // no short way back to them.
    for (LONG i = 0; i < ListSize(view->selectedEvents); ++i)
        static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, i))->flags &= ~KWEVENT_FLAG_SELECTED;
    TvEdit_ClearEventSelection(view);
}

namespace {

// Writes only the flags, on one track or, with null, on all tracks. The list is then out of step,
// so a caller must follow with TvEdit_RebuildSelectedEvents.
void SetSelectedOnEvents(TrackViewWnd* view, tKWTRACK* only, bool on) {
    tKWPROJECT* p = MouseProject(view);
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (only && t != only) continue;
        for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            e->flags = on ? e->flags | KWEVENT_FLAG_SELECTED : e->flags & ~KWEVENT_FLAG_SELECTED;
        }
    }
}

}  // namespace

void TvEdit_SelectAllEvents(TrackViewWnd* view) {
    // The pending overlaps of the old selection are settled before the flags change, while it is
    // still known which events it held.
    TvEdit_CommitSelectedOverlaps(view);
    SetSelectedOnEvents(view, nullptr, true);
    TvEdit_RebuildSelectedEvents(view);
    TrackView_Invalidate(view, 0);
}

void TvEdit_SelectNoEvents(TrackViewWnd* view) {
    TvEdit_CommitSelectedOverlaps(view);
    TvEdit_DeselectAllEvents(view);
    // TvEdit_DeselectAllEvents reaches only listed events; this sweep also clears flags on events
    // the list has missed.
    SetSelectedOnEvents(view, nullptr, false);
    TvEdit_RebuildSelectedEvents(view);
    TrackView_Invalidate(view, 0);
}

void TvEdit_SelectTrackEvents(TrackViewWnd* view, tKWTRACK* track) {
    TvEdit_CommitSelectedOverlaps(view);
    TvEdit_DeselectAllEvents(view);
    // A null track would select the events of all tracks, as SetSelectedOnEvents takes null to
    // mean no filter.
    SetSelectedOnEvents(view, track, true);
    TvEdit_RebuildSelectedEvents(view);
    TrackView_Invalidate(view, 0);
}

void TvEdit_SelectEventsAfterSelected(TrackViewWnd* view) {
    // The list grows as it goes; the later events it gains add nothing new.
    const LONG n = ListSize(view->selectedEvents);
    for (LONG i = 0; i < n; ++i) {
        auto* e = static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, i));
        tKWTRACK* t = e ? e->track : nullptr;
        for (LONG j = 0; t && j < Track_GetEventCount(t); ++j) {
            tKWEVENT* r = Track_GetEvent(t, j);
            // Only strictly later starts on the same track count. From a selected event at 100
            // with others at 50, 100 and 300, just the one at 300 is added.
            if (r->start > e->start) TvEdit_AddEventToSelection(view, r);
        }
    }
    TrackView_Invalidate(view, 0);
}

// Makes the hit event the only selected one, or empties the selection when there is none, and sets
// the anchor for later Shift ranges. It may change the hit it was given. Returns 1 when an event
// ended up selected, which drags check before they begin.
int TvEdit_StartEventSelection(TrackViewWnd* view, TrackViewHit* hit, LONGLONG time) {
    tKWPROJECT* p = MouseProject(view);
    bool changed = false;
    if (ListSize(view->selectedEvents) > 0) {
        if (p) Project_SetItemFlags(p, view->selectedEvents, 0, KWEVENT_FLAG_SELECTED);
        // Resolving the overlaps is one undo step of its own.
        changed = TvEdit_CommitSelectedOverlaps(view) != 0;
        TvEdit_ClearEventSelection(view);
        TrackView_Invalidate(view, 0);
    }
    if (changed && hit->track && hit->event) {
        // The commit may have trimmed, split or deleted the hit event: the event under the
        // press is the one the click means.
        const LONG at = Track_FindEventAt(hit->track, view->pressTime);
        // The old event pointer must not be used after the commit, since the event may be gone;
        // the lookup by press time replaces it, or leaves no event and index -1.
        hit->event = at >= 0 ? Track_GetEvent(hit->track, at) : nullptr;
        hit->eventIndex = at >= 0 ? at : -1;
    }
    tKWEVENT* e = hit->event;
    view->rangeAnchorTrack = hit->trackIndex;
    LONGLONG anchor = time;
    // With -1 or -2 and no event left, the anchor falls to 0.
    if (time == -1) anchor = e ? e->start : 0;
    if (time == -2) anchor = e ? Event_GetEndTicks(e) : 0;
    view->rangeAnchorTime = anchor > 0 ? anchor : 0;
    // Resetting the last range makes the next TvEdit_UpdateRangeSelection run and not be taken for
    // a repeat.
    view->lastRange.track = -1;
    view->lastRange.time = -1;
    if (hit->track) SelectTrackAlone(view, hit->trackIndex);
    if (e) {
        TvEdit_AddEventToSelection(view, e);
        TrackView_Invalidate(view, 0);
    }
    return e ? 1 : 0;
}

void TvEdit_UpdateRangeSelection(TrackViewWnd* view, LONG trackIndex, LONGLONG time) {
    // Mouse moves often repeat the same track and time, and a full rebuild of the selection for
    // each would be wasted.
    if (trackIndex == view->lastRange.track && time == view->lastRange.time) return;
    view->lastRange.track = trackIndex;
    view->lastRange.time = time;
    tKWPROJECT* p = MouseProject(view);
    if (!p) return;
    const LONGLONG t0 = time < view->rangeAnchorTime ? time : view->rangeAnchorTime;
    const LONGLONG t1 = time < view->rangeAnchorTime ? view->rangeAnchorTime : time;
    const LONG tracks = Project_GetTrackCount(p);
    LONG k0 = trackIndex < view->rangeAnchorTrack ? trackIndex : view->rangeAnchorTrack;
    LONG k1 = trackIndex < view->rangeAnchorTrack ? view->rangeAnchorTrack : trackIndex;
    // The higher index is negative only when both ends are off the tracks; the range then covers
    // all of them. With just one end off, it starts at track 0.
    if (k1 < 0) {
        k0 = 0;
        k1 = tracks - 1;
    }
    if (k0 < 0) k0 = 0;
    // The selection is rebuilt from nothing each time, so events drop out again when the range
    // shrinks.
    TvEdit_DeselectAllEvents(view);
    for (LONG k = k0; k <= k1 && k < tracks; ++k) {
        tKWTRACK* t = Project_GetTrack(p, k);
        for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            // A point range takes the events under the point.
            const bool in = t0 == t1 ? e->start <= t0 && Event_GetEndTicks(e) > t0
                                     : e->start < t1 && Event_GetEndTicks(e) > t0;
            // The ends are half open. For a range of 100 to 200 an event from 50 to 101 is in,
            // while events from 0 to 100 and from 200 to 300 are out.
            if (in) TvEdit_AddEventToSelection(view, e);
        }
    }
    UiDirty_Or(0x4);
    TrackView_Invalidate(view, 0);
}

void TvEdit_SelectEventsInRect(TrackViewWnd* view, LONGLONG t0, LONGLONG t1, LONG track0, LONG track1, int toggle) {
    tKWPROJECT* p = MouseProject(view);
    if (!p) return;
    // The corners may come in any order, as the rectangle can be dragged in any direction.
    if (t0 > t1) std::swap(t0, t1);
    if (track0 > track1) std::swap(track0, track1);
    const LONG tracks = Project_GetTrackCount(p);
    if (track0 < 0) track0 = 0;
    // Without tracks this gives -1 and the loop does not run.
    if (track1 >= tracks) track1 = tracks - 1;
    bool changed = false;
    for (LONG k = track0; k <= track1; ++k) {
        tKWTRACK* t = Project_GetTrack(p, k);
        for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            if (!(e->start < t1 && Event_GetEndTicks(e) > t0)) continue;
            // Unlike a range update, this works on top of the present selection: events outside
            // the rectangle keep their state, and with toggle a second call over the same events
            // flips them back.
            if (toggle && EventSelected(e)) {
                TvEdit_RemoveEventFromSelection(view, e);
                changed = true;
            } else if (!EventSelected(e) || ListIndexOf(view->selectedEvents, e) < 0) {
                // Also reached by an event that has the flag but is missing from the list, which
                // repairs the list.
                TvEdit_AddEventToSelection(view, e);
                changed = true;
            }
        }
    }
    if (changed) {
        TrackView_Invalidate(view, 0);
        UiDirty_Or(0x4);
    }
}

// --- Span selection ---

LONGLONG TvEdit_FindTimelineBoundary(TrackViewWnd* view, LONG trackIndex, LONGLONG time, int count) {
    tKWPROJECT* p = MouseProject(view);
    const LONGLONG end = p ? p->lengthTicks : 0;
    tKWTRACK* t = p && trackIndex >= 0 && trackIndex < Project_GetTrackCount(p) ? Project_GetTrack(p, trackIndex) : nullptr;
    // The length update must come before the entry count is read, as entries of a track flagged
    // for rebuilding may be out of date.
    if (t && (t->flags & KWTRACK_FLAG_REBUILD)) Project_UpdateLength(p, FALSE);
    const LONG n = t ? Track_GetTimelineCount(t) : 0;
    // With no track or an empty timeline the boundaries are the project's own ends, so a span
    // there covers the whole project.
    if (n == 0) return count >= 0 ? end : 0;
    if (count > 0) {
        int seen = 0;
        for (LONG i = 0; i < n; ++i) {
            const LONGLONG s = Track_GetTimelineEntry(t, i)->startTick;
            // The comparison is strict. With starts 0, 400 and 900, time 400 and count 1 give 900,
            // and count -1 gives 0. Callers that want a start at the time itself to count as the
            // previous one pass time + 1.
            if (s > time && ++seen == count) return s < end ? s : end;
        }
        return end;
    }
    int seen = 0;
    for (LONG i = n - 1; i >= 0; --i) {
        const LONGLONG s = Track_GetTimelineEntry(t, i)->startTick;
        if (s < time && ++seen == -count) return s > 0 ? s : 0;
    }
    return 0;
}

void TvEdit_BeginSpanSelection(TrackViewWnd* view, WPARAM, int x, int, DWORD) {
    view->stateFlags |= KWTV_SELDRAG | KWTV_SELINTERVALS;
    view->dragLoopStart = view->loopStart;
    view->dragLoopLength = view->loopLength;
    view->dragOffset = 0;
    view->dragGrabOffset = 0;
    view->dragKind = KWDRAG_SPAN;
    if (!(view->stateFlags & KWTV_DBLCLICK)) SetCursor(KwGetUICursor(13));
    view->pressTime = TrackView_XToTime(view, x);
    if (tKWEVENT* e = view->hit.event) {
        // dragMin and dragMax hold the first span, which later updates can extend but not shrink.
        view->dragMin = e->start;
        view->dragMax = Event_GetEndTicks(e);
    } else {
        // With starts 0, 400 and 900 and a press exactly at 400, the search from 401 backwards
        // finds 400 and the one from 400 forwards finds 900, so the span that begins at the press
        // is taken.
        view->dragMin = TvEdit_FindTimelineBoundary(view, view->hit.trackIndex, view->pressTime + 1, -1);
        view->dragMax = TvEdit_FindTimelineBoundary(view, view->hit.trackIndex, view->pressTime, 1);
    }
    TrackView_SetSelection(view, view->dragMin, view->dragMax - view->dragMin, KWSEL_LOOPFOLLOWS);
}

void TvEdit_TrackSpanDrag(TrackViewWnd* view, TrackViewPane*, int x, int y) {
    // The span depends on x alone, so purely vertical moves are skipped. Auto scrolling calls
    // TvEdit_UpdateSpanSelection directly and is not held up by this test.
    if (x == view->lastMouseX) return;
    TvEdit_UpdateSpanSelection(view, x, y, 0);
    const RECT none = {0, 0, 0, 0};
    TrackView_SetDragScrollZone(view, x, y, &view->trackArea.pane.rect, &none, 9);
    view->lastMouseX = x;
    view->lastMouseY = y;
}

void TvEdit_UpdateSpanSelection(TrackViewWnd* view, int x, int, int final) {
    const LONGLONG t = TrackView_XToTime(view, x);
    const LONG track = view->hit.trackIndex;
    LONGLONG s, e;
    // The side of the press decides which end follows the mouse. With starts 0, 400, 900 and 1500
    // and a press at 600, dragging to 1000 selects 400 to 1500 and dragging to 200 selects 0 to
    // 900.
    if (t >= view->pressTime) {
        s = TvEdit_FindTimelineBoundary(view, track, view->pressTime + 1, -1);
        e = TvEdit_FindTimelineBoundary(view, track, t, 1);
    } else {
        s = TvEdit_FindTimelineBoundary(view, track, t + 1, -1);
        e = TvEdit_FindTimelineBoundary(view, track, view->pressTime, 1);
    }
    // The first span always stays inside the selection, which matters when it came from an event
    // whose ends are not the boundaries found here.
    if (s > view->dragMin) s = view->dragMin;
    if (e < view->dragMax) e = view->dragMax;
    TrackView_SetSelection(view, s, e - s, final ? 97 : 96);
}

void TvEdit_EndSpanSelection(TrackViewWnd* view, TrackViewPane*, int, int, int cancel) {
    TrackView_EndMouseFilter(view);
    if (cancel) {
        TrackView_ClearSelection(view);
    } else {
        // The drag flag goes before the range is set for the last time, so that call is no longer
        // part of a drag; the intervals flag stays on until after it.
        view->stateFlags &= ~KWTV_SELDRAG;
        LONGLONG s = 0, n = 0;
        // The range of the last drag step is read back and set again as final. The release point
        // is not used.
        TrackView_GetSelectionRaw(view, &s, &n);
        TrackView_SetSelection(view, s, n, 97);
    }
    view->stateFlags &= ~(KWTV_SELDRAG | KWTV_SELINTERVALS);
}

// --- The edit tools' tables ---

const TrackViewPaneOps* TvEdit_ToolTable(int tool, const TrackViewPaneOps* base) {
    static TrackViewPaneOps tables[KWTV_TOOLS];
    // Each tool has its own static slot, so the returned pointer stays valid, but the slot is
    // filled anew on each call. An unknown tool number shares slot 0.
    TrackViewPaneOps& t = tables[tool >= 0 && tool < KWTV_TOOLS ? tool : 0];
    // Starting from the base table means entries a tool does not replace keep the common
    // behaviour; the draw tool, for one, changes only its cursor here.
    t = *base;
    t.message = TrackView_TrackAreaKeys;
    if (tool == KWTV_TOOL_DRAW) {
        t.cursor = TvEdit_DrawToolCursor;
    } else if (tool == KWTV_TOOL_TIMESELECT) {
        t.mouse = TvEdit_TrackAreaMouse;
        t.cursor = TvEdit_TimeSelectionToolCursor;
    } else if (tool == KWTV_TOOL_SELECT) {
        t.mouse = TvSelect_SelectionToolMouse;
        t.cursor = TvSelect_SelectionToolCursor;
    } else if (tool == KWTV_TOOL_PAINT || tool == KWTV_TOOL_ERASE) {
        const bool paint = tool == KWTV_TOOL_PAINT;
        // Painting and erasing share one hit test of their own, so the base table's parts of an
        // event do not apply to them.
        t.hitTest = TvEdit_PaintEraseHitTest;
        t.mouse = paint ? TvEdit_PaintToolMouse : TvEdit_EraseToolMouse;
        t.cursor = paint ? TvEdit_PaintToolCursor : TvEdit_EraseToolCursor;
    } else if (tool == KWTV_TOOL_ENVELOPE) {
        t.mouse = TvEdit_EnvelopeToolMouse;
        t.cursor = TvEdit_EnvelopeToolCursor;
        t.toolChange = TvEdit_EnvelopeToolChange;
    } else if (tool == KWTV_TOOL_ZOOM) {
        t.mouse = TvSelect_ZoomToolMouse;
        t.cursor = TvSelect_ZoomToolCursor;
        t.toolChange = TvSelect_ZoomToolChange;
    }
    return &t;
}
