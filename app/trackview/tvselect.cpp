// The track view's cursor, selection and loop region: the one selection update with its
// owner hook, history, loop options and playback seeking; range drags from the rulers, cursor
// stepping, the caret, following the play position and the edit tool. Not the drawing of the
// selection (the painters') nor grid lengths (the snapping code's). UI thread.
#include <cstring>

#include "app/project/media/videolist.h"
#include "app/project/model/project.h"
#include "app/render/mixer/projmixer.h"
#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "kernel/foundation/uilook.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmarkers.h"
#include "app/tracklist/tracklist.h"

namespace {

using i128 = __int128;

// The wide argument lets callers add a start and a length without overflow before the result is
// limited to 0..extent.
LONGLONG ClampTime(i128 t, LONGLONG extent) {
    return t < 0 ? 0 : t > extent ? extent : static_cast<LONGLONG>(t);
}

LONGLONG Extent(const TrackViewWnd* view) {
    return view->hscrollPane.timeExtent;
}

bool RangeTool(const TrackViewWnd* view) {
    return TrackView_IsTimeRangeTool(view->trackArea.editTool) != 0;
}

bool ViewHasFocus(const TrackViewWnd* view) {
    return view->hwnd && GetFocus() == view->hwnd;
}

// Following the transport and showing the play position rather than the cursor.
bool FollowingAttached(const TrackViewWnd* view) {
    return (view->stateFlags & KWTV_FOLLOWING) && !(view->stateFlags & KWTV_DETACHED);
}

// Keeps a ring of five past selections. Empty ranges and ranges already held are skipped, and a
// skipped range moves neither index. makeCurrent points selHistoryCursor at the slot about to be
// written, which is where RestorePreviousSelection starts.
void RecordSelectionHistory(TrackViewWnd* view, LONGLONG s, LONGLONG n, bool makeCurrent) {
    if (n == 0) return;
    for (int i = 0; i < view->selHistoryCount; ++i)
        if (view->selHistory[i].start == s && view->selHistory[i].length == n) return;
    if (view->selHistoryCount < 5) ++view->selHistoryCount;
    if (makeCurrent) view->selHistoryCursor = view->selHistoryNext;
    view->selHistory[view->selHistoryNext] = {s, n};
    view->selHistoryNext = (view->selHistoryNext + 1) % 5;
}

// The invalidation of a selection whose drawn extent moved: only the ends that moved.
int RedrawSelectionBand(TrackViewWnd* view, LONGLONG s, LONGLONG n) {
    const RECT& area = view->trackArea.pane.rect;
    const LONGLONG lo = n < 0 ? s + n : s;
    const LONGLONG hi = n < 0 ? s : s + n;
    int x1 = TrackView_TimeToX(view, lo);
    int x2 = TrackView_TimeToXCeil(view, hi + 1);
    if (x1 < area.left) x1 = area.left;
    if (x2 > area.right) x2 = area.right;
    // selX and selWidth hold the extent drawn last, with an empty selection counted as one pixel
    // wide.
    const int oldX1 = view->selX;
    const int oldX2 = view->selX + (view->selWidth > 1 ? view->selWidth : 1);
    if (view->hwnd) {
        auto strip = [&](int a, int b) {
            RECT r = {(a < b ? a : b) - 1, area.top, (a < b ? b : a) + 1, area.bottom};
            InvalidateRect(view->hwnd, &r, FALSE);
        };
        // With the old band at 100..200 and the new one at 100..260, only 199..261 is invalidated.
        // When both ends moved, or neither did, the strip covers the old and new bands together.
        if (x1 == oldX1 && x2 != oldX2) {
            strip(x2, oldX2);
        } else if (x2 == oldX2 && x1 != oldX1) {
            strip(x1, oldX1);
        } else {
            strip(x1 < oldX1 ? x1 : oldX1, x2 > oldX2 ? x2 : oldX2);
        }
    }
    const int r = TrackView_Invalidate(view, 0x8406);
    UiDirty_Or(kUiDirtyTitle);
    return r;
}

// The line is drawn by inverting pixels, so a second call at the same x erases it. Callers must
// therefore erase at the old playX before anything moves the picture. A negative x, such as the
// -0x7FFF kept in playX for no line, draws nothing.
void DrawPlayLine(TrackViewWnd* view, int x) {
    if (!view->hwnd || x < 0) return;
    const RECT& area = view->trackArea.pane.rect;
    HDC dc = GetDC(view->hwnd);
    if (!dc) return;
    if (x >= area.left && x < area.right) PatBlt(dc, x, area.top, 1, area.bottom - area.top, DSTINVERT);
    const TrackViewPane& bus = view->busAreaPane.pane;
    if (bus.height > 0 && x >= bus.rect.left && x < bus.rect.right)
        PatBlt(dc, x, bus.rect.top + 6, 1, bus.rect.bottom - bus.rect.top - 6, DSTINVERT);
    ReleaseDC(view->hwnd, dc);
}

}  // namespace

