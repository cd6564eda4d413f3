// Drag auto-scroll of the track view: while a mouse drag leaves its zone the main loop's
// message filter scrolls the view at a speed that grows with the distance (and, when asked,
// with time), and the dragging pane is told the new position. The main loop's filter is the
// shell's; it reaches the view through the hook the shell installs. UI thread; one step per
// idle turn of the main loop.
#include <cstring>

#include "app/base/prefs.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/kwwheel.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Scrolls the view while a drag holds the pointer outside a zone. TrackView_SetDragScrollZone
// stores the zone, speed and mode bits and starts TrackView_DragScrollFilter, which scrolls one
// step on each call without a message and ends itself once the pointer returns or a limit is met.
// TrackView_MiddleButtonScroll builds its own mode on the same path, using the origin mark as the
// zone. The filter hook and the on flag are shared by all views, while the rest of the state lives
// in the view.
TrackViewSetFilter g_setFilter = nullptr;
bool g_filterOn = false;

// Can be called repeatedly: the hook is cleared only if the flag says a filter is on. The flag
// drops even when no hook is set.
void RemoveFilter() {
    if (g_filterOn && g_setFilter) g_setFilter(nullptr, nullptr);
    g_filterOn = false;
}

bool ShowsExtentEnd(const TrackViewWnd* view) {
    return view->scrollStart + view->visibleSpan >= view->hscrollPane.timeExtent;
}

LONGLONG Clamp(LONGLONG v, LONGLONG lo, LONGLONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

}  // namespace

void TrackView_SetMessageFilterHook(TrackViewSetFilter setFilter) {
    g_setFilter = setFilter;
}
KW_INSTALL_SLOTS("track view's message filter", g_setFilter);

BOOL TrackView_InstallMessageFilter(TrackViewFilterProc filter, void* data) {
    return g_setFilter ? g_setFilter(filter, data) : FALSE;
}

// Reports drag scrolling only; a filter set through TrackView_InstallMessageFilter does not change
// this flag.
BOOL TrackView_IsMouseFilterOn() {
    return g_filterOn ? TRUE : FALSE;
}

void TrackView_EndMouseFilter(TrackViewWnd* view) {
    // Drops the origin-icon bit with the filter, but leaves 0x20, the right-button speed toggle.
    view->dragScrollBits &= ~(0x4u | 0x80u);
    RemoveFilter();
}

void TrackView_SetDragScrollZone(TrackViewWnd* view, int x, int y, const RECT* inner, const RECT* margins, DWORD flags) {
    const RECT zone = {inner->left - margins->left, inner->top - margins->top, inner->right + margins->right,
                       inner->bottom + margins->bottom};
    view->dragScrollZone = zone;
    const POINT pt = {x, y};
    // PtInRect counts the left and top edges as inside and the right and bottom edges as outside,
    // which is why the filter tests >= on those two.
    if (PtInRect(&zone, pt)) {
        TrackView_EndMouseFilter(view);
        return;
    }
    // The low five flags keep their places and the next three move up one, leaving 0x20 free for
    // the speed toggle, which is carried over. For example, flags 0x41 are stored as 0x81. Later
    // code must therefore test 0x40, 0x80 and 0x100 in the stored bits for what callers pass as
    // 0x20, 0x40 and 0x80.
    view->dragScrollBits = (flags & 0x1F) | ((flags & 0xE0) << 1) | (view->dragScrollBits & 0x20);
    // Horizontal only, not the origin-icon mode: nothing to scroll toward an end already shown.
    if ((flags & 0x3) == 0x1 && !(flags & 0x40)) {
        if ((x < zone.left && view->scrollStart == 0) || (!(flags & 0x20) && x >= zone.right && ShowsExtentEnd(view))) {
            TrackView_EndMouseFilter(view);
            return;
        }
    }
    view->dragScrollSpeed = static_cast<int>(Prefs_Get()->dragscrollRate);
    view->dragScrollVInterval = 240;
    // The clocks start only when scrolling starts. Later calls in the same drag refresh the zone
    // and flags without restarting the time-based speed-up.
    if (!g_filterOn) {
        view->dragScrollLeaveTime = view->dragScrollLastTick = GetTickCount();
        if (g_setFilter) g_setFilter(TrackView_DragScrollFilter, view);
        g_filterOn = true;
    }
}

