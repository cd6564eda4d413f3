// The bus track area's pane handlers: the strip's height and splitter, the rows' layout, the hit
// test, cursors and drawing. The mouse, keys, menus and commands are busmouse.cpp's, the rows'
// heights and scrolling busscroll.cpp's. UI thread.
#include <algorithm>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/render/mixer/busedit.h"
#include "app/trackview/busarea/busarea.h"
#include "app/trackview/busarea/busprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/envedit.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/busarea/keyframes.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Both tables are null until installed, and only the pointer is kept, so an installed table must
// outlive its use. Without a header table, row records are plain allocations that this file makes
// and frees itself.
const BusAreaHeaderHooks* g_header = nullptr;
const BusAreaShellHooks* g_shell = nullptr;

// A row's layout record without the track list: the record alone, no header.
HRESULT AllocPlainLayout(TrackViewBusLane** out) {
    *out = static_cast<TrackViewBusLane*>(GlobalAlloc(GPTR, sizeof(TrackViewBusLane)));
    // GPTR zero-fills the record, so its rectangles start empty and read as "no strip" until the
    // first layout.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Counterpart of the allocation in TrackView_BusRowLayout. The freeing side is chosen by the table
// installed now, not by the one that made the record, so the header table must be in place before
// the first row record is made and must not change while records exist.
void FreeLayout(void* layout) {
    auto* r = static_cast<TrackViewBusLane*>(layout);
    if (!r) return;
    if (g_header && g_header->freeHeader)
        g_header->freeHeader(r);
    else
        GlobalFree(r);
}

// Serves as a divisor in the hit test, so a span of zero or less counts as one pixel.
LONG TimeSpanPixels(const TrackViewWnd* view) {
    return view->spanPixels > 0 ? view->spanPixels : 1;
}

// The added 1 rounds halves up: channels 128 and 129 give 258 / 2 = 129.
COLORREF Average(COLORREF a, COLORREF b) {
    return RGB((GetRValue(a) + GetRValue(b) + 1) / 2, (GetGValue(a) + GetGValue(b) + 1) / 2,
               (GetBValue(a) + GetBValue(b) + 1) / 2);
}

// With bit 0x4000000 set, the low byte is a system colour index, so 0x400000F gives
// GetSysColor(15). Otherwise the low 24 bits are the colour itself.
COLORREF RowColour() {
    const DWORD c = Prefs_Get()->emptyTrackColor;
    return (c & 0x4000000) ? GetSysColor(static_cast<int>(c & 0xFF)) : static_cast<COLORREF>(c & 0xFFFFFF);
}

void Fill(HDC dc, const RECT& r, COLORREF c) {
    // Callers pass clipped pieces that may be empty or inverted, and rely on those being dropped
    // here.
    if (r.right <= r.left || r.bottom <= r.top) return;
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// Fills [top, bottom) across the clip: the selected x range in `selected`, the rest in `plain`.
void FillSpan(TrackViewWnd* view, HDC dc, const RECT& clip, int top, int bottom, COLORREF plain, COLORREF selected) {
    // With a clip of 0 to 100, selX 30 and selWidth 20, this paints plain 0 to 30, selected 30 to
    // 50 and plain 50 to 100. No selection, or one outside the clip, gives s1 <= s0 and a single
    // plain fill.
    const int s0 = std::max<int>(clip.left, view->selX);
    const int s1 = std::min<int>(clip.right, view->selX + view->selWidth);
    if (s1 > s0) {
        Fill(dc, {clip.left, top, s0, bottom}, plain);
        Fill(dc, {s0, top, s1, bottom}, selected);
        Fill(dc, {s1, top, clip.right, bottom}, plain);
    } else {
        Fill(dc, {clip.left, top, clip.right, bottom}, plain);
    }
}

// A bus whose state test fails (held or silenced by another's solo) draws dimmed.
bool BusDimmed(IKWMixerIn* bus) {
    // Compares with S_OK rather than using SUCCEEDED, so S_FALSE and failure codes both leave the
    // row undimmed.
    return bus && bus->IsHeldOrSoloMuted() == S_OK;
}

bool HasEnvelopes(const TrackViewBusClient* c) {
    return c && c->envelopes.envelopes && c->envelopes.envelopes->nItems > 0;
}

// The pan strip: the keyframes of the bus's pan points across the strip.
void DrawPanStrip(TrackViewWnd* view, HDC dc, TrackViewBusClient* c, const RECT& strip) {
    if (IsRectEmpty(&strip) || !c->panLaneOwner) return;
    Fill(dc, strip, GetSysColor(COLOR_BTNFACE));
    const LONG n = Envelope_LaneGetPanPointCount(c->panLaneOwner);
    const LONG selected = Envelope_LaneGetSelectedPanPoint(c->panLaneOwner);
    const int h = strip.bottom - strip.top;
    for (LONG i = 0; i < n; ++i) {
        LONG curve = 0, keyframe = 0;
        LONGLONG time = 0;
        if (!Envelope_LaneGetPanPoint(c->panLaneOwner, i, &curve, &time, &keyframe, nullptr, nullptr)) continue;
        const int x = TrackView_TimeToX(view, time);
        // Keyframes are drawn centred on x, so one whose centre lies just outside can still reach
        // into the strip. A margin of one strip height keeps those and skips the rest.
        if (x < strip.left - h || x > strip.right + h) continue;
        PanLane_DrawKeyframe(dc, x, strip.top + h / 2, h - 2, h - 2, curve, i == selected, FALSE, FALSE);
    }
}

}  // namespace

void BusArea_InstallHeaderHooks(const BusAreaHeaderHooks* hooks) {
    g_header = hooks;
}

void BusArea_InstallShellHooks(const BusAreaShellHooks* hooks) {
    g_shell = hooks;
}
KW_INSTALL_TABLE("bus area's row headers", g_header);
KW_INSTALL_TABLE("bus area", g_shell);

const BusAreaShellHooks* BusArea_GetShellHooks() {
    return g_shell;
}

const BusAreaHeaderHooks* BusArea_HeaderHooks() {
    return g_header;
}

const BusAreaShellHooks* BusArea_ShellHooks() {
    return g_shell;
}

namespace {
const TrackViewPaneOps kBusAreaOps = {TrackView_BusAreaCreate, TrackView_BusAreaLayout, TrackView_BusAreaHitTest,
                                      TrackView_BusAreaMouse,  TrackView_BusAreaDraw,   TrackView_BusAreaCursor,
                                      nullptr,                 TrackView_BusAreaKeys,   nullptr};
LRESULT RunCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, int flag, IKWMixerIn* bus) {
    return TrackView_BusCommand(view, pane, command, flag, bus);
}
// The scroll hook takes separate arguments while the scroll code takes one request record; this
// packs the one into the other.
void SetScrollPos(TrackViewWnd* view, LONG pos, LONG page, DWORD flags) {
    const BusAreaScrollRequest r = {view, pos, page, flags};
    TrackView_SetBusAreaScrollPos(&r);
}
const TrackViewBusScrollHooks kScrollHooks = {TrackView_ScrollBusAreaBy, SetScrollPos, TrackView_ScrollBusArea,
                                              TrackView_OnBusScrollBar};
// Sets `*bus` in every case: null when the row has no bus, and still the bus when only its view
// client is missing. The returned set lies inside the client, so it must not be used after the
// client is gone.
EnvelopeSet* BusRowSet(TrackViewWnd* view, LONG row, IKWMixerIn** bus) {
    *bus = TrackView_GetBus(view, row);
    TrackViewBusClient* c = *bus ? TrackView_GetBusViewClient(view, row) : nullptr;
    return c ? &c->envelopes : nullptr;
}
const TrackViewEnvelopeHooks kEnvelopeHooks = {BusRowSet, Envelope_InsertOnSelection, Envelope_AddBusEnvelope};
const TrackViewBusAreaHooks kMainViewHooks = {&kBusAreaOps, RunCommand, &kScrollHooks, &kEnvelopeHooks};
}  // namespace

