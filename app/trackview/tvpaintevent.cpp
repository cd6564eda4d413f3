// Painting events with the draw tool: a drag from a free place of a lane makes an event at the
// press (one "Draw Event" undo step, open while the mouse moves), fitted into the gap between
// its neighbours and, on one-shot and beat-mapped tracks, into the media; the draw tool's mouse
// dispatch hands envelope, fade and offset mark hits to their owners and the rest to the
// common track-area handler. UI thread; the event operations take the project lock.
#include "app/trackview/tvpaintevent.h"

#include <cstdlib>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/envedit.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvkeyframes.h"

namespace tvpaintevent {
namespace {

// Turns a drag on a lane into one event that follows the mouse. TvPaint_MouseMove waits until the
// pointer leaves the drag threshold, then TvPaint_InsertEvent opens the undo step and makes the
// event, and later moves go through TvPaint_ExtendEvent. The limits that TvPaint_FitLength leaves
// in paintLower and paintUpper bound those moves, so the neighbours aren't looked up again. A
// non-null paintEvent stands for an open undo step, which TvPaint_EndPaint has to close.
constexpr LONG kActionDrawEvent = 63;
// These two, -2^62 and 2^61, stand for a side without a neighbour. They lie well inside the
// LONGLONG range, so an ordinary start time can be added to them without overflow.
constexpr LONGLONG kNoLower = static_cast<LONGLONG>(0xC000000000000000ull);
constexpr LONGLONG kNoUpper = 0x2000000000000000ll;

tKWPROJECT* PaintProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

bool Snapping(int noSnap) {
    return !noSnap && Prefs_Get()->setting10103;
}

LONGLONG SnapAt(TrackViewWnd* view, LONGLONG time) {
    return Snap_SnapTime(view, nullptr, time, static_cast<DWORD>(Prefs_Get()->setting10044));
}

LONGLONG Min(LONGLONG a, LONGLONG b) {
    return a < b ? a : b;
}

}  // namespace
}  // namespace tvpaintevent
using namespace tvpaintevent;

LONGLONG TvPaint_FitLength(TrackViewWnd* view, tKWTRACK* t, LONGLONG* start, LONGLONG* length) {
    LONGLONG lower = kNoLower, upper = kNoUpper;
    if (Track_GetEventCount(t) > 0) {
        tKWEVENT probe{};
        probe.start = *start;
        // A new event would go in at index i, so its neighbours are i - 1 and i; the null checks
        // cover both ends of the track.
        const LONG i = Track_FindEventInsertIndex(t, &probe);
        if (const tKWEVENT* prev = Track_GetEvent(t, i - 1)) {
            const LONGLONG end = Event_GetEndTicks(prev);
            // With start 100, length 50 and a previous event ending at 120, the start moves to 120
            // and 30 ticks remain. A next event at 140 then cuts the length to 20. The length can
            // come out at zero or below, so the caller has to test it.
            if (end > *start) {
                *length -= end - *start;
                *start = end;
            }
            lower = end - *start;
        }
        if (const tKWEVENT* next = Track_GetEvent(t, i)) {
            upper = next->start - *start;
            *length = Min(*length, upper);
        }
    }
    if (t->trackType == KWTRACKTYPE_ONESHOT) {
        upper = Min(upper, Track_GetOneShotMediaTicks(t, nullptr, *start, TRUE));
        // Limits are offsets from the start, so the media's reach backwards is negated, and the
        // larger of the two lower limits is the nearer one.
        const LONGLONG back = -Track_GetOneShotMediaTicks(t, nullptr, *start, FALSE);
        if (back > lower) lower = back;
    } else if (t->trackType == KWTRACKTYPE_BEATMAPPED) {
        upper = Min(upper, Track_GetMediaLengthAt(t, *start, TRUE));
        const LONGLONG back = -Track_GetMediaLengthAt(t, *start, FALSE);
        if (back > lower) lower = back;
    }
    *length = Min(*length, upper);
    view->paintLower = lower;
    view->paintUpper = upper;
    return upper;
}

