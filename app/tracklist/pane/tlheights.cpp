// Lane heights of the main view (minimise, maximise, the zoom levels) and the vertical
// scrolling the track list shares with the track area: positions are content pixels from the
// first lane's top, and a scroll always lands on a lane's top. A handful of walks over the
// tracks per user action. UI thread.
#include <algorithm>
#include <cmath>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"

namespace {

constexpr DWORD kChangeTrackLayout = 0x2000000;
constexpr UINT kCmdScrollToFocus = 41424;
// Lane height at which the zoom handle stands at position 0. One position is one pixel, so a lane
// of 100 puts the handle at 76.
constexpr LONG kZoomHandleBase = 24;
constexpr LONG kMaxLevels = 64;

// While this is set, TrackList_GetLaneHeight reports a page for each lane; the tracks' own heights
// and minimise flags stay stored underneath.
bool Maximised(const TrackViewWnd* view) {
    return (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
}

// The alternate mode of the vertical scroll bar: its zoom handle is not the lanes' height.
bool AltScrollMode(const TrackViewWnd* view) {
    return (view->vscrollPane.pane.paneFlags & 0x40) != 0;
}

LONG AreaHeight(const TrackViewWnd* view) {
    return view->trackArea.pane.height > 0 ? view->trackArea.pane.height : 0;
}

// The page height of the track area (the area's own height until a page is stored).
LONG PageHeight(const TrackViewWnd* view) {
    return view->vVisibleSpan > 0 ? view->vVisibleSpan : AreaHeight(view);
}

// Leaves the layout itself to the TlPane_Relayout that callers run afterwards; they set heights
// and flags before coming here.
void LayoutChanged(TrackViewWnd* view) {
    if (TrackListState* s = TrackList_State(view)) s->flags |= KWTL_RELAYOUT;
    TrackView_MarkDirty(view);
    Project_SetChanged(TlPane_Project(view), kChangeTrackLayout);
}

// Remembered first lane in the area, and the reference height of the lanes in it.
LONG ReferenceHeight(TrackViewWnd* view, LONG* firstVisible) {
    const LONG count = TlPane_TrackCount(view);
    const LONG top = view->vScrollPos;
    const LONG bottom = top + AreaHeight(view);
    LONG offset = 0;
    LONG sum = 0;
    LONG n = 0;
    *firstVisible = -1;
    // Lanes cut by an edge of the area count with their full height; one that ends exactly at the
    // top does not count. Visible lanes of 60, 60 and 20 give 140 / 3 = 46.
    for (LONG i = 0; i < count; ++i) {
        const LONG h = TrackList_GetLaneHeight(view, i);
        if (offset < bottom && offset + h > top) {
            if (*firstVisible < 0) *firstVisible = i;
            sum += h;
            ++n;
        }
        offset += h;
    }
    if (n > 0) return sum / n;
    // With no lane in the area the first track's stored state stands in, read directly, so the
    // maximised mode has no effect here. No tracks gives 0.
    tKWTRACK* first = TlPane_Track(view, 0);
    if (!first) return 0;
    return (first->flags & KWTRACK_FLAG_MINIMIZED) ? KWTL_MINIMIZED_HEIGHT : first->height;
}

void SetMaximised(TrackViewWnd* view, bool on) {
    if (on)
        view->stateFlags |= KWTV_TRACKMAXIMISED;
    else
        view->stateFlags &= ~KWTV_TRACKMAXIMISED;
}

// Position 0 toggles minimise all, the default position asks for the preferred height (step 0),
// and other moves become an exact pixel step: 76 to 80 adds 4 to the reference height. Zero is
// tested first and wins if the default is 0 too.
void ApplyZoomPosition(TrackViewWnd* view, int oldPos, int newPos) {
    TrackViewVScrollPane& v = view->vscrollPane;
    if (newPos == 0)
        TrackList_ToggleMinimizeAll(view, TRUE);
    else if (newPos == v.trackHeightIndexDefault)
        TrackList_ZoomTrackHeights(view, 0, FALSE);
    else
        TrackList_ZoomTrackHeights(view, newPos - oldPos, TRUE);
}

}  // namespace

LONG TlPane_PageHeight(TrackViewWnd* view) {
    return PageHeight(view);
}

// The offset, hit and content height walks below all build on this, so they agree on positions.
// Maximised is tested before minimised: in that mode a minimised track fills a page too. A missing
// track has height 0.
LONG TrackList_GetLaneHeight(TrackViewWnd* view, LONG index) {
    tKWTRACK* t = TlPane_Track(view, index);
    if (!t) return 0;
    if (Maximised(view)) return PageHeight(view);
    if (t->flags & KWTRACK_FLAG_MINIMIZED) return KWTL_MINIMIZED_HEIGHT;
    return t->height;
}

// A negative height asks for one derived from zoom, scaled from area pixels to content pixels:
// zoom 120 with a page of 600 on an area of 300 gives 240. With no area it starts at 0 and the
// clamp settles it.
void TrackList_SetTrackHeightFromDrag(TrackViewWnd* view, tKWTRACK* track, double zoom, LONG height, BOOL dragging) {
    TrackListState* s = TrackList_State(view);
    if (!s || !track) return;
    s->flags = dragging ? (s->flags | KWTL_HEIGHTDRAG) : (s->flags & ~KWTL_HEIGHTDRAG);
    const LONG area = AreaHeight(view);
    if (height < 0) height = area > 0 ? static_cast<LONG>(std::lround(zoom * PageHeight(view) / area)) : 0;
    height = Track_ClampHeight(height);
    // During a drag an unchanged height is dropped; the call with dragging off goes through even
    // at the same height.
    if (dragging && height == track->height) return;
    TrackList_SetTrackHeight(view, track, height);
}

void TrackList_ToggleMinimizeAll(TrackViewWnd* view, BOOL toggle) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    const LONG count = TlPane_TrackCount(view);
    if (toggle) {
        // Must be read before SetMaximised below clears the mode: from a maximised view the toggle
        // minimises, whatever KWTL_ALLMINIMIZED held.
        const bool all = !(s->flags & KWTL_ALLMINIMIZED) || Maximised(view);
        s->flags = all ? (s->flags | KWTL_ALLMINIMIZED) : (s->flags & ~KWTL_ALLMINIMIZED);
        for (LONG i = 0; i < count; ++i) {
            tKWTRACK* t = TlPane_Track(view, i);
            // Only the flag flips. The track's height is kept, so the next toggle brings back
            // lanes of different heights as they were.
            t->flags = all ? (t->flags | KWTRACK_FLAG_MINIMIZED) : (t->flags & ~KWTRACK_FLAG_MINIMIZED);
        }
    } else {
        // Without toggle this is a reset: every lane is restored at the default height and the
        // individual heights are lost.
        s->flags &= ~KWTL_ALLMINIMIZED;
        for (LONG i = 0; i < count; ++i) {
            tKWTRACK* t = TlPane_Track(view, i);
            t->flags &= ~KWTRACK_FLAG_MINIMIZED;
            TrackList_SetTrackHeight(view, t, KWTL_DEFAULT_HEIGHT);
        }
    }
    SetMaximised(view, false);
    LayoutChanged(view);
    TlPane_Relayout(view);
}

