// The bus rows' heights (minimise, maximise, zoom), their vertical scrolling (always from a row's
// top) and the focus row, shared by the bus track area and the track list's bus headers.
// UI thread.
#include <algorithm>
#include <cmath>

#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/trackview/busarea/busprivate.h"

namespace {

// Keeps the geometry of the bus rows: each row's height comes from its bus client, a minimised
// flag or the maximised mode, and offsets, scroll extent and page are summed from those heights.
// An edit to heights stores the new values and then relayouts, which recomputes the extent and
// passes it through TrackView_SetBusAreaScrollPos. That setter writes the snapped scroll position,
// first row, visible span and zoom slider index in the view, so other code scrolls through it.
// Slider positions are row heights less kZoomHandleBase, so one position is one pixel.
constexpr LONG kZoomHandleBase = 21;

// May be null; the two helpers below treat a view without a list state as not minimised and ignore
// writes to it.
TrackListState* ListState(TrackViewWnd* view) {
    return static_cast<TrackListState*>(view->trackListState);
}

bool AllMinimised(TrackViewWnd* view) {
    const TrackListState* s = ListState(view);
    return s && (s->flags & KWTL_ALLBUSESMINIMIZED);
}

void SetAllMinimised(TrackViewWnd* view, bool on) {
    if (TrackListState* s = ListState(view))
        s->flags = on ? (s->flags | KWTL_ALLBUSESMINIMIZED) : (s->flags & ~KWTL_ALLBUSESMINIMIZED);
}

// The strip's rows area (below the splitter bar).
LONG AreaHeight(const TrackViewWnd* view) {
    // A pane shorter than the splitter gives 0 rather than a negative page.
    return std::max(0, view->busAreaPane.pane.height - KWBUS_SPLITTER);
}

// The bus page: the rows scroll by pixels, a page is the strip's rows area.
LONG PageHeight(const TrackViewWnd* view) {
    return AreaHeight(view);
}

// Run after heights or minimised flags have been stored: the extent is summed from them, and
// setting it also snaps the scroll position and refreshes the slider index.
void Relayout(TrackViewWnd* view) {
    BusArea_LayoutChanged(view);
    TrackView_SetBusContentHeight(view, TrackView_ComputeBusAreaExtent(view));
    TrackView_Invalidate(view, 0x7FFF);
}

// Without a header hook the steps are a quarter up and a fifth down, which undo each other: 100
// goes to 125, and 125 goes back to 100. The step is at least 1, so a reference of 3 still moves
// to 4, and the result is capped at the page.
LONG NextLevel(LONG page, LONG reference, int step) {
    const BusAreaHeaderHooks* h = BusArea_HeaderHooks();
    if (h && h->nextZoomLevel) return h->nextZoomLevel(page, reference, step);
    const LONG next = step > 0 ? reference + std::max<LONG>(reference / 4, 1) : reference - std::max<LONG>(reference / 5, 1);
    return std::min(next, page);
}

// Position 0 toggles minimise-all, the default position restores the preferred height, and any
// other position is a pixel step: moving from 40 to 55 adds 15 to the average visible row height.
void ApplyZoomPosition(TrackViewWnd* view, int oldPos, int newPos) {
    if (newPos == 0)
        TrackView_ToggleMinimizeAllBuses(view, TRUE);
    else if (newPos == view->busVScrollPane.trackHeightIndexDefault)
        TrackView_ZoomBusRowHeights(view, 0, FALSE);
    else
        TrackView_ZoomBusRowHeights(view, newPos - oldPos, TRUE);
}

}  // namespace

// The maximised mode wins over everything and makes each row a page high. Otherwise a client that
// has a row layout is judged by its own minimised flag alone, while one without a layout also
// follows the view's minimise-all flag. A missing client or a stored height of 0 falls back to the
// reset height.
LONG TrackView_BusRowHeight(TrackViewWnd* view, LONG row) {
    if (view->busRowMaximised) return std::max<LONG>(PageHeight(view), KWBUS_MINIMIZED_HEIGHT);
    const TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
    const bool minimised = c && c->rowLayout ? (c->minimized & 1) != 0 : AllMinimised(view) || (c && (c->minimized & 1));
    if (minimised) return KWBUS_MINIMIZED_HEIGHT;
    return c && c->rowHeight > 0 ? c->rowHeight : KWBUS_RESET_HEIGHT;
}

