// The marker bars of a track view (tvmarkers.h): the marker bar with regions and the loop
// strip, the time marker bar and the command bar: layout, drawing, hit testing, the cursor and
// the mouse (marker and loop drags, clicks, double clicks). Every change of a marker list runs
// in one undo step of the project. UI thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"

namespace {

constexpr int kStripHeight = 8;
// Equals WM_USER + 4. MarkerBar_OnMouse answers it by running the drag step again at the last
// mouse x, which WM_MOUSEMOVE would skip because x has not changed.
constexpr UINT kRepeatDragStep = 0x404;

// A view without a project of its own works on the current project, and that may be null as well,
// so callers test the result before they use it.
tKWPROJECT* BarProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

int FontHeight110() {
    return TrackView_UIFontMetrics(110).tmHeight;
}

int CharWidth110() {
    return TrackView_UIFontMetrics(110).tmAveCharWidth;
}

// Drawing and hit testing both take the flag width from here, which keeps the clickable cell the
// same size as the drawn one. An average character width of 6 gives cells 9 pixels wide.
int CellWidth() {
    return CharWidth110() + 3;
}

// The pane's index sits in bits 16 to 19 of indexWord. For example 0x000B0000 gives 11, which
// MarkerBar_Kind maps to the time marker bar.
int PaneIndex(const TrackViewPane* pane) {
    return static_cast<int>((pane->indexWord >> 16) & 15);
}

// Per-paint fields of a marker record: x, free width, label width.
LONG& MarkerX(_kwtrelmarker* m) {
    return reinterpret_cast<LONG&>(m->reserved[0]);
}
LONG& FreeWidth(_kwtrelmarker* m) {
    return reinterpret_cast<LONG&>(m->reserved[1]);
}
LONG& LabelWidth(_kwtrelmarker* m) {
    return reinterpret_cast<LONG&>(m->reserved[2]);
}

// Converts a stored position of this marker to ticks; a marker with KWMARKER_ABSTIME holds times,
// the others hold ticks already. The position is a separate argument so that a region's end can be
// passed as position + length: with tempo changes a length has no fixed size in ticks, so the sum
// has to be converted, not the length alone.
LONGLONG TickOf(TrackViewWnd* view, const _kwtrelmarker* m, LONGLONG position) {
    tKWPROJECT* p = BarProject(view);
    return (m->flags & KWMARKER_ABSTIME) && p ? TempoMap_TimeToTick(&p->tempoMap, position) : position;
}

// The inverse of TickOf, used when a drag writes a tick position back to the marker. Skipping it
// would store ticks in a marker that holds time.
LONGLONG StoredOf(TrackViewWnd* view, const _kwtrelmarker* m, LONGLONG tick) {
    tKWPROJECT* p = BarProject(view);
    return (m->flags & KWMARKER_ABSTIME) && p ? TempoMap_TickToTime(&p->tempoMap, tick) : tick;
}

// In mode 1 the loop follows only while there is a selection. MarkerBar_BeginLoopDrag keeps the
// answer for the whole drag, because the drag itself changes the selection and a later call could
// answer differently.
bool LoopSlaved(const TrackViewWnd* view) {
    return view->loopFollowsSelection == 2 || view->loopFollowsSelection == 4 ||
           (view->loopFollowsSelection == 1 && view->selLength != 0);
}

void RepaintBars(TrackViewWnd* view) {
    TrackView_Invalidate(view, 0x8001 | 0x4);
}

void DrawLabel(HDC dc, int x, int top, int height, int maxWidth, const char* text, LONG* drawnWidth) {
    *drawnWidth = 0;
    // With no room or no text the drawn width stays 0. A negative room is normal here: it occurs
    // when the next marker in the list lies to the left or closer than one flag cell.
    if (maxWidth <= 0 || !text || !text[0]) return;
    SIZE size{};
    const int n = static_cast<int>(std::strlen(text));
    GetTextExtentPoint32A(dc, text, n, &size);
    // The text is clipped to the room it has, and the reported width is capped to the same room. A
    // text 80 pixels wide in a room of 49 reports 49, so the hit test does not reach into the next
    // marker.
    RECT box = {x, top, x + maxWidth, top + height};
    ExtTextOutA(dc, x, top, ETO_CLIPPED, &box, text, static_cast<UINT>(n), nullptr);
    *drawnWidth = size.cx < maxWidth ? size.cx : maxWidth;
}

// The flags of a bar, drawn once into a magenta-keyed strip and blitted from it through its
// mask. Six rows (one per colour) of four cells alternating two flag shapes; made on the bar's
// first paint, again when the cell size changes, freed with the bar.
struct GlyphStrip {
    HBITMAP bitmap = nullptr;
    HBITMAP mask = nullptr;
    int cellWidth = 0, cellHeight = 0;
};
// Keyed by the pane's address, so an entry has to go before its pane does. MarkerBar_CreateDestroy
// does this on destroy; otherwise the two bitmaps would leak and a later pane at the same address
// would find a foreign entry.
std::unordered_map<const TrackViewPane*, GlyphStrip> g_strips;
constexpr int kStripRows = 6, kStripCells = 4;
constexpr COLORREF kStripKey = RGB(255, 0, 255);

void FreeGlyphStrip(const TrackViewPane* pane) {
    auto it = g_strips.find(pane);
    if (it == g_strips.end()) return;
    if (it->second.bitmap) DeleteObject(it->second.bitmap);
    if (it->second.mask) DeleteObject(it->second.mask);
    g_strips.erase(it);
}

const GlyphStrip* MakeGlyphStrip(const TrackViewPane* pane, HDC dc, int cellWidth, int cellHeight) {
    auto it = g_strips.find(pane);
    // A failed attempt is kept too, as an entry without a bitmap. It returns null at once for the
    // same cell size, and the strip is tried again only when the size changes or the entry is
    // freed.
    if (it != g_strips.end() && it->second.cellWidth == cellWidth && it->second.cellHeight == cellHeight)
        return it->second.bitmap ? &it->second : nullptr;
    FreeGlyphStrip(pane);
    GlyphStrip strip;
    strip.cellWidth = cellWidth;
    strip.cellHeight = cellHeight;
    if (cellWidth > 0 && cellHeight > 0) {
        // The bitmap is made from the target DC, not from the memory DC: a fresh memory DC holds a
        // monochrome bitmap, and a bitmap compatible with it would have no colours.
        strip.bitmap = CreateCompatibleBitmap(dc, kStripCells * cellWidth, kStripRows * cellHeight);
        HDC mem = strip.bitmap ? CreateCompatibleDC(dc) : nullptr;
        if (mem) {
            HGDIOBJ old = SelectObject(mem, strip.bitmap);
            const RECT all = {0, 0, kStripCells * cellWidth, kStripRows * cellHeight};
            // The whole strip is first filled with the key colour. What the flag shapes leave
            // uncovered keeps that colour, and the mask is derived from it.
            SetBkColor(mem, kStripKey);
            ExtTextOutA(mem, 0, 0, ETO_OPAQUE, &all, nullptr, 0, nullptr);
            // The order of the rows is the one StripRow returns, so the two have to change
            // together. StripRow uses rows 0 to 3; the others are reached through
            // MarkerBar_DrawStripFlag.
            static const int kColours[kStripRows] = {130, 131, 155, 153, 149, 150};
            for (int row = 0; row < kStripRows; ++row) {
                const int shapes = row == 2 || row == 4 ? 2 : 0;  // 3 and 2, else 1 and 0
                for (int cell = 0; cell < kStripCells; ++cell) {
                    const RECT r = {cell * cellWidth, row * cellHeight, (cell + 1) * cellWidth, (row + 1) * cellHeight};
                    // Even cells get the higher shape of the pair and odd cells the lower one, so
                    // cells 2 and 3 repeat cells 0 and 1.
                    KwMarker_Create(mem, &r, shapes + (cell % 2 ? 0 : 1), KwGetUIColor(kColours[row]),
                                    static_cast<COLORREF>(-1), static_cast<COLORREF>(-1));
                }
            }
            // The bitmap leaves the memory DC before the mask is made, since GDI allows a bitmap
            // to be selected into only one DC at a time.
            SelectObject(mem, old);
            DeleteDC(mem);
            strip.mask = KwCreateBitmapMask(dc, strip.bitmap, kStripKey);
        }
        // An entry has both bitmaps or neither. BlitCell relies on this, as its callers test only
        // for the strip as a whole.
        if (!strip.mask && strip.bitmap) {
            DeleteObject(strip.bitmap);
            strip.bitmap = nullptr;
        }
    }
    // The reference is to the element inside the map, not to the local copy. Elements of an
    // unordered_map keep their address when others are added, so the returned pointer holds until
    // this pane's strip is rebuilt or freed.
    GlyphStrip& kept = g_strips[pane] = strip;
    return kept.bitmap ? &kept : nullptr;
}

// The strip's row of a bar's markers: markers, regions, commands, time markers.
int StripRow(int kind, bool region) {
    return kind == 3 ? 2 : kind == 2 ? 3 : region ? 1 : 0;
}

// A flag cell from the strip (cell 0 a start flag, 1 an end flag): the mask clears the glyph's
// pixels, the strip (black outside the glyph) fills them; the background around stays.
void BlitCell(HDC dc, const GlyphStrip& strip, int x, int top, int row, int cell) {
    HDC mem = CreateCompatibleDC(dc);
    if (!mem) return;
    const int sx = cell * strip.cellWidth, sy = row * strip.cellHeight;
    // When BitBlt copies a monochrome bitmap to a colour DC, 0 bits take the text colour and 1
    // bits the background colour. Black and white make the AND below either clear a pixel or leave
    // it alone. Both colours are put back at the end because the caller goes on drawing text with
    // this DC.
    const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    const COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(mem, strip.mask);
    BitBlt(dc, x, top, strip.cellWidth, strip.cellHeight, mem, sx, sy, SRCAND);
    SelectObject(mem, strip.bitmap);
    BitBlt(dc, x, top, strip.cellWidth, strip.cellHeight, mem, sx, sy, SRCPAINT);
    SelectObject(mem, old);
    DeleteDC(mem);
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBk);
}

