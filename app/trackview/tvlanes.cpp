// Track lanes of the track area: their layout from the view's vertical mapping (in the main
// view as high as the track list makes each lane; in the others one 512-unit row of the default
// vertical scroll model, 24 pixels when minimised) and the lookups from a client y to a track. The records live in the view, one per laid-out track. UI thread; laid
// out on every size, scroll and track change.
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/tracklist/tracklist.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/kwlist.h"

namespace {

constexpr double kRowUnits = 512;

tKWPROJECT* LaneProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

int ClampLaneY(double y) {
    if (y < -16384) return -16384;
    if (y > 16383) return 16383;
    return static_cast<int>(y);
}

LONG LaidOut(const TrackViewWnd* view) {
    return view->lanes ? view->lanes->nItems : 0;
}

}  // namespace

void TrackView_FreeLanes(TrackViewWnd* view) {
    if (view->lanes) KwList_Destroy(view->lanes);
    view->lanes = nullptr;
}

const TrackViewLane* TrackView_GetLane(TrackViewWnd* view, LONG index) {
    if (index < 0 || index >= LaidOut(view)) return nullptr;
    return static_cast<const TrackViewLane*>(KwList_ItemPtr(view->lanes, index));
}

LONG TrackView_LayoutTrackLanes(TrackViewWnd* view) {
    tKWPROJECT* p = LaneProject(view);
    if (!p) {
        TrackView_FreeLanes(view);
        return 0;
    }
    const LONG count = Project_GetTrackCount(p);
    if (!view->lanes && FAILED(KwList_CreateExZ(&view->lanes, sizeof(TrackViewLane), count > 0 ? count : 1, 16,
                                                 KWLIST_ARRAY, 0, 0, 0)))
        return 0;
    KwList_DeleteList(view->lanes, 0, -1, FALSE);
    const RECT area = view->trackArea.pane.rect;
    const double perPixel = view->vUnitsPerPixel > 0 ? view->vUnitsPerPixel : 1;
    const bool maximised = (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
    const LONGLONG span =
        view->spanPixels > 0 ? (view->visibleSpan * (area.right - area.left) * 2 + view->spanPixels) / (2 * view->spanPixels) : 0;
    // The main view's lanes are as high as the track list says, in pixels, from the top lane on.
    const TrackViewTrackListHooks* list = TrackView_IsMainView(view) ? TrackView_GetTrackListHooks() : nullptr;
    if (list && !list->laneHeight) list = nullptr;
    double content = static_cast<double>(view->vScrollPos);
    int top = area.top;
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        TrackViewLane lane{};
        lane.lane = {area.left, top, area.right, top};
        lane.viewStart = view->scrollStart;
        lane.viewLength = span;
        if (list && i >= view->firstVisibleTrack) {
            int bottom = ClampLaneY(static_cast<double>(top) + list->laneHeight(view, i));
            if (maximised && i > view->firstVisibleTrack) bottom = area.bottom + 1;
            if (i == view->firstVisibleTrack && bottom > area.bottom + 1) bottom = area.bottom + 1;
            lane.lane.bottom = bottom;
        } else if (i >= view->firstVisibleTrack) {
            const bool minimised = t && (t->flags & KWTRACK_FLAG_MINIMIZED);
            content += minimised ? KWTL_MINIMIZED_HEIGHT * perPixel : kRowUnits;
            int bottom = ClampLaneY(area.top + (content - view->vScrollPos) / perPixel);
            if (maximised && i > view->firstVisibleTrack) bottom = area.bottom + 1;
            if (i == view->firstVisibleTrack && bottom > area.bottom + 1) bottom = area.bottom + 1;
            lane.lane.bottom = bottom;
        }
        // No keyframe strips until surround keyframes are drawn: the strip is empty at the bottom.
        lane.strip = {area.left, lane.lane.bottom, area.right, lane.lane.bottom};
        KwList_InsertList(view->lanes, -1, &lane, 1);
        top = lane.lane.bottom;
    }
    return count;
}

LONG TrackView_TrackIndexAtY(TrackViewWnd* view, int y) {
    tKWPROJECT* p = LaneProject(view);
    const RECT& area = view->trackArea.pane.rect;
    if (y < area.top) return -3;
    if (y >= area.bottom) return -4;
    if (!p || LaidOut(view) == 0) return -2;
    if (view->stateFlags & KWTV_TRACKMAXIMISED)
        return view->firstVisibleTrack < LaidOut(view) ? view->firstVisibleTrack : -2;
    for (LONG i = view->firstVisibleTrack; i < LaidOut(view); ++i) {
        const TrackViewLane* l = TrackView_GetLane(view, i);
        const int bottom = l->strip.bottom > l->lane.bottom ? l->strip.bottom : l->lane.bottom;
        if (y >= l->lane.top && y < bottom) return i;
    }
    return -2;
}

LONG TrackView_TrackIndexNearY(TrackViewWnd* view, int y) {
    const LONG at = TrackView_TrackIndexAtY(view, y);
    if (at == -3) return view->firstVisibleTrack - 1 >= 0 ? view->firstVisibleTrack - 1 : -1;
    if (at != -4) return at;
    // Below the area: the track after the last visible one.
    const RECT& area = view->trackArea.pane.rect;
    for (LONG i = view->firstVisibleTrack; i < LaidOut(view); ++i)
        if (TrackView_GetLane(view, i)->lane.bottom >= area.bottom) return i + 1 < LaidOut(view) ? i + 1 : -2;
    return -2;
}
