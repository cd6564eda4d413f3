// The rulers' menus (the format menu and the level ruler's unit menu, built here: the language
// module carries no resource for them), setting the time at the cursor, time selection by
// dragging in a ruler-like bar, the loop editor views' ruler and the level ruler of waveform
// views. UI thread.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tvlanedraw.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/menu.h"

namespace {

// Builds and runs the ruler popup menus, turns mouse messages into time selections, and paints the
// loop editor ruler and the level ruler. A chosen format goes through Ruler_OnFormatCommand into
// the view's posFormat, and ShareFormat then copies it to the program and the project. Drags are a
// small state machine in view->dragKind: a press is pending, enough sideways movement makes it a
// selection, and release or cancel returns it to 0. The last and pressed mouse positions in the
// view link the messages of one drag. The two ops tables at the end connect these handlers to the
// panes that use them.
tKWPROJECT* ExtraProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// The id carries the format number, id - 40550, so 40565 stands for format 15. Ids 40563 and 40564
// have no entry, so an item's place in this list must not be used as its format. A doubled
// ampersand shows as one; a single one marks the access key.
constexpr BarMenuItem kFormatItems[] = {
    {40550, "&Samples"},
    {40551, "&Time"},
    {40552, "S&econds"},
    {40553, "Time && &Frames"},
    {40554, "&Absolute Frames"},
    {40555, "&Measures && Beats"},
    {40556, "SMPTE &Non-Drop (29.97 fps, Video)"},
    {40557, "SMPTE &30 (30 fps, Audio)"},
    {40558, "SMPTE &Drop (29.97 fps, Video)"},
    {40559, "SMPTE &EBU (25 fps, Video)"},
    {40560, "SMPTE Film Sync (2&4 fps)"},
    {40561, "Nan&otime"},
    {40562, "M&icroseconds"},
    {40565, "16mm Feet && Frames"},
    {40566, "35mm Feet && Frames"},
};

constexpr BarMenuItem kLevelItems[] = {{41320, "&Percent"}, {41321, "&Decibels"}};

// The owner window is read as the first field behind ownerInfo, with the root window as fallback.
// SendMessageA returns only after the frame has handled the command, so callers can go on with its
// effects in place.
void TellFrame(TrackViewWnd* view, UINT command) {
    HWND frame = view->ownerInfo ? *static_cast<HWND*>(view->ownerInfo) : nullptr;
    if (!frame && view->hwnd) frame = GetAncestor(view->hwnd, GA_ROOT);
    if (frame) SendMessageA(frame, WM_COMMAND, command, 0);
}

// The format as the program shares it: from views other than the main view without their offset.
void ShareFormat(TrackViewWnd* view) {
    AppPosFormat shared = view->posFormat;
    // The program's present offset is read into the copy before the next line overwrites the whole
    // record, so a format picked in another view leaves that offset as it was.
    if (!TrackView_IsMainView(view)) Ruler_SetTimeOffset(&shared, Ruler_TimeOffset(&TrackView_CurrentPosFormat()));
    TrackView_CurrentPosFormat() = shared;
    UiDirty_Or(0x4);
    if (tKWPROJECT* p = ExtraProject(view)) Project_SetPosFormat(p, &view->posFormat);
}

int CharWidth(int font) {
    return TrackView_UIFontMetrics(font).tmAveCharWidth;
}

// The time a view position stands for: ticks of the main view through the tempo map.
LONGLONG PositionTime(TrackViewWnd* view, LONGLONG position) {
    // With a media time base the position is already a time, and without a project there is no
    // tempo map to convert through. Both cases return the position unchanged.
    tKWPROJECT* p = ExtraProject(view);
    if (view->mediaTimeBase || !p) return position;
    return TempoMap_TickToTime(&p->tempoMap, position);
}

}  // namespace

// Words 8 and 10 of the record: word 9 carries what older project files give it.
LONGLONG Ruler_TimeOffset(const AppPosFormat* format) {
    // The high word is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Two words of 0xFFFFFFFF read back as -1, so negative offsets survive the split.
    return static_cast<LONGLONG>(static_cast<ULONGLONG>(format->reserved[0]) |
                                 (static_cast<ULONGLONG>(format->reserved[2]) << 32));
}