void DrawFlag(HDC dc, const GlyphStrip* strip, int x, int top, int row, int cell, int number) {
    if (!strip) return;
    BlitCell(dc, *strip, x, top, row, cell);
    if (number <= 0) return;
    // There is room for one digit only: 7 shows as 7, while 10 and every higher number show as 0.
    // Numbers of 0 or less have returned above and leave the flag blank.
    const char digit = static_cast<char>(number >= 10 ? '0' : '0' + number);
    // The text colour stays white after this call, which is why MarkerBar_Draw sets its label
    // colour only after the last flag is drawn.
    SetTextColor(dc, RGB(255, 255, 255));
    RECT box = {x, top, x + strip->cellWidth, top + strip->cellHeight};
    DrawTextA(dc, &digit, 1, &box, DT_CENTER | DT_TOP | DT_SINGLELINE);
}

void DrawLoopStrip(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT& inner, int labelBottom) {
    const COLORREF colour = KwGetUIColor(TrackView_IsLoopOn(view) ? 151 : 16);
    const int x0 = TrackView_TimeToX(view, view->loopStart);
    const int x1 = TrackView_TimeToX(view, view->loopStart + view->loopLength);
    // The band is kept for MarkerBar_HitTest, which compares the mouse with these pixels and does
    // not compute them again. It therefore describes the loop as it was last painted.
    view->loopBand[0] = x0;
    view->loopBand[1] = x1;
    int top = inner.bottom - kStripHeight;
    // In a low bar the strip gives way to the labels and becomes thinner than kStripHeight.
    if (top < labelBottom) top = labelBottom;
    const int bottom = inner.bottom;
    SetBkColor(dc, colour);
    HBRUSH brush = CreateSolidBrush(KwGetUIColor(152));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    // Without the null pen Polygon would outline the triangles in the pen that happens to be
    // selected.
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // Each triangle has its upright side at the outer edge of the loop and runs out along the
    // bottom towards the inside. An empty width is skipped.
    auto triangle = [&](int left, int right, bool start) {
        if (right <= left) return;
        const POINT pts[3] = {{start ? left : right, top}, {start ? left : right, bottom}, {start ? right : left, bottom}};
        Polygon(dc, pts, 3);
    };
    if (view->loopLength != 0 && x0 <= x1) {
        const RECT fill = {x0, top, x1 + 1, bottom};
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &fill, nullptr, 0, nullptr);
        // The triangles are 8 pixels wide but stop at the middle, so they do not overlap in a
        // short loop. With x0 = 100 and x1 = 200 they cover 100 to 108 and 193 to 201; with x1 =
        // 110 the middle is 105 and they shrink to 100 to 105 and 105 to 111.
        const int m = (x0 + x1 + 1) / 2;
        triangle(x0, x0 + 8 < m ? x0 + 8 : m, true);
        triangle(x1 + 1 - 8 > m ? x1 + 1 - 8 : m, x1 + 1, false);
    } else {
        // A loop of no length is drawn as two handles back to back around x0, joined by a column
        // one pixel wide and a line along the top, so that there is still something to grab.
        triangle(x0, x0 + 8, true);
        triangle(x0 - 7, x0 + 1, false);
        const RECT column = {x0, top, x0 + 1, bottom};
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &column, nullptr, 0, nullptr);
        const RECT row = {x0 - 8, top, x0 + 9, top + 1};
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &row, nullptr, 0, nullptr);
    }
    SelectObject(dc, oldPen);
    // The brush has to be out of the DC before it is deleted, as GDI does not delete an object
    // that is still selected.
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    (void)pane;
}

