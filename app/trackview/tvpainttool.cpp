// The paint and erase tools: their hit test, cursors and mouse handlers, the stroke (one undo
// transaction from press to release, rolled back on cancel), painting of loops and one-shots,
// erasing by grid cells or ticks, and the stroke's auto-scroll. UI thread; the model takes its
// write lock per change.
#include "app/trackview/tvpainttool.h"

#include <algorithm>
#include <cmath>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"

namespace {

// Runs a paint or erase stroke from button press to release. The hit test fills view->hit,
// ToolMouse picks the kind of stroke, and TvEdit_BeginPaintStroke opens the undo transaction that
// TvEdit_EndPaintStroke closes. In between, TvEdit_PaintStrokeStep erases, presses anew when the
// lane has changed, or drags the hit event within the same lane. The steps share view->hit,
// paintLastTime and, for runs of one-shots, dragMin and dragMax, so code that creates or clears
// events has to refresh the hit event afterwards.
constexpr LONG kActPaint = 64, kActErase = 65;
constexpr int kCursorPaint = 129, kCursorErase = 130;
constexpr DWORD kEventReversed = 0x20;

tKWPROJECT* Project(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// The laid-out track at a lane index (null outside the lanes).
tKWTRACK* TrackOfLane(TrackViewWnd* view, LONG index) {
    tKWPROJECT* p = Project(view);
    return p && index >= 0 && index < Project_GetTrackCount(p) && TrackView_GetLane(view, index) ? Project_GetTrack(p, index)
                                                                                                  : nullptr;
}

bool KeyDown(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

// Both the general switch and the lowest bit of setting10044 must be set; with other bits alone
// the strokes work in ticks.
bool GridSnapOn() {
    const AppPrefs* prefs = Prefs_Get();
    return prefs->setting10103 && (prefs->setting10044 & 1);
}

bool GridPaint(int noSnap) {
    return GridSnapOn() && !noSnap;
}

// The modifier can only switch whole painting on; it doesn't switch it off while the preference is
// set.
bool Whole(int ctrl) {
    return ctrl || Prefs_Get()->paintWholeOneshot;
}

double Unit(TrackViewWnd* view, LONGLONG t) {
    return TrackView_GetGridAt(view, t, nullptr);
}

// The grid unit at t in whole ticks, at least one.
LONGLONG UnitTicks(TrackViewWnd* view, LONGLONG t) {
    // TvEdit_PaintOneShotRepeats advances by this value, so a zero would keep its loop from
    // ending.
    return std::max<LONGLONG>(static_cast<LONGLONG>(Unit(view, t)), 1);
}

bool OneShot(const tKWTRACK* track) {
    return track && track->trackType == KWTRACKTYPE_ONESHOT;
}

tKWEVENT* EventAt(tKWTRACK* track, LONGLONG t, LONG* index = nullptr) {
    const LONG i = Track_FindEventAt(track, t);
    if (index) *index = i;
    return i >= 0 ? Track_GetEvent(track, i) : nullptr;
}

// The index is looked up anew each time, because creating or clearing events can shift it. Callers
// therefore repeat this after Track_ClearRange even when the event is the same.
void SetHitEvent(TrackViewWnd* view, tKWEVENT* event) {
    view->hit.event = event;
    view->hit.eventIndex = event ? Event_GetIndex(event) : -1;
}

// a rem b with the sign of a; 0 for a modulus of 0.
LONGLONG Rem(LONGLONG a, LONGLONG b) {
    // A track without media length arrives here as a modulus of 0, which % must not see. The
    // result keeps the sign of a: -7 and 4 give -3.
    return b != 0 ? a % b : 0;
}

LONGLONG MediaOffset(tKWPROJECT* p, const tKWEVENT* e) {
    LONGLONG offset = 0, length = 0;
    Event_GetMediaOffsetAndLength(p, e, &offset, &length, FALSE);
    return offset;
}

// Event_SetRange takes pointers; the by-value parameters give it copies, so the caller's numbers
// stay as they were.
void SetRange(tKWEVENT* e, LONGLONG start, LONGLONG length) {
    Event_SetRange(e, &start, &length, FALSE, nullptr);
}

// --- The stroke's auto-scroll ---

// Takes away the scrolling filter this view's stroke installed.
void RemoveFilter(TrackViewWnd* view) {
    if (view->paintStroke.filterOn) TrackView_InstallMessageFilter(nullptr, nullptr);
    view->paintStroke.filterOn = false;
}

// Called with a message, it just takes itself away once no stroke is running. Called without one,
// it makes a scroll step, until the pointer is back between the left and right edges of the zone.
BOOL StrokeScrollFilter(MSG* msg, void* data) {
    auto* view = static_cast<TrackViewWnd*>(data);
    if (msg) {
        if (view->dragKind != KWDRAG_PAINTSTROKE && view->dragKind != KWDRAG_ERASESTROKE) RemoveFilter(view);
        return 0;
    }
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(view->hwnd, &pt);
    const RECT& zone = view->paintStroke.zone;
    if (pt.x >= zone.left && pt.x <= zone.right) {
        RemoveFilter(view);
        return 0;
    }
    const LONGLONG outX = pt.x < zone.left ? zone.left - pt.x : pt.x - zone.right;
    // The vertical distance only adds speed; being above or below the zone doesn't start scrolling
    // by itself.
    const LONGLONG outY = pt.y < zone.top ? zone.top - pt.y : pt.y > zone.bottom ? pt.y - zone.bottom : 0;
    const int d = pt.x < zone.left ? 1 : -1;
    const double pixels = view->spanPixels > 0 ? view->spanPixels : 1;
    // Speed grows with the distance: 10 pixels past the right edge, with 800 pixels showing 16000
    // ticks, gives 200 ticks a call, and another 5 pixels below the zone make it 300. On the left
    // the step is negative.
    const LONGLONG step =
        static_cast<LONGLONG>(std::floor(-static_cast<double>(d * (outX + outY)) * static_cast<double>(view->visibleSpan) / pixels + 0.5));
    if (step != 0) {
        // The stroke is carried on to the pointer before the view moves, with the keys as they are
        // now, since no mouse message comes while the pointer rests.
        TvEdit_PaintStrokeStep(view, pt.x, pt.y, KeyDown(VK_SHIFT), KeyDown(VK_CONTROL));
        // The upper bound keeps scrollStart plus the visible span within 2^62.
        const LONGLONG most = (1LL << 62) - view->visibleSpan;
        const LONGLONG start = std::clamp<LONGLONG>(view->scrollStart + step, 0, std::max<LONGLONG>(most, 0));
        if (start != view->scrollStart) {
            view->scrollStart = start;
            TrackView_RecalcTimeExtent(view);
            InvalidateRect(view->hwnd, nullptr, FALSE);
            UpdateWindow(view->hwnd);
        }
        // The press is fixed in time, so its pixel position has to follow the scrolled view.
        view->pressX = TrackView_TimeToX(view, view->pressTime);
    }
    return 1;
}

LRESULT ToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam, bool eraseTool) {
    const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
    const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
    const bool captured = view->hwnd && GetCapture() == view->hwnd;
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: {
        // A second button pressed during a stroke is ignored, so there is no nested undo
        // transaction.
        if (view->dragKind != 0) return 0;
        const bool left = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
        const bool dbl = msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK;
        // The left button does what the tool is named for and the right button the opposite: right
        // paints with the erase tool and erases with the paint tool.
        const int kind = left != eraseTool ? KWDRAG_PAINTSTROKE : KWDRAG_ERASESTROKE;
        TrackView_EnableCaret(view);
        if (dbl && !(eraseTool && !left))
            view->stateFlags |= KWTV_DBLCLICK;
        else
            view->stateFlags &= ~KWTV_DBLCLICK;
        // Hit code 1 means no lane, so no stroke starts there; the button release below handles
        // that click instead.
        if ((view->hitCode & 0xFFFF) != 1) TvEdit_BeginPaintStroke(view, x, y, kind, shift, ctrl);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (captured) {
            TvEdit_PaintStrokeStep(view, x, y, shift, ctrl);
            return 0;
        }
        return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        // While the mouse is captured, the release of either button ends the stroke, whichever one
        // began it.
        if (captured) {
            TvEdit_EndPaintStroke(view, 0);
        } else if (msg == WM_LBUTTONUP && (view->hitCode & 0xFFFF) == 1) {
            // The release after a double click leaves the selection alone.
            if (!(view->stateFlags & KWTV_DBLCLICK)) {
                const LONGLONG t = Snap_SnapCursorTime(view, nullptr, TrackView_XToTime(view, x));
                TrackView_SetSelection(view, t, 0, (ctrl ? 0x100u : 0u) + (shift ? 16u : 0u) + 1u);
            }
            TrackView_MarkDirty(view);
        }
        return 0;
    case WM_CANCELMODE:
        TvEdit_EndPaintStroke(view, 1);
        return 0;
    default:
        return TvEdit_TrackAreaMouse(view, pane, msg, wParam, lParam);
    }
}

}  // namespace

// Returns 1 when no lane is hit, 2 for a track that is neither audio nor MIDI or when the part
// test says 2, and 4 otherwise. The hit is reset first, so nothing is left over from the last
// position.
DWORD TvEdit_PaintEraseHitTest(TrackViewWnd* view, TrackViewPane*, int x, int y) {
    view->hit = {-1, nullptr, -1, nullptr, -1};
    view->viewFlags &= ~KWTV_NEARCURSOR;
    const LONG index = TrackView_TrackIndexAtY(view, y);
    tKWTRACK* track = TrackOfLane(view, index);
    if (!track) return 1;
    view->hit.trackIndex = index;
    view->hit.track = track;
    if (track->kind != KWTRACK_AUDIO && track->kind != KWTRACK_MIDI) return 2;
    return TvEdit_EventPartHitTest(view, track, index, x, y) == 2 ? 2 : 4;
}

int TvEdit_PaintToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode) {
    return hitCode == 1 ? TvEdit_GetCursorForHit(view, pane, 1) : kCursorPaint;
}