// Stored heights are kept. The maximised mode ends even when no track is selected, since minimise
// flags have no effect on lane heights while it is on.
void TrackList_MinimizeSelected(TrackViewWnd* view, BOOL minimized) {
    if (!TrackList_State(view)) return;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (!(t->flags & KWTRACK_FLAG_SELECTED)) continue;
        t->flags = minimized ? (t->flags | KWTRACK_FLAG_MINIMIZED) : (t->flags & ~KWTRACK_FLAG_MINIMIZED);
    }
    SetMaximised(view, false);
    LayoutChanged(view);
    TlPane_Relayout(view);
}

// Answers from the flag that the last toggle or zoom left, not from a walk over the tracks.
BOOL TrackList_IsMinimizeAll(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    return s && (s->flags & KWTL_ALLMINIMIZED) && !Maximised(view);
}

// Fills levels from largest to smallest and returns their number. A page of 400 gives 400, 300,
// 200, 133, 100, 80, 66, 57, 50, 44 and 30. Levels past max are dropped, which loses the smallest
// ones.
int TrackList_ZoomLevels(LONG page, LONG* levels, int max) {
    int n = 0;
    auto add = [&](LONG level) {
        if (n < max) levels[n++] = level;
    };
    if (page <= 0) return 0;
    add(page);
    add(page * 3 / 4);
    LONG last = page * 3 / 4;
    for (LONG i = 2; i <= page / 40 - 1; ++i) {
        last = page / i;
        add(last);
    }
    // Below the fractions of the page: round steps of 20, then of 10, while above 24.
    LONG level = last - 10 > 40 ? (last - 10) / 20 * 20 : (last - 5) / 10 * 10;
    // A page of 100 has no fractions below three quarters: last is 75, so level starts at 65 / 20
    // * 20 = 60 and the list ends with 60, 40, 30.
    while (level > 24) {
        add(level);
        level -= level > 40 ? 20 : 10;
    }
    return n;
}