void Ruler_SetTimeOffset(AppPosFormat* format, LONGLONG offset) {
    format->reserved[0] = static_cast<DWORD>(static_cast<ULONGLONG>(offset) & 0xFFFFFFFFu);
    format->reserved[2] = static_cast<DWORD>(static_cast<ULONGLONG>(offset) >> 32);
}

// --- Format menu ---

void Ruler_CheckFormatMenu(TrackViewWnd* view, HMENU menu) {
    // Relies on the menu ids running in step with the format numbers: format 3 checks 40553 and
    // clears the rest of the range.
    CheckMenuRadioItem(menu, 40550, 40566, 40550 + view->posFormat.format, MF_BYCOMMAND);
}

HMENU Ruler_BuildFormatMenu(TrackViewWnd* view) {
    HMENU menu = TrackView_BuildBarMenu(kFormatItems, static_cast<int>(sizeof kFormatItems / sizeof kFormatItems[0]));
    if (!menu) return nullptr;
    Ruler_CheckFormatMenu(view, menu);
    // Only the main view gets this item, since Ruler_SetTimeAtCursor applies a typed time only
    // there.
    if (TrackView_IsMainView(view)) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 42859, "Set Time at &Cursor");
    }
    return menu;
}

UINT Ruler_FormatMenu(TrackViewWnd* view, HWND, const POINT* screenPoint) {
    const UINT chosen = TrackView_TrackBarMenu(view, Ruler_BuildFormatMenu(view), screenPoint);
    // The pane matters only to command 42859; the format commands ignore it.
    if (chosen) Ruler_OnFormatCommand(view, view->panes[KWTV_PANE_TIMERULER], chosen);
    return chosen;
}

// Returns 0 for an id outside the range and leaves the view untouched. The new format must be
// stored before ShareFormat runs, since that copies view->posFormat.
int Ruler_SetFormat(TrackViewWnd* view, int, UINT command) {
    if (command < 40550 || command > 40567) return 0;
    view->posFormat.format = command - 40550;
    TrackView_Invalidate(view, 0x7FFF);
    ShareFormat(view);
    return 1;
}

int Ruler_OnFormatCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command) {
    if (command == 42859) {
        // When the real time ruler preference is off, the frame handles 50748 before the editor is
        // placed, because the editor takes its position from the pane's rectangle.
        if (!Prefs_Get()->realTimeRuler) TellFrame(view, 50748);
        Ruler_SetTimeAtCursor(view, pane);
        return 1;
    }
    return Ruler_SetFormat(view, 0, command);
}

// Opens an editor holding the cursor's time and, in the main view, turns a changed entry into a
// new time offset. The cursor itself does not move; only the reading of times changes.
void Ruler_SetTimeAtCursor(TrackViewWnd* view, TrackViewPane* pane) {
    // In the main view the editor belongs on the time ruler, whichever pane the command came from.
    if (TrackView_IsMainView(view)) pane = view->panes[KWTV_PANE_TIMERULER];
    if (!pane) return;
    // Scrolling and the pending paint come first, so that the x computed below is the cursor's
    // place after the scroll and the box opens over an up-to-date window.
    TrackView_ScrollToCursor(view, 15);
    if (view->hwnd) UpdateWindow(view->hwnd);
    const LONGLONG cursorTime = PositionTime(view, view->cursor);
    char text[64] = "";
    RulerText_Time(text, &view->posFormat, cursorTime, 0);
    char typed[64];
    std::memcpy(typed, text, sizeof typed);
    const int f = TrackView_UIFontMetrics(110).tmHeight;
    const int width = 16 * CharWidth(100);
    int x = TrackView_TimeToX(view, view->cursor);
    // Near the right edge the box slides left, so that it ends 2 pixels inside the pane instead of
    // being cut off.
    if (x + width > pane->rect.right - 2) x = pane->rect.right - 2 - width;
    const RECT box = {x, pane->rect.top, x + width, pane->rect.top + f + 3};
    // The untouched copy in text shows whether anything was changed. An unchanged entry must not
    // be parsed back, since the text may be coarser than the real time and would shift the offset
    // slightly.
    if (TrackView_EditTextInPlace(view, 42859, &box, 100, typed, 41) == 0 && std::strcmp(typed, text) != 0 &&
        TrackView_IsMainView(view)) {
        LONGLONG parsed = 0;
        if (RulerText_Parse(typed, &view->posFormat, &parsed)) {
            // Times are shown less the offset, so this difference makes the cursor read what was
            // typed. With the cursor at 50000000 and 20000000 typed, the offset becomes 30000000,
            // and 50000000 - 30000000 shows as 20000000.
            Ruler_SetTimeOffset(&view->posFormat, cursorTime - parsed);
            TrackView_InvalidatePane(view, view->panes[KWTV_PANE_TIMERULER]);
            ShareFormat(view);
        }
    }
    TrackView_Invalidate(view, 0x7FFF);
}