const TrackViewPaneOps* TrackView_BusAreaOps() {
    return &kBusAreaOps;
}

// Also hands over FreeLayout, since row records are allocated here but stored in the bus clients
// as untyped pointers.
void BusArea_Install() {
    TrackView_InstallBusArea(&kMainViewHooks);
    BusRows_InstallLayoutFree(FreeLayout);
    BusArea_InstallKeyframes();
}

// Nothing to set up: row records are made on first use by TrackView_BusRowLayout.
int TrackView_BusAreaCreate(TrackViewWnd*, TrackViewPane*, int) {
    return 1;
}

// A font 13 pixels high gives 26, the same as the fallback when no font size is available.
int TrackView_BusAreaMinHeight() {
    const SIZE* font = KwGetUIFontSize(110);
    return (font ? static_cast<int>(font->cy) : 13) + 13;
}

// Cuts the strip off the bottom of `remaining`, so whatever is laid out afterwards from that
// rectangle gets only the space above it.
int TrackView_BusAreaLayout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int m = TrackView_BusAreaMinHeight();
    AppPrefs* prefs = Prefs_Get();
    // The raised value is written back to the preference, not just used for this layout.
    if (prefs->busTrackRulerHeight < m) prefs->busTrackRulerHeight = m;
    const int stored = static_cast<int>(prefs->busTrackRulerHeight);
    const int available = remaining->bottom - remaining->top;
    int h = 0;
    // With a stored height of 100, 300 available pixels give 105. With 80 available the strip
    // shrinks to 74, or disappears if 74 is below the minimum. In a view other than the main one
    // the height is always 0.
    if (prefs->busTrackRulerVisible && TrackView_IsMainView(view)) {
        if (available < stored + 6)
            h = available - 6 < m ? 0 : available - 6;
        else
            h = stored + 5;
    }
    pane->rect.left = remaining->left;
    // Keeps the width at 1 or more even when the remaining rectangle has collapsed.
    pane->rect.right = std::max(remaining->right, remaining->left + 1);
    pane->rect.bottom = remaining->bottom;
    pane->rect.top = remaining->bottom - h;
    pane->width = pane->rect.right - pane->rect.left;
    pane->height = h;
    remaining->bottom -= h;
    if (h == 0) view->busVisibleSpan = 0;
    return 0;
}