// Relies on the levels falling from first to last. A level equal to the reference is skipped in
// both directions: on a page of 400, 133 goes down to 100 or up to 200, and 120 goes to 100 or
// 133.
LONG TrackList_NextZoomLevel(LONG page, LONG reference, int step) {
    LONG levels[kMaxLevels];
    const int n = TrackList_ZoomLevels(page, levels, kMaxLevels);
    if (step < 0) {
        for (int i = 0; i < n; ++i)
            if (levels[i] < reference) return levels[i];
        return KWTL_MINIMIZED_HEIGHT;  // below the last level: minimise all
    }
    // The walk ends at the first level below the reference, so above ends as the smallest level
    // larger than it. For a reference of a page or more it stays at page, which the caller turns
    // into the maximised mode.
    LONG above = page;
    for (int i = 0; i < n && levels[i] >= reference; ++i)
        if (levels[i] > reference) above = levels[i];
    return above;
}

// The sign of step gives the direction. With exact it is a pixel count, otherwise the move is one
// zoom level whatever its size. Step 0 takes the preferred height and ignores exact.
void TrackList_ZoomTrackHeights(TrackViewWnd* view, LONG step, BOOL exact) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    const LONG page = PageHeight(view);
    LONG firstVisible = -1;
    // Measured before any flag changes, because lane heights depend on them. From the maximised
    // mode the reference is a page, so one level down on a page of 400 gives 300.
    const LONG reference = ReferenceHeight(view, &firstVisible);
    bool minimiseAll = false;
    bool maximisedNow = false;
    LONG height;
    if (step < 0) {
        height = exact ? reference + step : TrackList_NextZoomLevel(page, reference, -1);
        minimiseAll = height <= KWTL_MINIMIZED_HEIGHT;
    } else if (step > 0) {
        height = exact ? reference + step : TrackList_NextZoomLevel(page, reference, 1);
        // Reaching the page switches the mode alone: the tracks keep their heights and minimise
        // flags, and the walk below is skipped.
        if (height >= page) {
            SetMaximised(view, true);
            maximisedNow = true;
        }
    } else {
        height = Prefs_Get()->trackHeight;
    }
    if (!maximisedNow) {
        SetMaximised(view, false);
        s->flags = minimiseAll ? (s->flags | KWTL_ALLMINIMIZED) : (s->flags & ~KWTL_ALLMINIMIZED);
        const LONG count = TlPane_TrackCount(view);
        for (LONG i = 0; i < count; ++i) {
            tKWTRACK* t = TlPane_Track(view, i);
            if (minimiseAll) {
                t->flags |= KWTRACK_FLAG_MINIMIZED;
                continue;
            }
            t->flags &= ~KWTRACK_FLAG_MINIMIZED;
            TrackList_SetTrackHeight(view, t, height);
            // Reached when a zero or negative step still gives a page or more, such as a large
            // preferred height. The walk stops, so later tracks keep their old height and flag;
            // the maximised mode shows them all as a page anyway.
            if (i == firstVisible && height >= page) {
                SetMaximised(view, true);
                break;
            }
        }
    }
    LayoutChanged(view);
    TlPane_Relayout(view);
    // Posted, not sent, so the command runs from the message loop once this call is done with its
    // relayout.
    if (view->hwnd) PostMessageA(view->hwnd, WM_COMMAND, kCmdScrollToFocus, 0);
}