// Rows of the hit test: markers from y1 up to y0, the loop strip from y0 down.
void HitRows(const TrackViewPane* pane, int kind, int* y0, int* y1) {
    const int t = pane->rect.top + 2, b = pane->rect.bottom - 2;
    const int h = b - t;
    *y1 = pane->rect.top - 1;
    // In a command bar the lowest third takes no marker hits. With rect.top = 100 and rect.bottom
    // = 130, t is 102, b is 128 and h is 26, so y0 becomes 128 - 8 = 120. A time marker bar uses
    // its full height.
    if (kind == 2)
        *y0 = b;
    else if (kind == 3)
        *y0 = b - h / 3;
    else
        *y0 = b - 8 < 2 * (t + b) / 3 ? b - 8 : 2 * (t + b) / 3;
}

}  // namespace

int MarkerBar_Kind(const TrackViewPane* pane) {
    const int index = PaneIndex(pane);
    return index == 11 ? 2 : index == 12 ? 3 : 0;
}

tKWLIST* MarkerBar_ListOf(TrackViewWnd* view, TrackViewPane* pane) {
    // A list attached to the pane takes precedence over the project's lists. Without one the
    // pane's kind picks the list, and without a project the result is null.
    if (auto* list = static_cast<tKWLIST*>(pane->data)) return list;
    tKWPROJECT* p = BarProject(view);
    if (!p) return nullptr;
    switch (MarkerBar_Kind(pane)) {
    case 2:
        return Project_GetTimeMarkers(p);
    case 3:
        return Project_GetCommandMarkers(p);
    default:
        return Project_GetMarkers(p);
    }
}

void MarkerBar_DrawStripFlag(TrackViewPane* pane, HDC dc, int x, int top, int cellWidth, int cellHeight, int row,
                             int cell) {
    // A row or cell outside the strip is refused, since the blit would read beyond the bitmap. The
    // flag is drawn with number 0, that is without a digit.
    if (!pane || !dc || row < 0 || row >= kStripRows || cell < 0 || cell >= kStripCells) return;
    DrawFlag(dc, MakeGlyphStrip(pane, dc, cellWidth, cellHeight), x, top, row, cell, 0);
}

int MarkerBar_CreateDestroy(TrackViewWnd*, TrackViewPane* pane, int destroy) {
    // Creation needs no work here: the glyph strip is made at the first paint. Destruction has to
    // give back both the pane's list and its bitmaps.
    if (destroy) {
        pane->paneWord = 0;
        MarkerBar_ReleasePaneList(pane);
        FreeGlyphStrip(pane);
    }
    return 1;
}

int MarkerBar_LayoutMarkerBar(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int f = FontHeight110();
    // Height 0 means the bar is not shown. It is set first so that each early return below leaves
    // the bar hidden without taking anything from the remaining rectangle.
    pane->height = 0;
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    const bool empty = !list || list->nItems == 0;
    if (MarkerBar_Kind(pane) == 2) {
        // The time marker bar: from the bottom, only while it has markers.
        if (empty || remaining->bottom - remaining->top < f + 4) return 0;
        TrackView_PlaceBar(pane, remaining, f + 4, true);
        return 0;
    }
    int h = f + 10;
    // The bar appears only if as much room as its own height, plus one pixel, is left below it.
    // With a font height of 13, h is 23 and at least 47 pixels are needed. The test uses the full
    // height even if the bar turns out lower below.
    if (remaining->bottom - remaining->top < 2 * h + 1) return 0;
    // Without markers the bar survives for its loop strip at full height, or for KWBAR_DOWNBEAT at
    // the lower height of one text line plus 4.
    if (empty && !(pane->paneFlags & KWBAR_LOOPSTRIP)) {
        if (!(pane->paneFlags & KWBAR_DOWNBEAT)) return 0;
        h = f + 4;
    }
    TrackView_PlaceBar(pane, remaining, h, false);
    return 0;
}

int MarkerBar_LayoutCommandBar(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining) {
    const int h = FontHeight110() + 4;
    pane->height = 0;
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    // A command bar shows only while it has commands and three times its height plus one pixel is
    // free. For a font height of 13 that is 3 * 17 + 1 = 52 pixels.
    if (!list || list->nItems == 0 || remaining->bottom - remaining->top < 3 * h + 1) return 0;
    TrackView_PlaceBar(pane, remaining, h, false);
    return 0;
}