HRESULT TvPaint_InsertEvent(TrackViewWnd* view, tKWPROJECT* p, tKWTRACK* t, LONGLONG start, LONGLONG length,
                            int noSnap) {
    if (!p || !t) return E_INVALIDARG;
    Undo_Begin(p, kActionDrawEvent, "Draw Event");
    // The track is saved before the first change, so that rolling the step back has a state to
    // return to.
    Undo_SaveTrack(p, t, 1, FALSE);
    // A first move to the left arrives as a negative length and is turned round, -480 to 480.
    // TvPaint_ExtendEvent runs in the same mouse move and puts the event on the left side.
    if (length < 0) length = length >= -1 ? 1 : -length;
    if (length == 0) length = 1;
    view->paintSnapOffset = 0;
    if (Snapping(noSnap)) {
        const LONGLONG s = SnapAt(view, start);
        const LONGLONG e = SnapAt(view, start + length);
        // A press and a move within one grid step still start an event of a tick.
        length = e - s > 0 ? e - s : 1;
        // TvPaint_ExtendEvent subtracts this to measure from the snapped start: pressed at 100,
        // snapped to 96 and with the mouse at 150, it gets 150 - 100 + 4 = 54.
        view->paintSnapOffset = s - start;
        start = s;
    }
    // Cleared before the early returns below, which close the step themselves; a stale pointer
    // would make TvPaint_EndPaint close it a second time.
    view->paintEvent = nullptr;
    view->paintedLength = 0;
    if (Track_FindEventAt(t, start) >= 0) {
        // A start inside an event paints nothing and leaves no step.
        Undo_End(p, FALSE);
        return S_FALSE;
    }
    TvPaint_FitLength(view, t, &start, &length);
    tKWEVENT* e = nullptr;
    if (length > 0 && SUCCEEDED(Event_CreateSimple(&e, p, t, start, length)) && e) {
        Undo_SetChanged(p);
        view->paintEvent = e;
        view->paintOrigin = start;
        view->paintedLength = length;
        return S_OK;
    }
    Undo_End(p, FALSE);
    return S_FALSE;
}

LONGLONG TvPaint_ExtendEvent(TrackViewWnd* view, LONGLONG mouseTime, int noSnap) {
    tKWEVENT* e = view->paintEvent;
    if (!e) return 0;
    const LONGLONG origin = view->paintOrigin;
    LONGLONG t = mouseTime - view->pressTime - view->paintSnapOffset;
    if (t < view->paintLower) t = view->paintLower;
    if (t > view->paintUpper) t = view->paintUpper;
    LONGLONG start = origin, length;
    if (t > 0) {
        length = Snapping(noSnap) ? SnapAt(view, origin + t) - origin : t;
        length = Min(length, view->paintUpper);
    } else {
        // Painted backwards: the event ends at its first start.
        start = Snapping(noSnap) ? SnapAt(view, origin + t) : origin + t;
        // Snapping can carry the edge past the limit again. With origin 960 and lower limit -200
        // the mouse is held at 760; if that snaps to 720, the start goes back to 760 and the
        // length is 200.
        if (start - origin < view->paintLower) start = origin + view->paintLower;
        if (start > origin) start = origin;
        length = origin - start;
    }
    // Back at the press the length is 0, and the event keeps one tick instead of vanishing.
    if (length < 2) length = 1;
    // Moves within one grid step often give the same range; they skip the edit and the track
    // rebuild.
    if (length != view->paintedLength || start != e->start) {
        Event_SetRange(e, &start, &length, FALSE, nullptr);
        if (e->track) {
            e->track->flags |= 0x200000 | 0x40000;
            Track_FlagRebuild(e->track);
        }
        view->paintedLength = length;
    }
    return length;
}

// Works on the event under the mouse, not on the painted one, and returns 0 with the stored extent
// untouched when there is none.
int TvPaint_RememberEventExtent(TrackViewWnd* view) {
    tKWEVENT* e = view->hit.event;
    if (!view->hit.track || !e) return 0;
    view->paintExtentStart = e->start;
    view->paintExtentLength = Event_GetLengthTicks(e);
    return 1;
}

void TvPaint_EndPaint(TrackViewWnd* view, int rollBack) {
    if (view->paintEvent) Undo_End(PaintProject(view), rollBack ? TRUE : FALSE);
    view->paintEvent = nullptr;
    TrackView_FreeBackBuffer(view);
    TvEdit_ClearTrackTouchedFlags(view);
}

// The added half rounds to the nearest row boundary. With 8 units per pixel and first row 2, a
// point 20 pixels down gives 2.81 and so row 2, and one 40 pixels down gives 3.13 and so row 3.
int TvEdit_RowAtY(int y, TrackViewWnd* view) {
    const int top = view->trackArea.pane.rect.top;
    const double perPixel = view->vUnitsPerPixel > 0 ? view->vUnitsPerPixel : 1;
    // Rows are 512 units of the vertical model.
    return static_cast<int>(view->firstVisibleTrack + (y - top) * perPixel / 512 + 0.5);
}