// Fits the lanes under a band of content pixels into the page: a single lane is maximised, several
// share the page equally. If no lane qualifies, nothing changes.
void TrackList_ZoomTracksToRect(TrackViewWnd* view, LONG top, LONG height) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    const LONG area = AreaHeight(view);
    const LONG page = PageHeight(view);
    // Ten area pixels in content pixels, at most 8: a page of 150 on an area of 300 gives 5. Lanes
    // that the band enters by less than this at either end are left out.
    const LONG t = area > 0 ? std::min<LONG>(8, std::lround(10.0 * page / area)) : 8;
    const LONG count = TlPane_TrackCount(view);
    LONG first = -1;
    LONG last = -1;
    LONG offset = 0;
    for (LONG i = 0; i < count; ++i) {
        const LONG h = TrackList_GetLaneHeight(view, i);
        if (first < 0 && offset + h > top + t) first = i;
        if (offset <= top + height - t) last = i;
        offset += h;
    }
    if (first < 0 || last < first) return;
    if (first == last) {
        // The mode is set before TrackList_LaneOffset runs, so the offset counts a page for each
        // lane above. The other branch likewise sets all heights first.
        SetMaximised(view, true);
        LayoutChanged(view);
        LONG laneHeight = 0;
        TrackView_ScrollTo(view, TrackList_LaneOffset(view, first, &laneHeight), page, 0);
    } else {
        SetMaximised(view, false);
        const LONG n = last - first + 1;
        // Whole division: three lanes on a page of 400 get 133 each. A share no taller than a
        // minimised lane minimises the tracks instead and leaves their stored heights alone.
        const LONG each = Track_ClampHeight(page / n);
        for (LONG i = first; i <= last; ++i) {
            tKWTRACK* track = TlPane_Track(view, i);
            if (each <= KWTL_MINIMIZED_HEIGHT) {
                track->flags |= KWTRACK_FLAG_MINIMIZED;
            } else {
                track->flags &= ~KWTRACK_FLAG_MINIMIZED;
                TrackList_SetTrackHeight(view, track, each);
            }
        }
        LayoutChanged(view);
        LONG laneHeight = 0;
        TrackView_ScrollTo(view, TrackList_LaneOffset(view, first, &laneHeight), view->vVisibleSpan, 0);
    }
    TlPane_Relayout(view);
}

// An index past the end gives the total height as offset and, for want of a track, 0 as height.
// The height pointer may be null.
LONG TrackList_LaneOffset(TrackViewWnd* view, LONG index, LONG* height) {
    LONG offset = 0;
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < index && i < count; ++i) offset += TrackList_GetLaneHeight(view, i);
    if (height) *height = TrackList_GetLaneHeight(view, index);
    return offset;
}

// offset goes in as a content position and comes back as the top of the lane found. With lanes of
// 60, 40 and 100, 70 returns lane 1, offset 60, height 40; 250 returns the count, 3, with both
// outputs at the total, 200.
LONG TrackList_TrackAtOffset(TrackViewWnd* view, LONG* offset, LONG* height) {
    const LONG count = TlPane_TrackCount(view);
    LONG top = 0;
    for (LONG i = 0; i < count; ++i) {
        const LONG h = TrackList_GetLaneHeight(view, i);
        if (*offset < top + h) {
            *offset = top;
            *height = h;
            return i;
        }
        top += h;
    }
    *offset = top;
    *height = top;
    return count;
}

// Returns the lanes plus free space below them, and stores the sum and the tallest lane in the
// state. Without a stored page there is no free space.
LONG TrackList_ContentHeight(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    const LONG count = TlPane_TrackCount(view);
    if (!s || count <= 0) return 0;
    LONG sum = 0;
    LONG largest = 0;
    for (LONG i = 0; i < count; ++i) {
        const LONG h = TrackList_GetLaneHeight(view, i);
        sum += h;
        largest = std::max(largest, h);
    }
    const LONG area = AreaHeight(view);
    LONG free = 24;
    if (sum > 0 && area > 0) {
        double page = view->vVisibleSpan;
        if (page <= 0) page = std::max(1.0, std::round(static_cast<double>(area) * Prefs_Get()->trackHeight / 512));
        const double shown = std::trunc(area / page * sum);
        if (shown < area) free = static_cast<LONG>(std::trunc((area - shown) * page / area));
    }
    // The page limit comes last and wins over the two-lane minimum. Ten lanes of 100 on a page and
    // area of 400 leave nothing unfilled, so 24 rises to 200 and the content is 1200.
    free = std::max(free, 2 * largest);
    free = std::min<LONG>(free, view->vVisibleSpan > 0 ? view->vVisibleSpan : 0);
    s->totalHeight = sum;
    s->largestLaneHeight = largest;
    return sum + free;
}

