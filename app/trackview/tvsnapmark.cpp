// An event's snap offset mark: a position inside the event that snapping treats as one more
// edge, drawn as a line and a small triangle at the event's bottom, hit a few pixels around the
// triangle, and dragged with a live tip of the offset in measures, beats and ticks. A drag is
// one undo step; a click moves the cursor to the mark. Each view runs its own mark drag.
// UI thread.
#include <cstring>

#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvmouse.h"
#include "kernel/foundation/uilook.h"

namespace {

// Places, draws, hit-tests and drags the mark that shows an event's snapOffset. Hit testing and
// drawing both take the mark's x from TvEdit_SnapMarkX, and a drag turns the pointer back into an
// offset through its inverse, TvEdit_SnapOffsetAtX. The drag is a small state machine held in
// view->snapMarkDrag: a left press arms it, the first move opens the undo step, and release or
// cancel closes that step. The tip is painted straight onto the window, so its last rectangle is
// kept there to be invalidated before the next one is drawn.
enum MarkState { kIdle = 0, kPressed = 1, kDragging = 4, kRightPressed = 12 };


// The view's own project wins over the current one. The result can still be null, so callers test
// it before they touch undo or lanes.
tKWPROJECT* MarkProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// The event's rectangle in its lane.
bool EventRect(TrackViewWnd* view, tKWEVENT* e, RECT* out) {
    tKWPROJECT* p = MarkProject(view);
    // Without a project, an event, its track or a lane for that track there is no rectangle, and
    // the hit test then reports a miss.
    const TrackViewLane* lane = p && e && e->track ? TrackView_GetLane(view, Project_FindTrackIndex(p, e->track)) : nullptr;
    if (!lane) return false;
    *out = {TrackView_TimeToX(view, e->start), lane->lane.top, TrackView_TimeToXCeil(view, Event_GetEndTicks(e)),
            lane->lane.bottom};
    return true;
}

// Invalidates the whole lane, two pixels larger on each side, instead of working out the old and
// new places of the mark.
void InvalidateLane(TrackViewWnd* view, tKWEVENT* e) {
    tKWPROJECT* p = MarkProject(view);
    const TrackViewLane* lane = p && e && e->track ? TrackView_GetLane(view, Project_FindTrackIndex(p, e->track)) : nullptr;
    if (!lane || !view->hwnd) return;
    RECT r = lane->lane;
    InflateRect(&r, 2, 2);
    InvalidateRect(view->hwnd, &r, FALSE);
}

// The tip rectangle is empty until a drag has shown a tip, and an empty one is skipped.
void InvalidateTip(const SnapMarkDrag& d, HWND window, BOOL erase) {
    if (window && !IsRectEmpty(&d.tip)) InvalidateRect(window, &d.tip, erase);
}

}  // namespace

// The result is negative left of the event's start and may exceed its length; the drag clamps it
// before storing.
LONGLONG TvEdit_SnapOffsetAtX(TrackViewWnd* view, tKWEVENT* event, int x) {
    return TrackView_XToTime(view, x) - event->start;
}

int TvEdit_SnapMarkX(TrackViewWnd* view, tKWEVENT* event, LONGLONG offset) {
    return TrackView_TimeToX(view, event->start + offset);
}

// An offset of 0 draws no line, just the triangle at the event's start. With x 50 and a rectangle
// bottom of 100 the corners are (50,99), (50,93) and (56,99), so the triangle points right from
// the mark.
void TvEdit_DrawOffsetMark(HDC dc, TrackViewWnd* view, tKWEVENT* event, const RECT* rect, int selected) {
    const int x = TvEdit_SnapMarkX(view, event, event->snapOffset);
    const int y = rect->bottom;
    const COLORREF oldBack = GetBkColor(dc);
    if (event->snapOffset > 0) {
        RECT line = {x, rect->top, x + 1, rect->bottom};
        FillRect(dc, &line, static_cast<HBRUSH>(GetStockObject(selected ? WHITE_BRUSH : BLACK_BRUSH)));
    }
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    const POINT corners[3] = {{x, y - 1}, {x, y - 7}, {x + 6, y - 1}};
    Polygon(dc, corners, 3);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    SetBkColor(dc, oldBack);
}

// Tests the mark's foot against a box around the pointer rather than the other way round, so the
// margins look mirrored. PtInRect leaves out the right and bottom edges: for a mark at x 50 and an
// event bottom of 100, pointer positions 48 to 58 across and 92 to 100 down hit.
int TvEdit_HitSnapMark(TrackViewWnd* view, tKWEVENT* event, int x, int y) {
    RECT r;
    if (!event || !EventRect(view, event, &r)) return 0;
    const POINT mark = {TvEdit_SnapMarkX(view, event, event->snapOffset), r.bottom - 1};
    const RECT around = {x - 8, y - 1, x + 3, y + 8};
    return PtInRect(&around, mark) ? 1 : 0;
}

