// Stand-ins of the track view's parts that are not built yet, under their real names: the
// invalidation by pane bits and the painting of the panes (the view's painting), the cursor
// snap (grid snapping), the time display's drawing and the marker time list (the marker
// bars). Each does the least its callers rely on. UI thread.
#include "app/trackview/trackview.h"

namespace {

// The invalidation bit of each pane; the track and bus areas are drawn unless bit 15 is set.
constexpr DWORD kPaneBits[KWTV_PANES] = {0, 0x1000, 0x4000, 0x2000, 0x1, 0x2, 0x4, 0x4,
                                         0x10, 0x400, 0x800, 0x1, 0x1, 0x1, 0x2000, 0x8};

}  // namespace

int TrackView_Invalidate(TrackViewWnd* view, DWORD flags) {
    if (!view || !view->hwnd) return 1;
    view->viewFlags |= KWTV_HOVERSTALE;
    for (int i = 0; i < KWTV_PANES; ++i) {
        const bool area = i == 0 || i == KWTV_PANE_BUSAREA;
        const bool wanted = area ? !(flags & 0x8000) && (i == 0 || (flags & kPaneBits[i])) : (flags & kPaneBits[i]) != 0;
        if (wanted) TrackView_InvalidatePane(view, view->panes[i]);
    }
    if (flags & 0x100000) UpdateWindow(view->hwnd);
    return 1;
}

int TrackView_InvalidatePane(TrackViewWnd* view, TrackViewPane* pane) {
    if (!view || !pane || !view->hwnd) return 0;
    return InvalidateRect(view->hwnd, &pane->rect, FALSE);
}

void TrackView_Paint(TrackViewWnd* view, HDC dc, RECT* rect, int) {
    RECT clip;
    if (rect && !IsRectEmpty(rect))
        clip = *rect;
    else
        GetClipBox(dc, &clip);
    // Panes 1 to 15, then the track area under them.
    for (int order = 1; order <= KWTV_PANES; ++order) {
        TrackViewPane* p = view->panes[order % KWTV_PANES];
        if (p->height <= 0) continue;
        RECT box;
        if (!IntersectRect(&box, &clip, &p->rect)) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
        p->ops->draw(view, p, dc, &box);
        RestoreDC(dc, saved);
    }
}

LONGLONG Snap_SnapCursorTime(TrackViewWnd*, LONGLONG time) {
    return time;
}

void TimeBox_Draw(TrackViewWnd* view, HDC) {
    if (view) TrackView_InvalidatePane(view, view->panes[KWTV_PANE_TIMEBOX]);
}

void TrackView_RebuildMarkerTimes(TrackViewWnd*) {}