// With no rows both the sum and the largest height are 0. The largest may be null when the caller
// doesn't need it.
LONG TrackView_SumBusRowHeights(TrackViewWnd* view, LONG* largest) {
    LONG sum = 0, most = 0;
    for (LONG row = 0, n = TrackView_GetBusCount(view); row < n; ++row) {
        const LONG h = TrackView_BusRowHeight(view, row);
        sum += h;
        most = std::max(most, h);
    }
    if (largest) *largest = most;
    return sum;
}

// Sums the heights above the row, in content pixels. A row past the end gets the sum of all rows
// as its offset.
LONG TrackView_BusRowOffset(TrackViewWnd* view, LONG row, LONG* height) {
    LONG offset = 0;
    for (LONG i = 0; i < row && i < TrackView_GetBusCount(view); ++i) offset += TrackView_BusRowHeight(view, i);
    if (height) *height = TrackView_BusRowHeight(view, row);
    return offset;
}

// The offset is read and then replaced by the top of the row found. With heights 40, 60 and 50, an
// offset of 70 returns row 1, offset 40 and height 60. Past the last row it returns the row count,
// the end of the content (150 here) and height 0, so callers must not use the result as an index
// unchecked.
LONG TrackView_BusRowAtOffset(TrackViewWnd* view, LONG* offset, LONG* height) {
    const LONG n = TrackView_GetBusCount(view);
    LONG top = 0;
    for (LONG row = 0; row < n; ++row) {
        const LONG h = TrackView_BusRowHeight(view, row);
        if (*offset < top + h) {
            *offset = top;
            if (height) *height = h;
            return row;
        }
        top += h;
    }
    *offset = top;
    if (height) *height = 0;
    return n;
}

int TrackView_BusRowTop(TrackViewWnd* view, LONG offset) {
    const TrackViewPane& pane = view->busAreaPane.pane;
    if (pane.height <= 0) return -1;
    // Added in 64 bits so that a large offset can't overflow before the clamp.
    const LONGLONG y = static_cast<LONGLONG>(offset) + pane.rect.top - view->busScrollPos + KWBUS_SPLITTER;
    return static_cast<int>(std::clamp<LONGLONG>(y, -16384, 16383));
}

// The extent is the rows' sum plus free space below them. Area and span 300 with rows summing to
// 100, the largest 60, leave 200 free, so the extent is 300. With a sum of 1000 and a largest row
// of 120 the free part is twice the largest, 240, so the extent is 1240. It also stores the sum
// and seeds an empty visible span, so it isn't a pure query.
LONG TrackView_ComputeBusAreaExtent(TrackViewWnd* view) {
    if (!TrackView_IsMainView(view)) return 0;
    const LONG area = AreaHeight(view);
    if (view->busVisibleSpan == 0) view->busVisibleSpan = area;
    LONG largest = 0;
    const LONG sum = TrackView_SumBusRowHeights(view, &largest);
    view->busRowHeightSum = sum;
    LONG free = 24;
    if (sum > 0 && area > 0) {
        const double page = std::max<LONG>(view->busVisibleSpan, 1);
        const double shown = std::trunc(area / page * sum);
        if (shown < area) free = static_cast<LONG>(std::trunc((area - shown) * page / area));
    }
    free = std::max(free, 2 * largest);
    free = std::min<LONG>(free, view->busVisibleSpan);
    return sum + free;
}

void TrackView_SetBusAreaScrollPos(const BusAreaScrollRequest* r) {
    TrackViewWnd* view = r->view;
    LONG position = std::max<LONG>(r->position, 0);
    LONG page = std::max<LONG>(r->page, 0);
    // With bit 4 the caller's page becomes the visible span first, because the extent is computed
    // from that span and the limits below need the new extent.
    if (r->flags & 4) {
        view->busVisibleSpan = page;
        view->busVScrollPane.contentHeight = TrackView_ComputeBusAreaExtent(view);
    }
    const LONG content = view->busVScrollPane.contentHeight;
    if (content <= 0) {
        position = 0;
        page = 0;
    } else {
        page = std::min<LONG>(std::max<LONG>(page, PageHeight(view)), content);
        // Keeps the last page full: with content 1000 and page 300, position 850 becomes 700. The
        // sum is widened so it can't overflow.
        if (static_cast<LONGLONG>(position) + page > content) position = std::max<LONG>(0, content - page);
    }
    LONG rowHeight = 0;
    // This call also rewrites the position to the row's top, so it must come before the position
    // is stored. With rows of 120, a position of 700 becomes 600, the top of row 5. The cap is
    // needed because an offset past the end returns the row count.
    view->busFirstRow = std::min(TrackView_BusRowAtOffset(view, &position, &rowHeight),
                                 std::max<LONG>(TrackView_GetBusCount(view) - 1, 0));
    view->busScrollPos = position;
    view->busVisibleSpan = page;
    view->busLineStep = 1;
    TrackViewVScrollPane& v = view->busVScrollPane;
    v.trackHeightIndexMax = std::max<LONG>(0, AreaHeight(view) - kZoomHandleBase);
    v.trackHeightIndexDefault = Prefs_Get()->trackHeight - kZoomHandleBase;
    // The slider shows the height of the first row: a row of 75 pixels gives index 54.
    v.trackHeightIndex = std::max<LONG>(0, rowHeight - kZoomHandleBase);
    // The extent depends on the visible span just stored, so it is computed again; with bit 4 this
    // was done at the start.
    if (!(r->flags & 4)) v.contentHeight = TrackView_ComputeBusAreaExtent(view);
    TrackView_Invalidate(view, 0x7FFF);
}