int TvEdit_EraseToolCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode) {
    return hitCode == 1 ? TvEdit_GetCursorForHit(view, pane, 1) : kCursorErase;
}

LRESULT TvEdit_PaintToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ToolMouse(view, pane, msg, wParam, lParam, false);
}

LRESULT TvEdit_EraseToolMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ToolMouse(view, pane, msg, wParam, lParam, true);
}

// Builds rounding down and up from rounding to the nearest line by shifting the time half a unit.
// With a unit of 480, 700 rounds to 480; for the upper edge 700 + 240 = 940 gives 960. 800 rounds
// to 960; for the lower edge 800 - 240 = 560 gives 480. For a time exactly on a line the outcome
// hangs on how TrackView_RoundTimeToGridUnit settles a half. Lower edges don't go below 0, and
// without grid snap the time comes back unchanged.
LONGLONG TvEdit_PaintSnap(TrackViewWnd* view, LONGLONG t, int up) {
    if (!GridSnapOn()) return t;
    const LONGLONG g = TrackView_RoundTimeToGridUnit(view, t, 0);
    const LONGLONG h = std::llround(Unit(view, t)) / 2;
    if (up) return t >= g ? TrackView_RoundTimeToGridUnit(view, t + h, 0) : g;
    if (g >= t) {
        if (g <= 0) return 0;
        const LONGLONG before = TrackView_RoundTimeToGridUnit(view, t - h, 0);
        return before <= 0 ? 0 : before;
    }
    return g <= 0 ? 0 : g;
}

