// The main view's insertion arrow (tvinsertarrow.h).
#include "app/trackview/tvinsertarrow.h"

#include <algorithm>

#include "app/trackview/trackview.h"
#include "platform/gdi.h"

namespace {

// Keeps one insertion arrow for the whole program and paints it from the main view's cursor. The
// setters store values in this shared record and ask for no repaint, so a change shows at the next
// drawing. The draw call turns the cursor plus each length into x positions and fills small
// rectangles for the bar, the shaft and the stepped head.
TrackViewInsertArrow g_insertArrow{};

void ArrowFill(HDC dc, int left, int top, int right, int bottom, COLORREF c) {
    if (right <= left || bottom <= top) return;
    HBRUSH b = CreateSolidBrush(c);
    RECT r{left, top, right, bottom};
    FillRect(dc, &r, b);
    DeleteObject(b);
}

}  // namespace

void TrackView_SetInsertArrow(LONGLONG arrowTicks, LONGLONG selectionTicks) {
    g_insertArrow.arrowTicks = std::max<LONGLONG>(0, arrowTicks);
    g_insertArrow.selectionTicks = std::max<LONGLONG>(0, selectionTicks);
}

void TrackView_ShowInsertArrow(BOOL show) {
    g_insertArrow.show = show ? TRUE : FALSE;
}

const TrackViewInsertArrow* TrackView_GetInsertArrow() {
    return &g_insertArrow;
}

void TrackView_DrawInsertArrow(TrackViewWnd* view, HDC dc, const RECT* area) {
    if (!view || !dc || !area || !g_insertArrow.show || !TrackView_IsMainView(view)) return;
    const int x0 = TrackView_TimeToX(view, view->cursor);
    const int top = area->top + 2;
    // The selection's length as a thin bar, the arrow as a shaft with its head.
    if (g_insertArrow.selectionTicks > 0) {
        const int xs = TrackView_TimeToX(view, view->cursor + g_insertArrow.selectionTicks);
        ArrowFill(dc, std::max<int>(x0, area->left), top + 8, std::min<int>(xs, area->right), top + 10, 0x808080);
    }
    if (g_insertArrow.arrowTicks <= 0) return;
    const int x1 = TrackView_TimeToX(view, view->cursor + g_insertArrow.arrowTicks);
    // The head takes at most 6 pixels: a 4 pixel arrow is all head, and its empty shaft is dropped
    // by ArrowFill.
    const int head = std::min(6, std::max(0, x1 - x0));
    ArrowFill(dc, std::max<int>(x0, area->left), top + 2, std::min<int>(x1 - head, area->right), top + 5, 0x000000);
    for (int i = 0; i < head; ++i) {
        const int x = x1 - head + i;
        if (x < area->left || x >= area->right) continue;
        // Columns shrink toward the tip, from 13 pixels at h = 6 to 3 at h = 1, centred on the
        // shaft.
        const int h = head - i;
        ArrowFill(dc, x, top + 3 - h, x + 1, top + 4 + h, 0x000000);
    }
}
