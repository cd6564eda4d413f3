// Moving tracks by dragging their headers: the 2-pixel band drawn between headers where the
// selected tracks would go (inverted on the screen, so drawing it again erases it), and the move
// itself as one undo step. One call per mouse move of the drag. UI thread.
#include <vector>

#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/kwlist.h"
#include "platform/gdi.h"
#include "platform/window.h"

namespace {

constexpr LONG kBand = 2;
constexpr LONG kUndoMoveTrack = 47;  // "Move Track"
constexpr DWORD kChangeTrackOrder = 0x800000;
constexpr DWORD kUiTrackOrder = 0x20;

// The lane a point of the drag refers to and whether it names the place after that lane.
struct DropPlace {
    LONG lane = -1;  // -1: no lanes
    bool after = false;
};

LONG LastLane(TrackViewWnd* view) {
    const LONG count = TlPane_TrackCount(view);
    return count > 0 && TrackView_GetLane(view, count - 1) ? count - 1 : -1;
}

DropPlace PlaceAt(TrackViewWnd* view, int y) {
    DropPlace at;
    const RECT& area = view->trackArea.pane.rect;
    LONG index = TrackView_TrackIndexAtY(view, y);
    if (index >= 0) {
        const TrackViewLane* lane = TrackView_GetLane(view, index);
        at.lane = index;
        at.after = y >= (lane->lane.top + lane->lane.bottom) / 2;
        return at;
    }
    if (index == -3) {  // above the area: before the top lane
        at.lane = view->firstVisibleTrack;
        return at;
    }
    if (index == -4) index = TrackView_TrackIndexAtY(view, area.bottom - 1);  // the lane at the bottom edge
    at.lane = index >= 0 ? index : LastLane(view);
    at.after = true;
    return at;
}

// The band where the place lies, inverted on the view's window.
void InvertBand(TrackViewWnd* view, const RECT& band) {
    TrackListState* s = TrackList_State(view);
    HDC dc = GetDC(view->hwnd);
    if (!dc) return;
    const RECT& col = s->headerColumn;
    IntersectClipRect(dc, col.left, col.top - kBand, col.right, col.bottom);
    PatBlt(dc, band.left, band.top, band.right - band.left, band.bottom - band.top, DSTINVERT);
    ReleaseDC(view->hwnd, dc);
}

void ShowBand(TrackViewWnd* view, const RECT& band) {
    TrackListState* s = TrackList_State(view);
    if (s->moveMarkShown && EqualRect(&s->moveMark, &band)) return;
    if (s->moveMarkShown) InvertBand(view, s->moveMark);
    InvertBand(view, band);
    s->moveMark = band;
    s->moveMarkShown = TRUE;
}

void HideBand(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (!s || !s->moveMarkShown) return;
    InvertBand(view, s->moveMark);
    s->moveMarkShown = FALSE;
}

bool Selected(const tKWTRACK* t) {
    return (t->flags & KWTRACK_FLAG_SELECTED) != 0;
}

}  // namespace

void TrackList_MoveMarkRect(TrackViewWnd* view, LONG, int y, RECT* out) {
    TrackListState* s = TrackList_State(view);
    *out = RECT{};
    if (!s) return;
    const DropPlace at = PlaceAt(view, y);
    const TrackViewLane* lane = at.lane >= 0 ? TrackView_GetLane(view, at.lane) : nullptr;
    if (!lane) return;
    const LONG edge = at.after ? lane->lane.bottom : lane->lane.top;
    *out = RECT{s->headerColumn.left, edge - kBand, s->headerColumn.right, edge};
}

BOOL TrackList_StartMoveMark(TrackViewWnd* view, int, int y) {
    TrackListState* s = TrackList_State(view);
    if (!s || TrackView_TrackIndexAtY(view, y) < 0) return FALSE;
    RECT band;
    TrackList_MoveMarkRect(view, 0, y, &band);
    s->moveMarkShown = FALSE;
    ShowBand(view, band);
    return TRUE;
}

void TrackList_MoveMoveMark(TrackViewWnd* view, int, int y) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    RECT band;
    TrackList_MoveMarkRect(view, 0, y, &band);
    ShowBand(view, band);
}

void TrackList_EndMoveMark(TrackViewWnd* view, int, int y, BOOL drop) {
    HideBand(view);
    if (drop) TrackList_MoveSelectedTracks(view, 0, y);
}

BOOL TrackList_MoveSelectedTracks(TrackViewWnd* view, LONG, int y) {
    tKWPROJECT* p = TlPane_Project(view);
    TrackListState* s = TrackList_State(view);
    const LONG count = TlPane_TrackCount(view);
    if (!p || !s || count == 0) return FALSE;
    const DropPlace at = PlaceAt(view, y);
    if (at.lane < 0) return FALSE;
    LONG target = at.lane + (at.after ? 1 : 0);
    if (target == s->anchorTrack) return FALSE;
    // Onto a selected track: before the next track that stays where it is (or at the end).
    while (target < count && Selected(TlPane_Track(view, target))) ++target;
    tKWTRACK* before = target < count ? TlPane_Track(view, target) : nullptr;

    // The new order: the others in place, the selected ones in their order before `before`.
    std::vector<tKWTRACK*> moved, order;
    for (LONG i = 0; i < count; ++i)
        if (Selected(TlPane_Track(view, i))) moved.push_back(TlPane_Track(view, i));
    if (moved.empty()) return FALSE;
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (t == before) order.insert(order.end(), moved.begin(), moved.end());
        if (!Selected(t)) order.push_back(t);
    }
    if (!before) order.insert(order.end(), moved.begin(), moved.end());
    bool same = true;
    for (LONG i = 0; i < count; ++i) same = same && order[size_t(i)] == TlPane_Track(view, i);
    // A drop that leaves every track where it was is no edit.
    if (same) return FALSE;

    tKWTRACK* focus = TlPane_Track(view, TrackView_GetFocusTrack(view));
    tKWTRACK* anchor = TlPane_Track(view, s->anchorTrack);
    Project_Lock(p, 1);
    HRESULT hr = Undo_Begin(p, kUndoMoveTrack, nullptr);
    if (SUCCEEDED(hr)) hr = Undo_SaveTrackLoop(p, KWUNDO_TRACKORDER);
    if (SUCCEEDED(hr)) {
        tKWLIST* list = Project_GetTracks(p);
        for (LONG i = 0; i < count; ++i) reinterpret_cast<void**>(list->pItems)[i] = order[size_t(i)];
        Project_RenumberTracks(p);
        Undo_SetChanged(p);
        if (focus) view->focusTrack = TlPane_IndexOf(view, focus);
        if (anchor) s->anchorTrack = TlPane_IndexOf(view, anchor);
    }
    Undo_End(p, FAILED(hr));
    Project_Unlock(p, 1);
    if (FAILED(hr)) return FALSE;
    Project_SetChanged(p, kChangeTrackOrder);
    TlPane_SetUiChanged(kUiTrackOrder);
    // Headers belong to places in the list (their faders are known by index): made anew.
    TrackList_FreeHeaders(s);
    TlPane_Relayout(view);
    return TRUE;
}