// Here `h` is the whole pane height including 5 extra pixels; the preference holds the height
// without them, and TrackView_BusAreaLayout adds them back.
void TrackView_SetBusAreaHeight(TrackViewWnd* view, int h, int interactive) {
    view->stateFlags = interactive ? (view->stateFlags | KWTV_BUSRESIZING) : (view->stateFlags & ~KWTV_BUSRESIZING);
    const TrackViewPane& pane = view->busAreaPane.pane;
    // An unchanged height needs no relayout, but the final call of a drag still repaints, because
    // the resizing flag has just been cleared.
    if (h == pane.height) {
        if (!interactive) TrackView_Invalidate(view, 0x7FFF);
        return;
    }
    // One default-height track stays visible above the strip; the strip keeps its least height.
    const int most = view->trackArea.pane.height + pane.height - static_cast<int>(Prefs_Get()->trackHeight);
    // The upper limit is applied before the lower one, so the minimum wins when the window is too
    // small for both. With a track area of 300, a strip of 100 and a default track height of 60,
    // the upper limit is 340.
    if (h > most) h = most;
    const int m = TrackView_BusAreaMinHeight();
    if (h < m) h = m;
    // Must be stored before the relayout, which reads the height from the preference.
    Prefs_Get()->busTrackRulerHeight = h - 5;
    TrackView_Relayout(view);
    TrackView_Invalidate(view, 0x7FFF);
}

// Makes the row's record on first use and keeps it in the client, which holds it from then on;
// callers must not free it. Null means no client or a failed allocation, and callers skip that
// row.
TrackViewBusLane* TrackView_BusRowLayout(TrackViewWnd* view, LONG row) {
    TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
    if (!c) return nullptr;
    if (!c->rowLayout) {
        TrackViewBusLane* made = nullptr;
        const HRESULT hr = g_header && g_header->allocHeader ? g_header->allocHeader(nullptr, nullptr, &made)
                                                             : AllocPlainLayout(&made);
        if (FAILED(hr)) return nullptr;
        c->rowLayout = made;
    }
    return static_cast<TrackViewBusLane*>(c->rowLayout);
}