void TvEdit_BeginPaintStroke(TrackViewWnd* view, int x, int y, int kind, int shift, int ctrl) {
    tKWPROJECT* p = Project(view);
    view->pressY = view->lastMouseY = y;
    view->pressTime = TrackView_XToTime(view, x);
    view->pressX = view->lastMouseX = x;
    view->dragOffset = 0;
    const double pixels = view->spanPixels > 0 ? view->spanPixels : 1;
    // The time covered by twice the drag threshold: 4 pixels of threshold, with 800 pixels showing
    // 16000 ticks, give 160.
    view->snapWidthTime =
        static_cast<LONGLONG>(std::floor(static_cast<double>(view->visibleSpan) * 2 * view->dragThreshold / pixels + 0.5));
    view->dragKind = p ? kind : 0;
    if (view->dragKind == KWDRAG_PAINTSTROKE) {
        Undo_Begin(p, kActPaint, nullptr);
        tKWTRACK* track = view->hit.track;
        // Decided once per stroke, from the unsnapped press: on an existing one-shot the drag
        // resizes it, otherwise it lays out new pieces. Moving to another lane doesn't change it.
        view->paintNewOneShot = OneShot(track) && Track_FindEventAt(track, view->pressTime) >= 0 ? 0 : 1;
        // TvEdit_PaintPress clears ranges before its own save, so the track must already be in the
        // transaction.
        if (track) Undo_SaveTrack(p, track, 1, FALSE);
        TvEdit_PaintPress(view, x, y, shift, ctrl);
    } else if (view->dragKind == KWDRAG_ERASESTROKE) {
        Undo_Begin(p, kActErase, nullptr);
        TvEdit_EraseAt(view, x, y, 1, shift, ctrl);
    } else {
        view->dragKind = 0;
        return;
    }
    TrackView_Invalidate(view, 0);
    if (view->hwnd) SetCapture(view->hwnd);
}