LONGLONG TrackView_GetEffectiveSelection(TrackViewWnd* view, LONGLONG* length, int rangeTool, LONGLONG* start,
                                         int loopInside) {
    LONGLONG s = view->cursor;
    LONGLONG n = view->selLength;
    // Tools other than the range tools have no selection length of their own, so the loop region
    // stands in when the cursor is on one of its ends. With a loop of 100..150, a cursor at 100
    // gives length 50, one at 150 gives -50, and one at 120 gives 0 unless loopInside applies.
    if (!rangeTool) {
        const LONGLONG ls = view->loopStart;
        const LONGLONG le = view->loopStart + view->loopLength;
        // With looping on, a cursor anywhere in the region, both ends included, yields the whole
        // region from its start.
        if (loopInside && (view->stateFlags & KWTV_LOOPON) && ls <= s && s <= le) {
            s = ls;
            n = view->loopLength;
        } else if (s == ls) {
            n = view->loopLength;
        } else if (s == le) {
            n = -view->loopLength;
        } else {
            n = 0;
        }
    }
    if (start) *start = s;
    if (length) *length = n;
    return s;
}

// Stores the region with a non-negative length: start 500 with length -200 becomes 300 with 200.
// An unchanged region returns before the owner hook and the redraw. Mode 2 leaves out the owner
// hook, and mode 0 adds a bit to the invalidation mask.
void TrackView_UpdateLoopRegion(TrackViewWnd* view, LONGLONG start, LONGLONG length, int mode) {
    if (length < 0) {
        start += length;
        length = -length;
    }
    if (start == view->loopStart && length == view->loopLength) return;
    view->loopStart = start;
    view->loopLength = length;
    if (mode != 2 && view->owner && view->owner->onLoopChanged) view->owner->onLoopChanged(view, 0);
    TrackView_Invalidate(view, mode ? 0x5 : 0x8005);
}

