// Stand-in of the track list pane (see tlpane.h): rows of the view's vertical mapping, the
// focused track's row marked, a click focusing the list and its row.
#include "app/trackview/tlpane.h"

namespace {

// Supplies the handler table of a pane whose rows share the track area's vertical origin, scroll
// and scale. Hit testing, clicks and drawing all derive row edges from one mapping, so what is
// painted and what is clicked agree. The pane keeps no state of its own; the focused row lives in
// the view.
constexpr DWORD kHitRow = 1;

// Rows are 512 vertical units each, mapped by the view's vertical scale.
int RowTop(const TrackViewWnd* view, LONG row) {
    // A scale of zero or less falls back to 1, which avoids dividing by zero.
    const double perPixel = view->vUnitsPerPixel > 0 ? view->vUnitsPerPixel : 1;
    // With 4 units per pixel and a scroll position of 256, row 1 starts (512 - 256) / 4 = 64
    // pixels below the area's top.
    return view->trackArea.pane.rect.top + static_cast<int>((static_cast<double>(row) * 512 - view->vScrollPos) / perPixel);
}

}  // namespace

int TrackList_PaneCreate(TrackViewWnd*, TrackViewPane*, int) {
    return 1;
}

int TrackList_PaneLayout(TrackViewWnd*, TrackViewPane* pane, RECT* remaining) {
    const int width = remaining->right - remaining->left;
    pane->rect.left = remaining->left;
    pane->rect.top = remaining->top;
    // An 800-pixel remainder yields 160 and leaves 640 for later panes; a 100-pixel one is used
    // up.
    pane->width = width < KWTL_PANE_WIDTH ? width : KWTL_PANE_WIDTH;
    pane->height = remaining->bottom - remaining->top;
    remaining->left += pane->width;
    return 0;
}

LONG TrackList_RowAt(TrackViewWnd* view, int y) {
    for (LONG row = view->firstVisibleTrack; row < view->laneCount; ++row) {
        const int top = RowTop(view, row);
        // Tops never decrease with the row, so no later row can hold y.
        if (y < top) break;
        if (y < RowTop(view, row + 1)) return row;
    }
    return -1;
}

DWORD TrackList_PaneHitTest(TrackViewWnd* view, TrackViewPane*, int, int y) {
    return TrackList_RowAt(view, y) >= 0 ? kHitRow : 0;
}

LRESULT TrackList_PaneMouse(TrackViewWnd* view, TrackViewPane*, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) {
        // The cast to short keeps a y above the client area negative.
        const LONG row = TrackList_RowAt(view, static_cast<short>(HIWORD(lParam)));
        if (row >= 0) view->focusTrack = row;
        return 0;
    }
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}

void TrackList_PaneDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT*) {
    HBRUSH back = CreateSolidBrush(RGB(0x48, 0x4B, 0x52));
    FillRect(dc, &pane->rect, back);
    DeleteObject(back);
    HBRUSH row = CreateSolidBrush(RGB(0x5C, 0x60, 0x6A));
    HBRUSH focus = CreateSolidBrush(RGB(0x7A, 0x8C, 0xA8));
    for (LONG i = view->firstVisibleTrack; i < view->laneCount; ++i) {
        RECT r = {pane->rect.left + 2, RowTop(view, i) + 1, pane->rect.right - 2, RowTop(view, i + 1) - 1};
        // Leaves the loop rather than the function, so both brushes are still deleted.
        if (r.top >= pane->rect.bottom) break;
        FillRect(dc, &r, i == view->focusTrack ? focus : row);
    }
    DeleteObject(row);
    DeleteObject(focus);
}

int TrackList_PaneCursor(TrackViewWnd*, TrackViewPane*, DWORD) {
    return 0x7F00;
}

int TrackList_PaneKeys(TrackViewWnd*, TrackViewPane*, UINT msg, WPARAM, LPARAM lParam) {
    if (msg == 0x401 && lParam) {
        auto* size = reinterpret_cast<int*>(lParam);
        size[0] = 0;
        size[1] = 0;
        return 1;
    }
    // A press in the list gives the list the focus.
    if (msg == 0x403) return 1;
    return 0;
}

void TrackList_PaneHelp(TrackViewWnd*, TrackViewPane*, int, int) {}

// Slots are positional; the table is static, so the pointer stays valid.
const TrackViewPaneOps* TrackList_PaneOps() {
    static const TrackViewPaneOps ops = {TrackList_PaneCreate, TrackList_PaneLayout, TrackList_PaneHitTest,
                                         TrackList_PaneMouse,  TrackList_PaneDraw,   TrackList_PaneCursor,
                                         nullptr,              TrackList_PaneKeys,   TrackList_PaneHelp};
    return &ops;
}