void MarkerBar_Draw(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT r;
    MarkerBar_DrawBarFace(view, pane, dc, clip, &r);
    const int f = FontHeight110();
    const int labelTop = pane->rect.top + 1;
    const int kind = MarkerBar_Kind(pane);
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(110));
    SetBkMode(dc, TRANSPARENT);
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    const int cw = CellWidth();
    const int flagTop = r.top;
    const GlyphStrip* strip = MakeGlyphStrip(pane, dc, cw, r.bottom - r.top);
    if (list && view->visibleSpan > 0) {
        // First pass: positions, free widths and flags.
        for (LONG i = 0; i < list->nItems; ++i) {
            _kwtrelmarker* m = Marker_Get(list, i);
            const LONGLONG tick = TickOf(view, m, m->position);
            // The pixel values are written into the marker records here, then read by the second
            // pass and by MarkerBar_HitTest. A hit test thus works on the layout of the last
            // paint.
            MarkerX(m) = TrackView_TimeToX(view, tick);
            LONG free = r.right - MarkerX(m);
            if (i + 1 < list->nItems) {
                const _kwtrelmarker* n = Marker_Get(list, i + 1);
                const int nx = TrackView_TimeToX(view, TickOf(view, n, n->position));
                // A marker's room ends at the next one in the list or at the right edge. Markers
                // at x = 100 and 160 leave the first one 60 pixels; with cells of 9 its label gets
                // 60 - 9 - 2 = 49. This counts on a list sorted by position. During a drag the
                // list can be out of order for a while; the room then goes negative and the label
                // is left out.
                if (nx - MarkerX(m) < free) free = nx - MarkerX(m);
            }
            FreeWidth(m) = free;
            const bool region = (m->flags & KWMARKER_REGION) != 0;
            const int row = StripRow(kind, region);
            if (region) {
                const int ex = TrackView_TimeToX(view, TickOf(view, m, m->position + m->length));
                // The end flag sits to the left of the region's end, so that its right edge marks
                // the end. It is drawn before the start flag, which covers it in a very short
                // region.
                if (ex - cw < r.right && ex > r.left) DrawFlag(dc, strip, ex - cw, flagTop, row, 1, 0);
            }
            if (MarkerX(m) < r.right && MarkerX(m) + cw > r.left)
                DrawFlag(dc, strip, MarkerX(m), flagTop, row, 0, static_cast<int>(m->number));
        }
        // Second pass: the labels right of the flags.
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        for (LONG i = 0; i < list->nItems; ++i) {
            _kwtrelmarker* m = Marker_Get(list, i);
            const int x = MarkerX(m) + cw + 2;
            const int top = kind == 2 ? r.top + (r.bottom - r.top - f) / 2 : labelTop;
            // Cleared before the skip below, so that a label outside the bar does not leave the
            // width of an earlier paint to the hit test.
            LabelWidth(m) = 0;
            if (x >= r.right) continue;
            if (kind == 3 && m->comment) {
                // A command shows its type and parameter.
                char type[1024], param[1024];
                MarkerBar_ParseMarkerLabel(type, sizeof type, param, sizeof param, Marker_GetComment(m));
                char text[2100];
                // The buffer holds the longest result: two texts of up to 1023 characters, the two
                // separators and the terminator make 2049 bytes.
                std::snprintf(text, sizeof text, "%s: %s", type, param);
                DrawLabel(dc, x, top, f, FreeWidth(m) - cw - 2, text, &LabelWidth(m));
            } else {
                DrawLabel(dc, x, top, f, FreeWidth(m) - cw - 2, m->name, &LabelWidth(m));
            }
        }
    }
    if (pane->paneFlags & KWBAR_LOOPSTRIP) DrawLoopStrip(view, pane, dc, r, labelTop + f);
    SelectObject(dc, oldFont);
}

DWORD MarkerBar_HitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    const int t = pane->rect.top + 2, b = pane->rect.bottom - 2;
    if (y < t || y >= b) return 0;
    int y0, y1;
    HitRows(pane, MarkerBar_Kind(pane), &y0, &y1);
    // The result combines the pane's upper 16 flag bits with a hit code in the low byte, so
    // callers mask with 0xFF before comparing.
    const DWORD flags = pane->paneFlags & 0xFFFF0000u;
    // Together with the return value, paneWord reports the index of the marker hit. It is -1 when
    // the search finds none, and has to be read before the next hit test overwrites it.
    pane->paneWord = -1;
    if (y >= y0 && (pane->paneFlags & KWBAR_LOOPSTRIP)) {
        const int x0 = view->loopBand[0], x1 = view->loopBand[1];
        if (x >= x0 - 2 && x < x1 + 2) {
            // Each handle takes a third of the loop, at least 1 and at most 8 pixels. A band from
            // 100 to 112 gives w = 4: up to 104 is the start, from 108 the end, between them the
            // loop itself. A loop of no length gives w = 1, and its whole zone from x0 - 2 to x0 +
            // 1 counts as the start handle; LoopDragStep switches to the end handle when the mouse
            // goes right.
            int w = (x1 - x0) / 3;
            w = w < 1 ? 1 : w > 8 ? 8 : w;
            return flags | (x <= x0 + w ? KWBAR_HIT_LOOPSTART : x >= x1 - w ? KWBAR_HIT_LOOPEND : KWBAR_HIT_LOOP);
        }
        return flags;
    }
    if (y < y1 || y >= y0) return flags;
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    const int cw = CellWidth();
    const int f = FontHeight110();
    DWORD found = 0;
    for (LONG i = 0; list && i < list->nItems; ++i) {
        _kwtrelmarker* m = Marker_Get(list, i);
        const int mx = MarkerX(m);
        // When the next marker covers part of this flag, only the uncovered part counts. With
        // cells of 9 and a neighbour 5 pixels to the right, the first flag is hit on 5 pixels and
        // the rest belongs to the neighbour.
        const int cell = cw < FreeWidth(m) ? cw : FreeWidth(m);
        // The label zone is at least three font heights wide, so a marker with a short name or
        // none can still be hit beside its flag.
        const int labelEnd = mx + cw + (LabelWidth(m) > 3 * f ? LabelWidth(m) : 3 * f);
        if (m->flags & KWMARKER_REGION) {
            // The end is computed from the current view, as the paint keeps no x for it in the
            // record.
            const int ex = TrackView_TimeToX(view, TickOf(view, m, m->position + m->length));
            if (x >= mx && x < mx + cell) {
                pane->paneWord = i;
                return flags | KWBAR_HIT_REGIONSTART;
            }
            if (x >= ex - cw && x < ex) {
                pane->paneWord = i;
                return flags | KWBAR_HIT_REGIONEND;
            }
            if (FreeWidth(m) > cw && x >= mx + cw && x < labelEnd && y < b - 1) {
                pane->paneWord = i;
                // Labels and region bodies are only noted and the search goes on, while flags
                // return at once. A flag further down the list therefore wins over a label or body
                // it lies on, and of several labels or bodies the last one wins.
                found = KWBAR_HIT_REGIONLABEL;
            } else if (x >= mx && x < (mx + FreeWidth(m) < ex ? mx + FreeWidth(m) : ex)) {
                pane->paneWord = i;
                found = KWBAR_HIT_REGION;
            }
            continue;
        }
        if (x >= mx && x < mx + cell) {
            pane->paneWord = i;
            return flags | KWBAR_HIT_FLAG;
        }
        if (x >= mx + cw && x < labelEnd && x < mx + FreeWidth(m)) {
            pane->paneWord = i;
            found = KWBAR_HIT_LABEL;
        }
    }
    return flags | found;
}