int TvEdit_DrawToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hit) {
    return hit == 2 ? 3 : TvEdit_GetCursorForHit(view, pane, hit);
}

LRESULT TvEdit_DrawToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    // An lParam of -1 means the menu was asked for from the keyboard, so the last mouse hit must
    // not decide who gets it.
    if (msg == WM_CONTEXTMENU && lParam == -1) return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    const DWORD hit = view->hitCode & 0xFFFF;
    if (view->hit.track && (hit & 0xF00) == 0x400)
        return Envelope_MouseProc(&view->hit.track->envelopes, msg, wParam, lParam);
    // The keyframe strip may decline a message, which then goes on through the checks below.
    if (view->hit.track && (hit & 0xF00) == 0x500 && TvEdit_KeyframeStripMouse(view, view->hit.track, msg, wParam, lParam)) return 0;
    if (view->hit.event && (hit & 0xF00) == 0x300) return Fade_HandleDragProc(view, msg, wParam, lParam);
    if (view->hit.event && hit == KWHIT_SNAPMARK)
        return TvEdit_DragOffsetMark(view->hwnd, 1, view->hit.event, msg, wParam, lParam, view);
    if ((msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK) || view->dragKind != 0)
        return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    // The casts keep the sign: coordinates left of or above the client area are negative.
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    TvEdit_CountClicks(view, msg, x, y);
    view->paintedLength = 0;
    const DWORD kind = hit & 0xFF;
    if (msg == WM_LBUTTONDBLCLK && kind == KWHIT_EVENTBODY && view->hit.event) {
        const TrackViewCommandHooks* hooks = TrackView_GetCommandHooks();
        if (hooks && hooks->showEventProperties) hooks->showEventProperties(view->hit.event);
    }
    const bool ctrl = (wParam & MK_CONTROL) != 0, shift = (wParam & MK_SHIFT) != 0;
    // The order decides: Ctrl with Shift wins over whatever was hit, and a free place on a track
    // comes before Shift alone, so a Shift press there still paints, with snapping off.
    if (ctrl && shift) {
        view->dragKind = KWDRAG_TIMESELPENDING;
    } else if (kind == KWHIT_OUTSIDE) {
        view->dragKind = KWDRAG_PENDING;
    } else if (kind == KWHIT_TRACK) {
        // Nothing is created yet; a plain click on a free place leaves no event and no undo step.
        view->dragKind = KWDRAG_PAINTPENDING;
    } else if (shift) {
        view->dragKind = KWDRAG_RANGE;
        if (view->hit.event)
            TvEdit_UpdateRangeSelection(view, view->hit.trackIndex, view->pressTime);
        else
            TrackView_ExtendSelectionToPoint(view, x, y, 0);
    } else {
        view->dragKind = KWDRAG_CAPTURED;
        // With Ctrl held the selection is left alone here and the mouse is just captured.
        if (view->hit.event && !ctrl) {
            if (!(view->hit.event->flags & KWEVENT_FLAG_SELECTED))
                TvEdit_StartEventSelection(view, &view->hit, view->pressTime);
            view->dragKind = KWDRAG_PENDING;
        }
    }
    if (view->hwnd) SetCapture(view->hwnd);
    return 0;
}

void TvPaint_MouseMove(TrackViewWnd* view, WPARAM wParam, int x, int y) {
    const int noSnap = (wParam & MK_SHIFT) != 0;
    if (view->dragKind == KWDRAG_PAINTPENDING) {
        if (std::abs(x - view->pressX) <= view->dragThreshold && std::abs(y - view->pressY) <= view->dragThreshold)
            return;
        tKWTRACK* t = view->hit.track;
        const LONGLONG length = TrackView_XToTime(view, x) - view->pressTime;
        if (!t || TvPaint_InsertEvent(view, PaintProject(view), t, view->pressTime, length, noSnap) != S_OK) {
            // Leaving the pending state stops later moves of this drag from trying to paint again.
            view->dragKind = KWDRAG_CAPTURED;
            return;
        }
        // Control runs on into the block below, so the first move already fits the new event to
        // the mouse.
        view->dragKind = KWDRAG_PAINT;
    }
    if (view->dragKind == KWDRAG_PAINT) {
        TvPaint_ExtendEvent(view, TrackView_XToTime(view, x), noSnap);
        TrackView_Invalidate(view, 0);
    }
}