void TvEdit_EndPaintStroke(TrackViewWnd* view, int cancel) {
    // A running stroke is what marks an open transaction, so a cancel without one doesn't close a
    // step that was never opened.
    if (view->dragKind != 0) {
        if (tKWPROJECT* p = Project(view)) Undo_End(p, cancel ? TRUE : FALSE);
    }
    // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so the stroke has to count as over
    // by then.
    view->dragKind = 0;
    if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
    RemoveFilter(view);
    TrackView_Invalidate(view, 0);
}

void TvEdit_PaintStrokeStep(TrackViewWnd* view, int x, int y, int shift, int ctrl) {
    tKWPROJECT* p = Project(view);
    if (!p) return;
    const LONG index = TrackView_TrackIndexAtY(view, y);
    tKWTRACK* track = TrackOfLane(view, index);
    const LONG now = track ? index : -1;
    // Leaving the lanes sets the index to -1, so coming back counts as a change too and starts
    // with a new press instead of dragging an old event.
    const bool changed = now != view->hit.trackIndex;
    view->hit.trackIndex = now;
    view->hit.track = track;
    if (view->dragKind == KWDRAG_ERASESTROKE) {
        // On a new lane the erase starts afresh; otherwise it would also clear the stretch back to
        // the last time, which belongs to the previous lane.
        TvEdit_EraseAt(view, x, y, changed, shift, ctrl);
    } else if (view->dragKind == KWDRAG_PAINTSTROKE) {
        if (!track) {
            SetHitEvent(view, nullptr);
        } else if (changed) {
            Undo_SaveTrack(p, track, 1, FALSE);
            TvEdit_PaintPress(view, x, y, shift, ctrl);
        } else if (TvEdit_PaintDrag(view, x, shift, ctrl)) {
            Undo_SetChanged(p);
        }
    }
    view->lastMouseX = x;
    view->lastMouseY = y;
    const RECT& area = view->trackArea.pane.rect;
    if (x >= area.left + 5 && x <= area.right - 5) return;
    PaintStroke& stroke = view->paintStroke;
    // Only the sides are drawn in by 5 pixels: a track area from 100 to 900 has its zone from 105
    // to 895.
    stroke.zone = RECT{area.left + 5, area.top, area.right - 5, area.bottom};
    // At the left edge there is nothing to scroll to when the view already starts at 0.
    if ((x > stroke.zone.right || view->scrollStart != 0) && !stroke.filterOn)
        stroke.filterOn = TrackView_InstallMessageFilter(StrokeScrollFilter, view) != FALSE;
}

void TvEdit_EraseAt(TrackViewWnd* view, int x, int y, int first, int noSnap, int wholeEvents) {
    (void)y;
    tKWPROJECT* p = Project(view);
    const LONGLONG t = TrackView_XToTime(view, x);
    tKWTRACK* track = view->hit.track;
    if (first) {
        if (p && track) Undo_SaveTrack(p, track, 1, FALSE);
        view->paintLastTime = t;
    } else if (t == view->paintLastTime) {
        return;
    }
    if (p && track) {
        // One tick is the least that is erased; with snapping it widens to the grid cell around
        // it, so 700 on a grid of 480 becomes 480 to 960.
        LONGLONG a = t, b = t + 1;
        if (!noSnap) {
            a = TvEdit_PaintSnap(view, t, 0);
            b = TvEdit_PaintSnap(view, t + 1, 1);
        }
        // The range reaches back to the last time, so a fast move leaves no cells uncleared
        // between two mouse messages.
        if (!first) {
            a = std::min(a, view->paintLastTime);
            b = std::max(b, view->paintLastTime);
        }
        if (Track_ClearRange(p, track, a, b, -1, wholeEvents ? TRUE : FALSE)) {
            TrackView_Invalidate(view, 0);
            Undo_SetChanged(p);
        }
    }
    view->paintLastTime = t;
}

// Gives the event at the place where one starting at t would be inserted, or null at the end of
// the track. TvEdit_PaintPress still checks that it starts after t.
tKWEVENT* TvEdit_NextEventAfter(tKWTRACK* track, LONGLONG t) {
    if (!track) return nullptr;
    tKWEVENT probe{};
    probe.start = t;
    const LONG index = Track_FindEventInsertIndex(track, &probe);
    return index >= 0 && index < Track_GetEventCount(track) ? Track_GetEvent(track, index) : nullptr;
}

