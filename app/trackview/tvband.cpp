// The two rectangle tools of the track area: the selection tool's rubber band, which selects
// the events inside it (Ctrl toggles, Ctrl or Shift keep the selection from before it), and
// the zoom tool's rectangle, which zooms the view to it (a click zooms fully out). Both show the
// rectangle as a dotted XOR outline that a right click limits to time only or tracks only; the
// band's pen lives as long as the band. UI thread.
#include <cstdlib>

#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/trackview/tvmouse.h"

namespace {

// Active lasts from the start of the band to its end; shown is set only while the outline is on
// the screen. They are kept apart because a second XOR drawing removes the first, so the code must
// know which one comes next.
constexpr DWORD kBandActive = 0x1, kBandShown = 0x2;
// Event flag: the selected state saved when the band started.
constexpr DWORD kSavedSelected = 0x20000;

tKWPROJECT* BandProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

bool BandCaptured(const TrackViewWnd* view) {
    return view->hwnd && GetCapture() == view->hwnd;
}

// Falls back to 1 before a vertical scale is known, since YOfRow divides by it.
double UnitsPerPixel(const TrackViewWnd* view) {
    return view->vUnitsPerPixel > 0 ? view->vUnitsPerPixel : 1;
}

// A vertical position in scroll units, not a track number. Together with the press time it ties
// the band's first corner to the content, so the corner moves with the tracks when the view
// scrolls.
int RowAtY(const TrackViewWnd* view, int y) {
    return static_cast<int>(view->vScrollPos + (y - view->trackArea.pane.rect.top) * UnitsPerPixel(view));
}

int YOfRow(const TrackViewWnd* view, int row) {
    return view->trackArea.pane.rect.top + static_cast<int>((row - view->vScrollPos) / UnitsPerPixel(view));
}

// The track at y clamped into the area; the number of tracks where no lane is.
LONG TrackAtY(TrackViewWnd* view, int y) {
    const RECT& a = view->trackArea.pane.rect;
    // The bottom of the rectangle lies outside the area, so the last usable line is bottom - 1.
    y = y < a.top ? a.top : y >= a.bottom ? a.bottom - 1 : y;
    const LONG at = TrackView_TrackIndexAtY(view, y);
    tKWPROJECT* p = BandProject(view);
    return at >= 0 ? at : (p ? Project_GetTrackCount(p) : 0);
}

// The lower limit is tested first, so it wins where the limits cross, as they do for an empty
// rectangle.
int ClampInt(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Runs `draw` on a window DC clipped to the track area.
template <class F>
void WithBandDC(TrackViewWnd* view, F draw) {
    // Without a window the callback does not run at all, so nothing it would change in the view is
    // changed either.
    if (!view->hwnd) return;
    HDC dc = GetDC(view->hwnd);
    const RECT& a = view->trackArea.pane.rect;
    // The clip also hides the edges that TvSelect_ComputeBandRect places one pixel outside the
    // area.
    IntersectClipRect(dc, a.left, a.top, a.right, a.bottom);
    draw(dc);
    ReleaseDC(view->hwnd, dc);
}

// Drawing the same outline again restores the pixels, which works only with the rectangle and pen
// it was drawn with. It must therefore run before bandRect is computed anew or the pen deleted.
void EraseBand(TrackViewWnd* view, HDC dc) {
    if (!(view->bandFlags & kBandShown)) return;
    TvSelect_DrawBandXor(dc, view);
    view->bandFlags &= ~kBandShown;
}

// The shown flag is set only if something was drawn. An empty rectangle leaves it clear, so the
// next erase does not draw an outline that was never there.
void ShowBand(TrackViewWnd* view, HDC dc) {
    const RECT& r = view->bandRect;
    if (!(view->bandFlags & kBandActive) || r.right <= r.left || r.bottom <= r.top) return;
    TvSelect_DrawBandXor(dc, view);
    view->bandFlags |= kBandShown;
}

// Goes back to the tool stored in toolHit if that is a valid tool number; otherwise the current
// tool stays. Clearing dragKind lets the next button press start a new drag.
void EndToolAfterBand(TrackViewWnd* view) {
    const int tool = view->trackArea.toolHit;
    if (tool >= 0 && tool < KWTV_TOOLS) {
        TrackView_SetEditTool(view, tool);
        UiDirty_Or(0x4);
    }
    view->dragKind = 0;
    TrackView_Invalidate(view, 0);
}

void ZoomToBand(TrackViewWnd* view, int x, int y) {
    // More than 10 pixels in either direction makes a rectangle; anything smaller counts as a
    // click. A drag of 11 by 3 pixels is still a rectangle.
    if (std::abs(x - view->pressX) > 10 || std::abs(y - view->pressY) > 10) {
        if (view->bandMode != 2) {
            LONGLONG t0 = view->pressTime, t1 = TrackView_XToTime(view, x);
            if (t0 > t1) std::swap(t0, t1);
            // The press time was stored at the start, so the range is right even if the view
            // scrolled during the drag. An empty range is skipped, leaving that axis as it was.
            if (t1 > t0) TrackView_SetScrollPosition(view, t0, t1 - t0, 0);
        }
        if (view->bandMode != 1) {
            int r0 = view->pressRow, r1 = RowAtY(view, y);
            if (r0 > r1) std::swap(r0, r1);
            // The rows between the two points fill the area (the track list's fit stands in).
            if (r1 > r0) TrackView_ScrollTo(view, r0, r1 - r0, 5);
        }
        return;
    }
    // A click zooms fully out: widest span, smallest tracks.
    if (view->owner && view->owner->onVScroll)
        view->owner->onVScroll(view, 0x80000001u, static_cast<LPARAM>(0x80000001u));
    else
        TrackView_StepZoomSlidersDefault(view, static_cast<int>(0x80000001u), static_cast<int>(0x80000001u));
}

// Builds the button-message modifier bits from the keys held now, for the auto-scroll message,
// which the selection tool does not ask for them.
WPARAM KeyboardModifiers() {
    WPARAM w = 0;
    if (GetKeyState(VK_CONTROL) & 0x8000) w |= MK_CONTROL;
    if (GetKeyState(VK_SHIFT) & 0x8000) w |= MK_SHIFT;
    return w;
}

}  // namespace

// One closed run of lines draws each corner once, because LineTo leaves out its end point; a
// corner drawn twice would cancel itself under XOR. The old pen is selected back at the end, so
// that the band's pen can be deleted later.
void TvSelect_DrawBandXor(HDC dc, TrackViewWnd* view) {
    const RECT& r = view->bandRect;
    HGDIOBJ oldPen = SelectObject(dc, view->bandPen ? static_cast<HGDIOBJ>(view->bandPen) : GetStockObject(BLACK_PEN));
    const int oldRop = SetROP2(dc, R2_XORPEN);
    const int oldMode = SetBkMode(dc, OPAQUE);
    const COLORREF oldBack = SetBkColor(dc, RGB(255, 255, 255));
    // The dots are black and change nothing; the white gaps invert what lies below.
    MoveToEx(dc, r.left, r.top, nullptr);
    LineTo(dc, r.left, r.bottom);
    LineTo(dc, r.right, r.bottom);
    LineTo(dc, r.right, r.top);
    LineTo(dc, r.left, r.top);
    SetBkColor(dc, oldBack);
    SetBkMode(dc, oldMode);
    SetROP2(dc, oldRop);
    SelectObject(dc, oldPen);
}

// The shown flag stays as it is: the paint wiped the outline while the flag still said it was
// there, and drawing it once makes the two agree again.
void TvSelect_RedrawRubberBand(TrackViewWnd* view, HDC dc, int flag) {
    // A paint drew the lanes over the band: a shown band goes on top again.
    if (flag && (view->bandFlags & kBandActive) && (view->bandFlags & kBandShown)) TvSelect_DrawBandXor(dc, view);
}

void TvSelect_ComputeBandRect(TrackViewWnd* view) {
    RECT r = view->trackArea.pane.rect;
    tKWPROJECT* p = BandProject(view);
    // No band edge shows where the content goes on beyond the area.
    if (view->scrollStart > 0) r.left -= 1;
    if (p && view->scrollStart + view->visibleSpan < p->lengthTicks) r.right += 1;
    if (view->vScrollPos > 0) r.top -= 1;
    if (view->vscrollPane.contentHeight > view->vScrollPos + view->vVisibleSpan) r.bottom += 1;
    // The first corner is worked out from the press time and row, so it follows the content, while
    // the second stays at the mouse. If the first scrolls out of view it is held at the widened
    // edge, where the clip hides its side.
    int px = ClampInt(TrackView_TimeToX(view, view->pressTime), r.left, r.right - 1);
    int py = ClampInt(YOfRow(view, view->pressRow), r.top, r.bottom - 1);
    int cx = ClampInt(view->lastMouseX, r.left, r.right - 1);
    int cy = ClampInt(view->lastMouseY, r.top, r.bottom - 1);
    // Mode 1 stretches the band over the full height, leaving only time to choose; mode 2
    // stretches it over the full width, leaving only tracks.
    if (view->bandMode == 1) {
        py = r.top;
        cy = r.bottom - 1;
    } else if (view->bandMode == 2) {
        px = r.left;
        cx = r.right - 1;
    }
    view->bandRect = {px < cx ? px : cx, py < cy ? py : cy, px < cx ? cx : px, py < cy ? cy : py};
}

// The selection before the band is kept in a second bit of each event. That bit is also cleared on
// unselected events, so nothing remains from an earlier band.
void TvSelect_SaveSelectionFlags(TrackViewWnd* view) {
    tKWPROJECT* p = BandProject(view);
    for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            e->flags = (e->flags & KWEVENT_FLAG_SELECTED) ? e->flags | kSavedSelected : e->flags & ~kSavedSelected;
        }
    }
}

