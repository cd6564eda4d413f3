// What lies under a point of the track list, the cursor it shows and the press that selects a
// track. UI thread.
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"

namespace {

constexpr DWORD kHitSplitter = 1;
constexpr DWORD kHitHeightDrag = 2;
constexpr DWORD kHitHeader = 64;
constexpr int kSplitterReach = 8;
constexpr int kEdgeReach = 2;

}  // namespace

DWORD TrackList_PaneHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    view->hit = {-2, nullptr, -1, nullptr, -1};
    if (x >= pane->rect.right - kSplitterReach && x <= pane->rect.right) return kHitSplitter;
    const RECT& area = view->trackArea.pane.rect;
    if (y < area.top || y >= area.bottom) return 0;
    int probe = y - kEdgeReach;
    if (probe < pane->rect.top) probe = pane->rect.top;
    const LONG row = TrackView_TrackIndexAtY(view, probe < area.top ? area.top : probe);
    tKWTRACK* track = TlPane_Track(view, row);
    const TrackViewLane* lane = TrackView_GetLane(view, row);
    if (!track || !lane) return 0;
    view->hit.trackIndex = row;
    view->hit.track = track;
    if (y >= lane->lane.bottom - kEdgeReach && y <= lane->lane.bottom + kEdgeReach)
        return (view->stateFlags & KWTV_TRACKMAXIMISED) ? 0 : kHitHeightDrag;
    return kHitHeader;
}

int TrackList_PaneCursor(TrackViewWnd*, TrackViewPane*, DWORD hitCode) {
    switch (hitCode & 0xFFFF) {
    case 1:
        return 11;
    case 2:
    case 19:
    case 36:
    case 82:
        return 12;
    default:
        return 0x7F00;
    }
}

LRESULT TrackList_PaneMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) {
        const int x = static_cast<short>(LOWORD(lParam));
        const int y = static_cast<short>(HIWORD(lParam));
        if (TrackList_PaneHitTest(view, pane, x, y) == kHitHeader) {
            const DWORD flags = (wParam & MK_SHIFT) ? KWTL_SELECT_RANGE : (wParam & MK_CONTROL) ? KWTL_SELECT_KEEP : 0;
            TrackList_SelectTrack(view, view->hit.trackIndex, flags, FALSE);
        }
        return 0;
    }
    return DefWindowProcA(view->hwnd, msg, wParam, lParam);
}

int TrackList_PaneKeys(TrackViewWnd*, TrackViewPane*, UINT msg, WPARAM, LPARAM) {
    // A press in the list gives the list the focus.
    return msg == 0x403 ? 1 : 0;
}

void TrackList_PaneHelp(TrackViewWnd*, TrackViewPane*, int, int) {}