// s is the cursor's end and n the signed distance to the other end, so a negative n puts the
// cursor at the later end. The order matters: old values are read first, the owner may adjust the
// new ones, history is recorded, and only then are the fields overwritten and the loop, transport,
// caret and display brought into line.
LRESULT TrackView_SetSelection(TrackViewWnd* view, LONGLONG s, LONGLONG n, DWORD flags) {
    const LONGLONG extent = Extent(view);
    s = ClampTime(s, extent);
    // The far end is limited rather than the length: with extent 1000, s 900 and n 300 the end
    // becomes 1000 and n becomes 100.
    n = ClampTime(static_cast<i128>(s) + n, extent) - s;
    const bool rangeTool = RangeTool(view);
    LONGLONG cs;
    LONGLONG cn;
    // Read before any field changes, because KWSEL_KEEPEND needs the old far end.
    TrackView_GetEffectiveSelection(view, &cn, rangeTool, &cs, 0);
    // The view's own setting decides this flag, so whatever the caller passed for it is
    // overwritten.
    if (view->loopFollowsSelection)
        flags |= KWSEL_LOOPFOLLOWS;
    else
        flags &= ~KWSEL_LOOPFOLLOWS;
    // The old far end stays put while the cursor moves: old start 100 and length 50 with a new s
    // of 120 give n = 30. The caller's n is discarded.
    if (flags & KWSEL_KEEPEND) n = ClampTime(static_cast<i128>(cs) + cn, extent) - s;
    // The hook can change both values through the pointers, so they are limited to the extent
    // again afterwards.
    if (view->owner && view->owner->onSelecting) {
        view->owner->onSelecting(view, &s, &n);
        s = ClampTime(s, extent);
        n = ClampTime(static_cast<i128>(s) + n, extent) - s;
    }
    // The loop keeps its length and is shortened only where it would pass the extent. This comes
    // before the test for an unchanged selection, so the loop moves even when the cursor does not.
    if (flags & KWSEL_MOVELOOP) {
        LONGLONG len = view->loopLength > 0 ? view->loopLength : 0;
        if (len > extent - s) len = extent - s;
        TrackView_UpdateLoopRegion(view, s, len, 1);
    }
    LRESULT result = 0;
    int changed = 1;
    // An unchanged selection ends here only for a range tool with the transport not being
    // followed. While following, the call must go on, since asking for the same place can still
    // mean a seek or a detach.
    if (s == view->cursor && n == view->selLength) {
        if (!(view->stateFlags & KWTV_FOLLOWING) && rangeTool) {
            if (!(view->stateFlags & KWTV_SELDRAG) && view->owner && view->owner->onCursorMoved)
                view->owner->onCursorMoved(view, flags);
            return 0;
        }
        changed = 0;
    }
    const bool redraw = n != view->selLength || (n != 0 && changed);
    bool placeCaret = false;
    // The caret is hidden while view->cursor still matches its place on screen, and put back near
    // the end once the following state is settled.
    if (ViewHasFocus(view) && view->focusArea == 0) {
        TrackView_HideCaret(view);
        placeCaret = true;
    }
    // The range being replaced is recorded, so this has to precede the writes to cursor and
    // selLength. A call without KWSEL_HISTORYCONT records it and sets the pending mark; the first
    // continuing call records once more and clears the mark, and later continuing calls add
    // nothing. A run of continuing calls thus cannot flood the five slots.
    if (!(flags & KWSEL_NOHISTORY)) {
        const LONGLONG oldS = rangeTool ? view->cursor : view->loopStart;
        const LONGLONG oldN = rangeTool ? view->selLength : view->loopLength;
        if (!(flags & KWSEL_HISTORYCONT)) {
            view->selHistoryPending = 1;
            RecordSelectionHistory(view, oldS, oldN, true);
        } else if (view->selHistoryPending) {
            view->selHistoryPending = 0;
            RecordSelectionHistory(view, oldS, oldN, false);
        }
    }
    const LONGLONG previousLength = view->selLength;
    view->cursor = s;
    // Without a range tool the length goes into the loop region instead, and selLength stays 0.
    view->selLength = rangeTool ? n : 0;
    if (!rangeTool && n != 0) TrackView_UpdateLoopRegion(view, s, n, (flags & KWSEL_SEEK) ? 2 : 1);
    // Called after cursor and selLength are stored, so the owner can read the new values from the
    // view.
    if (changed && view->owner && view->owner->onCursorMoved) view->owner->onCursorMoved(view, flags);
    // An empty selection leaves the loop alone unless loopFollowsSelection is 2, in which case the
    // loop becomes empty too.
    if (rangeTool && (flags & KWSEL_LOOPFOLLOWS) && (view->selLength != 0 || view->loopFollowsSelection == 2))
        TrackView_UpdateLoopRegion(view, s, n, previousLength == 0 && view->loopFollowsSelection < 2 ? 1 : 0);
    // During following, a change without KWSEL_SEEK detaches the view, so the cursor can move
    // while playback goes on. With KWSEL_SEEK the view attaches again and the transport is sent to
    // the new cursor. The skip case leaves a detached view as it is.
    if (view->stateFlags & KWTV_FOLLOWING) {
        const bool skip = (flags & KWSEL_SEEK) && (flags & KWSEL_NOSEEKDETACHED) && (view->stateFlags & KWTV_DETACHED);
        if (!skip) {
            if (!(flags & KWSEL_SEEK)) {
                view->stateFlags |= KWTV_DETACHED;
            } else {
                view->stateFlags = (view->stateFlags & ~KWTV_DETACHED) | KWTV_RECENTRE;
                if (view->transport && view->transport->seek) view->transport->seek(view, view->cursor);
            }
            // The stored play position is stale until the next TrackView_SetPlayPosition.
            // TrackView_StepCursor checks this mark and steps from the cursor meanwhile, so quick
            // repeated steps add up.
            view->playPosValid = 0;
            result = TrackView_Invalidate(view, 0x100404);
        }
    }
    // Tested after the block above, because a detach there makes the cursor visible again.
    if (placeCaret && !FollowingAttached(view)) TrackView_UpdateCaret(view);
    if (redraw)
        result = RedrawSelectionBand(view, s, n);
    else
        result = TrackView_Invalidate(view, 0x400);
    if (TrackView_IsMainView(view)) {
        TrackList_RefreshTempoKeyTimeSig(view);
        // The surround panner shows the pan at the cursor.
        tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
        if (p && ProjMixer_GetMixerType(p) == 2) Project_SetChanged(p, 0x100000);
    }
    return result;
}

// Snapping needs both the user's setting and the caller's KWSEL_SNAP. The zero length also empties
// the selection, unless KWSEL_KEEPEND makes TrackView_SetSelection work out a new one.
void TrackView_SetCursorSnapped(TrackViewWnd* view, LONGLONG time, DWORD flags) {
    if (TrackView_GetSettings()->snapCursorToGrid && (flags & KWSEL_SNAP)) time = Snap_SnapCursorTime(view, nullptr, time);
    TrackView_SetSelection(view, time, 0, flags);
}

void TrackView_SetCursorAt(TrackViewWnd* view, LONGLONG time, DWORD flags) {
    TrackView_SetCursorSnapped(view, time, flags);
}

