// The track view's time axis: time-pixel conversions, zoom indexes, the one routine every
// horizontal scroll and zoom passes through, the time extent, wheel handling, the WM_SIZE
// layout of the sixteen panes and the default vertical scrolling. The conversions are exact in
// 128-bit integers (a half added, then cut toward zero), so times near the 2^62 extent neither
// overflow nor round differently between processors. UI thread.
#include <cstdlib>

#include "app/project/model/project.h"
#include "app/project/model/currentproject.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtransport.h"
#include "app/trackview/tvmarkers.h"

namespace {

using i128 = __int128;

// Every conversion that yields an int x coordinate is held to this range, so a time far outside
// the view still gives a usable coordinate. Beyond the range only the side is kept, not the
// distance.
constexpr int kXMin = -16384;
constexpr int kXMax = 16383;
// Layout order of the panes (the track area last, taking what remains).
constexpr int kLayoutOrder[KWTV_PANES] = {1, 9, 10, 2, 3, 12, 13, 5, 4, 11, 6, 7, 8, 15, 14, 0};

LONGLONG Sat64(i128 v) {
    if (v > static_cast<i128>(INT64_MAX)) return INT64_MAX;
    if (v < static_cast<i128>(INT64_MIN)) return INT64_MIN;
    return static_cast<LONGLONG>(v);
}

int ClampX(i128 v) {
    return v < kXMin ? kXMin : v > kXMax ? kXMax : static_cast<int>(v);
}

// Floor division for a positive divisor.
i128 FloorDiv(i128 a, i128 b) {
    // C++ division cuts toward zero, so a negative quotient with a remainder must go down by one:
    // -7 / 2 gives -3 with remainder -1, and the result becomes -4.
    i128 q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

// The least number of time units one pixel may stand for. Multiplied by spanPixels it gives the
// closest zoom that TrackView_SetScrollPosition accepts and the span of zoom index 0.
LONGLONG TimeBaseFactor(const TrackViewWnd* view) {
    return view->mediaTimeBase ? 11 : 1;
}

TrackViewHScrollPane& HScroll(TrackViewWnd* view) {
    return view->hscrollPane;
}

bool HasFocus(const TrackViewWnd* view) {
    return view->hwnd && GetFocus() == view->hwnd;
}

tKWPROJECT* ViewProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// The content height is only raised here, never lowered, unless there are no tracks, when it drops
// to zero. A visible span longer than the content stretches the content, so zooming the tracks out
// is not cut off at the last one.
void RecomputeContentHeight(TrackViewWnd* view) {
    tKWPROJECT* p = ViewProject(view);
    view->laneCount = p ? Project_GetTrackCount(p) : 0;
    if (view->laneCount <= 0) {
        view->laneCount = 0;
        view->vscrollPane.contentHeight = 0;
    } else if (view->vVisibleSpan > view->vscrollPane.contentHeight) {
        view->vscrollPane.contentHeight = view->vVisibleSpan;
    }
}

}  // namespace

// Rounds to the nearest pixel. With a span of 1000 over 100 pixels, a time 26 after the scroll
// start gives (5200 + 1000) / 2000 = 3 pixels right of the area's left edge. Without a span the
// result is -1, which is also a possible coordinate.
int TrackView_TimeToX(TrackViewWnd* view, LONGLONG time) {
    if (view->visibleSpan == 0) return -1;
    const i128 d = static_cast<i128>(time) - view->scrollStart;
    const i128 vs = view->visibleSpan;
    return ClampX(view->trackArea.pane.rect.left + (2 * d * view->spanPixels + vs) / (2 * vs));
}

// From the scroll start on, this rounds up to the next whole pixel. With a span of 1000 over 100
// pixels, an offset of 21 gives (1000 + 2100 - 1) / 1000 = 3, while an offset of 20 stays exactly
// 2.
int TrackView_TimeToXCeil(TrackViewWnd* view, LONGLONG time) {
    if (view->visibleSpan == 0) return -1;
    const i128 d = static_cast<i128>(time) - view->scrollStart;
    const i128 vs = view->visibleSpan;
    return ClampX(view->trackArea.pane.rect.left + (vs + d * view->spanPixels - 1) / vs);
}

int TrackView_TimeToXEnd(TrackViewWnd* view, LONGLONG time) {
    return TrackView_TimeToXCeil(view, time);
}

// Rounds up, so a positive length takes at least one pixel: length 1 in a span of 1000 over 100
// pixels gives (100 + 999) / 1000 = 1, and length 0 gives 0. The result is not held to the
// coordinate range; TrackView_LengthToPxCeil does that.
LONGLONG TrackView_LengthToPx(TrackViewWnd* view, LONGLONG length) {
    // A view of no span has no pixels to give.
    if (view->visibleSpan == 0) return 0;
    const i128 vs = view->visibleSpan;
    return Sat64((static_cast<i128>(view->spanPixels) * length + vs - 1) / vs);
}

int TrackView_LengthToPxCeil(TrackViewWnd* view, LONGLONG length) {
    return ClampX(TrackView_LengthToPx(view, length));
}

LONGLONG TrackView_PxToLength(TrackViewWnd* view, LONGLONG pixels) {
    return TrackView_PixelsToTime(view, pixels);
}

// The play position counts only while the view follows playback and the position is marked valid;
// otherwise the cursor stands in.
LONGLONG TrackView_GetCurrentPos(TrackViewWnd* view) {
    return (view->stateFlags & KWTV_FOLLOWING) && view->playPosValid ? view->playPos : view->cursor;
}

// The inverse of TrackView_TimeToX, measured from the area's left edge. With the scroll start at
// 5000 and a span of 1000 over 100 pixels, 30 pixels in gives 5300. The result is not limited to
// the extent, so an x left of the area can give a negative time.
LONGLONG TrackView_XToTime(TrackViewWnd* view, int x) {
    const i128 dx = static_cast<i128>(x) - view->trackArea.pane.rect.left;
    const i128 sp = view->spanPixels > 0 ? view->spanPixels : 1;
    return Sat64(view->scrollStart + (2 * dx * view->visibleSpan + sp) / (2 * sp));
}

// Converts a distance, so the scroll start plays no part. Floor division makes negative distances
// round to the nearest as well: with a span of 1000 over 300 pixels, -1 pixel gives floor(-1700 /
// 600) = -3, where cutting toward zero would give -2.
LONGLONG TrackView_PixelsToTime(TrackViewWnd* view, LONGLONG pixels) {
    const i128 sp = view->spanPixels > 0 ? view->spanPixels : 1;
    return Sat64(FloorDiv(2 * static_cast<i128>(view->visibleSpan) * pixels + sp, 2 * sp));
}

// Measured from time zero rather than the scroll start, and not held to the coordinate range, so
// TrackView_SetScrollPosition can subtract two results to get the distance of a scroll.
LONGLONG TrackView_TimeToPixels(TrackViewWnd* view, LONGLONG time) {
    if (view->visibleSpan == 0) return 0;
    const i128 vs = view->visibleSpan;
    return Sat64((2 * static_cast<i128>(view->spanPixels) * time + vs) / (2 * vs));
}

// Every two indexes double the span, and an odd index lies halfway between its neighbours. With a
// unit of 800 the indexes 0 to 4 give 800, 1200, 1600, 2400 and 3200, as far as the extent allows.
// A higher index means zoomed further out.
LONGLONG TrackView_ZoomIndexToSpan(TrackViewWnd* view, int index) {
    const i128 unit = static_cast<i128>(view->spanPixels) * TimeBaseFactor(view);
    const LONGLONG extent = HScroll(view).timeExtent;
    i128 span;
    if (index < 0) {
        span = unit;  // m = 2
    } else {
        const int shift = index / 2;
        // Past 2^62 every index is capped at the extent anyway.
        if (shift > 64) return extent;
        // The unit stays below 2^35, so even with a factor of 3 and a shift of 64 the product
        // stays below 2^101 and fits 128 bits.
        span = unit * (2 + (index & 1)) * (static_cast<i128>(1) << shift) / 2;
    }
    return span > extent ? extent : static_cast<LONGLONG>(span);
}

// Undoes TrackView_ZoomIndexToSpan: c is twice the span in units, rounded, and each halving stands
// for two indexes. With a unit of 800, a span of 2400 gives c = 6, halved once to 3, so the index
// is 2 + 1 = 3. Shorter spans than one unit give 0.
int TrackView_SpanToZoomIndex(TrackViewWnd* view, LONGLONG span) {
    const i128 unit = static_cast<i128>(view->spanPixels > 0 ? view->spanPixels : 1) * TimeBaseFactor(view);
    i128 c = (4 * static_cast<i128>(span) + unit) / (2 * unit);
    int index = 0;
    if (c >= 2) {
        while (c > 3) {
            c /= 2;
            index += 2;
        }
        if (c > 2) ++index;
    }
    // The full extent gets one index more, so that the highest index really reaches it. With a
    // unit of 800 and an extent of 2000 the loop gives 2, which would map back to 1600; index 3
    // gives 2400, capped at 2000.
    if (span == HScroll(view).timeExtent) ++index;
    return index;
}

// Bit 1 of flags marks a move that must not detach the view from following; bit 2 lets a call that
// changes nothing end early with only a caret update. The values are clamped first, then offered
// to the owner's hook, and stored only after any blit.
void TrackView_SetScrollPosition(TrackViewWnd* view, LONGLONG start, LONGLONG span, DWORD flags) {
    if (start < 0) start = 0;
    if (span < 0) span = 0;
    const LONGLONG extent = HScroll(view).timeExtent;
    // Without an extent there is nothing to show, and the zero span stored here is what makes the
    // conversions return their fixed values.
    if (extent <= 0) {
        start = 0;
        span = 0;
    } else {
        const LONGLONG smallest = static_cast<LONGLONG>(view->spanPixels) * TimeBaseFactor(view);
        if (span < smallest)
            span = smallest;
        else if (span > extent)
            span = extent;
        // The start gives way before the span does: with an extent of 10000 and a span of 4000, a
        // start of 8000 becomes 6000. The sum is taken in 128 bits because both values may be near
        // the largest extent.
        if (static_cast<i128>(start) + span > extent) start = extent - span > 0 ? extent - span : 0;
    }
    // With bit 1 the pending restore is dropped only when the span changes. Without it the first
    // call detaches the view and drops the restore whatever the values are.
    if (flags & 1) {
        if (span != view->visibleSpan) view->stateFlags &= ~KWTV_RESTORESCROLL;
    } else if (!(view->stateFlags & KWTV_DETACHED)) {
        view->stateFlags = (view->stateFlags & ~KWTV_RESTORESCROLL) | KWTV_DETACHED;
        if (!(view->stateFlags & KWTV_CARETSHOWN) && view->focusArea == 0) TrackView_UpdateCaret(view);
    }
    // This test comes after the state changes above, so a call without bit 1 detaches the view
    // even when the position stays the same.
    if ((flags & 2) && start == view->scrollStart && span == view->visibleSpan) {
        TrackView_UpdateCaret(view);
        return;
    }
    // The hook may rewrite both values through the pointers. They are not clamped again, so it has
    // to keep them within the extent. While it runs, the view itself still holds the old position
    // and span.
    if (view->owner && view->owner->onHScroll) view->owner->onHScroll(view, &start, &span);
    HScroll(view).zoomIndexMax = TrackView_SpanToZoomIndex(view, extent);
    HScroll(view).zoomIndex = TrackView_SpanToZoomIndex(view, span);
    view->layoutChanged = 1;

    DWORD invalidate = 0x43FF;
    const LONGLONG oldStart = view->scrollStart;
    const i128 moved = static_cast<i128>(start) - oldStart;
    // Only a move of whole pixels is blitted: a fractional one would leave everything drawn a
    // pixel off where a repaint rounds it, so the area is repainted instead.
    if (!(view->stateFlags & KWTV_NOBLIT) && !(view->dragScrollBits & 0x4) && TrackView_GetSettings()->useScrollWindowEx &&
        span == view->visibleSpan && span != 0 && (moved < 0 ? -moved : moved) <= span &&
        moved * view->spanPixels % span == 0) {
        // Reached only for an unchanged span, so both positions are converted at the same scale.
        // With a span of 1000 over 100 pixels, a move of 30 is exactly 3 pixels and is blitted,
        // while a move of 35 is not.
        const LONGLONG oldX = TrackView_TimeToPixels(view, oldStart);
        const LONGLONG newX = TrackView_TimeToPixels(view, start);
        if (oldX != newX) {
            // Positive when the view moves to an earlier time, because the drawn content then has
            // to move right.
            const LONGLONG dx = oldX - newX;
            const int width = view->trackArea.pane.width;
            // A blit pays only while some of the picture stays visible: in an area 1000 pixels
            // wide, 899 pixels are blitted, and from 900 on the whole area is repainted.
            if (std::llabs(dx) < width * 9 / 10) {
                // Only the columns of the time axis move: the panes beside the track area (the
                // track list, the vertical scroll bars) would otherwise shift without a repaint.
                // The scroll bar and the time boxes below them keep their places too.
                const RECT& a = view->trackArea.pane.rect;
                int bottom = view->clientHeight;
                // Panes without height are passed over, since their rectangles take no room. Of
                // the others that lie below the track area, the topmost sets the lower limit of
                // the blit.
                for (int below : {KWTV_PANE_HSCROLL, KWTV_PANE_TIMEBOX})
                    if (view->panes[below]->height > 0 && view->panes[below]->rect.top >= a.bottom)
                        bottom = std::min<int>(bottom, view->panes[below]->rect.top);
                // The columns start at y 0 and not at the top of the area, so what is drawn above
                // the tracks in the same columns moves along with them.
                const RECT columns = {a.left, 0, a.right, bottom};
                RECT blit;
                if (view->hwnd && IntersectRect(&blit, &columns, &view->trackArea.scrollClipRect))
                    ScrollWindowEx(view->hwnd, static_cast<int>(dx), 0, &blit, &blit, nullptr, nullptr, SW_INVALIDATE);
                // The phase is kept within 0 to 4095. The remainder of a negative number is
                // negative in C++, hence the added 4096: a phase of 10 moved by -20 gives -10 and
                // ends as 4086.
                view->scrollPhase = static_cast<int>(((view->scrollPhase + dx) % 4096 + 4096) % 4096);
                // A line already drawn at playX was moved by the blit, so its stored coordinate
                // has to follow. Once it leaves the area it gets a large negative value, which
                // this test then treats as no line.
                if (view->playX >= 0) {
                    view->playX += static_cast<int>(dx);
                    const RECT& r = view->trackArea.pane.rect;
                    if (view->playX < r.left || view->playX >= r.right) view->playX = -0x7FFF;
                }
                view->selX += static_cast<int>(dx);
                // Differs from the plain repaint mask only in bit 0x8000, which is set on this
                // path alone, where the stored coordinates were shifted along with the picture.
                invalidate = 0xC3FF;
            }
        }
    }
    view->scrollStart = start;
    view->visibleSpan = span;
    // From here on spanPixels must be at least 1, because the FloorDiv below divides by it.
    // TrackView_OnSize keeps it so once the first layout has run.
    view->timePerPixel = static_cast<double>(span) / view->spanPixels;
    const i128 sp = view->spanPixels;
    // The snap distance is set in pixels but compared as time, so it is converted again on every
    // change of zoom. With a span of 1000 over 100 pixels, 8 pixels give 80.
    view->snapWidthTime =
        Sat64(FloorDiv(2 * static_cast<i128>(span) * TrackView_GetSettings()->snapWidthPixels + sp, 2 * sp));
    TrackView_UpdateCaret(view);
    TrackView_Invalidate(view, invalidate);
}

// Keeps the shown range across a change of extent where it can. A view that had no span, or one
// longer than the old extent, shows the whole new extent instead.
void TrackView_SetTimeExtent(TrackViewWnd* view, LONGLONG extent) {
    if (extent < 0) extent = 0;
    if (extent > KWTV_MAXEXTENT) extent = KWTV_MAXEXTENT;
    const LONGLONG old = HScroll(view).timeExtent;
    if (extent == old) return;
    LONGLONG start = view->scrollStart;
    LONGLONG span = view->visibleSpan;
    if (extent == 0) {
        start = 0;
        span = 0;
    } else if (span != 0 && span <= old) {
        // Shortening the extent pulls the start back and keeps the zoom: start 6000 with span 4000
        // in an extent cut to 8000 moves to 4000.
        if (static_cast<i128>(start) + span > extent) start = span < extent ? extent - span : 0;
    } else {
        start = 0;
        span = extent;
    }
    // Has to be stored before the scroll below, which clamps its arguments against this field.
    HScroll(view).timeExtent = extent;
    if (TrackView_IsMainView(view)) TrackView_SetMainViewExtent(extent);
    TrackView_SetScrollPosition(view, start, span, 1);
}

// Mode 15 scrolls only if the cursor is out of view. In the other modes bit 1 puts the display
// position at the left edge, bit 2 at the right edge, and neither bit centres it; bit 4 moves it a
// tenth of the span inward from the chosen edge.
void TrackView_ScrollToCursor(TrackViewWnd* view, int mode) {
    const LONGLONG span = view->visibleSpan;
    if (span == 0) return;
    if (mode == 15) {
        const LONGLONG c = view->cursor;
        const LONGLONG s = view->scrollStart;
        if (s <= c && static_cast<i128>(c) <= static_cast<i128>(s) + span - 1) return;
        LONGLONG start;
        // A tenth of the span is left beyond the cursor, so that it does not stop at the very
        // edge. With the view at 0 to 1000 and the cursor at 1500 the start becomes 600, and the
        // cursor stands 900 in.
        if (static_cast<i128>(c) > static_cast<i128>(s) + span - 1)
            start = c + span / 10 - span;
        else
            start = c - span / 10 > 0 ? c - span / 10 : 0;
        TrackView_SetScrollPosition(view, start, span, 2);
        return;
    }
    const LONGLONG pos = TrackView_GetDisplayPosition(view, nullptr, nullptr);
    const LONGLONG w = (mode & 4) ? span / 10 : 0;
    LONGLONG start;
    if (mode & 1)
        start = pos - w;
    else if (mode & 2)
        start = pos + w - span;
    else
        start = pos - span / 2;
    if (start < 0) start = 0;
    TrackView_SetScrollPosition(view, start, span, 3);
}

void TrackView_FollowCursor(TrackViewWnd* view, int centre) {
    TrackView_ScrollToCursor(view, centre ? 0 : 15);
}

// Moves by a distance in time, in vertical units, or both, and returns 1 if either axis moved. The
// target is clamped before it is compared, so pushing against an end changes nothing, and does not
// detach the view either.
int TrackView_ScrollTimeBy(TrackViewWnd* view, LONGLONG dt, LONG dv) {
    int moved = 0;
    if (dt != 0) {
        const LONGLONG span = view->visibleSpan;
        const LONGLONG extent = HScroll(view).timeExtent;
        const LONGLONG largest = extent > span ? extent - span : 0;
        // Summed in 128 bits, so a very large dt ends at a limit instead of wrapping round.
        i128 start = static_cast<i128>(view->scrollStart) + dt;
        if (start < 0) start = 0;
        if (start > largest) start = largest;
        if (start != view->scrollStart) {
            TrackView_SetScrollPosition(view, static_cast<LONGLONG>(start), span, 0);
            moved = 1;
        }
    }
    if (dv != 0) {
        LONGLONG pos = static_cast<LONGLONG>(view->vScrollPos) + dv;
        if (pos < 0) pos = 0;
        if (pos > view->vScrollMax) pos = view->vScrollMax;
        if (pos != view->vScrollPos) {
            TrackView_ScrollTo(view, static_cast<LONG>(pos), view->vVisibleSpan, 0);
            moved = 1;
        }
    }
    return moved;
}

// Scrolls without zooming and returns whether the start changed. A selection longer than the view
// cannot fit, so then only one end is brought in.
int TrackView_ScrollSelectionIntoView(TrackViewWnd* view) {
    const LONGLONG span = view->visibleSpan;
    if (span == 0 || view->selLength == 0) return 0;
    const LONGLONG len = view->selLength < 0 ? -view->selLength : view->selLength;
    if (len > span) {
        const LONGLONG before = view->scrollStart;
        // Mode 5 puts the display position a tenth in from the left, leaving room for a selection
        // that runs right; mode 6 does the same from the right for a negative length.
        TrackView_ScrollToCursor(view, view->selLength > 0 ? 5 : 6);
        return view->scrollStart != before;
    }
    LONGLONG start;
    // A selection as long as the view gets the same placement as in
    // TrackView_ZoomToSelectionOrLoop, half the right margin before it. With a width of 1040, 1000
    // mapped pixels and a span of 10000, the view starts 200 before the cursor.
    if (len == span) {
        const double half = static_cast<double>(view->trackArea.pane.width - view->spanPixels) * static_cast<double>(span) /
                            view->spanPixels * 0.5;
        start = view->cursor - static_cast<LONGLONG>(half);
    } else {
        start = view->cursor - (span - len) / 2;
    }
    if (start < 0) start = 0;
    if (start == view->scrollStart) return 0;
    TrackView_SetScrollPosition(view, start, span, 1);
    return 1;
}

int TrackView_ZoomToSelectionOrLoop(TrackViewWnd* view, int useLoop) {
    LONGLONG s;
    LONGLONG len;
    if (useLoop) {
        s = view->loopStart;
        len = view->loopLength;
    } else {
        TrackView_GetEffectiveSelection(view, &len, TrackView_IsTimeRangeTool(view->trackArea.editTool), &s, 0);
    }
    // A range dragged backwards has a negative length; it is turned round so that s is its earlier
    // end.
    if (len < 0) {
        s += len;
        len = -len;
    }
    // The hook is tried on copies here. If it would change the range, the view cannot zoom to it
    // freely, and the selection is only scrolled into view.
    if (!TrackView_IsMainView(view) && view->owner && view->owner->onHScroll) {
        LONGLONG a = s;
        LONGLONG b = len;
        view->owner->onHScroll(view, &a, &b);
        if (a != s || b != len) return TrackView_ScrollSelectionIntoView(view);
    }
    if (len <= 0) return 0;
    // The range fills the mapped pixels, with half of the right margin on either side.
    const i128 margin = static_cast<i128>(view->trackArea.pane.width - view->spanPixels) * len;
    LONGLONG start = s - static_cast<LONGLONG>(margin / view->spanPixels / 2);
    if (start < 0) start = 0;
    if (start == view->scrollStart && len == view->visibleSpan) return 0;
    TrackView_SetScrollPosition(view, start, len, 1);
    return 1;
}

// Positive steps zoom out on both axes, which is why zoomStep is added and heightStep subtracted:
// a higher zoom index is a longer span, but a higher height index is a taller track. 0x80000001
// means fully out, 0x7FFFFFFF fully in and 0x80000000 the default. Returns 1 if either index
// changed.
int TrackView_StepZoomSlidersDefault(TrackViewWnd* view, int zoomStep, int heightStep) {
    int changed = 0;
    TrackViewHScrollPane& h = HScroll(view);
    if (zoomStep != 0) {
        int index;
        if (zoomStep == static_cast<int>(0x80000001u))
            index = h.zoomIndexMax;
        else if (zoomStep == 0x7FFFFFFF)
            index = 0;
        else if (zoomStep == static_cast<int>(0x80000000u))
            index = TrackView_GetSettings()->defaultHorzZoom < h.zoomIndexMax ? TrackView_GetSettings()->defaultHorzZoom
                                                                             : h.zoomIndexMax;
        else {
            const LONGLONG i = static_cast<LONGLONG>(h.zoomIndex) + zoomStep;
            index = static_cast<int>(i < 0 ? 0 : i > h.zoomIndexMax ? h.zoomIndexMax : i);
        }
        if (index != h.zoomIndex) {
            h.zoomIndex = index;
            LONGLONG span = TrackView_ZoomIndexToSpan(view, index);
            // Holds the zoom to at least one time unit per pixel over the full width of the area,
            // right margin included.
            if (span < view->trackArea.pane.width) span = view->trackArea.pane.width;
            LONGLONG start = TrackView_GetDisplayPosition(view, nullptr, nullptr) - span / 2;
            if (start < 0) start = 0;
            if (start > h.timeExtent) start = h.timeExtent;
            TrackView_SetScrollPosition(view, start, span, 1);
            changed = 1;
        }
    }
    if (heightStep != 0) {
        TrackViewVScrollPane& v = view->vscrollPane;
        int index;
        if (heightStep == static_cast<int>(0x80000001u))
            index = 0;
        else if (heightStep == 0x7FFFFFFF)
            index = v.trackHeightIndexMax;
        else if (heightStep == static_cast<int>(0x80000000u))
            index = v.trackHeightIndexDefault;
        else {
            const LONGLONG i = static_cast<LONGLONG>(v.trackHeightIndex) - heightStep;
            index = static_cast<int>(i < 0 ? 0 : i > v.trackHeightIndexMax ? v.trackHeightIndexMax : i);
        }
        if (index != v.trackHeightIndex) {
            v.trackHeightIndex = index;
            // With pane flag 0x40 the index does not set the vertical scale, so it is only stored
            // and the pane repainted. Otherwise the index becomes a span and goes through the
            // scroll routine.
            if (v.pane.paneFlags & 0x40)
                TrackView_Invalidate(view, 0x800);
            else
                TrackView_ScrollTo(view, view->vScrollPos, TrackView_TrackHeightIndexToSpan(view, index), 5);
            changed = 1;
        }
    }
    return changed;
}

// Shift scrolls through time, Ctrl scrolls the tracks, both together move the cursor, and neither
// zooms the time axis around the display position.
void TrackView_OnWheel(TrackViewWnd* view, HWND, UINT, WPARAM wParam, LPARAM lParam) {
    const int delta = static_cast<short>(HIWORD(wParam));
    const int notches = std::abs(delta) / 120;
    const bool towardUser = delta < 0;
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    const LONGLONG span = view->visibleSpan;
    if (shift && !ctrl) {
        // One notch is a tenth of the span, rounded up so that it is never zero for a view that
        // shows something: a span of 1005 gives 1005 - 904 = 101.
        const LONGLONG step = static_cast<LONGLONG>(notches) * (span - 9 * span / 10);
        TrackView_ScrollTimeBy(view, towardUser ? step : -step, 0);
    } else if (shift && ctrl) {
        LONGLONG pos = TrackView_GetDisplayPosition(view, nullptr, nullptr);
        // With Alt held the position moves by frames. If TrackView_StepFrames reports no step, the
        // plain cursor step below is taken instead.
        if (alt && TrackView_StepFrames(view, &pos, notches, towardUser ? 0 : 1)) {
            if (pos < 0) pos = 0;
            if (pos > HScroll(view).timeExtent) pos = HScroll(view).timeExtent;
            TrackView_SetSelection(view, pos, 0, 0);
            TrackView_ScrollToCursor(view, 15);
        } else {
            TrackView_StepCursor(view, towardUser ? 100 : -100, 0, 1);
        }
    } else if (ctrl) {
        const TrackViewPane& bus = view->busAreaPane.pane;
        // Wheel messages carry screen coordinates, which are negative on a monitor left of or
        // above the main one, so the words are read as signed before the conversion to client
        // coordinates.
        POINT pt = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (view->hwnd) ScreenToClient(view->hwnd, &pt);
        // Over the bus area the wheel belongs to the bus area's own scrolling (not built yet).
        if (!(bus.height > 0 && PtInRect(&bus.rect, pt)))
            TrackView_ScrollTimeBy(view, 0, (towardUser ? 1 : -1) * notches * view->vScrollStep);
    } else {
        // Zooming in with Alt held is allowed only where the view says so.
        if (alt && towardUser && !(view->viewFlags & KWTV_ALTZOOM)) return;
        // Rolling toward the user raises the index and so lengthens the span, which zooms out.
        const LONGLONG index = static_cast<LONGLONG>(HScroll(view).zoomIndex) + (towardUser ? notches : -notches);
        const int clamped = static_cast<int>(index < 0 ? 0 : index > HScroll(view).zoomIndexMax ? HScroll(view).zoomIndexMax : index);
        LONGLONG newSpan = TrackView_ZoomIndexToSpan(view, clamped);
        if (newSpan < view->spanPixels) newSpan = view->spanPixels;
        const LONGLONG pos = TrackView_GetDisplayPosition(view, nullptr, nullptr);
        TrackView_SetScrollPosition(view, pos - newSpan / 2, newSpan, 1);
        // The call above may have limited the span, so the position is centred again with the span
        // that was really stored. When that gives the same start, only the caret is updated.
        TrackView_ScrollToCursor(view, 0);
    }
}

void TrackView_OnSize(TrackViewWnd* view, UINT sizeType, int width, int height) {
    // A minimised window keeps its old layout. Taking over the zero size would lose the pixel
    // counts from which the next resize scales the spans.
    if ((width == 0 && height == 0) || sizeType == SIZE_MINIMIZED) return;
    view->trackArea.clientRect = {0, 0, width, height};
    view->trackArea.scrollClipRect = {0, 0, width, height};
    view->clientWidth = width;
    view->clientHeight = height;
    RECT remaining = {0, 0, width, height};
    // Each pane cuts its share out of the remaining rectangle, so the order decides which panes
    // get the outer edges. The right and bottom sides are then set from the width and height,
    // whatever the layout call left in them.
    for (int index : kLayoutOrder) {
        TrackViewPane* p = view->panes[index];
        p->ops->layout(view, p, &remaining);
        p->rect.right = p->rect.left + p->width;
        p->rect.bottom = p->rect.top + p->height;
    }
    if (view->scratchDC) {
        // SelectObject puts the old bitmap back and returns the scratch one, which can be deleted
        // only once no DC holds it. The DC itself goes last.
        if (view->scratchOldBitmap) DeleteObject(SelectObject(view->scratchDC, view->scratchOldBitmap));
        DeleteDC(view->scratchDC);
        view->scratchDC = nullptr;
        view->scratchOldBitmap = nullptr;
    }
    TrackViewPane& area = view->trackArea.pane;
    area.rect = remaining;
    area.width = remaining.right - remaining.left > 1 ? remaining.right - remaining.left : 1;
    area.height = remaining.bottom - remaining.top > 1 ? remaining.bottom - remaining.top : 1;
    area.rect.right = area.rect.left + area.width;
    area.rect.bottom = area.rect.top + area.height;
    const int oldSpanPixels = view->spanPixels;
    const int oldVPixels = view->vPixels;
    // The margin is left out of the mapped width, and the result is at least 1 because the
    // conversions divide by it. The vertical count is kept the same way.
    view->spanPixels = area.width - view->rightMargin > 1 ? area.width - view->rightMargin : 1;
    view->vPixels = area.height - view->bottomMargin > 1 ? area.height - view->bottomMargin : 1;
    // On the first layout there is no old width to scale from, so the span stays as it is. Later a
    // span of 8000 over 800 pixels becomes 10000 over 1000, still 10 per pixel.
    if (oldSpanPixels != 0 && oldSpanPixels != view->spanPixels) {
        // The time per pixel stays: a wider area shows more time to the right.
        const LONGLONG span = Sat64(static_cast<i128>(view->visibleSpan) * view->spanPixels / oldSpanPixels);
        TrackView_SetScrollPosition(view, view->scrollStart, span, 1);
        HScroll(view).zoomIndexMax = TrackView_SpanToZoomIndex(view, HScroll(view).timeExtent);
        HScroll(view).zoomIndex = TrackView_SpanToZoomIndex(view, view->visibleSpan);
    }
    TrackViewVScrollPane& v = view->vscrollPane;
    if (!(v.pane.paneFlags & 0x100) && oldVPixels != 0 && oldVPixels != view->vPixels) {
        const bool maximised = (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
        LONG span;
        LONG pos;
        if (v.pane.paneFlags & 0x40) {
            v.trackHeightIndexMax = 24;
            span = view->vPixels;
            pos = maximised ? view->firstVisibleTrack * view->vPixels : view->vScrollPos;
        } else {
            // At this highest index one track, index + 21 pixels high, fills the mapped height
            // exactly: 421 pixels give a maximum of 400.
            v.trackHeightIndexMax = view->vPixels - 21 > 0 ? view->vPixels - 21 : 0;
            if (maximised) {
                span = view->vPixels;
                pos = view->firstVisibleTrack * view->vPixels;
            } else {
                span = TrackView_TrackHeightIndexToSpan(view, v.trackHeightIndex);
                pos = view->vScrollPos;
            }
        }
        TrackView_ScrollTo(view, pos, span, 5);
    }
    view->timePerPixel = static_cast<double>(view->visibleSpan) / view->spanPixels;
    view->vUnitsPerPixel = static_cast<double>(view->vVisibleSpan) / view->vPixels;
    // A system caret keeps the size it was created with, so it is destroyed and made anew for the
    // new layout. It is shown again only if it was visible before.
    if (HasFocus(view)) {
        const bool shown = TrackView_HideCaret(view) != 0;
        DestroyCaret();
        TrackView_CreateCaret(view);
        if (shown) TrackView_UpdateCaret(view);
    }
    TrackView_Invalidate(view, 0x7FFF);
}

// Sends WM_SIZE with the stored client size, so the layout runs through the window procedure at
// once, before this call returns.
void TrackView_Relayout(TrackViewWnd* view) {
    if (!view->hwnd) return;
    SendMessageA(view->hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(view->clientWidth, view->clientHeight));
    InvalidateRect(view->hwnd, nullptr, FALSE);
}

int TrackView_RefreshLayout(TrackViewWnd* view) {
    if (!view || !view->hwnd) return 0;
    TrackView_RebuildMarkerTimes(view);
    TrackView_Invalidate(view, 0x7FFF);
    TrackView_Relayout(view);
    return 1;
}

// A track is index + 21 pixels high and 512 vertical units tall. With 500 mapped pixels, index 29
// gives 50-pixel tracks and a span of 10 * 512 = 5120.
LONG TrackView_TrackHeightIndexToSpan(TrackViewWnd* view, int index) {
    return static_cast<LONG>(static_cast<double>(view->vPixels) / (index + 21) * 512);
}

// An owner's scrollTo replaces the default completely, including the storing of the position; it
// gets arguments that are already non-negative.
int TrackView_ScrollTo(TrackViewWnd* view, LONG pos, LONG span, DWORD flags) {
    if (pos < 0) pos = 0;
    if (span < 0) span = 0;
    if (view->owner && view->owner->scrollTo) return view->owner->scrollTo(view, pos, span, flags);
    return TrackView_ScrollDefault(view, pos, span, flags);
}

int TrackView_ScrollDefault(TrackViewWnd* view, LONG pos, LONG span, DWORD flags) {
    if (pos < 0) pos = 0;
    if (span < 0) span = 0;
    TrackViewVScrollPane& v = view->vscrollPane;
    // Bit 4 marks a new vertical zoom. The span is stored before the content height is worked out,
    // so the content can grow to it; without the bit the span is cut to the content as it stands.
    if (flags & 4) {
        view->vVisibleSpan = span;
        RecomputeContentHeight(view);
    }
    const LONG content = v.contentHeight;
    if (content <= 0) {
        pos = 0;
        span = 0;
    } else {
        if (span < view->trackArea.pane.height) span = view->trackArea.pane.height;
        if (span > content) span = content;
        if (static_cast<LONGLONG>(pos) + span > content) pos = content - span > 0 ? content - span : 0;
    }
    // The position is snapped down to a whole track: 1300 becomes track 2 at 1024. The upper limit
    // allows one row beyond a full last page, so 10 tracks with 5 in view can start at track 6 at
    // the latest.
    LONG first = pos / 512;
    const LONG most = view->laneCount - span / 512 + 1 > 0 ? view->laneCount - span / 512 + 1 : 0;
    if (first > most) first = most;
    view->firstVisibleTrack = first;
    pos = first * 512;
    view->vScrollStep = 512;
    if (!(v.pane.paneFlags & 0x40)) {
        int index = 0;
        if (span != 0) {
            // The reverse of TrackView_TrackHeightIndexToSpan, so that the height slider follows
            // the span really used: 500 pixels and a span of 5120 give 50 - 21 = 29.
            index = static_cast<int>(static_cast<LONGLONG>(view->vPixels) * 512 / span) - 21;
            if (index > view->vPixels - 21) index = view->vPixels - 21;
            if (index < 0) index = 0;
        }
        v.trackHeightIndex = index;
    }
    view->vScrollPos = pos;
    view->vVisibleSpan = span;
    view->layoutChanged = 1;
    view->vUnitsPerPixel = static_cast<double>(span) / view->vPixels;
    if (!(flags & 4)) RecomputeContentHeight(view);
    TrackView_UpdateCaret(view);
    return TrackView_Invalidate(view, 0x7800);
}

// Returns 0 if the height does not change. The new height is stored before the scroll, which
// clamps against it, and bit 4 is not passed, so the span is fitted to this height.
int TrackView_SetContentHeight(TrackViewWnd* view, LONG h) {
    if (h < 0) h = 0;
    if (h > 0x70000000) h = 0x70000000;
    TrackViewVScrollPane& v = view->vscrollPane;
    const LONG old = v.contentHeight;
    if (h == old) return 0;
    LONG pos = 0;
    LONG span = 0;
    if (h != 0) {
        // With nothing shown before, or a span longer than the old content, the view starts at the
        // top with a span from the default track height. Otherwise the span stays and only the
        // position is pulled back.
        if (view->vVisibleSpan == 0 || view->vVisibleSpan > old) {
            span = static_cast<LONG>(static_cast<LONGLONG>(view->vPixels) * TrackView_GetSettings()->defaultTrackHeight / 512);
            pos = 0;
        } else {
            span = view->vVisibleSpan;
            pos = view->vScrollPos;
            if (static_cast<LONGLONG>(pos) + span > h) pos = span >= h ? 0 : h - span;
        }
    }
    v.contentHeight = h;
    return TrackView_ScrollTo(view, pos, span, 1);
}