// Returns the painted box grown by one pixel, which the caller must keep and invalidate to remove
// the tip. A null window gives an empty rectangle.
RECT TvEdit_ShowSnapOffsetTip(HWND window, int x, int y, LONGLONG offset) {
    if (!window) return RECT{};
    char text[80];
    TrackView_FormatTimeLabel(text, sizeof text, offset);
    HDC dc = GetDC(window);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    RECT client;
    GetClientRect(window, &client);
    // Shifts the tip left when it would cross the right edge, but not when the text is wider than
    // the client area. With a client right of 400, text 60 wide and x 380, x becomes 337 and the
    // box ends exactly at 400.
    if (size.cx + x + 3 > client.right && client.left + size.cx + 6 < client.right) x = client.right - size.cx - 3;
    int top = y + 26;
    // The tip sits 26 pixels below the pointer; without room there it goes above, with its box
    // ending at y, and is held at the client's top.
    if (top + size.cy + 2 > client.bottom) {
        top = y - (size.cy + 2);
        if (top < client.top) top = client.top;
    }
    RECT box = {x - 3, top - 2, x + size.cx + 3, top + size.cy + 2};
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT inner = box;
    InflateRect(&inner, -1, -1);
    FillRect(dc, &inner, GetSysColorBrush(COLOR_INFOBK));
    DrawTextA(dc, text, -1, &inner, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER);
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldText);
    SelectObject(dc, oldFont);
    ReleaseDC(window, dc);
    InflateRect(&box, 1, 1);
    return box;
}

LRESULT TvEdit_DragOffsetMark(HWND window, int, tKWEVENT* event, UINT msg, WPARAM wParam, LPARAM lParam,
                              TrackViewWnd* view) {
    // The coordinates are read as signed because a captured mouse reports negative values left of
    // or above the window.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    tKWPROJECT* p = MarkProject(view);
    SnapMarkDrag& d = view->snapMarkDrag;
    const bool held = window && GetCapture() == window && d.window == window;
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (wParam & MK_RBUTTON) return 0;
        // The event is not stored with the drag, so the caller has to pass the same one with the
        // messages that follow.
        d.window = window;
        d.press = {x, y};
        d.rangeMax = Event_GetLengthTicks(event);
        d.state = kPressed;
        if (window) SetCapture(window);
        InvalidateLane(view, event);
        return 0;
    case WM_MOUSEMOVE:
        if (!held) return 0;
        // The undo step opens on the first real move and saves the event before its offset is
        // written; a plain click therefore leaves no undo step.
        if (d.state == kPressed && (x != d.press.x || y != d.press.y)) {
            d.state = kDragging;
            d.savedOffset = event->snapOffset;
            if (p) {
                Undo_Begin(p, 67, nullptr);
                Undo_SaveEvent(p, event, KWUNDO_EVENT, FALSE);
            }
        }
        if (d.state == kDragging) {
            LONGLONG offset = TvEdit_SnapOffsetAtX(view, event, x);
            // With Shift held the absolute time is snapped, not the offset. The snap may land
            // outside the event, so the result is brought back to 0 through rangeMax, the length
            // taken at the press.
            if (wParam & MK_SHIFT) {
                offset = Snap_SnapTimeDefault(view, event->start + offset) - event->start;
                if (offset < 0) offset = 0;
                if (offset > d.rangeMax) offset = d.rangeMax;
            }
            if (offset < 0) offset = 0;
            if (offset > d.rangeMax) offset = d.rangeMax;
            event->snapOffset = offset;
            // The order matters: the old tip and the lane are invalidated, UpdateWindow repaints
            // them at once, and then the new tip is drawn on top. Drawn earlier, it would be wiped
            // by that repaint.
            InvalidateTip(d, window, FALSE);
            InvalidateLane(view, event);
            if (p) Undo_SetChanged(p);
            if (window) UpdateWindow(window);
            d.tip = TvEdit_ShowSnapOffsetTip(window, x, y, offset);
        }
        return 0;
    case WM_LBUTTONUP:
        if (!held) return 0;
        if (d.state == kPressed) {
            TrackView_SetSelection(view, event->start + event->snapOffset, 0, (wParam & MK_SHIFT) ? KWSEL_KEEPEND : 0);
        } else if (d.state == kDragging && p) {
            Undo_End(p, FALSE);
            Project_SetChanged(p, KWCHG_EVENTPROPS);
        }
        ReleaseCapture();
        d.state = kIdle;
        InvalidateLane(view, event);
        InvalidateTip(d, window, FALSE);
        return 0;
    case WM_CANCELMODE:
        if (d.state == kDragging) {
            // The saved offset goes back; the rollback then restores the same event state.
            event->snapOffset = d.savedOffset;
            if (p) Undo_End(p, TRUE);
            // After the rollback the remembered hit event is dropped and the selected events are
            // rebuilt, so neither carries over from the cancelled drag.
            view->hit.event = nullptr;
            TvEdit_RebuildSelectedEvents(view);
        }
        if (held) ReleaseCapture();
        d.state = kIdle;
        if (window) InvalidateRect(window, nullptr, FALSE);
        InvalidateTip(d, window, TRUE);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // A right press takes the capture only from the idle state, so it cannot replace a left
        // press or drag in progress.
        if (d.state == kIdle && !(wParam & MK_LBUTTON)) {
            d.state = kRightPressed;
            d.window = window;
            if (window) SetCapture(window);
        }
        return 0;
    case WM_RBUTTONUP:
        // A right release while the left button is down is ignored, which keeps the left drag and
        // its capture alive.
        if (!(wParam & MK_LBUTTON)) {
            if (held) ReleaseCapture();
            d.state = kIdle;
        }
        return 0;
    default:
        return 0;
    }
}