// Restores only the event flags. The list of selected events is separate, so
// TvEdit_RebuildSelectedEvents has to follow, as it does in both callers here. Returns the number
// of tracks.
LONG TvSelect_RestoreSelectionFlags(TrackViewWnd* view) {
    tKWPROJECT* p = BandProject(view);
    const LONG n = p ? Project_GetTrackCount(p) : 0;
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        for (LONG j = 0; j < Track_GetEventCount(t); ++j) {
            tKWEVENT* e = Track_GetEvent(t, j);
            e->flags = (e->flags & kSavedSelected) ? e->flags | KWEVENT_FLAG_SELECTED : e->flags & ~KWEVENT_FLAG_SELECTED;
        }
    }
    return n;
}

void TvSelect_BeginBand(TrackViewWnd* view, int x, int y, WPARAM wParam, int kind) {
    // Any other kind is refused before the press point is stored, and no band or capture is
    // started.
    if (kind != KWDRAG_RANGE && kind != KWDRAG_ZOOMRECT) {
        view->dragKind = 0;
        return;
    }
    view->pressX = x;
    view->pressY = y;
    view->pressTime = TrackView_XToTime(view, x);
    view->pressRow = RowAtY(view, y);
    view->lastMouseX = x;
    view->lastMouseY = y;
    view->dragOffset = 0;
    view->dragGrabOffset = 0;
    view->dragKind = kind;
    if (kind == KWDRAG_RANGE) {
        if (!(wParam & (MK_CONTROL | MK_SHIFT))) {
            // The old selection is given up: its overlaps are resolved as a step of their own,
            // which may take the event under the press.
            TvEdit_CommitSelectedOverlaps(view);
            view->hit.event = nullptr;
            view->hit.eventIndex = -1;
        }
        view->rangeAnchorTrack = TrackAtY(view, y);
        // The flags must be saved before the first update, which deselects events or restores from
        // the saved bits. The band is not active yet, so that update draws no outline.
        TvSelect_SaveSelectionFlags(view);
        TvSelect_UpdateBandSelection(view, wParam, x, y);
    }
    // Active but not shown: the first mouse move finds nothing to erase and draws the first
    // outline.
    view->bandFlags = kBandActive;
    // A pen left from an earlier band is reused. The width is 1 because a pen from CreatePen is
    // dotted only at that width.
    if (!view->bandPen) view->bandPen = CreatePen(PS_DOT, 1, RGB(0, 0, 0));
    TvSelect_ComputeBandRect(view);
    TrackView_Invalidate(view, 0);
    if (view->hwnd) SetCapture(view->hwnd);
}