// Recomputes every row's rectangles from the pane rectangle, the row heights and the scroll state.
// Code that reads row rectangles has to run this first, as drawing and TrackView_BusRowAtY do.
void TrackView_LayoutBusRows(TrackViewWnd* view) {
    const TrackViewPane& pane = view->busAreaPane.pane;
    const LONG n = TrackView_GetBusCount(view);
    tKWPROJECT* project = view->project ? view->project : Project_GetCurrent();
    const int rowsTop = pane.rect.top + KWBUS_SPLITTER;
    const LONGLONG start = TrackView_XToTime(view, pane.rect.left);
    const LONGLONG span = TrackView_XToTime(view, pane.rect.right) - start;
    view->busLargestRow = 0;
    view->busLastRowBottom = pane.rect.bottom - 1;
    LONG offset = 0;
    int previousBottom = rowsTop;
    for (LONG row = 0; row < n; ++row) {
        const LONG h = TrackView_BusRowHeight(view, row);
        TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
        TrackViewBusLane* l = TrackView_BusRowLayout(view, row);
        if (!c || !l) {
            // A row that cannot be laid out still counts its height, so the rows after it keep
            // their scroll positions.
            offset += h;
            continue;
        }
        l->lane.viewStart = start;
        l->lane.viewLength = span;
        int top = rowsTop, bottom = rowsTop;
        // Rows above the first visible one keep an empty rectangle at the top of the rows, so
        // neither hit testing nor drawing finds them.
        if (row >= view->busFirstRow) {
            top = previousBottom;
            // Each row starts where the previous one ended, which leaves no gaps. When maximised,
            // the first visible row takes everything down to the pane's bottom, and later rows
            // then start and end there with no height.
            bottom = view->busRowMaximised ? pane.rect.bottom : TrackView_BusRowTop(view, offset + h);
            if (bottom < top) bottom = top;
            previousBottom = bottom;
        }
        // The pan strip is taken from the row's lower end. A row from 100 to 160 with an extra
        // height of 20 gets a lane from 100 to 140 and a strip from 141 to 160. With no extra
        // height the strip is left empty, which is how other code recognises its absence.
        const LONG e = c->panLaneOwner ? Envelope_LaneGetExtraHeight(c->panLaneOwner, bottom - top) : 0;
        l->row = {pane.rect.left, top, pane.rect.right, bottom};
        l->lane.lane = {pane.rect.left, top, pane.rect.right, e > 0 ? bottom - e : bottom};
        l->lane.strip = e > 0 ? RECT{pane.rect.left, bottom - e + 1, pane.rect.right, bottom} : RECT{};
        // Only buses routed to the master count towards the largest row.
        if (ProjMixer_IsBusRoutedToMaster(project, c->base.bus) && h > view->busLargestRow) view->busLargestRow = h;
        if (l->lane.lane.bottom > rowsTop && top <= pane.rect.bottom - 1) view->busLastRowBottom = bottom;
        offset += h;
    }
}

// Returns the row, -3 above the pane, -4 below it, or -2 when no row is there. The bus count is
// tested first, so without buses the answer is -2 for any y.
LONG TrackView_BusRowAtY(TrackViewWnd* view, int y) {
    const TrackViewPane& pane = view->busAreaPane.pane;
    const LONG n = TrackView_GetBusCount(view);
    if (n <= 0) return -2;
    if (y < pane.rect.top) return -3;
    if (y >= pane.rect.bottom) return -4;
    // A maximised row owns the whole strip, so this returns without refreshing the layout.
    if (view->busRowMaximised) return view->busFirstRow;
    TrackView_LayoutBusRows(view);
    for (LONG row = std::max<LONG>(view->busFirstRow, 0); row < n; ++row) {
        const TrackViewBusLane* l = TrackView_BusRowLayout(view, row);
        if (!l) continue;
        // Rows are stored top to bottom, so the first one starting below y ends the search.
        if (l->row.top > y) break;
        if (y >= l->row.top && y < l->row.bottom) return row;
    }
    return -2;
}