void TrackView_SetSelectionRange(TrackViewWnd* view, LONGLONG start, LONGLONG length) {
    TrackView_SetSelection(view, start, length, 0x21);
}

void TrackView_SelectRange(TrackViewWnd* view, LONGLONG start, LONGLONG length) {
    TrackView_SetSelectionRange(view, start, length);
}

// Selects the same range as TrackView_SetSelectionRange but with the cursor at its end: 100 with
// length 50 is passed on as 150 with -50.
void TrackView_SetSelectionReversed(TrackViewWnd* view, LONGLONG start, LONGLONG length) {
    if (length == 0)
        TrackView_SetSelection(view, start, 0, 0x21);
    else
        TrackView_SetSelection(view, start + length, -length, 0x21);
}

void TrackView_ClearSelection(TrackViewWnd* view) {
    // The drag mark is dropped first, because TrackView_SetSelection does not report an unchanged
    // cursor to the owner while it is set.
    view->stateFlags &= ~(KWTV_SELDRAG | KWTV_SELINTERVALS);
    TrackView_SetSelection(view, view->cursor, 0, 0x21);
    if (view->loopFollowsSelection == 1) TrackView_UpdateLoopRegion(view, view->dragLoopStart, view->loopLength, 1);
}

// The range stays the same and only the cursor changes ends: 100 with length 50 becomes 150 with
// -50, and a second call turns it back. An empty selection has no other end, so nothing happens.
void TrackView_SwapSelectionEnds(TrackViewWnd* view) {
    LONGLONG s;
    LONGLONG n;
    TrackView_GetEffectiveSelection(view, &n, RangeTool(view), &s, 0);
    if (n == 0) return;
    TrackView_SetSelection(view, s + n, -n, KWSEL_SEEK);
    TrackView_ScrollToCursor(view, 15);
}

// Steps backwards through the history ring and selects the entry found. Returns 0 only when the
// history is empty.
int TrackView_RestorePreviousSelection(TrackViewWnd* view) {
    const int n = view->selHistoryCount;
    if (n == 0) return 0;
    const int r = view->selHistoryCursor;
    const int w = view->selHistoryNext;
    int m;
    int b;
    // While the mark is pending, the ring is treated as one slot longer than its count, up to
    // five. With one entry in slot 0, n is 1, r is 0 and m is 2; e is 1, which equals n and holds
    // no entry yet, so b falls back to 0. With a full ring, an e equal to the next write slot also
    // steps back by one.
    if (view->selHistoryPending) {
        m = n + 1 < 5 ? n + 1 : 5;
        const int e = (r + 1) % m;
        if (n < 5 && e == n)
            b = e - 1;
        else if (e == w)
            b = (e + m - 1) % m;
        else
            b = e;
    } else {
        m = n;
        b = r;
    }
    // The index is moved and the entry copied before TrackView_SetSelection runs, since that call
    // can itself write to the ring. Adding m - 1 steps back one slot without going negative.
    view->selHistoryCursor = (b + m - 1) % m;
    const TrackViewSelEntry entry = view->selHistory[b];
    if (entry.length != 0) TrackView_SetSelection(view, entry.start, entry.length, 0xA1);
    return 1;
}

void TrackView_ClearSelectionHistory(TrackViewWnd* view) {
    view->selHistoryCount = 0;
    view->selHistoryCursor = 0;
    view->selHistoryNext = 0;
    view->selHistoryPending = 0;
}

void TrackView_SetLoopRegion(TrackViewWnd* view, LONGLONG start, LONGLONG length) {
    TrackView_UpdateLoopRegion(view, start, length, 1);
}

int TrackView_ToggleLoop(TrackViewWnd* view) {
    if (!view) return 0;
    view->stateFlags ^= KWTV_LOOPON;
    // The 1 tells the owner that looping was switched; a changed region is reported with 0.
    if (view->owner && view->owner->onLoopChanged) view->owner->onLoopChanged(view, 1);
    return TrackView_Invalidate(view, 0x7FFF);
}

// Gives the play position while following, even when detached, and the cursor otherwise. Both
// texts are emptied first, so they are valid strings when the view or the owner's hook is absent.
// The hook is asked only when both buffers are given.
LONGLONG TrackView_GetDisplayPosition(TrackViewWnd* view, char* out1, char* out2) {
    if (out1) *out1 = 0;
    if (out2) *out2 = 0;
    if (!view) return 0;
    const LONGLONG t = (view->stateFlags & KWTV_FOLLOWING) ? view->playPos : view->cursor;
    if (out1 && out2 && view->owner && view->owner->getTimeText) view->owner->getTimeText(view, t, out1, out2);
    return t;
}

