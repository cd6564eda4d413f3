// The marker time list of a track view: the sorted tick positions of its markers, region ends,
// time and command markers and tempo changes, which snapping and marker stepping read, and the
// model's question for the last marker (its view-services entry). UI thread.
#include <algorithm>
#include <vector>

#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tvmarkers.h"

namespace {

// Builds one sorted, duplicate-free array of ticks from the view's marker list and the project's
// time markers, command markers and tempo changes, and searches it by bisection.
// MarkerBar_RebuildMarkerTimes stores the array in view->markerTimes, which stepping and the
// nearest search then read without looking at the markers again, so a marker change shows up there
// after the next rebuild. MarkerBar_NearestMarkerOfProject needs no view and collects a temporary
// array for each call.
tKWPROJECT* TimesProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

void AddList(std::vector<LONGLONG>& out, tKWLIST* list, const KwTrel_TempoMap* map) {
    for (LONG i = 0; list && i < list->nItems; ++i) {
        const _kwtrelmarker* m = Marker_Get(list, i);
        if (!m) continue;
        out.push_back(MarkerBar_MarkerTick(map, m, m->position));
        // The end is summed in the marker's own unit and converted afterwards, because under a
        // tempo map a length of time has no fixed number of ticks. An absolute region at
        // 10,000,000 with length 5,000,000 converts 15,000,000.
        if ((m->flags & KWMARKER_REGION) && m->length != 0) out.push_back(MarkerBar_MarkerTick(map, m, m->position + m->length));
    }
}

// The positions of a view (null: the project's own lists), sorted without duplicates.
std::vector<LONGLONG> CollectTimes(tKWPROJECT* p, tKWLIST* markers) {
    std::vector<LONGLONG> times;
    if (!p) return times;
    const KwTrel_TempoMap* map = &p->tempoMap;
    AddList(times, markers ? markers : Project_GetMarkers(p), map);
    AddList(times, Project_GetTimeMarkers(p), map);
    AddList(times, Project_GetCommandMarkers(p), map);
    for (LONG i = 0; i < TempoMap_GetChangeCount(map); ++i) times.push_back(TempoMap_GetChange(map, i)->tick);
    std::sort(times.begin(), times.end());
    // std::unique drops only neighbouring equals, so the sort must come first.
    // MarkerBar_StepMarkerTime relies on the result: it steps over a single equal entry.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

LONG Count(const TrackViewWnd* view) {
    return view->markerTimes ? view->markerTimes->nItems : 0;
}

LONGLONG TimeAt(const TrackViewWnd* view, LONG i) {
    return *static_cast<const LONGLONG*>(KwList_ItemPtr(view->markerTimes, i));
}

// First index whose time is not below t.
LONG LowerBound(const TrackViewWnd* view, LONGLONG t) {
    LONG lo = 0, hi = Count(view);
    while (lo < hi) {
        const LONG mid = lo + (hi - lo) / 2;
        if (TimeAt(view, mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

LONGLONG Nearest(const LONGLONG* times, LONG n, LONGLONG position, LONG* index) {
    if (index) *index = -1;
    if (n <= 0) return 0;
    LONG i = static_cast<LONG>(std::lower_bound(times, times + n, position) - times);
    if (i >= n) i = n - 1;
    // The lower bound is the first time at or after the position, so the entry before it may be
    // nearer. With times 100 and 200 and position 150, i starts at 1, both distances are 50 and
    // the earlier entry wins.
    if (times[i] > position && i > 0 && position - times[i - 1] <= times[i] - position) --i;
    if (index) *index = i;
    return times[i];
}

}  // namespace

LONGLONG MarkerBar_MarkerTick(const KwTrel_TempoMap* map, const _kwtrelmarker* m, LONGLONG position) {
    return (m->flags & KWMARKER_ABSTIME) && map ? TempoMap_TimeToTick(map, position) : position;
}

LONGLONG MarkerBar_NearestMarkerOfProject(tKWPROJECT* project, LONGLONG position) {
    const std::vector<LONGLONG> times = CollectTimes(project, nullptr);
    LONG index = -1;
    const LONGLONG t = Nearest(times.data(), static_cast<LONG>(times.size()), position, &index);
    // The index decides, not the time, since 0 is also a valid marker position.
    return index < 0 ? -1 : t;
}

tKWLIST* MarkerBar_ViewMarkerList(TrackViewWnd* view) {
    if (auto* list = static_cast<tKWLIST*>(view->panes[KWTV_PANE_MARKERBAR]->data)) return list;
    tKWPROJECT* p = TimesProject(view);
    return p ? Project_GetMarkers(p) : nullptr;
}

void MarkerBar_RebuildMarkerTimes(TrackViewWnd* view) {
    if (!view) return;
    if (!view->markerTimes && FAILED(KwList_CreateExZ(&view->markerTimes, sizeof(LONGLONG), 0, 64, 0, 0, 0, 0))) return;
    // The old entries go first, so a view without a project ends up with an empty list and not
    // with stale times.
    KwList_DeleteList(view->markerTimes, 0, view->markerTimes->nItems, FALSE);
    const std::vector<LONGLONG> times = CollectTimes(TimesProject(view), MarkerBar_ViewMarkerList(view));
    if (!times.empty()) KwList_InsertList(view->markerTimes, 0, times.data(), static_cast<LONG>(times.size()));
}

void MarkerBar_FreeMarkerTimes(TrackViewWnd* view) {
    if (view->markerTimes) KwList_Destroy(view->markerTimes);
    view->markerTimes = nullptr;
}

LONGLONG MarkerBar_StepMarkerTime(TrackViewWnd* view, LONGLONG position, int n, LONG* index) {
    if (index) *index = -1;
    tKWPROJECT* p = TimesProject(view);
    LONGLONG end = p ? p->lengthTicks : TrackView_GetTimeExtentEnd(view);
    const LONG count = Count(view);
    if (count > 0 && TimeAt(view, count - 1) > end) end = TimeAt(view, count - 1);
    if (n == 0) return position < end ? position : end;
    if (count == 0) return n < 0 ? 0 : end;
    if (n > 0) {
        // The first time after the position (an equal one is skipped), then n - 1 further.
        LONG i = LowerBound(view, position);
        if (i < count && TimeAt(view, i) == position) ++i;
        // With times 100, 200, 300, position 200 and n = 2, i moves from 1 to 2 and k = 3, which
        // is past the last entry.
        const LONG k = i + n - 1;
        if (k >= count) {
            const LONGLONG last = TimeAt(view, count - 1);
            return last > end ? last : end;
        }
        if (index) *index = k;
        return TimeAt(view, k);
    }
    // n = -1 is the last time before the position.
    const LONG k = LowerBound(view, position) + n;
    if (k < 0) return 0;
    if (index) *index = k;
    return TimeAt(view, k);
}

LONGLONG MarkerBar_FindNearestMarker(TrackViewWnd* view, LONGLONG position, LONG* index) {
    const LONG n = Count(view);
    // A null array is fine here because Nearest returns before touching it when n is 0.
    return Nearest(n > 0 ? static_cast<const LONGLONG*>(KwList_ItemPtr(view->markerTimes, 0)) : nullptr, n, position,
                   index);
}