// Even an unchanged height goes on to the scroll setter, since row heights may have shifted under
// the position and it must be snapped to a row's top again.
void TrackView_SetBusContentHeight(TrackViewWnd* view, LONG height) {
    height = std::clamp<LONG>(height, 0, 0x70000000);
    TrackViewVScrollPane& v = view->busVScrollPane;
    const LONG old = v.contentHeight;
    LONG position = view->busScrollPos;
    LONG page = view->busVisibleSpan;
    if (height != old) {
        v.contentHeight = height;
        // If the old content was smaller than a page, or no page was set yet, the view starts
        // again from the top with a full page. Otherwise the position is pulled back when it lies
        // beyond the new end.
        if (page == 0 || old < page) {
            position = 0;
            page = PageHeight(view);
        } else if (position > height - page) {
            position = std::max<LONG>(0, height - page);
        }
    }
    const BusAreaScrollRequest r = {view, position, page, 1};
    TrackView_SetBusAreaScrollPos(&r);
}

// Returns whether the position really moved, which snapping can prevent: with rows of 120 at
// position 240, a delta of 50 snaps back to 240 and returns FALSE, while a delta of -1 lands on
// 120.
BOOL TrackView_ScrollBusAreaBy(TrackViewWnd* view, LONG delta) {
    LONGLONG to = static_cast<LONGLONG>(view->busScrollPos) + delta;
    if (to < 0) to = 0;
    if (to > view->busVScrollPane.contentHeight) to = view->busVScrollPane.contentHeight;
    if (to == view->busScrollPos) return FALSE;
    const LONG before = view->busScrollPos;
    const BusAreaScrollRequest r = {view, static_cast<LONG>(to), view->busVisibleSpan, 0};
    TrackView_SetBusAreaScrollPos(&r);
    return view->busScrollPos != before;
}

void TrackView_ScrollBusRowIntoView(const BusRowVisibleRequest* r) {
    TrackViewWnd* view = r->view;
    if (r->onlyWhenIdle && view->dragKind != 0) return;
    const LONG n = TrackView_GetBusCount(view);
    if (n <= 0) return;
    // A row out of range, negative ones included, means the last row.
    LONG row = r->row < 0 || r->row >= n ? n - 1 : r->row;
    // A maximised row fills the page, so changing the first row is enough and the scroll position
    // is left alone.
    if (view->busRowMaximised) {
        if (row != view->busFirstRow) {
            view->busFirstRow = row;
            TrackView_Invalidate(view, 0x7FFF);
        }
        return;
    }
    LONG h = 0;
    const LONG top = TrackView_BusRowOffset(view, row, &h);
    const LONG pos = view->busScrollPos;
    const LONG page = PageHeight(view);
    if (top < pos) {
        TrackView_ScrollBusAreaBy(view, top - pos);
        return;
    }
    if (top + h <= pos + page) return;
    LONG newTop = pos;
    // Moves on by whole rows so that the target is itself a row's top and snapping can't undo it.
    // With rows of 100, a page of 250 and position 0, row 3 is brought in at position 200. A row
    // taller than the page ends with its top at the page's top.
    for (LONG i = view->busFirstRow; i < row && top + h > newTop + page; ++i) newTop += TrackView_BusRowHeight(view, i);
    TrackView_ScrollBusAreaBy(view, newTop - pos);
}