void Ruler_FormatContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM screenPoint) {
    // The signed casts keep negative screen coordinates, which occur on monitors left of or above
    // the primary one.
    const POINT at = {static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
    const UINT chosen = TrackView_TrackBarMenu(view, Ruler_BuildFormatMenu(view), &at);
    if (chosen) Ruler_OnFormatCommand(view, pane, chosen);
}

// --- Time selection by dragging ---

void Ruler_BeginSelectDrag(TrackViewWnd* view, WPARAM keys, int x, int y, DWORD hitCode) {
    const bool dbl = (view->stateFlags & KWTV_DBLCLICK) != 0;
    // The limits are wide open for a time selection, yet small enough that their difference, 2 to
    // the power 62, still fits a LONGLONG.
    view->dragMin = -(1LL << 61);
    view->dragMax = 1LL << 61;
    view->dragKind = KWDRAG_TIMESEL;
    if (!dbl) SetCursor(KwGetUICursor(13));
    TrackView_RulerSelectDrag(view, dbl ? 1 : 0, (keys & MK_SHIFT) ? 1 : 0, x, y, hitCode);
    // Ruler_TrackSelectDrag compares against this position, so the first move to another x already
    // extends the selection.
    view->lastMouseX = x;
    view->lastMouseY = y;
}

void Ruler_TrackSelectDrag(TrackViewWnd* view, TrackViewPane* pane, WPARAM, int x, int y) {
    // Only horizontal movement changes a time selection, so purely vertical moves are dropped
    // before any work is done.
    if (x == view->lastMouseX) return;
    view->lastMouseX = x;
    view->lastMouseY = y;
    TrackView_ExtendSelectionToPoint(view, x, y, 0);
    const RECT margins = {0, 0, 0, 0};
    TrackView_SetDragScrollZone(view, x, y, &pane->rect, &margins, 9);
}

// Finishes a selection drag. A completed one takes the release point and reports the change
// through the owner's callback, where there is one; a cancelled one clears the selection and
// reports nothing. The drag state and the mouse filter are ended in either case.
void Ruler_EndSelectDrag(TrackViewWnd* view, TrackViewPane*, int x, int y, int cancelled) {
    if (view->dragKind == KWDRAG_TIMESEL) {
        if (cancelled) {
            TrackView_ClearSelection(view);
        } else {
            TrackView_RulerExtendSelection(view, x, y);
            if (view->owner && view->owner->onLoopChanged) view->owner->onLoopChanged(view, 0);
            UiDirty_Or(0x10);
        }
    }
    view->dragKind = 0;
    TrackView_EndMouseFilter(view);
}

// Handles a drag from press to release. Capture is taken on the press, so moves and the release
// still arrive when the mouse is outside the window.
LRESULT Ruler_SelectDragMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM point) {
    const int x = static_cast<short>(LOWORD(point));
    const int y = static_cast<short>(HIWORD(point));
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        TvEdit_CountClicks(view, msg, x, y);
        view->pressX = x;
        view->pressY = y;
        if (view->hwnd) SetCapture(view->hwnd);
        const bool dbl = msg == WM_LBUTTONDBLCLK;
        if ((view->stateFlags & KWTV_TRIPLECLICK) || (dbl && (keys & MK_CONTROL))) {
            // A third click, or Ctrl with a double click: the whole project.
            tKWPROJECT* p = ExtraProject(view);
            // The selection uses the view's own units: project ticks in tick-based views, the
            // view's time extent where positions are media times or there is no project.
            const LONGLONG length = p && !view->mediaTimeBase ? p->lengthTicks : view->hscrollPane.timeExtent;
            TrackView_SetSelectionRange(view, 0, length);
            // This state matches neither drag state tested below, so later moves and the release
            // leave the full selection alone.
            view->dragKind = KWDRAG_CAPTURED;
            return 0;
        }
        if (dbl) {
            Ruler_BeginSelectDrag(view, keys, x, y, pane->indexWord);
            return 0;
        }
        view->dragKind = KWDRAG_TIMESELPENDING;
        return 0;
    }
    case WM_MOUSEMOVE:
        if (view->dragKind == KWDRAG_TIMESELPENDING) {
            // With a system drag width of 4 and a press at x 100, a move to 104 is still a click
            // and 105 starts the drag.
            if (std::abs(x - view->pressX) <= GetSystemMetrics(SM_CXDRAG)) return 0;
            // The drag begins at the press point, not where the threshold was passed, so the
            // pixels in between are not lost. The state is now KWDRAG_TIMESEL, so the same message
            // goes on to extend the selection to x.
            Ruler_BeginSelectDrag(view, keys, view->pressX, view->pressY, pane->indexWord);
        }
        if (view->dragKind == KWDRAG_TIMESEL) Ruler_TrackSelectDrag(view, pane, keys, x, y);
        return 0;
    case KWTV_MSG_AUTOSCROLL:
        if (view->dragKind == KWDRAG_TIMESEL) {
            const RECT& area = view->trackArea.pane.rect;
            // While scrolling, the selection end is held to the visible track area: with edges 50
            // and 800, a mouse at 900 counts as 799.
            const int cx = view->lastMouseX < area.left ? area.left : view->lastMouseX >= area.right ? area.right - 1
                                                                                                   : view->lastMouseX;
            TrackView_ExtendSelectionToPoint(view, cx, view->lastMouseY, 0);
        }
        return 0;
    case WM_LBUTTONUP:
        if (view->dragKind == KWDRAG_TIMESELPENDING) {
            // The button came up without a drag, so this is a plain click: the snapped time
            // becomes an empty selection. Shift and Ctrl add their flags independently and can
            // combine.
            const LONGLONG t = Snap_SnapCursorTime(view, nullptr, TrackView_XToTime(view, x));
            TrackView_SetSelection(view, t, 0,
                                   KWSEL_SEEK | ((keys & MK_SHIFT) ? KWSEL_KEEPEND : 0) |
                                       ((keys & MK_CONTROL) ? KWSEL_MOVELOOP : 0));
            view->dragKind = 0;
        } else if (view->dragKind == KWDRAG_TIMESEL) {
            Ruler_EndSelectDrag(view, pane, x, y, 0);
        }
        // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED
        // at once and its handler should find no drag in progress.
        view->dragKind = 0;
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        TrackView_Invalidate(view, 0x7FFF);
        return 0;
    case WM_CANCELMODE:
        // Only a drag that has begun selecting clears the selection; a pending press is simply
        // dropped.
        if (view->dragKind == KWDRAG_TIMESEL) Ruler_EndSelectDrag(view, pane, x, y, 1);
        view->dragKind = 0;
        if (view->hwnd && GetCapture() == view->hwnd) ReleaseCapture();
        TrackView_Invalidate(view, 0x7FFF);
        return 0;
    default:
        return 0;
    }
}