tKWEVENT* TvEdit_PaintPress(TrackViewWnd* view, int x, int y, int noSnap, int whole) {
    tKWPROJECT* p = Project(view);
    const LONG index = TrackView_TrackIndexAtY(view, y);
    tKWTRACK* track = p ? TrackOfLane(view, index) : nullptr;
    if (!track) return nullptr;
    const bool grid = GridPaint(noSnap);
    const bool wholePaint = Whole(whole);
    LONGLONG t = std::max<LONGLONG>(TrackView_XToTime(view, x), 0);
    if (!noSnap) t = TvEdit_PaintSnap(view, t, 0);
    tKWEVENT* e = EventAt(track, t);
    const bool oneShot = OneShot(track);
    view->paintPhase = 0;
    // A whole one-shot is laid down even where an event already is; in the other cases an existing
    // event is taken as it is and becomes the one to drag.
    if (!e || (wholePaint && oneShot)) {
        LONGLONG len = 1;
        if (!oneShot) {
            if (wholePaint) {
                len = track->trackType == KWTRACKTYPE_BEATMAPPED ? Track_GetMediaLengthAt(track, t, TRUE)
                                                                 : Track_GetMediaLengthTicks(track);
                len = std::max<LONGLONG>(len, 1);
                Track_ClearRange(p, track, t, t + len, -1, FALSE);
            } else {
                len = grid ? UnitTicks(view, t) : 1;
                // The first cell stops at the next event instead of clearing it: pressed at 960
                // with a unit of 480 and the next event at 1200, the length is 240.
                if (tKWEVENT* next = TvEdit_NextEventAfter(track, t); next && next->start > t && next->start - t < len)
                    len = next->start - t;
            }
        } else {
            if (grid || wholePaint) len = std::max<LONGLONG>(Track_GetOneShotMediaTicks(track, nullptr, t, TRUE), 1);
            // A one-shot shorter than the cell keeps its own length; a longer one gets one cell
            // now and grows as the stroke goes on.
            if (grid && !wholePaint) len = std::min(len, UnitTicks(view, t));
            // Whole one-shots skip the clearing, so what lies under them stays.
            if (!wholePaint) Track_ClearRange(p, track, t, t + len, -1, FALSE);
        }
        Undo_SaveTrack(p, track, 1, FALSE);
        tKWEVENT* made = nullptr;
        if (SUCCEEDED(Event_Create(&made, p, track, t, len, 0, FALSE)) && made) {
            e = made;
            Undo_SetChanged(p);
            if (wholePaint) {
                if (t + len > view->extentEnd) {
                    view->extentEnd = t + len;
                    TrackView_SetTimeExtent(view, view->extentEnd);
                }
            } else if (oneShot) {
                // The span painted so far; TvEdit_PaintOneShotRun does nothing while the mouse is
                // inside it and grows it at either end.
                view->dragMin = t;
                view->dragMax = Event_GetEndTicks(e);
            }
            if (!oneShot) {
                if (wholePaint) {
                    // An event that begins where the new one ends is joined to it by extending the
                    // new one to that event's end.
                    if (tKWEVENT* after = EventAt(track, Event_GetEndTicks(e)); after && after != e)
                        TvEdit_ExtendEventTo(view, e, Event_GetEndTicks(after));
                } else if (const LONGLONG media = Track_GetMediaLengthTicks(track); media > 0) {
                    // The loop plays in step with the timeline wherever it is painted.
                    Event_SetStartOffset(e, t % media);
                }
            }
        }
    }
    view->hit.trackIndex = index;
    view->hit.track = track;
    SetHitEvent(view, e);
    if (e && !oneShot) {
        LONGLONG offset = 0, length = 0;
        Event_GetMediaOffsetAndLength(p, e, &offset, &length, FALSE);
        // Ties the material to the timeline, whatever the event's start: offset 480 at start 2400
        // with length 1920 gives -1920 rem 1920 = 0. TvEdit_PaintResize compares phases to keep
        // joined loops in step.
        view->paintPhase = length > 0 ? (offset - e->start) % length : 0;
    }
    view->paintLastTime = t;
    return e;
}

