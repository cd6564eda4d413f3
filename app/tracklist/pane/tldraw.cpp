// The track list pane's painting: one header per lane beside the track area. UI thread.
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "platform/gdi.h"

void TrackList_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT*) {
    if (pane->width <= 0 || pane->height <= 0) return;
    FillRect(dc, &pane->rect, GetSysColorBrush(COLOR_BTNFACE));
    const RECT& area = view->trackArea.pane.rect;
    const LONG count = TlPane_TrackCount(view);
    SetBkMode(dc, TRANSPARENT);
    for (LONG i = view->firstVisibleTrack; i < count; ++i) {
        const TrackViewLane* lane = TrackView_GetLane(view, i);
        if (!lane || lane->lane.top >= area.bottom) break;
        RECT r = {pane->rect.left + 1, lane->lane.top, pane->rect.right - KWTL_PANE_SPLITTER - 2, lane->lane.bottom};
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
        tKWTRACK* t = TlPane_Track(view, i);
        FillRect(dc, &r, GetSysColorBrush((t->flags & KWTRACK_FLAG_SELECTED) ? COLOR_3DLIGHT : COLOR_BTNFACE));
    }
}