void TvSelect_MoveRubberBand(TrackViewWnd* view, WPARAM, int x, int y) {
    view->lastMouseX = x;
    view->lastMouseY = y;
    if (!(view->bandFlags & kBandActive)) return;
    // The old outline is erased with the old rectangle before the new one is computed. The mouse
    // position is stored ahead of this because the computation reads it.
    WithBandDC(view, [&](HDC dc) {
        EraseBand(view, dc);
        TvSelect_ComputeBandRect(view);
        ShowBand(view, dc);
    });
}

// The selection is worked out anew from its state before the band on every move, so events the
// band no longer covers fall back to what they were. For the zoom tool this part is skipped and
// only the outline moves.
void TvSelect_UpdateBandSelection(TrackViewWnd* view, WPARAM wParam, int x, int y) {
    tKWPROJECT* p = BandProject(view);
    if (view->dragKind == KWDRAG_RANGE && p) {
        LONGLONG t0 = view->pressTime, t1 = TrackView_XToTime(view, x);
        LONG k0 = view->rangeAnchorTrack, k1 = TrackAtY(view, y);
        if (view->bandMode == 1) {
            k0 = 0;
            k1 = Project_GetTrackCount(p) - 1;
        } else if (view->bandMode == 2) {
            t0 = 0;
            t1 = p->lengthTicks;
        }
        // With Ctrl or Shift the saved selection is put back first and the band applied on top.
        // This also keeps Ctrl from toggling the same event again with every mouse move.
        if (wParam & (MK_CONTROL | MK_SHIFT)) {
            TvSelect_RestoreSelectionFlags(view);
            TvEdit_RebuildSelectedEvents(view);
        } else {
            TvEdit_DeselectAllEvents(view);
        }
        TvEdit_SelectEventsInRect(view, t0, t1, k0, k1, (wParam & MK_CONTROL) ? 1 : 0);
    }
    TvSelect_MoveRubberBand(view, wParam, x, y);
}