// A non-zero result makes the caller mark the undo transaction as changed. One-shots go three
// ways: repeats of the whole media, a run of new pieces, or a resize of the event that was
// pressed.
int TvEdit_PaintDrag(TrackViewWnd* view, int x, int noSnap, int ctrl) {
    tKWEVENT* e = view->hit.event;
    tKWTRACK* track = view->hit.track;
    if (!e || !track) return 0;
    LONGLONG t = std::max<LONGLONG>(TrackView_XToTime(view, x), 0);
    if (!noSnap) t = TvEdit_PaintSnap(view, t, 0);
    const bool grid = GridPaint(noSnap);
    const bool whole = Whole(ctrl);
    if (OneShot(track)) {
        if (whole) {
            // Repeats are placed by grid unit, so without the grid a drag adds nothing to the one
            // laid down at the press.
            if (!grid) return 0;
            TvEdit_PaintOneShotRepeats(view, t);
            return 1;
        }
        if (view->paintNewOneShot) return TvEdit_PaintOneShotRun(view, t, grid, 0) != 0;
    } else if (whole && grid && Unit(view, t) > static_cast<double>(Event_GetLengthTicks(e)) && e->start <= t &&
               t <= Event_GetEndTicks(e)) {
        // A loop shorter than the grid unit stays at its own length while the mouse is still over
        // it, instead of being stretched to the cell.
        return 0;
    }
    TvEdit_PaintResize(view, t, grid, whole);
    TrackView_Invalidate(view, 0);
    return 1;
}

// Grows the hit event to t and returns the time reached, or -1 without an event. The caller in
// TvEdit_PaintOneShotRun uses that value to see whether there was progress.
LONGLONG TvEdit_PaintResize(TrackViewWnd* view, LONGLONG t, int gridPaint, int) {
    tKWPROJECT* p = Project(view);
    tKWEVENT* e = view->hit.event;
    tKWTRACK* track = view->hit.track;
    if (!p || !e || !track) return -1;
    const LONGLONG s = e->start, end = Event_GetEndTicks(e);
    const LONG m = Event_GetIndex(e);
    const LONG count = Track_GetEventCount(track);
    const bool oneShot = OneShot(track);
    const bool fresh = oneShot && view->paintNewOneShot == 1;
    const LONGLONG M = oneShot ? Track_GetOneShotMediaTicks(track, e, s, TRUE) : Track_GetMediaLengthTicks(track);
    // A fresh one-shot ignores its neighbours, since it clears its own way below. For the others,
    // -1 and 2147483647 stand for no neighbour.
    const LONGLONG prev = m <= 0 || fresh ? -1 : Event_GetEndTicks(Track_GetEvent(track, m - 1));
    const LONGLONG next = m + 1 >= count || fresh ? 2147483647LL : Track_GetEvent(track, m + 1)->start;
    const LONGLONG w = gridPaint ? static_cast<LONGLONG>(Unit(view, t)) : 0;
    if (!fresh && !(t >= prev && t + w <= next)) {
        if (t >= prev) {
            // Ran into the next event: this one grows over it.
            TvEdit_ExtendEventTo(view, e, std::max(t + w, end));
            return t;
        }
        // Back into the previous event: it takes this one over, its material in step.
        tKWEVENT* before = Track_GetEvent(track, m - 1);
        const LONGLONG ps = before->start, pe = prev, po = MediaOffset(p, before);
        // How far the material of the two events is out of step. One-shot offsets of 0 and 300
        // with a first event of 300 ticks give 0, as the second just continues the first; loops
        // give 0 when their phases agree.
        const LONGLONG d = oneShot ? (MediaOffset(p, e) - po) - (pe - ps) : Rem(view->paintPhase - (po - ps), M);
        TvEdit_ExtendEventTo(view, before, end);
        Event_SetStartOffset(before, d);
        SetHitEvent(view, before);
        return t;
    }
    if (t >= s) {
        // With the mouse inside the event nothing changes, so dragging back doesn't shorten it.
        if (t + w <= end) return t;
        if (!fresh) {
            // The time is snapped down, so w adds the cell under the mouse: start 960, t 1920 and
            // a unit of 480 give a length of 1440.
            SetRange(e, s, t + w - s);
            return t;
        }
        const LONGLONG k = Event_GetOneShotOffsetTicks(e, s);
        // The media left after the event's own offset. A one-shot doesn't loop, so the event stops
        // there, and the returned end tells the run where the next piece begins.
        const LONGLONG avail = k == 0 ? M : std::max<LONGLONG>(M - k, 1);
        Track_ClearRange(p, track, s, t + w, Event_GetIndex(e), FALSE);
        SetRange(e, s, std::min(t + w - s, avail));
        SetHitEvent(view, e);
        return Event_GetEndTicks(e);
    }
    LONGLONG n = t, len = end - t, result = t;
    if (fresh) {
        // Leftwards too the event gets no longer than its media. With media 700, unit 480, end
        // 1920 and t at 0, the start becomes 1220 and snaps to 960; the event covers 960 to 1660,
        // and the clearing goes on to the grid line at 1920.
        if (len > M) {
            len = M;
            n = end - M;
            if (gridPaint) n = TvEdit_PaintSnap(view, n, 0);
        }
        const LONGLONG clearEnd = gridPaint ? TvEdit_PaintSnap(view, n + len, 1) : n + len;
        Track_ClearRange(p, track, n, clearEnd, Event_GetIndex(e), FALSE);
        result = n;
    }
    if (n != s) SetRange(e, n, len);
    // The start has moved back, so the material is shifted by the same amount to stay where it was
    // in time. From 2400 to 0 with media 1920 that is 480, passed as -480, or as 480 for a
    // reversed event.
    const LONGLONG d = Rem(s - e->start, M);
    Event_SetStartOffset(e, (e->flags & kEventReversed) ? d : -d);
    SetHitEvent(view, e);
    return result;
}