// --- The loop editor views' ruler ---

int Ruler_LabelMediaBeats(TrackViewWnd* view, char* out, double position, DWORD flags) {
    // A tempo of zero or less falls back to 120. At that tempo a position 5000000 past the grid
    // origin gives 5000000 * 120 * 0.00004096 = 24576 ticks. Rounding to the nearest tick keeps a
    // product just below a whole number from showing the tick before.
    const double bpm = view->posFormat.tempo > 0 ? view->posFormat.tempo : 120.0;
    const double ticks = (position - static_cast<double>(view->gridOrigin)) * bpm * 0.00004096;
    return RulerText_Ticks(out, &view->posFormat, static_cast<LONGLONG>(std::llround(ticks)), flags & 1);
}

void Ruler_DrawViewRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip) {
    RECT r = pane->rect;
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    // An opaque text call with no text fills the rectangle with the background colour, without
    // needing a brush.
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    // BF_ADJUST shrinks r to the inside of the edge, so the ticks and the final frame use the
    // inner area.
    DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    if (view->visibleSpan > 0 && view->spanPixels > 0) {
        RECT box = clip ? *clip : r;
        IntersectRect(&box, &box, &r);
        const LONGLONG extent = view->hscrollPane.timeExtent > 0 ? view->hscrollPane.timeExtent : view->visibleSpan;
        const bool beats = (pane->paneFlags & KWRULER_MEASURES) != 0;
        // The whole extent is passed as a single section starting at 0, with the grid origin as
        // the point from which measures are counted.
        const RulerSection whole{0, extent, view->gridOrigin, 0};
        int bound = -0x8000;
        int drawn = 0;
        Ruler_DrawTicks(view, &r, whole, extent, pane->paneFlags, dc, &box, beats ? Ruler_LabelMediaBeats : Ruler_LabelTime,
                        &view->posFormat, beats ? 1 : 0, &drawn, 1, &bound);
    }
    MarkerBar_DrawTimeLines(view, pane, dc, clip);
    // A face-coloured inner frame keeps the lines off the edge.
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    // The system owns this brush, so it must not be deleted here.
    FrameRect(dc, &r, face);
}