void TvSelect_TrackBandDrag(TrackViewWnd* view, TrackViewPane* pane, WPARAM wParam, int x, int y) {
    // A mouse move message can arrive without any movement. The test has to come before the
    // update, which overwrites the last position.
    if (x == view->lastMouseX && y == view->lastMouseY) return;
    TvSelect_UpdateBandSelection(view, wParam, x, y);
    const RECT none = {0, 0, 0, 0};
    TrackView_SetDragScrollZone(view, x, y, &pane->rect, &none, 15);
    view->lastMouseX = x;
    view->lastMouseY = y;
}

// Goes from free to time only to tracks only and back to free. The erase comes first, while
// bandRect still matches the outline on the screen.
void TvSelect_CycleBandMode(TrackViewWnd* view) {
    WithBandDC(view, [&](HDC dc) {
        EraseBand(view, dc);
        view->bandMode = (view->bandMode + 1) % 3;
        TvSelect_ComputeBandRect(view);
        ShowBand(view, dc);
    });
}

// The outline is erased while the pen still exists; only then are the flags cleared and the pen
// deleted.
void TvSelect_EndRubberBand(TrackViewWnd* view) {
    WithBandDC(view, [&](HDC dc) { EraseBand(view, dc); });
    view->bandFlags = 0;
    if (view->bandPen) DeleteObject(view->bandPen);
    view->bandPen = nullptr;
}

// The outline goes first, before a selection change or zoom alters what lies under it. A cancelled
// selection band returns to the saved selection and a cancelled zoom leaves the view alone; both
// then go back to the stored tool.
void TvSelect_EndBand(TrackViewWnd* view, int x, int y, int cancel) {
    TvSelect_EndRubberBand(view);
    TrackView_EndMouseFilter(view);
    if (BandCaptured(view)) ReleaseCapture();
    if (view->dragKind == KWDRAG_RANGE) {
        if (cancel) {
            TvSelect_RestoreSelectionFlags(view);
            TvEdit_RebuildSelectedEvents(view);
        }
        EndToolAfterBand(view);
    } else if (view->dragKind == KWDRAG_ZOOMRECT) {
        if (!cancel) ZoomToBand(view, x, y);
        EndToolAfterBand(view);
    } else {
        view->dragKind = 0;
    }
}