void TvEdit_PaintOneShotRepeats(TrackViewWnd* view, LONGLONG t) {
    tKWPROJECT* p = Project(view);
    tKWTRACK* track = view->hit.track;
    // Covers all the ground since the last move, in either direction. From 0 to 1440 with a unit
    // of 480 it visits 0, 480, 960 and 1440, and skips places where the event found starts right
    // there.
    const LONGLONG lo = std::min(t, view->paintLastTime), hi = std::max(t, view->paintLastTime);
    view->paintLastTime = t;
    if (!p || !track) return;
    const LONGLONG u = UnitTicks(view, t);
    for (LONGLONG g = lo; g <= hi; g += u) {
        const tKWEVENT* there = EventAt(track, g);
        if (there && there->start == g) continue;
        const LONGLONG len = std::max<LONGLONG>(Track_GetOneShotMediaTicks(track, nullptr, g, TRUE), 1);
        tKWEVENT* made = nullptr;
        if (SUCCEEDED(Event_Create(&made, p, track, g, len, 0, FALSE)) && made) {
            SetHitEvent(view, made);
            TrackView_Invalidate(view, 0);
        }
    }
}

int TvEdit_OneShotMediaEnded(TrackViewWnd* view, LONGLONG t, int snap) {
    const tKWEVENT* e = view->hit.event;
    const tKWTRACK* track = view->hit.track;
    if (!e || !track) return 0;
    // Where the media would begin if the event weren't cut at the front: start 1000, offset 200
    // and media 700 give 800 and an end of 1500, which a grid of 480 raises to 1920.
    const LONGLONG base = e->start - Event_GetOneShotOffsetTicks(e, e->start);
    LONGLONG end = base + Track_GetOneShotMediaTicks(track, nullptr, base, TRUE);
    if (snap) end = TvEdit_PaintSnap(view, end, 1);
    return t >= end ? 1 : 0;
}