// --- Level ruler ---

int Ruler_LayoutLevelRuler(TrackViewWnd*, TrackViewPane* pane, RECT* remaining) {
    // Takes a strip from the left of the remaining area only if at least 80 pixels are left beside
    // it. With an average character width of 6 the strip is 33 pixels and needs 113 in total;
    // below that the pane gets zero width and height and the remaining area is not reduced.
    const int cw = CharWidth(100);
    const int width = 4 * cw + 9;
    pane->height = 0;
    pane->width = 0;
    if (remaining->right - remaining->left < 4 * cw + 89) return 0;
    pane->rect = *remaining;
    pane->rect.right = remaining->left + width;
    pane->width = width;
    pane->height = remaining->bottom - remaining->top;
    remaining->left += width;
    return 0;
}

// Finds the first count whose divisions are taller than three font heights and returns the next
// finer one. With 100 pixels, full scale 0x8000 and a font height of 13 the limit is 39: 2
// divisions of 50 pixels pass it, so the result is 4, at 25 pixels each. If even one division
// stays within the limit, the result is 1.
int Ruler_LevelDivisions(int halfBandPixels, LONG fullScale, int fontHeight) {
    static const int kEntries[] = {100, 50, 25, 20, 10, 5, 4, 2, 1};
    const double p = static_cast<double>(halfBandPixels) * 0x8000 / (fullScale > 0 ? fullScale : 0x8000);
    for (int i = 0; i < 9; ++i)
        if (p / kEntries[i] > 3.0 * fontHeight) return i == 0 ? kEntries[0] : kEntries[i - 1];
    return 1;
}

int Ruler_LevelLabel(char* out, int size, int percent, int decibels) {
    if (!decibels) return std::snprintf(out, static_cast<size_t>(size), "%d", percent);
    // Zero has no finite decibel value and would divide by zero below, so it gets a fixed text. 50
    // percent gives 20 * log10(2), shown as -6.0.
    if (percent <= 0) return std::snprintf(out, static_cast<size_t>(size), "%s", "-Inf");
    return std::snprintf(out, static_cast<size_t>(size), "-%0.1f", 20.0 * std::log10(100.0 / percent));
}