namespace {

// The marker bars' markers round a time: the one at or before it (0 when none) and the first
// after it (the project's end when none).
LONGLONG MarkerAtOrBefore(TrackViewWnd* view, LONGLONG t) {
    // Searching back from t + 1 lets a marker exactly at t count.
    return MarkerBar_StepMarkerTime(view, t + 1, -1, nullptr);
}

LONGLONG MarkerAfter(TrackViewWnd* view, LONGLONG t) {
    return MarkerBar_StepMarkerTime(view, t, 1, nullptr);
}

}  // namespace

// Begins a drag by choosing the fixed end, kept in pressTime, and the moving end, which becomes
// the cursor. TrackView_ExtendSelectionToPoint then measures from pressTime on each move.
void TrackView_RulerSelectDrag(TrackViewWnd* view, int wholeIntervals, int, int x, int, DWORD hitCode) {
    view->stateFlags = (view->stateFlags & ~KWTV_SELINTERVALS) | (wholeIntervals ? KWTV_SELINTERVALS : 0) | KWTV_SELDRAG;
    LONGLONG anchor;
    LONGLONG s;
    LONGLONG n;
    const LONGLONG t = TrackView_XToTime(view, x);
    LONGLONG cs;
    LONGLONG cn;
    TrackView_GetEffectiveSelection(view, &cn, RangeTool(view), &cs, 0);
    const LONGLONG lo = cn < 0 ? cs + cn : cs;
    const LONGLONG hi = cn < 0 ? cs : cs + cn;
    if (wholeIntervals) {
        // The marker interval holding the point, the cursor at its later end.
        anchor = t;
        const LONGLONG from = MarkerAtOrBefore(view, t);
        s = MarkerAfter(view, t);
        n = from - s;
    } else if ((hitCode & 0xFFFF) == 253) {
        anchor = hi;
        s = lo;
        n = hi - lo;
    } else if ((hitCode & 0xFFFF) == 254) {
        anchor = lo;
        s = hi;
        n = lo - hi;
    } else {
        // A press elsewhere starts an empty selection at the snapped time, which serves as both
        // anchor and cursor.
        anchor = Snap_SnapRulerTime(view, nullptr, t);
        s = anchor;
        n = 0;
    }
    view->pressTime = anchor;
    // Saved before TrackView_SetSelection, which may move the loop; TrackView_ClearSelection uses
    // the saved start.
    view->dragLoopStart = view->loopStart;
    view->dragLoopLength = view->loopLength;
    TrackView_SetSelection(view, s, n, KWSEL_LOOPFOLLOWS);
}

void TrackView_ExtendSelectionToPoint(TrackViewWnd* view, int x, int, int seek) {
    const DWORD flags = 0x60 | (seek ? KWSEL_SEEK : 0);
    LONGLONG t = TrackView_XToTime(view, x);
    if (view->stateFlags & KWTV_SELINTERVALS) {
        // Whole intervals: from the anchor's interval edge away from the point to the point's far edge.
        const LONGLONG anchor = view->pressTime;
        // With markers at 0, 100, 200 and 300 and the anchor at 130, a point at 210 selects
        // 100..300 with the cursor at 300. A point at 50 selects 0..200 with the cursor at 0, so
        // the anchor's own interval stays included in either direction.
        const LONGLONG from = t >= anchor ? MarkerAtOrBefore(view, anchor) : MarkerAfter(view, anchor);
        const LONGLONG to = t >= anchor ? MarkerAfter(view, t) : MarkerAtOrBefore(view, t);
        TrackView_SetSelection(view, to, from - to, flags);
        return;
    }
    // Holding Shift turns snapping off for the moving end.
    if (!(GetKeyState(VK_SHIFT) & 0x8000)) t = Snap_SnapRulerTime(view, nullptr, t);
    // Limiting t before the subtraction keeps the anchor fixed. With extent 1000, anchor 800 and t
    // 1200, an unlimited t would give a length of -400, and TrackView_SetSelection would then
    // select 600..1000 instead of 800..1000.
    t = ClampTime(t, Extent(view));
    TrackView_SetSelection(view, t, view->pressTime - t, flags);
}

void TrackView_RulerExtendSelection(TrackViewWnd* view, int x, int y) {
    // The drag mark goes first so that the final call reports to the owner even if nothing moved.
    // The interval mark goes last because the call between still reads it.
    view->stateFlags &= ~KWTV_SELDRAG;
    TrackView_ExtendSelectionToPoint(view, x, y, 1);
    view->stateFlags &= ~KWTV_SELINTERVALS;
}