int TrackView_OwnerScrollTo(TrackViewWnd* view, LONG position, LONG page, DWORD flags) {
    TrackListState* s = TrackList_State(view);
    if (!s) return 0;
    TrackViewVScrollPane& v = view->vscrollPane;
    if (position < 0) position = 0;
    if (page < 0) page = 0;
    // With flag 4 the page is stored first, since the content height depends on it. Otherwise the
    // position is limited by the stored content height, which is renewed further down with the new
    // page.
    if (flags & 4) {
        view->vVisibleSpan = page;
        v.contentHeight = TrackList_ContentHeight(view);
    }
    const LONG content = v.contentHeight;
    if (content <= 0) {
        position = 0;
        page = 0;
    } else {
        // The page covers at least the area but no more than the content. Content of 1200 with a
        // page of 400 turns position 900 into 800; the sum is 64-bit so that a huge position
        // cannot overflow.
        page = std::min(std::max(page, AreaHeight(view)), content);
        if (static_cast<LONGLONG>(position) + page > content) position = std::max<LONG>(0, content - page);
    }
    // The track area always starts at a lane's top.
    LONG laneHeight = 0;
    // Rewrites position as well, which keeps firstVisibleTrack and vScrollPos in step;
    // TrackList_EnsureTrackVisible counts on that.
    view->firstVisibleTrack = TrackList_TrackAtOffset(view, &position, &laneHeight);
    s->topLaneHeight = laneHeight;
    // The handle shows the top lane's height and its range ends at a lane as tall as the area. The
    // maximum must not go negative, because the clamp in TrackView_OwnerZoom needs an upper bound
    // of at least 0.
    if (!AltScrollMode(view)) {
        v.trackHeightIndexMax = std::max<LONG>(0, AreaHeight(view) - kZoomHandleBase);
        v.trackHeightIndexDefault = Prefs_Get()->trackHeight - kZoomHandleBase;
        v.trackHeightIndex = laneHeight - kZoomHandleBase;
    }
    view->vScrollPos = position;
    view->vVisibleSpan = page;
    view->vUnitsPerPixel = AreaHeight(view) > 0 ? static_cast<double>(page) / AreaHeight(view) : 1;
    // A step down by the top lane's height lands on the next lane's top. The fallback keeps the
    // step from being zero.
    view->vScrollStep = laneHeight > 0 ? laneHeight : KWTL_MINIMIZED_HEIGHT;
    if (!(flags & 4)) v.contentHeight = TrackList_ContentHeight(view);
    view->vScrollMax = std::max<LONG>(0, v.contentHeight - page);
    view->layoutChanged = 1;
    s->flags |= KWTL_RELAYOUT;
    TrackView_LayoutTrackLanes(view);
    TrackView_UpdateCaret(view);
    return TrackView_Invalidate(view, 0x7FFF);
}