void Ruler_DrawLevelRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT*) {
    RECT r = pane->rect;
    if (r.right <= r.left || r.bottom <= r.top) return;
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    const COLORREF frame = GetSysColor(COLOR_WINDOWFRAME);
    const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    const LONG fullScale = TrackDraw_FullScaleForZoom(view->waveZoomLevel);
    // Two or more channels are drawn as two bands, anything less as one.
    const int bands = view->waveChannels >= 2 ? 2 : 1;
    const int bandHeight = (r.bottom - r.top) / bands;
    const int fh = TrackView_UIFontMetrics(100).tmHeight;
    const bool db = Prefs_Get()->setting10134 == 1;
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(100));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // Draws a one-pixel line by filling with the background colour. It changes that colour in the
    // DC, which does not affect the labels because the background mode is transparent.
    auto row = [&](int left, int right, int y, COLORREF c) {
        SetBkColor(dc, c);
        const RECT line = {left, y, right, y + 1};
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
    };
    for (int b = 0; b < bands; ++b) {
        const int bandTop = r.top + b * bandHeight;
        const int half = bandHeight / 2;
        const int centre = bandTop + half;
        // The distance in pixels from the centre to 100 percent. When the full scale is below
        // 0x8000 it exceeds half the band, and the marks beyond the band are skipped in the loop
        // below.
        const int p = static_cast<int>(static_cast<LONGLONG>(half) * 0x8000 / fullScale);
        const int divisions = Ruler_LevelDivisions(half, fullScale, fh);
        const int q = p / divisions, rest = p % divisions;
        for (int k = 0; k <= divisions; ++k) {
            // The first marks each take one of the leftover pixels, so the last lands exactly on
            // p. For p 103 and 10 divisions, q is 10 and rest is 3: the offsets run 11, 22, 33, 43
            // and on to 103.
            const int offset = k * q + (k < rest ? k : rest);
            const int percent = 100 * k / divisions;
            char text[16];
            const int n = Ruler_LevelLabel(text, sizeof text, percent, db);
            for (int sign = -1; sign <= 1; sign += 2) {
                // The centre mark has no mirror image, so it is drawn once.
                if (k == 0 && sign > 0) break;
                const int y = centre + sign * offset;
                if (y < bandTop || y >= bandTop + bandHeight) continue;
                row(r.right - 5, r.right, y, frame);
                row(r.right - 5, r.right, y + 1, light);
                RECT box = {r.left, y - fh / 2, r.right - 6, y - fh / 2 + fh};
                DrawTextA(dc, text, n, &box, DT_RIGHT | DT_SINGLELINE | DT_NOCLIP);
            }
        }
        // The separator comes after the second band's marks, so it stays visible over any that
        // touch the border.
        if (b > 0) {
            row(r.left, r.right, bandTop - 1, frame);
            row(r.left, r.right, bandTop, light);
        }
    }
    SelectObject(dc, oldFont);
}

LRESULT Ruler_OnLevelRulerMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM, LPARAM lParam) {
    switch (msg) {
    case WM_RBUTTONUP:
        TrackView_PaneContextMenu(view, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)),
                                  pane->indexWord, 1);
        return 0;
    case WM_CONTEXTMENU: {
        HMENU menu = TrackView_BuildBarMenu(kLevelItems, 2);
        if (!menu) return 0;
        CheckMenuRadioItem(menu, 41320, 41321, Prefs_Get()->setting10134 == 1 ? 41321 : 41320, MF_BYCOMMAND);
        const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const UINT chosen = TrackView_TrackBarMenu(view, menu, &at);
        // A dismissed menu matches neither id, so the setting stays as it was. A choice is stored
        // before the invalidation, since the painting code reads it from the preferences.
        if (chosen == 41320 || chosen == 41321) {
            Prefs_Get()->setting10134 = chosen == 41321 ? 1 : 0;
            TrackView_Invalidate(view, 2048);
        }
        return 0;
    }
    default:
        return 0;
    }
}

namespace {

void LevelRulerHelp(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 37650, 8, nullptr);
}

void ViewRulerHelp(TrackViewWnd* view, TrackViewPane*, int, int) {
    KwHelp_ContextHelp(0, view->hwnd, 37660, 8, nullptr);
}

const TrackViewPaneOps kLevelRuler = {nullptr, Ruler_LayoutLevelRuler, nullptr, Ruler_OnLevelRulerMouse,
                                      Ruler_DrawLevelRuler, Ruler_GetCursor, nullptr, nullptr, LevelRulerHelp};
// Shares layout and mouse handling with the common ruler code; the drawing and the help are its
// own.
const TrackViewPaneOps kViewRuler = {nullptr, Ruler_Layout, nullptr, Ruler_OnMouse,
                                     Ruler_DrawViewRuler, Ruler_GetCursor, nullptr, nullptr, ViewRulerHelp};

}  // namespace

// The table has static storage, so the pointer stays valid for as long as the program runs.
const TrackViewPaneOps* Ruler_LevelRulerOps() {
    return &kLevelRuler;
}

const TrackViewPaneOps* Ruler_ViewRulerOps() {
    return &kViewRuler;
}