BOOL TrackView_DragScrollFilter(MSG* msg, void* data) {
    auto* view = static_cast<TrackViewWnd*>(data);
    if (view->stateFlags & KWTV_FROZEN) {
        TrackView_EndMouseFilter(view);
        return FALSE;
    }
    // With a message this only watches: it removes the filter once the drag is over and lets a
    // right click toggle the slower speed. Scrolling happens only on calls with a null message.
    if (msg) {
        if (view->dragKind == 0) RemoveFilter();
        if (msg->message == WM_RBUTTONDOWN) view->dragScrollBits ^= 0x20;
        return FALSE;
    }
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(view->hwnd, &pt);
    const RECT& zone = view->dragScrollZone;
    if (PtInRect(&zone, pt)) {
        TrackView_EndMouseFilter(view);
        return FALSE;
    }
    const DWORD now = GetTickCount();
    // GetTickCount advances in coarse steps, so several idle turns can see the same value; those
    // do nothing.
    if (now <= view->dragScrollLastTick) return FALSE;
    const DWORD bits = view->dragScrollBits;
    const LONGLONG dt = now - view->dragScrollLastTick;
    view->dragScrollLastTick = now;
    // Pixels to scroll per pixel of distance, in whole numbers. With 16 ms elapsed and speed 1000
    // it is 8, or 2 with the toggle on; at speed 100 it is 0, and the one-pixel minimum below
    // keeps the view moving.
    const LONGLONG e = dt * view->dragScrollSpeed / ((bits & 0x20) ? 8000 : 2000);
    LONGLONG f = 0;
    LONG g = 0;
    // With vertical scrolling on, leaving at the top or bottom gives a vertical step. Without it,
    // that distance adds to the horizontal speed instead.
    if (bits & 0x2) {
        g = pt.y < zone.top ? -view->vScrollStep : pt.y >= zone.bottom ? view->vScrollStep : 0;
    } else {
        f = e * (pt.y < zone.top ? zone.top - pt.y : pt.y >= zone.bottom ? pt.y - zone.bottom : 0);
    }
    if (bits & 0x1) {
        if (pt.x < zone.left) {
            const LONGLONG v = f + e * (zone.left - pt.x);
            f = -(v > 1 ? v : 1);
            // Restarting the clock here and between the side edges means the speed-up builds only
            // while the pointer stays past the right edge.
            if (bits & 0x100) view->dragScrollLeaveTime = now;
        } else if (pt.x < zone.right) {
            f = 0;
            if (bits & 0x100) view->dragScrollLeaveTime = now;
        } else {
            f += e * (pt.x - zone.right);
            if (bits & 0x100) {
                const LONGLONG t = Clamp(now - view->dragScrollLeaveTime, 300, 6000);
                const LONGLONG u = Clamp(f, 0, 30);
                // The boost grows with time but fades as the base speed nears 30. At f = 15 after
                // 3000 ms it is 11 * 15 / 30.0, cut to 5, giving 20; from 30 upwards nothing is
                // added.
                f += static_cast<LONGLONG>((t / 300 + 1) * (30 - u) / 30.0);
            }
            if (f < 1) f = 1;
        }
        const LONGLONG half = view->visibleSpan / 2;
        // Leftward scrolling stops at time zero, or once the drag offset is half a visible span
        // below dragMin. The filter ends only if no vertical step is pending.
        if (f < 0 && (view->scrollStart == 0 || view->dragOffset <= view->dragMin - half)) {
            f = 0;
            if (g == 0) TrackView_EndMouseFilter(view);
        }
        // Rightward scrolling needs room below dragMax plus half a span, and stops at the extent's
        // end unless bit 0x40 allows going past it.
        if (f > 0 && !(((bits & 0x40) || !ShowsExtentEnd(view)) && view->dragOffset < view->dragMax + half)) {
            f = 0;
            if (g == 0) TrackView_EndMouseFilter(view);
        }
    }
    // Reverses only the time direction; the vertical step keeps its sign.
    if (bits & 0x10) f = -f;
    const LONGLONG s = TrackView_PixelsToTime(view, f);
    if (s == 0 && g == 0) return FALSE;
    if (g != 0) {
        const int d = pt.y < zone.top ? zone.top - pt.y : pt.y - zone.bottom;
        // Milliseconds between vertical steps. At the interval of 240 the fixed rate is 250 ms; in
        // origin-icon mode it falls from 416 ms near the mark to 104 ms at 150 pixels or more.
        const DWORD interval = (bits & 0x80) ? static_cast<DWORD>((100 - (d / 2 < 75 ? d / 2 : 75)) * 1000 / view->dragScrollVInterval)
                                             : static_cast<DWORD>(60000 / view->dragScrollVInterval);
        if (view->dragScrollLastVStep + interval < now)
            view->dragScrollLastVStep = now;
        else
            g = 0;
        if (s == 0 && g == 0) return FALSE;
    }
    const bool originMode = (bits & 0x80) != 0;
    if (originMode) {
        KwWheel_AutoScrollOriginIcon(&view->autoScroll, 3);
        // Paints now, before the scroll copies window pixels, so the mark is not dragged along.
        // The matching call with 4 follows the scroll.
        if (view->hwnd) UpdateWindow(view->hwnd);
    }
    TrackView_ScrollTimeBy(view, s, g);
    // Bits 16 to 19 of hitCode hold the pane index; 0x30005 would select pane 3.
    TrackViewPane* p = view->panes[(view->hitCode >> 16) & 15];
    if (p->ops->message) {
        // Rebuilds the button and modifier flags a real mouse message would carry, because the
        // view moved under the pointer without one.
        WPARAM keys = 0;
        if (GetKeyState(VK_LBUTTON) & 0x8000) keys |= MK_LBUTTON;
        if (GetKeyState(VK_RBUTTON) & 0x8000) keys |= MK_RBUTTON;
        if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
        if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
        if (GetKeyState(VK_MBUTTON) & 0x8000) keys |= MK_MBUTTON;
        p->ops->message(view, p, 0x404, keys, MAKELPARAM(pt.x, pt.y));
    }
    if ((bits & 0x8) && view->hwnd) UpdateWindow(view->hwnd);
    if (originMode) KwWheel_AutoScrollOriginIcon(&view->autoScroll, 4);
    return TRUE;
}