// Moves from the position the user sees: the play position when attached and valid, otherwise the
// cursor. Extending always starts from the cursor, as that is the selection's moving end.
void TrackView_StepCursor(TrackViewWnd* view, int steps, int extend, int seek) {
    const bool showsCursor = !FollowingAttached(view) || !view->playPosValid;
    const LONGLONG base = (extend || showsCursor) ? view->cursor : view->playPos;
    const double g = TrackView_GetGridAt(view, base, nullptr);
    LONGLONG t;
    // Without a usable grid each step is a thousandth of the visible span: 5 steps in a span of
    // 20000 move by 100.
    if (g <= 1) {
        t = base + static_cast<LONGLONG>(static_cast<double>(view->visibleSpan) * steps * 0.001);
    } else {
        // Ten steps are worth one pixel of time: span 8000 over 800 pixels with steps 10 gives 10.
        // The integer division makes fewer than ten steps add nothing, which leaves the move to
        // the grid rounding, whose mode follows the sign of steps.
        const double d = __builtin_floor(static_cast<double>(view->visibleSpan) * (steps / 10) / view->spanPixels + 0.5);
        t = TrackView_RoundTimeToGridUnit(view, base + static_cast<LONGLONG>(d), steps < 0 ? 2 : 1);
    }
    TrackView_SetSelection(view, t, 0, (extend ? KWSEL_KEEPEND : 0) | (seek ? 0x3 : 0));
    TrackView_ScrollToCursor(view, 15);
}

int TrackView_StepFrames(TrackViewWnd* view, LONGLONG*, int, int) {
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    tKWPROJECTVIDEO* video = nullptr;
    if (!p || !Project_GetVideoInfo(p, &video) || !video) return 0;
    // Frame stepping needs the video's frame rate, which the video subsystem does not give yet.
    return 0;
}

void TrackView_ReattachToPlayback(TrackViewWnd* view) {
    // KWTV_RECENTRE makes TrackView_SetPlayPosition work out a new follow offset when smooth
    // following next leaves the visible area.
    view->stateFlags = (view->stateFlags & ~KWTV_DETACHED) | KWTV_RECENTRE;
    TrackView_HideCaret(view);
    TrackView_ScrollToCursor(view, 0);
}

// The caret defaults to one pixel wide and as high as the track area. A focused pane other than
// the tracks can change both through message 0x401.
void TrackView_CreateCaret(TrackViewWnd* view) {
    if (!view->hwnd) return;
    int size[2] = {1, view->trackArea.pane.height};
    if (view->focusArea != 0 && view->focusArea < KWTV_PANES) {
        TrackViewPane* p = view->panes[view->focusArea];
        if (p->ops->message) p->ops->message(view, p, 0x401, 0, reinterpret_cast<LPARAM>(size));
    }
    view->caretWidth = size[0];
    view->caretHeight = size[1];
    CreateCaret(view->hwnd, nullptr, size[0], size[1]);
    // Windows creates a caret hidden, so the flag must say so or the next update would hide it
    // twice.
    view->stateFlags &= ~KWTV_CARETSHOWN;
}

void TrackView_UpdateCaret(TrackViewWnd* view) {
    if (!ViewHasFocus(view)) return;
    if (view->focusArea == 0 && FollowingAttached(view)) return;
    // Hiding first means the early returns below leave no caret at an old place.
    TrackView_HideCaret(view);
    // The point starts off the pane, so a pane that does not answer message 0x402 normally gets no
    // caret.
    POINT pt = {-1, -1};
    if (view->focusArea != 0 && view->focusArea < KWTV_PANES) {
        TrackViewPane* p = view->panes[view->focusArea];
        if (p->ops->message) p->ops->message(view, p, 0x402, 0, reinterpret_cast<LPARAM>(&pt));
        if (!PtInRect(&p->rect, pt)) return;
    } else {
        const RECT& area = view->trackArea.pane.rect;
        pt.x = TrackView_TimeToX(view, view->cursor);
        pt.y = area.top;
        if (pt.x < area.left || pt.x >= area.right) return;
    }
    SetCaretPos(pt.x, pt.y);
    ShowCaret(view->hwnd);
    view->stateFlags |= KWTV_CARETSHOWN;
}

// HideCaret calls add up in Windows, and each needs its own ShowCaret. The flag keeps the two
// paired, so go through this function and TrackView_UpdateCaret rather than calling the API
// directly.
int TrackView_HideCaret(TrackViewWnd* view) {
    if (!(view->stateFlags & KWTV_CARETSHOWN)) return 0;
    if (view->hwnd) HideCaret(view->hwnd);
    view->stateFlags &= ~KWTV_CARETSHOWN;
    return 1;
}