int MarkerBar_GetCursor(TrackViewWnd*, TrackViewPane*, DWORD hit) {
    switch (hit & 0xFF) {
    case KWBAR_HIT_LOOPSTART:
    case KWBAR_HIT_LOOPEND:
        return 13;
    case KWBAR_HIT_FLAG:
    case KWBAR_HIT_REGIONSTART:
    case KWBAR_HIT_REGIONEND:
        return 4;
    default:
        return 0x7F00;
    }
}

void MarkerBar_BeginMarkerDrag(TrackViewWnd* view, TrackViewPane* pane, LONG index, int x, int, int endFlag) {
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return;
    // Starting from a fresh record drops whatever an earlier press left behind. Nothing in the
    // marker changes yet; the undo step is opened in MarkerBar_OnMouse once the mouse has really
    // moved.
    view->markerDrag = MarkerDrag{};
    view->markerDrag.pane = pane;
    view->markerDrag.list = list;
    view->markerDrag.index = index;
    view->markerDrag.hit = endFlag ? KWBAR_HIT_REGIONEND : (m->flags & KWMARKER_REGION) ? KWBAR_HIT_REGIONSTART : KWBAR_HIT_FLAG;
    view->markerDrag.lastX = x;
    view->markerDrag.pressTime = TrackView_XToTime(view, x);
    view->markerDrag.originStart = TickOf(view, m, m->position);
    view->markerDrag.originLength = m->length;
    // dragOffset is the tick of the edge being held, to which each step adds the distance moved.
    // The limits belong to the same edge: an end flag cannot go below the region's start.
    view->dragOffset = endFlag ? TickOf(view, m, m->position + m->length) : view->markerDrag.originStart;
    view->dragMin = endFlag ? view->markerDrag.originStart : 0;
    view->dragMax = TrackView_GetTimeExtentEnd(view) > view->hscrollPane.timeExtent ? TrackView_GetTimeExtentEnd(view)
                                                                                  : view->hscrollPane.timeExtent;
    view->pressX = x;
    // Kind 1 is a press that has not moved. WM_MOUSEMOVE raises it to 4 beyond the system's drag
    // distance; if the button comes up while it is still 1, the press counts as a click.
    view->dragKind = 1;
    if (view->hwnd) SetCapture(view->hwnd);
}

void MarkerBar_BeginLoopDrag(TrackViewWnd* view, TrackViewPane* pane, int x, int, DWORD hit) {
    view->markerDrag = MarkerDrag{};
    view->markerDrag.pane = pane;
    view->markerDrag.loop = true;
    view->markerDrag.hit = hit & 0xFF;
    view->markerDrag.lastX = x;
    view->markerDrag.pressTime = TrackView_XToTime(view, x);
    view->markerDrag.slaved = LoopSlaved(view);
    view->markerDrag.originStart = view->loopStart;
    view->markerDrag.originLength = view->loopLength;
    const LONGLONG extent = view->hscrollPane.timeExtent;
    switch (view->markerDrag.hit) {
    case KWBAR_HIT_LOOP:
        view->dragOffset = view->loopStart;
        view->dragMin = 0;
        // The loop moves as a whole, so its start has to stop one loop length before the extent to
        // keep the end inside.
        view->dragMax = extent - view->loopLength;
        break;
    case KWBAR_HIT_LOOPSTART:
        view->dragOffset = view->loopStart;
        view->dragMin = 0;
        view->dragMax = view->loopStart + view->loopLength;
        break;
    default:
        view->dragOffset = view->loopStart + view->loopLength;
        view->dragMin = view->loopStart;
        view->dragMax = extent;
        break;
    }
    view->pressX = x;
    view->dragKind = 1;
    if (view->hwnd) SetCapture(view->hwnd);
}