// Tests in order of priority: splitter, envelope, pan keyframe, row, then the time selection's
// edges. The hover fields are cleared first so that an early return leaves no bus from a previous
// position; the cursor code reads them afterwards.
DWORD TrackView_BusAreaHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    view->busHoverRow = -1;
    view->busHoverBus = nullptr;
    // The grab zone is wider than the edge itself: for a pane top of 400 it covers y from 398 to
    // 405.
    if (y >= pane->rect.top - 2 && y <= pane->rect.top + 5) return KWBUS_HIT_SPLITTER;
    const LONG row = TrackView_BusRowAtY(view, y);
    if (row >= 0) {
        IKWMixerIn* bus = TrackView_GetBus(view, row);
        if (bus) {
            view->busHoverRow = row;
            view->busHoverBus = bus;
            TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
            if (!c) return KWBUS_HIT_ROW;
            if (Prefs_Get()->showTrackEnvelopes && HasEnvelopes(c)) {
                const LONG k = Envelope_HitTest(&c->envelopes, x, y, -1);
                if (k > 0) {
                    // The hit index is added to the class code, so one DWORD carries both the kind
                    // of hit and the item.
                    const DWORD code = KWBUS_HIT_ENVELOPE + static_cast<DWORD>(k);
                    if (Envelope_ReportHoverPoint(code, &c->envelopes, x, y, k, view->tipText, sizeof view->tipText))
                        view->stateFlags |= KWTV_TIPWANTED | KWTV_TIPCHANGED;
                    return code;
                }
            }
            // Reads the stored record without creating one, so it can be null here.
            const TrackViewBusLane* l = static_cast<const TrackViewBusLane*>(c->rowLayout);
            const POINT pt = {x, y};
            if (l && !IsRectEmpty(&l->lane.strip) && PtInRect(&l->lane.strip, pt)) {
                const LONG k = BusArea_KeyframeHitTest(view, c, x, y);
                if (k) return KWBUS_HIT_KEYFRAME + static_cast<DWORD>(k);
            }
            return KWBUS_HIT_ROW;
        }
    }
    // Below the rows: the time selection's edges, as in the track area.
    const LONGLONG w = static_cast<LONGLONG>(__builtin_floor(static_cast<double>(view->visibleSpan) * 4 / TimeSpanPixels(view) + 0.5));
    const LONGLONG t = TrackView_XToTime(view, x);
    // `w` is four pixels expressed in time: a visible span of 8000 over 800 pixels gives 40.
    // Without a selection, being that close to the cursor only sets a view flag; the hit code
    // stays the same.
    if (view->selLength == 0) {
        if (t >= view->cursor - w && t < view->cursor + w) view->viewFlags |= KWTV_NEARCURSOR;
        return KWBUS_HIT_BELOW;
    }
    LONGLONG lo = view->cursor, hi = view->cursor + view->selLength;
    // The selection length can be negative, so the ends are put in order before comparing.
    if (lo > hi) std::swap(lo, hi);
    if (t < lo - w || t >= hi + w) return KWBUS_HIT_BELOW;
    // Inside the selection an edge zone takes at most a third of its length, which leaves a middle
    // part in short selections. With w = 40 and a selection from 1000 to 1060, z is 20: the start
    // covers 960 to 1019, the end 1040 to 1099, and 1020 to 1039 is neither.
    const LONGLONG z = std::min(w, (hi - lo) / 3);
    if (t < std::min(lo + z, hi)) return KWBUS_HIT_SELSTART;
    if (t >= hi - z) return KWBUS_HIT_SELEND;
    return KWBUS_HIT_BELOW;
}

int TrackView_BusAreaCursor(TrackViewWnd* view, TrackViewPane*, DWORD hitCode) {
    const DWORD code = hitCode & 0xFFFF;
    // Splits the hit code into a class and an item: 0x503 is class 0x500, item 3.
    const DWORD cls = code & 0xF00;
    if (cls == 0x100 || cls == 0x400) return Envelope_CursorForHit(static_cast<LONG>(code & 0xFF));
    if (cls == 0x500) {
        // Looks the row up again from the bus saved by the last hit test instead of trusting the
        // saved row number.
        const LONG row = view->busHoverBus ? TrackView_BusRowOfBus(view->busHoverBus) : -1;
        return TrackView_GetBusViewClient(view, row) ? 32649 : 0x7F00;  // the hand over a keyframe
    }
    switch (code) {
    case KWBUS_HIT_BELOW:
        return 0x7F00;
    case KWBUS_HIT_SELSTART:
    case KWBUS_HIT_SELEND:
        return 13;
    case KWBUS_HIT_SPLITTER:
        return 12;
    default:
        return 0x7F00;
    }
}