// The inverse of TrackView_BusScrollScale: with a pane of 420, a page of 84 scales to 420 / 105 *
// 512 = 2048, and 2048 gives 84 back. Zero is answered first because it would be a divisor.
LONG TrackView_MaxBusAreaHeight(TrackViewWnd* view, LONG value) {
    if (value == 0) return 0;
    const LONG area = view->busAreaPane.pane.height;
    const double scale = static_cast<double>(value) / 512;
    LONG h = static_cast<LONG>(std::trunc(area / scale)) - kZoomHandleBase;
    return std::clamp<LONG>(h, 0, std::max<LONG>(0, area - kZoomHandleBase));
}

LONG TrackView_BusScrollScale(TrackViewWnd* view, LONG page) {
    return static_cast<LONG>(static_cast<double>(view->busAreaPane.pane.height) / (page + kZoomHandleBase) * 512);
}

// The row is clamped to the existing ones, and with no rows nothing changes. The view scrolls when
// the focus row changes, but it is repainted either way.
void TrackView_SetFocusBusRow(TrackViewWnd* view, LONG row) {
    const LONG n = TrackView_GetBusCount(view);
    if (n <= 0) return;
    row = std::clamp<LONG>(row, 0, n - 1);
    if (row != view->busFocusRow) {
        view->busFocusRow = row;
        const BusRowVisibleRequest r = {view, row, FALSE};
        TrackView_ScrollBusRowIntoView(&r);
    }
    TrackView_Invalidate(view, 0x9000);
}

// Stops at the first and last row instead of wrapping, through the setter's clamp.
void TrackView_MoveBusFocus(TrackViewWnd* view, LONG delta) {
    TrackView_SetFocusBusRow(view, view->busFocusRow + delta);
}

void TrackView_FocusBusOfStrip(IKWMixerIn* bus) {
    TrackViewWnd* view = TrackView_GetMainView();
    if (!view || !bus) return;
    AppPrefs* prefs = Prefs_Get();
    // Read before the preference is switched on, since the early return below applies when the bus
    // area was already showing.
    const bool wasShown = prefs->busTrackRulerVisible != 0;
    prefs->busTrackRulerVisible = TRUE;
    const LONG row = TrackView_BusRowOfBus(bus);
    if (wasShown && row == view->busFirstRow) return;
    TrackView_SetFocusBusRow(view, row);
    TrackView_Relayout(view);
}

void TrackView_SetBusRowHeight(TrackViewWnd* view, IKWMixerIn* bus, LONG fallback, LONG height, BOOL dragging) {
    view->stateFlags = dragging ? (view->stateFlags | KWTV_BUSRESIZING) : (view->stateFlags & ~KWTV_BUSRESIZING);
    // A negative height asks for the fallback, which then passes the same clamp.
    if (height < 0) height = fallback;
    height = std::clamp<LONG>(height, KWBUS_MIN_HEIGHT, KWBUS_MAX_HEIGHT);
    auto* c = reinterpret_cast<TrackViewBusClient*>(ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW));
    if (!c) return;
    // Repeated mouse moves at one height cost no relayout. The final call, without dragging, goes
    // through even when the height is the same.
    if (dragging && c->rowHeight == height) return;
    c->rowHeight = height;
    Relayout(view);
}

// With toggle TRUE the stored heights are kept, so a second toggle brings them back; a maximised
// view counts as not minimised and goes to minimised. With FALSE all rows are restored and their
// heights are reset.
void TrackView_ToggleMinimizeAllBuses(TrackViewWnd* view, BOOL toggle) {
    const LONG n = TrackView_GetBusCount(view);
    if (toggle) {
        const bool all = !AllMinimised(view) || view->busRowMaximised;
        SetAllMinimised(view, all);
        for (LONG row = 0; row < n; ++row)
            if (TrackViewBusClient* c = TrackView_GetBusViewClient(view, row))
                c->minimized = all ? (c->minimized | 1) : (c->minimized & ~1);
    } else {
        SetAllMinimised(view, false);
        for (LONG row = 0; row < n; ++row)
            if (TrackViewBusClient* c = TrackView_GetBusViewClient(view, row)) {
                c->minimized &= ~1;
                c->rowHeight = KWBUS_RESET_HEIGHT;
            }
    }
    // Cleared before the relayout, because the row height checks the maximised mode first and
    // would measure each row as a page.
    view->busRowMaximised = 0;
    Relayout(view);
}

// The minimise-all flag can stay set while a row is maximised, so both are tested.
BOOL TrackView_IsBusAreaMinimizeAll(TrackViewWnd* view) {
    return AllMinimised(view) && !view->busRowMaximised;
}