void TrackView_EnableCaret(TrackViewWnd* view) {
    if (view->stateFlags & KWTV_DETACHED) return;
    // The detached flag has to be set before the update, which refuses to show a caret while the
    // view is attached to playback.
    view->stateFlags = (view->stateFlags & ~KWTV_RESTORESCROLL) | KWTV_DETACHED;
    if (!(view->stateFlags & KWTV_CARETSHOWN) && view->focusArea == 0) TrackView_UpdateCaret(view);
}

void TrackView_OnPlaybackStart(TrackViewWnd* view, LONGLONG position) {
    TrackView_HideCaret(view);
    // Scroll position and cursor are kept so that TrackView_OnPlaybackStop can tell whether to
    // return to the old view.
    view->savedScrollStart = view->scrollStart;
    view->savedCursor = view->cursor;
    view->stateFlags = (view->stateFlags & ~(KWTV_RUNNING | KWTV_DETACHED)) | KWTV_FOLLOWING | KWTV_RESTORESCROLL | KWTV_RECENTRE;
    view->followOffset = 0;
    if (view->transport && view->transport->stateChanged) view->transport->stateChanged(view, 1);
    // A negative position asks for no scrolling, and a position already in the visible span needs
    // none.
    if (position >= 0 &&
        (position < view->scrollStart || static_cast<i128>(position) > static_cast<i128>(view->scrollStart) + view->visibleSpan))
        TrackView_SetScrollPosition(view, position, view->visibleSpan, 3);
}

// Moves the play line and scrolls the view when the line leaves its allowed range. The old line is
// erased before scrolling, and the new one is drawn only after the final x is known.
void TrackView_SetPlayPosition(TrackViewWnd* view, LONGLONG time, int noScroll) {
    // Set before the early return, because TrackView_SetSelection may have cleared it while the
    // time stayed the same.
    view->playPosValid = 1;
    if (time == view->playPos) return;
    view->playPos = time;
    // The time display shows the play position.
    TimeBox_Draw(view, nullptr);
    if (!(view->stateFlags & KWTV_FOLLOWING)) {
        view->playX = -0x7FFF;
        return;
    }
    int x = TrackView_TimeToX(view, time);
    if (x == view->playX) return;
    const RECT& area = view->trackArea.pane.rect;
    const int w = view->trackArea.pane.width;
    bool scroll = false;
    if (TrackView_GetSettings()->scrollDuringPlayback &&
        (!(view->stateFlags & KWTV_DETACHED) || (view->stateFlags & KWTV_FROZEN)) && !noScroll) {
        // c is the margin at the right edge and lo the one at the left; the view scrolls when the
        // line enters either. Without smooth following, a width of 1000 and spanPixels 900 give c
        // = 50 and lo = 0.
        int c = w - view->spanPixels;
        int lo = 0;
        if (view->stateFlags & KWTV_SMOOTHFOLLOW) {
            const int h = w / 2;
            // The line runs freely until it leaves the visible area. Its distance from the centre
            // then becomes followOffset, or 0 when that exceeds half the width.
            if (view->stateFlags & KWTV_RECENTRE) {
                if (x < area.left || x > area.right - c) {
                    view->stateFlags &= ~KWTV_RECENTRE;
                    view->followOffset = x - h - area.left;
                    if ((view->followOffset < 0 ? -view->followOffset : view->followOffset) > h) view->followOffset = 0;
                    c = h - view->followOffset;
                    lo = w - c;
                }
            } else {
                // Each update brings the offset one pixel nearer to 0, so the line glides to the
                // centre. At width 1000 and offset 39, c is 461 and lo is 539; both limits meet at
                // pixel 539, so a line anywhere else causes a scroll.
                if (view->followOffset > 0) --view->followOffset;
                if (view->followOffset < 0) ++view->followOffset;
                c = h - view->followOffset;
                lo = w - c;
            }
        } else {
            c /= 2;
        }
        scroll = x < area.left + lo || x > area.right - c;
    }
    DrawPlayLine(view, view->playX);
    view->playX = -0x7FFF;
    if (scroll) {
        // d is where the line should land, counted from the left edge. With width 1000 and
        // spanPixels 900, a line running off to the right lands at 100 and one off to the left at
        // 900. Smooth following uses the centre plus the offset.
        int d = x < area.left ? view->spanPixels : w - view->spanPixels;
        if (view->stateFlags & KWTV_SMOOTHFOLLOW) d = view->followOffset + w / 2;
        TrackView_SetScrollPosition(view, time - TrackView_PixelsToTime(view, d), view->visibleSpan, 1);
        // Taken again from the view, as the scroll changed the mapping from time to pixels.
        x = TrackView_TimeToX(view, time);
    }
    view->playX = x;
    if (x >= area.left && x < area.right) DrawPlayLine(view, x);
    if (scroll && view->hwnd) {
        MSG msg;
        // Painting at once keeps the scroll smooth, but only with an empty message queue, so that
        // waiting input is not held up.
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) UpdateWindow(view->hwnd);
    }
}