// --- The selection tool ---

LRESULT TvSelect_SelectionToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    const DWORD hit = view->hitCode & 0xFFFF;
    switch (msg) {
    case WM_CANCELMODE:
        // Cancelling with no drag under way stops the transport instead.
        if (view->dragKind == 0 && view->transport && view->transport->stop) view->transport->stop(view, 0);
        if (view->dragKind == KWDRAG_RANGE) {
            TvSelect_EndBand(view, view->lastMouseX, view->lastMouseY, 1);
        } else if (view->dragKind == KWDRAG_MOVE) {
            TvEdit_TrackAreaMouse(view, pane, WM_CANCELMODE, wParam, lParam);
            TrackView_Invalidate(view, 0);
        }
        view->dragKind = 0;
        if (BandCaptured(view)) {
            TrackView_EndMouseFilter(view);
            ReleaseCapture();
        }
        return 0;
    case WM_MOUSEMOVE:
        if (!BandCaptured(view)) return 0;
        switch (view->dragKind) {
        case KWDRAG_PENDING: {
            // A press becomes a drag only past the threshold, which is doubled while the right
            // button is down. Up to that distance the release still counts as a click.
            int m = view->dragThreshold;
            if (wParam & MK_RBUTTON) m *= 2;
            if (std::abs(x - view->pressX) <= m && std::abs(y - view->pressY) <= m) return 0;
            if (wParam & MK_RBUTTON) return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
            if (hit == KWHIT_EVENTBODY && TvEdit_BeginMoveEvents(view, view->selectedEvents)) view->dragKind = KWDRAG_MOVE;
            return 0;
        }
        case KWDRAG_RANGE:
            TvSelect_TrackBandDrag(view, pane, wParam, x, y);
            return 0;
        // The band starts at the point of the press, not where the mouse is now, and is then drawn
        // out to the current point at once.
        case KWDRAG_TIMESELPENDING:
            TvSelect_BeginBand(view, view->pressX, view->pressY, wParam, KWDRAG_RANGE);
            TvSelect_TrackBandDrag(view, pane, wParam, x, y);
            return 0;
        case KWDRAG_MOVE:
        case KWDRAG_SLIDE:
        case KWDRAG_STARTEDGE:
        case KWDRAG_ENDEDGE:
        case KWDRAG_STARTEDGEALT:
        case KWDRAG_ENDEDGEALT:
        case KWDRAG_WINDOW:
            TvEdit_TrackMouseForScroll(view, wParam, x, y);
            if (!(wParam & (MK_SHIFT | MK_CONTROL))) TrackView_Invalidate(view, 0x100000);
            return 0;
        default:
            return 0;
        }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (view->dragKind != 0) return 0;
        TvEdit_ButtonDownCommon(view, msg, x, y);
        // A plain press on a selected event may become a move of the selection. With Ctrl or
        // Shift, on an unselected event or on empty space, it may become a band. The first move or
        // the release decides.
        view->dragKind = (wParam & (MK_SHIFT | MK_CONTROL)) || !(view->hit.event && (view->hit.event->flags & KWEVENT_FLAG_SELECTED))
                             ? KWDRAG_TIMESELPENDING
                             : KWDRAG_PENDING;
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    case WM_LBUTTONUP: {
        const int kind = view->dragKind;
        // No drag came of the press, so it is handled as a click at this place.
        if (kind == KWDRAG_PENDING || kind == KWDRAG_TIMESELPENDING) {
            TvEdit_TrackAreaClick(view, hit, x, wParam, 1, 0);
        } else if (kind == KWDRAG_RANGE) {
            TvSelect_EndBand(view, x, y, 0);
        } else if (kind == KWDRAG_MOVE) {
            view->stateFlags &= ~KWTV_RIGHTDRAG;
            // One last step takes the events to the release point before the move is ended, as the
            // last mouse move may have been elsewhere.
            TvEdit_DragStep(view, x, y, (wParam & MK_SHIFT) != 0);
            if (view->stateFlags & KWTV_OUTLINEDRAG) {
                TvEdit_EndOutlineDrag(view, POINT{x, y}, 0, 0);
            } else {
                TvEdit_EndMoveEvents(view, 0);
                TrackView_Invalidate(view, 0);
            }
        }
        view->dragKind = 0;
        if (BandCaptured(view)) ReleaseCapture();
        return 0;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:  // quick right clicks cycle on
        // A right click during a left drag switches the band's limit, and the selection is
        // computed again because the new limit covers other events or tracks.
        if (wParam & MK_LBUTTON) {
            TvSelect_CycleBandMode(view);
            if (BandCaptured(view)) TvSelect_UpdateBandSelection(view, wParam, x, y);
        } else if (view->hwnd) {
            SetCapture(view->hwnd);
        }
        return 0;
    case KWTV_MSG_AUTOSCROLL:
        // Once the capture is gone no drag can go on, so the mouse filter is ended rather than
        // left to send more scroll messages.
        if (!BandCaptured(view)) {
            TrackView_EndMouseFilter(view);
        } else if (view->dragKind == KWDRAG_RANGE) {
            TvSelect_UpdateBandSelection(view, KeyboardModifiers(), x, y);
        } else if (view->dragKind == KWDRAG_MOVE || view->dragKind == KWDRAG_STARTEDGE ||
                   view->dragKind == KWDRAG_ENDEDGE || view->dragKind == KWDRAG_STARTEDGEALT ||
                   view->dragKind == KWDRAG_ENDEDGEALT) {
            TvEdit_DragStep(view, x, y, 1);
        } else {
            TrackView_EndMouseFilter(view);
        }
        return 0;
    default:
        return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    }
}