namespace {

LONGLONG Clamp(LONGLONG v, LONGLONG lo, LONGLONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

LONGLONG DragOffsetAt(TrackViewWnd* view, int x) {
    // Working with the distance from the press keeps the object from jumping to the mouse. A
    // marker at 960 pressed at 1000 and dragged to 1240 goes to 960 + 240 = 1200.
    return TrackView_XToTime(view, x) - view->markerDrag.pressTime;
}

void MarkerDragStep(TrackViewWnd* view, int x, bool noSnap, bool alt) {
    _kwtrelmarker* m = Marker_Get(view->markerDrag.list, view->markerDrag.index);
    if (!m) return;
    LONGLONG pos = Clamp(view->dragOffset + DragOffsetAt(view, x), view->dragMin, view->dragMax);
    // Snapping can land outside the allowed range, so the limits are applied a second time.
    if (!noSnap) pos = Clamp(Snap_SnapTimeForMarker(view, pos, (m->flags & KWMARKER_ABSTIME) ? 1 : 0), view->dragMin,
                             view->dragMax);
    tKWPROJECT* p = BarProject(view);
    ProjectWriteLock lock(p);
    // Each step starts from the values at the press, not from those of the previous step, so
    // rounding and snapping do not add up over a drag.
    const LONGLONG start = view->markerDrag.originStart;
    const LONGLONG end = start + view->markerDrag.originLength;
    switch (view->markerDrag.hit) {
    case KWBAR_HIT_REGIONSTART:
        // With Alt the region moves as a whole and the length stays untouched; without it only the
        // held edge moves.
        if (alt) {
            m->position = StoredOf(view, m, pos);
        } else {
            // The start stops at the end, so the length cannot go negative. For a region from 960
            // to 1920, a drag to 1200 leaves a length of 720 and a drag to 2400 leaves it at 1920
            // with length 0.
            const LONGLONG s = pos < end ? pos : end;
            m->position = StoredOf(view, m, s);
            m->length = end - s;
        }
        break;
    case KWBAR_HIT_REGIONEND:
        if (alt)
            m->position = StoredOf(view, m, pos - view->markerDrag.originLength);
        else
            m->length = pos - start;
        break;
    default:
        m->position = StoredOf(view, m, pos);
        break;
    }
    if (p) Undo_SetChanged(p);
    RepaintBars(view);
}

void LoopDragStep(TrackViewWnd* view, int x, bool noSnap) {
    LONGLONG pos = Clamp(view->dragOffset + DragOffsetAt(view, x), view->dragMin, view->dragMax);
    // A handle of a loop of no length passing the other end by more than half a grid unit
    // becomes the other handle.
    const LONGLONG half = static_cast<LONGLONG>(view->gridUnit / 2);
    if (view->markerDrag.originLength == 0 && view->markerDrag.hit == KWBAR_HIT_LOOPSTART) {
        // The test needs the unclamped position, because the limit of the start handle is the
        // loop's own end and pos could not pass it. With the loop at 960 and a grid unit of 240, a
        // raw position of 1100 exceeds 960 + 120, so the drag goes on as the end handle and gives
        // a length of 140 before snapping. At 1000 it stays the start handle, held at 960.
        const LONGLONG raw = view->dragOffset + DragOffsetAt(view, x);
        if (raw > view->markerDrag.originStart + half) {
            view->markerDrag.hit = KWBAR_HIT_LOOPEND;
            view->dragMin = view->markerDrag.originStart;
            view->dragMax = view->hscrollPane.timeExtent;
            pos = Clamp(raw, view->dragMin, view->dragMax);
        }
    } else if (view->markerDrag.originLength == 0 && view->markerDrag.hit == KWBAR_HIT_LOOPEND) {
        // The way back: originLength stays 0 for the whole drag, so the handle can change sides
        // more than once. The half unit on both sides of the start keeps it from flipping at every
        // pixel.
        const LONGLONG raw = view->dragOffset + DragOffsetAt(view, x);
        if (raw < view->markerDrag.originStart - half) {
            view->markerDrag.hit = KWBAR_HIT_LOOPSTART;
            view->dragMin = 0;
            view->dragMax = view->markerDrag.originStart;
            pos = Clamp(raw, view->dragMin, view->dragMax);
        }
    }
    if (!noSnap)
        pos = Clamp(Snap_SnapTimeToCursorOrLoop(view, pos, view->markerDrag.hit == KWBAR_HIT_LOOP ? 1 : 0), view->dragMin,
                    view->dragMax);
    LONGLONG start = view->loopStart, length = view->loopLength;
    const LONGLONG end = view->markerDrag.originStart + view->markerDrag.originLength;
    switch (view->markerDrag.hit) {
    case KWBAR_HIT_LOOP:
        start = pos;
        length = view->markerDrag.originLength;
        break;
    case KWBAR_HIT_LOOPSTART:
        start = pos;
        length = end - pos;
        break;
    default:
        start = view->markerDrag.originStart;
        length = pos - view->markerDrag.originStart;
        break;
    }
    // After snapping, many mouse steps give the same loop. Leaving here avoids needless updates
    // and repaints.
    if (start == view->loopStart && length == view->loopLength) return;
    // A loop tied to the selection moves by way of the selection, and its own fields are then set
    // to the same range so that both agree.
    if (view->markerDrag.slaved) {
        TrackView_SetSelection(view, start, length, view->markerDrag.firstStep ? 0x20 : 0x60);
        view->loopStart = start;
        view->loopLength = length;
    } else {
        TrackView_UpdateLoopRegion(view, start, length, 1);
    }
    view->markerDrag.firstStep = false;
    TrackView_Invalidate(view, 0x8011 | 0x4);
}

void DragTo(TrackViewWnd* view, int x, WPARAM keys) {
    const bool noSnap = (keys & MK_SHIFT) != 0;
    const bool alt = (GetKeyState(VK_MENU) & 0x8000) != 0;
    if (view->markerDrag.loop)
        LoopDragStep(view, x, noSnap);
    else
        MarkerDragStep(view, x, noSnap, alt);
    view->markerDrag.lastX = x;
    const RECT margins = {0, 0, 0, 0};
    TrackView_SetDragScrollZone(view, x, view->markerDrag.pane->rect.top, &view->markerDrag.pane->rect, &margins, 1);
}

}  // namespace

void MarkerBar_EndDrag(TrackViewWnd* view, TrackViewPane*, int cancelled) {
    tKWPROJECT* p = BarProject(view);
    if (view->markerDrag.loop) {
        // Loop drags have no undo step, so cancelling puts back the start and length noted at the
        // press.
        if (cancelled) TrackView_UpdateLoopRegion(view, view->markerDrag.originStart, view->markerDrag.originLength, 1);
        if (view->markerDrag.slaved && !cancelled) {
            if (view->markerDrag.hit == KWBAR_HIT_LOOPEND)
                TrackView_SetSelectionReversed(view, view->loopStart, view->loopLength);
            else
                TrackView_SetSelectionRange(view, view->loopStart, view->loopLength);
        } else if (view->owner && view->owner->onLoopChanged) {
            view->owner->onLoopChanged(view, 0);
        }
    } else if (view->markerDrag.undoOpen) {
        if (!cancelled) {
            // Sorting waits until the drag is over, because markerDrag.index has to keep pointing
            // at the same record while it runs. It comes before Undo_End so that the new order
            // belongs to the same undo step.
            MarkerBar_SortList(view->markerDrag.list);
        }
        Undo_End(p, cancelled ? TRUE : FALSE);
        if (p) Project_SetChanged(p, 0x80);
        MarkerBar_RebuildMarkerTimes(view);
    }
    // The drag record is cleared only now, since the code above still takes its list, origin and
    // flags from it.
    view->markerDrag = MarkerDrag{};
    view->dragKind = 0;
    UiDirty_Or(0x10);
    TrackView_Invalidate(view, 0x7FFF);
}

LRESULT MarkerBar_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The coordinates are signed: with the mouse captured they go negative to the left of or above
    // the window, and without the cast to short they would turn into large positive values.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    auto release = [&] {
        TrackView_EndMouseFilter(view);
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        TrackView_Invalidate(view, 1023);
    };
    // A bar that is also a ruler: its time selection drag, once begun, has the mouse.
    const bool rulerDrag = view->dragKind == KWDRAG_TIMESELPENDING || view->dragKind == KWDRAG_TIMESEL ||
                           view->dragKind == KWDRAG_CAPTURED;
    if ((pane->paneFlags & KWBAR_RULER) && rulerDrag && msg != WM_RBUTTONDOWN && msg != WM_RBUTTONUP &&
        msg != WM_CONTEXTMENU)
        return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
    switch (msg) {
    case WM_LBUTTONDOWN: {
        const DWORD hit = MarkerBar_HitTest(view, pane, x, y);
        const LONG index = static_cast<LONG>(pane->paneWord);
        view->pressX = x;
        view->pressY = y;
        view->hitCode = hit | pane->indexWord;
        switch (hit & 0xFF) {
        case KWBAR_HIT_FLAG:
        case KWBAR_HIT_REGIONSTART:
            MarkerBar_BeginMarkerDrag(view, pane, index, x, y, 0);
            break;
        case KWBAR_HIT_REGIONEND:
            MarkerBar_BeginMarkerDrag(view, pane, index, x, y, 1);
            break;
        case KWBAR_HIT_LOOP:
        case KWBAR_HIT_LOOPSTART:
        case KWBAR_HIT_LOOPEND:
            MarkerBar_BeginLoopDrag(view, pane, x, y, hit);
            break;
        default:
            // A press on no object of the bar starts a time selection if the bar is also a ruler.
            // Otherwise it is recorded with index -1: it cannot become a drag, but still ends as a
            // click that places the cursor.
            if (pane->paneFlags & KWBAR_RULER) return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
            view->markerDrag = MarkerDrag{};
            view->markerDrag.pane = pane;
            view->markerDrag.index = -1;
            view->dragKind = 1;
            if (view->hwnd) SetCapture(view->hwnd);
            break;
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!view->markerDrag.pane || view->dragKind == 0) return 0;
        if (view->dragKind == 1) {
            if (view->markerDrag.index < 0 && !view->markerDrag.loop) return 0;
            // Both distances have to stay within the system's limits for the press to remain a
            // click.
            if (std::abs(x - view->pressX) <= GetSystemMetrics(SM_CXDRAG) &&
                std::abs(y - view->pressY) <= GetSystemMetrics(SM_CYDRAG))
                return 0;
            view->dragKind = 4;
            view->snapWidthTime = TrackView_PixelsToTime(view, TrackView_GetSettings()->snapWidthPixels);
            if (!view->markerDrag.loop) {
                // One undo step for the whole drag, rolled back when it is cancelled.
                tKWPROJECT* p = BarProject(view);
                const _kwtrelmarker* m = Marker_Get(view->markerDrag.list, view->markerDrag.index);
                const MarkerBarUndoWords words = MarkerBar_UndoWords(MarkerBar_Kind(pane), m && (m->flags & KWMARKER_REGION));
                if (p) {
                    // The list is saved before the first step changes it. undoOpen is set only
                    // here, so MarkerBar_EndDrag closes a step only if one was opened; a click
                    // opens none.
                    Undo_Begin(p, words.move, nullptr);
                    Undo_SaveMarkers(p, nullptr, words.listKind);
                    view->markerDrag.undoOpen = true;
                }
            }
        }
        if (x != view->markerDrag.lastX) DragTo(view, x, wParam);
        return 0;
    case kRepeatDragStep:
        if (view->markerDrag.pane && view->dragKind == 4) DragTo(view, view->markerDrag.lastX, 0);
        return 0;
    case WM_LBUTTONUP:
        // The button-up that follows a double click arrives here with no press recorded, because
        // the first click has already cleared it.
        if (!view->markerDrag.pane) return 0;
        if (view->dragKind == 1) {
            // A click: the cursor to the marker, the region's end or the snapped point.
            const _kwtrelmarker* m = Marker_Get(view->markerDrag.list, view->markerDrag.index);
            DWORD flags = KWSEL_SEEK | ((wParam & MK_CONTROL) ? KWSEL_MOVELOOP : 0) | ((wParam & MK_SHIFT) ? KWSEL_KEEPEND : 0);
            LONGLONG to;
            if (m && !view->markerDrag.loop)
                to = TickOf(view, m, view->markerDrag.hit == KWBAR_HIT_REGIONEND ? m->position + m->length : m->position);
            else
                to = TrackView_SnapPosToGrid(view, TrackView_XToPos(view, x));
            TrackView_SetCursorSnapped(view, to, flags);
            view->markerDrag = MarkerDrag{};
            view->dragKind = 0;
        } else if (view->dragKind == 4) {
            // One more step at the release point, with the keys held at that moment, so that the
            // result does not depend on the last mouse move having arrived.
            DragTo(view, x, wParam);
            MarkerBar_EndDrag(view, pane, 0);
        }
        release();
        return 0;
    case WM_CANCELMODE:
        // Only a drag under way has something to roll back. A press that has not moved is simply
        // forgotten.
        if (view->markerDrag.pane && view->dragKind == 4) MarkerBar_EndDrag(view, pane, 1);
        view->markerDrag = MarkerDrag{};
        view->dragKind = 0;
        release();
        return 0;
    case WM_LBUTTONDBLCLK: {
        const DWORD hit = MarkerBar_HitTest(view, pane, x, y) & 0xFF;
        // On a bar that is also a ruler, a double click beside all objects belongs to the ruler.
        if (hit == 0 && (pane->paneFlags & KWBAR_RULER)) return Ruler_SelectDragMouse(view, pane, msg, wParam, lParam);
        _kwtrelmarker* m = Marker_Get(MarkerBar_ListOf(view, pane), static_cast<LONG>(pane->paneWord));
        const bool commands = MarkerBar_Kind(pane) == 3;
        if (m && (hit == KWBAR_HIT_FLAG || hit == KWBAR_HIT_LABEL || hit == KWBAR_HIT_REGIONLABEL)) {
            MarkerBar_OnCommand(view, pane, commands ? 42880 : 41306, nullptr, m);
        } else if (m && commands && (hit == KWBAR_HIT_REGIONSTART)) {
            MarkerBar_OnCommand(view, pane, 42880, nullptr, m);
        } else if (m && (hit == KWBAR_HIT_REGION || hit == KWBAR_HIT_REGIONEND)) {
            // A double click on a region's body or end selects its range with the reversed call,
            // one on its start flag with the plain call. In a command bar the start flag has been
            // taken by the branch above.
            TrackView_SetSelectionReversed(view, TickOf(view, m, m->position), m->length);
        } else if (m && hit == KWBAR_HIT_REGIONSTART) {
            TrackView_SetSelectionRange(view, TickOf(view, m, m->position), m->length);
        } else if (hit == KWBAR_HIT_LOOPSTART) {
            TrackView_SetCursorSnapped(view, view->loopStart, KWSEL_SEEK);
        } else if (hit == KWBAR_HIT_LOOPEND) {
            TrackView_SetCursorSnapped(view, view->loopStart + view->loopLength, KWSEL_SEEK);
        } else if (hit == KWBAR_HIT_LOOP) {
            LONGLONG s = 0, n = 0;
            TrackView_GetSelection(view, &s, &n);
            // Stricter than LoopSlaved: in mode 1 the selection has to match the loop exactly, not
            // merely exist.
            const bool slaved = view->loopFollowsSelection == 2 ||
                                (view->loopFollowsSelection == 1 && n != 0 && s == view->loopStart && n == view->loopLength);
            if (slaved || !TrackView_IsTimeRangeTool(TrackView_GetEditTool(view)))
                MarkerBar_OnCommand(view, pane, MarkerBar_DefaultLoopCommand(view), nullptr, nullptr);
            else
                TrackView_SetSelectionReversed(view, view->loopStart, view->loopLength);
        }
        return 0;
    }
    case WM_RBUTTONDOWN:
        // With the mouse captured, the button-up that opens the menu arrives even if the pointer
        // has left the window.
        if (view->hwnd) SetCapture(view->hwnd);
        return 0;
    case WM_RBUTTONUP:
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        TrackView_PaneContextMenu(view, x, y, pane->indexWord, 1);
        return 0;
    case WM_CONTEXTMENU:
        MarkerBar_ContextMenu(view, pane, lParam, 0);
        return 0;
    default:
        return view->hwnd ? DefWindowProcA(view->hwnd, msg, wParam, lParam) : 0;
    }
}