// Gives the rows one common height, based on the average of those in view: rows of 60, 90 and 120
// with an exact step of 15 all become 105. Step 0 uses the preferred height, and a step that isn't
// exact uses only its sign to pick the next level.
void TrackView_ZoomBusRowHeights(TrackViewWnd* view, LONG step, BOOL exact) {
    const LONG n = TrackView_GetBusCount(view);
    const LONG page = PageHeight(view);
    // The reference: the average height of the rows in the page.
    LONG offset = 0, sum = 0, count = 0, firstVisible = -1;
    for (LONG row = 0; row < n; ++row) {
        const LONG h = TrackView_BusRowHeight(view, row);
        // Counts rows that are partly visible too; rows that only touch the page's edge are left
        // out.
        if (offset < view->busScrollPos + page && offset + h > view->busScrollPos) {
            if (firstVisible < 0) firstVisible = row;
            sum += h;
            ++count;
        }
        offset += h;
    }
    const LONG reference = count > 0 ? sum / count : KWBUS_RESET_HEIGHT;
    bool minimiseAll = false, maximised = false;
    LONG height;
    if (step < 0) {
        height = exact ? reference + step : NextLevel(page, reference, -1);
        minimiseAll = height <= KWBUS_MINIMIZED_HEIGHT;
    } else if (step > 0) {
        height = exact ? reference + step : NextLevel(page, reference, 1);
        // Growing to a page or more turns into the maximised mode, which leaves the rows' own
        // heights and flags as they were.
        maximised = height >= page;
    } else {
        height = Prefs_Get()->trackHeight;
    }
    // Must follow the measuring loop: while maximised, rows measure as a page, so zooming out
    // starts from the full page height.
    view->busRowMaximised = 0;
    if (maximised) {
        view->busRowMaximised = 1;
        if (firstVisible >= 0) view->busFirstRow = firstVisible;
    } else {
        SetAllMinimised(view, minimiseAll);
        for (LONG row = 0; row < n; ++row) {
            TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
            if (!c) continue;
            if (minimiseAll) {
                // The stored height is kept so that a later restore can use it.
                c->minimized |= 1;
                continue;
            }
            c->minimized &= ~1;
            c->rowHeight = std::clamp<LONG>(height, KWBUS_MIN_HEIGHT, KWBUS_MAX_HEIGHT);
        }
    }
    Relayout(view);
    // Posted, so it is handled after this call has returned and the new layout is in place.
    if (view->hwnd) PostMessageA(view->hwnd, WM_COMMAND, 41425, 0);
}

LRESULT TrackView_ScrollBusArea(TrackViewWnd* view, WPARAM delta, LPARAM zoom) {
    const int d = static_cast<int>(delta);
    const int z = static_cast<int>(zoom);
    LRESULT moved = 0;
    if (d != 0) moved = TrackView_ScrollBusAreaBy(view, d * std::max<LONG>(view->busLineStep, 1) * KWBUS_MINIMIZED_HEIGHT);
    TrackViewVScrollPane& v = view->busVScrollPane;
    if (z != 0) {
        // Read after the scroll above, which may have set the index from a new first row.
        const int old = v.trackHeightIndex;
        int pos;
        // Three extreme values are commands: lowest, highest and default position. Any other value
        // is subtracted, so a positive zoom makes rows smaller: index 50 with zoom 10 gives 40.
        if (z == static_cast<int>(0x80000001u))
            pos = 0;
        else if (z == 0x7FFFFFFF)
            pos = v.trackHeightIndexMax;
        else if (z == static_cast<int>(0x80000000u))
            pos = v.trackHeightIndexDefault;
        else
            pos = static_cast<int>(std::clamp<LONGLONG>(static_cast<LONGLONG>(old) - z, 0, v.trackHeightIndexMax));
        if (pos != old) {
            // Provisional: the relayout that follows sets the index again from the first row's
            // actual height.
            v.trackHeightIndex = pos;
            ApplyZoomPosition(view, old, pos);
            moved = 1;
        }
    }
    TrackView_InvalidatePane(view, &view->busAreaPane.pane);
    TrackView_InvalidatePane(view, &view->busVScrollPane.pane);
    return moved;
}

// Takes an absolute slider position. An unchanged one returns 0, so position 0 sent twice doesn't
// toggle minimise-all back.
LRESULT TrackView_OnBusScrollBar(TrackViewWnd* view, WPARAM, LPARAM position) {
    TrackViewVScrollPane& v = view->busVScrollPane;
    const int pos = static_cast<int>(position);
    if (pos == v.trackHeightIndex) return 0;
    const int old = v.trackHeightIndex;
    v.trackHeightIndex = pos;
    ApplyZoomPosition(view, old, pos);
    return 1;
}