LRESULT TrackView_OwnerZoom(TrackViewWnd* view, WPARAM delta, LPARAM zoom) {
    const int d = static_cast<int>(delta);
    const int z = static_cast<int>(zoom);
    if (d != 0) TrackView_StepZoomSlidersDefault(view, d, 0);
    if (z == 0) return 0;
    TrackViewVScrollPane& v = view->vscrollPane;
    const int old = v.trackHeightIndex;
    // Three extreme values are commands for the bottom, the top and the default position. Others
    // are subtracted: 10 takes the handle from 50 to 40, -10 to 60. The 64-bit difference cannot
    // overflow before the clamp.
    int pos;
    if (z == static_cast<int>(0x80000001u))
        pos = 0;
    else if (z == 0x7FFFFFFF)
        pos = v.trackHeightIndexMax;
    else if (z == static_cast<int>(0x80000000u))
        pos = v.trackHeightIndexDefault;
    else
        pos = static_cast<int>(std::clamp<LONGLONG>(static_cast<LONGLONG>(old) - z, 0, v.trackHeightIndexMax));
    // Only the difference between from and pos sets the pixel step: 2 to 1 shrinks by one, and a
    // pos other than 0 avoids the minimise toggle.
    int from = old;
    if (pos == 0 && old == 0 && !TrackList_IsMinimizeAll(view)) {
        // Already at the bottom of the handle: the heights still shrink by a pixel.
        from = 2;
        pos = 1;
    }
    if (pos == old) return 0;
    v.trackHeightIndex = pos;
    if (AltScrollMode(view)) {
        TrackView_Invalidate(view, 0x2000);
        return 1;
    }
    ApplyZoomPosition(view, from, pos);
    return 1;
}

// The step runs from 0 to 24 and a positive delta lowers it: 10 with a delta of 3 becomes 7. Both
// negative extremes mean 0, the positive one 24.
LRESULT TrackView_OwnerSetWaveZoom(TrackViewWnd* view, WPARAM delta, LPARAM) {
    TrackListState* s = TrackList_State(view);
    const int d = static_cast<int>(delta);
    if (!s || d == 0) return 0;
    LONG step;
    if (d == static_cast<int>(0x80000000u) || d == static_cast<int>(0x80000001u))
        step = 0;
    else if (d == 0x7FFFFFFF)
        step = 24;
    else
        step = static_cast<LONG>(std::clamp<LONGLONG>(static_cast<LONGLONG>(s->waveZoom) - d, 0, 24));
    if (step == s->waveZoom) return 0;
    s->waveZoom = step;
    TrackView_Invalidate(view, 0x7FFF);
    return 1;
}

LRESULT TrackView_OnTrackScrollBar(TrackViewWnd* view, WPARAM, LPARAM position) {
    TrackViewVScrollPane& v = view->vscrollPane;
    const int pos = static_cast<int>(position);
    if (AltScrollMode(view)) {
        v.trackHeightIndex = pos;
        TrackView_Invalidate(view, 0x2000);
        if (view->hwnd) UpdateWindow(view->hwnd);
        return 1;
    }
    // A repeated position must stop here: at 0 a second call would toggle the minimised lanes
    // back.
    if (pos == v.trackHeightIndex) return 0;
    const int old = v.trackHeightIndex;
    v.trackHeightIndex = pos;
    ApplyZoomPosition(view, old, pos);
    return 1;
}

// An index out of range means the last track. With onlyWhenIdle set, nothing scrolls while a drag
// is under way.
void TrackList_EnsureTrackVisible(TrackViewWnd* view, LONG index, BOOL onlyWhenIdle) {
    if (onlyWhenIdle && view->dragKind != 0) return;
    const LONG count = TlPane_TrackCount(view);
    if (count <= 0) return;
    if (index < 0 || index >= count) index = count - 1;
    if (Maximised(view)) {
        if (index != view->firstVisibleTrack)
            TrackView_ScrollTimeBy(view, 0, index * PageHeight(view) - view->vScrollPos);
        return;
    }
    LONG h = 0;
    const LONG top = TrackList_LaneOffset(view, index, &h);
    const LONG pos = view->vScrollPos;
    const LONG page = PageHeight(view);
    if (top < pos) {
        TrackView_ScrollTimeBy(view, 0, top - pos);
        return;
    }
    if (top + h <= pos + page) return;
    // Down by whole lanes from the top lane until the lane's bottom is inside the page.
    LONG newTop = pos;
    // With a page of 200 at position 0 and lanes of 60, lane 3 ends at 240, so one lane is passed
    // and newTop becomes 60. The walk stops at index, so a lane taller than the page ends up with
    // its top showing.
    for (LONG i = view->firstVisibleTrack; i < index && top + h > newTop + page; ++i)
        newTop += TrackList_GetLaneHeight(view, i);
    TrackView_ScrollTimeBy(view, 0, newTop - pos);
}