// Differs from the marker bar only in the last argument passed to the context menu; all other
// messages take the same path.
LRESULT ChopperBar_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CONTEXTMENU) {
        MarkerBar_ContextMenu(view, pane, lParam, 1);
        return 0;
    }
    return MarkerBar_OnMouse(view, pane, msg, wParam, lParam);
}

UINT MarkerBar_DefaultLoopCommand(TrackViewWnd* view) {
    tKWPROJECT* p = BarProject(view);
    const LONGLONG length = p ? p->lengthTicks : 0;
    // If the view starts at 0 and shows the whole project, the answer does not depend on the loop.
    // Otherwise it depends on whether the loop covers the project exactly: for a length of 7680, a
    // loop from 0 to 7680 gives 41302 and any other loop 41301.
    if (view->scrollStart == 0 && view->visibleSpan >= length) return 41302;
    return view->loopStart != 0 || view->loopLength != length ? 41301 : 41302;
}

namespace {

// The three tables differ in their help function, and the command bar also in its layout. The
// shared functions tell the bars apart by the pane's index, not by the table.
const TrackViewPaneOps kMarkerBar = {MarkerBar_CreateDestroy, MarkerBar_LayoutMarkerBar, MarkerBar_HitTest,
                                     MarkerBar_OnMouse,       MarkerBar_Draw,            MarkerBar_GetCursor,
                                     nullptr,                 nullptr,                   MarkerBar_HelpMarkers};
const TrackViewPaneOps kTimeMarkerBar = {MarkerBar_CreateDestroy, MarkerBar_LayoutMarkerBar, MarkerBar_HitTest,
                                         MarkerBar_OnMouse,       MarkerBar_Draw,            MarkerBar_GetCursor,
                                         nullptr,                 nullptr,                   MarkerBar_HelpTimeMarkers};
const TrackViewPaneOps kCommandBar = {MarkerBar_CreateDestroy, MarkerBar_LayoutCommandBar, MarkerBar_HitTest,
                                      MarkerBar_OnMouse,       MarkerBar_Draw,             MarkerBar_GetCursor,
                                      nullptr,                 nullptr,                    MarkerBar_HelpCommands};

}  // namespace