int TvSelect_SelectionToolCursor(TrackViewWnd*, TrackViewPane*, DWORD) {
    return 104;
}

// --- The zoom tool ---

LRESULT TvSelect_ZoomToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (msg) {
    case WM_CANCELMODE:
        TrackView_EndMouseFilter(view);
        // Ends the band as cancelled, so the rectangle disappears without a zoom.
        if (view->dragKind == KWDRAG_ZOOMRECT) TvSelect_EndBand(view, view->lastMouseX, view->lastMouseY, 1);
        return 0;
    case WM_MOUSEMOVE:
        if (BandCaptured(view) && view->dragKind == KWDRAG_ZOOMRECT) TvSelect_TrackBandDrag(view, pane, wParam, x, y);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (view->dragKind != 0) return 0;
        TrackView_EnableCaret(view);
        if (msg == WM_LBUTTONDBLCLK)
            view->stateFlags |= KWTV_DBLCLICK;
        else
            view->stateFlags &= ~KWTV_DBLCLICK;
        TvSelect_BeginBand(view, x, y, wParam, KWDRAG_ZOOMRECT);
        return 0;
    case WM_LBUTTONUP:
        if (view->dragKind == KWDRAG_ZOOMRECT) TvSelect_EndBand(view, x, y, 0);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:  // quick right clicks cycle on
        if (wParam & MK_LBUTTON) {
            TvSelect_CycleBandMode(view);
            if (BandCaptured(view)) TvSelect_TrackBandDrag(view, pane, wParam, x, y);
        } else if (view->hwnd) {
            SetCapture(view->hwnd);
        }
        return 0;
    case KWTV_MSG_AUTOSCROLL:
        // The content moves under a resting mouse here, so TvSelect_TrackBandDrag would return at
        // its test for movement. The update is called directly and, for this kind of drag, only
        // redraws the outline.
        if (view->dragKind == KWDRAG_ZOOMRECT && BandCaptured(view))
            TvSelect_UpdateBandSelection(view, wParam, x, y);
        else
            TrackView_EndMouseFilter(view);
        return 0;
    default:
        return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    }
}

int TvSelect_ZoomToolCursor(TrackViewWnd*, TrackViewPane*, DWORD) {
    return 2;
}

void TvSelect_ZoomToolChange(TrackViewWnd* view, TrackViewPane*, int which, int) {
    if (which == 1) TrackView_Invalidate(view, 0x4000);
}