int TrackView_MiddleButtonScroll(TrackViewWnd* view, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The casts to short keep the sign, as a captured mouse can report negative coordinates.
    const POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    tKWAUTOSCROLL& r = view->autoScroll;
    const bool active = (view->stateFlags & KWTV_AUTOSCROLLING) != 0;
    if (msg == WM_MBUTTONDOWN && !active) {
        const bool overArea =
            PtInRect(&view->trackArea.pane.rect, pt) || PtInRect(&view->panes[KWTV_PANE_VIDEO]->rect, pt);
        if (!overArea) return 0;
        std::memset(&r, 0, sizeof r);
        // An axis takes part only if it is already scrolled or its content exceeds the visible
        // part. Shift rules out the vertical axis, and with neither axis left the press is not
        // taken.
        r.horizontal = view->scrollStart != 0 || view->visibleSpan < view->hscrollPane.timeExtent;
        r.vertical = !(wParam & MK_SHIFT) &&
                     (view->vScrollPos != 0 || view->vVisibleSpan < view->vscrollPane.contentHeight);
        if (!r.horizontal && !r.vertical) return 0;
        SetFocus(hwnd);
        // The view scrolls itself (drag auto-scroll in origin-icon mode); the kernel gives the
        // mark, its cursors and the origin. The mark is drawn on the window, and scrolling blits
        // the window, so the origin is invalidated before each step.
        r.window = hwnd;
        r.instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
        if (!r.instance) r.instance = GetModuleHandleA(nullptr);
        r.x = pt.x;
        r.y = pt.y;
        r.halfSize = r.period = r.pixelsPerStep = r.horizontalDivider = KWWHEEL_DEFAULT;
        r.invalidateOrigin = 1;
        if (!KwWheel_AutoScrollInit(&r)) {
            std::memset(&r, 0, sizeof r);
            return 0;
        }
        KwWheel_AutoScrollOriginIcon(&r, 1);
        KwWheel_AutoScrollSetCursor(&r);
        view->stateFlags |= KWTV_AUTOSCROLLING;
        return 1;
    }
    if (!active) return 0;
    if (msg == WM_MOUSEMOVE) {
        KwWheel_AutoScrollSetCursor(&r);
        if (g_filterOn || KwWheel_AutoScrollPtInOrigin(&r, pt.x, pt.y)) return 1;
        // Set before the filter starts, because the filter removes itself on the first message
        // that finds dragKind at 0.
        view->dragKind = 23;
        SetCapture(hwnd);
        view->dragOffset = view->dragMin = view->dragMax = 0;
        const RECT none = {0, 0, 0, 0};
        // Adds no margins, so the mark itself is the zone. With both axes the flags are 0x43,
        // stored as 0x83.
        const DWORD flags = 0x40u | (r.horizontal ? 0x1u : 0u) | (r.vertical ? 0x2u : 0u);
        TrackView_SetDragScrollZone(view, pt.x, pt.y, &r.origin, &none, flags);
        return 1;
    }
    if (msg == WM_MBUTTONUP) {
        if (!g_filterOn && view->dragKind != 23 && KwWheel_AutoScrollPtInOrigin(&r, pt.x, pt.y)) {
            // A click without a move: the mode stays on until the next click.
            KwWheel_AutoScrollSetCursor(&r);
            return 1;
        }
        TrackView_EndAutoScroll(view);
        return 1;
    }
    // The press or wheel turn that ends the mode is used up here and returns 1.
    if (msg == WM_MBUTTONDOWN || msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MOUSEWHEEL) {
        TrackView_EndAutoScroll(view);
        return 1;
    }
    return 0;
}

void TrackView_EndAutoScroll(TrackViewWnd* view) {
    TrackView_Invalidate(view, 0x7FFF);
    view->dragKind = 0;
    TrackView_EndMouseFilter(view);
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; a handler for it then
    // finds the mode already over. The icon call with 2 precedes the terminate call, and the final
    // UpdateWindow paints the invalidated view immediately.
    view->stateFlags &= ~KWTV_AUTOSCROLLING;
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
    KwWheel_AutoScrollOriginIcon(&view->autoScroll, 2);
    KwWheel_AutoScrollTerminate(&view->autoScroll);
    if (view->hwnd) UpdateWindow(view->hwnd);
}