void MarkerBar_InstallMainViewBars(TrackViewWnd* view) {
    view->panes[KWTV_PANE_MARKERBAR]->ops = &kMarkerBar;
    view->panes[KWTV_PANE_MARKERBAR]->paneFlags |= KWBAR_LOOPSTRIP;
    // Indices 11 and 12 have to agree with MarkerBar_Kind, which derives the bar's list and look
    // from them.
    view->panes[11]->ops = &kTimeMarkerBar;
    view->panes[12]->ops = &kCommandBar;
}

LONGLONG TrackView_XToPos(TrackViewWnd* view, int x) {
    return TrackView_XToTime(view, x);
}

// Moves to the nearest grid line only if it lies within the snap width at the current zoom. For
// position 1000 with the grid line at 960 the distance is 40: a reach of 50 gives 960, a reach of
// 30 leaves 1000.
LONGLONG TrackView_SnapPosToGrid(TrackViewWnd* view, LONGLONG position) {
    const LONGLONG g = TrackView_RoundTimeToGridUnit(view, position, 0);
    const LONGLONG d = g > position ? g - position : position - g;
    const LONGLONG reach = TrackView_PixelsToTime(view, TrackView_GetSettings()->snapWidthPixels);
    return d <= reach ? g : position;
}

// Unlike TrackView_SnapPosToGrid this has no limit on the distance; the rounded position is
// returned however far away it is.
LONGLONG TrackView_CeilPosToGrid(TrackViewWnd* view, LONGLONG position) {
    return TrackView_RoundTimeToGridUnit(view, position, 1);
}