// Paints back to front: splitter, row backgrounds, beat grid, pan strips and envelopes, then the
// time lines. Moving a fill later would cover what is already drawn.
void TrackView_BusAreaDraw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clipIn) {
    RECT clip{};
    if (!dc || !IntersectRect(&clip, clipIn, &pane->rect)) return;
    TrackView_LayoutBusRows(view);
    RECT bar = {pane->rect.left, pane->rect.top, pane->rect.right, pane->rect.top + KWBUS_SPLITTER};
    DrawEdge(dc, &bar, BDR_RAISEDINNER, BF_MIDDLE | BF_BOTTOM | BF_TOP);
    const COLORREF rowColour = RowColour();
    const COLORREF empty = Average(GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNFACE));
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF rowSelected = TrackDraw_BlendColor(rowColour, highlight, 110);
    const COLORREF emptySelected = TrackDraw_BlendColor(empty, highlight, 110);
    RECT rows = {pane->rect.left, pane->rect.top + KWBUS_SPLITTER, pane->rect.right, pane->rect.bottom};
    RECT rowsClip{};
    if (!IntersectRect(&rowsClip, &clip, &rows)) rowsClip = RECT{};
    // Base coat for the whole rows area, including rows without a layout record. Both colours are
    // the same, so the selection does not show yet.
    FillSpan(view, dc, rowsClip, rowsClip.top, rowsClip.bottom, rowColour, rowColour);
    const LONG n = TrackView_GetBusCount(view);
    int lastBottom = rows.top;
    for (LONG row = std::max<LONG>(view->busFirstRow, 0); row < n; ++row) {
        const TrackViewBusLane* l = TrackView_BusRowLayout(view, row);
        if (!l) continue;
        if (l->row.top >= pane->rect.bottom) break;
        // Only the unselected part is dimmed; the selected range looks the same on every row.
        const COLORREF plain = BusDimmed(TrackView_GetBus(view, row)) ? TrackDraw_DimColor(rowColour) : rowColour;
        FillSpan(view, dc, rowsClip, std::max(l->row.top, rowsClip.top), std::min(l->row.bottom, rowsClip.bottom), plain,
                 rowSelected);
        lastBottom = std::max(lastBottom, static_cast<int>(l->row.bottom));
    }
    // Whatever lies below the last row gets the empty-area colours.
    if (lastBottom < rowsClip.bottom)
        FillSpan(view, dc, rowsClip, std::max(lastBottom, static_cast<int>(rowsClip.top)), rowsClip.bottom, empty,
                 emptySelected);
    TrackView_DrawBeatGrid(view, dc, &rows, 0);
    const bool showEnvelopes = Prefs_Get()->showTrackEnvelopes != 0;
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    // A second pass over the rows, because strips, separators and envelopes must lie on top of the
    // beat grid.
    for (LONG row = std::max<LONG>(view->busFirstRow, 0); row < n; ++row) {
        TrackViewBusClient* c = TrackView_GetBusViewClient(view, row);
        const TrackViewBusLane* l = TrackView_BusRowLayout(view, row);
        if (!c || !l) continue;
        if (l->row.top >= pane->rect.bottom) break;
        DrawPanStrip(view, dc, c, l->lane.strip);
        HGDIOBJ old = SelectObject(dc, shadow);
        // The row's bottom is exclusive, so its last pixel line is bottom - 1.
        MoveToEx(dc, rows.left, l->row.bottom - 1, nullptr);
        LineTo(dc, rows.right, l->row.bottom - 1);
        // The pen must be out of the device context before it is deleted after the loop; GDI does
        // not delete a selected pen.
        SelectObject(dc, old);
        if (!IsRectEmpty(&l->lane.strip)) {
            RECT edge = l->lane.strip;
            DrawEdge(dc, &edge, EDGE_ETCHED, BF_TOP);
        }
        if (showEnvelopes && HasEnvelopes(c))
            Envelope_DrawSet(&c->envelopes, dc, &view->dropTarget, &l->lane.lane, l->lane.viewStart,
                             l->lane.viewLength, &clip);
    }
    DeleteObject(shadow);
    if (pane->paneFlags & 0xF8000000u) MarkerBar_DrawTimeLines(view, pane, dc, &rows);
    const int cx = TrackView_TimeToX(view, view->cursor);
    // The cursor line runs the full height of the clip, across the splitter bar as well.
    if (cx >= clip.left && cx < clip.right) PatBlt(dc, cx, clip.top, 1, clip.bottom - clip.top, BLACKNESS);
    // The play line inverts the pixels beneath it, so it comes last and a second inversion at the
    // same x would erase it. Its range check uses the track area's horizontal extent, and the line
    // starts below the splitter.
    if ((view->stateFlags & KWTV_FOLLOWING) && view->playX >= view->trackArea.pane.rect.left &&
        view->playX < view->trackArea.pane.rect.right)
        PatBlt(dc, view->playX, pane->rect.top + KWBUS_SPLITTER, 1, pane->rect.bottom - pane->rect.top - KWBUS_SPLITTER,
               DSTINVERT);
}