void TrackView_OnPlaybackStop(TrackViewWnd* view) {
    DrawPlayLine(view, view->playX);
    view->playX = -0x7FFF;
    view->stateFlags &= ~(KWTV_FOLLOWING | KWTV_RUNNING);
    // The old scroll position comes back only if the view has scrolled, the cursor has not moved,
    // the restore flag is still set and the view is attached. Otherwise the view goes to the
    // cursor.
    if (view->scrollStart == view->savedScrollStart || view->cursor != view->savedCursor ||
        !(view->stateFlags & KWTV_RESTORESCROLL) || (view->stateFlags & KWTV_DETACHED))
        TrackView_ScrollToCursor(view, 15);
    else
        TrackView_SetScrollPosition(view, view->savedScrollStart, view->visibleSpan, 3);
    if (view->transport && view->transport->stateChanged) view->transport->stateChanged(view, 0);
    TimeBox_Refresh(view);
    TrackView_UpdateCaret(view);
}

// Returns 0 for a tool outside the range or without a handler table, which TrackView_CycleEditTool
// uses to pass over it.
int TrackView_SetEditTool(TrackViewWnd* view, int tool) {
    if (tool < 0 || tool >= KWTV_TOOLS || !view->trackArea.toolTables[tool]) return 0;
    const int old = view->trackArea.editTool;
    TrackViewPane& area = view->trackArea.pane;
    if (tool != old || area.ops != view->trackArea.toolTables[tool]) {
        // The old handlers get phase 1 while they are still installed, and the new ones get phase
        // 2 once tool, pane word and table are all switched.
        if (area.ops && area.ops->toolChange) area.ops->toolChange(view, &area, 1, tool);
        view->trackArea.editTool = tool;
        area.paneWord = tool;
        area.ops = view->trackArea.toolTables[tool];
        if (area.ops->toolChange) area.ops->toolChange(view, &area, 2, tool);
        // During a mouse capture the cursor belongs to the running drag, so it is left alone.
        if (!GetCapture()) {
            const DWORD hit = TrackView_RefreshHover(view);
            if (view->dragKind != KWTV_DRAG_KEEPCURSOR) {
                TrackViewPane* p = view->panes[(hit >> 16) & 15];
                const int id = p->ops->cursor ? p->ops->cursor(view, p, hit) : 0x7F00;
                SetCursor(KwGetUICursor(id));
            }
        }
    }
    view->trackArea.toolHit = -1;
    if (!TrackView_IsMainView(view)) return 1;
    TrackViewPane* timeBox = view->panes[KWTV_PANE_TIMEBOX];
    if (TrackView_IsTimeRangeTool(tool) || TrackView_GetSettings()->alwaysShowTimeSelection) {
        // Coming from a tool that kept its range in the loop region, that region becomes the
        // selection. editTool is already the new tool here, so TrackView_SetSelection works by the
        // new tool's rules.
        if (!TrackView_IsTimeRangeTool(old) && tool != KWTV_TOOL_SELECT && view->loopLength != 0)
            TrackView_SetSelection(view, view->loopStart, view->loopLength, 0);
        timeBox->paneFlags &= ~0x7u;
    } else {
        if (view->selLength != 0) {
            // Cleared directly, so neither the history nor the owner hooks see it.
            view->selLength = 0;
            TrackView_Invalidate(view, 0x7FFF);
        }
        timeBox->paneFlags |= 0x7u;
    }
    // Has to follow the change of the time box's flags for the layout to take them into account.
    TrackView_Relayout(view);
    TrackView_InvalidatePane(view, timeBox);
    return 1;
}

void TrackView_CycleEditTool(TrackViewWnd* view, int forward) {
    static const int kCycle[6] = {KWTV_TOOL_DRAW,  KWTV_TOOL_SELECT,   KWTV_TOOL_PAINT,
                                  KWTV_TOOL_ERASE, KWTV_TOOL_ENVELOPE, KWTV_TOOL_TIMESELECT};
    // A current tool outside the list leaves pos at 6, from which forward goes to the first entry
    // and backward to the last.
    int pos = 6;
    for (int i = 0; i < 6; ++i)
        if (kCycle[i] == view->trackArea.editTool) pos = i;
    // Six tries cover the list once, so the loop ends even if each tool is refused.
    for (int tries = 0; tries < 6; ++tries) {
        if (forward)
            pos = pos >= 5 ? 0 : pos + 1;
        else
            pos = pos <= 0 ? 5 : pos - 1;
        if (TrackView_SetEditTool(view, kCycle[pos])) break;
    }
    UiDirty_Or(kUiDirtyTitle);
}