// Lays one-shots end to end as the mouse moves. To the right each piece grows until its media
// ends, and then a new one starts; to the left pieces start with the tail of the media and grow
// back to its beginning. A result of 0 means the mouse is within the painted span, there is no
// event to work on, or a matching piece was found.
int TvEdit_PaintOneShotRun(TrackViewWnd* view, LONGLONG t, int gridPaint, int whole) {
    tKWPROJECT* p = Project(view);
    tKWTRACK* track = view->hit.track;
    if (!p || !track) return 0;
    const LONGLONG u = UnitTicks(view, t);
    if (view->dragMin <= t && t < view->dragMax) return 0;
    const LONGLONG last = view->paintLastTime;
    view->paintLastTime = t;
    if (t >= last) {
        LONGLONG pos = last;
        while (pos < t) {
            const LONGLONG passStart = pos;
            bool made = false;
            LONG found = -1;
            // The event holding the last painted tick is the one to continue, which needn't be the
            // one hit last.
            if (tKWEVENT* covering = EventAt(track, view->dragMax - 1, &found); covering && found != view->hit.eventIndex)
                SetHitEvent(view, covering);
            if (!view->hit.event) return 0;
            if (gridPaint) pos = TvEdit_PaintSnap(view, pos, 1);
            bool ended = TvEdit_OneShotMediaEnded(view, pos, gridPaint) != 0;
            if (ended) {
                if (tKWEVENT* there = EventAt(track, pos);
                    there && there->start == pos && Event_GetOneShotOffsetTicks(there, pos) == 0) {
                    // A piece that already begins here with the start of the media is continued
                    // instead of being made again.
                    SetHitEvent(view, there);
                    ended = false;
                }
            }
            tKWEVENT* h = view->hit.event;
            const LONGLONG D = Track_GetOneShotMediaTicks(track, h, h->start, TRUE);
            const bool split = Event_GetLengthTicks(h) > D;
            // An event longer than its media is cut at the media's end, so that the next pass
            // starts on a separate piece.
            if (split && pos + u > h->start + D) Event_Split(p, h, h->start + D, 0, FALSE, nullptr);
            if (ended) {
                const LONGLONG len = gridPaint ? std::max<LONGLONG>(std::min(D, u), 1) : 1;
                tKWEVENT* piece = nullptr;
                if (FAILED(Event_Create(&piece, p, track, pos, len, 0, FALSE))) piece = nullptr;
                SetHitEvent(view, piece);
                if (piece) {
                    made = true;
                    pos = piece->start;
                    view->dragMax = Event_GetEndTicks(piece);
                    // With the grid the whole cell is cleared, even if the piece is shorter: media
                    // of 300 in a cell of 480 leaves 180 ticks empty behind it.
                    Track_ClearRange(p, track, pos, gridPaint ? pos + u : view->dragMax, Event_GetIndex(piece), FALSE);
                    SetHitEvent(view, piece);
                }
                TrackView_Invalidate(view, 0);
            } else {
                const LONGLONG r = TvEdit_PaintResize(view, t, gridPaint, whole);
                if (r >= 0 && r != pos) {
                    pos = view->dragMax = r;
                } else {
                    view->dragMax = split ? pos + 1 : (view->hit.event ? Event_GetEndTicks(view->hit.event) : pos + 1);
                }
            }
            // A pass that neither made a piece nor moved on would only repeat itself.
            if (!made && pos <= passStart) break;
        }
        return 1;
    }
    LONGLONG pos = last - 1;
    if (pos <= t) return 1;
    while (pos > t) {
        LONG found = -1;
        if (tKWEVENT* covering = EventAt(track, view->dragMin + 1, &found); covering && found != view->hit.eventIndex)
            SetHitEvent(view, covering);
        if (!view->hit.event) return 0;
        if (gridPaint) pos = TvEdit_PaintSnap(view, pos, 0);
        tKWEVENT* h = view->hit.event;
        const LONGLONG D = Track_GetOneShotMediaTicks(track, h, pos, TRUE);
        LONGLONG w = 1;
        if (gridPaint) {
            // Laid from a grid line, the media fills its last cell only in part: 1200 ticks with a
            // unit of 480 leave 240 there. An exact multiple fills the cell.
            w = Rem(D, u);
            if (w == 0) w = u;
        }
        // The offset at which that tail begins: for 1200 and 240 it is 960, so growing the piece
        // back by 960 brings it to the media's start on a grid line.
        const LONGLONG o = D > 0 ? -Rem(w - D, D) : 0;
        // The current piece already reaches the beginning of its media, so going further left
        // needs a new one.
        if (Event_GetOneShotOffsetTicks(h, h->start) == 0 && pos < h->start) {
            // A piece with the same end and the same material at this place is adopted, so passing
            // over it again doesn't replace it.
            if (tKWEVENT* there = EventAt(track, pos); there && Event_GetEndTicks(there) == pos + w &&
                                                       Event_GetOneShotOffsetTicks(there, there->start) + pos - there->start == o) {
                SetHitEvent(view, there);
                view->dragMin = there->start;
                return 0;
            }
            tKWEVENT* piece = nullptr;
            if (SUCCEEDED(Event_Create(&piece, p, track, pos, w, 0, FALSE)) && piece) {
                Event_SetStartOffset(piece, o);
                SetHitEvent(view, piece);
                pos = view->dragMin = piece->start;
                Track_ClearRange(p, track, pos, gridPaint ? pos + u : pos + 1, Event_GetIndex(piece), FALSE);
                SetHitEvent(view, piece);
            }
        } else if (pos >= h->start) {
            pos = h->start;
        } else {
            const LONGLONG r = TvEdit_PaintResize(view, t, gridPaint, whole);
            if (r >= 0 && r != pos)
                pos = view->dragMin = r;
            else
                view->dragMin = h->start - 1;
        }
        // One tick further left lies in the cell before, so the next snap down finds that cell's
        // line.
        pos -= 1;
    }
    return 1;
}
